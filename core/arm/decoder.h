#pragma once
// One decoded ARM or Thumb instruction, shared by the interpreter, the recompiler and the
// mnemonic namer. Kit header: the layout is shared with every game module.

#include "common.h"

namespace arm {

enum class Shift : u8 { kLsl = 0, kLsr = 1, kAsr = 2, kRor = 3, kRrx = 4 };

enum class Op : u8 {
  Undefined,
  // data processing, in encoding order
  And,
  Eor,
  Sub,
  Rsb,
  Add,
  Adc,
  Sbc,
  Rsc,
  Tst,
  Teq,
  Cmp,
  Cmn,
  Orr,
  Mov,
  Bic,
  Mvn,
  // multiplies
  Mul,
  Mla,
  Umaal,
  Umull,
  Umlal,
  Smull,
  Smlal,
  Smlaxy,
  Smlawy,
  Smulwy,
  Smlalxy,
  Smulxy,
  Smlad,
  Smlsd,
  Smuad,
  Smusd,
  Smlald,
  Smlsld,
  Smmla,
  Smmls,
  Smmul,
  Usad8,
  Usada8,
  // saturating arithmetic
  Qadd,
  Qsub,
  Qdadd,
  Qdsub,
  Ssat,
  Usat,
  Ssat16,
  Usat16,
  // media
  Parallel,
  Pkhbt,
  Pkhtb,
  Sel,
  Rev,
  Rev16,
  Revsh,
  Clz,
  Sxtab16,
  Sxtab,
  Sxtah,
  Uxtab16,
  Uxtab,
  Uxtah,
  Sxtb16,
  Sxtb,
  Sxth,
  Uxtb16,
  Uxtb,
  Uxth,
  // loads and stores
  Ldr,
  Str,
  Ldrb,
  Strb,
  Ldrt,
  Strt,
  Ldrbt,
  Strbt,
  Ldrh,
  Strh,
  Ldrsb,
  Ldrsh,
  Ldrd,
  Strd,
  Ldrex,
  Strex,
  Ldrexb,
  Strexb,
  Ldrexh,
  Strexh,
  Ldrexd,
  Strexd,
  Clrex,
  Swp,
  Swpb,
  Ldm,
  Stm,
  Pld,
  // branches and exceptions
  B,
  Bl,
  Bx,
  Blx,
  BlxImm,
  Bxj,
  Svc,
  Bkpt,
  Udf,
  // system
  Mrs,
  Msr,
  Cps,
  Setend,
  Srs,
  Rfe,
  Nop,
  Yield,
  Wfe,
  Wfi,
  Sev,
  // coprocessors other than the VFP
  Mrc,
  Mcr,
  Mrrc,
  Mcrr,
  Cdp,
  Ldc,
  Stc,
  // VFP
  Vmla,
  Vmls,
  Vnmla,
  Vnmls,
  Vmul,
  Vnmul,
  Vadd,
  Vsub,
  Vdiv,
  Vmov,
  Vabs,
  Vneg,
  Vsqrt,
  Vcmp,
  Vcmpe,
  VcvtFF,
  VcvtFI,
  VcvtIF,
  VmovCoreSingle,
  VmovCoreScalar,
  VmovCore2Single,
  VmovCore2Double,
  Vmrs,
  Vmsr,
  Vldr,
  Vstr,
  Vldm,
  Vstm,
  Count
};

// A default record is an undefined instruction that executes unconditionally.
struct Instr {
  Op op = Op::Undefined;
  u8 cond = 14;
  u8 size = 4;
  bool thumb = false;
  u8 rd = 0, rn = 0, rm = 0, rs = 0;
  bool s = false;
  bool imm = false;
  bool regShift = false;
  u8 shift = u8(Shift::kLsl);
  u8 amount = 0;
  bool p = true, u = true, w = false;
  bool load = false;
  bool userRegs = false;
  u8 mode = 1;  // 0 DA, 1 IA, 2 DB, 3 IB
  u8 x = 0, y = 0, sub = 0;
  bool dbl = false;
  bool sgn = false;
  bool rz = false;
  bool zero = false;
  u8 cp = 0, opc1 = 0, opc2 = 0;
  u16 regs = 0;
  u32 value = 0;
};

// Decoders of ARMv6K + VFPv2 (no Thumb-2 beyond the BL/BLX pair): pure functions, safe on any
// thread. Anything else is Op::Undefined with cond, size and thumb set. The address is used only
// for branch targets; decodeThumb reads `second` only for the BL/BLX pair.
Instr decodeArm(u32 word, u32 address);
Instr decodeThumb(u16 first, u16 second, u32 address);

// Mnemonics as llvm-objdump spells them, without operands.
const char* opName(Op op);             // fixed name of a kind, for every kind below Count
std::string mnemonic(const Instr& i);  // name, flag suffix, condition, mode and type suffixes
std::string parallelName(u8 sub);      // prefix + operation of a Parallel's sub field

}  // namespace arm
