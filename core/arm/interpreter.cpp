#include "core/arm/interpreter.h"

#include <array>
#include <utility>

#include "core/arm/decoder_impl.h"
#include "core/arm/rt.h"
#include "core/arm/vfp.h"

namespace arm {

Env g_env;

namespace {

inline u32 pcValue(const Instr& i, u32 addr) { return addr + (i.thumb ? 4u : 8u); }

// A register as an operand: r15 reads the PC value.
inline u32 reg(const Cpu& c, const Instr& i, u32 addr, u32 n) {
  return n == 15 ? pcValue(i, addr) : c.r[n];
}

// Base of a load or store: Thumb literal loads use the aligned PC.
inline u32 baseReg(const Cpu& c, const Instr& i, u32 addr, u32 n) {
  if (n != 15) return c.r[n];
  return i.thumb ? (addr + 4) & ~3u : addr + 8;
}

// A loaded value; a load into r15 interworks.
inline void setLoaded(Cpu& c, u32 n, u32 v) {
  if (n == 15) rt::interwork(c, v);
  else c.r[n] = v;
}

void fault(Cpu& c, const Instr& i, u32 addr, const char* why) {
  c.r[15] = addr;
  if (g_env.fault) g_env.fault(c, i, addr, why);
}

// The one saturation of the interpreter: v clamped to [lo, hi]. When it had to clamp it sets *q
// (the Q flag of the kinds that set it; the parallel saturating kinds pass none).
inline s64 saturate(s64 v, s64 lo, s64 hi, bool* q) {
  if (v < lo || v > hi) {
    if (q) *q = true;
    return v < lo ? lo : hi;
  }
  return v;
}

// Signed 32-bit saturation, setting Q (QADD and friends).
inline u32 sat32(Cpu& c, s64 v) { return (u32)saturate(v, INT32_MIN, INT32_MAX, &c.q); }

// The range of an n-bit signed or unsigned saturation (SSAT, USAT and their halfword forms).
inline s64 satLow(bool sgn, u32 n) { return sgn ? -((s64)1 << (n - 1)) : 0; }
inline s64 satHigh(bool sgn, u32 n) { return sgn ? ((s64)1 << (n - 1)) - 1 : ((s64)1 << n) - 1; }

// The low 32 bits of v; Q when v does not fit 32 signed bits.
inline u32 wrapQ(Cpu& c, s64 v) {
  if (v != (s64)(s32)v) c.q = true;
  return (u32)v;
}

inline s32 half(u32 v, bool top) { return top ? (s32)(s16)(v >> 16) : (s32)(s16)v; }

// ARMv6 parallel add/subtract; sub = prefix * 8 + operation.
u32 parallel(Cpu& c, u32 sub, u32 a, u32 b) {
  const u32 prefix = sub >> 3, op = sub & 7;
  const bool sgn = prefix < 4;
  const u32 kind = prefix & 3;  // 1 plain (sets GE), 2 saturating, 3 halving
  const bool bytes = op >= 4;
  const int lanes = bytes ? 4 : 2;
  const int width = bytes ? 8 : 16;
  const u32 mask = bytes ? 0xFFu : 0xFFFFu;
  u32 result = 0, ge = 0;
  for (int l = 0; l < lanes; ++l) {
    int lb = l;
    bool add;
    switch (op) {
      case 0:
      case 4:
        add = true;
        break;  // add16, add8
      case 1:
        add = l == 1;
        lb = 1 - l;
        break;  // asx
      case 2:
        add = l == 0;
        lb = 1 - l;
        break;  // sax
      default:
        add = false;
        break;  // sub16, sub8
    }
    const u32 ua = (a >> (l * width)) & mask, ub = (b >> (lb * width)) & mask;
    s32 x = (s32)ua, y = (s32)ub;
    if (sgn) {
      x = bytes ? (s32)(s8)ua : (s32)(s16)ua;
      y = bytes ? (s32)(s8)ub : (s32)(s16)ub;
    }
    const s32 r = add ? x + y : x - y;
    const bool g = sgn ? r >= 0 : (add ? r > (s32)mask : r >= 0);
    s32 out = r;
    if (kind == 2) {
      out = (s32)saturate(r, satLow(sgn, width), satHigh(sgn, width), nullptr);
    } else if (kind == 3) {
      out = r >> 1;
    }
    result |= ((u32)out & mask) << (l * width);
    if (g) ge |= bytes ? 1u << l : 3u << (2 * l);
  }
  if (kind == 1) c.ge = (u8)ge;
  return result;
}

// The second operand of a data-processing kind; carry (C on entry) becomes the shifter carry.
inline u32 operand2(const Cpu& c, const Instr& i, u32 addr, bool& carry) {
  if (i.imm) return rt::immC(i.value, i.amount, carry);
  if (i.regShift) return rt::shiftRegC(reg(c, i, addr, i.rm), i.shift, c.r[i.rs] & 0xFF, carry);
  return rt::shiftImmC(reg(c, i, addr, i.rm), i.shift, i.amount, carry);
}

// One data-processing kind, so that each runs without a switch of its own.
template <Op kOp>
[[gnu::always_inline]] inline void dataProcessingOf(Cpu& c, const Instr& i, u32 addr) {
  // The compares write no register, so their rd (whatever the encoding held) never counts;
  // every other write to r15 leaves the flags.
  constexpr bool test = kOp == Op::Tst || kOp == Op::Teq || kOp == Op::Cmp || kOp == Op::Cmn;
  constexpr bool logical = kOp == Op::And || kOp == Op::Eor || kOp == Op::Tst || kOp == Op::Teq ||
                           kOp == Op::Orr || kOp == Op::Mov || kOp == Op::Bic || kOp == Op::Mvn;
  bool carry = c.c;
  const u32 op2 = operand2(c, i, addr, carry);
  u32 a = 0;  // Mov and Mvn have no first operand
  if constexpr (kOp != Op::Mov && kOp != Op::Mvn) {
    if (i.rn == 15) a = (i.thumb && i.imm) ? (addr + 4) & ~3u : pcValue(i, addr);
    else a = c.r[i.rn];
  }
  const bool flags = i.s && (test || i.rd != 15);
  u32 r;
  if constexpr (logical) {
    if constexpr (kOp == Op::And || kOp == Op::Tst) r = a & op2;
    else if constexpr (kOp == Op::Eor || kOp == Op::Teq) r = a ^ op2;
    else if constexpr (kOp == Op::Orr) r = a | op2;
    else if constexpr (kOp == Op::Mov) r = op2;
    else if constexpr (kOp == Op::Bic) r = a & ~op2;
    else r = ~op2;  // Mvn
    if (flags) {
      rt::nz(c, r);
      c.c = carry;
    }
  } else if constexpr (kOp == Op::Sub || kOp == Op::Cmp) {
    r = flags ? rt::adds(c, a, ~op2, 1) : a - op2;
  } else if constexpr (kOp == Op::Add || kOp == Op::Cmn) {
    r = flags ? rt::adds(c, a, op2, 0) : a + op2;
  } else if constexpr (kOp == Op::Adc) {
    r = flags ? rt::adds(c, a, op2, c.c) : a + op2 + c.c;
  } else if constexpr (kOp == Op::Sbc) {
    r = flags ? rt::adds(c, a, ~op2, c.c) : a + ~op2 + c.c;
  } else if constexpr (kOp == Op::Rsb) {
    r = flags ? rt::adds(c, op2, ~a, 1) : op2 - a;
  } else {  // Rsc
    r = flags ? rt::adds(c, op2, ~a, c.c) : op2 + ~a + c.c;
  }
  if constexpr (!test) {
    if (i.rd == 15) c.r[15] = r & (i.thumb ? ~1u : ~3u);
    else c.r[i.rd] = r;
  }
}

using Executor = void (*)(Cpu& c, const Instr& i, u32 addr);
constexpr Executor kDataProcessing[16] = {
    dataProcessingOf<Op::And>, dataProcessingOf<Op::Eor>, dataProcessingOf<Op::Sub>,
    dataProcessingOf<Op::Rsb>, dataProcessingOf<Op::Add>, dataProcessingOf<Op::Adc>,
    dataProcessingOf<Op::Sbc>, dataProcessingOf<Op::Rsc>, dataProcessingOf<Op::Tst>,
    dataProcessingOf<Op::Teq>, dataProcessingOf<Op::Cmp>, dataProcessingOf<Op::Cmn>,
    dataProcessingOf<Op::Orr>, dataProcessingOf<Op::Mov>, dataProcessingOf<Op::Bic>,
    dataProcessingOf<Op::Mvn>};

// And to Mvn.
inline void dataProcessing(Cpu& c, const Instr& i, u32 addr) {
  kDataProcessing[u32(i.op) - u32(Op::And)](c, i, addr);
}

// One load or store kind (Ldr to Strd), so that each runs without a switch of its own.
template <Op kOp>
[[gnu::always_inline]] inline void loadStoreOf(Cpu& c, const Instr& i, u32 addr) {
  u32 offset;
  if (i.imm) {
    offset = i.value;
  } else {
    bool carry = c.c;
    offset = rt::shiftImmC(reg(c, i, addr, i.rm), i.shift, i.amount, carry);
  }
  const u32 base = baseReg(c, i, addr, i.rn);
  const u32 offAddr = i.u ? base + offset : base - offset;
  const u32 a = i.p ? offAddr : base;
  const bool wb = i.w && i.rn != 15;
  if constexpr (kOp == Op::Str || kOp == Op::Strt || kOp == Op::Strb || kOp == Op::Strbt ||
                kOp == Op::Strh) {
    const u32 v = reg(c, i, addr, i.rd);
    if (wb) c.r[i.rn] = offAddr;
    if constexpr (kOp == Op::Strh) rt::st16(a, v);
    else if constexpr (kOp == Op::Str || kOp == Op::Strt) rt::st32(a, v);
    else rt::st8(a, v);
  } else if constexpr (kOp == Op::Strd) {
    const u32 v0 = reg(c, i, addr, i.rd), v1 = reg(c, i, addr, (i.rd + 1) & 15);
    if (wb) c.r[i.rn] = offAddr;
    rt::st32(a, v0);
    rt::st32(a + 4, v1);
  } else if constexpr (kOp == Op::Ldrd) {
    if (wb) c.r[i.rn] = offAddr;
    const u32 v0 = rt::ld32(a), v1 = rt::ld32(a + 4);
    setLoaded(c, i.rd, v0);
    setLoaded(c, (i.rd + 1) & 15, v1);
  } else {
    if (wb) c.r[i.rn] = offAddr;
    u32 v;
    if constexpr (kOp == Op::Ldr || kOp == Op::Ldrt) v = rt::ld32(a);
    else if constexpr (kOp == Op::Ldrb || kOp == Op::Ldrbt) v = rt::ld8(a);
    else if constexpr (kOp == Op::Ldrh) v = rt::ld16(a);
    else if constexpr (kOp == Op::Ldrsb) v = rt::lds8(a);
    else v = rt::lds16(a);  // Ldrsh
    setLoaded(c, i.rd, v);
  }
}

constexpr Executor kLoadStore[14] = {
    loadStoreOf<Op::Ldr>,  loadStoreOf<Op::Str>,  loadStoreOf<Op::Ldrb>,  loadStoreOf<Op::Strb>,
    loadStoreOf<Op::Ldrt>, loadStoreOf<Op::Strt>, loadStoreOf<Op::Ldrbt>, loadStoreOf<Op::Strbt>,
    loadStoreOf<Op::Ldrh>, loadStoreOf<Op::Strh>, loadStoreOf<Op::Ldrsb>, loadStoreOf<Op::Ldrsh>,
    loadStoreOf<Op::Ldrd>, loadStoreOf<Op::Strd>};

// Ldr to Strd.
inline void loadStore(Cpu& c, const Instr& i, u32 addr) {
  kLoadStore[u32(i.op) - u32(Op::Ldr)](c, i, addr);
}

void exclusive(Cpu& c, const Instr& i) {
  const u32 a = c.r[i.rn];
  switch (i.op) {
    case Op::Ldrex:
    case Op::Ldrexb:
    case Op::Ldrexh:
    case Op::Ldrexd: {
      c.exclusive = true;
      c.exclusiveAddr = a;
      if (i.op == Op::Ldrexd) {
        const u32 v0 = rt::ld32(a), v1 = rt::ld32(a + 4);
        setLoaded(c, i.rd, v0);
        setLoaded(c, (i.rd + 1) & 15, v1);
        return;
      }
      setLoaded(c, i.rd,
                i.op == Op::Ldrex    ? rt::ld32(a)
                : i.op == Op::Ldrexb ? rt::ld8(a)
                                     : rt::ld16(a));
      return;
    }
    case Op::Clrex:
      c.exclusive = false;
      return;
    default:
      break;
  }
  // Store-exclusive: only the address is compared, not the size.
  if (!c.exclusive || a != c.exclusiveAddr) {
    c.r[i.rd] = 1;
    return;
  }
  const u32 v = c.r[i.rm];
  switch (i.op) {
    case Op::Strex:
      rt::st32(a, v);
      break;
    case Op::Strexb:
      rt::st8(a, v);
      break;
    case Op::Strexh:
      rt::st16(a, v);
      break;
    default /* Strexd */:
      rt::st32(a, v);
      rt::st32(a + 4, c.r[(i.rm + 1) & 15]);
      break;
  }
  c.exclusive = false;
  c.r[i.rd] = 0;
}

[[gnu::always_inline]] inline void blockTransfer(Cpu& c, const Instr& i, u32 addr) {
  if (i.userRegs) {
    fault(c, i, addr, "ldm/stm with ^ (not usable in a game program)");
    return;
  }
  const u32 regs = i.regs;
  if (regs == 0) return;
  u32 n = 0;
  for (u32 b = regs; b; b &= b - 1) ++n;
  const u32 base = c.r[i.rn];
  u32 start, newBase;
  switch (i.mode & 3) {
    case 0:
      start = base - 4 * n + 4;
      newBase = base - 4 * n;
      break;
    case 1:
      start = base;
      newBase = base + 4 * n;
      break;
    case 2:
      start = base - 4 * n;
      newBase = base - 4 * n;
      break;
    default:
      start = base + 4;
      newBase = base + 4 * n;
      break;
  }
  u32 a = start;
  if (i.op == Op::Stm) {
    for (u32 r = 0; r < 16; ++r) {
      if (!(regs & (1u << r))) continue;
      rt::st32(a, reg(c, i, addr, r));
      a += 4;
    }
    if (i.w) c.r[i.rn] = newBase;
    return;
  }
  if (i.w && !(regs & (1u << i.rn))) c.r[i.rn] = newBase;
  for (u32 r = 0; r < 16; ++r) {
    if (!(regs & (1u << r))) continue;
    setLoaded(c, r, rt::ld32(a));
    a += 4;
  }
}

void multiply(Cpu& c, const Instr& i, u32 addr) {
  const u32 rn = reg(c, i, addr, i.rn), rm = reg(c, i, addr, i.rm);
  const u32 acc = reg(c, i, addr, i.rs);
  const u64 acc64 = ((u64)acc << 32) | reg(c, i, addr, i.rd);  // rs:rd (high:low)
  auto write64 = [&](u64 v) {
    c.r[i.rd] = (u32)v;
    c.r[i.rs] = (u32)(v >> 32);
    if (i.s) rt::nz64(c, v);
  };
  // The dual 16-bit products, with rm's halves exchanged when x.
  const u32 mx = i.x ? rt::ror(rm, 16) : rm;
  const s64 p1 = (s64)half(rn, false) * half(mx, false);
  const s64 p2 = (s64)half(rn, true) * half(mx, true);
  switch (i.op) {
    case Op::Mul:
    case Op::Mla: {
      u32 r = rn * rm;
      if (i.op == Op::Mla) r += acc;
      c.r[i.rd] = r;
      if (i.s) rt::nz(c, r);
      return;
    }
    case Op::Umull:
      write64((u64)rn * rm);
      return;
    case Op::Smull:
      write64((u64)((s64)(s32)rn * (s32)rm));
      return;
    case Op::Umlal:
      write64(acc64 + (u64)rn * rm);
      return;
    case Op::Smlal:
      write64(acc64 + (u64)((s64)(s32)rn * (s32)rm));
      return;
    case Op::Umaal: {
      const u64 v = (u64)rn * rm + reg(c, i, addr, i.rd) + acc;
      c.r[i.rd] = (u32)v;
      c.r[i.rs] = (u32)(v >> 32);
      return;
    }
    case Op::Smlaxy:
      c.r[i.rd] = wrapQ(c, (s64)(half(rn, i.x) * half(rm, i.y)) + (s32)acc);
      return;
    case Op::Smlawy:
      c.r[i.rd] = wrapQ(c, (((s64)(s32)rn * half(rm, i.y)) >> 16) + (s32)acc);
      return;
    case Op::Smulwy:
      c.r[i.rd] = (u32)(((s64)(s32)rn * half(rm, i.y)) >> 16);
      return;
    case Op::Smlalxy: {
      const u64 v = acc64 + (u64)(s64)(half(rn, i.x) * half(rm, i.y));
      c.r[i.rd] = (u32)v;
      c.r[i.rs] = (u32)(v >> 32);
      return;
    }
    case Op::Smulxy:
      c.r[i.rd] = (u32)(half(rn, i.x) * half(rm, i.y));
      return;
    case Op::Smlad:
      c.r[i.rd] = wrapQ(c, p1 + p2 + (s32)acc);
      return;
    case Op::Smlsd:
      c.r[i.rd] = wrapQ(c, p1 - p2 + (s32)acc);
      return;
    case Op::Smuad:
      c.r[i.rd] = wrapQ(c, p1 + p2);
      return;
    case Op::Smusd:
      c.r[i.rd] = wrapQ(c, p1 - p2);
      return;
    case Op::Smlald:
    case Op::Smlsld: {
      // Here rd holds the HIGH word and rs the LOW word.
      const u64 a = ((u64)reg(c, i, addr, i.rd) << 32) | acc;
      const u64 v = a + (u64)(i.op == Op::Smlald ? p1 + p2 : p1 - p2);
      c.r[i.rs] = (u32)v;
      c.r[i.rd] = (u32)(v >> 32);
      return;
    }
    case Op::Smmla:
    case Op::Smmls:
    case Op::Smmul: {
      const u64 prod = (u64)((s64)(s32)rn * (s32)rm);
      u64 v = prod;
      if (i.op == Op::Smmla) v = ((u64)acc << 32) + prod;
      else if (i.op == Op::Smmls) v = ((u64)acc << 32) - prod;
      if (i.x) v += 0x80000000u;
      c.r[i.rd] = (u32)(v >> 32);
      return;
    }
    default /* Usad8, Usada8 */: {
      u32 sum = i.op == Op::Usada8 ? acc : 0;
      for (int b = 0; b < 32; b += 8) {
        const s32 d = (s32)((rn >> b) & 0xFF) - (s32)((rm >> b) & 0xFF);
        sum += (u32)(d < 0 ? -d : d);
      }
      c.r[i.rd] = sum;
      return;
    }
  }
}

void saturating(Cpu& c, const Instr& i, u32 addr) {
  const u32 rm = reg(c, i, addr, i.rm);
  switch (i.op) {
    case Op::Qadd:
      c.r[i.rd] = sat32(c, (s64)(s32)rm + (s32)reg(c, i, addr, i.rn));
      return;
    case Op::Qsub:
      c.r[i.rd] = sat32(c, (s64)(s32)rm - (s32)reg(c, i, addr, i.rn));
      return;
    case Op::Qdadd:
    case Op::Qdsub: {
      const s64 d = (s32)sat32(c, 2 * (s64)(s32)reg(c, i, addr, i.rn));
      c.r[i.rd] = sat32(c, i.op == Op::Qdadd ? (s32)rm + d : (s32)rm - d);
      return;
    }
    case Op::Ssat:
    case Op::Usat: {
      const s64 v =
          (s32)(i.shift == u8(Shift::kAsr) ? rt::asrR(rm, i.amount) : rt::lslR(rm, i.amount));
      const bool sgn = i.op == Op::Ssat;
      const u32 n = sgn ? (i.value ? i.value : 1) : i.value & 31;
      c.r[i.rd] = (u32)saturate(v, satLow(sgn, n), satHigh(sgn, n), &c.q);
      return;
    }
    default /* Ssat16, Usat16 */: {
      const bool sgn = i.op == Op::Ssat16;
      const u32 n = sgn ? (i.value ? i.value : 1) : i.value & 15;
      u32 out = 0;
      for (int h = 0; h < 2; ++h) {
        const s64 r = saturate(half(rm, h == 1), satLow(sgn, n), satHigh(sgn, n), &c.q);
        out |= ((u32)r & 0xFFFF) << (16 * h);
      }
      c.r[i.rd] = out;
      return;
    }
  }
}

void media(Cpu& c, const Instr& i, u32 addr) {
  const u32 rm = reg(c, i, addr, i.rm);
  u32 r;
  switch (i.op) {
    case Op::Parallel:
      r = parallel(c, i.sub, reg(c, i, addr, i.rn), rm);
      break;
    case Op::Pkhbt:
      r = (rt::lslR(rm, i.amount) & 0xFFFF0000u) | (reg(c, i, addr, i.rn) & 0xFFFFu);
      break;
    case Op::Pkhtb:
      r = (reg(c, i, addr, i.rn) & 0xFFFF0000u) | (rt::asrR(rm, i.amount) & 0xFFFFu);
      break;
    case Op::Sel: {
      const u32 rn = reg(c, i, addr, i.rn);
      r = 0;
      for (int b = 0; b < 4; ++b) {
        const u32 m = 0xFFu << (8 * b);
        r |= ((c.ge >> b) & 1 ? rn : rm) & m;
      }
      break;
    }
    case Op::Rev:
      r = (rm >> 24) | ((rm >> 8) & 0xFF00u) | ((rm << 8) & 0xFF0000u) | (rm << 24);
      break;
    case Op::Rev16:
      r = ((rm >> 8) & 0x00FF00FFu) | ((rm << 8) & 0xFF00FF00u);
      break;
    case Op::Revsh:
      r = (u32)(s32)(s16)(((rm >> 8) & 0xFF) | ((rm & 0xFF) << 8));
      break;
    case Op::Clz: {
      r = 32;
      for (u32 v = rm; v; v >>= 1) --r;
      break;
    }
    default: {
      // Extends: rm rotated, then a byte or halfword (or two bytes) extended.
      const u32 v = rt::ror(rm, i.amount);
      switch (i.op) {
        case Op::Sxtb:
        case Op::Sxtab:
          r = (u32)(s32)(s8)v;
          break;
        case Op::Sxth:
        case Op::Sxtah:
          r = (u32)(s32)(s16)v;
          break;
        case Op::Uxtb:
        case Op::Uxtab:
          r = v & 0xFF;
          break;
        case Op::Uxth:
        case Op::Uxtah:
          r = v & 0xFFFF;
          break;
        case Op::Sxtb16:
        case Op::Sxtab16:
          r = ((u32)(s32)(s8)v & 0xFFFF) | ((u32)(s32)(s8)(v >> 16) << 16);
          break;
        default /* Uxtb16, Uxtab16 */:
          r = v & 0x00FF00FFu;
          break;
      }
      switch (i.op) {
        case Op::Sxtab:
        case Op::Sxtah:
        case Op::Uxtab:
        case Op::Uxtah:
          r += reg(c, i, addr, i.rn);
          break;
        case Op::Sxtab16:
        case Op::Uxtab16: {
          const u32 n = reg(c, i, addr, i.rn);
          r = ((n + r) & 0xFFFF) | (((n >> 16) + (r >> 16)) << 16);
          break;
        }
        default:
          break;
      }
    }
  }
  c.r[i.rd] = r;
}

void system(Cpu& c, const Instr& i, u32 addr) {
  switch (i.op) {
    case Op::Mrs:
      c.r[i.rd] = i.x ? 0 : c.cpsr();
      return;
    case Op::Msr: {
      if (i.x) return;
      const u32 v = i.imm ? i.value : reg(c, i, addr, i.rm);
      if (i.sub & 8) {
        c.setFlags(v);
        c.q = (v >> 27) & 1;
      }
      if (i.sub & 4) c.ge = (u8)((v >> 16) & 0xF);
      return;
    }
    case Op::Mrc:
      if (i.cp == 15 && i.rn == 13 && i.rm == 0 && i.opc2 == 3) c.r[i.rd] = c.tls;
      else if (i.cp == 15 && i.rn == 0 && i.rm == 0 && i.opc2 == 5) c.r[i.rd] = 0;
      else fault(c, i, addr, "mrc from an unknown coprocessor register");
      return;
    case Op::Mcr:
      if (!(i.cp == 15 && i.rn == 7)) fault(c, i, addr, "mcr to an unknown coprocessor register");
      return;
    default:
      return;
  }
}

inline u32 linkValue(const Instr& i, u32 addr) { return i.thumb ? (addr + i.size) | 1u : addr + 4; }

// conditionPassed without a jump: bit NZCV of kPass[cond] says whether cond passes.
constexpr u16 passMask(u32 cond) {
  u16 mask = 0;
  for (u32 f = 0; f < 16; f++) {
    const bool n = f & 8, z = f & 4, c = f & 2, v = f & 1;
    const bool pass[14] = {z,  !z,      c,       !c,     n,      !n,           v,
                           !v, c && !z, !c || z, n == v, n != v, !z && n == v, z || n != v};
    if (pass[cond]) mask = u16(mask | 1u << f);
  }
  return mask;
}
constexpr u16 kPass[14] = {passMask(0),  passMask(1),  passMask(2),  passMask(3), passMask(4),
                           passMask(5),  passMask(6),  passMask(7),  passMask(8), passMask(9),
                           passMask(10), passMask(11), passMask(12), passMask(13)};

inline bool passed(const Cpu& c, u8 cond) {
  if (cond >= 14) return true;
  const u32 f = u32(c.n) << 3 | u32(c.z) << 2 | u32(c.c) << 1 | u32(c.v);
  return (kPass[cond] >> f) & 1;
}

}  // namespace

// Out of line: the specialised copies below inline everything they call but this.
[[gnu::noinline]] void execute(Cpu& c, const Instr& i, u32 addr) {
  if (!passed(c, i.cond)) return;
  switch (i.op) {
    case Op::And:
    case Op::Eor:
    case Op::Sub:
    case Op::Rsb:
    case Op::Add:
    case Op::Adc:
    case Op::Sbc:
    case Op::Rsc:
    case Op::Tst:
    case Op::Teq:
    case Op::Cmp:
    case Op::Cmn:
    case Op::Orr:
    case Op::Mov:
    case Op::Bic:
    case Op::Mvn:
      dataProcessing(c, i, addr);
      return;
    case Op::Mul:
    case Op::Mla:
    case Op::Umaal:
    case Op::Umull:
    case Op::Umlal:
    case Op::Smull:
    case Op::Smlal:
    case Op::Smlaxy:
    case Op::Smlawy:
    case Op::Smulwy:
    case Op::Smlalxy:
    case Op::Smulxy:
    case Op::Smlad:
    case Op::Smlsd:
    case Op::Smuad:
    case Op::Smusd:
    case Op::Smlald:
    case Op::Smlsld:
    case Op::Smmla:
    case Op::Smmls:
    case Op::Smmul:
    case Op::Usad8:
    case Op::Usada8:
      multiply(c, i, addr);
      return;
    case Op::Qadd:
    case Op::Qsub:
    case Op::Qdadd:
    case Op::Qdsub:
    case Op::Ssat:
    case Op::Usat:
    case Op::Ssat16:
    case Op::Usat16:
      saturating(c, i, addr);
      return;
    case Op::Parallel:
    case Op::Pkhbt:
    case Op::Pkhtb:
    case Op::Sel:
    case Op::Rev:
    case Op::Rev16:
    case Op::Revsh:
    case Op::Clz:
    case Op::Sxtab16:
    case Op::Sxtab:
    case Op::Sxtah:
    case Op::Uxtab16:
    case Op::Uxtab:
    case Op::Uxtah:
    case Op::Sxtb16:
    case Op::Sxtb:
    case Op::Sxth:
    case Op::Uxtb16:
    case Op::Uxtb:
    case Op::Uxth:
      media(c, i, addr);
      return;
    case Op::Ldr:
    case Op::Str:
    case Op::Ldrb:
    case Op::Strb:
    case Op::Ldrt:
    case Op::Strt:
    case Op::Ldrbt:
    case Op::Strbt:
    case Op::Ldrh:
    case Op::Strh:
    case Op::Ldrsb:
    case Op::Ldrsh:
    case Op::Ldrd:
    case Op::Strd:
      loadStore(c, i, addr);
      return;
    case Op::Ldrex:
    case Op::Strex:
    case Op::Ldrexb:
    case Op::Strexb:
    case Op::Ldrexh:
    case Op::Strexh:
    case Op::Ldrexd:
    case Op::Strexd:
    case Op::Clrex:
      exclusive(c, i);
      return;
    case Op::Swp:
    case Op::Swpb: {
      const u32 a = c.r[i.rn], v = c.r[i.rm];
      u32 old;
      if (i.op == Op::Swp) {
        old = rt::ld32(a);
        rt::st32(a, v);
      } else {
        old = rt::ld8(a);
        rt::st8(a, v);
      }
      c.r[i.rd] = old;
      return;
    }
    case Op::Ldm:
    case Op::Stm:
      blockTransfer(c, i, addr);
      return;
    case Op::B:
      c.r[15] = i.value;
      return;
    case Op::Bl:
      c.r[14] = linkValue(i, addr);
      c.r[15] = i.value;
      return;
    case Op::BlxImm:
      c.r[14] = linkValue(i, addr);
      c.thumb = !c.thumb;
      c.r[15] = i.value;
      return;
    case Op::Bx:
      rt::interwork(c, reg(c, i, addr, i.rm));
      return;
    case Op::Blx: {
      const u32 target = reg(c, i, addr, i.rm);
      c.r[14] = linkValue(i, addr);
      rt::interwork(c, target);
      return;
    }
    case Op::Bxj:
      fault(c, i, addr, "bxj");
      return;
    case Op::Svc:
      if (g_env.svc) g_env.svc(c, i.value);
      return;
    case Op::Bkpt:
      fault(c, i, addr, "bkpt (the game's assertion trap)");
      return;
    case Op::Udf:
    case Op::Undefined:
      fault(c, i, addr, "undefined instruction");
      return;
    case Op::Mrs:
    case Op::Msr:
    case Op::Mrc:
    case Op::Mcr:
      system(c, i, addr);
      return;
    case Op::Cps:
    case Op::Setend:
    case Op::Srs:
    case Op::Rfe:
      fault(c, i, addr, "privileged instruction");
      return;
    case Op::Pld:
    case Op::Nop:
    case Op::Yield:
    case Op::Wfe:
    case Op::Wfi:
    case Op::Sev:
      return;
    case Op::Mrrc:
    case Op::Mcrr:
    case Op::Cdp:
    case Op::Ldc:
    case Op::Stc:
      fault(c, i, addr, "coprocessor instruction");
      return;
    default:
      if (i.op >= Op::Vmla && i.op <= Op::Vstm) {
        executeVfp(c, i, addr);
        return;
      }
      fault(c, i, addr, "instruction the interpreter does not know");
      return;
  }
}

namespace {

// Runs the record the decoder just filled. Where the decoder names the group of the kind, the
// group's executor is called directly; everything else goes through execute. kPassed: the
// condition was already tested (ARM words, tested before decoding).
template <bool kPassed>
[[gnu::always_inline]] inline bool runDecoded(Cpu& c, const Instr& i, u32 addr,
                                              decode::Group group) {
  c.r[15] = addr + i.size;
  switch (group) {
    case decode::Group::kDataProcessing:
      if (kPassed || passed(c, i.cond)) dataProcessing(c, i, addr);
      return false;
    case decode::Group::kLoadStore:
      if (kPassed || passed(c, i.cond)) loadStore(c, i, addr);
      return false;
    case decode::Group::kBlock:
      if (kPassed || passed(c, i.cond)) blockTransfer(c, i, addr);
      return false;
    case decode::Group::kMedia:
      if (kPassed || passed(c, i.cond)) media(c, i, addr);
      return false;
    case decode::Group::kVfp:
      if (kPassed || passed(c, i.cond)) executeVfp(c, i, addr);
      return false;
    case decode::Group::kBranch:  // B and Bl
      if (!kPassed && !passed(c, i.cond)) return false;
      if (i.op == Op::Bl) c.r[14] = linkValue(i, addr);
      c.r[15] = i.value;
      return i.op == Op::Bl;
    default: {
      const bool call = (i.op == Op::Bl || i.op == Op::Blx || i.op == Op::BlxImm) &&
                        (kPassed || passed(c, i.cond));
      execute(c, i, addr);
      return call;
    }
  }
}

// The unconditional space (condition 15), decoded in full.
[[gnu::noinline]] bool armUnconditional(Cpu& c, u32 w, u32 addr) {
  Instr i;
  return decode::armInto(w, addr, i,
                         [&](decode::Group group) { return runDecoded<true>(c, i, addr, group); });
}

// ARM words are dispatched on bits 27 to 20 and 7 to 4 (the key) to a copy of decoder and
// executor made for those bits: the copy puts the bits its mask names back into the word as
// constants (they are the word's own, the key chose the copy), so the compiler drops every test
// of them and the record's fields it then knows. The mask only chooses how far a copy is
// specialised; any mask within the key gives the same result.
using ArmRun = bool (*)(Cpu& c, u32 w, u32 addr);

// Each copy tests the condition itself, so that each has a branch of its own for it; a failed
// condition skips the word without decoding it (decoding has no effect of its own).
template <u32 kMask, u32 kBits>
[[gnu::flatten]] bool armSpecialised(Cpu& c, u32 w, u32 addr) {
  const u32 cond = w >> 28;
  if (cond != 14) [[unlikely]] {
    if (cond == 15) return armUnconditional(c, w, addr);
    if (!passed(c, u8(cond))) {
      c.r[15] = addr + 4;
      return false;
    }
  }
  w = (w & ~kMask) | kBits;
  if (w >> 28 == 15) __builtin_unreachable();  // taken above
  Instr i;
  return decode::armInto(w, addr, i,
                         [&](decode::Group group) { return runDecoded<true>(c, i, addr, group); });
}

constexpr u32 keyWord(u32 key) { return (key & 0xFF0u) << 16 | (key & 0xFu) << 4; }

// How much of a key a copy is specialised on: all that decides the kind and the shift type for
// the common groups (data processing, loads and stores, block transfers, branches), just the
// path for the rest.
constexpr u32 keyMask(u32 key) {
  const u32 w = keyWord(key);
  const bool b4 = w >> 4 & 1, b7 = w >> 7 & 1, misc = (w >> 23 & 3) == 2 && !(w >> 20 & 1);
  switch (w >> 25 & 7) {
    case 0:
      if (b4 && b7) return (w >> 5 & 3) != 0 ? 0x0FF000F0u : 0x0E000090u;
      if (misc) return 0x0F900090u;
      return b4 ? 0x0FF00090u : 0x0FF00070u;
    case 1:
      return misc ? 0x0F900000u : 0x0FF00000u;
    case 2:
      return 0x0FF00000u;
    case 3:
      return b4 ? 0x0E000010u : 0x0FF00070u;
    case 4:
      return 0x0FF00000u;
    case 5:
      return 0x0F000000u;
    default:  // coprocessors (the VFP) and svc
      return 0x0F000010u;
  }
}

constexpr bool masksWithinKey() {
  for (u32 k = 0; k < 4096; k++)
    if ((keyMask(k) & ~0x0FF000F0u) != 0) return false;
  return true;
}
static_assert(masksWithinKey(), "a copy may only fix bits of the key that chose it");

template <size_t... K>
constexpr std::array<ArmRun, sizeof...(K)> armTable(std::index_sequence<K...>) {
  return {&armSpecialised<keyMask(K), keyWord(K) & keyMask(K)>...};
}
constexpr std::array<ArmRun, 4096> kArmRun = armTable(std::make_index_sequence<4096>());

// Thumb halfwords the same way, on bits 15 to 6.
using ThumbRun = bool (*)(Cpu& c, u32 h, u32 second, u32 addr);

template <u32 kMask, u32 kBits>
[[gnu::flatten]] bool thumbSpecialised(Cpu& c, u32 h, u32 second, u32 addr) {
  h = (h & ~kMask) | kBits;
  Instr i;
  return decode::thumbInto(u16(h), u16(second), addr, i, [&](decode::Group group) {
    return runDecoded<false>(c, i, addr, group);
  });
}

constexpr u32 thumbMask(u32 key) {
  switch (key >> 5) {  // bits 15 to 11
    case 0x03:         // add and subtract, register or immediate
    case 0x0A:         // loads and stores with a register offset
    case 0x0B:
      return 0xFE00u;
    case 0x08:  // data processing, high registers, bx
      return 0xFFC0u;
    default:
      return 0xF800u;
  }
}

constexpr bool thumbMasksWithinKey() {
  for (u32 k = 0; k < 1024; k++)
    if ((thumbMask(k) & ~0xFFC0u) != 0) return false;
  return true;
}
static_assert(thumbMasksWithinKey(), "a copy may only fix bits of the key that chose it");

template <size_t... K>
constexpr std::array<ThumbRun, sizeof...(K)> thumbTable(std::index_sequence<K...>) {
  return {&thumbSpecialised<thumbMask(K), (K << 6) & thumbMask(K)>...};
}
constexpr std::array<ThumbRun, 1024> kThumbRun = thumbTable(std::make_index_sequence<1024>());

// The Thumb half of step, kept out of line so that the ARM half needs fewer registers. Both
// halfwords are always read.
[[gnu::noinline]] bool stepThumb(Cpu& c, u32 addr) {
  const u32 h = rt::ld16(addr), second = rt::ld16(addr + 2);
  return kThumbRun[h >> 6](c, h, second, addr);
}

}  // namespace

bool step(Cpu& c) {
  const u32 addr = c.r[15];
  if (c.thumb) return stepThumb(c, addr);
  const u32 w = rt::ld32(addr);
  return kArmRun[(w >> 16 & 0xFF0u) | (w >> 4 & 0xFu)](c, w, addr);
}

}  // namespace arm
