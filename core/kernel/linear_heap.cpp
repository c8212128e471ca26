// The linear heap: free and used ranges of kLinearStart..kLinearEnd.
#include "core/kernel/kernel.h"
#include "core/memory.h"

#include <iterator>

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

bool freeLinear(u32 address) {
  if (!g_state) return false;
  auto used = g_state->linearUsed.find(address);
  if (used == g_state->linearUsed.end()) return false;
  u64 start = used->first, end = start + used->second;
  g_state->linearUsed.erase(used);
  // Joined with the free neighbours: a heap that is only ever freed in pieces would otherwise
  // run out of room for large blocks while nearly all of it is free.
  auto& freeRanges = g_state->linearFree;
  auto next = freeRanges.lower_bound(u32(start));
  if (next != freeRanges.end() && next->first == end) {
    end += next->second;
    next = freeRanges.erase(next);
  }
  if (next != freeRanges.begin()) {
    auto before = std::prev(next);
    if (u64(before->first) + before->second == start) {
      start = before->first;
      freeRanges.erase(before);
    }
  }
  freeRanges[u32(start)] = u32(end - start);
  return true;
}

}  // namespace kernel
