/*
 * Does stream and path work through the 64-bit C runtime calls and Win32 handles. The length and
 * flush functions empty the stdio buffer before they use the descriptor beneath it. Failures of
 * the path functions come back in an error_code, in the system category except where a file
 * already exists.
 */
#include "core/host/file.h"

#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstring>

namespace host {

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  // Widens byte by byte, which is right for the ASCII letters of a mode such as "rb".
  std::wstring m(mode, mode + strlen(mode));
  return _wfopen(path.c_str(), m.c_str());
}

bool seekFile(std::FILE* f, std::uint64_t offset) {
  if (offset > std::uint64_t(INT64_MAX)) return false;
  return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
}

bool fileLength(std::FILE* f, std::uint64_t& length) {
  // Bytes still in the stdio buffer would be missing from the length otherwise.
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

bool syncFile(const std::filesystem::path& file, std::error_code& ec) {
  ec.clear();
  // FlushFileBuffers needs a handle with write access.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ec.assign(int(GetLastError()), std::system_category());
    return false;
  }
  const bool ok = FlushFileBuffers(h) != 0;
  // The error is taken before CloseHandle can replace it.
  if (!ok) ec.assign(int(GetLastError()), std::system_category());
  CloseHandle(h);
  return ok;
}

// Does nothing and reports success, so callers can sync a folder without asking which system they
// run on.
bool syncFolder(const std::filesystem::path&, std::error_code& ec) {
  ec.clear();
  return true;
}

bool flushToDisk(std::FILE* f) { return std::fflush(f) == 0 && _commit(_fileno(f)) == 0; }

bool createNewFile(const std::filesystem::path& path, std::error_code& ec) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // Both codes become the portable file_exists, so a caller can compare with
    // std::errc::file_exists as it can with EEXIST on POSIX.
    ec = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS
             ? std::make_error_code(std::errc::file_exists)
             : std::error_code(int(e), std::system_category());
    return false;
  }
  CloseHandle(h);
  ec.clear();
  return true;
}

}  // namespace host
