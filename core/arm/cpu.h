#pragma once
// One game thread's ARM11 state. Kit header: its layout is shared with every game module.

#include <cstring>

#include "common.h"

namespace arm {

struct Cpu {
  u32 r[16] = {};  // r13 sp, r14 lr, r15 pc
  bool n = false, z = false, c = false, v = false, q = false;
  u8 ge = 0;  // GE[3:0]
  bool thumb = false;
  u32 s[32] = {};  // S0..S31 as raw bits; D<n> = S<2n> (low word) and S<2n+1>
  u32 fpscr = 0;
  u32 tls = 0;
  bool exclusive = false;
  u32 exclusiveAddr = 0;
  // Compiled jumps into other functions nested now on this thread's stack (rt::jumpf). Each game
  // thread has its own stack, so the count is the thread's: one that ends inside a jump takes its
  // count with it.
  u32 jumpDepth = 0;

  float f(int i) const {
    float x;
    std::memcpy(&x, &s[i], 4);
    return x;
  }
  void setF(int i, float x) { std::memcpy(&s[i], &x, 4); }
  double d(int i) const {
    u64 bits = u64(s[2 * i]) | u64(s[2 * i + 1]) << 32;
    double x;
    std::memcpy(&x, &bits, 8);
    return x;
  }
  void setD(int i, double x) {
    u64 bits;
    std::memcpy(&bits, &x, 8);
    s[2 * i] = u32(bits);
    s[2 * i + 1] = u32(bits >> 32);
  }
  // User mode (0x10) with the flags, GE and T where a game reads them.
  u32 cpsr() const {
    return u32(n) << 31 | u32(z) << 30 | u32(c) << 29 | u32(v) << 28 | u32(q) << 27 |
           u32(ge & 15) << 16 | u32(thumb) << 5 | 0x10;
  }
  void setFlags(u32 value) {
    n = value >> 31 & 1;
    z = value >> 30 & 1;
    c = value >> 29 & 1;
    v = value >> 28 & 1;
  }
};

}  // namespace arm
