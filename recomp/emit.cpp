/*
 * Turns decoded ARM and Thumb instructions into C++ statements, one text per instruction.
 * emitInstruction picks a translator by operation, and what has none goes through emitFallback,
 * which has the interpreter run that one instruction. The generated code works on l, a copy of
 * registers and flags, while c is the real processor state; the marks "@out; " and "@in; " stand
 * where the copy must be stored or loaded again. stateUse works out from the text which parts a
 * statement touches, and resolveSync replaces the marks with the copies for the chosen parts.
 */
#include "recomp/emit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

using arm::Instr;
using arm::Op;

// Formats twice: the first run only measures, the second writes. The first uses up its argument
// list, so the second needs the copy made beforehand. A formatting error or an empty result gives
// an empty string.
std::string formatCode(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string text;
  if (n > 0) {
    text.resize(size_t(n));
    // The size includes the terminating zero, which lands on the string's own terminator.
    std::vsnprintf(text.data(), size_t(n) + 1, format, again);
  }
  va_end(again);
  return text;
}

// Indexed by the condition field of the instruction, so the order is that of the ARM encoding: eq,
// ne, cs, cc, mi, pl, vs, vc, hi, ls, ge, lt, gt, le.
const char* const kConditionTexts[14] = {"l.z",
                                         "!l.z",
                                         "l.c",
                                         "!l.c",
                                         "l.n",
                                         "!l.n",
                                         "l.v",
                                         "!l.v",
                                         "(l.c && !l.z)",
                                         "(!l.c || l.z)",
                                         "(l.n == l.v)",
                                         "(l.n != l.v)",
                                         "(!l.z && l.n == l.v)",
                                         "(l.z || l.n != l.v)"};

namespace {

std::string hex(u32 v) { return formatCode("0x%08Xu", v); }
const char* boolText(bool b) { return b ? "true" : "false"; }

// Relies on the data-processing operations standing together in the Op enumeration, from And to
// Mvn.
bool isDataProcessing(Op op) { return op >= Op::And && op <= Op::Mvn; }
bool isTest(Op op) { return op == Op::Tst || op == Op::Teq || op == Op::Cmp || op == Op::Cmn; }
// Logical operations take their carry from the shifter and leave v alone; the others get their
// flags from the addition.
bool isLogical(Op op) {
  return op == Op::And || op == Op::Eor || op == Op::Tst || op == Op::Teq || op == Op::Orr ||
         op == Op::Mov || op == Op::Bic || op == Op::Mvn;
}

// The register an instruction writes: the function's copy, or r15 in arm::Cpu, where only a jump
// through the dispatch reads it.
std::string dest(u32 reg) { return reg == 15 ? "c.r[15]" : formatCode("l.r[%u]", reg); }

// What the instruction's r15 reads as the following address (r15 while it runs).
u32 followingOf(u32 pc, const Instr& i) { return pc - (i.thumb ? 4u : 8u) + i.size; }

// The low byte of a shift register. The interpreter reads a shift register r15 from the register
// file, where it holds the following address while the instruction runs; compiled code never
// reads c.r[15], so that value is written as a constant.
std::string shiftRegister(u32 pc, const Instr& i) {
  if (i.rs == 15) return hex(followingOf(pc, i)) + " & 0xFF";
  return formatCode("l.r[%u] & 0xFF", i.rs);
}

// A statement that writes r15 where the game's instruction does (the literal reading the
// interpreter keeps for these unpredictable forms) must go on where r15 points.
std::string thenDispatch(const std::string& statement) {
  // The copy is stored before the jump, because the code reached through the dispatch starts from
  // c.
  return "{ " + statement + " @out; goto dispatch; }";
}

// Builds one block: first operand a, second operand b, result r, then flags and destination. The
// operands are held in constants before anything is written, so a destination that is also a
// source does no harm. The second operand takes one of two ways: with its carry when a logical
// operation sets flags, else through emitShifter.
std::string dataProcessing(const EmitContext& e, const Instr& i) {
  const bool test = isTest(i.op), logical = isLogical(i.op);
  // A test writes no register, so its rd field never counts; any other write to r15 keeps the
  // flags.
  const bool flags = i.s && (test || i.rd != 15);
  std::string s = "{ ";
  if (i.op != Op::Mov && i.op != Op::Mvn) {
    u32 pc = e.pc;
    // Thumb forms that add an immediate to the pc use it rounded down to a word: 0x00100006 counts
    // as 0x00100004.
    if (i.rn == 15 && i.imm && e.thumb) pc &= ~3u;
    s += "const u32 a = " + emitRegister(pc, i.rn) + "; ";
  }
  bool cy = false;
  if (flags && logical) {
    if (i.imm) {
      s += "const u32 b = " + hex(i.value) + "; ";
      // A rotated immediate puts its top bit into the carry, known already while generating:
      // 0xFF000000 gives true. Without rotation the carry stays.
      if (i.amount != 0) s += formatCode("l.c = %s; ", boolText(i.value >> 31));
    } else if (i.regShift) {
      // cy starts as l.c, so a shift that leaves the carry alone hands the old one back.
      s += formatCode("bool cy = l.c; const u32 b = rt::shiftRegC(%s, %u, %s, cy); ",
                      emitRegister(e.pc, i.rm).c_str(), i.shift, shiftRegister(e.pc, i).c_str());
      cy = true;
    } else if (!(i.shift == u8(arm::Shift::kLsl) && i.amount == 0)) {
      // A plain register, lsl #0, is left out here because it does not touch the carry.
      s += formatCode("bool cy = l.c; const u32 b = rt::shiftImmC(%s, %u, %u, cy); ",
                      emitRegister(e.pc, i.rm).c_str(), i.shift, i.amount);
      cy = true;
    } else {
      s += "const u32 b = " + emitRegister(e.pc, i.rm) + "; ";
    }
  } else {
    s += "const u32 b = " + (i.imm ? hex(i.value) : emitShifter(e.pc, i)) + "; ";
  }
  if (i.op == Op::Tst || i.op == Op::Teq) {
    s += i.op == Op::Tst ? "const u32 r = a & b; " : "const u32 r = a ^ b; ";
    if (flags) {
      s += "rt::nz(l, r); ";
      if (cy) s += "l.c = cy; ";
    }
    return s + "}";
  }
  if (i.op == Op::Cmp || i.op == Op::Cmn) {
    // Subtraction is the addition a + ~b + 1, whose carry out is ARM's "no borrow". For 5 and 3
    // that is 5 + 0xFFFFFFFC + 1 = 0x100000002: result 2, carry set.
    if (flags) s += i.op == Op::Cmp ? "rt::adds(l, a, ~b, 1); " : "rt::adds(l, a, b, 0); ";
    return s + "}";
  }
  const bool arithFlags = flags && !logical;
  const char* expr;
  switch (i.op) {
    case Op::And:
      expr = "a & b";
      break;
    case Op::Eor:
      expr = "a ^ b";
      break;
    case Op::Sub:
      expr = arithFlags ? "rt::adds(l, a, ~b, 1)" : "a - b";
      break;
    case Op::Rsb:
      expr = arithFlags ? "rt::adds(l, b, ~a, 1)" : "b - a";
      break;
    case Op::Add:
      expr = arithFlags ? "rt::adds(l, a, b, 0)" : "a + b";
      break;
    case Op::Adc:
      expr = arithFlags ? "rt::adds(l, a, b, l.c)" : "a + b + u32(l.c)";
      break;
    case Op::Sbc:
      // With the carry clear one more is taken off: 5 - 3 gives 1 instead of 2. The flag form gets
      // the same from adding l.c in place of the 1.
      expr = arithFlags ? "rt::adds(l, a, ~b, l.c)" : "a - b - u32(!l.c)";
      break;
    case Op::Rsc:
      expr = arithFlags ? "rt::adds(l, b, ~a, l.c)" : "b - a - u32(!l.c)";
      break;
    case Op::Orr:
      expr = "a | b";
      break;
    case Op::Mov:
      expr = "b";
      break;
    case Op::Bic:
      expr = "a & ~b";
      break;
    default /* Mvn */:
      expr = "~b";
      break;
  }
  s += formatCode("const u32 r = %s; ", expr);
  if (flags && logical) {
    s += "rt::nz(l, r); ";
    if (cy) s += "l.c = cy; ";
  }
  if (i.rd == 15)
    return s + formatCode("c.r[15] = r & ~%uu; @out; goto dispatch; }", e.thumb ? 1u : 3u);
  return s + formatCode("l.r[%u] = r; }", i.rd);
}

// The product is complete in r before a register is written, so results may overlap the factors.
// The decoded fields change their role: rs is the value added in Mla, but the high half of the
// result in the long forms, with rd as the low half.
std::string multiply(const EmitContext& e, const Instr& i) {
  const std::string rn = emitRegister(e.pc, i.rn), rm = emitRegister(e.pc, i.rm);
  std::string s;
  bool writesPc;
  if (i.op == Op::Mul || i.op == Op::Mla) {
    s = "{ const u32 r = " + rn + " * " + rm;
    if (i.op == Op::Mla) s += " + " + emitRegister(e.pc, i.rs);
    s += "; " + dest(i.rd) + " = r; ";
    if (i.s) s += "rt::nz(l, r); ";
    s += "}";
    writesPc = i.rd == 15;
  } else {
    if (i.op == Op::Umull || i.op == Op::Umlal) s = "{ u64 r = u64(" + rn + ") * " + rm + "; ";
    else s = "{ u64 r = u64(s64(s32(" + rn + ")) * s32(" + rm + ")); ";
    if (i.op == Op::Umlal || i.op == Op::Smlal)
      s += "r += u64(" + emitRegister(e.pc, i.rs) + ") << 32 | " + emitRegister(e.pc, i.rd) + "; ";
    s += dest(i.rd) + " = u32(r); " + dest(i.rs) + " = u32(r >> 32); ";
    // n and z describe the whole 64-bit result: a low word of zero alone does not set z. c and v
    // stay as they are.
    if (i.s) s += "l.n = r >> 63; l.z = r == 0; ";
    s += "}";
    writesPc = i.rd == 15 || i.rs == 15;
  }
  return writesPc ? thenDispatch(s) : s;
}

std::string extend(const EmitContext& e, const Instr& i) {
  const std::string rm = emitRegister(e.pc, i.rm);
  std::string s;
  switch (i.op) {
    case Op::Rev:
      s = formatCode("%s = __builtin_bswap32(%s);", dest(i.rd).c_str(), rm.c_str());
      break;
    case Op::Clz:
      // __builtin_clz is undefined for 0, where the ARM instruction gives 32.
      s = formatCode("{ const u32 m = %s; %s = m ? u32(__builtin_clz(m)) : 32u; }", rm.c_str(),
                     dest(i.rd).c_str());
      break;
    case Op::Uxtb:
      // The rotation brings the wanted byte to the bottom and the cast cuts off the rest:
      // 0x11223344 rotated by 8 is 0x44112233, which leaves 0x33.
      s = formatCode("%s = u8(rt::ror(%s, %u));", dest(i.rd).c_str(), rm.c_str(), i.amount);
      break;
    case Op::Uxth:
      s = formatCode("%s = u16(rt::ror(%s, %u));", dest(i.rd).c_str(), rm.c_str(), i.amount);
      break;
    case Op::Sxtb:
      s = formatCode("%s = u32(s32(s8(rt::ror(%s, %u))));", dest(i.rd).c_str(), rm.c_str(),
                     i.amount);
      break;
    case Op::Sxth:
      s = formatCode("%s = u32(s32(s16(rt::ror(%s, %u))));", dest(i.rd).c_str(), rm.c_str(),
                     i.amount);
      break;
    case Op::Uxtab:
      s = formatCode("%s = %s + u8(rt::ror(%s, %u));", dest(i.rd).c_str(),
                     emitRegister(e.pc, i.rn).c_str(), rm.c_str(), i.amount);
      break;
    default /* Uxtah */:
      s = formatCode("%s = %s + u16(rt::ror(%s, %u));", dest(i.rd).c_str(),
                     emitRegister(e.pc, i.rn).c_str(), rm.c_str(), i.amount);
      break;
  }
  return i.rd == 15 ? thenDispatch(s) : s;
}

bool isLoad(Op op) {
  return op == Op::Ldr || op == Op::Ldrb || op == Op::Ldrt || op == Op::Ldrbt || op == Op::Ldrh ||
         op == Op::Ldrsb || op == Op::Ldrsh || op == Op::Ldrd;
}

// The names for stores end in an opening parenthesis and those for loads do not: singleTransfer
// appends the address straight to a store's name, but formats a load as name(address).
const char* accessFunction(Op op) {
  switch (op) {
    case Op::Ldr:
    case Op::Ldrt:
      return "rt::ld32";
    case Op::Ldrb:
    case Op::Ldrbt:
      return "rt::ld8";
    case Op::Ldrh:
      return "rt::ld16";
    case Op::Ldrsb:
      return "rt::lds8";
    case Op::Ldrsh:
      return "rt::lds16";
    case Op::Str:
    case Op::Strt:
      return "rt::st32(";
    case Op::Strb:
    case Op::Strbt:
      return "rt::st8(";
    default /* Strh */:
      return "rt::st16(";
  }
}

// Handles the single and double loads and stores. b is the base, t the base with the offset
// applied; the access uses t when indexing comes first and b when it comes after. Values are
// loaded or read into constants before the base is written back.
std::string singleTransfer(const GenContext& g, const EmitContext& e, const Instr& i) {
  // In Thumb the pc is rounded down to a word for these addresses.
  const u32 basePc = e.thumb ? e.pc & ~3u : e.pc;
  // A load from the read-only part of the image is the constant itself.
  if (isLoad(i.op) && i.op != Op::Ldrd && i.imm && i.p && i.rn == 15) {
    const u32 x = i.u ? basePc + i.value : basePc - i.value;
    // Only addresses below the data segment qualify, since data can change while the game runs.
    // Four bytes must be there even for a byte load, because the whole word is put together next.
    if (x >= g.textAddr && u64(x - g.textAddr) + 4 <= g.imageSize && x < g.dataAddr) {
      const u8* p = g.image + (x - g.textAddr);
      // Little-endian: the bytes 78 56 34 12 become 0x12345678.
      const u32 word = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
      u32 v;
      switch (i.op) {
        case Op::Ldrb:
        case Op::Ldrbt:
          v = p[0];
          break;
        case Op::Ldrh:
          v = u16(word);
          break;
        case Op::Ldrsb:
          v = u32(s32(s8(p[0])));
          break;
        case Op::Ldrsh:
          v = u32(s32(s16(u16(word))));
          break;
        default:
          v = word;
          break;
      }
      // A loaded pc picks the instruction set by its low bit, so it goes through rt::interwork and
      // not into a register.
      if (i.rd == 15) return "{ rt::interwork(c, " + hex(v) + "); @out; goto dispatch; }";
      return formatCode("l.r[%u] = %s;", i.rd, hex(v).c_str());
    }
  }
  std::string s = "{ const u32 b = ";
  s += i.rn == 15 ? hex(basePc) : formatCode("l.r[%u]", i.rn);
  s += i.u ? "; const u32 t = b + " : "; const u32 t = b - ";
  s += (i.imm ? hex(i.value) : emitShifter(e.pc, i)) + "; ";
  const char* at = i.p ? "t" : "b";
  // Placed after the memory read and before the loaded register is written. When both are the same
  // register, as in ldr r0, [r0], #4, the loaded value is the one that stays.
  const std::string wb = i.w && i.rn != 15 ? formatCode("l.r[%u] = t; ", i.rn) : "";
  switch (i.op) {
    case Op::Ldrd:
      // Both words are read before either register changes, so the pair may include the base.
      s += formatCode("const u32 v0 = rt::ld32(%s), v1 = rt::ld32(%s + 4); ", at, at) + wb;
      // A second register r15 interworks like a single load (the interpreter's reading).
      if (i.rd + 1 == 15)
        return s + formatCode("l.r[%u] = v0; rt::interwork(c, v1); @out; goto dispatch; }", i.rd);
      return s + formatCode("l.r[%u] = v0; l.r[%u] = v1; }", i.rd, i.rd + 1);
    case Op::Strd:
      // The second register number wraps at 16, so that a first register r15 pairs with r0 and not
      // with an index outside the registers.
      return s + "const u32 v0 = " + emitRegister(e.pc, i.rd) +
             ", v1 = " + emitRegister(e.pc, u8((i.rd + 1) & 15)) + "; " + wb + "rt::st32(" + at +
             ", v0); rt::st32(" + at + " + 4, v1); }";
    default:
      break;
  }
  if (isLoad(i.op)) {
    s += formatCode("const u32 v = %s(%s); ", accessFunction(i.op), at) + wb;
    if (i.rd == 15) return s + "rt::interwork(c, v); @out; goto dispatch; }";
    return s + formatCode("l.r[%u] = v; }", i.rd);
  }
  // The value is taken before the write-back: str r1, [r1, #4]! stores the old r1.
  return s + "const u32 v = " + emitRegister(e.pc, i.rd) + "; " + wb + accessFunction(i.op) + at +
         ", v); }";
}

// Writes the sign as an operator, so -8 becomes "b - 8" and 0 only "b". The base is the constant b
// of the block transfer.
std::string offsetText(s64 offset) {
  if (offset == 0) return "b";
  if (offset > 0) return formatCode("b + %d", int(offset));
  return formatCode("b - %d", int(-offset));
}

// Chooses between a goto within the function, a direct C++ call or jump to a function of the
// module, and the dispatch for what is known only at run time. Keys are addresses with bit 0 set
// for Thumb, and the return address in lr has the same form.
std::string branch(GenContext& g, const EmitContext& e, const Instr& i) {
  const FunctionBody& f = *e.function;
  const u32 ret = e.following | (e.thumb ? 1u : 0u);
  switch (i.op) {
    case Op::B: {
      const u32 t = i.value, k = t | e.thumb;
      if (f.instructions.count(t)) {
        // A branch to the function's own start is a loop and stays a goto, even though that start
        // is also a module key. The start of another function is entered by a tail jump, although
        // its instructions are part of this body as well.
        if (k == (f.address | (f.thumb ? 1u : 0u))) return formatCode("goto L_%08X;", t);
        if (g.moduleKeys.count(k)) return emitTailJump(*e.callees, k);
        return formatCode("goto L_%08X;", t);
      }
      if (g.moduleKeys.count(k)) return emitTailJump(*e.callees, k);
      // A target that is neither in this body nor in the module is left to the dispatch at run
      // time.
      return "{ c.r[15] = " + hex(t) + "; @out; goto dispatch; }";
    }
    case Op::Bl:
    case Op::BlxImm: {
      // Bl stays in the current instruction set and BlxImm changes to the other one, hence the
      // flipped Thumb bit.
      const u32 k = i.value | (i.op == Op::Bl ? e.thumb : 1u - e.thumb);
      // A switch helper goes on at one of the cases and not behind the call, so the dispatch
      // follows without comparing the return address.
      if (f.switchCalls.count(e.address)) {
        e.callees->insert(k);
        return formatCode("{ l.r[14] = %s; @out; rt::callf(c, %s, %s); @in; goto dispatch; }",
                          hex(ret).c_str(), hex(k).c_str(), functionName(k).c_str());
      }
      if (g.moduleKeys.count(k)) return emitCall(e, k);
      // The callee is no function of the module, so the call goes by address. When it comes back
      // somewhere other than behind the call, the dispatch takes over.
      return formatCode(
          "{ l.r[14] = %s; @out; arm::call(c, %s); @in; if (arm::pcKey(c) != %s) goto dispatch; }",
          hex(ret).c_str(), hex(k).c_str(), hex(ret).c_str());
    }
    case Op::Bx:
      return "{ rt::interwork(c, " + emitRegister(e.pc, i.rm) + "); @out; goto dispatch; }";
    // The target is held in t before lr is overwritten, so blx lr still jumps to the old lr.
    case Op::Blx:
      // arm::call keeps bit 1 of an ARM key, where interworking (the interpreter's blx) clears
      // it; the target is made what the interpreter would jump to.
      return formatCode(
          "{ const u32 t = %s; l.r[14] = %s; @out; arm::call(c, t & 1u ? t : t & ~3u); @in; if "
          "(arm::pcKey(c) != %s) goto dispatch; }",
          emitRegister(e.pc, i.rm).c_str(), hex(ret).c_str(), hex(ret).c_str());
    // The system call handler is given c and not the copy, so the copy is stored before it and
    // loaded after it, and r15 already points behind the instruction.
    default /* Svc */:
      return formatCode("{ c.r[15] = %s; @out; arm::g_env.svc(c, %uu); @in; }",
                        hex(e.following).c_str(), i.value);
  }
}

std::string vfpReg(const Instr& i, u8 r) { return formatCode(i.dbl ? "l.d(%u)" : "l.f(%u)", r); }

// Builds the expression in the registers' own precision. The four accumulating forms differ only
// in signs: with d = 1, n = 2 and m = 3, Vmla gives 7, Vmls -5, Vnmla -7 and Vnmls 5.
std::string vfpArithmetic(const Instr& i) {
  const std::string d = vfpReg(i, i.rd), n = vfpReg(i, i.rn), m = vfpReg(i, i.rm);
  std::string x;
  switch (i.op) {
    case Op::Vmla:
      x = d + " + " + n + " * " + m;
      break;
    case Op::Vmls:
      x = d + " - " + n + " * " + m;
      break;
    case Op::Vnmla:
      x = "-" + d + " - " + n + " * " + m;
      break;
    case Op::Vnmls:
      x = "-" + d + " + " + n + " * " + m;
      break;
    case Op::Vmul:
      x = n + " * " + m;
      break;
    case Op::Vnmul:
      x = "-(" + n + " * " + m + ")";
      break;
    case Op::Vadd:
      x = n + " + " + m;
      break;
    case Op::Vsub:
      x = n + " - " + m;
      break;
    case Op::Vdiv:
      x = n + " / " + m;
      break;
    default /* Vsqrt */:
      x = "std::sqrt(" + m + ")";
      break;
  }
  return formatCode(i.dbl ? "l.setD(%u, %s);" : "l.setF(%u, %s);", i.rd, x.c_str());
}

std::string vfp(GenContext& g, const EmitContext& e, const Instr& i) {
  switch (i.op) {
    case Op::Vmov:
    case Op::Vabs:
    case Op::Vneg: {
      // Done on the raw words with a mask for the sign bit, so no floating-point operation can
      // alter a NaN. The sign of a double sits in its upper word, so only the second assignment
      // gets the mask.
      const char* tail = i.op == Op::Vabs   ? " & 0x7FFFFFFFu"
                         : i.op == Op::Vneg ? " ^ 0x80000000u"
                                            : "";
      if (!i.dbl) return formatCode("l.s[%u] = l.s[%u]%s;", i.rd, i.rm, tail);
      return formatCode("l.s[%u] = l.s[%u]; l.s[%u] = l.s[%u]%s;", 2 * i.rd, 2 * i.rm, 2 * i.rd + 1,
                        2 * i.rm + 1, tail);
    }
    case Op::Vcmp:
    case Op::Vcmpe:
      // Singles are widened to double, which is exact, so one helper serves both sizes. It is
      // handed c because the comparison's result belongs in fpscr, which the copy does not hold.
      return formatCode("rt::vcmp(c, double(%s), %s);", vfpReg(i, i.rd).c_str(),
                        i.zero ? "0.0" : ("double(" + vfpReg(i, i.rm) + ")").c_str());
    case Op::VcvtFF:
      if (i.dbl) return formatCode("l.setF(%u, float(l.d(%u)));", i.rd, i.rm);
      return formatCode("l.setD(%u, double(l.f(%u)));", i.rd, i.rm);
    case Op::VcvtFI:
      return formatCode(i.dbl ? "l.setD(%u, %s(%s(l.s[%u])));" : "l.setF(%u, %s(%s(l.s[%u])));",
                        i.rd, i.dbl ? "double" : "float", i.sgn ? "s32" : "u32", i.rm);
    case Op::VcvtIF:
      // The last argument asks for rounding toward zero. Either the instruction demands it, or
      // fpscr bits 22 and 23 are both set when the code runs: 0x00C00000 >> 22 & 3 is 3.
      return formatCode("l.s[%u] = rt::toInt(double(%s), %s, %s);", i.rd, vfpReg(i, i.rm).c_str(),
                        boolText(i.sgn), i.rz ? "true" : "(c.fpscr >> 22 & 3) == 3");
    case Op::VmovCoreSingle:
    case Op::VmovCoreScalar: {
      // The scalar form names one half of a double: register d3 with x = 1 is s7.
      const u32 sreg = i.op == Op::VmovCoreSingle ? i.rn : 2u * i.rn + i.x;
      if (i.load) {
        const std::string s = dest(i.rd) + formatCode(" = l.s[%u];", sreg);
        return i.rd == 15 ? thenDispatch(s) : s;
      }
      return formatCode("l.s[%u] = %s;", sreg, emitRegister(e.pc, i.rd).c_str());
    }
    case Op::VmovCore2Single:
    case Op::VmovCore2Double: {
      const u32 lo = i.op == Op::VmovCore2Single ? i.rm : 2u * i.rm;
      if (i.load) {
        const std::string s = dest(i.rd) + formatCode(" = l.s[%u]; ", lo) + dest(i.rn) +
                              formatCode(" = l.s[%u];", lo + 1);
        // Either of the two core registers can be r15, and one is enough to move the pc.
        return i.rd == 15 || i.rn == 15 ? thenDispatch(s) : s;
      }
      return formatCode("l.s[%u] = %s; l.s[%u] = %s;", lo, emitRegister(e.pc, i.rd).c_str(), lo + 1,
                        emitRegister(e.pc, i.rn).c_str());
    }
    case Op::Vmrs:
      // System register 1 is fpscr; the others are left to the interpreter.
      if (i.rn != 1) return emitFallback(g, e, i);
      // With r15 as its destination the instruction copies the comparison flags into the
      // processor's flags and does not write the pc.
      if (i.rd == 15) return "l.setFlags(c.fpscr);";
      return formatCode("l.r[%u] = c.fpscr;", i.rd);
    case Op::Vmsr:
      if (i.rn != 1) return emitFallback(g, e, i);
      return "c.fpscr = " + emitRegister(e.pc, i.rd) + ";";
    case Op::Vldr:
    case Op::Vstr: {
      const u32 first = i.dbl ? 2u * i.rd : i.rd;
      std::string a;
      // Relative to the pc the address is known now, so it is written as a constant, from the pc
      // rounded down to a word.
      if (i.rn == 15) a = hex(i.u ? (e.pc & ~3u) + i.value : (e.pc & ~3u) - i.value);
      else a = formatCode("l.r[%u] %c %uu", i.rn, i.u ? '+' : '-', i.value);
      std::string s = "{ const u32 a = " + a + "; ";
      for (u32 k = 0; k < (i.dbl ? 2u : 1u); k++) {
        if (i.op == Op::Vldr) s += formatCode("l.s[%u] = rt::ld32(a + %u); ", first + k, 4 * k);
        else s += formatCode("rt::st32(a + %u, l.s[%u]); ", 4 * k, first + k);
      }
      return s + "}";
    }
    default /* Vldm, Vstm */: {
      // count is how many words are moved, while value sets the address and the write-back.
      // Storing d8 and d9 below the base with value 4 gives first = 16 and count = 4: s16 to s19
      // go to b - 16 up to b - 4, and the base ends as b - 16.
      const u32 count = i.dbl ? 2u * i.regs : i.regs, first = i.dbl ? 2u * i.rd : i.rd;
      // A base r15 reads the following address, as the interpreter reads it from the register
      // file; compiled code never reads c.r[15].
      const std::string base = i.rn == 15 ? hex(e.following) : formatCode("l.r[%u]", i.rn);
      std::string s = "{ const u32 b = " + base + "; const u32 a = " +
                      (i.mode == 1 ? std::string("b") : formatCode("b - %u", 4 * i.value)) + "; ";
      // The second condition stops at s31, the last register, whatever the list's length says.
      for (u32 k = 0; k < count && first + k <= 31; k++) {
        if (i.op == Op::Vldm) s += formatCode("l.s[%u] = rt::ld32(a + %u); ", first + k, 4 * k);
        else s += formatCode("rt::st32(a + %u, l.s[%u]); ", 4 * k, first + k);
      }
      if (i.w) s += dest(i.rn) + formatCode(" = b %c %u; ", i.mode == 1 ? '+' : '-', 4 * i.value);
      s += "}";
      return i.w && i.rn == 15 ? thenDispatch(s) : s;
    }
  }
}

// Whether a fallback's instruction names r15 as a register it writes (not through a fault).
bool fallbackWritesPc(const Instr& i) {
  switch (i.op) {
    case Op::Umaal:
    case Op::Smlalxy:
    case Op::Smlald:
    case Op::Smlsld:
      // These have a 64-bit result in two registers, and either can be r15.
      return i.rd == 15 || i.rs == 15;
    case Op::Smlaxy:
    case Op::Smlawy:
    case Op::Smulwy:
    case Op::Smulxy:
    case Op::Smlad:
    case Op::Smlsd:
    case Op::Smuad:
    case Op::Smusd:
    case Op::Smmla:
    case Op::Smmls:
    case Op::Smmul:
    case Op::Usad8:
    case Op::Usada8:
    case Op::Qadd:
    case Op::Qsub:
    case Op::Qdadd:
    case Op::Qdsub:
    case Op::Ssat:
    case Op::Usat:
    case Op::Ssat16:
    case Op::Usat16:
    case Op::Parallel:
    case Op::Pkhbt:
    case Op::Pkhtb:
    case Op::Sel:
    case Op::Rev16:
    case Op::Revsh:
    case Op::Sxtab16:
    case Op::Sxtab:
    case Op::Sxtah:
    case Op::Uxtab16:
    case Op::Sxtb16:
    case Op::Uxtb16:
    case Op::Ldrex:
    case Op::Ldrexb:
    case Op::Ldrexh:
    case Op::Strex:
    case Op::Strexb:
    case Op::Strexh:
    case Op::Strexd:
    case Op::Swp:
    case Op::Swpb:
    case Op::Mrs:
    case Op::Mrc:
    case Op::Vmrs:
      return i.rd == 15;
    case Op::Ldrexd:
      // Loads a pair, rd and the register after it, so r14 as the first makes r15 the second.
      return i.rd >= 14;
    default:
      return false;
  }
}

}  // namespace

// The prefix carries the instruction set and the digits the plain address: key 0x00100101 becomes
// t_00100100, while 0x00100100 becomes a_00100100.
std::string functionName(u32 key) { return formatCode("%c_%08X", key & 1 ? 't' : 'a', key & ~1u); }

// Condition 14 means always and needs no test. 15 has no entry in the table and becomes a test
// that is always true. The braces matter, because a statement such as emitCall's consists of
// several.
std::string wrapCondition(u8 cond, const std::string& statement) {
  if (cond == 14) return statement;
  return std::string("if (") + (cond < 14 ? kConditionTexts[cond] : "true") + ") { " + statement +
         " }";
}

// pc is the value the instruction reads from r15, which lies ahead of its own address. It is known
// while generating, so it becomes a constant.
std::string emitRegister(u32 pc, u8 reg) {
  if (reg == 15) return hex(pc);
  return formatCode("l.r[%u]", reg);
}

// The second operand without its carry; flag-setting logical operations use the helpers in
// dataProcessing instead.
std::string emitShifter(u32 pc, const Instr& i) {
  const std::string r = emitRegister(pc, i.rm);
  if (i.regShift) {
    // The amount is a byte known only at run time and may be 32 or more, which a plain C++ shift
    // does not define; the helpers take that case.
    static const char* const kFunctions[] = {"rt::lslR", "rt::lsrR", "rt::asrR", "rt::rorR"};
    return formatCode("%s(%s, %s)", kFunctions[i.shift & 3], r.c_str(),
                      shiftRegister(pc, i).c_str());
  }
  switch (i.shift) {
    case 0:
      if (i.amount == 0) return r;
      return formatCode("(%s << %u)", r.c_str(), i.amount);
    case 1:
      // A shift by 32 can be encoded and leaves nothing, but C++ does not define it for 32-bit
      // values.
      if (i.amount >= 32) return "0u";
      return formatCode("(%s >> %u)", r.c_str(), i.amount);
    case 2:
      // A shift by 32 leaves only copies of the sign bit, which a shift by 31 gives as well.
      return formatCode("u32(s32(%s) >> %u)", r.c_str(), i.amount > 31 ? 31u : i.amount);
    case 3:
      return formatCode("rt::ror(%s, %u)", r.c_str(), i.amount);
    default:
      // The remaining kind rotates right by one through the carry: 4 with the carry set becomes
      // 0x80000002.
      return formatCode("(u32(l.c) << 31 | %s >> 1)", r.c_str());
  }
}

// Writes the transfers in ascending register order at ascending addresses, whatever the mode. For
// mode 2 with r4, r5 and lr, n is 3 and the offset starts at -12: r4 goes to b - 12, r5 to b - 8,
// lr to b - 4, and the base becomes b - 12. In mode 0 the same list starts at 4 - 12 = -8 and ends
// at b itself.
std::string emitBlockTransfer(GenContext& g, const EmitContext& e, const Instr& i) {
  if (i.userRegs) return emitFallback(g, e, i);
  if (i.regs == 0) return "";
  int n = 0;
  // Clears the lowest set bit each time round, so n counts the registers in the list.
  for (u32 b = i.regs; b; b &= b - 1) n++;
  s64 offset;
  const char* wbSign;
  switch (i.mode & 3) {
    case 0:
      offset = 4 - 4 * n;
      wbSign = "-";
      break;
    case 1:
      offset = 0;
      wbSign = "+";
      break;
    case 2:
      offset = -4 * n;
      wbSign = "-";
      break;
    default:
      offset = 4;
      wbSign = "+";
      break;
  }
  const std::string wb = dest(i.rn) + formatCode(" = b %s %d; ", wbSign, 4 * n);
  // A base r15 reads the following address, as the interpreter reads it from the register file.
  std::string s =
      "{ const u32 b = " + (i.rn == 15 ? hex(e.following) : formatCode("l.r[%u]", i.rn)) + "; ";
  const bool loadsPc = i.op == Op::Ldm && (i.regs & 0x8000);
  if (i.op == Op::Stm) {
    for (u32 r = 0; r < 16; r++) {
      if (!(i.regs >> r & 1)) continue;
      s += "rt::st32(" + offsetText(offset) + ", " + emitRegister(e.pc, u8(r)) + "); ";
      offset += 4;
    }
    // Written back after the stores, so a base that is in the list is stored with its old value.
    if (i.w) s += wb;
  } else {
    // A base that is also loaded keeps the loaded value, so its write-back is left out. The loads
    // address through b and so do not notice an earlier write-back.
    if (i.w && !(i.regs >> i.rn & 1)) s += wb;
    for (u32 r = 0; r < 16; r++) {
      if (!(i.regs >> r & 1)) continue;
      // A loaded pc may change the instruction set, as in a return by pop.
      if (r == 15) s += "rt::interwork(c, rt::ld32(" + offsetText(offset) + ")); ";
      else s += formatCode("l.r[%d] = rt::ld32(%s); ", int(r), offsetText(offset).c_str());
      offset += 4;
    }
  }
  // A write-back into r15 moves the pc (the interpreter's reading of this unpredictable form).
  const bool pcWritten = loadsPc || (i.rn == 15 && i.w && !(i.op == Op::Ldm && (i.regs >> 15 & 1)));
  if (pcWritten) s += "@out; goto dispatch; ";
  return s + "}";
}

// A direct call of a module function. After it, the pc including its Thumb bit must equal the
// return address; a callee that ended elsewhere, for instance by changing its return address,
// sends control to the dispatch. The text has no braces of its own, and the key is added to
// callees so that the caller knows which functions the text names.
std::string emitCall(const EmitContext& e, u32 key) {
  const u32 ret = e.following | (e.thumb ? 1u : 0u);
  e.callees->insert(key);
  return formatCode(
      "l.r[14] = %s; c.thumb = %s; @out; rt::callf(c, %s, %s); @in; if (arm::pcKey(c) != %s) "
      "goto dispatch;",
      hex(ret).c_str(), boolText(key & 1), hex(key).c_str(), functionName(key).c_str(),
      hex(ret).c_str());
}

// Leaves lr alone, as the target returns to this function's caller. In the generated text ret is
// the address that caller expects: if the pc is elsewhere after the jump, rt::jumpOut carries on
// from there. There is no "@in; ", because the function returns and drops its copy.
std::string emitTailJump(std::set<u32>& callees, u32 key) {
  callees.insert(key);
  // rt::jumpf in place of rt::callf: a loop that runs across function starts must not nest
  // calls without end.
  return formatCode(
      "{ c.thumb = %s; @out; rt::jumpf(c, %s, %s); if (arm::pcKey(c) != ret) rt::jumpOut(c, ret); "
      "return; }",
      boolText(key & 1), hex(key).c_str(), functionName(key).c_str());
}

// Writes the decoded instruction out as a constant and has the interpreter execute it on c,
// between storing and loading the copy. The values stand in the order of arm::Instr's fields, so a
// change to that structure must be repeated here.
std::string emitFallback(GenContext& g, const EmitContext& e, const Instr& i) {
  g.fallbacks++;
  std::string s = formatCode(
      "{ static constexpr arm::Instr I{arm::Op(%d), %u, %u, %s, %u, %u, %u, %u, %s, %s, %s, %u, "
      "%u, %s, %s, %s, %s, %s, %u, %u, %u, %u, %s, %s, %s, %s, %u, %u, %u, %u, %uu}; c.r[15] = %s; "
      "@out; arm::execute(c, I, %s); @in; ",
      int(i.op), i.cond, i.size, boolText(i.thumb), i.rd, i.rn, i.rm, i.rs, boolText(i.s),
      boolText(i.imm), boolText(i.regShift), i.shift, i.amount, boolText(i.p), boolText(i.u),
      boolText(i.w), boolText(i.load), boolText(i.userRegs), i.mode, i.x, i.y, i.sub,
      boolText(i.dbl), boolText(i.sgn), boolText(i.rz), boolText(i.zero), i.cp, i.opc1, i.opc2,
      i.regs, i.value, hex(e.following).c_str(), hex(e.address).c_str());
  // An instruction that writes r15 itself moves the pc (the interpreter's literal reading of
  // these unpredictable forms): the code goes on where it points.
  if (fallbackWritesPc(i))
    s += formatCode("if (c.r[15] != %s) goto dispatch; ", hex(e.following).c_str());
  return s + "}";
}

// The single choice of translator for each operation. The range tests rely on the order of the Op
// enumeration, so a new operation put inside a range lands in that range's translator. Conditions
// are not handled here; wrapCondition puts them around the result.
std::string emitInstruction(GenContext& g, const EmitContext& e, const Instr& i) {
  if (isDataProcessing(i.op)) return dataProcessing(e, i);
  if (i.op >= Op::Ldr && i.op <= Op::Strd) return singleTransfer(g, e, i);
  switch (i.op) {
    case Op::Mul:
    case Op::Mla:
    case Op::Umull:
    case Op::Umlal:
    case Op::Smull:
    case Op::Smlal:
      return multiply(e, i);
    case Op::Rev:
    case Op::Clz:
    case Op::Sxtb:
    case Op::Sxth:
    case Op::Uxtb:
    case Op::Uxth:
    case Op::Uxtab:
    case Op::Uxtah:
      return extend(e, i);
    case Op::Ldm:
    case Op::Stm:
      return emitBlockTransfer(g, e, i);
    case Op::B:
    case Op::Bl:
    case Op::BlxImm:
    case Op::Bx:
    case Op::Blx:
    case Op::Svc:
      return branch(g, e, i);
    case Op::Mrc:
      // Coprocessor 15, c13, c0, 3 is the thread pointer register that user code can read, kept in
      // c.tls.
      if (i.cp == 15 && i.rn == 13 && i.rm == 0 && i.opc2 == 3) {
        const std::string s = dest(i.rd) + " = c.tls;";
        return i.rd == 15 ? thenDispatch(s) : s;
      }
      return emitFallback(g, e, i);
    case Op::Mcr:
      // Writes to c7 are cache maintenance and barriers, for which an empty statement is emitted.
      if (i.cp == 15 && i.rn == 7) return ";";
      return emitFallback(g, e, i);
    // Hints change no register or flag, so they too come out as an empty statement.
    case Op::Pld:
    case Op::Nop:
    case Op::Yield:
    case Op::Wfe:
    case Op::Wfi:
    case Op::Sev:
      return ";";
    default:
      break;
  }
  // Vmov, Vabs and Vneg lie inside this range of operations but work on raw bits, so they are kept
  // out and reach vfp below.
  if (i.op >= Op::Vmla && i.op <= Op::Vsqrt && i.op != Op::Vmov && i.op != Op::Vabs &&
      i.op != Op::Vneg)
    return vfpArithmetic(i);
  if (i.op >= Op::Vmov && i.op <= Op::Vstm) return vfp(g, e, i);
  return emitFallback(g, e, i);
}

namespace {

bool identifierChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '_';
}

// The number written at text[at] on, and where it ends.
u32 numberAt(const std::string& text, size_t& at) {
  // Without a digit the result is 0 and the position does not move.
  u32 v = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') v = v * 10 + u32(text[at++] - '0');
  return v;
}

}  // namespace

// Finds the uses of l by searching the text, so it depends on the exact spelling the emitters
// produce: a new way of writing a register or flag must be added here, or its copy would be left
// out. For "l.r[0] = l.r[1];" it puts r0 into writes and r1 into reads.
void stateUse(const std::string& text, u64& reads, u64& writes) {
  reads = writes = 0;
  for (size_t at = text.find("l."); at != std::string::npos; at = text.find("l.", at + 1)) {
    // Skips an "l." that is only the end of a longer name or itself a member of something.
    if (at > 0 && (identifierChar(text[at - 1]) || text[at - 1] == '.')) continue;
    size_t p = at + 2;
    u64 bits = 0;
    bool write = false;
    const auto assigned = [&](size_t q) {
      while (q < text.size() && text[q] == ' ') q++;
      // One equals sign is a write, two are a comparison: "l.n == l.v" reads both flags.
      return q + 1 < text.size() && text[q] == '=' && text[q + 1] != '=';
    };
    if (text.compare(p, 2, "r[") == 0 || text.compare(p, 2, "s[") == 0) {
      const bool core = text[p] == 'r';
      p += 2;
      const u32 n = numberAt(text, p);
      bits = core ? kStateR << n : kStateS << n;
      // The position is at the closing bracket after the number, so the test starts one behind it.
      write = assigned(p + 1);
    } else if (text.compare(p, 5, "setF(") == 0 || text.compare(p, 2, "f(") == 0) {
      write = text[p] == 's';
      p += write ? 5 : 2;
      bits = kStateS << numberAt(text, p);
    } else if (text.compare(p, 5, "setD(") == 0 || text.compare(p, 2, "d(") == 0) {
      // The first letter tells setD, a write, from d, a read.
      write = text[p] == 's';
      p += write ? 5 : 2;
      // A double covers two singles: d3 is s6 and s7, so two neighbouring bits are set from
      // position 6 on.
      bits = u64(3) * (kStateS << (2 * numberAt(text, p)));
    } else if (text.compare(p, 9, "setFlags(") == 0) {
      bits = kStateFlags;
      write = true;
    } else if (p < text.size() &&
               (text[p] == 'n' || text[p] == 'z' || text[p] == 'c' || text[p] == 'v') &&
               (p + 1 >= text.size() || !identifierChar(text[p + 1]))) {
      // The flag bits follow each other in the order n, z, c, v, the same order stateCopy uses to
      // turn them back into names.
      bits = kStateN << (text[p] == 'n' ? 0 : text[p] == 'z' ? 1 : text[p] == 'c' ? 2 : 3);
      write = assigned(p + 1);
    }
    (write ? writes : reads) |= bits;
  }
  // The flag helpers write through the copy they are handed.
  for (const char* helper : {"rt::nz(l,", "rt::nz64(l,", "rt::adds(l,"})
    if (text.find(helper) != std::string::npos)
      writes |= std::string(helper) == "rt::adds(l," ? kStateFlags : kStateN | kStateZ;
}

// Turns a mask into assignments: bits 0 to 14 are r0 to r14, 15 to 18 the flags and from 19 on the
// single registers. There is no bit for r15, so a c.r[15] set before an "@out; " survives it. A
// mask with bits 0 and 15 gives "c.r[0] = l.r[0]; c.n = l.n; " toward the processor.
std::string stateCopy(u64 state, bool toCpu) {
  std::string s;
  for (u32 b = 0; b < 64; b++) {
    if (!(state >> b & 1)) continue;
    std::string field;
    if (b < 15) field = formatCode("r[%u]", b);
    else if (b < 19) field = std::string(1, "nzcv"[b - 15]);
    else field = formatCode("s[%u]", b - 19);
    s += toCpu ? "c." + field + " = l." + field + "; " : "l." + field + " = c." + field + "; ";
  }
  return s;
}

// Copies the statement and puts the assignments for store in place of each "@out; " and those for
// load in place of each "@in; ". An empty mask simply removes its mark.
std::string resolveSync(const std::string& statement, u64 store, u64 load) {
  std::string s;
  s.reserve(statement.size());
  for (size_t at = 0;;) {
    const size_t out = statement.find("@out; ", at), in = statement.find("@in; ", at);
    // A mark that is not found gives npos, the largest value, so the minimum is the nearer mark,
    // or npos when none is left.
    const size_t next = std::min(out, in);
    if (next == std::string::npos) return s + statement.substr(at);
    s += statement.substr(at, next - at);
    if (next == out) {
      s += stateCopy(store, true);
      // Steps over the mark with its trailing space, 6 characters here and 5 for the other, so a
      // mark written without that space would not be found.
      at = next + 6;
    } else {
      s += stateCopy(load, false);
      at = next + 5;
    }
  }
}
