#include "core/host/file.h"

#include <sys/types.h>

namespace host {

bool seekFile(std::FILE* f, std::uint64_t offset) {
  if (offset > std::uint64_t(INT64_MAX)) return false;
  return fseeko(f, off_t(offset), SEEK_SET) == 0;
}

}  // namespace host
