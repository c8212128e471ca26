/*
 * Flushes, moves and measures files through Win32 calls. Flush and move share one pattern: try,
 * ask heldElsewhere whether the error may pass, sleep and try again. The final error is left both
 * as text in why and as the thread's last error. The free space query tries once and gives no
 * reason.
 */
#include "core/host/file_ops.h"

#include <windows.h>

namespace host {

namespace {

// Access denied can also be a lasting refusal; it is retried all the same, so such a failure is
// reported only after 49 sleeps, about 4.9 seconds.
bool heldElsewhere(DWORD e) {
  return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
}

}  // namespace

bool flushWrittenFile(const std::filesystem::path& file, std::string& why) {
  // A child that has ended may still hold the file for a moment (a virus scanner too).
  for (int attempt = 1;; attempt++) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      const bool ok = FlushFileBuffers(h);
      // Read before CloseHandle, which may replace the last error.
      const DWORD e = GetLastError();
      CloseHandle(h);
      if (!ok) why = "Windows error " + std::to_string(e);
      SetLastError(ok ? 0 : e);
      return ok;
    }
    const DWORD e = GetLastError();
    if (!heldElsewhere(e) || attempt == 50) {
      why = "Windows error " + std::to_string(e);
      // Building the string may have changed the last error, so it is set again for the caller.
      SetLastError(e);
      return false;
    }
    Sleep(100);
  }
}

bool moveReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::string& why) {
  for (int attempt = 1;; attempt++) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    const DWORD e = GetLastError();
    if (!heldElsewhere(e) || attempt == 50) {
      why = "Windows error " + std::to_string(e);
      SetLastError(e);
      return false;
    }
    Sleep(100);
  }
}

bool freeDiskSpace(const std::filesystem::path& path, std::uint64_t& bytes) {
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, &total, &free)) return false;
  bytes = available.QuadPart;
  return true;
}

}  // namespace host
