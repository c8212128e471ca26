#pragma once
// The game's 4 GiB address space, reserved once: a game address becomes a host pointer by one
// addition. Kit header: game modules see g_base and the inline accessors only.

#include <cstring>

#include "common.h"

namespace memory {

constexpr u32 kPageSize = 0x1000;
// Never committed, right after the 4 GiB: an access that straddles 2^32 faults instead of
// touching whatever the host keeps there.
constexpr u64 kGuardSize = 0x10000;

extern u8* g_base;

bool init();
void shutdown();
bool map(u32 addr, u32 size);
void unmapAll();
// The pages of [addr, addr + size) stay mapped but read zero again, and the host takes their
// memory back (for mapped pages the game has freed).
void discard(u32 addr, u32 size);
bool isMapped(u32 addr);
// Every page of [addr, addr + size) is committed; the end is computed in 64 bits and a range
// past 2^32 is never mapped. An empty range touches nothing and is mapped while the space is
// reserved.
bool isRangeMapped(u32 addr, u64 size);

// Game-range faults: called on the faulting thread for an access to an uncommitted page of the
// space or its guard, with the offset from g_base (at or above 2^32 inside the guard), whether
// it was a write, and the host address of the faulting instruction (0 when unknown).
using FaultHook = void (*)(u64 offset, bool write, uintptr_t hostPc);
void setFaultHook(FaultHook hook);

inline u8* base() { return g_base; }
inline u8* ptr(u32 addr) { return g_base + addr; }

template <typename T>
inline T read(u32 addr) {
  T v;
  std::memcpy(&v, g_base + addr, sizeof(T));
  return v;
}

template <typename T>
inline void write(u32 addr, T v) {
  std::memcpy(g_base + addr, &v, sizeof(T));
}

}  // namespace memory
