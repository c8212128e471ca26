#include "core/host/process.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace host {

bool findModule(std::uintptr_t address, std::string& fileName, std::uintptr_t& base) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || !info.dli_fbase) return false;
  fileName = info.dli_fname ? info.dli_fname : "";
  base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  return true;
}

unsigned long currentThreadId() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

}  // namespace host
