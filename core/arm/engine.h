#pragma once
// Execution engine: the function keys and the calls the kit helpers make into it.

#include "common.h"
#include "core/arm/cpu.h"

namespace arm {

// One compiled game function.
using Fn = void (*)(Cpu& c);

// A function table entry, tables sorted by key.
struct FnEntry {
  u32 key;
  Fn fn;
};

// r15 with bit 0 set for Thumb code: the key compiled functions are found by.
inline u32 pcKey(const Cpu& c) { return c.r[15] | u32(c.thumb); }

// While set, compiled code calls other compiled functions through call().
extern bool g_limited;

#ifdef TQ_GAME_MODULE
extern Fn (*g_lookup)(u32 key);
extern void (*g_call)(Cpu& c, u32 key);
inline Fn lookup(u32 key) { return g_lookup(key); }
inline void call(Cpu& c, u32 key) { g_call(c, key); }
#else
// The compiled function for a key, or null when the key is interpreted.
Fn lookup(u32 key);
// Runs the function at key until it returns to the address in lr.
void call(Cpu& c, u32 key);
#endif

}  // namespace arm
