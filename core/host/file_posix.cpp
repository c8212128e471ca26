#include "core/host/file.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

namespace host {

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

bool seekFile(std::FILE* f, std::uint64_t offset) {
  if (offset > std::uint64_t(INT64_MAX)) return false;
  return fseeko(f, off_t(offset), SEEK_SET) == 0;
}

bool fileLength(std::FILE* f, std::uint64_t& length) {
  struct stat st;
  if (std::fflush(f) != 0 || fstat(fileno(f), &st) != 0 || st.st_size < 0) return false;
  length = std::uint64_t(st.st_size);
  return true;
}

bool setFileLength(std::FILE* f, std::uint64_t length) {
  if (length > std::uint64_t(INT64_MAX) || std::fflush(f) != 0) return false;
  return ftruncate(fileno(f), off_t(length)) == 0;
}

}  // namespace host
