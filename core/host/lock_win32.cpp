#include "core/host/lock.h"

#include <windows.h>

namespace host {

FileLock::Result FileLock::lock(const std::filesystem::path& file, bool wait, std::error_code& ec) {
  unlock();
  ec.clear();
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ec.assign(int(GetLastError()), std::system_category());
    return Result::Failed;
  }
  // A byte-range lock belongs to this handle: a second FileLock of the same process is refused
  // too, and the system drops it when the handle closes or the process ends.
  OVERLAPPED at = {};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!LockFileEx(h, flags, 0, 1, 0, &at)) {
    const DWORD e = GetLastError();
    CloseHandle(h);
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return Result::Busy;
    ec.assign(int(e), std::system_category());
    return Result::Failed;
  }
  handle_ = reinterpret_cast<long long>(h);
  return Result::Locked;
}

void FileLock::unlock() {
  if (handle_ == kNone) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));  // releases the lock
  handle_ = kNone;
}

}  // namespace host
