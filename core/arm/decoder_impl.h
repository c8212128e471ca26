/*
 * Sorts an ARM or Thumb word by its leading bits and fills one Instr with the operation, register
 * numbers, immediates and absolute branch targets. The entries armInto and thumbInto set size,
 * state and condition, decode in place or through a family decoder, and hand an execution group to
 * the caller's callback. Family decoders rely on tests their caller has made, so they do not suit
 * arbitrary words. Paths write only the fields they need, so the record must start with its
 * defaults. Thumb forms are expressed as the matching ARM kinds, so both states share one set of
 * operations.
 */
#pragma once
// The decoder's body, inline so that the interpreter's step can decode without a call. Program
// side only (not part of the kit): decoder.cpp builds decodeArm and decodeThumb from it.
#include "core/arm/decoder.h"

namespace arm::decode {

// Takes bits hi..lo inclusive. Starting the mask from 2u keeps the shift below 32 even for a full
// word: bits 31..0 give 2u << 31 = 0, and 0 - 1 is all ones.
constexpr u32 bits(u32 w, int hi, int lo) { return (w >> lo) & ((2u << (hi - lo)) - 1u); }
constexpr bool bit(u32 w, int n) { return ((w >> n) & 1u) != 0; }
// A rotation by 0 is returned early because v << 32 is undefined in C++.
constexpr u32 ror32(u32 v, u32 n) { return n == 0 ? v : (v >> n) | (v << (32 - n)); }
// Moves the field's top bit to bit 31, then shifts back arithmetically: 0xFFFFFE with width 24
// becomes 0xFFFFFE00 and then -2. Bits above the width are pushed out, so they need not be clear.
constexpr s32 signExtend(u32 v, int width) {
  return static_cast<s32>(v << (32 - width)) >> (32 - width);
}
// Depends on the order of the enumerators in Op: those reached from a base must stay in encoding
// order, without gaps.
constexpr Op opAt(Op base, u32 delta) { return static_cast<Op>(static_cast<u32>(base) + delta); }

constexpr u8 kLsl = u8(Shift::kLsl), kLsr = u8(Shift::kLsr), kAsr = u8(Shift::kAsr),
             kRor = u8(Shift::kRor), kRrx = u8(Shift::kRrx);

// Immediate shift as every consumer expects it: LSR/ASR #0 mean 32, ROR #0 means RRX.
inline void setImmShift(Instr& i, u32 type, u32 imm5) {
  // LSL #0 falls through and stays a plain unshifted register; the zero is special only for the
  // other three types.
  if (type == kRor && imm5 == 0) {
    i.shift = kRrx;
    i.amount = 0;
  } else {
    i.shift = static_cast<u8>(type);
    i.amount = static_cast<u8>((imm5 == 0 && (type == kLsr || type == kAsr)) ? 32 : imm5);
  }
}

// Resets only the kind. Fields written before a refusal keep their values, so the operand fields
// of an undefined record carry no meaning.
inline void undefined(Instr& i) { i.op = Op::Undefined; }

// Handles condition field 15, which selects a separate instruction space instead of a condition.
// Each mask below names the fixed bits, and the bits left out are the operands.
[[gnu::noinline]] inline void decodeUnconditional(u32 w, u32 addr, Instr& i) {
  if (bits(w, 27, 25) == 5) {
    i.op = Op::BlxImm;
    // The base is addr + 8 because ARM code reads the PC two instructions ahead. Bit 24 adds a
    // halfword, since the target is Thumb code: 0xFB000000 at 0x1000 goes to 0x100A.
    i.value =
        addr + 8 + static_cast<u32>(signExtend(bits(w, 23, 0), 24)) * 4 + (bit(w, 24) ? 2 : 0);
    return;
  }
  if ((w & 0x0D70F000) == 0x0550F000) {  // PLD (PLI and PLDW have bit 22 clear)
    i.op = Op::Pld;
    i.rn = static_cast<u8>(bits(w, 19, 16));
    i.u = bit(w, 23);
    // As in the ordinary word and byte loads, a clear bit 25 means an immediate offset and a set
    // one a register offset.
    if (!bit(w, 25)) {
      i.imm = true;
      i.value = bits(w, 11, 0);
    } else {
      // A register offset can be shifted only by an immediate; bit 4 set is no PLD.
      if (bit(w, 4)) return undefined(i);
      i.rm = static_cast<u8>(bits(w, 3, 0));
      setImmShift(i, bits(w, 6, 5), bits(w, 11, 7));
    }
    return;
  }
  if (w == 0xF57FF01F) {
    i.op = Op::Clrex;
    return;
  }
  if ((w & ~0x000E01DFu) == 0xF1000000) {
    i.op = Op::Cps;
    // sub takes the enable or disable code, y tells whether the mode changes, x takes the three
    // interrupt mask bits, and value the new mode.
    i.sub = static_cast<u8>(bits(w, 19, 18));
    i.y = bit(w, 17);
    i.x = static_cast<u8>(bits(w, 8, 6));
    i.value = bits(w, 4, 0);
    return;
  }
  if ((w & ~0x200u) == 0xF1010000) {
    i.op = Op::Setend;
    i.x = bit(w, 9);
    return;
  }
  if ((w & 0xFE5FFFE0) == 0xF84D0500) {
    i.op = Op::Srs;
    i.value = bits(w, 4, 0);
    i.w = bit(w, 21);
    // Bits 24 and 23 (before, up) form the number that Instr::mode uses: 0 DA, 1 IA, 2 DB, 3 IB.
    i.mode = static_cast<u8>(bits(w, 24, 23));
    return;
  }
  if ((w & 0xFE50FFFF) == 0xF8100A00) {
    i.op = Op::Rfe;
    i.rn = static_cast<u8>(bits(w, 19, 16));
    i.w = bit(w, 21);
    i.mode = static_cast<u8>(bits(w, 24, 23));
    return;
  }
  return undefined(i);  // CDP2, MCR2, MRC2, LDC2, STC2, barriers, PLI, ...
}

// Register numbers of the signed halfword multiplies (SMLA<x><y> family).
inline void setHalfMulRegs(Instr& i, u32 w) {
  // The record's names differ from the bit layout: rd is the destination, rs the accumulator, rn
  // the factor in bits 3..0 and rm the factor in bits 11..8. x and y choose the top half of rn and
  // rm respectively.
  i.rd = static_cast<u8>(bits(w, 19, 16));
  i.rs = static_cast<u8>(bits(w, 15, 12));
  i.rn = static_cast<u8>(bits(w, 3, 0));
  i.rm = static_cast<u8>(bits(w, 11, 8));
  i.x = bit(w, 5);
  i.y = bit(w, 6);
}

// Takes the space of TST, TEQ, CMP and CMN with the flag bit clear, which would be compares
// without any result. armInto has already checked bits 27..23 and 20, which is why the masks here
// can leave bit 23 out.
[[gnu::noinline]] inline void decodeMisc(u32 w, Instr& i) {
  const u32 op = bits(w, 22, 21);
  switch (bits(w, 7, 4)) {
    case 0x0:
      if ((w & 0x0F3F0F0F) == 0x010F0000) {
        i.op = Op::Mrs;
        i.rd = static_cast<u8>(bits(w, 15, 12));
        // x set means the saved status register, clear the current one; both Msr forms use it the
        // same way.
        i.x = bit(w, 22);
        return;
      }
      if ((w & 0x0F30FF00) == 0x0120F000) {
        i.op = Op::Msr;
        i.rm = static_cast<u8>(bits(w, 3, 0));
        i.x = bit(w, 22);
        // The four field-mask bits, naming the status register bytes that are written.
        i.sub = static_cast<u8>(bits(w, 19, 16));
        return;
      }
      return undefined(i);
    case 0x1:
      if ((w & 0x0F7FFF70) == 0x012FFF10) {
        i.op = Op::Bx;
        i.rm = static_cast<u8>(bits(w, 3, 0));
        return;
      }
      if ((w & 0x0F7F0F70) == 0x016F0F10) {
        i.op = Op::Clz;
        i.rd = static_cast<u8>(bits(w, 15, 12));
        i.rm = static_cast<u8>(bits(w, 3, 0));
        return;
      }
      return undefined(i);
    case 0x2:
    case 0x3:
      if ((w & 0x0F7FFF70) == (bits(w, 7, 4) == 2 ? 0x012FFF20u : 0x012FFF30u)) {
        i.op = bits(w, 7, 4) == 2 ? Op::Bxj : Op::Blx;
        i.rm = static_cast<u8>(bits(w, 3, 0));
        return;
      }
      return undefined(i);
    case 0x5:
      if ((w & 0x0F100F70) == 0x01000050) {
        // Indexed by bits 22..21: bit 21 chooses subtraction and bit 22 the doubling forms.
        static constexpr Op kQ[4] = {Op::Qadd, Op::Qsub, Op::Qdadd, Op::Qdsub};
        i.op = kQ[op];
        i.rd = static_cast<u8>(bits(w, 15, 12));
        i.rn = static_cast<u8>(bits(w, 19, 16));
        i.rm = static_cast<u8>(bits(w, 3, 0));
        return;
      }
      return undefined(i);
    case 0x7:
      if ((w & 0x0F700070) == 0x01200070) {
        i.op = Op::Bkpt;
        // The 16-bit comment number is split around the opcode bits: twelve high bits from 19..8
        // and four low bits from 3..0.
        i.value = bits(w, 19, 8) * 16 + bits(w, 3, 0);
        return;
      }
      return undefined(i);
    case 0x8:
    case 0xA:
    case 0xC:
    case 0xE:
      setHalfMulRegs(i, w);
      switch (op) {
        case 0:
          i.op = Op::Smlaxy;
          break;
        case 1:
          // In this row bit 5 is part of the opcode and not a half selector, so x just repeats it;
          // only y chooses a half.
          i.op = bit(w, 5) ? Op::Smulwy : Op::Smlawy;
          break;
        case 2:
          i.op = Op::Smlalxy;
          // The long form has a 64-bit accumulator, so the register roles change: rd is the low
          // word and rs the high word, replacing what setHalfMulRegs stored.
          i.rd = static_cast<u8>(bits(w, 15, 12));
          i.rs = static_cast<u8>(bits(w, 19, 16));
          break;
        default:
          i.op = Op::Smulxy;
          break;
      }
      return;
    default:
      return undefined(i);  // SMC and the rest
  }
}

// Bits 27-25 = 000 with bits 7 and 4 set: multiplies, swaps, exclusives, extra loads/stores.
inline void decodeMulExtra(u32 w, Instr& i) {
  const u32 sh = bits(w, 6, 5);
  // Zero in bits 6..5 means multiply, swap or exclusive; the other three values are the extra
  // loads and stores.
  if (sh == 0) {
    if (!bit(w, 24)) {
      static constexpr Op kMul[8] = {Op::Mul,   Op::Mla,   Op::Umaal, Op::Undefined,
                                     Op::Umull, Op::Umlal, Op::Smull, Op::Smlal};
      const u32 op = bits(w, 23, 21);
      i.op = kMul[op];
      // UMAAL has no flag-setting form, so bit 20 set is refused.
      if (i.op == Op::Undefined || (i.op == Op::Umaal && bit(w, 20))) return undefined(i);
      i.rn = static_cast<u8>(bits(w, 3, 0));
      i.rm = static_cast<u8>(bits(w, 11, 8));
      i.s = bit(w, 20);
      // MUL and MLA have the destination in bits 19..16 and the accumulator in 15..12. The kinds
      // from UMAAL on return 64 bits, with rd as the low word and rs as the high word.
      if (op < 2) {
        i.rd = static_cast<u8>(bits(w, 19, 16));
        i.rs = static_cast<u8>(bits(w, 15, 12));
      } else {
        i.rd = static_cast<u8>(bits(w, 15, 12));
        i.rs = static_cast<u8>(bits(w, 19, 16));
      }
      return;
    }
    i.rd = static_cast<u8>(bits(w, 15, 12));
    i.rn = static_cast<u8>(bits(w, 19, 16));
    i.rm = static_cast<u8>(bits(w, 3, 0));
    if ((w & 0x0FB00FF0) == 0x01000090) {
      i.op = bit(w, 22) ? Op::Swpb : Op::Swp;
      return;
    }
    if ((w & 0x0F800FF0) == 0x01800F90) {
      static constexpr Op kEx[8] = {Op::Strex,  Op::Ldrex,  Op::Strexd, Op::Ldrexd,
                                    Op::Strexb, Op::Ldrexb, Op::Strexh, Op::Ldrexh};
      // Bit 20 separates load from store, and bits 22..21 give the size in the order word,
      // doubleword, byte, halfword.
      i.op = kEx[bits(w, 22, 20)];
      // The pair forms move r<n> and r<n+1>, n even and below 14 (as the manual demands);
      // anything else would pair r15 with a seventeenth register, so it is refused.
      if (i.op == Op::Ldrexd && ((i.rd & 1) != 0 || i.rd == 14)) return undefined(i);
      // For a store the pair is in rm, because rd receives the success status.
      if (i.op == Op::Strexd && ((i.rm & 1) != 0 || i.rm == 14)) return undefined(i);
      return;
    }
    return undefined(i);
  }
  if (!bit(w, 24) && bit(w, 21)) return undefined(i);  // LDRHT and friends
  // LDRD sits in the half where the load bit is clear, so bit 20 alone does not tell loads from
  // stores here.
  static constexpr Op kStore[4] = {Op::Undefined, Op::Strh, Op::Ldrd, Op::Strd};
  static constexpr Op kLoad[4] = {Op::Undefined, Op::Ldrh, Op::Ldrsb, Op::Ldrsh};
  i.op = bit(w, 20) ? kLoad[sh] : kStore[sh];
  i.rd = static_cast<u8>(bits(w, 15, 12));
  i.rn = static_cast<u8>(bits(w, 19, 16));
  i.p = bit(w, 24);
  i.u = bit(w, 23);
  // Post-indexed addressing (p false) always updates the base, though bit 21 is clear in its
  // encoding.
  i.w = bit(w, 21) || !i.p;
  if (bit(w, 22)) {
    i.imm = true;
    // The 8-bit offset is stored in two nibbles: 1 in bits 11..8 and 4 in bits 3..0 make 20.
    i.value = bits(w, 11, 8) * 16 + bits(w, 3, 0);
  } else {
    if (bits(w, 11, 8) != 0) return undefined(i);
    i.rm = static_cast<u8>(bits(w, 3, 0));
  }
  if ((i.op == Op::Ldrd || i.op == Op::Strd) && (i.rd & 1) != 0) return undefined(i);
  return;
}

inline void decodeDataProcessingReg(u32 w, Instr& i) {
  // The four opcode bits index the kinds directly: opcode 4 is four places after And, which is
  // Add.
  i.op = opAt(Op::And, bits(w, 24, 21));
  i.rd = static_cast<u8>(bits(w, 15, 12));
  i.rn = static_cast<u8>(bits(w, 19, 16));
  i.rm = static_cast<u8>(bits(w, 3, 0));
  i.s = bit(w, 20);
  if (bit(w, 4)) {
    i.regShift = true;
    i.rs = static_cast<u8>(bits(w, 11, 8));
    // The raw type is stored without setImmShift, because a zero has its special meaning only in
    // an immediate amount; here the amount comes from rs at run time.
    i.shift = static_cast<u8>(bits(w, 6, 5));
  } else {
    setImmShift(i, bits(w, 6, 5), bits(w, 11, 7));
  }
  return;
}

inline void decodeDataProcessingImm(u32 w, Instr& i) {
  // The immediate counterpart of the flagless compare space: MSR and the hints live here.
  if (bits(w, 24, 23) == 2 && !bit(w, 20)) {
    if (!bit(w, 21) || bits(w, 15, 12) != 15) return undefined(i);  // MOVW, MOVT
    // An MSR to the current status register that selects no field would write nothing; that
    // encoding is used for the hints.
    if (bit(w, 22) || bits(w, 19, 16) != 0) {
      i.op = Op::Msr;
      i.x = bit(w, 22);
      i.sub = static_cast<u8>(bits(w, 19, 16));
      i.imm = true;
      i.value = ror32(bits(w, 7, 0), 2 * bits(w, 11, 8));
      return;
    }
    static constexpr Op kHint[5] = {Op::Nop, Op::Yield, Op::Wfe, Op::Wfi, Op::Sev};
    const u32 hint = bits(w, 7, 0);
    if (hint >= 5) return undefined(i);
    i.op = kHint[hint];
    return;
  }
  i.op = opAt(Op::And, bits(w, 24, 21));
  i.rd = static_cast<u8>(bits(w, 15, 12));
  i.rn = static_cast<u8>(bits(w, 19, 16));
  i.s = bit(w, 20);
  i.imm = true;
  // The rotation is kept although value is already rotated, because in ARM the shifter changes the
  // carry only when it is nonzero. Bits 11..0 of 0x4FF mean 0xFF rotated right by 8, or
  // 0xFF000000.
  i.amount = static_cast<u8>(2 * bits(w, 11, 8));
  i.value = ror32(bits(w, 7, 0), i.amount);
  return;
}

inline void decodeLoadStore(u32 w, Instr& i) {
  // Builds the distance from Ldr in enumerator order: 1 for a store, 2 for a byte, 4 for the
  // user-mode forms, which are post-indexed with bit 21 set. A byte store is 1 + 2 = 3, Strb.
  u32 k = 0;
  if (!bit(w, 20)) k += 1;
  if (bit(w, 22)) k += 2;
  if (!bit(w, 24) && bit(w, 21)) k += 4;
  i.op = opAt(Op::Ldr, k);
  i.rd = static_cast<u8>(bits(w, 15, 12));
  i.rn = static_cast<u8>(bits(w, 19, 16));
  i.p = bit(w, 24);
  i.u = bit(w, 23);
  i.w = bit(w, 21) || !i.p;
  // The sense of bit 25 is opposite to data processing: clear means an immediate offset here.
  if (!bit(w, 25)) {
    i.imm = true;
    i.value = bits(w, 11, 0);
  } else {
    i.rm = static_cast<u8>(bits(w, 3, 0));
    setImmShift(i, bits(w, 6, 5), bits(w, 11, 7));
  }
  return;
}

[[gnu::noinline]] inline void decodeMedia(u32 w, Instr& i) {
  // Has to come before the switch, whose default case would refuse this word.
  if (bits(w, 27, 20) == 0x7F && bits(w, 7, 4) == 0xF) {
    i.op = Op::Udf;
    i.value = bits(w, 19, 8) * 16 + bits(w, 3, 0);
    return;
  }
  const u32 op1 = bits(w, 22, 20);
  const u32 op2 = bits(w, 7, 5);
  const u32 rn = bits(w, 19, 16);
  const u32 rd = bits(w, 15, 12);
  const u32 rs = bits(w, 11, 8);
  i.rd = static_cast<u8>(rd);
  i.rn = static_cast<u8>(rn);
  i.rm = static_cast<u8>(bits(w, 3, 0));
  switch (bits(w, 24, 23)) {
    case 0:  // parallel add/subtract
      // Prefixes 0 and 4 and operations 5 and 6 are unassigned, and bits 11..8 must all be ones.
      if (op1 == 0 || op1 == 4 || op2 == 5 || op2 == 6 || rs != 15) return undefined(i);
      i.op = Op::Parallel;
      // Packs both choices into one number: prefix 5 with operation 4 gives 44, which is UADD8.
      i.sub = static_cast<u8>(op1 * 8 + op2);
      return;
    case 1:
      if (op1 == 0 && !bit(w, 5)) {
        i.op = bit(w, 6) ? Op::Pkhtb : Op::Pkhbt;
        i.amount = static_cast<u8>(bits(w, 11, 7));
        // As with an ordinary ASR, an encoded amount of 0 means 32. PKHBT shifts left, so its 0
        // stays 0.
        if (i.op == Op::Pkhtb && i.amount == 0) i.amount = 32;
        return;
      }
      if (bit(w, 21) && !bit(w, 5)) {
        i.op = bit(w, 22) ? Op::Usat : Op::Ssat;
        // Signed saturation stores the width minus one, since a width of 0 bits makes no sense;
        // unsigned saturation stores it as it is. A field of 7 means 8 bits for SSAT and 7 for
        // USAT.
        i.value = bits(w, 20, 16) + (bit(w, 22) ? 0 : 1);
        i.shift = bit(w, 6) ? kAsr : kLsl;
        i.amount = static_cast<u8>(bits(w, 11, 7));
        if (i.shift == kAsr && i.amount == 0) i.amount = 32;
        return;
      }
      if ((op1 == 2 || op1 == 6) && op2 == 1 && rs == 15) {
        i.op = op1 == 6 ? Op::Usat16 : Op::Ssat16;
        i.value = rn + (op1 == 6 ? 0 : 1);
        return;
      }
      if (op1 == 0 && op2 == 5 && rs == 15) {
        i.op = Op::Sel;
        return;
      }
      if (op2 == 3 && bits(w, 9, 8) == 0) {
        static constexpr Op kAcc[8] = {Op::Sxtab16, Op::Undefined, Op::Sxtab, Op::Sxtah,
                                       Op::Uxtab16, Op::Undefined, Op::Uxtab, Op::Uxtah};
        static constexpr Op kPlain[8] = {Op::Sxtb16, Op::Undefined, Op::Sxtb, Op::Sxth,
                                         Op::Uxtb16, Op::Undefined, Op::Uxtb, Op::Uxth};
        // Register 15 as the addend marks the form that only extends. The holes in both tables
        // leave the kind undefined.
        i.op = rn == 15 ? kPlain[op1] : kAcc[op1];
        // The operand is rotated by whole bytes before the extension: 0, 8, 16 or 24 bits.
        i.amount = static_cast<u8>(bits(w, 11, 10) * 8);
        return;
      }
      if (rn == 15 && rs == 15) {
        // A combination not listed returns with the default kind, Undefined.
        if (op1 == 3 && op2 == 1) i.op = Op::Rev;
        else if (op1 == 3 && op2 == 5) i.op = Op::Rev16;
        else if (op1 == 7 && op2 == 5) i.op = Op::Revsh;
        return;
      }
      return undefined(i);
    case 2:  // signed multiplies
      // This group places its registers differently from the rest of the media space, so the
      // fields set before the switch are overwritten, using the saved raw numbers.
      i.rd = static_cast<u8>(rn);
      i.rs = static_cast<u8>(rd);
      i.rm = static_cast<u8>(rs);
      i.rn = static_cast<u8>(bits(w, 3, 0));
      i.x = bit(w, 5);
      if (op1 == 0) {
        // Register 15 in the accumulator field means there is none, which turns the accumulating
        // kind into the plain one, here and for SMMLA below.
        if (bits(w, 7, 6) == 0) i.op = rd == 15 ? Op::Smuad : Op::Smlad;
        else if (bits(w, 7, 6) == 1) i.op = rd == 15 ? Op::Smusd : Op::Smlsd;
      } else if (op1 == 4 && !bit(w, 7)) {
        i.op = bit(w, 6) ? Op::Smlsld : Op::Smlald;
      } else if (op1 == 5) {
        if (bits(w, 7, 6) == 0) i.op = rd == 15 ? Op::Smmul : Op::Smmla;
        else if (bits(w, 7, 6) == 3) i.op = Op::Smmls;
      }
      return;
    default:
      if (op1 == 0 && op2 == 0) {
        // The same convention: 15 in the accumulator field means a plain sum of differences.
        i.op = rd == 15 ? Op::Usad8 : Op::Usada8;
        i.rd = static_cast<u8>(rn);
        i.rs = static_cast<u8>(rd);
        i.rm = static_cast<u8>(rs);
        i.rn = static_cast<u8>(bits(w, 3, 0));
        return;
      }
      return undefined(i);
  }
}

inline void decodeBlock(u32 w, Instr& i) {
  i.op = bit(w, 20) ? Op::Ldm : Op::Stm;
  i.rn = static_cast<u8>(bits(w, 19, 16));
  // One bit per register, bit 0 for r0 up to bit 15 for the PC.
  i.regs = static_cast<u16>(bits(w, 15, 0));
  i.p = bit(w, 24);
  i.u = bit(w, 23);
  i.w = bit(w, 21);
  i.userRegs = bit(w, 22);
  i.mode = static_cast<u8>(bits(w, 24, 23));
  return;
}

// VFP register numbers: single = field * 2 + extra bit, double = extra bit * 16 + field.
inline u8 sReg(u32 field, bool extra) { return static_cast<u8>(field * 2 + (extra ? 1 : 0)); }
inline u8 dReg(u32 field, bool extra) { return static_cast<u8>(field + (extra ? 16 : 0)); }
inline u8 vReg(bool dbl, u32 field, bool extra) {
  return dbl ? dReg(field, extra) : sReg(field, extra);
}

inline void decodeVfp(u32 w, Instr& i) {
  const u32 cp = bits(w, 11, 8);
  const bool dbl = cp == 11;
  const u32 vd = bits(w, 15, 12), vn = bits(w, 19, 16), vm = bits(w, 3, 0);
  const bool D = bit(w, 22), N = bit(w, 7), M = bit(w, 5);
  i.cp = static_cast<u8>(cp);
  i.dbl = dbl;
  if (bits(w, 27, 25) == 6) {
    // This pattern in the load and store space moves two core registers to or from the VFP.
    if (bits(w, 24, 21) == 2) {
      if (bits(w, 7, 6) != 0 || !bit(w, 4)) return undefined(i);
      i.op = dbl ? Op::VmovCore2Double : Op::VmovCore2Single;
      i.rd = static_cast<u8>(vd);
      i.rn = static_cast<u8>(vn);
      i.rm = vReg(dbl, vm, M);
      i.load = bit(w, 20);
      // The single form moves S<m> and S<m+1>: S31 has no partner.
      if (dbl ? i.rm > 15 : i.rm == 31) return undefined(i);
      return;
    }
    const bool p = bit(w, 24), u = bit(w, 23), wb = bit(w, 21);
    i.rd = vReg(dbl, vd, D);
    i.rn = static_cast<u8>(vn);
    i.load = bit(w, 20);
    i.u = u;
    if (dbl && i.rd > 15) return undefined(i);
    // Indexing before without write-back is a single transfer, and its offset counts words, hence
    // the factor 4. Every other valid combination is a multiple transfer.
    if (p && !wb) {
      i.op = i.load ? Op::Vldr : Op::Vstr;
      i.value = bits(w, 7, 0) * 4;
      return;
    }
    // Only increment-after and decrement-before exist; equal bits would mean one of the other two
    // modes.
    if (p == u) return undefined(i);
    i.op = i.load ? Op::Vldm : Op::Vstm;
    i.p = p;
    i.w = wb;
    i.mode = p ? 2 : 1;
    i.value = bits(w, 7, 0);
    // Here regs is a count of registers and not a bit mask as in Ldm. A double takes two words, so
    // 8 words are 4 doubles; an odd word count is rounded down, while value keeps the full count.
    i.regs = static_cast<u16>(dbl ? i.value / 2 : i.value);
    return;
  }
  if (!bit(w, 4)) {
    // Gathers the opcode bits 23, 21 and 20 and leaves out bit 22, which belongs to the
    // destination register number: VADD gives 0, 1, 1, or 3.
    const u32 opc = (bit(w, 23) ? 4 : 0) | (bit(w, 21) ? 2 : 0) | (bit(w, 20) ? 1 : 0);
    const bool b6 = bit(w, 6);
    i.rd = vReg(dbl, vd, D);
    i.rn = vReg(dbl, vn, N);
    i.rm = vReg(dbl, vm, M);
    switch (opc) {
      case 0:
        i.op = b6 ? Op::Vmls : Op::Vmla;
        break;
      case 1:
        // The order is reversed compared with case 0: bit 6 set means Vnmla here.
        i.op = b6 ? Op::Vnmla : Op::Vnmls;
        break;
      case 2:
        i.op = b6 ? Op::Vnmul : Op::Vmul;
        break;
      case 3:
        i.op = b6 ? Op::Vsub : Op::Vadd;
        break;
      case 4:
        if (b6) return undefined(i);
        i.op = Op::Vdiv;
        break;
      case 7:
        break;
      default:
        return undefined(i);  // fused multiply-add (VFPv4)
    }
    if (opc != 7) {
      if (dbl && (i.rd > 15 || i.rn > 15 || i.rm > 15)) return undefined(i);
      return;
    }
    // Extension space: one-operand kinds; rn keeps the opcode bits only.
    if (!b6) return undefined(i);  // VMOV immediate (VFPv3)
    // Undoes the register reading of this field. It selects the operation in the switch below and
    // is no operand.
    i.rn = static_cast<u8>(vn);
    const bool b7 = bit(w, 7);
    switch (vn) {
      case 0x0:
        i.op = b7 ? Op::Vabs : Op::Vmov;
        break;
      case 0x1:
        i.op = b7 ? Op::Vsqrt : Op::Vneg;
        break;
      case 0x4:
        i.op = b7 ? Op::Vcmpe : Op::Vcmp;
        break;
      case 0x5:
        // The comparison with zero has no second register, so its field must be empty.
        if (bit(w, 5) || bits(w, 3, 0) != 0) return undefined(i);
        i.op = b7 ? Op::Vcmpe : Op::Vcmp;
        i.zero = true;
        break;
      case 0x7:
        if (!b7) return undefined(i);
        i.op = Op::VcvtFF;
        // dbl describes the source, so the destination is read by the opposite rule. The mixed
        // sizes need separate limits, which is why this case returns before the common check.
        i.rd = vReg(!dbl, vd, D);  // the other precision
        if (!dbl && i.rd > 15) return undefined(i);
        if (dbl && i.rm > 15) return undefined(i);
        return;
      case 0x8:
        i.op = Op::VcvtFI;
        i.sgn = b7;
        // The integer is held in a single register whatever the precision of the result, so only
        // rd can be a double out of range.
        i.rm = sReg(vm, M);
        if (dbl && i.rd > 15) return undefined(i);
        return;
      case 0xC:
      case 0xD:
        i.op = Op::VcvtIF;
        i.sgn = vn == 0xD;
        // Bit 7 set means rounding toward zero; clear means the mode set in FPSCR.
        i.rz = b7;
        i.rd = sReg(vd, D);
        if (dbl && i.rm > 15) return undefined(i);
        return;
      default:
        return undefined(i);  // half-precision and fixed-point conversions
    }
    if (dbl && (i.rd > 15 || i.rm > 15)) return undefined(i);
    return;
  }
  // Core register transfers.
  const u32 op3 = bits(w, 23, 21);
  if (cp == 10 && op3 == 7 && bits(w, 7, 0) == 0x10) {
    i.op = bit(w, 20) ? Op::Vmrs : Op::Vmsr;
    i.load = bit(w, 20);
    i.rd = static_cast<u8>(vd);
    i.rn = static_cast<u8>(vn);
    return;
  }
  // The mask leaves out bit 7, which is the lowest bit of the single register's number.
  if (cp == 10 && op3 == 0 && (w & 0x6F) == 0) {
    i.op = Op::VmovCoreSingle;
    i.rd = static_cast<u8>(vd);
    i.rn = sReg(vn, N);
    i.load = bit(w, 20);
    return;
  }
  // Bit 7 is part of this mask, unlike above: it would select D16 and up.
  if (cp == 11 && bits(w, 23, 22) == 0 && (w & 0xEF) == 0) {
    i.op = Op::VmovCoreScalar;
    i.rd = static_cast<u8>(vd);
    i.rn = static_cast<u8>(vn);
    // Chooses the word of the double: set for the high one, clear for the low one.
    i.x = bit(w, 21);
    i.load = bit(w, 20);
    return;
  }
  return undefined(i);  // NEON element transfers, VFPv3 forms
}

inline void decodeCoprocessor(u32 w, Instr& i) {
  const u32 cp = bits(w, 11, 8);
  if (cp == 10 || cp == 11) return decodeVfp(w, i);
  i.cp = static_cast<u8>(cp);
  if (bits(w, 27, 25) == 6) {
    if (bits(w, 24, 21) == 2) {
      i.load = bit(w, 20);
      i.op = i.load ? Op::Mrrc : Op::Mcrr;
      i.rd = static_cast<u8>(bits(w, 15, 12));
      i.rn = static_cast<u8>(bits(w, 19, 16));
      i.rm = static_cast<u8>(bits(w, 3, 0));
      i.opc1 = static_cast<u8>(bits(w, 7, 4));
      return;
    }
    // With bits 24, 23 and 21 all clear there is no valid addressing form. The two-register
    // transfers share those zeros but have bit 22 set and were handled above.
    if (!bit(w, 24) && !bit(w, 23) && !bit(w, 21)) return undefined(i);
    i.load = bit(w, 20);
    i.op = i.load ? Op::Ldc : Op::Stc;
    i.rd = static_cast<u8>(bits(w, 15, 12));
    i.rn = static_cast<u8>(bits(w, 19, 16));
    i.p = bit(w, 24);
    i.u = bit(w, 23);
    i.w = bit(w, 21);
    i.x = bit(w, 22);
    // The offset stays in words, whereas Vldr stores bytes.
    i.value = bits(w, 7, 0);
    return;
  }
  i.rd = static_cast<u8>(bits(w, 15, 12));
  i.rn = static_cast<u8>(bits(w, 19, 16));
  i.rm = static_cast<u8>(bits(w, 3, 0));
  i.opc2 = static_cast<u8>(bits(w, 7, 5));
  if (!bit(w, 4)) {
    i.op = Op::Cdp;
    // CDP has four bits for its first opcode; MRC and MCR use the lowest of them as the direction,
    // so theirs has three.
    i.opc1 = static_cast<u8>(bits(w, 23, 20));
  } else {
    i.op = bit(w, 20) ? Op::Mrc : Op::Mcr;
    i.opc1 = static_cast<u8>(bits(w, 23, 21));
  }
  return;
}

// Thumb 1011 xxxx: miscellaneous 16-bit instructions.
[[gnu::noinline]] inline void decodeThumbMisc(u16 h, Instr& i) {
  switch (bits(h, 11, 8)) {
    case 0x0:
      i.op = bit(h, 7) ? Op::Sub : Op::Add;
      // The stack pointer is both source and destination, and the 7-bit immediate counts words:
      // 0xB082 subtracts 8. The flags are left alone because s keeps its default.
      i.rd = i.rn = 13;
      i.imm = true;
      i.value = bits(h, 6, 0) * 4;
      return;
    case 0x2: {
      static constexpr Op kExt[4] = {Op::Sxth, Op::Sxtb, Op::Uxth, Op::Uxtb};
      i.op = kExt[bits(h, 7, 6)];
      i.rd = static_cast<u8>(bits(h, 2, 0));
      i.rm = static_cast<u8>(bits(h, 5, 3));
      // Matches the ARM convention that 15 means no addend.
      i.rn = 15;
      return;
    }
    case 0x4:
    case 0x5:
      i.op = Op::Stm;
      i.rn = 13;
      i.u = false;
      i.w = true;
      i.mode = 2;
      // PUSH is a descending store with write-back. Bit 8 adds r14, the return address, to the low
      // registers; in POP below the same bit adds r15, so the load also returns.
      i.regs = static_cast<u16>(bits(h, 7, 0) | (bit(h, 8) ? 0x4000u : 0u));
      return;
    case 0xC:
    case 0xD:
      i.op = Op::Ldm;
      i.rn = 13;
      i.p = false;
      i.w = true;
      i.mode = 1;
      i.regs = static_cast<u16>(bits(h, 7, 0) | (bit(h, 8) ? 0x8000u : 0u));
      return;
    case 0xA: {
      static constexpr Op kRev[4] = {Op::Rev, Op::Rev16, Op::Undefined, Op::Revsh};
      i.op = kRev[bits(h, 7, 6)];
      i.rd = static_cast<u8>(bits(h, 2, 0));
      i.rm = static_cast<u8>(bits(h, 5, 3));
      return;
    }
    case 0xE:
      i.op = Op::Bkpt;
      i.value = bits(h, 7, 0);
      return;
    case 0x6:
      if (h == 0xB650 || h == 0xB658) {
        i.op = Op::Setend;
        i.x = bit(h, 3);
        return;
      }
      if ((h & 0xFFE8) == 0xB660) {
        i.op = Op::Cps;
        i.x = static_cast<u8>(bits(h, 2, 0));
        // Translates the one Thumb bit into the two-bit code of the ARM form: 3 disables
        // interrupts, 2 enables them.
        i.sub = bit(h, 4) ? 3 : 2;
        return;
      }
      return undefined(i);
    default:
      return undefined(i);  // CBZ, CBNZ, IT, hints (Thumb-2)
  }
}

// The group of executors that runs a decoded kind: kAny means "dispatch on op".
enum class Group : u8 { kAny, kDataProcessing, kLoadStore, kBlock, kBranch, kMedia, kVfp };

// The whole decoders, filling a default record in place. On return they call done(group) with
// the group that every kind of the path taken belongs to, so that the interpreter's step can run
// the instruction without a second dispatch; decodeArm and decodeThumb pass a no-op.
template <typename Done>
inline auto armInto(u32 w, u32 addr, Instr& i, Done done) {
  i.size = 4;
  i.thumb = false;
  i.cond = static_cast<u8>(w >> 28);
  if (i.cond == 15) {
    decodeUnconditional(w, addr, i);
    return done(Group::kAny);
  }
  switch (bits(w, 27, 25)) {
    case 0:
      // Must be tested before the miscellaneous space: SWP also has bits 24..23 equal to 2 and bit
      // 20 clear, and decodeMisc would refuse it.
      if (bit(w, 4) && bit(w, 7)) {
        decodeMulExtra(w, i);
        // The extra loads and stores (halfword, signed, doubleword) run as the other loads do.
        return done(bits(w, 6, 5) != 0 && i.op != Op::Undefined ? Group::kLoadStore : Group::kAny);
      }
      if (bits(w, 24, 23) == 2 && !bit(w, 20)) {
        decodeMisc(w, i);
        return done(Group::kAny);
      }
      decodeDataProcessingReg(w, i);
      return done(Group::kDataProcessing);
    case 1:
      decodeDataProcessingImm(w, i);  // also MSR, the hints, MOVW and MOVT
      return done(bits(w, 24, 23) == 2 && !bit(w, 20) ? Group::kAny : Group::kDataProcessing);
    case 2:
      decodeLoadStore(w, i);
      return done(Group::kLoadStore);
    case 3:
      // Register-offset loads need bit 4 clear, which leaves the other half of this space to the
      // media instructions.
      if (bit(w, 4)) {
        decodeMedia(w, i);
        // The range test depends on the order of Op. Multiplies and saturations come before
        // Parallel and therefore go to kAny.
        return done(i.op >= Op::Parallel && i.op <= Op::Uxth ? Group::kMedia : Group::kAny);
      }
      decodeLoadStore(w, i);
      return done(Group::kLoadStore);
    case 4:
      decodeBlock(w, i);
      return done(Group::kBlock);
    case 5:
      i.op = bit(w, 24) ? Op::Bl : Op::B;
      // The offset counts words from addr + 8: 0xEAFFFFFE at 0x1000 has the field -2, so the
      // target is 0x1000 + 8 - 8, the branch itself.
      i.value = addr + 8 + static_cast<u32>(signExtend(bits(w, 23, 0), 24)) * 4;
      return done(Group::kBranch);
    default:
      if (bits(w, 27, 24) == 0xF) {
        i.op = Op::Svc;
        i.value = bits(w, 23, 0);
        return done(Group::kAny);
      }
      decodeCoprocessor(w, i);
      // Undefined comes before Vmla in Op, so a refused word falls outside the range and goes to
      // kAny.
      return done(i.op >= Op::Vmla && i.op <= Op::Vstm ? Group::kVfp : Group::kAny);
  }
}

template <typename Done>
inline auto thumbInto(u16 h, u16 second, u32 addr, Instr& i, Done done) {
  i.size = 2;
  i.thumb = true;
  i.cond = 14;
  const u32 lo3 = bits(h, 2, 0), mid3 = bits(h, 5, 3), hi3 = bits(h, 8, 6), top3 = bits(h, 10, 8);
  switch (bits(h, 15, 11)) {
    case 0x00:
    case 0x01:
    case 0x02:
      i.op = Op::Mov;
      i.s = true;
      i.rd = static_cast<u8>(lo3);
      i.rm = static_cast<u8>(mid3);
      i.shift = static_cast<u8>(bits(h, 12, 11));
      i.amount = static_cast<u8>(bits(h, 10, 6));
      // The same rule as in setImmShift. Type 3 is not possible here, because those words are the
      // three-operand add and subtract of the next case.
      if (i.amount == 0 && i.shift != kLsl) i.amount = 32;
      return done(Group::kDataProcessing);
    case 0x03:
      i.op = bit(h, 9) ? Op::Sub : Op::Add;
      i.s = true;
      i.rd = static_cast<u8>(lo3);
      i.rn = static_cast<u8>(mid3);
      if (bit(h, 10)) {
        i.imm = true;
        i.value = hi3;
      } else {
        i.rm = static_cast<u8>(hi3);
      }
      return done(Group::kDataProcessing);
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07: {
      static constexpr Op kImm[4] = {Op::Mov, Op::Cmp, Op::Add, Op::Sub};
      i.op = kImm[bits(h, 12, 11)];
      // Both fields get the register: ADD and SUB use it as source and destination, MOV needs only
      // rd and CMP only rn.
      i.rd = i.rn = static_cast<u8>(top3);
      i.s = true;
      i.imm = true;
      i.value = bits(h, 7, 0);
      return done(Group::kDataProcessing);
    }
    case 0x08:
      if (!bit(h, 10)) {
        const u32 op = bits(h, 9, 6);
        i.s = true;
        i.rd = i.rn = static_cast<u8>(lo3);
        i.rm = static_cast<u8>(mid3);
        switch (op) {
          case 2:
          case 3:
          case 4:
          case 7:
            i.op = Op::Mov;
            // The register being shifted is also the destination, so the roles set above are
            // swapped: rm is the value and rs the amount.
            i.rm = static_cast<u8>(lo3);
            i.rs = static_cast<u8>(mid3);
            i.regShift = true;
            i.shift = static_cast<u8>(op == 2 ? kLsl : op == 3 ? kLsr : op == 4 ? kAsr : kRor);
            return done(Group::kDataProcessing);
          case 9:
            // Negation is expressed as 0 minus the register.
            i.op = Op::Rsb;
            i.rn = i.rm = static_cast<u8>(mid3);
            i.imm = true;
            i.value = 0;
            return done(Group::kDataProcessing);
          case 13:
            i.op = Op::Mul;
            return done(Group::kAny);
          default: {
            // The undefined entries are the opcodes that the cases above have taken, so they are
            // not reached.
            static constexpr Op kDp[16] = {
                Op::And, Op::Eor,       Op::Undefined, Op::Undefined, Op::Undefined, Op::Adc,
                Op::Sbc, Op::Undefined, Op::Tst,       Op::Undefined, Op::Cmp,       Op::Cmn,
                Op::Orr, Op::Undefined, Op::Bic,       Op::Mvn};
            i.op = kDp[op];
            return done(Group::kDataProcessing);
          }
        }
      } else {
        const u32 op = bits(h, 9, 8);
        // Bit 7 is the top bit of the register number, apart from the other three: 0x4685 gives 8
        // + 5 = 13, a move to the stack pointer.
        const u8 rdn = static_cast<u8>((bit(h, 7) ? 8 : 0) + lo3);
        i.rm = static_cast<u8>(bits(h, 6, 3));
        if (op == 3) {
          if (lo3 != 0) {
            undefined(i);
            return done(Group::kAny);
          }
          i.op = bit(h, 7) ? Op::Blx : Op::Bx;
          return done(Group::kAny);
        }
        static constexpr Op kHi[3] = {Op::Add, Op::Cmp, Op::Mov};
        i.op = kHi[op];
        i.rd = i.rn = rdn;
        // Among the high-register forms only CMP sets the flags.
        i.s = op == 1;
        return done(Group::kDataProcessing);
      }
    case 0x09:
      i.op = Op::Ldr;
      i.rd = static_cast<u8>(top3);
      // Register 15 marks a load relative to the PC; value is just the offset and not yet an
      // address.
      i.rn = 15;
      i.imm = true;
      i.value = bits(h, 7, 0) * 4;
      return done(Group::kLoadStore);
    case 0x0A:
    case 0x0B: {
      static constexpr Op kReg[8] = {Op::Str, Op::Strh, Op::Strb, Op::Ldrsb,
                                     Op::Ldr, Op::Ldrh, Op::Ldrb, Op::Ldrsh};
      i.op = kReg[bits(h, 11, 9)];
      i.rd = static_cast<u8>(lo3);
      i.rn = static_cast<u8>(mid3);
      i.rm = static_cast<u8>(hi3);
      return done(Group::kLoadStore);
    }
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F: {
      static constexpr Op kImm[4] = {Op::Str, Op::Ldr, Op::Strb, Op::Ldrb};
      const u32 k = bits(h, 12, 11);
      i.op = kImm[k];
      i.rd = static_cast<u8>(lo3);
      i.rn = static_cast<u8>(mid3);
      i.imm = true;
      // The 5-bit offset is scaled by the access size, 4 for words and 1 for bytes, so a field of
      // 3 is 12 or 3 bytes.
      i.value = bits(h, 10, 6) * (k < 2 ? 4 : 1);
      return done(Group::kLoadStore);
    }
    case 0x10:
    case 0x11:
      i.op = bit(h, 11) ? Op::Ldrh : Op::Strh;
      i.rd = static_cast<u8>(lo3);
      i.rn = static_cast<u8>(mid3);
      i.imm = true;
      i.value = bits(h, 10, 6) * 2;
      return done(Group::kLoadStore);
    case 0x12:
    case 0x13:
      i.op = bit(h, 11) ? Op::Ldr : Op::Str;
      i.rd = static_cast<u8>(top3);
      i.rn = 13;
      i.imm = true;
      i.value = bits(h, 7, 0) * 4;
      return done(Group::kLoadStore);
    case 0x14:
    case 0x15:
      i.op = Op::Add;
      i.rd = static_cast<u8>(top3);
      // Bit 11 chooses the stack pointer or the PC as the base.
      i.rn = bit(h, 11) ? 13 : 15;
      i.imm = true;
      i.value = bits(h, 7, 0) * 4;
      return done(Group::kDataProcessing);
    case 0x16:
    case 0x17:
      decodeThumbMisc(h, i);
      return done(Group::kAny);
    case 0x18:
    case 0x19:
      i.op = bit(h, 11) ? Op::Ldm : Op::Stm;
      i.rn = static_cast<u8>(top3);
      i.regs = static_cast<u16>(bits(h, 7, 0));
      i.mode = 1;
      // The base is written back unless a load also lists it; then the loaded value stays. 0xC801
      // loads r0 through r0 without write-back, while 0xC802 loads r1 and advances r0.
      i.w = !(i.op == Op::Ldm && (i.regs >> i.rn & 1u) != 0);
      return done(Group::kBlock);
    case 0x1A:
    case 0x1B: {
      // Conditions 14 and 15 are not used for branches here; they encode UDF and SVC.
      const u32 c = bits(h, 11, 8);
      if (c == 15) {
        i.op = Op::Svc;
        i.value = bits(h, 7, 0);
      } else if (c == 14) {
        i.op = Op::Udf;
        i.value = bits(h, 7, 0);
      } else {
        i.op = Op::B;
        i.cond = static_cast<u8>(c);
        // Thumb reads the PC two halfwords ahead, hence addr + 4: 0xD0FE has the offset -2 and
        // branches to itself.
        i.value = addr + 4 + static_cast<u32>(signExtend(bits(h, 7, 0), 8)) * 2;
        return done(Group::kBranch);
      }
      return done(Group::kAny);
    }
    case 0x1C:
      i.op = Op::B;
      i.value = addr + 4 + static_cast<u32>(signExtend(bits(h, 10, 0), 11)) * 2;
      return done(Group::kBranch);
    case 0x1E: {
      const u32 suffix = bits(second, 15, 11);
      // The first half alone is no instruction; without a fitting second half the record stays two
      // bytes long.
      if (suffix != 0x1F && suffix != 0x1D) {
        undefined(i);
        return done(Group::kAny);
      }
      i.size = 4;
      // The first half gives the signed upper part in units of 4096 and the second the lower part
      // in halfwords. F000 F802 at 0x1000 leads to 0x1000 + 4 + 4 = 0x1008.
      const u32 target = addr + 4 + static_cast<u32>(signExtend(bits(h, 10, 0), 11)) * 4096 +
                         bits(second, 10, 0) * 2;
      if (suffix == 0x1F) {
        i.op = Op::Bl;
        i.value = target;
      } else {
        if (bit(second, 0)) {
          undefined(i);
          return done(Group::kAny);
        }
        i.op = Op::BlxImm;
        // The target is ARM code and must be a multiple of 4, but addr + 4 may lie halfway between
        // words, so the low bits are cleared.
        i.value = target & ~3u;
      }
      return done(Group::kAny);
    }
    default:
      undefined(i);  // 11101 and 11111: halves of 32-bit Thumb-2 instructions
      return done(Group::kAny);
  }
}

}  // namespace arm::decode
