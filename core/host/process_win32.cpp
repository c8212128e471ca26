#include "core/host/process.h"

#include <windows.h>

namespace host {

bool findModule(std::uintptr_t address, std::string& fileName, std::uintptr_t& base) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(address), &module))
    return false;
  char name[260];
  DWORD n = GetModuleFileNameA(module, name, sizeof name);
  fileName.assign(name, n < sizeof name ? n : sizeof name - 1);
  base = reinterpret_cast<std::uintptr_t>(module);
  return true;
}

unsigned long currentThreadId() { return GetCurrentThreadId(); }

}  // namespace host
