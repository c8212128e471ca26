// Hand-written stand-ins for generated code: each function works on the Cpu through the kit, as
// compiled game functions do, and returns the way the game code would.
#include "core/arm/module.h"
#include "core/arm/rt.h"
#include "core/patches.h"

using arm::Cpu;

namespace {

// r0 += 100 in two instructions, then bx lr.
void a_00002000(Cpu& c) {
  arm::tick(c, 2);
  c.r[0] += 100;
  rt::interwork(c, c.r[14]);
}

// Calls interpreted code at 0x3000 with lr = 0x2108, notes where it came back (r1) and the
// Thumb bit (r2), adds 1000 and returns to its own caller.
void a_00002100(Cpu& c) {
  u32 savedLr = c.r[14];
  arm::tick(c, 1);
  c.r[14] = 0x2108;
  arm::call(c, 0x3000);
  c.r[1] = c.r[15];
  c.r[2] = c.thumb;
  arm::tick(c, 1);
  c.r[0] += 1000;
  rt::interwork(c, savedLr);
}

// Reads the 60 FPS switch and a word of game memory.
void a_00002200(Cpu& c) {
  arm::tick(c, 1);
  c.r[0] = patches::g_on[patches::kFps60].load(std::memory_order_relaxed) ? 60 : 30;
  c.r[1] = rt::ld32(0x1000);
  rt::interwork(c, c.r[14]);
}

// Returns past its caller's lr: to 0x1010.
void a_00002300(Cpu& c) {
  arm::tick(c, 1);
  c.r[15] = 0x1010;
  c.thumb = false;
}

// A direct call of 0x2000, as generated code makes it.
void a_00002400(Cpu& c) {
  u32 savedLr = c.r[14];
  arm::tick(c, 1);
  c.r[14] = 0x2408;
  rt::callf(c, 0x2000, a_00002000);
  rt::interwork(c, savedLr);
}

// A system call through the bound hooks.
void a_00002500(Cpu& c) {
  arm::tick(c, 1);
  c.r[15] = 0x2504;
  if (arm::g_env.svc) arm::g_env.svc(c, 0x42);
  rt::interwork(c, c.r[14]);
}

// An instruction handed back to the program's interpreter: add r0, r0, #5.
void a_00002600(Cpu& c) {
  arm::tick(c, 1);
  static const arm::Instr add5 = [] {
    arm::Instr i;
    i.op = arm::Op::Add;
    i.imm = true;
    i.value = 5;
    return i;
  }();
  c.r[15] = 0x2604;
  arm::execute(c, add5, 0x2600);
  rt::interwork(c, c.r[14]);
}

// A tail jump to the address in r3, as generated code leaves its function: compiled targets run
// through the bound lookup, anything else is left to the caller's interpreter.
void a_00002700(Cpu& c) {
  arm::tick(c, 1);
  c.r[15] = c.r[3];
  rt::jumpOut(c, c.r[14]);
}

// A loop as the generator writes one: r0 counts the rounds until the word at 0x1000 is not zero,
// which only another thread can make it, while this one is preempted.
void a_00002800(Cpu& c) {
  const u32 ret = c.r[14];
L_00002800:
  arm::tick(c, 4);
  c.r[0] += 1;
  c.r[1] = rt::ld32(0x1000);
  rt::adds(c, c.r[1], ~0u, 1);  // cmp r1, #0
  if (c.z) goto L_00002800;
  rt::interwork(c, c.r[14]);
  if (arm::pcKey(c) != ret) rt::jumpOut(c, ret);
}

// Thumb: r0 += 10, bx lr.
void t_00005000(Cpu& c) {
  arm::tick(c, 1);
  c.r[0] += 10;
  rt::interwork(c, c.r[14]);
}

}  // namespace

const arm::FnEntry tq_table[] = {
    {0x2000, a_00002000}, {0x2100, a_00002100}, {0x2200, a_00002200}, {0x2300, a_00002300},
    {0x2400, a_00002400}, {0x2500, a_00002500}, {0x2600, a_00002600}, {0x2700, a_00002700},
    {0x2800, a_00002800}, {0x5001, t_00005000},
};
const size_t tq_tableCount = sizeof tq_table / sizeof tq_table[0];
const u64 tq_madeFrom = 0x1122334455667788ull;
