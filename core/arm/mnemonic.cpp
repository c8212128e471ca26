// Mnemonic namer: the instruction word as llvm-objdump spells it, without operands.
#include "core/arm/decoder.h"

#include <bit>

namespace arm {
namespace {

// Indexed by Op; the order follows the enumeration exactly.
constexpr const char* kNames[] = {
    "undefined",
    // data processing
    "and",
    "eor",
    "sub",
    "rsb",
    "add",
    "adc",
    "sbc",
    "rsc",
    "tst",
    "teq",
    "cmp",
    "cmn",
    "orr",
    "mov",
    "bic",
    "mvn",
    // multiplies
    "mul",
    "mla",
    "umaal",
    "umull",
    "umlal",
    "smull",
    "smlal",
    "smla",
    "smlaw",
    "smulw",
    "smlal",
    "smul",
    "smlad",
    "smlsd",
    "smuad",
    "smusd",
    "smlald",
    "smlsld",
    "smmla",
    "smmls",
    "smmul",
    "usad8",
    "usada8",
    // saturating arithmetic
    "qadd",
    "qsub",
    "qdadd",
    "qdsub",
    "ssat",
    "usat",
    "ssat16",
    "usat16",
    // media
    "parallel",
    "pkhbt",
    "pkhtb",
    "sel",
    "rev",
    "rev16",
    "revsh",
    "clz",
    "sxtab16",
    "sxtab",
    "sxtah",
    "uxtab16",
    "uxtab",
    "uxtah",
    "sxtb16",
    "sxtb",
    "sxth",
    "uxtb16",
    "uxtb",
    "uxth",
    // loads and stores
    "ldr",
    "str",
    "ldrb",
    "strb",
    "ldrt",
    "strt",
    "ldrbt",
    "strbt",
    "ldrh",
    "strh",
    "ldrsb",
    "ldrsh",
    "ldrd",
    "strd",
    "ldrex",
    "strex",
    "ldrexb",
    "strexb",
    "ldrexh",
    "strexh",
    "ldrexd",
    "strexd",
    "clrex",
    "swp",
    "swpb",
    "ldm",
    "stm",
    "pld",
    // branches and exceptions
    "b",
    "bl",
    "bx",
    "blx",
    "blx",
    "bxj",
    "svc",
    "bkpt",
    "udf",
    // system
    "mrs",
    "msr",
    "cps",
    "setend",
    "srs",
    "rfe",
    "nop",
    "yield",
    "wfe",
    "wfi",
    "sev",
    // coprocessors
    "mrc",
    "mcr",
    "mrrc",
    "mcrr",
    "cdp",
    "ldc",
    "stc",
    // VFP
    "vmla",
    "vmls",
    "vnmla",
    "vnmls",
    "vmul",
    "vnmul",
    "vadd",
    "vsub",
    "vdiv",
    "vmov",
    "vabs",
    "vneg",
    "vsqrt",
    "vcmp",
    "vcmpe",
    "vcvt",
    "vcvt",
    "vcvt",
    "vmov",
    "vmov",
    "vmov",
    "vmov",
    "vmrs",
    "vmsr",
    "vldr",
    "vstr",
    "vldm",
    "vstm",
};
// This checks only the count. Two names swapped in the table would still compile and be printed
// for the wrong kinds.
static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(Op::Count),
              "one name for every kind");

// Entries 14 and 15 are both empty, matching conditionPassed, where 14 and above always pass.
constexpr const char* kCond[16] = {"eq", "ne", "hs", "lo", "mi", "pl", "vs", "vc",
                                   "hi", "ls", "ge", "lt", "gt", "le", "",   ""};
// Indexed by the addressing mode. Mode 1 is empty because plain ldm and stm already mean increment
// after; the callers that need "ia" spelled out add it themselves.
constexpr const char* kModeSuffix[4] = {"da", "", "db", "ib"};

// Both ends are included. The result depends on the declaration order of Op, so a kind inserted
// inside a tested range takes on that range's naming.
bool between(Op op, Op first, Op last) { return op >= first && op <= last; }

}  // namespace

// A value past the table gives "unknown" instead of reading beyond kNames.
const char* opName(Op op) {
  const auto k = static_cast<size_t>(op);
  return k < static_cast<size_t>(Op::Count) ? kNames[k] : "unknown";
}

// The quotient of sub by 8 picks the prefix and the remainder picks the operation. With sub 51, 51
// / 8 = 6 gives "uq" and 51 % 8 = 3 gives "sub16", so the name is "uqsub16".
std::string parallelName(u8 sub) {
  static constexpr const char* kPrefix[8] = {"", "s", "q", "sh", "", "u", "uq", "uh"};
  static constexpr const char* kOperation[8] = {"add16", "asx", "sax", "sub16",
                                                "add8",  "",    "",    "sub8"};
  return std::string(kPrefix[(sub / 8) & 7]) + kOperation[sub % 8];
}

std::string mnemonic(const Instr& i) {
  const Op op = i.op;
  const std::string c = kCond[i.cond & 15];
  const std::string n = opName(op);
  if (op == Op::Undefined) return "<unknown>";

  if (between(op, Op::And, Op::Mvn)) {
    static constexpr const char* kShiftName[5] = {"lsl", "lsr", "asr", "ror", "rrx"};
    std::string base = n;
    // A register move with a shift is named after the shift. Only LSL by a constant 0 stays "mov",
    // since it moves the register unchanged.
    if (op == Op::Mov && !i.imm && (i.shift != u8(Shift::kLsl) || i.regShift || i.amount != 0))
      base = kShiftName[i.shift < 5 ? i.shift : 0];
    // Compares exist only to set flags, so their names carry no "s" even when i.s is set.
    const bool compare = between(op, Op::Tst, Op::Cmn);
    // From here on the names are Thumb ones, and the condition is left out of them.
    if (!i.thumb) return base + (i.s && !compare ? "s" : "") + c;
    if (compare) return base;
    switch (op) {
      // The order of these tests matters: the register form without flags comes first, then the
      // immediate forms on r15 and r13. For example, an immediate add with rn 13 is "add", while
      // one with rn 2 is "adds".
      case Op::Add:
        if (!i.imm && !i.s) return "add";
        if (i.imm && i.rn == 15) return "adr";
        if (i.imm && i.rn == 13) return "add";
        return "adds";
      case Op::Sub:
        return i.imm && i.rn == 13 ? "sub" : "subs";
      case Op::Mov:
        // base may already be a shift name here, so a flag-setting LSR by 4 becomes "lsrs".
        return i.s ? base + "s" : "mov";
      default:
        return base + "s";
    }
  }
  switch (op) {
    case Op::Mul:
    case Op::Mla:
    case Op::Umull:
    case Op::Umlal:
    case Op::Smull:
    case Op::Smlal:
      if (i.thumb) return "muls";
      return n + (i.s ? "s" : "") + c;
    case Op::Smlaxy:
    case Op::Smlalxy:
    case Op::Smulxy:
      // x and y choose the top or bottom halfword of each operand: smla with x set and y clear is
      // "smlatb".
      return n + (i.x ? "t" : "b") + (i.y ? "t" : "b") + c;
    case Op::Smlawy:
    case Op::Smulwy:
      return n + (i.y ? "t" : "b") + c;
    case Op::Smlad:
    case Op::Smlsd:
    case Op::Smuad:
    case Op::Smusd:
    case Op::Smlald:
    case Op::Smlsld:
      return n + (i.x ? "x" : "") + c;
    case Op::Smmla:
    case Op::Smmls:
    case Op::Smmul:
      // The same x field that adds "x" (exchanged halfwords) above adds "r" (rounding) for these
      // kinds.
      return n + (i.x ? "r" : "") + c;
    case Op::Parallel:
      return parallelName(i.sub) + c;
    case Op::Ldm:
    case Op::Stm: {
      // The push and pop names need writeback to r13. In ARM state they also need at least two
      // registers, so a load of r4 alone through r13 stays "ldm".
      const bool stack =
          i.rn == 13 && i.w && !i.userRegs && (i.thumb || std::popcount(i.regs) >= 2);
      if (stack && op == Op::Ldm && i.mode == 1) return "pop" + c;
      if (stack && op == Op::Stm && i.mode == 2) return "push" + c;
      return n + kModeSuffix[i.mode & 3] + c;
    }
    case Op::Cps:
      return i.sub == 2 ? "cpsie" : i.sub == 3 ? "cpsid" : "cps";
    case Op::Srs:
    case Op::Rfe:
      // Unlike ldm and stm, these spell out "ia", and they take no condition.
      return n + (i.mode == 1 ? "ia" : kModeSuffix[i.mode & 3]);
    case Op::Ldc:
    case Op::Stc:
      return n + (i.x ? "l" : "") + c;
    case Op::VcvtFF:
      // The destination type is written first. Here dbl describes the source, so a set dbl means
      // double to single.
      return "vcvt" + c + (i.dbl ? ".f32.f64" : ".f64.f32");
    case Op::VcvtFI:
      // From an integer, dbl describes the destination; in the opposite conversion below it
      // describes the source.
      return "vcvt" + c + (i.dbl ? ".f64" : ".f32") + (i.sgn ? ".s32" : ".u32");
    case Op::VcvtIF:
      // Plain "vcvt" rounds toward zero; "vcvtr" uses the rounding mode in FPSCR.
      return (i.rz ? "vcvt" : "vcvtr") + c + (i.sgn ? ".s32" : ".u32") + (i.dbl ? ".f64" : ".f32");
    case Op::VmovCoreScalar:
      return "vmov" + c + ".32";
    case Op::Vldm:
    case Op::Vstm:
      if (i.rn == 13 && i.w) {
        if (op == Op::Vstm && i.mode == 2) return "vpush" + c;
        if (op == Op::Vldm && i.mode == 1) return "vpop" + c;
      }
      return n + (i.mode == 1 ? "ia" : "db") + c;
    default:
      break;
  }
  // The type follows the condition: a single-precision Vadd with condition 0 is "vaddeq.f32".
  // Kinds after Vcmpe that have no case above get no type.
  if (between(op, Op::Vmla, Op::Vcmpe)) return n + c + (i.dbl ? ".f64" : ".f32");
  return n + c;
}

}  // namespace arm
