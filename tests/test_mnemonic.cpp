/*
 * Checks the names given to decoded instructions. A word goes through decodeArm() or decodeThumb()
 * to an Instr, and mnemonic() turns that into text to compare. Hand-picked tables cover near
 * neighbours in the encoding, loops cover the conditions and the bare names of the kinds, and a
 * generated sweep compares names, sizes and targets with LLVM. The sweep also records the kinds it
 * meets, so a kind without a row fails the test.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "core/arm/decoder.h"

namespace {

using arm::Instr;
using arm::Op;

// Serves both tables: an ARM row uses all 32 bits of the word, a Thumb row only the low 16.
struct Named {
  u32 word;
  const char* name;
};

// Many rows differ from a neighbour by a field that changes the name. A register move has its
// shift amount in bits 11 to 7 and the type in bits 6 and 5: 0xE1A01102 has amount 2 and type 0,
// hence "lsl"; 0xE1A00000 has amount 0 and is a plain "mov"; 0xE1A01062 is a rotate by 0, which
// means "rrx". Suffix order matters too: the condition follows the s in "addseq" but precedes the
// types in "vcvtne.f32.u32".
const Named kArm[] = {
    {0xE1A00000, "mov"},           {0xE1A01102, "lsl"},
    {0xE1A01062, "rrx"},           {0xE1A01042, "asr"},
    {0xE1A013E2, "ror"},           {0xE1B01312, "lsls"},
    {0xE1A01372, "ror"},           {0xE1B01007, "movs"},
    {0xE3B00001, "movs"},          {0x01A00000, "moveq"},
    {0x00900001, "addseq"},        {0xE3500000, "cmp"},
    {0xE1310352, "teq"},           {0xE1100001, "tst"},
    {0xB1710002, "cmnlt"},         {0xE1E00001, "mvn"},
    {0xE8BD8010, "pop"},           {0xE8BD0002, "ldm"},  // one register: not a pop
    {0xE92D0001, "stmdb"},         {0xE92D4010, "push"},
    {0xE8FD8000, "ldm"},  // with ^
    {0xE8B00006, "ldm"},           {0xE8100006, "ldmda"},
    {0xE9B00006, "ldmib"},         {0xE8AD0006, "stm"},  // increment after on sp is not a push
    {0xE89D0003, "ldm"},                                 // no write-back
    {0x48BD8010, "popmi"},         {0xF8ED0513, "srsia"},
    {0xF94D0513, "srsdb"},         {0xF84D0513, "srsda"},
    {0xF8100A00, "rfeda"},         {0xF9B00A00, "rfeib"},
    {0xF10C0080, "cpsid"},         {0xF1080080, "cpsie"},
    {0xF1020013, "cps"},           {0xE751F132, "smmulr"},
    {0xE751F112, "smmul"},         {0xE75032D1, "smmls"},
    {0xE10032A1, "smlatb"},        {0xE16002A1, "smultb"},
    {0xE12032C1, "smlawt"},        {0xE12002A1, "smulwb"},
    {0xE1410382, "smlalbb"},       {0xE7410372, "smlsldx"},
    {0xE700F231, "smuadx"},        {0xE6310FF2, "shsub8"},
    {0xE6110F12, "sadd16"},        {0x86610F32, "uqasxhi"},
    {0xE0410392, "umaal"},         {0x10410392, "umaalne"},
    {0xE0B10392, "umlals"},        {0xC0100291, "mulsgt"},
    {0xE1B20F9F, "ldrexd"},        {0xF57FF01F, "clrex"},
    {0xF5D1F004, "pld"},           {0xEB000010, "bl"},
    {0xFB000000, "blx"},           {0x012FFF1E, "bxeq"},
    {0xEF000000, "svc"},           {0xE7F000F0, "udf"},
    {0xE1200070, "bkpt"},          {0xF1010200, "setend"},
    {0xEE1D0F70, "mrc"},           {0xED910E02, "ldc"},
    {0x0CD10E05, "ldcleq"},        {0xED410E02, "stcl"},
    {0x0EE00A10, "vmsreq"},        {0xEEF1FA10, "vmrs"},
    {0xEEBD0A41, "vcvtr.s32.f32"}, {0xEEBC0BC1, "vcvt.u32.f64"},
    {0xEEB80BE0, "vcvt.f64.s32"},  {0x1EB80A60, "vcvtne.f32.u32"},
    {0xEEB77BC5, "vcvt.f32.f64"},  {0xEEB70AC0, "vcvt.f64.f32"},
    {0x1E387B09, "vaddne.f64"},    {0xEE5FFA2E, "vnmls.f32"},
    {0xEEB50A40, "vcmp.f32"},      {0xEEB50BC0, "vcmpe.f64"},
    {0xEE310B10, "vmov.32"},       {0xEE100A90, "vmov"},
    {0xEC510A11, "vmov"},          {0xEC410B12, "vmov"},
    {0xEEB00A40, "vmov.f32"},      {0xED2D8B10, "vpush"},
    {0xECBD8B10, "vpop"},          {0xED200A20, "vstmdb"},
    {0xECB00B07, "vldmia"},        {0xEC9D8B10, "vldmia"},  // no write-back: not a pop
    {0xED900A01, "vldr"},          {0xE6FF0071, "uxth"},
    {0xE6A10472, "sxtab"},         {0xE6BF0FB1, "rev16"},
    {0xE6BF0051, "ssat"},          {0xE6E00F31, "usat16"},
    {0xE6810052, "pkhtb"},         {0xE4B10004, "ldrt"},
    {0xE320F003, "wfi"},           {0xE320F005, "<unknown>"},
    {0xEEB00A00, "<unknown>"},
};

// The same operation can be named with or without the s: 0x1888 sets the flags and is "adds",
// while the high-register form 0x4408 does not and is "add". A shift by 0 reads as "movs" only for
// a left shift (0x0008); for 0x0808 and 0x1008 amount 0 means 32, so they stay "lsrs" and "asrs".
// A push of one register keeps its name here (0xB401), unlike the ARM word 0xE92D0001.
const Named kThumb[] = {
    {0xA001, "adr"},    {0xA801, "add"},       {0xB081, "sub"},   {0xB001, "add"},
    {0x1C88, "adds"},   {0x1888, "adds"},      {0x1E48, "subs"},  {0x3BC8, "subs"},
    {0x4408, "add"},    {0x4608, "mov"},       {0x0008, "movs"},  {0x0088, "lsls"},
    {0x0808, "lsrs"},   {0x1008, "asrs"},      {0x41C8, "rors"},  {0x40C8, "lsrs"},
    {0x4353, "muls"},   {0x4248, "rsbs"},      {0x4288, "cmp"},   {0x2900, "cmp"},
    {0x45C8, "cmp"},    {0x42C8, "cmn"},       {0x4208, "tst"},   {0x4008, "ands"},
    {0x4148, "adcs"},   {0x43C8, "mvns"},      {0x4388, "bics"},  {0x20FF, "movs"},
    {0xD0FE, "beq"},    {0xD8FE, "bhi"},       {0xE7FE, "b"},     {0xB5F0, "push"},
    {0xB401, "push"},   {0xBC01, "pop"},       {0xBD10, "pop"},   {0xC006, "stm"},
    {0xC903, "ldm"},    {0x4770, "bx"},        {0x4798, "blx"},   {0xDF00, "svc"},
    {0xDE00, "udf"},    {0xBEAB, "bkpt"},      {0xB662, "cpsie"}, {0xB677, "cpsid"},
    {0xB658, "setend"}, {0x4801, "ldr"},       {0x5E88, "ldrsh"}, {0xB208, "sxth"},
    {0xBA08, "rev"},    {0xBF00, "<unknown>"},
};

TEST(Mnemonic, ArmTable) {
  for (const Named& c : kArm) {
    EXPECT_EQ(arm::mnemonic(arm::decodeArm(c.word, 0x1000)), c.name) << std::hex << c.word;
  }
}

TEST(Mnemonic, ThumbTable) {
  for (const Named& c : kThumb) {
    // These rows are complete in one halfword, so the second is passed as 0.
    EXPECT_EQ(arm::mnemonic(arm::decodeThumb(u16(c.word), 0, 0x1000)), c.name)
        << std::hex << c.word;
  }
  // A long branch needs both halfwords. The first is the same in these two lines; bit 12 of the
  // second decides, set in 0xFFFE for "bl" and clear in 0xEFFE for "blx".
  EXPECT_EQ(arm::mnemonic(arm::decodeThumb(0xF7FF, 0xFFFE, 0x1000)), "bl");
  EXPECT_EQ(arm::mnemonic(arm::decodeThumb(0xF7FF, 0xEFFE, 0x1000)), "blx");
}

// The condition suffix for every condition, and none for the unconditional space.
TEST(Mnemonic, Conditions) {
  // Indexed by the condition field, bits 31 to 28. Entry 14 is "always" and adds nothing; 15 is
  // left out because it marks the unconditional space, tested after the loop.
  const char* kSuffix[15] = {"eq", "ne", "hs", "lo", "mi", "pl", "vs", "vc",
                             "hi", "ls", "ge", "lt", "gt", "le", ""};
  for (u32 c = 0; c < 15; ++c) {
    // The shift binds tighter than the OR: c = 1 gives 0x10900001 and "addsne".
    EXPECT_EQ(arm::mnemonic(arm::decodeArm(c << 28 | 0x00900001, 0)),
              std::string("adds") + kSuffix[c]);
    // Here the condition goes in the middle: c = 1 gives "vmovne.f32".
    EXPECT_EQ(arm::mnemonic(arm::decodeArm(c << 28 | 0x0EB00A40, 0)),
              std::string("vmov") + kSuffix[c] + ".f32");
    // Thumb has no branch for 14 and 15: 0xDE00 is "udf" and 0xDF00 is "svc", as in kThumb.
    if (c < 14) {
      EXPECT_EQ(arm::mnemonic(arm::decodeThumb(u16(0xD000 | c << 8), 0, 0)),
                std::string("b") + kSuffix[c]);
    }
  }
  EXPECT_EQ(arm::mnemonic(arm::decodeArm(0xFA000000, 0)), "blx");
}

TEST(Mnemonic, ParallelNames) {
  // The argument is prefix * 8 + operation: 6 * 8 + 4 = 52 joins "uq" and "add8". A half without a
  // name adds nothing, so the result can be a bare prefix or a bare operation.
  EXPECT_EQ(arm::parallelName(1 * 8 + 0), "sadd16");
  EXPECT_EQ(arm::parallelName(2 * 8 + 1), "qasx");
  EXPECT_EQ(arm::parallelName(3 * 8 + 2), "shsax");
  EXPECT_EQ(arm::parallelName(5 * 8 + 3), "usub16");
  EXPECT_EQ(arm::parallelName(6 * 8 + 4), "uqadd8");
  EXPECT_EQ(arm::parallelName(7 * 8 + 7), "uhsub8");
  EXPECT_EQ(arm::parallelName(0 * 8 + 0), "add16");  // no prefix
  EXPECT_EQ(arm::parallelName(1 * 8 + 5), "s");      // no operation
}

// Every kind below Count has a lower-case name, and every kind names a mnemonic.
TEST(Mnemonic, EveryKindIsNamed) {
  for (int k = 0; k < int(Op::Count); ++k) {
    const Op op = Op(k);
    const char* name = arm::opName(op);
    ASSERT_NE(name, nullptr) << k;
    ASSERT_GT(std::strlen(name), 0u) << k;
    for (const char* p = name; *p; ++p) {
      // The cast to u8 is needed because the cctype functions are undefined for negative char
      // values.
      EXPECT_TRUE(std::islower(u8(*p)) || std::isdigit(u8(*p))) << k << " " << name;
    }
    // Only the kind is set, so mnemonic() must give some text even when the other fields hold
    // their defaults.
    Instr i;
    i.op = op;
    EXPECT_FALSE(arm::mnemonic(i).empty()) << k;
  }
  EXPECT_STREQ(arm::opName(Op::Undefined), "undefined");
  EXPECT_STREQ(arm::opName(Op::And), "and");
  EXPECT_STREQ(arm::opName(Op::Usada8), "usada8");
  // opName() gives the stem alone. The letters that pick register halves come from mnemonic(),
  // which makes "smlatb" out of "smla".
  EXPECT_STREQ(arm::opName(Op::Smlaxy), "smla");
  EXPECT_STREQ(arm::opName(Op::Smlawy), "smlaw");
  EXPECT_STREQ(arm::opName(Op::Smulwy), "smulw");
  EXPECT_STREQ(arm::opName(Op::Smlalxy), "smlal");
  EXPECT_STREQ(arm::opName(Op::Smulxy), "smul");
  EXPECT_STREQ(arm::opName(Op::Parallel), "parallel");
  EXPECT_STREQ(arm::opName(Op::BlxImm), "blx");
  EXPECT_STREQ(arm::opName(Op::Uxth), "uxth");
  EXPECT_STREQ(arm::opName(Op::Pld), "pld");
  EXPECT_STREQ(arm::opName(Op::Udf), "udf");
  EXPECT_STREQ(arm::opName(Op::Sev), "sev");
  EXPECT_STREQ(arm::opName(Op::Stc), "stc");
  EXPECT_STREQ(arm::opName(Op::Vmla), "vmla");
  EXPECT_STREQ(arm::opName(Op::Vcmpe), "vcmpe");
  // Several kinds share one name, so a name cannot be mapped back to a single kind.
  for (Op op : {Op::VcvtFF, Op::VcvtFI, Op::VcvtIF}) EXPECT_STREQ(arm::opName(op), "vcvt");
  for (Op op : {Op::VmovCoreSingle, Op::VmovCoreScalar, Op::VmovCore2Single, Op::VmovCore2Double}) {
    EXPECT_STREQ(arm::opName(op), "vmov");
  }
  EXPECT_STREQ(arm::opName(Op::Vstm), "vstm");
  EXPECT_EQ(arm::mnemonic(Instr{}), "<unknown>");
}

// Words assembled by llvm-mc and named by llvm-objdump (armv6k, vfp2): see
// scripts/gen_decoder_sweep.py.
struct SweepRow {
  bool thumb;
  u32 addr;
  u32 word;  // Thumb: first | second << 16
  int size;
  const char* llvm;
  // A flag of its own, because 0 is a possible target address.
  bool hasTarget;
  u32 target;
};

// The included file stands inside the braces, so it may contain only initializers for SweepRow.
const SweepRow kSweep[] = {
#include "decoder_sweep.inc"
};

TEST(Mnemonic, AgreesWithLlvmObjdump) {
  // A kind added before Op::Count also needs a sweep row, or the loop at the end of this test
  // fails. That loop starts at 1, so kind 0 needs none.
  std::set<int> seen;
  for (const SweepRow& r : kSweep) {
    // The first halfword is in the low bits: 0xFFFEF7FF splits into 0xF7FF and 0xFFFE. The address
    // matters because branch targets are relative to it.
    const Instr i = r.thumb ? arm::decodeThumb(u16(r.word), u16(r.word >> 16), r.addr)
                            : arm::decodeArm(r.word, r.addr);
    // Built by a lambda called on the spot. At most 8 + 2 + 8 characters and the terminator go
    // into the 32-byte buffer.
    const std::string where = (r.thumb ? "thumb at 0x" : "arm at 0x") + [&] {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%X: %08X", r.addr, r.word);
      return std::string(buf);
    }();
    EXPECT_EQ(arm::mnemonic(i), r.llvm) << where;
    EXPECT_EQ(i.size, r.size) << where;
    if (r.hasTarget) {
      EXPECT_EQ(i.value, r.target) << where;
    }
    seen.insert(int(i.op));
  }
  // The sweep reaches every kind the decoder produces.
  for (int k = 1; k < int(Op::Count); ++k)
    EXPECT_TRUE(seen.count(k)) << "no sweep row decodes to " << arm::opName(Op(k)) << " (" << k
                               << ")";
}

}  // namespace
