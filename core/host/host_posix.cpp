/*
 * Implements address space, program path, text conversion and fault handling with POSIX calls.
 * Memory goes from reserve to commit, may go back through decommit, and ends with release. For
 * faults, setFaultHandler stores one handler for the whole process and installs onSignal, which
 * describes each fault to it and falls back to the earlier signal action when it declines. The
 * alternate signal stack belongs to a single thread, so each thread that needs it must call
 * prepareThreadForFaults itself.
 */
#include "core/host/host.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace host {

void* reserve(size_t size) {
  // PROT_NONE claims addresses only: touching them faults until commit opens them, and
  // MAP_NORESERVE sets no swap aside.
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool commit(void* p, size_t size) { return mprotect(p, size, PROT_READ | PROT_WRITE) == 0; }

bool decommit(void* p, size_t size) {
  // A fresh inaccessible mapping drops the pages, so they read zero when committed again.
  return mmap(p, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) ==
         p;
}

void release(void* p, size_t size) { munmap(p, size); }

std::filesystem::path programPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

void debugOutput(const char* text) {
  size_t n = std::strlen(text);
  // write may take only part of the text, so the rest is sent again; an error drops it silently.
  while (n > 0) {
    ssize_t w = ::write(2, text, n);
    if (w <= 0) return;
    text += w;
    n -= size_t(w);
  }
}

std::wstring utf8ToWide(const std::string& s) {
  std::wstring out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned c = p[i];
    // The top bits of the lead byte give the length: 0xE2 >> 4 is 14, so 3 bytes. A stray
    // continuation byte such as 0x80 gives 0.
    unsigned len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) {
      out.push_back(L'\xFFFD');
      i++;
      continue;
    }
    // Keeps the payload bits of the lead byte. For E2 82 AC the mask is 0x0F, and cp goes 0x2,
    // 0x82, 0x20AC.
    unsigned cp = len == 1 ? c : c & (0x7F >> len);
    bool ok = true;
    for (unsigned k = 1; k < len; k++) {
      if ((p[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    // The smallest code point each length may carry; C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    static const unsigned kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
      out.push_back(L'\xFFFD');
      // Skips one byte only, so a valid character right after a broken lead byte is still read.
      i++;
      continue;
    }
    out.push_back(wchar_t(cp));
    i += len;
  }
  return out;
}

std::string wideToUtf8(const std::wstring& s) {
  std::string out;
  out.reserve(s.size());
  for (wchar_t wc : s) {
    auto cp = static_cast<unsigned long>(wc);
    // Surrogates and values out of range become U+FFFD; a negative wchar_t turns into a huge
    // number in the cast and lands here too.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
      out.push_back(char(0xC0 | cp >> 6));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | cp >> 12));
      out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | cp >> 18));
      out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

namespace {

std::atomic<FaultHandler> g_handler{nullptr};
struct sigaction g_oldSegv, g_oldBus;

void onSignal(int sig, siginfo_t* info, void* ctx) {
  Fault f{reinterpret_cast<uintptr_t>(info->si_addr), false, 0};
#if defined(__x86_64__)
  auto* uc = static_cast<ucontext_t*>(ctx);
  // Bit 1 of the x86 page fault error code is set for a write. The ARM branch does not fill in
  // write, so it stays false there.
  f.write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
  f.pc = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  auto* uc = static_cast<ucontext_t*>(ctx);
  f.pc = uintptr_t(uc->uc_mcontext.pc);
#endif
  FaultHandler h = g_handler.load();
  // Returning from the signal runs the faulting instruction again, so the handler may say true
  // only when the access can now succeed.
  if (h && h(f)) return;
  // Not ours: hand it to the previous handler, or let the default action end the process.
  const struct sigaction& old = sig == SIGBUS ? g_oldBus : g_oldSegv;
  if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction) {
    old.sa_sigaction(sig, info, ctx);
    return;
  }
  if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN && old.sa_handler) {
    old.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);  // the faulting instruction runs again and ends the process
}

}  // namespace

void prepareThreadForFaults() {
  thread_local bool done = false;
  if (done) return;
  const size_t size = 64 * 1024;
  void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // done stays false, so the next call on this thread tries again.
  if (stack == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = size;
  if (sigaltstack(&ss, nullptr) == 0) done = true;
}

void setFaultHandler(FaultHandler handler) {
  static std::atomic<bool> installed{false};
  // Stored before the signals are hooked, so the first fault already finds it.
  g_handler.store(handler);
  prepareThreadForFaults();
  // Hooking twice would save onSignal as its own predecessor, and a declined fault would then call
  // it without end.
  if (installed.exchange(true)) return;
  struct sigaction sa {};
  sa.sa_sigaction = onSignal;
  // SA_ONSTACK lets the handler run when the normal stack is exhausted; SA_NODEFER leaves the
  // signal unblocked, so a fault inside the handler is delivered as well.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &g_oldSegv);
  sigaction(SIGBUS, &sa, &g_oldBus);
}

// Skips atexit handlers, static destructors and the flushing of stdio buffers.
void exitNow(int code) { _exit(code); }

}  // namespace host
