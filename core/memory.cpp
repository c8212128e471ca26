/*
 * Reserves one host range for the 4 GiB space plus its guard, then commits pages in it on request.
 * A bitmap with one bit per page records what map committed, and the queries read that bitmap, not
 * the host. init has to succeed first: while g_base is null, map fails and the queries answer
 * false. Faults inside the range go to the registered hook.
 */
#include "core/memory.h"

#include <atomic>
#include <vector>

#include "core/host/address_space.h"
#include "core/host/fault.h"

namespace memory {

u8* g_base = nullptr;
std::vector<u64> g_mappedPages;

namespace {

constexpr u64 kSpace = u64(1) << 32;
constexpr u64 kReserved = kSpace + kGuardSize;
constexpr u32 kPages = u32(kSpace / kPageSize);

std::atomic<FaultHook> g_faultHook{nullptr};

bool onFault(const host::Fault& f) {
  FaultHook hook = g_faultHook.load();
  u8* b = g_base;
  if (!hook || !b) return false;
  uintptr_t start = reinterpret_cast<uintptr_t>(b);
  // The first test keeps the subtraction from wrapping for addresses below the base.
  if (f.address < start || f.address - start >= kReserved) return false;
  hook(u64(f.address - start), f.write, f.pc);
  return false;  // a hook that returns leaves the fault to the host's default handling
}

bool pageBit(u32 page) { return (g_mappedPages[page >> 6] >> (page & 63)) & 1; }

}  // namespace

bool init() {
  if (g_base) return true;
  g_base = static_cast<u8*>(host::reserve(kReserved));
  if (!g_base) {
    logf("memory: could not reserve the 4 GiB game address space");
    return false;
  }
  g_mappedPages.assign(kPages / 64, 0);
  return true;
}

void shutdown() {
  if (!g_base) return;
  host::release(g_base, kReserved);
  g_base = nullptr;
  g_mappedPages.assign(g_mappedPages.size(), 0);
}

bool map(u32 addr, u32 size) {
  if (!g_base || size == 0 || u64(addr) + size > kSpace) return false;
  u64 first = addr / kPageSize;
  // Rounds the end up to a whole page: addr 0x1FFF with size 2 gives first 1 and end 3, so pages 1
  // and 2 are committed.
  u64 end = (u64(addr) + size + kPageSize - 1) / kPageSize;
  if (!host::commit(g_base + first * kPageSize, size_t((end - first) * kPageSize))) return false;
  for (u64 p = first; p < end; p++) g_mappedPages[p >> 6] |= u64(1) << (p & 63);
  return true;
}

void unmapAll() {
  if (!g_base) return;
  host::decommit(g_base, size_t(kSpace));
  std::fill(g_mappedPages.begin(), g_mappedPages.end(), 0);
}

void discard(u32 addr, u32 size) {
  if (!g_base || size == 0 || u64(addr) + size > kSpace) return;
  const u64 first = addr / kPageSize, end = (u64(addr) + size + kPageSize - 1) / kPageSize;
  u8* p = g_base + first * kPageSize;
  const size_t bytes = size_t((end - first) * kPageSize);
  host::decommit(p, bytes);
  host::commit(p, bytes);
}

bool isMapped(u32 addr) { return g_base && pageBit(addr / kPageSize); }

bool isRangeMapped(u32 addr, u64 size) {
  if (!g_base) return false;
  u64 end = u64(addr) + size;
  // size is tested too because the 64-bit sum can wrap: addr 2 with size 2^64 - 1 gives end 1.
  if (size > kSpace || end > kSpace) return false;
  if (size == 0) return true;
  u64 first = addr / kPageSize, last = (end - 1) / kPageSize;
  // Whole bitmap words at a time in the middle of long ranges.
  u64 p = first;
  while (p <= last) {
    // Pages 60 to 200 go singly up to 63, as two words from 64 to 191, then singly from 192.
    if ((p & 63) == 0 && last - p >= 63) {
      if (g_mappedPages[p >> 6] != ~u64(0)) return false;
      p += 64;
    } else {
      if (!pageBit(u32(p))) return false;
      p++;
    }
  }
  return true;
}

void setFaultHook(FaultHook hook) {
  // Stored before the handler is registered, so the first fault it gets finds the hook.
  g_faultHook.store(hook);
  host::setFaultHandler(onFault);
}

}  // namespace memory
