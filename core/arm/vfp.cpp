/*
 * Runs one decoded VFP instruction by switching on its op. The register file is the word array
 * c.s, in which double n takes words 2n (low) and 2n + 1 (high). Arithmetic goes through arith in
 * float or double as i.dbl says, memory transfers go through transfer, and comparisons and
 * conversions to integer end in rt. The addr argument matters only where r15 is read as a source.
 */
#include "core/arm/vfp.h"

#include "core/arm/rt.h"

#include <cmath>

namespace arm {

namespace {

// A core register as a source: r15 reads the PC value (VFP exists only in ARM state).
inline u32 core(const Cpu& c, u32 n, u32 addr) { return n == 15 ? addr + 8 : c.r[n]; }

// Two roundings on purpose: the ARM11 has no fused multiply-add, so the
// product is kept in a named variable of the target precision.
template <typename T>
T arith(Op op, T d, T n, T m) {
  // With d = 1, n = 2 and m = 3, p is 6: Vmla gives 7, Vmls -5, Vnmla -7 and Vnmls 5.
  T p;
  switch (op) {
    case Op::Vmla:
      p = n * m;
      return d + p;
    case Op::Vmls:
      p = n * m;
      return d - p;
    case Op::Vnmla:
      p = n * m;
      return -d - p;
    case Op::Vnmls:
      p = n * m;
      return p - d;
    case Op::Vmul:
      return n * m;
    case Op::Vnmul:
      return n * -m;
    case Op::Vadd:
      return n + m;
    case Op::Vsub:
      return n - m;
    default /* Vdiv */:
      return n / m;
  }
}

// Single transfers wrap at the end of the register file, multiple ones stop there. Both move
// doubles as two words, the low word at the lower address.
void transfer(Cpu& c, const Instr& i, u32 addr) {
  if (i.op == Op::Vldr || i.op == Op::Vstr) {
    const u32 base = core(c, i.rn, addr);
    const u32 a = i.u ? base + i.value : base - i.value;
    // D3 starts at S6. The register number is doubled only for doubles.
    const u32 first = i.dbl ? 2u * i.rd : i.rd;
    const u32 words = i.dbl ? 2 : 1;
    for (u32 k = 0; k < words; ++k) {
      const u32 s = (first + k) & 31;
      if (i.load) c.s[s] = rt::ld32(a + 4 * k);
      else rt::st32(a + 4 * k, c.s[s]);
    }
    return;
  }
  // Vldm, Vstm: base read directly; written back after the transfer.
  const u32 base = c.r[i.rn];
  // The address moves by i.value words while the loop counts i.regs registers, so the two need not
  // agree.
  const u32 bytes = 4u * i.value;
  // Mode 2 starts below the base but still goes upwards: base 0x1000 with a value of 4 covers
  // 0xFF0 to 0xFFF and writes back 0xFF0.
  u32 a = i.mode == 2 ? base - bytes : base;
  const u32 first = i.dbl ? 2u * i.rd : i.rd;
  const u32 words = i.dbl ? 2u * i.regs : i.regs;
  for (u32 k = 0; k < words && first + k < 32; ++k, a += 4) {
    if (i.load) c.s[first + k] = rt::ld32(a);
    else rt::st32(a, c.s[first + k]);
  }
  // Uses the full byte count even if the loop stopped early at S31.
  if (i.w) c.r[i.rn] = i.mode == 2 ? base - bytes : base + bytes;
}

}  // namespace

void executeVfp(Cpu& c, const Instr& i, u32 addr) {
  switch (i.op) {
    case Op::Vmla:
    case Op::Vmls:
    case Op::Vnmla:
    case Op::Vnmls:
    case Op::Vmul:
    case Op::Vnmul:
    case Op::Vadd:
    case Op::Vsub:
    case Op::Vdiv:
      if (i.dbl) c.setD(i.rd, arith<double>(i.op, c.d(i.rd), c.d(i.rn), c.d(i.rm)));
      else c.setF(i.rd, arith<float>(i.op, c.f(i.rd), c.f(i.rn), c.f(i.rm)));
      return;
    case Op::Vmov:
    case Op::Vabs:
    case Op::Vneg: {
      // Bit operations on the sign: NaNs pass unchanged apart from it.
      const u32 hi = i.dbl ? 2u * i.rm + 1 : i.rm;
      const u32 dhi = i.dbl ? 2u * i.rd + 1 : i.rd;
      // The top word holds the sign in both precisions, so one mask serves singles and doubles.
      // The low word of a double is copied as it is.
      u32 top = c.s[hi & 31];
      if (i.op == Op::Vabs) top &= 0x7FFFFFFFu;
      else if (i.op == Op::Vneg) top ^= 0x80000000u;
      if (i.dbl) c.s[(2u * i.rd) & 31] = c.s[(2u * i.rm) & 31];
      c.s[dhi & 31] = top;
      return;
    }
    case Op::Vsqrt:
      if (i.dbl) c.setD(i.rd, std::sqrt(c.d(i.rm)));
      else c.setF(i.rd, std::sqrt(c.f(i.rm)));
      return;
    case Op::Vcmp:
    case Op::Vcmpe:
      // Widening a float to double is exact, so one comparison routine gives the right order for
      // both precisions.
      if (i.dbl) rt::vcmp(c, c.d(i.rd), i.zero ? 0.0 : c.d(i.rm));
      else rt::vcmp(c, double(c.f(i.rd)), i.zero ? 0.0 : double(c.f(i.rm)));
      return;
    case Op::VcvtFF:
      // Here i.dbl describes the source: a double becomes a single, and a single becomes a double.
      if (i.dbl) c.setF(i.rd, float(c.d(i.rm)));
      else c.setD(i.rd, double(c.f(i.rm)));
      return;
    case Op::VcvtFI: {
      // The integer is the raw content of a single register, even when the result is a double.
      const u32 v = c.s[i.rm & 31];
      if (i.dbl) c.setD(i.rd, i.sgn ? double(s32(v)) : double(v));
      else c.setF(i.rd, i.sgn ? float(s32(v)) : float(v));
      return;
    }
    case Op::VcvtIF: {
      const double x = i.dbl ? c.d(i.rm) : double(c.f(i.rm));
      // Truncates if the instruction asks for it or if the rounding mode in FPSCR bits 22 and 23
      // is 3, round towards zero.
      const bool rz = i.rz || ((c.fpscr >> 22) & 3) == 3;
      c.s[i.rd & 31] = rt::toInt(x, i.sgn, rz);
      return;
    }
    case Op::VmovCoreSingle:
      if (i.load) c.r[i.rd] = c.s[i.rn & 31];
      else c.s[i.rn & 31] = core(c, i.rd, addr);
      return;
    case Op::VmovCoreScalar: {
      // The low bit of i.x picks the half of the double: D5 with x = 1 is S11.
      const u32 s = (2u * i.rn + (i.x & 1)) & 31;
      if (i.load) c.r[i.rd] = c.s[s];
      else c.s[s] = core(c, i.rd, addr);
      return;
    }
    case Op::VmovCore2Single:
    case Op::VmovCore2Double: {
      // A pair starting at S31 would leave the register file: wrap instead.
      const u32 lo = (i.op == Op::VmovCore2Double ? 2u * i.rm : i.rm) & 31, hi = (lo + 1) & 31;
      if (i.load) {
        const u32 a = c.s[lo], b = c.s[hi];
        // If both core registers are the same, the later write wins and it holds the high word.
        c.r[i.rd] = a;
        c.r[i.rn] = b;
      } else {
        const u32 a = core(c, i.rd, addr), b = core(c, i.rn, addr);
        c.s[lo] = a;
        c.s[hi] = b;
      }
      return;
    }
    case Op::Vmrs: {
      u32 v;
      switch (i.rn) {
        case 0:
          v = 0x410120B4u;
          break;
        case 1:
          v = c.fpscr;
          break;
        case 8:
          v = 0x40000000u;
          break;
        default:
          // Other system registers leave the destination as it was.
          return;
      }
      // With r15 as the target, FPSCR goes to the CPU flags instead of the PC, so a comparison's
      // result can steer conditional instructions.
      if (i.rd == 15 && i.rn == 1) c.setFlags(v);
      else c.r[i.rd] = v;
      return;
    }
    case Op::Vmsr:
      if (i.rn == 1) c.fpscr = core(c, i.rd, addr);
      return;
    default /* Vldr, Vstr, Vldm, Vstm */:
      transfer(c, i, addr);
      return;
  }
}

}  // namespace arm
