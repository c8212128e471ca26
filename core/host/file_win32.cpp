#include "core/host/file.h"

#include <io.h>

#include <cstdint>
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

bool fileLength(std::FILE* f, std::uint64_t& length) {
  if (std::fflush(f) != 0) return false;
  const long long n = _filelengthi64(_fileno(f));
  if (n < 0) return false;
  length = std::uint64_t(n);
  return true;
}

bool setFileLength(std::FILE* f, std::uint64_t length) {
  if (length > std::uint64_t(INT64_MAX) || std::fflush(f) != 0) return false;
  return _chsize_s(_fileno(f), static_cast<long long>(length)) == 0;
}

}  // namespace host
