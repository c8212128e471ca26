#include "core/host/address_space.h"

#include <sys/mman.h>

namespace host {

void* reserve(size_t size) {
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

}  // namespace host
