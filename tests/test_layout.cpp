/*
 * Pins the byte layout of the CPU state and decoded instruction records, then checks how they
 * behave. The static assertions stop the build when an offset, a size or an opcode number moves.
 * The tests run later and cover the default values of an instruction, the packing and unpacking of
 * the status flags, and the way double registers share storage with single ones.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "core/arm/cpu.h"
#include "core/arm/decoder.h"

// Game modules are compiled against these records: their layout is a binary interface.
static_assert(offsetof(arm::Cpu, r) == 0);
// The flags take one byte each, straight after the 64 bytes that start at r.
static_assert(offsetof(arm::Cpu, n) == 64 && offsetof(arm::Cpu, z) == 65 &&
              offsetof(arm::Cpu, c) == 66 && offsetof(arm::Cpu, v) == 67 &&
              offsetof(arm::Cpu, q) == 68);
static_assert(offsetof(arm::Cpu, ge) == 69 && offsetof(arm::Cpu, thumb) == 70);
// s spans 72 to 200: 128 bytes, or 32 words of 4 bytes.
static_assert(offsetof(arm::Cpu, s) == 72 && offsetof(arm::Cpu, fpscr) == 200 &&
              offsetof(arm::Cpu, tls) == 204);
static_assert(offsetof(arm::Cpu, exclusive) == 208 && offsetof(arm::Cpu, exclusiveAddr) == 212);
// The last field starts at 216 and the record ends at 220, so a field added at the end also trips
// this check.
static_assert(offsetof(arm::Cpu, jumpDepth) == 216 && sizeof(arm::Cpu) == 220);

static_assert(offsetof(arm::Instr, op) == 0 && offsetof(arm::Instr, cond) == 1 &&
              offsetof(arm::Instr, size) == 2 && offsetof(arm::Instr, thumb) == 3);
static_assert(offsetof(arm::Instr, rd) == 4 && offsetof(arm::Instr, rn) == 5 &&
              offsetof(arm::Instr, rm) == 6 && offsetof(arm::Instr, rs) == 7);
static_assert(offsetof(arm::Instr, s) == 8 && offsetof(arm::Instr, imm) == 9 &&
              offsetof(arm::Instr, regShift) == 10 && offsetof(arm::Instr, shift) == 11 &&
              offsetof(arm::Instr, amount) == 12);
static_assert(offsetof(arm::Instr, p) == 13 && offsetof(arm::Instr, u) == 14 &&
              offsetof(arm::Instr, w) == 15 && offsetof(arm::Instr, load) == 16 &&
              offsetof(arm::Instr, userRegs) == 17 && offsetof(arm::Instr, mode) == 18);
static_assert(offsetof(arm::Instr, x) == 19 && offsetof(arm::Instr, y) == 20 &&
              offsetof(arm::Instr, sub) == 21 && offsetof(arm::Instr, dbl) == 22 &&
              offsetof(arm::Instr, sgn) == 23 && offsetof(arm::Instr, rz) == 24 &&
              offsetof(arm::Instr, zero) == 25);
// regs starts at 30, not 29, which leaves a byte of padding after opc2.
static_assert(offsetof(arm::Instr, cp) == 26 && offsetof(arm::Instr, opc1) == 27 &&
              offsetof(arm::Instr, opc2) == 28 && offsetof(arm::Instr, regs) == 30 &&
              offsetof(arm::Instr, value) == 32);
static_assert(sizeof(arm::Instr) == 36);
static_assert(sizeof(arm::Op) == 1 && sizeof(arm::Shift) == 1);
static_assert(int(arm::Op::Count) == 151);
// Fixed points along the numbering: an operation inserted between Mul and Ldr would move Ldr from
// 68 to 69, and B and Vmla with it.
static_assert(int(arm::Op::And) == 1 && int(arm::Op::Mvn) == 16 && int(arm::Op::Mul) == 17 &&
              int(arm::Op::Ldr) == 68 && int(arm::Op::B) == 96 && int(arm::Op::Vmla) == 123);

namespace {

TEST(Records, DefaultInstrIsAnUnconditionalUndefined) {
  arm::Instr i;
  EXPECT_EQ(i.op, arm::Op::Undefined);
  // 14 is the ARM condition "always".
  EXPECT_EQ(i.cond, 14);
  EXPECT_EQ(i.size, 4);
  EXPECT_TRUE(i.p);
  EXPECT_TRUE(i.u);
  EXPECT_EQ(i.mode, 1);
  EXPECT_FALSE(i.w || i.thumb || i.s || i.imm || i.regShift || i.load || i.userRegs || i.dbl ||
               i.sgn || i.rz || i.zero);
  // The OR is 0 only if each field is 0.
  EXPECT_EQ(
      i.rd | i.rn | i.rm | i.rs | i.shift | i.amount | i.x | i.y | i.sub | i.cp | i.opc1 | i.opc2,
      0);
  EXPECT_EQ(i.regs, 0);
  EXPECT_EQ(i.value, 0u);
}

TEST(Records, Cpsr) {
  arm::Cpu c;
  // With no flag set, only the mode bits remain: 0x10 is user mode.
  EXPECT_EQ(c.cpsr(), 0x10u);
  c.n = c.z = c.c = c.v = c.q = true;
  c.ge = 0xF;
  c.thumb = true;
  // N, Z, C, V and Q are bits 31 to 27 (0xF8000000), ge is bits 19 to 16 (0x000F0000), and thumb
  // is bit 5 (0x20), added to mode 0x10.
  EXPECT_EQ(c.cpsr(), 0xF80F0030u);
}

TEST(Records, SetFlagsLeavesQAlone) {
  arm::Cpu c;
  // Bit 27, the place of Q, is set here too and must be ignored.
  c.setFlags(0xF8000000);
  EXPECT_TRUE(c.n && c.z && c.c && c.v);
  EXPECT_FALSE(c.q);
  c.q = true;
  // The reverse case: the four flags clear, while q keeps its value.
  c.setFlags(0x08000000);
  EXPECT_FALSE(c.n || c.z || c.c || c.v);
  EXPECT_TRUE(c.q);
}

TEST(Records, DoubleRegistersOverlaySinglePairs) {
  arm::Cpu c;
  // D1 covers s[2] and s[3]. 1.5 is 0x3FF8000000000000, stored low word first, and the neighbours
  // s[1] and s[4] must stay 0.
  c.setD(1, 1.5);
  EXPECT_EQ(c.s[0], 0u);
  EXPECT_EQ(c.s[1], 0u);
  EXPECT_EQ(c.s[2], 0u);           // low word of 1.5
  EXPECT_EQ(c.s[3], 0x3FF80000u);  // high word
  EXPECT_EQ(c.s[4], 0u);
  // Builds the double from its halves: low word 0 and high word 0x40000000 read back as 2.0.
  c.setF(2, 0.0f);
  c.s[3] = 0x40000000;  // 2.0
  EXPECT_EQ(c.d(1), 2.0);
  c.setF(5, -1.25f);
  EXPECT_EQ(c.s[5], 0xBFA00000u);
  EXPECT_EQ(c.f(5), -1.25f);
}

}  // namespace
