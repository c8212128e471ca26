/*
 * Answers for the running process through the Win32 API, turning its names and module handles into
 * paths, text and plain numbers.
 */
#include "core/host/process.h"

#include "core/host/text.h"

#include <windows.h>

#include <vector>

namespace host {

std::filesystem::path programPath() {
  // Long paths do not fit the classic limit: grow until the name is whole.
  std::vector<wchar_t> buf(1040);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return {};
    // A result that fills the buffer means the name was cut. The size doubles from 1040 to 33280;
    // a name that does not fit even then gives an empty path.
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

void debugOutput(const char* text) { OutputDebugStringW(utf8ToWide(text).c_str()); }

void exitNow(int code) {
  TerminateProcess(GetCurrentProcess(), UINT(code));
  // Keeps the [[noreturn]] promise, since TerminateProcess is declared as returning.
  for (;;) {
  }
}

bool findModule(std::uintptr_t address, std::string& fileName, std::uintptr_t& base) {
  HMODULE module = nullptr;
  // The reference count stays as it was, so no FreeLibrary is owed.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(address), &module))
    return false;
  char name[260];
  DWORD n = GetModuleFileNameA(module, name, sizeof name);
  // A name cut at 260 keeps its first 259 characters; a failed call (n is 0) gives an empty name.
  fileName.assign(name, n < sizeof name ? n : sizeof name - 1);
  base = reinterpret_cast<std::uintptr_t>(module);
  return true;
}

unsigned long currentThreadId() { return GetCurrentThreadId(); }

unsigned long processId() { return GetCurrentProcessId(); }

}  // namespace host
