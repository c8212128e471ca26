/*
 * Works on stdio streams and on paths through POSIX calls. The length and flush functions empty
 * the stdio buffer before they turn to the descriptor, since the kernel knows nothing of bytes
 * still buffered. The path functions open and close a descriptor of their own, and both path syncs
 * go through syncPath.
 */
#include "core/host/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace host {

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

bool seekFile(std::FILE* f, std::uint64_t offset) {
  // The file offset is signed: a larger value would turn negative in the cast.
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
  // Flushed first, or bytes still buffered could be written after the cut and lengthen the file
  // again.
  if (length > std::uint64_t(INT64_MAX) || std::fflush(f) != 0) return false;
  return ftruncate(fileno(f), off_t(length)) == 0;
}

namespace {

bool syncPath(const std::filesystem::path& path, int flags, bool folder, std::error_code& ec) {
  ec.clear();
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  // Saved because close may overwrite errno.
  const int e = errno;
  ::close(fd);
  // Some file systems cannot sync a folder and answer EINVAL or ENOTSUP; for a folder that counts
  // as done.
  if (r == 0 || (folder && (e == EINVAL || e == ENOTSUP))) return true;
  ec.assign(e, std::generic_category());
  return false;
}

}  // namespace

bool syncFile(const std::filesystem::path& file, std::error_code& ec) {
  return syncPath(file, O_RDONLY, false, ec);
}

bool syncFolder(const std::filesystem::path& folder, std::error_code& ec) {
  return syncPath(folder, O_RDONLY | O_DIRECTORY, true, ec);
}

bool flushToDisk(std::FILE* f) {
  if (std::fflush(f) != 0) return false;
  int r;
  do {
    r = ::fsync(fileno(f));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool createNewFile(const std::filesystem::path& path, std::error_code& ec) {
  // O_EXCL makes check and creation one step: an existing file gives EEXIST and keeps its content.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    ec = std::error_code(errno, std::generic_category());
    return false;
  }
  ::close(fd);
  ec.clear();
  return true;
}

}  // namespace host
