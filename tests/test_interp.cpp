// The interpreter against two oracles: the fixture (tests/interp/, built by tests/interp.cmake) is
// C and assembly compiled for ARMv6K by clang; the same C runs natively, and qemu-arm (ARM11
// MPCore) runs the whole image at build time and records its results, which the interpreter must
// match.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/arm/decoder.h"
#include "core/arm/interpreter.h"
#include "core/arm/reset.h"
#include "core/arm/rt.h"
#include "core/memory.h"
#include "runner.h"

using arm::Cpu;
using arm::Instr;
using arm::Op;

namespace {

// ---------------------------------------------------------------------------------------------
// The fixture image: every kernel over many inputs, against qemu-arm and the native build.

struct Groups {
  bool ok = false;
  std::vector<u32> c, t, a;  // records of the C (ARM), C (Thumb) and assembly groups
  std::vector<std::string> asmNames;
  u64 steps = 0;
};

// Which instruction kinds the fixture ran, so that a kernel that silently stops testing what
// it is meant to shows up.
std::set<Op> g_seen;

std::vector<u32> runInterpreted(u32 table, u32 count, u64& steps) {
  Cpu c;
  c.r[0] = table;
  c.r[1] = count;
  c.r[2] = kSeed;
  c.r[3] = interp::kData;
  c.r[13] = interp::kStackTop;
  c.r[14] = interp::kReturn;
  c.r[15] = interp::header().runGroup;
  arm::g_env.fault = interp::onFault;
  interp::g_fault = {};
  u64 n = 0;
  while (arm::pcKey(c) != interp::kReturn && n < (u64(1) << 32)) {
    const u32 pc = c.r[15];
    const Instr i = c.thumb ? arm::decodeThumb(memory::read<u16>(pc), memory::read<u16>(pc + 2), pc)
                            : arm::decodeArm(memory::read<u32>(pc), pc);
    if (arm::conditionPassed(c, i.cond)) g_seen.insert(i.op);
    arm::step(c);
    n++;
    if (interp::g_fault.hit) {
      ADD_FAILURE() << "fault at " << std::hex << interp::g_fault.addr << ": "
                    << interp::g_fault.why;
      return {};
    }
  }
  steps += n;
  // A run gone astray reports itself here rather than reading past the data area.
  if (arm::pcKey(c) != interp::kReturn || c.r[0] > interp::kDataSize / 4) {
    ADD_FAILURE() << "the group did not return a record count (r0 " << std::hex << c.r[0]
                  << ", r15 " << c.r[15] << ")";
    return {};
  }
  std::vector<u32> out(size_t(c.r[0]));
  std::memcpy(out.data(), memory::ptr(interp::kData), out.size() * 4);
  return out;
}

const Groups& groups() {
  static Groups g = [] {
    Groups r;
    if (!interp::loadImage()) return r;
    const ImageHeader h = interp::header();
    if (h.magic != kImageMagic) return r;
    r.c = runInterpreted(h.cTable, memory::read<u32>(h.cCount), r.steps);
    r.t = runInterpreted(h.tTable, memory::read<u32>(h.tCount), r.steps);
    r.a = runInterpreted(h.asmTable, (h.asmEnd - h.asmTable) / 4, r.steps);
    for (u32 p = h.asmNames, k = 0; k < (h.asmEnd - h.asmTable) / 4; k++) {
      std::string name(reinterpret_cast<const char*>(memory::ptr(p)));
      p += u32(name.size()) + 1;
      r.asmNames.push_back(name);
    }
    r.ok = !r.c.empty() && !r.t.empty() && !r.a.empty();
    return r;
  }();
  return g;
}

std::string words(const u32* p, int n) {
  std::string s;
  char buf[16];
  for (int i = 0; i < n; i++) {
    snprintf(buf, sizeof buf, "%s%08X", i ? " " : "", p[i]);
    s += buf;
  }
  return s;
}

// Compares records kernel by kernel; reports the first differing run of each kernel.
void compareRecords(const char* what, const std::vector<u32>& got, const u32* want,
                    size_t wantWords, size_t kernels,
                    const std::function<std::string(size_t)>& name) {
  ASSERT_EQ(got.size(), wantWords) << what;
  ASSERT_EQ(got.size(), kernels * kIterations * kRecord) << what;
  int failures = 0;
  for (size_t k = 0; k < kernels && failures < 25; k++) {
    for (size_t it = 0; it < kIterations; it++) {
      const size_t at = (k * kIterations + it) * kRecord;
      if (std::memcmp(&got[at], &want[at], kRecord * 4) == 0) continue;
      ADD_FAILURE() << what << " kernel " << name(k) << " run " << it << "\n  in   "
                    << words(&got[at], kIn) << "\n  got  " << words(&got[at + kIn], kOut)
                    << "\n  want " << words(&want[at + kIn], kOut);
      failures++;
      break;
    }
  }
}

std::string cName(size_t k) { return cKernelNames[k]; }

TEST(InterpFixture, MatchesQemuArm11) {
  if (!interpHasQemu) GTEST_SKIP() << "built without qemu-arm";
  const Groups& g = groups();
  ASSERT_TRUE(g.ok);
  const u32* want = reinterpret_cast<const u32*>(interpExpected);
  const size_t total = size_t(interpExpectedEnd - interpExpected) / 4;
  ASSERT_EQ(total, g.c.size() + g.t.size() + g.a.size());
  compareRecords("C/ARM", g.c, want, g.c.size(), cKernelCount, cName);
  compareRecords("C/Thumb", g.t, want + g.c.size(), g.t.size(), kIntKernels, cName);
  compareRecords("asm", g.a, want + g.c.size() + g.t.size(), g.a.size(), g.asmNames.size(),
                 [&](size_t k) { return g.asmNames[k]; });
}

TEST(InterpFixture, RunsEveryKindItIsMeantToTest) {
  ASSERT_TRUE(groups().ok);
  // Everything but faults, system calls, privileged and coprocessor forms, hints and the
  // ones no fixture can run under qemu's user mode.
  const std::set<Op> untested = {Op::Undefined, Op::Pld,    Op::Bxj, Op::Svc, Op::Bkpt, Op::Udf,
                                 Op::Cps,       Op::Setend, Op::Srs, Op::Rfe, Op::Nop,  Op::Yield,
                                 Op::Wfe,       Op::Wfi,    Op::Sev, Op::Mrc, Op::Mcr,  Op::Mrrc,
                                 Op::Mcrr,      Op::Cdp,    Op::Ldc, Op::Stc};
  std::string missing;
  for (int k = 0; k < int(Op::Count); k++)
    if (!untested.count(Op(k)) && !g_seen.count(Op(k))) missing += " " + std::to_string(k);
  EXPECT_EQ(missing, "") << "instruction kinds (by number) the fixture never ran";
}

TEST(InterpFixture, MatchesNativeBuildOfTheSameC) {
  const Groups& g = groups();
  ASSERT_TRUE(g.ok);
  std::vector<u32> native(size_t(cKernelCount) * kIterations * kRecord);
  ASSERT_EQ(runGroup(cKernels, cKernelCount, kSeed, native.data()), native.size());
  compareRecords("C/ARM vs native", g.c, native.data(), native.size(), cKernelCount, cName);
  // The Thumb build holds the integer kernels, which come first.
  const size_t intWords = size_t(kIntKernels) * kIterations * kRecord;
  compareRecords("C/Thumb vs native", g.t, native.data(), intWords, kIntKernels, cName);
}

// ---------------------------------------------------------------------------------------------
// Single instructions at fixed addresses.

constexpr u32 kCode = 0x1000;

struct Trace {
  int faults = 0, svcs = 0;
  u32 addr = 0, r15 = 0, number = 0;
  std::string why;
};
Trace g_trace;

class Interp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory::init());
    ASSERT_TRUE(memory::map(0, 0x20000));
    std::memset(memory::ptr(0), 0, 0x20000);
    g_trace = {};
    arm::g_env.fault = [](Cpu& c, const Instr&, u32 addr, const char* why) {
      g_trace.faults++;
      g_trace.addr = addr;
      g_trace.r15 = c.r[15];
      g_trace.why = why;
    };
    arm::g_env.svc = [](Cpu& c, u32 number) {
      g_trace.svcs++;
      g_trace.number = number;
      g_trace.r15 = c.r[15];
    };
  }
  void TearDown() override { arm::reset(); }

  // Writes ARM words at addr, points r15 there and steps once per word.
  void arm(Cpu& c, u32 addr, std::initializer_list<u32> code) {
    u32 a = addr;
    for (u32 w : code) {
      memory::write<u32>(a, w);
      a += 4;
    }
    c.r[15] = addr;
    c.thumb = false;
    for (size_t i = 0; i < code.size(); i++) arm::step(c);
  }
  // Writes Thumb halfwords at addr and runs `steps` instructions.
  void thumb(Cpu& c, u32 addr, std::initializer_list<u16> code, int steps = 1) {
    u32 a = addr;
    for (u16 h : code) {
      memory::write<u16>(a, h);
      a += 2;
    }
    c.r[15] = addr;
    c.thumb = true;
    for (int i = 0; i < steps; i++) arm::step(c);
  }
};

TEST_F(Interp, PcOperandReadsAddressPlusPipeline) {
  Cpu c;
  arm(c, kCode, {0xE28F0004});  // add r0, pc, #4
  EXPECT_EQ(c.r[0], 0x100Cu);
  Cpu t;
  thumb(t, 0x1002, {0xA001});  // adr r0, #4: aligned PC 0x1004 + 4
  EXPECT_EQ(t.r[0], 0x1008u);
  Cpu h;
  h.r[0] = 0x10;
  thumb(h, 0x1002, {0x4478});  // add r0, pc
  EXPECT_EQ(h.r[0], 0x1016u);
  Cpu m;
  thumb(m, 0x1002, {0x4678});  // mov r0, pc
  EXPECT_EQ(m.r[0], 0x1006u);
  Cpu l;
  memory::write<u32>(0x1008, 0xCAFEF00D);
  thumb(l, 0x1002, {0x4801});  // ldr r0, [pc, #4]: from the aligned PC 0x1004
  EXPECT_EQ(l.r[0], 0xCAFEF00Du);
  EXPECT_EQ(l.r[15], 0x1004u);
}

TEST_F(Interp, FaultsLeaveR15AtTheInstruction) {
  struct Case {
    u32 word;
    bool thumb;
    const char* why;
  };
  const Case cases[] = {
      {0xE7F000F0, false, "undefined instruction"},                     // udf
      {0xE3000000, false, "undefined instruction"},                     // movw: not ARMv6
      {0xE1200070, false, "bkpt (the game's assertion trap)"},          // bkpt
      {0xBE00, true, "bkpt (the game's assertion trap)"},               // Thumb bkpt
      {0xDE00, true, "undefined instruction"},                          // Thumb udf
      {0xEE1D0F50, false, "mrc from an unknown coprocessor register"},  // mrc c13, c0, 2
      {0xEE010F10, false, "mcr to an unknown coprocessor register"},    // mcr c1
      {0xF1080080, false, "privileged instruction"},                    // cpsie i
      {0xE8D00003, false, "ldm/stm with ^ (not usable in a game program)"},
      {0xE12FFF21, false, "bxj"},
      {0xEE1D0E70, false, "mrc from an unknown coprocessor register"},  // the TLS registers of p14
      {0xEE070E15, false, "mcr to an unknown coprocessor register"},    // c7 of p14
      {0xF1010200, false, "privileged instruction"},                    // setend be
      {0xF8ED0513, false, "privileged instruction"},                    // srsia
      {0xF8B00A00, false, "privileged instruction"},                    // rfeia r0!
      {0xB658, true, "privileged instruction"},                         // Thumb setend be
      {0xB662, true, "privileged instruction"},                         // Thumb cpsie i
      {0xEC510F1E, false, "coprocessor instruction"},                   // mrrc
      {0xEC410F1E, false, "coprocessor instruction"},                   // mcrr
      {0xEE123E45, false, "coprocessor instruction"},                   // cdp
      {0xED910E02, false, "coprocessor instruction"},                   // ldc
      {0xED810E02, false, "coprocessor instruction"},                   // stc
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    g_trace = {};
    Cpu c;
    c.r[0] = 0x2000;
    if (k.thumb) thumb(c, 0x1002, {u16(k.word)});
    else arm(c, kCode, {k.word});
    const u32 at = k.thumb ? 0x1002 : kCode;
    EXPECT_EQ(g_trace.faults, 1);
    EXPECT_EQ(g_trace.addr, at);
    EXPECT_EQ(g_trace.r15, at);
    EXPECT_EQ(c.r[15], at);
    EXPECT_EQ(g_trace.why, k.why);
  }
  // A breakpoint whose condition fails is skipped.
  g_trace = {};
  Cpu c;
  arm(c, kCode, {0x01200070});  // bkpteq... encoded with EQ, Z clear
  EXPECT_EQ(g_trace.faults, 0);
  EXPECT_EQ(c.r[15], kCode + 4);
}

TEST_F(Interp, KindsBeyondTheTableFault) {
  for (u32 k : {u32(Op::Count), 200u, 255u}) {
    g_trace = {};
    Cpu c;
    Instr i;
    i.op = Op(k);
    c.r[15] = kCode + 4;
    arm::execute(c, i, kCode);
    EXPECT_EQ(g_trace.faults, 1) << k;
    EXPECT_EQ(g_trace.why, "instruction the interpreter does not know") << k;
    EXPECT_EQ(c.r[15], kCode) << k;
  }
}

TEST_F(Interp, CoprocessorRegistersAGameMayUse) {
  Cpu c;
  c.r[0] = 5;
  arm(c, kCode, {0xEE100FB0, 0xEE070F9A, 0xEE070FBA});  // mrc c0, c0, 5; mcr c7, c10, 4 and 5
  EXPECT_EQ(c.r[0], 0u);                                // the processor id reads 0
  EXPECT_EQ(g_trace.faults, 0);
  EXPECT_EQ(c.r[15], kCode + 12);
}

TEST_F(Interp, SvcSeesTheReturnAddress) {
  Cpu c;
  arm(c, kCode, {0xEF000032});
  EXPECT_EQ(g_trace.svcs, 1);
  EXPECT_EQ(g_trace.number, 0x32u);
  EXPECT_EQ(g_trace.r15, kCode + 4);
  Cpu t;
  thumb(t, 0x1002, {0xDF05});
  EXPECT_EQ(g_trace.svcs, 2);
  EXPECT_EQ(g_trace.number, 5u);
  EXPECT_EQ(g_trace.r15, 0x1004u);
  // Without a hook nothing happens and the thread goes on.
  arm::g_env.svc = nullptr;
  Cpu q;
  arm(q, kCode, {0xEF000001});
  EXPECT_EQ(q.r[15], kCode + 4);
}

TEST_F(Interp, WritesToPcAndInterworking) {
  Cpu c;
  c.r[14] = 0x100003;
  c.z = true;
  arm(c, kCode, {0xE1B0F00E});  // movs pc, lr: no flags, no Thumb switch
  EXPECT_EQ(c.r[15], 0x100000u);
  EXPECT_FALSE(c.thumb);
  EXPECT_TRUE(c.z);

  Cpu t;
  t.r[0] = 0x1004;
  thumb(t, kCode, {0x4587});  // cmp pc, r0: a compare whose rd field is 15 still sets flags
  EXPECT_TRUE(t.z && t.c);
  EXPECT_EQ(t.r[15], kCode + 2);

  Cpu l;
  l.r[13] = 0x3000;
  memory::write<u32>(0x3000, 0x2001);
  arm(l, kCode, {0xE49DF004});  // ldr pc, [sp], #4
  EXPECT_TRUE(l.thumb);
  EXPECT_EQ(l.r[15], 0x2000u);
  EXPECT_EQ(l.r[13], 0x3004u);

  Cpu m;
  m.r[1] = 0x3003;
  thumb(m, kCode, {0x468F});  // mov pc, r1
  EXPECT_TRUE(m.thumb);
  EXPECT_EQ(m.r[15], 0x3002u);

  Cpu p;
  p.r[13] = 0x3000;
  memory::write<u32>(0x3000, 7);
  memory::write<u32>(0x3004, 0x3001);
  thumb(p, kCode, {0xBD01});  // pop {r0, pc}
  EXPECT_TRUE(p.thumb);
  EXPECT_EQ(p.r[15], 0x3000u);
  EXPECT_EQ(p.r[0], 7u);
  EXPECT_EQ(p.r[13], 0x3008u);
}

TEST_F(Interp, CallsSetTheLinkRegister) {
  Cpu t;
  memory::write<u16>(0x1000, 0xF000);
  memory::write<u16>(0x1002, 0xF800);
  t.r[15] = 0x1000;
  t.thumb = true;
  EXPECT_TRUE(arm::step(t));  // bl
  EXPECT_EQ(t.r[14], 0x1005u);
  EXPECT_EQ(t.r[15], 0x1004u);

  Cpu a;
  a.r[3] = 0x2001;
  memory::write<u32>(0x1000, 0xE12FFF33);  // blx r3
  a.r[15] = 0x1000;
  EXPECT_TRUE(arm::step(a));
  EXPECT_EQ(a.r[14], 0x1004u);
  EXPECT_TRUE(a.thumb);
  EXPECT_EQ(a.r[15], 0x2000u);

  Cpu b;
  b.r[14] = 0x4000;
  memory::write<u32>(0x1000, 0xE12FFF3E);  // blx lr: reads lr before writing it
  b.r[15] = 0x1000;
  EXPECT_TRUE(arm::step(b));
  EXPECT_EQ(b.r[15], 0x4000u);
  EXPECT_EQ(b.r[14], 0x1004u);

  Cpu n;
  memory::write<u32>(0x1000, 0x1B000000);  // blne, Z set: not taken, no call
  n.z = true;
  n.r[15] = 0x1000;
  EXPECT_FALSE(arm::step(n));
  EXPECT_EQ(n.r[15], 0x1004u);
  EXPECT_EQ(n.r[14], 0u);
}

// The places where r15 reads something other than the plain PC value, or is not written back.
TEST_F(Interp, PcOddCases) {
  Cpu d;
  d.r[1] = 0x3000;
  d.r[14] = 0x77;
  arm(d, kCode, {0xE1C1E0F0});  // strd r14, [r1]: the second word is the PC value
  EXPECT_EQ(memory::read<u32>(0x3000), 0x77u);
  EXPECT_EQ(memory::read<u32>(0x3004), kCode + 8);

  Cpu s;
  s.r[1] = 0x3000;
  arm(s, kCode, {0xE581F000});  // str pc, [r1]
  EXPECT_EQ(memory::read<u32>(0x3000), kCode + 8);

  Cpu w;
  memory::write<u32>(kCode + 12, 0xABCD);
  arm(w, kCode, {0xE5BF0004});  // ldr r0, [pc, #4]!: no write-back to r15
  EXPECT_EQ(w.r[0], 0xABCDu);
  EXPECT_EQ(w.r[15], kCode + 4);
  Cpu post;
  memory::write<u32>(kCode + 8, 0x5A5A);
  arm(post, kCode, {0xE49F0004});  // ldr r0, [pc], #4: reads at the PC value, no write-back
  EXPECT_EQ(post.r[0], 0x5A5Au);
  EXPECT_EQ(post.r[15], kCode + 4);

  Cpu r;
  r.r[0] = 1;
  arm(r, kCode, {0xE1A00F10});  // mov r0, r0, lsl pc: the amount register is read directly (0x1004)
  EXPECT_EQ(r.r[0], 1u << 4);

  Cpu b;
  thumb(b, 0x1002, {0x4778});  // bx pc: the PC value 0x1006, to ARM state at 0x1004
  EXPECT_FALSE(b.thumb);
  EXPECT_EQ(b.r[15], 0x1004u);
}

TEST_F(Interp, ImmediateBlxSwitchesStateBothWays) {
  Cpu t;
  memory::write<u16>(0x1002, 0xF000);
  memory::write<u16>(0x1004, 0xE800);  // blx 0x1004 from Thumb
  t.r[15] = 0x1002;
  t.thumb = true;
  EXPECT_TRUE(arm::step(t));
  EXPECT_FALSE(t.thumb);
  EXPECT_EQ(t.r[15], 0x1004u);
  EXPECT_EQ(t.r[14], 0x1007u);

  Cpu a;
  memory::write<u32>(0x1000, 0xFB000000);  // blx with H set: a Thumb target at 0x100A
  a.r[15] = 0x1000;
  EXPECT_TRUE(arm::step(a));
  EXPECT_TRUE(a.thumb);
  EXPECT_EQ(a.r[15], 0x100Au);
  EXPECT_EQ(a.r[14], 0x1004u);
}

TEST_F(Interp, ExclusiveMonitorComparesOnlyTheAddress) {
  Cpu c;
  c.r[1] = 0x3000;
  c.r[3] = 0x55667788;
  // ldrexb r0, [r1]; str r3, [r1] (an ordinary store keeps the monitor); strex r2, r3, [r1]
  arm(c, kCode, {0xE1D10F9F, 0xE5813000, 0xE1812F93});
  EXPECT_EQ(c.r[2], 0u);
  EXPECT_FALSE(c.exclusive);
  // clrex closes it: the store-exclusive after it fails and stores nothing.
  c.r[3] = 0x11;
  arm(c, kCode, {0xE1910F9F, 0xF57FF01F, 0xE1812F93});
  EXPECT_EQ(c.r[2], 1u);
  EXPECT_EQ(memory::read<u32>(0x3000), 0x55667788u);
}

TEST_F(Interp, BlockTransfersAndTheBase) {
  Cpu c;
  c.r[13] = 0x3000;
  c.r[0] = 0x11;
  arm(c, kCode, {0xE92D2001});  // stmdb sp!, {r0, sp}
  EXPECT_EQ(memory::read<u32>(0x2FF8), 0x11u);
  EXPECT_EQ(memory::read<u32>(0x2FFC), 0x3000u);
  EXPECT_EQ(c.r[13], 0x2FF8u);

  Cpu l;
  l.r[0] = 0x3000;
  memory::write<u32>(0x3000, 0xAAAA);
  memory::write<u32>(0x3004, 0xBBBB);
  arm(l, kCode, {0xE8B00003});  // ldmia r0!, {r0, r1}
  EXPECT_EQ(l.r[0], 0xAAAAu);
  EXPECT_EQ(l.r[1], 0xBBBBu);

  Cpu e;
  e.r[0] = 0x3000;
  arm(e, kCode, {0xE8B00000});  // ldmia r0!, {}: nothing at all
  EXPECT_EQ(e.r[0], 0x3000u);

  Cpu s;
  s.r[4] = 0x3000;
  arm(s, kCode, {0xE884800F});  // stm r4, {r0-r3, pc}: pc stored as address + 8
  EXPECT_EQ(memory::read<u32>(0x3010), kCode + 8);
}

TEST_F(Interp, UnalignedAccessTouchesExactlyThoseBytes) {
  Cpu c;
  for (u32 i = 0; i < 8; i++) memory::write<u8>(0x1000 + i, u8(0x10 + i));
  c.r[1] = 0x1001;
  arm(c, 0x2000, {0xE5910000});  // ldr r0, [r1]
  EXPECT_EQ(c.r[0], 0x14131211u);
  c.r[2] = 0xA0B0C0D0;
  arm(c, 0x2000, {0xE1C120B2});  // strh r2, [r1, #2]: bytes 0x1003 and 0x1004
  EXPECT_EQ(memory::read<u32>(0x1000), 0xD0121110u);
  EXPECT_EQ(memory::read<u16>(0x1004), 0x15C0u);
}

TEST_F(Interp, ExclusiveMonitor) {
  Cpu c;
  c.r[1] = 0x3000;
  c.r[4] = 0x3004;
  c.r[3] = 0x55;
  memory::write<u32>(0x3004, 0x99);
  arm(c, kCode, {0xE1910F9F, 0xE1842F93});  // ldrex r0, [r1]; strex r2, r3, [r4]
  EXPECT_EQ(c.r[2], 1u);
  EXPECT_EQ(memory::read<u32>(0x3004), 0x99u);
  c.r[4] = 0x3000;
  arm(c, kCode, {0xE1910F9F, 0xE1842F93, 0xE1845F93});  // ... then strex r5, r3, [r4]
  EXPECT_EQ(c.r[2], 0u);
  EXPECT_EQ(c.r[5], 1u);
  EXPECT_EQ(memory::read<u32>(0x3000), 0x55u);
}

TEST_F(Interp, SystemRegisters) {
  Cpu c;
  c.tls = 0x1FF82000;
  arm(c, kCode, {0xEE1D0F70, 0xE10F1000});  // mrc tls; mrs r1, cpsr
  EXPECT_EQ(c.r[0], 0x1FF82000u);
  EXPECT_EQ(c.r[1], 0x10u);
  Cpu t;
  t.thumb = true;
  arm::execute(t, arm::decodeArm(0xE10F1000, 0), 0);
  EXPECT_EQ(t.r[1], 0x30u);
  Cpu m;
  m.r[0] = 0xF80F0000;
  arm(m, kCode, {0xE12CF000});  // msr cpsr_fs, r0
  EXPECT_TRUE(m.n && m.z && m.c && m.v && m.q);
  EXPECT_EQ(m.ge, 0xF);
  EXPECT_FALSE(m.thumb);
}

TEST_F(Interp, SaturationEdges) {
  struct Case {
    u32 word, rn, rm, want;
    bool q;
  };
  const Case cases[] = {
      {0xE1020051, 1, 0x7FFFFFFF, 0x7FFFFFFF, true},  // qadd r0, r1, r2: r1 + r2
      {0xE1420051, 0x40000000, 0, 0x7FFFFFFF, true},  // qdadd: the doubling saturates
      {0xE6A70011, 0, 300, 127, true},                // ssat r0, #8, r1
      {0xE6E80011, 0, u32(-5), 0, true},              // usat r0, #8, r1
      {0xE6A70011, 0, 100, 100, false},
  };
  for (const Case& k : cases) {
    Cpu c;
    c.r[1] = k.rm;
    c.r[2] = k.rn;
    arm(c, kCode, {k.word});
    EXPECT_EQ(c.r[0], k.want) << std::hex << k.word;
    EXPECT_EQ(c.q, k.q) << std::hex << k.word;
  }
}

TEST_F(Interp, ShifterTable) {
  struct Case {
    bool reg;
    u32 type, amt, v;
    bool cin;
    u32 want;
    bool cout;
  };
  const Case cases[] = {
      {true, 0, 0, 0x80000001, true, 0x80000001, true},
      {true, 0, 1, 0x80000001, false, 2, true},
      {true, 0, 32, 1, false, 0, true},
      {true, 0, 33, 1, true, 0, false},
      {true, 1, 32, 0x80000000, false, 0, true},
      {true, 1, 33, 0x80000000, true, 0, false},
      {true, 2, 40, 0x80000000, false, 0xFFFFFFFF, true},
      {true, 2, 255, 0x7FFFFFFF, true, 0, false},
      {true, 3, 32, 0x80000000, false, 0x80000000, true},
      {true, 3, 36, 0x18, true, 0x80000001, true},
      {false, 0, 0, 5, true, 5, true},
      {false, 1, 32, 0x80000000, false, 0, true},
      {false, 2, 32, 0x80000000, false, 0xFFFFFFFF, true},
      {false, 4, 0, 3, true, 0x80000001, true},
      {false, 3, 8, 0x1FF, false, 0xFF000001, true},
  };
  for (const Case& k : cases) {
    bool carry = k.cin;
    const u32 r =
        k.reg ? rt::shiftRegC(k.v, k.type, k.amt, carry) : rt::shiftImmC(k.v, k.type, k.amt, carry);
    EXPECT_EQ(r, k.want) << k.reg << " " << k.type << " " << k.amt;
    EXPECT_EQ(carry, k.cout) << k.reg << " " << k.type << " " << k.amt;
  }
  EXPECT_EQ(rt::lslR(1, 32), 0u);
  EXPECT_EQ(rt::lsrR(0x80000000, 200), 0u);
  EXPECT_EQ(rt::asrR(0x80000000, 200), 0xFFFFFFFFu);
  EXPECT_EQ(rt::rorR(0x12345678, 40), 0x78123456u);
}

// rt::adds takes a shorter path when the carry in is a constant (the compares, subtractions and
// plain additions); both paths must match ARM's AddWithCarry, computed here in 64 bits.
TEST_F(Interp, AddWithCarryFlagsOnBothPaths) {
  const u32 values[] = {0,          1,          2,          0x7FFFFFFE, 0x7FFFFFFF,
                        0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 0x12345678};
  volatile u32 varying = 0;
  for (u32 a : values) {
    for (u32 b : values) {
      for (u32 cin = 0; cin < 2; cin++) {
        const u64 usum = u64(a) + u64(b) + cin;
        const s64 ssum = s64(s32(a)) + s64(s32(b)) + cin;
        const u32 want = u32(usum);
        arm::Cpu got[2];
        u32 r[2];
        r[0] = cin ? rt::adds(got[0], a, b, 1) : rt::adds(got[0], a, b, 0);
        varying = cin;
        r[1] = rt::adds(got[1], a, b, varying);
        for (int k = 0; k < 2; k++) {
          SCOPED_TRACE(testing::Message() << std::hex << a << " + " << b << " + " << cin
                                          << (k ? " (carry in at run time)" : ""));
          EXPECT_EQ(r[k], want);
          EXPECT_EQ(got[k].n, (want >> 31) != 0);
          EXPECT_EQ(got[k].z, want == 0);
          EXPECT_EQ(got[k].c, usum != want);
          EXPECT_EQ(got[k].v, ssum != s64(s32(want)));
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// VFP

Instr vfp(Op op, u8 rd, u8 rn, u8 rm, bool dbl = false) {
  Instr i;
  i.op = op;
  i.rd = rd;
  i.rn = rn;
  i.rm = rm;
  i.dbl = dbl;
  i.cp = dbl ? 11 : 10;
  return i;
}

TEST_F(Interp, VfpCompareSetsFpscrFlagsOnly) {
  Cpu c;
  c.fpscr = 0x00C0001F;
  c.setF(0, 1.0f);
  c.setF(1, std::numeric_limits<float>::quiet_NaN());
  arm::execute(c, vfp(Op::Vcmp, 0, 0, 1), 0);
  EXPECT_EQ(c.fpscr, 0x30C0001Fu);
  Instr m = vfp(Op::Vmrs, 15, 1, 0);
  m.load = true;
  arm::execute(c, m, 0);
  EXPECT_TRUE(c.c && c.v);
  EXPECT_FALSE(c.n || c.z);
  c.setD(2, -3.0);
  Instr z = vfp(Op::Vcmpe, 2, 0, 0, true);
  z.zero = true;
  arm::execute(c, z, 0);
  EXPECT_EQ(c.fpscr >> 28, 0x8u);
}

TEST_F(Interp, VfpConversionToInteger) {
  struct Case {
    double x;
    bool sgn, rz;
    u32 rmode, want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {2.5, true, false, 0, 2},
      {3.5, true, false, 0, 4},
      {-2.5, true, true, 0, u32(-2)},
      {2.7, true, false, 3, 2},
      {2.7, true, false, 1, 3},
      {-1.0, false, false, 0, 0},
      {3.0e9, true, false, 0, 0x7FFFFFFF},
      {-3.0e9, true, true, 0, 0x80000000},
      {5.0e9, false, false, 0, 0xFFFFFFFF},
      {nan, true, false, 0, 0},
      {4294967294.6, false, false, 0, 0xFFFFFFFF},
      {-0.5, true, false, 0, 0},
  };
  for (const Case& k : cases) {
    Cpu c;
    c.fpscr = k.rmode << 22;
    c.setD(1, k.x);
    Instr i = vfp(Op::VcvtIF, 0, 0, 1, true);
    i.sgn = k.sgn;
    i.rz = k.rz;
    arm::execute(c, i, 0);
    EXPECT_EQ(c.s[0], k.want) << k.x << " sgn " << k.sgn << " rz " << k.rz << " mode " << k.rmode;
  }
}

TEST_F(Interp, VfpBitOperationsAndTwoRoundings) {
  Cpu c;
  c.s[2] = 0x00000001;
  c.s[3] = 0x7FF00000;  // D1: a signalling NaN
  arm::execute(c, vfp(Op::Vneg, 0, 0, 1, true), 0);
  EXPECT_EQ(c.s[0], 0x00000001u);
  EXPECT_EQ(c.s[1], 0xFFF00000u);
  c.s[5] = 0x7F800001;
  arm::execute(c, vfp(Op::Vmov, 4, 0, 5), 0);
  EXPECT_EQ(c.s[4], 0x7F800001u);

  const float a = 1.0f + 0x1p-23f;
  Cpu m;
  m.setF(1, a);
  m.setF(2, a);
  m.setF(0, -(1.0f + 0x1p-22f));
  arm::execute(m, vfp(Op::Vmla, 0, 1, 2), 0);
  EXPECT_EQ(m.s[0], 0u);  // fused would leave 2^-46
}

// Only the float-to-integer conversion reads the rounding mode; arithmetic always rounds to
// nearest.
TEST_F(Interp, VfpArithmeticIgnoresTheRoundingMode) {
  for (u32 mode = 0; mode < 4; mode++) {
    Cpu c;
    c.fpscr = mode << 22;
    c.setF(1, 1.0f);
    c.setF(2, 0x1.8p-24f);  // three quarters of a unit in the last place of 1.0
    arm::execute(c, vfp(Op::Vadd, 0, 1, 2), 0);
    EXPECT_EQ(c.f(0), 1.0f + 0x1p-23f) << "mode " << mode;
    c.setD(2, 1.0 + 0x1.8p-24);
    arm::execute(c, vfp(Op::VcvtFF, 3, 0, 2, true), 0);  // double to single
    EXPECT_EQ(c.f(3), 1.0f + 0x1p-23f) << "mode " << mode;
  }
}

TEST_F(Interp, VfpTransfers) {
  for (u32 k = 0; k < 20; k++) memory::write<u32>(0x4000 + 4 * k, 0x100 + k);
  Cpu c;
  c.r[0] = 0x4000;
  Instr l = vfp(Op::Vldm, 12, 0, 0, true);
  l.load = true;
  l.regs = 8;
  l.value = 16;
  l.mode = 1;
  l.w = true;
  arm::execute(c, l, 0);
  for (u32 k = 0; k < 8; k++) EXPECT_EQ(c.s[24 + k], 0x100 + k);
  EXPECT_EQ(c.r[0], 0x4040u);

  Cpu d;
  d.r[1] = 0x4010;
  Instr s = vfp(Op::Vstm, 1, 1, 0);
  s.regs = 3;
  s.value = 3;
  s.mode = 2;
  s.w = true;
  d.s[1] = 1, d.s[2] = 2, d.s[3] = 3;
  arm::execute(d, s, 0);
  EXPECT_EQ(memory::read<u32>(0x4004), 1u);
  EXPECT_EQ(memory::read<u32>(0x400C), 3u);
  EXPECT_EQ(d.r[1], 0x4004u);

  memory::write<u32>(0x8010, 0xAAAA5555);
  memory::write<u32>(0x8014, 0x12345678);
  Cpu p;
  p.r[15] = 0x8014;
  Instr v = vfp(Op::Vldr, 3, 15, 0, true);
  v.load = true;
  v.u = false;
  v.value = 8;
  arm::execute(p, v, 0x8010);  // base: the PC value 0x8018
  EXPECT_EQ(p.s[6], 0xAAAA5555u);
  EXPECT_EQ(p.s[7], 0x12345678u);

  Cpu r;
  Instr id = vfp(Op::Vmrs, 2, 0, 0);
  id.load = true;
  arm::execute(r, id, 0);
  EXPECT_EQ(r.r[2], 0x410120B4u);
  r.r[3] = 0;
  r.fpscr = 0x1234;
  arm::execute(r, vfp(Op::Vmsr, 3, 8, 0), 0);  // FPEXC: ignored
  EXPECT_EQ(r.fpscr, 0x1234u);
}

// The interpreter tests conditions with a table of its own: it must agree with conditionPassed
// (the kit's test, which generated code uses) for every condition and every N, Z, C, V.
TEST_F(Interp, ConditionsAgreeWithConditionPassed) {
  for (u32 cond = 0; cond < 16; cond++) {
    for (u32 flags = 0; flags < 16; flags++) {
      Cpu c;
      c.setFlags(flags << 28);
      Instr mov = arm::decodeArm(0xE3A00001, kCode);  // mov r0, #1
      mov.cond = u8(cond);  // 15 included, which no ARM word with this encoding carries
      c.r[15] = kCode + 4;
      arm::execute(c, mov, kCode);
      EXPECT_EQ(c.r[0] == 1, arm::conditionPassed(c, u8(cond))) << cond << " " << flags;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// step against decodeArm/decodeThumb followed by execute: step runs the common kinds without the
// dispatch on op, and must leave exactly what the plain path leaves.

bool sameCpu(const Cpu& a, const Cpu& b) {
  return std::memcmp(a.r, b.r, sizeof a.r) == 0 && a.n == b.n && a.z == b.z && a.c == b.c &&
         a.v == b.v && a.q == b.q && a.ge == b.ge && a.thumb == b.thumb &&
         std::memcmp(a.s, b.s, sizeof a.s) == 0 && a.fpscr == b.fpscr && a.tls == b.tls &&
         a.exclusive == b.exclusive && a.exclusiveAddr == b.exclusiveAddr;
}

u32 xorshift(u32& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// Memory addresses stay inside the mapped window: registers hold 0x2000 to 0x2FFF, a register
// offset is small, and forms whose offset a shift could blow up are skipped.
bool addressesStayNear(const Instr& i, Cpu& c, u32& seed) {
  const bool memoryKind = (i.op >= Op::Ldr && i.op <= Op::Strd) || i.op == Op::Pld;
  if (!memoryKind || i.imm || i.thumb) return true;
  if (i.rm == i.rn || i.rm == 15) return false;
  if (i.shift == u8(arm::Shift::kRor) || i.shift == u8(arm::Shift::kRrx)) return false;
  if (i.shift == u8(arm::Shift::kLsl) && i.amount > 4) return false;
  c.r[i.rm] = xorshift(seed) & 0x3F;
  return true;
}

TEST_F(Interp, StepMatchesDecodeAndExecute) {
  constexpr u32 kWindow = 0x8000, kAt = 0x6000;
  // Every value of bits 27-20 and 7-4 (what step dispatches ARM words on) eight times.
  constexpr int kArm = 4096 * 8, kThumb = 0x10000;
  std::vector<u8> start(kWindow), after(kWindow);
  u32 seed = 0x2468ACE1;
  for (u32 k = 0; k < kWindow; k += 4) {
    const u32 v = xorshift(seed);
    std::memcpy(&start[k], &v, 4);
  }
  int compared = 0;
  for (int n = 0; n < kArm + kThumb; n++) {
    const bool thumb = n >= kArm;
    // ARM: random words of every condition, but mostly "always"; Thumb: every first halfword.
    u32 word = xorshift(seed);
    const u32 key = u32(n) % 4096;
    if (!thumb) word = (word & ~0x0FF000F0u) | (key >> 4) << 20 | (key & 15) << 4;
    if (!thumb && (word & 0x300) != 0) word = (word & 0x0FFFFFFF) | 0xE0000000;
    const u16 first = u16(thumb ? n - kArm : 0);
    const u16 second = u16(word >> 16);
    const Instr probe = thumb ? arm::decodeThumb(first, second, kAt) : arm::decodeArm(word, kAt);

    Cpu c;
    for (u32& r : c.r) r = 0x2000 + (xorshift(seed) & 0xFFF);
    for (u32& s : c.s) s = xorshift(seed);
    const u32 flags = xorshift(seed);
    c.setFlags(flags);
    c.q = flags & 1;
    c.ge = u8(flags >> 1 & 15);
    c.fpscr = flags & 0xF0C00000;
    c.exclusive = flags & 32;
    c.exclusiveAddr = c.r[(flags >> 6) & 15];
    c.thumb = thumb;
    c.r[15] = kAt;
    if (!addressesStayNear(probe, c, seed)) continue;
    if (thumb) {
      std::memcpy(&start[kAt], &first, 2);
      std::memcpy(&start[kAt + 2], &second, 2);
    } else {
      std::memcpy(&start[kAt], &word, 4);
    }

    std::memcpy(memory::ptr(0), start.data(), kWindow);
    Cpu stepped = c;
    g_trace = {};
    const bool call = arm::step(stepped);
    const Trace steppedTrace = g_trace;
    std::memcpy(after.data(), memory::ptr(0), kWindow);

    std::memcpy(memory::ptr(0), start.data(), kWindow);
    Cpu plain = c;
    g_trace = {};
    plain.r[15] = kAt + probe.size;
    const bool plainCall = (probe.op == Op::Bl || probe.op == Op::Blx || probe.op == Op::BlxImm) &&
                           arm::conditionPassed(plain, probe.cond);
    arm::execute(plain, probe, kAt);

    SCOPED_TRACE(::testing::Message()
                 << (thumb ? "thumb " : "arm ") << std::hex
                 << (thumb ? first | u32(second) << 16 : word) << " " << arm::mnemonic(probe));
    ASSERT_TRUE(sameCpu(stepped, plain));
    ASSERT_EQ(call, plainCall);
    ASSERT_EQ(std::memcmp(after.data(), memory::ptr(0), kWindow), 0);
    ASSERT_EQ(steppedTrace.faults, g_trace.faults);
    ASSERT_EQ(steppedTrace.svcs, g_trace.svcs);
    ASSERT_EQ(steppedTrace.why, g_trace.why);
    compared++;
  }
  EXPECT_GT(compared, (kArm + kThumb) * 9 / 10);
}

}  // namespace
