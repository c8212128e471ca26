#include "core/host/lock_file.h"

#include <windows.h>

namespace host {

struct HeldLock {
  HANDLE handle;
};

HeldLock* tryLockFile(const std::filesystem::path& file, LockOutcome& outcome, std::string& why,
                      unsigned long& errorNumber) {
  // No sharing: a second opener fails while the file is held; delete on close: the system
  // removes it when the holder closes it or dies.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    outcome = LockOutcome::Taken;
    return new HeldLock{h};
  }
  const DWORD e = GetLastError();
  errorNumber = e;
  why = "Windows error " + std::to_string(e);
  outcome = e == ERROR_SHARING_VIOLATION ? LockOutcome::Busy
            : e == ERROR_ACCESS_DENIED   ? LockOutcome::Denied
                                         : LockOutcome::Failed;
  return nullptr;
}

void releaseLockFile(HeldLock* lock) {
  if (!lock) return;
  CloseHandle(lock->handle);
  delete lock;
}

}  // namespace host
