#include "core/host/file.h"

namespace host {

bool seekFile(std::FILE* f, std::uint64_t offset) {
  if (offset > std::uint64_t(INT64_MAX)) return false;
  return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
}

}  // namespace host
