#include "core/host/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace host {

FileLock::Result FileLock::lock(const std::filesystem::path& file, bool wait, std::error_code& ec) {
  unlock();
  ec.clear();
  int fd;
  do {
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    ec.assign(errno, std::generic_category());
    return Result::Failed;
  }
  // flock, not fcntl: its lock belongs to this open file, so a second FileLock of the same
  // process is refused too, and closing some other descriptor of the file does not drop it.
  int r;
  do {
    r = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return Result::Busy;
    ec.assign(e, std::generic_category());
    return Result::Failed;
  }
  handle_ = fd;
  return Result::Locked;
}

void FileLock::unlock() {
  if (handle_ == kNone) return;
  ::close(int(handle_));  // releases the lock
  handle_ = kNone;
}

}  // namespace host
