// Helpers shared by the interpreter and the generated code of a game module.
// Every flag and every shift of both goes through these, so the two can never
// compute an instruction differently.
#pragma once

#include "common.h"
#include "core/arm/cpu.h"
#include "core/arm/engine.h"
#include "core/memory.h"

#include <bit>
#include <cmath>
#include <cstring>

// Marks a small generated function that calls nothing, so that clang copies it into each caller
// in its file (on its own it would not: the preemption path makes every function look large).
#if defined(__clang__)
#define TQ_INLINE __attribute__((always_inline))
#else
#define TQ_INLINE
#endif

namespace rt {

// Game memory: little-endian, any alignment, no checks (a stray access faults
// on the host and the kernel reports it).
#ifdef TQ_GAME_MODULE
// A module, compiled with strict aliasing, reads game memory as bytes of a type of its own: no
// game load can then touch arm::Cpu or the module's globals, while loads of every width still
// alias one another and every store. The compiler joins the bytes of one load into one load.
enum class GameByte : u8 {};
inline const GameByte* gameBytes(u32 a) {
  return reinterpret_cast<const GameByte*>(memory::g_base + a);
}
inline u32 ld32(u32 a) {
  const GameByte* p = gameBytes(a);
  return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}
inline u32 ld16(u32 a) {
  const GameByte* p = gameBytes(a);
  return u32(p[0]) | u32(p[1]) << 8;
}
inline u32 ld8(u32 a) { return u32(*gameBytes(a)); }
inline u32 lds16(u32 a) { return u32(s32(s16(u16(ld16(a))))); }
inline u32 lds8(u32 a) { return u32(s32(s8(u8(ld8(a))))); }
// Word and halfword stores are one host store each, of a type that may alias anything: clang
// left the four byte stores of a register's value apart (mov %bl, mov %bh, shifts). A store then
// may touch arm::Cpu, which costs a load of a register kept in c, but generated functions keep
// most registers in their own copy (rt::Regs). A type of their own (an enum over u32) would not
// do: strict aliasing would let a word store and a byte load of the same bytes pass each other.
typedef u32 __attribute__((may_alias, aligned(1))) StoreWord;
typedef u16 __attribute__((may_alias, aligned(1))) StoreHalf;
inline void st32(u32 a, u32 v) { *reinterpret_cast<StoreWord*>(memory::g_base + a) = v; }
inline void st16(u32 a, u32 v) { *reinterpret_cast<StoreHalf*>(memory::g_base + a) = u16(v); }
inline void st8(u32 a, u32 v) { *reinterpret_cast<GameByte*>(memory::g_base + a) = GameByte(v); }
#else
inline u32 ld32(u32 a) {
  u32 v;
  std::memcpy(&v, memory::g_base + a, 4);
  return v;
}
inline u32 ld16(u32 a) {
  u16 v;
  std::memcpy(&v, memory::g_base + a, 2);
  return v;
}
inline u32 ld8(u32 a) { return memory::g_base[a]; }
inline u32 lds16(u32 a) {
  u16 v;
  std::memcpy(&v, memory::g_base + a, 2);
  return u32(s32(s16(v)));
}
inline u32 lds8(u32 a) { return u32(s32(s8(memory::g_base[a]))); }
inline void st32(u32 a, u32 v) { std::memcpy(memory::g_base + a, &v, 4); }
inline void st16(u32 a, u32 v) {
  u16 h = u16(v);
  std::memcpy(memory::g_base + a, &h, 2);
}
inline void st8(u32 a, u32 v) { memory::g_base[a] = u8(v); }
#endif

inline u32 ror(u32 v, u32 n) {
  n &= 31;
  return n ? (v >> n) | (v << (32 - n)) : v;
}

// Shifts by a register amount (0 to 255), no carry.
inline u32 lslR(u32 v, u32 n) { return n >= 32 ? 0 : v << n; }
inline u32 lsrR(u32 v, u32 n) { return n >= 32 ? 0 : v >> n; }
inline u32 asrR(u32 v, u32 n) { return u32(s32(v) >> (n > 31 ? 31 : n)); }
inline u32 rorR(u32 v, u32 n) { return ror(v, n); }

// Immediate shifter with carry out. type: 0 LSL, 1 LSR, 2 ASR, 3 ROR, 4 RRX.
// LSR and ASR by 32 arrive as amt 32; amt 0 of any other kind leaves v and carry.
inline u32 shiftImmC(u32 v, u32 type, u32 amt, bool& carry) {
  if (type == 4) {
    bool out = (v & 1) != 0;
    v = (u32(carry) << 31) | (v >> 1);
    carry = out;
    return v;
  }
  if (amt == 0) return v;
  switch (type) {
    case 0:
      if (amt >= 32) {
        carry = amt == 32 && (v & 1);
        return 0;
      }
      carry = (v >> (32 - amt)) & 1;
      return v << amt;
    case 1:
      if (amt >= 32) {
        carry = amt == 32 && (v >> 31);
        return 0;
      }
      carry = (v >> (amt - 1)) & 1;
      return v >> amt;
    case 2:
      if (amt >= 32) {
        carry = (v >> 31) != 0;
        return u32(s32(v) >> 31);
      }
      carry = (v >> (amt - 1)) & 1;
      return u32(s32(v) >> amt);
    default:
      amt &= 31;
      if (amt == 0) {
        carry = (v >> 31) != 0;
        return v;
      }
      carry = (v >> (amt - 1)) & 1;
      return (v >> amt) | (v << (32 - amt));
  }
}

// A rotated immediate operand: the shifter carry is its bit 31 when it was rotated
// (rotation non-zero), else the carry stays.
inline u32 immC(u32 value, u32 rotation, bool& carry) {
  if (rotation) carry = (value >> 31) != 0;
  return value;
}

// Register-amount shifter with carry out; amt is the low byte of the register.
inline u32 shiftRegC(u32 v, u32 type, u32 amt, bool& carry) {
  if (amt == 0) return v;
  switch (type) {
    case 0:
      if (amt < 32) {
        carry = (v >> (32 - amt)) & 1;
        return v << amt;
      }
      carry = amt == 32 && (v & 1);
      return 0;
    case 1:
      if (amt < 32) {
        carry = (v >> (amt - 1)) & 1;
        return v >> amt;
      }
      carry = amt == 32 && (v >> 31);
      return 0;
    case 2:
      if (amt < 32) {
        carry = (v >> (amt - 1)) & 1;
        return u32(s32(v) >> amt);
      }
      carry = (v >> 31) != 0;
      return u32(s32(v) >> 31);
    default:
      amt &= 31;
      if (amt == 0) {
        carry = (v >> 31) != 0;
        return v;
      }
      carry = (v >> (amt - 1)) & 1;
      return (v >> amt) | (v << (32 - amt));
  }
}

// A VFP register of the copy, held as a float: the float operations of a loop then keep it in a
// host float register, where a u32 would cross between register files at every operation. Raw
// moves, loads and stores see its bits.
struct SWord {
  float v;
  operator u32() const { return std::bit_cast<u32>(v); }
  SWord& operator=(u32 bits) {
    v = std::bit_cast<float>(bits);
    return *this;
  }
};

// A generated function's own copy of the registers (r15 excepted), flags and VFP registers it
// uses, loaded from arm::Cpu at its entry and after each call out, and stored back before
// anything outside it can see arm::Cpu. It never escapes, so the compiler keeps its members in
// host registers and drops flags that nothing reads.
struct Regs {
  u32 r[15];
  bool n, z, c, v;
  SWord s[32];

  float f(int i) const { return s[i].v; }
  void setF(int i, float x) { s[i].v = x; }
  double d(int i) const {
    return std::bit_cast<double>(u64(u32(s[2 * i])) | u64(u32(s[2 * i + 1])) << 32);
  }
  void setD(int i, double x) {
    const u64 bits = std::bit_cast<u64>(x);
    s[2 * i] = u32(bits);
    s[2 * i + 1] = u32(bits >> 32);
  }
  void setFlags(u32 value) {
    n = value >> 31 & 1;
    z = value >> 30 & 1;
    c = value >> 29 & 1;
    v = value >> 28 & 1;
  }
};

// The flag helpers take arm::Cpu (the interpreter) or Regs (generated code).
template <class State>
inline void nz(State& c, u32 r) {
  c.n = (r >> 31) != 0;
  c.z = r == 0;
}

// N and Z of a 64-bit result (the long multiplies).
template <class State>
inline void nz64(State& c, u64 r) {
  c.n = (r >> 63) != 0;
  c.z = r == 0;
}

// a + b + cin with all four flags.
template <class State>
inline u32 adds(State& c, u32 a, u32 b, u32 cin) {
  // The compares and subtractions (b inverted, carry in 1) and the plain additions, written so
  // the compiler sees one host compare, subtraction or addition and takes its flags.
  if (__builtin_constant_p(cin & 1)) {
    u32 r;
    s32 sr;
    if (cin & 1) {
      const u32 nb = ~b;
      r = a - nb;
      c.c = a >= nb;
      c.v = __builtin_sub_overflow(s32(a), s32(nb), &sr);
    } else {
      c.c = __builtin_add_overflow(a, b, &r);
      c.v = __builtin_add_overflow(s32(a), s32(b), &sr);
    }
    c.n = (r >> 31) != 0;
    c.z = r == 0;
    return r;
  }
  u64 wide = u64(a) + b + (cin & 1);
  u32 r = u32(wide);
  c.n = (r >> 31) != 0;
  c.z = r == 0;
  c.c = (wide >> 32) != 0;
  c.v = ((~(a ^ b) & (a ^ r)) >> 31) != 0;
  return r;
}

// Bit 0 of v selects Thumb.
inline void interwork(arm::Cpu& c, u32 v) {
  c.thumb = (v & 1) != 0;
  c.r[15] = v & (c.thumb ? ~1u : ~3u);
}

// VFP compare: FPSCR N Z C V, the other bits kept.
inline void vcmp(arm::Cpu& c, double a, double b) {
  u32 f;
  if (a != a || b != b) f = 0x3;
  else if (a == b) f = 0x6;
  else if (a < b) f = 0x8;
  else f = 0x2;
  c.fpscr = (c.fpscr & 0x0FFFFFFFu) | (f << 28);
}

// Float to integer with saturation; rounds to nearest-even itself so that the
// host's rounding mode never matters.
inline u32 toInt(double x, bool sgn, bool roundZero) {
  if (x != x) return 0;
  double r = std::trunc(x);
  if (!roundZero) {
    double fl = std::floor(x);
    double diff = x - fl;
    r = fl;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(fl, 2.0) != 0.0)) r = fl + 1.0;
  }
  if (sgn) {
    if (r >= 2147483647.0) return 0x7FFFFFFFu;
    if (r <= -2147483648.0) return 0x80000000u;
    return u32(s32(r));
  }
  if (r >= 4294967295.0) return 0xFFFFFFFFu;
  if (r <= 0.0) return 0;
  return u32(r);
}

// A jump from one compiled function into another is a C++ call, so code that keeps jumping
// between functions (the cases of a jump table, each found as a function, or a loop that runs
// across a function's start) would nest calls without end and overflow the stack. Past this many
// nested jumps a jump is not taken as a call: r15 is left at its target and the function returns,
// so a caller's dispatch (or the engine's interpreter) goes on from there. The count is the
// thread's own (arm::Cpu::jumpDepth).
constexpr u32 kMaxJumpDepth = 16;

// Generated code that jumped somewhere its function has no label for: follow
// compiled functions until the return key or code that only the caller (the
// engine's interpreter) can run.
inline void jumpOut(arm::Cpu& c, u32 ret) {
  for (;;) {
    u32 key = arm::pcKey(c);
    if (key == ret) return;
    arm::Fn f = arm::lookup(key);
    if (!f || c.jumpDepth >= kMaxJumpDepth) return;
    c.jumpDepth++;
    f(c);
    c.jumpDepth--;
  }
}

// A direct call from compiled code; goes through the engine while its table is
// limited so that excluded functions are interpreted.
inline void callf(arm::Cpu& c, u32 key, arm::Fn f) {
  if (arm::g_limited) arm::call(c, key);
  else f(c);
}

// A tail jump into another compiled function (the Thumb bit already set): callf, counted as a
// nested jump; past kMaxJumpDepth r15 is left at the target instead.
inline void jumpf(arm::Cpu& c, u32 key, arm::Fn f) {
  if (c.jumpDepth >= kMaxJumpDepth) {
    c.r[15] = key & ~1u;
    return;
  }
  c.jumpDepth++;
  callf(c, key, f);
  c.jumpDepth--;
}

}  // namespace rt
