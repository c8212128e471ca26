#include "core/host/file_ops.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

bool flushWrittenFile(const std::filesystem::path& file, std::string& why) {
  // Nothing on Linux keeps another process's file from being opened: no retries needed.
  int fd;
  while ((fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  const bool ok = ::fsync(fd) == 0;
  if (!ok) why = std::strerror(errno);
  ::close(fd);
  return ok;
}

bool moveReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::string& why) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    why = std::strerror(errno);
    return false;
  }
  // The new name reaches the disk with its folder.
  const int dir = ::open(to.parent_path().empty() ? "." : to.parent_path().c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool freeDiskSpace(const std::filesystem::path& path, std::uint64_t& bytes) {
  struct statvfs s {};
  if (::statvfs(path.c_str(), &s) != 0) return false;
  bytes = std::uint64_t(s.f_bavail) * s.f_frsize;
  return true;
}

}  // namespace host
