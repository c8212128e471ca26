/*
 * Answers for the running process through /proc, the dynamic linker and plain system calls.
 */
#include "core/host/process.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace host {

std::filesystem::path programPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // A failed link read gives an empty path instead of an exception.
  return ec ? std::filesystem::path() : p;
}

void debugOutput(const char* text) {
  size_t n = std::strlen(text);
  while (n > 0) {
    // write may take only part of the text, so the loop goes on from the first byte not yet
    // written; an error ends it.
    ssize_t w = ::write(2, text, n);
    if (w <= 0) return;
    text += w;
    n -= size_t(w);
  }
}

void exitNow(int code) { _exit(code); }

bool findModule(std::uintptr_t address, std::string& fileName, std::uintptr_t& base) {
  Dl_info info{};
  // dladdr returns 0 when no loaded object holds the address.
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || !info.dli_fbase) return false;
  fileName = info.dli_fname ? info.dli_fname : "";
  base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  return true;
}

unsigned long currentThreadId() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

}  // namespace host
