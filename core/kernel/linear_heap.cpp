// The linear heap: free and used ranges of 0x14000000..0x1BFFFFFF.
#include "core/kernel/kernel.h"
#include "core/memory.h"

namespace kernel {

u32 allocLinear(u32 size, u32 alignment) {
  if (!g_state || size == 0) return 0;
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) alignment = memory::kPageSize;
  const u64 want = (u64(size) + memory::kPageSize - 1) & ~u64(memory::kPageSize - 1);
  auto& freeRanges = g_state->linearFree;
  for (auto it = freeRanges.begin(); it != freeRanges.end(); ++it) {
    const u64 start = it->first, length = it->second;
    const u64 aligned = (start + alignment - 1) & ~u64(alignment - 1);
    if (aligned + want > start + length) continue;
    if (!memory::map(u32(aligned), u32(want))) return 0;
    freeRanges.erase(it);
    if (aligned > start) freeRanges[u32(start)] = u32(aligned - start);
    if (aligned + want < start + length)
      freeRanges[u32(aligned + want)] = u32(start + length - aligned - want);
    g_state->linearUsed[u32(aligned)] = u32(want);
    return u32(aligned);
  }
  return 0;
}

}  // namespace kernel
