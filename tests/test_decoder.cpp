/*
 * Checks the ARM and Thumb instruction decoder by table and by sweep. Each table row pairs an
 * encoding with the expected operation and a short text spec, which expectFields parses and
 * compares with the decoded Instr through the accessors in fields(). Separate tables list
 * encodings that must come out as Undefined, and a small one covers the two-halfword Thumb
 * branches. The last tests push every Thumb halfword and a repeatable sample of ARM words through
 * checkInvariants, which looks at ranges rather than exact values.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "core/arm/decoder.h"

namespace {

using arm::Instr;
using arm::Op;

// One decoded field by name, for the tables below.
const std::map<std::string, std::function<s64(const Instr&)>>& fields() {
  // Built on the first call and shared afterwards. Each accessor widens to s64 so that flags,
  // register numbers and 32-bit values compare alike; 0xFF000000 has to arrive as a positive
  // number to equal what the spec parser yields.
  static const std::map<std::string, std::function<s64(const Instr&)>> f = {
      {"cond", [](const Instr& i) { return i.cond; }},
      {"size", [](const Instr& i) { return i.size; }},
      {"thumb", [](const Instr& i) { return i.thumb; }},
      {"rd", [](const Instr& i) { return i.rd; }},
      {"rn", [](const Instr& i) { return i.rn; }},
      {"rm", [](const Instr& i) { return i.rm; }},
      {"rs", [](const Instr& i) { return i.rs; }},
      {"s", [](const Instr& i) { return i.s; }},
      {"imm", [](const Instr& i) { return i.imm; }},
      {"regShift", [](const Instr& i) { return i.regShift; }},
      {"shift", [](const Instr& i) { return i.shift; }},
      {"amount", [](const Instr& i) { return i.amount; }},
      {"p", [](const Instr& i) { return i.p; }},
      {"u", [](const Instr& i) { return i.u; }},
      {"w", [](const Instr& i) { return i.w; }},
      {"load", [](const Instr& i) { return i.load; }},
      {"userRegs", [](const Instr& i) { return i.userRegs; }},
      {"mode", [](const Instr& i) { return i.mode; }},
      {"x", [](const Instr& i) { return i.x; }},
      {"y", [](const Instr& i) { return i.y; }},
      {"sub", [](const Instr& i) { return i.sub; }},
      {"dbl", [](const Instr& i) { return i.dbl; }},
      {"sgn", [](const Instr& i) { return i.sgn; }},
      {"rz", [](const Instr& i) { return i.rz; }},
      {"zero", [](const Instr& i) { return i.zero; }},
      {"cp", [](const Instr& i) { return i.cp; }},
      {"opc1", [](const Instr& i) { return i.opc1; }},
      {"opc2", [](const Instr& i) { return i.opc2; }},
      {"regs", [](const Instr& i) { return i.regs; }},
      {"value", [](const Instr& i) { return s64(i.value); }},
  };
  return f;
}

// Checks "name=value" (decimal or 0x hex; shift names lsl..rrx), "name" (= 1) and "!name" (= 0);
// a later mention of a field replaces an earlier one.
void expectFields(const Instr& i, const std::string& spec, const std::string& label) {
  // These numbers are the decoder's own values for the shift field. The first four follow the
  // two-bit ARM encoding, and rrx, which ARM encodes as ror by 0, has a value of its own.
  static const std::map<std::string, s64> kShift = {
      {"lsl", 0}, {"lsr", 1}, {"asr", 2}, {"ror", 3}, {"rrx", 4}};
  std::istringstream in(spec);
  std::string token;
  std::map<std::string, s64> wanted;
  while (in >> token) {
    std::string name = token;
    s64 want = 1;
    if (const size_t eq = token.find('='); eq != std::string::npos) {
      name = token.substr(0, eq);
      const std::string v = token.substr(eq + 1);
      // Shift names are tried first. Base 0 lets strtoll take "0x8010" as hex and "255" as
      // decimal, but it also means a number written with a leading zero is read as octal.
      want = kShift.count(v) ? kShift.at(v) : std::strtoll(v.c_str(), nullptr, 0);
    } else if (token[0] == '!') {
      name = token.substr(1);
      want = 0;
    }
    // Overwriting matters to ThumbTable, which puts "size=2 cond=14" in front of each row: a BL
    // row with "size=4" replaces the first default and keeps the second.
    wanted[name] = want;
  }
  for (const auto& [name, want] : wanted) {
    const auto it = fields().find(name);
    // Guards the use of the iterator below. A misspelled name ends only this call, so the table
    // loop goes on to its next row, whereas a wrong value lets the remaining fields be checked
    // too.
    ASSERT_NE(it, fields().end()) << label << ": no field " << name;
    EXPECT_EQ(it->second(i), want) << label << ": field " << name;
  }
}

// One row of either table. Only the fields named in the spec are compared, so a row can leave out
// what it is not about.
struct Case {
  u32 word;  // ARM word, or the first Thumb halfword
  // Passed to the Thumb decoder along with the first halfword; the ARM test does not hand it to
  // the decoder.
  u16 second;
  // The address the instruction is decoded at. Branch rows depend on it, because their value is
  // the absolute target and not the offset.
  u32 addr;
  Op op;
  const char* fields;
};

std::string label(bool thumb, const Case& c) {
  char buf[64];
  // Both arguments go to either format. The ARM one uses only the first, and printf functions
  // ignore surplus arguments.
  std::snprintf(buf, sizeof buf, thumb ? "thumb %04X %04X" : "arm %08X", c.word, c.second);
  return buf;
}

// Fields hold decoded meaning, not raw bits. A right shift encoded as 0 becomes amount 32, and
// 0xFF with rotate field 4 becomes 0xFF000000 with amount 8. The post-indexed load 0xE4910004
// expects w although its W bit is clear, as the base is written back. Branches count from the
// address plus 8: 0xEB000010 at 0x100000 gives 0x100000 + 8 + 0x40 = 0x100048. VFP offsets are in
// bytes (0xFF * 4 = 1020), while the other coprocessor loads keep the raw count.
const Case kArm[] = {
    // data processing and shifts
    {0xE1A00000, 0, 0, Op::Mov, "rd=0 rm=0 shift=lsl amount=0 !imm !regShift !s"},
    {0xE1A01062, 0, 0, Op::Mov, "rd=1 rm=2 shift=rrx amount=0"},
    {0xE0810022, 0, 0, Op::Add, "rd=0 rn=1 rm=2 shift=lsr amount=32"},
    {0xE1A01042, 0, 0, Op::Mov, "rd=1 rm=2 shift=asr amount=32"},
    {0xE1A013E2, 0, 0, Op::Mov, "rd=1 rm=2 shift=ror amount=7"},
    {0xE28104FF, 0, 0, Op::Add, "rd=0 rn=1 imm value=0xFF000000 amount=8"},
    {0xE3A000FF, 0, 0, Op::Mov, "rd=0 imm value=255 amount=0"},
    {0xE1310352, 0, 0, Op::Teq, "rn=1 rm=2 rs=3 regShift shift=asr amount=0 s"},
    {0xE1B01312, 0, 0, Op::Mov, "rd=1 rm=2 rs=3 regShift shift=lsl s"},
    {0x00900001, 0, 0, Op::Add, "cond=0 s rd=0 rn=0 rm=1"},
    {0xE28F0004, 0, 0, Op::Add, "rd=0 rn=15 imm value=4"},  // PC-relative stays unresolved
    // multiplies
    {0xE0810392, 0, 0, Op::Umull, "rd=0 rs=1 rn=2 rm=3 !s"},
    {0xE0B10392, 0, 0, Op::Umlal, "rd=0 rs=1 rn=2 rm=3 s"},
    {0xE0230291, 0, 0, Op::Mla, "rd=3 rs=0 rn=1 rm=2"},
    {0xE0100291, 0, 0, Op::Mul, "rd=0 rn=1 rm=2 s"},
    {0xE0410392, 0, 0, Op::Umaal, "rd=0 rs=1 rn=2 rm=3"},
    {0xE7402112, 0, 0, Op::Smlald, "rd=0 rs=2 rn=2 rm=1 !x"},
    {0xE7410372, 0, 0, Op::Smlsld, "rd=1 rs=0 rn=2 rm=3 x"},
    {0xE780F112, 0, 0, Op::Usad8, "rd=0 rn=2 rm=1"},
    {0xE7802112, 0, 0, Op::Usada8, "rd=0 rn=2 rm=1 rs=2"},
    {0xE10032A1, 0, 0, Op::Smlaxy, "rd=0 rn=1 rm=2 rs=3 x=1 y=0"},
    {0xE16002A1, 0, 0, Op::Smulxy, "rd=0 rn=1 rm=2 x=1 y=0"},
    {0xE12032C1, 0, 0, Op::Smlawy, "rd=0 rn=1 rm=2 rs=3 y=1"},
    {0xE12002A1, 0, 0, Op::Smulwy, "rd=0 rn=1 rm=2 x=1 y=0"},
    {0xE1410382, 0, 0, Op::Smlalxy, "rd=0 rs=1 rn=2 rm=3 x=0 y=0"},
    {0xE7003211, 0, 0, Op::Smlad, "rd=0 rs=3 rm=2 rn=1 !x"},
    {0xE700F231, 0, 0, Op::Smuad, "rd=0 rm=2 rn=1 x"},
    {0xE700F251, 0, 0, Op::Smusd, "rd=0 rm=2 rn=1"},
    {0xE751F132, 0, 0, Op::Smmul, "rd=1 rm=1 rn=2 x"},
    {0xE75032D1, 0, 0, Op::Smmls, "rd=0 rs=3 rm=2 rn=1"},
    // saturation and media
    {0xE1620051, 0, 0, Op::Qdsub, "rd=0 rm=1 rn=2"},
    {0xE6A70011, 0, 0, Op::Ssat, "rd=0 rm=1 value=8 shift=lsl amount=0"},
    {0xE6BF0051, 0, 0, Op::Ssat, "value=32 shift=asr amount=32"},
    {0xE6E00011, 0, 0, Op::Usat, "value=0 shift=lsl"},
    {0xE6FF0251, 0, 0, Op::Usat, "value=31 shift=asr amount=4"},
    {0xE6AF0F31, 0, 0, Op::Ssat16, "rd=0 rm=1 value=16"},
    {0xE6E00F31, 0, 0, Op::Usat16, "rd=0 rm=1 value=0"},
    {0xE6110F12, 0, 0, Op::Parallel, "rd=0 rn=1 rm=2 sub=8"},
    {0xE6710FF2, 0, 0, Op::Parallel, "sub=63"},
    {0xE6310FF2, 0, 0, Op::Parallel, "sub=31"},
    {0xE6810292, 0, 0, Op::Pkhbt, "rd=0 rn=1 rm=2 amount=5"},
    {0xE6810052, 0, 0, Op::Pkhtb, "amount=32"},
    {0xE6810FB2, 0, 0, Op::Sel, "rd=0 rn=1 rm=2"},
    {0xE6BF0F31, 0, 0, Op::Rev, "rd=0 rm=1"},
    {0xE6BF0FB1, 0, 0, Op::Rev16, "rd=0 rm=1"},
    {0xE6FF0FB1, 0, 0, Op::Revsh, "rd=0 rm=1"},
    {0xE16F0F11, 0, 0, Op::Clz, "rd=0 rm=1"},
    {0xE6A10472, 0, 0, Op::Sxtab, "rd=0 rn=1 rm=2 amount=8"},
    {0xE6FF0071, 0, 0, Op::Uxth, "rd=0 rn=15 rm=1 amount=0"},
    {0xE6CF0C71, 0, 0, Op::Uxtb16, "rn=15 amount=24"},
    // loads and stores
    {0xE4910004, 0, 0, Op::Ldr, "rd=0 rn=1 imm value=4 !p w u"},
    {0xE5110004, 0, 0, Op::Ldr, "imm value=4 p !u !w"},
    {0xE7910102, 0, 0, Op::Ldr, "rn=1 rm=2 !imm shift=lsl amount=2 p u !w"},
    {0xE6910062, 0, 0, Op::Ldr, "rm=2 shift=rrx amount=0 !p w"},
    {0xE59F0008, 0, 0, Op::Ldr, "rn=15 value=8"},
    {0xE4B10004, 0, 0, Op::Ldrt, "!p w value=4"},
    {0xE4A10004, 0, 0, Op::Strt, "!p w"},
    {0xE4F10001, 0, 0, Op::Ldrbt, "!p w"},
    {0xE6610082, 0, 0, Op::Strbt, "!p w !u rm=2 amount=1"},
    {0xE5C10001, 0, 0, Op::Strb, "value=1"},
    {0xE1D100B2, 0, 0, Op::Ldrh, "imm value=2 p u !w"},
    {0xE0D100B2, 0, 0, Op::Ldrh, "imm value=2 !p w"},
    {0xE19100B2, 0, 0, Op::Ldrh, "!imm rm=2"},
    {0xE1710FDF, 0, 0, Op::Ldrsb, "imm value=255 !u w p"},
    {0xE1C120D8, 0, 0, Op::Ldrd, "rd=2 rn=1 imm value=8"},
    {0xE00120D4, 0, 0, Op::Ldrd, "rd=2 rn=1 rm=4 !p !u w"},
    {0xE16200F8, 0, 0, Op::Strd, "rd=0 rn=2 value=8 !u w p"},
    {0xE1910F9F, 0, 0, Op::Ldrex, "rd=0 rn=1"},
    {0xE1820F91, 0, 0, Op::Strex, "rd=0 rm=1 rn=2"},
    {0xE1B2CF9F, 0, 0, Op::Ldrexd, "rd=12 rn=2"},
    {0xE1A40F92, 0, 0, Op::Strexd, "rd=0 rm=2 rn=4"},
    {0xE1D10F9F, 0, 0, Op::Ldrexb, "rd=0 rn=1"},
    {0xE1E20F91, 0, 0, Op::Strexh, "rd=0 rm=1 rn=2"},
    {0xE1020091, 0, 0, Op::Swp, "rd=0 rm=1 rn=2"},
    {0xE1420091, 0, 0, Op::Swpb, "rd=0 rm=1 rn=2"},
    {0xE8BD8010, 0, 0, Op::Ldm, "rn=13 w mode=1 regs=0x8010 !userRegs"},
    {0xE92D4010, 0, 0, Op::Stm, "rn=13 w mode=2 p !u regs=0x4010"},
    {0xE8FD8000, 0, 0, Op::Ldm, "userRegs w"},
    {0xE8100000, 0, 0, Op::Ldm, "mode=0 regs=0"},  // an empty list is accepted
    {0xF5D1F004, 0, 0, Op::Pld, "cond=15 rn=1 imm value=4 u"},
    {0xF751F022, 0, 0, Op::Pld, "rn=1 rm=2 !imm !u shift=lsr amount=32"},
    // branches and exceptions
    {0xEB000010, 0, 0x100000, Op::Bl, "value=0x100048"},
    {0xFB000000, 0, 0x100000, Op::BlxImm, "value=0x10000A cond=15"},
    {0xFAFFFFFE, 0, 0x100000, Op::BlxImm, "value=0x100000"},
    {0xEAFFFFFE, 0, 0x1000, Op::B, "value=0x1000"},
    {0x0A000000, 0, 0, Op::B, "cond=0 value=8"},
    {0xEAFFFFFD, 0, 0, Op::B, "value=0xFFFFFFFC"},  // wraps like the program counter
    {0xE12FFF1E, 0, 0, Op::Bx, "rm=14"},
    {0xE12FFF33, 0, 0, Op::Blx, "rm=3"},
    {0xE12FFF20, 0, 0, Op::Bxj, "rm=0"},
    {0xEF123456, 0, 0, Op::Svc, "value=0x123456"},
    {0xE1212374, 0, 0, Op::Bkpt, "value=0x1234"},
    {0xE7FABCFD, 0, 0, Op::Udf, "value=0xABCD"},
    {0x07F000F0, 0, 0, Op::Udf, "cond=0 value=0"},
    // system
    {0xE10F0000, 0, 0, Op::Mrs, "rd=0 x=0"},
    {0xE14F1000, 0, 0, Op::Mrs, "rd=1 x=1"},
    {0xE129F000, 0, 0, Op::Msr, "rm=0 x=0 sub=9 !imm"},
    {0xE368F20F, 0, 0, Op::Msr, "x=1 sub=8 imm value=0xF0000000"},
    {0xE320F000, 0, 0, Op::Nop, ""},
    {0xE320F001, 0, 0, Op::Yield, ""},
    {0xE320F002, 0, 0, Op::Wfe, ""},
    {0xE320F003, 0, 0, Op::Wfi, ""},
    {0xE320FF03, 0, 0, Op::Wfi, ""},  // bits 11 to 8 are not looked at
    {0xE320F004, 0, 0, Op::Sev, ""},
    {0xF57FF01F, 0, 0, Op::Clrex, "cond=15"},
    {0xF10C0080, 0, 0, Op::Cps, "sub=3 x=2 y=0"},
    {0xF1020013, 0, 0, Op::Cps, "sub=0 y=1 value=19"},
    {0xF1010200, 0, 0, Op::Setend, "x=1"},
    {0xF8ED0513, 0, 0, Op::Srs, "value=19 w mode=1"},
    {0xF96D0513, 0, 0, Op::Srs, "value=19 w mode=2"},
    {0xF8B00A00, 0, 0, Op::Rfe, "rn=0 w mode=1"},
    {0xF8100A00, 0, 0, Op::Rfe, "!w mode=0"},
    // coprocessors
    {0xEE1D0F70, 0, 0, Op::Mrc, "rd=0 rn=13 rm=0 opc1=0 opc2=3 cp=15 !load"},
    {0xEE070FBA, 0, 0, Op::Mcr, "rd=0 rn=7 rm=10 opc2=5 cp=15"},
    {0xEC510F1E, 0, 0, Op::Mrrc, "rd=0 rn=1 rm=14 opc1=1 cp=15 load"},
    {0xEC410F1E, 0, 0, Op::Mcrr, "rd=0 rn=1 rm=14 opc1=1 !load"},
    {0xEE123E45, 0, 0, Op::Cdp, "rd=3 rn=2 rm=5 opc1=1 opc2=2 cp=14"},
    {0xED910E02, 0, 0, Op::Ldc, "rd=0 rn=1 value=2 cp=14 p u !w load !x"},
    {0xECD10E05, 0, 0, Op::Ldc, "!p u !w x value=5"},
    // VFP
    {0xEE300A81, 0, 0, Op::Vadd, "rd=0 rn=1 rm=2 !dbl cp=10"},
    {0x1E387B09, 0, 0, Op::Vadd, "cond=1 rd=7 rn=8 rm=9 dbl cp=11"},
    {0xEE5FFA2E, 0, 0, Op::Vnmls, "rd=31 rn=30 rm=29"},
    {0xEEB00A40, 0, 0, Op::Vmov, "rd=0 rm=0"},
    {0xEEB50A40, 0, 0, Op::Vcmp, "zero rd=0"},
    {0xEEB50BC0, 0, 0, Op::Vcmpe, "zero dbl"},
    {0xEEB70AC0, 0, 0, Op::VcvtFF, "!dbl rd=0 rm=0"},
    {0xEEB77BC5, 0, 0, Op::VcvtFF, "dbl rd=14 rm=5"},
    {0xEEB80BE0, 0, 0, Op::VcvtFI, "dbl sgn rd=0 rm=1"},
    {0xEEBC0BC1, 0, 0, Op::VcvtIF, "dbl !sgn rz rd=0 rm=1"},
    {0xEEBD0A41, 0, 0, Op::VcvtIF, "!dbl sgn !rz rd=0 rm=2"},
    {0xEE100A90, 0, 0, Op::VmovCoreSingle, "rd=0 rn=1 load"},
    {0xEE0F3A90, 0, 0, Op::VmovCoreSingle, "rd=3 rn=31 !load"},
    {0xEE310B10, 0, 0, Op::VmovCoreScalar, "rd=0 rn=1 x=1 load"},
    {0xEE0F2B10, 0, 0, Op::VmovCoreScalar, "rd=2 rn=15 x=0 !load"},
    {0xEC510A11, 0, 0, Op::VmovCore2Single, "rd=0 rn=1 rm=2 load"},
    {0xEC510A1F, 0, 0, Op::VmovCore2Single, "rm=30"},
    {0xEC410B12, 0, 0, Op::VmovCore2Double, "rd=0 rn=1 rm=2 !load"},
    {0xEEF1FA10, 0, 0, Op::Vmrs, "rd=15 rn=1 load"},
    {0xEEE80A10, 0, 0, Op::Vmsr, "rd=0 rn=8 !load"},
    {0xED900A01, 0, 0, Op::Vldr, "rd=0 rn=0 u value=4 load !dbl"},
    {0xED100B02, 0, 0, Op::Vldr, "!u value=8 dbl"},
    {0xED80FBFF, 0, 0, Op::Vstr, "rd=15 value=1020 !load"},
    {0xECBD8B10, 0, 0, Op::Vldm, "rd=8 rn=13 regs=8 value=0x10 dbl w load mode=1"},
    {0xED200A20, 0, 0, Op::Vstm, "rd=0 rn=0 regs=32 value=32 mode=2 w !load"},
    {0xECB00B07, 0, 0, Op::Vldm, "regs=3 value=7 dbl"},  // the odd FLDMX form
    {0xEC900A02, 0, 0, Op::Vldm, "!w mode=1 regs=2"},
};

// Thumb forms map onto the ARM operations: a shift is a Mov with shift fields, and a negate is Rsb
// from 0. Offsets are scaled by access size, so an encoded 31 gives 31, 62 or 124. Branches count
// from the address plus 4: 0xD0FE at 0x100000 is 0x100000 + 4 - 4, a branch to itself. For BLX at
// 0x1002, 0x1006 rounds down to 0x1004. A load whose list includes the base, such as 0xC903, has
// no write-back; 0xC980 leaves r1 out and has it.
const Case kThumb[] = {
    {0xF7FF, 0xFFFE, 0x100000, Op::Bl, "value=0x100000 size=4 cond=14"},
    {0xF400, 0xF800, 0, Op::Bl, "value=0xFFC00004 size=4"},
    {0xF000, 0xE800, 0x1002, Op::BlxImm, "value=0x1004 size=4"},  // rounded down to a word
    {0xD0FE, 0, 0x100000, Op::B, "cond=0 value=0x100000 size=2"},
    {0xDCFC, 0, 0x100000, Op::B, "cond=12 value=0xFFFFC"},
    {0xE7FE, 0, 0x1000, Op::B, "cond=14 value=0x1000"},
    {0xE400, 0, 0, Op::B, "value=0xFFFFF804"},
    {0xC903, 0, 0, Op::Ldm, "rn=1 regs=3 !w p u mode=1"},
    {0xC980, 0, 0, Op::Ldm, "rn=1 regs=0x80 w"},
    {0xC006, 0, 0, Op::Stm, "rn=0 regs=6 w mode=1"},
    {0xC001, 0, 0, Op::Stm, "rn=0 regs=1 w"},  // a stored base still writes back
    {0x0008, 0, 0, Op::Mov, "rd=0 rm=1 s shift=lsl amount=0 cond=14 thumb"},
    {0x0848, 0, 0, Op::Mov, "shift=lsr amount=1"},
    {0x0808, 0, 0, Op::Mov, "shift=lsr amount=32"},
    {0x17F7, 0, 0, Op::Mov, "rd=7 rm=6 shift=asr amount=31"},
    {0x1008, 0, 0, Op::Mov, "shift=asr amount=32"},
    {0x1888, 0, 0, Op::Add, "rd=0 rn=1 rm=2 s !imm"},
    {0x1DC8, 0, 0, Op::Add, "rd=0 rn=1 imm value=7 s"},
    {0x1E48, 0, 0, Op::Sub, "rd=0 rn=1 imm value=1 s"},
    {0x20FF, 0, 0, Op::Mov, "rd=0 imm value=255 s"},
    {0x2900, 0, 0, Op::Cmp, "rn=1 imm value=0 s"},
    {0x3208, 0, 0, Op::Add, "rd=2 rn=2 imm value=8 s"},
    {0x3BC8, 0, 0, Op::Sub, "rd=3 rn=3 imm value=200"},
    {0x4008, 0, 0, Op::And, "rd=0 rn=0 rm=1 s"},
    {0x4088, 0, 0, Op::Mov, "rd=0 rm=0 rs=1 regShift shift=lsl s"},
    {0x41C8, 0, 0, Op::Mov, "rd=0 rm=0 rs=1 regShift shift=ror"},
    {0x4248, 0, 0, Op::Rsb, "rd=0 rn=1 rm=1 imm value=0 s"},
    {0x4348, 0, 0, Op::Mul, "rd=0 rn=0 rm=1 s"},
    {0x43C8, 0, 0, Op::Mvn, "rd=0 rm=1 s"},
    {0x4440, 0, 0, Op::Add, "rd=0 rn=0 rm=8 !s !imm"},
    {0x4478, 0, 0, Op::Add, "rd=0 rn=0 rm=15"},
    {0x45C8, 0, 0, Op::Cmp, "rn=8 rm=9 s"},
    {0x46F7, 0, 0, Op::Mov, "rd=15 rm=14 !s"},
    {0x4770, 0, 0, Op::Bx, "rm=14"},
    {0x4798, 0, 0, Op::Blx, "rm=3"},
    {0x4801, 0, 0, Op::Ldr, "rd=0 rn=15 imm value=4"},
    {0x5888, 0, 0, Op::Ldr, "rd=0 rn=1 rm=2 !imm p u !w"},
    {0x5E88, 0, 0, Op::Ldrsh, "rd=0 rn=1 rm=2"},
    {0x5688, 0, 0, Op::Ldrsb, "rd=0 rn=1 rm=2"},
    {0x6FC8, 0, 0, Op::Ldr, "rd=0 rn=1 imm value=124"},
    {0x77C8, 0, 0, Op::Strb, "value=31"},
    {0x87C8, 0, 0, Op::Strh, "value=62"},
    {0x8848, 0, 0, Op::Ldrh, "value=2"},
    {0x9001, 0, 0, Op::Str, "rd=0 rn=13 imm value=4"},
    {0x98FF, 0, 0, Op::Ldr, "rn=13 value=1020"},
    {0xA001, 0, 0, Op::Add, "rd=0 rn=15 imm value=4 !s"},
    {0xA801, 0, 0, Op::Add, "rd=0 rn=13 imm value=4 !s"},
    {0xB001, 0, 0, Op::Add, "rd=13 rn=13 imm value=4 !s"},
    {0xB0FF, 0, 0, Op::Sub, "rd=13 rn=13 imm value=508 !s"},
    {0xB208, 0, 0, Op::Sxth, "rd=0 rm=1 rn=15 amount=0"},
    {0xB2C8, 0, 0, Op::Uxtb, "rd=0 rm=1 rn=15"},
    {0xB510, 0, 0, Op::Stm, "rn=13 !u w mode=2 regs=0x4010"},
    {0xBD10, 0, 0, Op::Ldm, "rn=13 !p w mode=1 regs=0x8010"},
    {0xBC01, 0, 0, Op::Ldm, "regs=1"},
    {0xBA08, 0, 0, Op::Rev, "rd=0 rm=1"},
    {0xBA48, 0, 0, Op::Rev16, "rd=0 rm=1"},
    {0xBAC8, 0, 0, Op::Revsh, "rd=0 rm=1"},
    {0xBEAB, 0, 0, Op::Bkpt, "value=0xAB"},
    {0xB658, 0, 0, Op::Setend, "x=1"},
    {0xB650, 0, 0, Op::Setend, "x=0"},
    {0xB662, 0, 0, Op::Cps, "x=2 sub=2"},
    {0xB677, 0, 0, Op::Cps, "x=7 sub=3"},
    {0xDF32, 0, 0, Op::Svc, "value=0x32 cond=14"},
    {0xDE12, 0, 0, Op::Udf, "value=0x12 cond=14"},
};

TEST(Decoder, ArmTable) {
  for (const Case& c : kArm) {
    const std::string name = label(false, c);
    const Instr i = arm::decodeArm(c.word, c.addr);
    // Compared as integers so that a mismatch prints numbers, with opName adding the name of what
    // was decoded.
    EXPECT_EQ(int(i.op), int(c.op)) << name << " decodes to " << arm::opName(i.op);
    EXPECT_EQ(i.size, 4) << name;
    EXPECT_FALSE(i.thumb) << name;
    // The condition is the top four bits even in the unconditional space, where it reads 15.
    EXPECT_EQ(i.cond, c.word >> 28) << name;
    expectFields(i, c.fields, name);
  }
}

TEST(Decoder, ThumbTable) {
  for (const Case& c : kThumb) {
    const std::string name = label(true, c);
    // The row's word is 32 bits wide because the struct also serves ARM, so it is narrowed to the
    // first halfword here.
    const Instr i = arm::decodeThumb(u16(c.word), c.second, c.addr);
    EXPECT_EQ(int(i.op), int(c.op)) << name << " decodes to " << arm::opName(i.op);
    EXPECT_TRUE(i.thumb) << name;
    // Unless a row says otherwise: one halfword, always executed.
    expectFields(i, std::string("size=2 cond=14 ") + c.fields, name);
  }
}

// Words the ARM11 does not execute (or that the decoder refuses on purpose).
struct UndefinedCase {
  u32 word;
  // Shown only when a check fails, to say which rule the word breaks.
  const char* why;
};

// Many rows sit a bit or two away from a valid encoding, so a decoder that skips one check will
// accept them. 0xE320F005 follows the last accepted hint, 0xE320F004. Setting bit 22 in the VCVT
// row raises the double destination from 0 to 16, past the last register, 15. In 0xEC510A3F the
// pair would start at single 31 and need a 32nd.
const UndefinedCase kArmUndefined[] = {
    {0xE320F005, "hint 5"},
    {0xE3000000, "MOVW (v6T2)"},
    {0xE3400000, "MOVT (v6T2)"},
    {0xE3200000, "MSR immediate with Rd not 1111"},
    {0xEEB00A00, "VMOV immediate (VFPv3)"},
    {0xEEF00B41, "D16 destination"},
    {0xEE300B80, "D16 second operand"},
    {0xEEB70AE0 | (1u << 22), "VCVT to a D16 destination"},
    {0xEEBA0A40, "fixed-point conversion (VFPv3)"},
    {0xEEB20A40, "half-precision conversion"},
    {0xEEB70A40, "extension 0111 with bit 7 clear"},
    {0xEEB50A41, "compare with zero, bits 3 to 0 set"},
    {0xEEA00A00, "fused multiply-add (VFPv4)"},
    {0xEE900A00, "fused negated multiply-add (VFPv4)"},
    {0xEE800A40, "VDIV with bit 6 set"},
    {0xEEF10A11, "VMRS with bits 7 to 0 not 0x10"},
    {0xEDA00A01, "VFP load/store with P = U = W = 1"},
    {0xEC200A01, "VFP load/store with P = U = 0"},
    {0xEC510A52, "two-register VMOV with bit 6 set"},
    {0xEC510B32, "two-register VMOV of D18"},
    {0xEC510A3F, "two-register VMOV of S31 and S32 (to the core)"},
    {0xEC410A3F, "two-register VMOV of S31 and S32 (to the VFP)"},
    {0xE1B21F9F, "LDREXD with an odd first register"},
    {0xE1B2EF9F, "LDREXD of r14 and r15"},
    {0xE1B2FF9F, "LDREXD of r15"},
    {0xE1A40F91, "STREXD with an odd first register"},
    {0xE1A40F9E, "STREXD of r14 and r15"},
    {0xE1A40F9F, "STREXD of r15"},
    {0xE1C130D8, "LDRD with an odd first register"},
    {0xE1C130F8, "STRD with an odd first register"},
    {0xE0F100B2, "LDRHT (P = 0, W = 1)"},
    {0xE19101B2, "register LDRH with bits 11 to 8 set"},
    {0xE0600291, "MLS (v6T2)"},
    {0xE0500291, "UMAAL with S"},
    {0xE1600070, "SMC"},
    {0xE12FFF00, "misc 0000 that is neither MRS nor MSR"},
    {0xE1020151, "QADD with bits 11 to 8 set"},
    {0xE1020191, "SWP with bits 11 to 8 set"},
    {0xE1B20E9F, "LDREXD with bits 11 to 8 not 1111"},
    {0xE6010F12, "parallel prefix 000"},
    {0xE6410F12, "parallel prefix 100"},
    {0xE6110FB2, "parallel operation 101"},
    {0xE6110FD2, "parallel operation 110"},
    {0xE6110E12, "parallel with bits 11 to 8 not 1111"},
    {0xE6900071, "extend kind 001"},
    {0xE6A10172, "extend with bits 9, 8 set"},
    {0xE6FF0F31, "byte reverse kind 111/001"},
    {0xE7C00010, "BFI (v6T2)"},
    {0xE7E00050, "UBFX (v6T2)"},
    {0xE7003291, "signed multiply with bits 7, 6 = 10"},
    {0xE7603211, "signed multiply group 110"},
    {0xE7803211 | (1u << 5), "USADA8 with bits 7 to 5 not 000"},
    {0xF7D1F012, "PLD register with bit 4 set"},
    {0xF451F000, "PLI (v7)"},
    {0xF591F000, "PLDW (v7 MP)"},
    {0xF57FF04F, "DSB (v7)"},
    {0xF57FF05F, "DMB (v7)"},
    {0xFE000000, "CDP2"},
    {0xFE100010, "MRC2"},
    {0xFC400000, "MCRR2"},
    {0xFD900000, "LDC2"},
    {0xF8100A01, "RFE with low bits set"},
    {0xEC010E00, "coprocessor load/store with P = U = W = 0"},
};

// These are single halfwords, decoded with a zero after them. 0xBA88 is the gap between the
// accepted byte reverses 0xBA48 and 0xBAC8, and 0xF800 is the second half of a BL with no prefix
// before it.
const UndefinedCase kThumbUndefined[] = {
    {0xBF00, "NOP hint (Thumb-2)"},
    {0xBF08, "IT"},
    {0xB100, "CBZ"},
    {0xB900, "CBNZ"},
    {0xBA88, "byte reverse kind 10"},
    {0xB668, "CPS with bit 3 set"},
    {0xB640, "1011 0110 other"},
    {0xB654, "SETEND with low bits"},
    {0x4701, "BX with bits 2 to 0 set"},
    {0x4784, "BLX with bits 2 to 0 set"},
    {0xE800, "11101: second half of a Thumb-2 instruction"},
    {0xF800, "a lone BL suffix"},
    {0xFFFF, "11111"},
};

TEST(Decoder, ArmUndefined) {
  for (const UndefinedCase& c : kArmUndefined) {
    const Instr i = arm::decodeArm(c.word, 0x1000);
    EXPECT_EQ(int(i.op), int(Op::Undefined))
        << std::hex << c.word << " (" << c.why << ") decodes to " << arm::opName(i.op);
    // Size, state and condition must be filled in for a refused word too, as they are for a valid
    // one.
    EXPECT_EQ(i.size, 4);
    EXPECT_FALSE(i.thumb);
    EXPECT_EQ(i.cond, c.word >> 28) << c.why;
  }
}

TEST(Decoder, ThumbUndefined) {
  for (const UndefinedCase& c : kThumbUndefined) {
    // Zero does not have the form of a BL or BLX suffix, so no row here can be completed into a
    // pair.
    const Instr i = arm::decodeThumb(u16(c.word), 0x0000, 0x1000);
    EXPECT_EQ(int(i.op), int(Op::Undefined))
        << std::hex << c.word << " (" << c.why << ") decodes to " << arm::opName(i.op);
    EXPECT_EQ(i.size, 2) << c.why;
    EXPECT_TRUE(i.thumb);
    EXPECT_EQ(i.cond, 14);
  }
}

// Covers the prefix 0xF000 with different second halfwords, where the result and the length depend
// on both.
TEST(Decoder, ThumbPairs) {
  struct Pair {
    u16 first, second;
    Op op;
    // Tells how much was consumed. A second halfword beginning with bits 11101 or 11111 belongs to
    // the pair, so 0xE801 gives 4 even though its set low bit makes the pair undefined. With any
    // other, only the prefix is taken and the length is 2.
    int size;
  };
  const Pair kPairs[] = {
      {0xF000, 0xE801, Op::Undefined, 4},  // BLX with bit 0 of the suffix set
      {0xF000, 0x0000, Op::Undefined, 2},  // no suffix: the prefix alone
      {0xF000, 0xD000, Op::Undefined, 2},  // Thumb-2 BL with J bits is not ARMv6
      {0xF000, 0xC000, Op::Undefined, 2},  // Thumb-2 BLX with J bits is not ARMv6
      {0xF000, 0xF800, Op::Bl, 4},        {0xF000, 0xE800, Op::BlxImm, 4},
  };
  for (const Pair& p : kPairs) {
    const Instr i = arm::decodeThumb(p.first, p.second, 0x1000);
    EXPECT_EQ(int(i.op), int(p.op)) << std::hex << p.first << " " << p.second;
    EXPECT_EQ(i.size, p.size) << std::hex << p.first << " " << p.second;
    EXPECT_TRUE(i.thumb);
    EXPECT_EQ(i.cond, 14);
  }
}

// The second halfword matters only for the BL/BLX pair.
TEST(Decoder, ThumbIgnoresSecondHalfwordOutsideThePair) {
  // Stops below 0xF000, where the prefixes begin. The odd step of 7 keeps all the low bits
  // changing from one sample to the next.
  for (u32 h = 0; h < 0xF000; h += 7) {
    const Instr a = arm::decodeThumb(u16(h), 0x0000, 0x2000);
    // 0xF800 is a complete BL suffix, so a decoder that wrongly looked at it would show a
    // difference from the zero passed above.
    const Instr b = arm::decodeThumb(u16(h), 0xF800, 0x2000);
    ASSERT_EQ(int(a.op), int(b.op)) << std::hex << h;
    // Goes through the accessor map, so a field added to Instr is compared here only once it is
    // listed in fields().
    for (const auto& [name, get] : fields())
      ASSERT_EQ(get(a), get(b)) << std::hex << h << " " << name;
  }
}

// Invariants every consumer relies on, over every Thumb halfword and a deterministic sample
// of ARM words: register numbers in range, pair registers below r15, VFP registers present.
void checkInvariants(const Instr& i, const std::string& name) {
  // Relies on Count standing after the last real operation. A failed ASSERT leaves only this
  // function, and the calling loop decides whether to go on.
  ASSERT_LT(int(i.op), int(Op::Count)) << name;
  ASSERT_TRUE(i.size == 2 || i.size == 4) << name;
  // For a refused encoding the remaining fields carry no promise; only the operation and the size
  // are checked.
  if (i.op == Op::Undefined) return;
  // Relies on the enum order: the VFP operations start at Vmla. They are left out here because a
  // single-precision register number can go up to 31.
  if (int(i.op) < int(Op::Vmla)) {
    EXPECT_TRUE(i.rd < 16 && i.rn < 16 && i.rm < 16 && i.rs < 16) << name;
  }
  EXPECT_LE(i.shift, 4) << name;
  // 32 is a real amount, the meaning of a right shift encoded as 0.
  EXPECT_LE(i.amount, 32) << name;
  EXPECT_LE(i.mode, 3) << name;
  switch (i.op) {
    case Op::Ldrd:
    case Op::Strd:
      // Only evenness is required, so 14 passes here, unlike for the exclusive pairs below.
      EXPECT_TRUE(i.rd % 2 == 0) << name;
      break;  // r14 pairs with r15
    case Op::Ldrexd:
      // The pair is rd and rd + 1, so the highest allowed is r12 with r13.
      EXPECT_TRUE(i.rd % 2 == 0 && i.rd < 14) << name;
      break;
    case Op::Strexd:
      // The stored pair is in rm here, because rd receives the success flag.
      EXPECT_TRUE(i.rm % 2 == 0 && i.rm < 14) << name;
      break;
    default:
      break;
  }
  // Vmrs and Vmsr are left out because their rn names a system register and their rd a core
  // register, so the VFP ranges do not apply.
  if (int(i.op) >= int(Op::Vmla) && i.op != Op::Vmrs && i.op != Op::Vmsr) {
    // For VcvtFF dbl describes the source, so the destination has the other width: 0xEEB77BC5
    // reads double 5 and writes single 14. A conversion to integer writes a single register
    // whatever the source is.
    const bool rdDouble = (i.op == Op::VcvtFF) ? !i.dbl : (i.op == Op::VcvtIF ? false : i.dbl);
    // The integer source of VcvtFI sits in a single register, even when the result is double.
    const bool rmDouble = (i.op == Op::VcvtFI) ? false : i.dbl;
    switch (i.op) {
      case Op::VmovCoreSingle:
        // The VFP register is in rn and is a single, hence 32 possible numbers; rd is the core
        // register.
        EXPECT_LT(i.rn, 32) << name;
        break;
      case Op::VmovCoreScalar:
        // Here rn is a double register, and x picks one of its halves.
        EXPECT_LT(i.rn, 16) << name;
        break;
      case Op::VmovCore2Single:
        // The move uses rm and rm + 1, so 30 is the last valid start.
        EXPECT_LT(i.rm + 1, 32) << name;
        break;
      case Op::VmovCore2Double:
        EXPECT_LT(i.rm, 16) << name;
        break;
      case Op::Vldr:
      case Op::Vstr:
      case Op::Vldm:
      case Op::Vstm:
        // For the multiple forms rd is the first register of the list. There are 16 doubles but 32
        // singles.
        EXPECT_LT(i.rd, i.dbl ? 16 : 32) << name;
        break;
      default:
        // Also relies on the enum order: the operations from Vmla to Vdiv take two sources and so
        // use rn. For those after Vdiv that reach this case, rn is not checked.
        if (int(i.op) <= int(Op::Vdiv)) {
          EXPECT_LT(i.rn, i.dbl ? 16 : 32) << name;
        }
        EXPECT_LT(i.rd, rdDouble ? 16 : 32) << name;
        EXPECT_LT(i.rm, rmDouble ? 16 : 32) << name;
        break;
    }
  }
}

TEST(Decoder, InvariantsOverEveryThumbHalfword) {
  // The counter is 32 bits wide because a u16 would wrap to 0 before reaching 0x10000 and the loop
  // would never end.
  for (u32 h = 0; h < 0x10000; ++h) {
    // The fixed second halfword is a BL suffix, so each prefix in the sweep becomes a full
    // four-byte branch.
    const Instr i = arm::decodeThumb(u16(h), 0xF800, 0x100000);
    checkInvariants(i, label(true, {h, 0xF800, 0, Op::Undefined, ""}));
    if (i.size == 4) {
      // Only a halfword beginning with bits 11110, that is 0xF000 to 0xF7FF, may take in a second
      // one.
      EXPECT_EQ(h & 0xF800, 0xF000u);
    }
  }
}

// Tries 1 << 20 words, about a million. For odd n the mask clears bits 27 to 25, the OR sets bits
// 27 and 26, and bit 25 is a copy of bit 0, so both values of it turn up. The condition bits are
// kept as drawn.
TEST(Decoder, InvariantsOverArmWords) {
  // The seed must not be zero, since the three xor steps would then yield zero for ever.
  u32 x = 0x12345678;  // xorshift: a fixed, reproducible sample
  for (int n = 0; n < 1 << 20; ++n) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Half the sample lands in the coprocessor and media spaces, where the VFP and the
    // register pairs live.
    const u32 w = (n & 1) ? (x & 0xF1FFFFFF) | 0x0C000000 | ((x & 1) << 25) : x;
    checkInvariants(arm::decodeArm(w, 0x100000), label(false, {w, 0, 0, Op::Undefined, ""}));
    // Stops at the first bad word, as one broken rule could otherwise print a message for a large
    // part of the sample.
    if (HasFailure()) return;
  }
}

}  // namespace
