#include "core/host/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

struct HeldLock {
  int fd;
  std::filesystem::path file;
};

HeldLock* tryLockFile(const std::filesystem::path& file, LockOutcome& outcome, std::string& why,
                      unsigned long& errorNumber) {
  // A holder deletes the file before it lets go, so a lock taken on a file that is no longer
  // the one at the path is worthless: try again on the new one (a few times, then call it busy).
  for (int attempt = 0; attempt < 8; attempt++) {
    int fd;
    while ((fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) < 0 && errno == EINTR) {
    }
    if (fd < 0) {
      errorNumber = unsigned(errno);
      why = std::strerror(errno);
      outcome = errno == EACCES || errno == EPERM ? LockOutcome::Denied : LockOutcome::Failed;
      return nullptr;
    }
    int r;
    while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
      const int e = errno;
      ::close(fd);
      if (e == EWOULDBLOCK) {
        outcome = LockOutcome::Busy;
        return nullptr;
      }
      errorNumber = unsigned(e);
      why = std::strerror(e);
      outcome = LockOutcome::Failed;
      return nullptr;
    }
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      outcome = LockOutcome::Taken;
      return new HeldLock{fd, file};
    }
    ::close(fd);
  }
  outcome = LockOutcome::Busy;
  return nullptr;
}

void releaseLockFile(HeldLock* lock) {
  if (!lock) return;
  ::unlink(lock->file.c_str());  // before letting go, so nobody locks the old file afterwards
  ::close(lock->fd);
  delete lock;
}

}  // namespace host
