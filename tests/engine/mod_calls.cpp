// Calls from compiled code through arm::call (a call through a register), as generated code
// makes them.
#include "core/arm/module.h"
#include "core/arm/rt.h"
#include "mod_export.h"

using arm::Cpu;

namespace {

// r0 += 100, bx lr.
void a_00002000(Cpu& c) {
  arm::tick(c, 1);
  c.r[0] += 100;
  rt::interwork(c, c.r[14]);
}

// blx r3 with lr = 0x2108; notes where it came back (r1) and the Thumb bit (r2), adds 1000 and
// returns to its own caller.
void a_00002100(Cpu& c) {
  const u32 savedLr = c.r[14];
  arm::tick(c, 1);
  c.r[14] = 0x2108;
  arm::call(c, c.r[3]);
  c.r[1] = c.r[15];
  c.r[2] = c.thumb;
  arm::tick(c, 1);
  c.r[0] += 1000;
  rt::interwork(c, savedLr);
}

// Thumb: r0 += 10, bx lr.
void t_00005000(Cpu& c) {
  arm::tick(c, 1);
  c.r[0] += 10;
  rt::interwork(c, c.r[14]);
}

}  // namespace

const arm::FnEntry tq_table[] = {{0x2000, a_00002000}, {0x2100, a_00002100}, {0x5001, t_00005000}};
const size_t tq_tableCount = sizeof tq_table / sizeof tq_table[0];
const u64 tq_madeFrom = 0x1122334455667788ull;

// The module's own lookup, the one its calls through a register and its jumps out use.
TEST_EXPORT arm::Fn mod_lookup(u32 key) { return arm::lookup(key); }
