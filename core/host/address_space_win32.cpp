#include "core/host/address_space.h"

#include <windows.h>

namespace host {

void* reserve(size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS); }

bool commit(void* p, size_t size) {
  return VirtualAlloc(p, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

bool decommit(void* p, size_t size) { return VirtualFree(p, size, MEM_DECOMMIT) != 0; }

void release(void* p, size_t) { VirtualFree(p, 0, MEM_RELEASE); }

}  // namespace host
