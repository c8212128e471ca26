#pragma once
// Loads the ARM fixture image into the game address space and runs functions of it with a
// plain loop over arm::step (the engine's interpretUntil is not used here).

#include <cstring>

#include "core/arm/engine.h"
#include "core/arm/interpreter.h"
#include "core/memory.h"
#include "embed.h"
#include "fixture.h"

namespace interp {

constexpr u32 kStackTop = 0x08000000, kStackSize = 0x00100000;
constexpr u32 kData = 0x20000000, kDataSize = 0x01000000;
constexpr u32 kReturn = 0xFFFF0000;  // never executed: the loop stops when r15 gets there

struct Fault {
  bool hit = false;
  u32 addr = 0, r15 = 0;
  const char* why = "";
};
inline Fault g_fault;

inline void onFault(arm::Cpu& c, const arm::Instr&, u32 addr, const char* why) {
  g_fault = {true, addr, c.r[15], why};
}

// Maps the image (with room for its zeroed data), a stack and a data area.
inline bool loadImage() {
  if (!memory::init()) return false;
  const size_t size = size_t(interpImageEnd - interpImage);
  if (!memory::map(kInterpImageBase, 0x00100000) ||
      !memory::map(kStackTop - kStackSize, kStackSize) || !memory::map(kData, kDataSize))
    return false;
  std::memcpy(memory::ptr(kInterpImageBase), interpImage, size);
  return true;
}

inline ImageHeader header() { return memory::read<ImageHeader>(kInterpImageBase); }

// Calls the function at key with up to four arguments; returns the instructions run, or 0
// when it faulted or ran past maxSteps.
inline u64 call(arm::Cpu& c, u32 key, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0,
                u64 maxSteps = u64(1) << 34) {
  c.r[0] = a0;
  c.r[1] = a1;
  c.r[2] = a2;
  c.r[3] = a3;
  c.r[13] = kStackTop;
  c.r[14] = kReturn;
  c.r[15] = key & ~1u;
  c.thumb = key & 1;
  arm::g_env.fault = onFault;
  g_fault = {};
  u64 steps = 0;
  while (arm::pcKey(c) != kReturn) {
    arm::step(c);
    if (g_fault.hit || ++steps > maxSteps) return 0;
  }
  return steps;
}

}  // namespace interp
