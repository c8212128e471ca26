// The ARM11 interpreter: system-call and fault hooks, and single instructions.
#pragma once

#include "common.h"
#include "core/arm/cpu.h"
#include "core/arm/decoder.h"

namespace arm {

// Hooks the kernel gives the interpreter and the game module. Layout shared
// with the module: two function pointers, svc first.
struct Env {
  // A svc whose condition passed; r15 already holds the address after it.
  void (*svc)(Cpu& c, u32 number) = nullptr;
  // An instruction that stops the thread; r15 holds addr, the faulting instruction.
  void (*fault)(Cpu& c, const Instr& i, u32 addr, const char* why) = nullptr;
};

extern Env g_env;

// The ARM condition test on N, Z, C, V; 14 and above always pass.
inline bool conditionPassed(const Cpu& c, u8 cond) {
  switch (cond) {
    case 0:
      return c.z;
    case 1:
      return !c.z;
    case 2:
      return c.c;
    case 3:
      return !c.c;
    case 4:
      return c.n;
    case 5:
      return !c.n;
    case 6:
      return c.v;
    case 7:
      return !c.v;
    case 8:
      return c.c && !c.z;
    case 9:
      return !c.c || c.z;
    case 10:
      return c.n == c.v;
    case 11:
      return c.n != c.v;
    case 12:
      return !c.z && c.n == c.v;
    case 13:
      return c.z || c.n != c.v;
    default:
      return true;
  }
}

#ifdef TQ_GAME_MODULE
// Filled in when the program binds the module.
extern void (*g_execute)(Cpu& c, const Instr& i, u32 addr);
inline void execute(Cpu& c, const Instr& i, u32 addr) { g_execute(c, i, addr); }
#else
// Runs an already decoded instruction found at addr; r15 must hold addr + i.size.
void execute(Cpu& c, const Instr& i, u32 addr);

// Fetches, decodes and runs the instruction at r15. True when it was a BL or
// BLX (immediate or register) whose condition passed.
bool step(Cpu& c);
#endif

}  // namespace arm
