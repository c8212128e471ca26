#include "core/host/file.h"

#include <cstring>

namespace host {

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  std::wstring m(mode, mode + strlen(mode));
  return _wfopen(path.c_str(), m.c_str());
}

bool seekFile(std::FILE* f, std::uint64_t offset) {
  if (offset > std::uint64_t(INT64_MAX)) return false;
  return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
}

}  // namespace host
