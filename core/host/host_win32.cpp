/*
 * Implements address space, program path, text conversion and fault handling with Win32 calls.
 * Memory is reserved first and committed piece by piece within the reservation. Faults reach
 * onException, a vectored handler registered once, which passes access violations to the handler
 * stored in g_handler; setFaultHandler can replace that at any time.
 */
#include "core/host/host.h"

#include <windows.h>

#include <atomic>
#include <vector>

namespace host {

void* reserve(size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS); }

bool commit(void* p, size_t size) {
  return VirtualAlloc(p, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

bool decommit(void* p, size_t size) { return VirtualFree(p, size, MEM_DECOMMIT) != 0; }

// MEM_RELEASE demands size 0 and the base address that reserve returned; it gives up the whole
// reservation at once.
void release(void* p, size_t) { VirtualFree(p, 0, MEM_RELEASE); }

std::filesystem::path programPath() {
  // Long paths do not fit the classic limit: grow until the name is whole.
  std::vector<wchar_t> buf(1040);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return {};
    // A result as long as the buffer means the name was cut off. The buffer grows 1040, 2080 and
    // so on up to 33280, after which an empty path is returned.
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  std::wstring m(mode, mode + strlen(mode));
  return _wfopen(path.c_str(), m.c_str());
}

void debugOutput(const char* text) { OutputDebugStringW(utf8ToWide(text).c_str()); }

std::wstring utf8ToWide(const std::string& s) {
  if (s.empty()) return {};
  // The first call only measures, the second converts. Lengths are passed explicitly, so embedded
  // zeros survive and no terminator is counted.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
  return out;
}

std::string wideToUtf8(const std::wstring& s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

std::atomic<FaultHandler> g_handler{nullptr};

LONG CALLBACK onException(EXCEPTION_POINTERS* ep) {
  const EXCEPTION_RECORD* r = ep->ExceptionRecord;
  // Both parameters are read below: the first tells the kind of access (1 is a write), the second
  // the address.
  if (r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r->NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  Fault f{uintptr_t(r->ExceptionInformation[1]), r->ExceptionInformation[0] == 1,
          reinterpret_cast<uintptr_t>(r->ExceptionAddress)};
  FaultHandler h = g_handler.load();
  // Continuing execution runs the faulting instruction again, so the handler must have made the
  // access possible.
  if (h && h(f)) return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void prepareThreadForFaults() {
  // Room for the handler to run when the fault is a stack overflow.
  thread_local bool done = false;
  if (done) return;
  ULONG size = 64 * 1024;
  SetThreadStackGuarantee(&size);
  done = true;
}

void setFaultHandler(FaultHandler handler) {
  static std::atomic<bool> installed{false};
  g_handler.store(handler);
  prepareThreadForFaults();
  // The 1 puts it ahead of the vectored handlers registered so far; the exchange keeps a second
  // call from registering it again.
  if (!installed.exchange(true)) AddVectoredExceptionHandler(1, onException);
}

void exitNow(int code) {
  TerminateProcess(GetCurrentProcess(), UINT(code));
  // Keeps the function from ever returning to its caller.
  for (;;) {
  }
}

}  // namespace host
