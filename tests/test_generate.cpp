// The C++ generator: the walk over each function, its labels, tick counts and fall-through, the
// dispatch, the patch switch, table jumps, and the files it writes. Code is made here word by
// word; the code map marks literals and tables where a test needs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/patches.h"
#include "core/util/sha256.h"
#include "recomp/generate.h"

namespace {

constexpr u32 kText = 0x1000;

// A code image of text only, with a code map; functions are added by the tests.
struct Image {
  std::vector<u8> bytes = std::vector<u8>(0x400, 0);
  std::vector<u8> map = std::vector<u8>(0x200, 0);
  GenInput in;
  GenContext g;
  std::set<u32> callees;

  Image() { sync(); }
  void sync() {
    in.textAddr = kText;
    in.textSize = u32(bytes.size());
    in.dataAddr = kText + u32(bytes.size());
    in.image = bytes.data();
    in.imageSize = bytes.size();
    in.map = &map;
    g.textAddr = in.textAddr;
    g.textSize = in.textSize;
    g.dataAddr = in.dataAddr;
    g.image = in.image;
    g.imageSize = in.imageSize;
  }
  void arm(u32 a, std::initializer_list<u32> words) { arm(a, std::vector<u32>(words)); }
  void arm(u32 a, const std::vector<u32>& words) {
    for (u32 w : words) {
      std::memcpy(&bytes[a - kText], &w, 4);
      a += 4;
    }
  }
  void thumb(u32 a, std::initializer_list<u16> halves) {
    for (u16 h : halves) {
      std::memcpy(&bytes[a - kText], &h, 2);
      a += 2;
    }
  }
  void mark(u32 a, u32 bytesLong, u8 cls) {
    for (u32 k = 0; k < bytesLong; k += 2) map[(a - kText + k) / 2] = cls;
  }
  void function(u32 a, bool t) {
    in.functions.push_back({a, t, false});
    g.moduleKeys.insert(a | (t ? 1u : 0u));
  }
  std::string text(u32 a, bool t) {
    const FunctionBody f = walkFunction(g, in, a, t);
    return functionText(g, in, f, callees);
  }
};

constexpr u32 kBxLr = 0xE12FFF1E;
constexpr u32 kMovR0_5 = 0xE3A00005;
constexpr u32 kNop = 0xE1A00000;  // mov r0, r0

const char kDispatchHead[] =
    "dispatch:\n    {\n        const u32 k = arm::pcKey(c);\n        if (k == ret) return;\n"
    "        switch (k) {\n";
const char kDispatchTail[] =
    "            default: break;\n        }\n        rt::jumpOut(c, ret);\n    }\n}\n\n";

TEST(Generate, FrameOfASimpleFunction) {
  Image m;
  m.arm(0x1000, {kMovR0_5, kBxLr});
  m.function(0x1000, false);
  EXPECT_EQ(m.text(0x1000, false),
            std::string("TQ_INLINE void a_00001000(arm::Cpu& c) {\n    const u32 ret = c.r[14];\n"
                        "    rt::Regs l;\n    l.r[14] = c.r[14];\n"
                        "L_00001000: arm::tick(c, 2);\n"
                        "    { const u32 b = 0x00000005u; const u32 r = b; l.r[0] = r; }\n"
                        "    { rt::interwork(c, l.r[14]); c.r[0] = l.r[0]; goto dispatch; }\n"
                        "dispatch:\n    {\n        const u32 k = arm::pcKey(c);\n"
                        "        if (k == ret) return;\n        l.r[14] = c.r[14];\n"
                        "        switch (k) {\n") +
                "            case 0x00001000u: goto L_00001000;\n" + kDispatchTail);
  EXPECT_EQ(m.g.instructions, 2u);
}

TEST(Generate, FunctionWithoutInstructions) {
  // An entry on a literal, on a table, or outside the text: the frame and the dispatch alone.
  const std::string empty =
      std::string("void a_00001000(arm::Cpu& c) {\n    const u32 ret = c.r[14];\n") +
      kDispatchHead + kDispatchTail;
  for (u8 cls : {kClassLiteral, kClassTable}) {
    Image m;
    m.arm(0x1000, {kMovR0_5, kBxLr});
    m.mark(0x1000, 4, cls);
    EXPECT_EQ(m.text(0x1000, false), empty) << int(cls);
  }
  Image m;
  EXPECT_EQ(m.text(0x1400, false),
            std::string("void a_00001400(arm::Cpu& c) {\n    const u32 ret = c.r[14];\n") +
                kDispatchHead + kDispatchTail);
}

// The text of an ARM function at 0x1000 whose code may call the function at 0x1100 (bx lr).
std::string callerText(const std::vector<u32>& code) {
  Image m;
  m.arm(0x1000, code);
  m.arm(0x1100, {kBxLr});
  m.function(0x1000, false);
  m.function(0x1100, false);
  return m.text(0x1000, false);
}

TEST(Generate, SmallFunctionsThatCallNothingAreCopiedIntoTheirCallers) {
  // Code at 0x1000 (ARM) and the function's size; the function at 0x1100 is another one.
  const std::vector<u32> small = {kMovR0_5, kBxLr};
  std::vector<u32> large(kInlineInstructions, kNop);
  large.push_back(kBxLr);
  const struct {
    const char* what;
    std::vector<u32> code;
    bool inlined;
  } kCases[] = {
      {"small", small, true},
      {"one instruction over", large, false},
      {"a call", {0xEB00003E /* bl 0x1100 */, kBxLr}, false},
      {"a call through a register", {0xE12FFF33 /* blx r3 */, kBxLr}, false},
      {"a tail jump", {0xEA00003E /* b 0x1100 */}, false},
      {"a call of code of no function", {0xEB00007E /* bl 0x1200 */, kBxLr}, false},
      {"a system call", {0xEF000001 /* svc 1 */, kBxLr}, false},
  };
  for (const auto& k : kCases) {
    const std::string t = callerText(k.code);
    EXPECT_EQ(t.rfind(k.inlined ? "TQ_INLINE void a_00001000(" : "void a_00001000(", 0), 0u)
        << k.what << "\n"
        << t;
  }
}

TEST(Generate, FlagsThatNothingReadsAreNotComputed) {
  // adds r0, r0, #1 first; its flags are dropped only when a later instruction of the run sets
  // them all before anything reads one or the run ends.
  constexpr u32 kAdds = 0xE2900001, kCmp = 0xE3500000 /* cmp r0, #0 */;
  const struct {
    const char* what;
    std::initializer_list<u32> code;
    bool kept;
  } kCases[] = {
      {"a compare sets them again", {kAdds, kCmp, kBxLr}, false},
      {"a load between", {kAdds, 0xE5932000 /* ldr r2, [r3] */, kCmp, kBxLr}, false},
      {"a logical operation sets N and Z, then a compare",
       {kAdds, 0xE1B01002 /* movs r1, r2 */, kCmp, kBxLr},
       false},
      {"the function returns", {kAdds, kBxLr}, true},
      {"a logical operation sets only N and Z", {kAdds, 0xE1B01002, kBxLr}, true},
      {"adc reads C", {kAdds, 0xE2A11000 /* adc r1, r1, #0 */, kCmp, kBxLr}, true},
      {"a condition reads them", {kAdds, 0x02811001 /* addeq r1, r1, #1 */, kCmp, kBxLr}, true},
  };
  for (const auto& k : kCases) {
    Image m;
    m.arm(0x1000, k.code);
    m.function(0x1000, false);
    const std::string t = m.text(0x1000, false);
    EXPECT_EQ(t.find("const u32 r = rt::adds(l, a, b, 0); l.r[0] = r;") != std::string::npos,
              k.kept)
        << k.what << "\n"
        << t;
    if (std::find(k.code.begin(), k.code.end(), kCmp) != k.code.end()) {
      EXPECT_NE(t.find("rt::adds(l, a, ~b, 1)"), std::string::npos)
          << "the compare before the return keeps its flags: " << k.what;
    }
  }
}

TEST(Generate, TheCopyOfTheRegistersIsStoredWhereOthersCanSeeIt) {
  const struct {
    const char* what;
    std::vector<u32> code;
    std::vector<const char*> texts;
  } kCases[] = {
      {"a call stores what was written since the entry; registers read after it stay in c",
       {0xE92D4010 /* push {r4, lr} */, 0xE1A04000 /* mov r4, r0 */, 0xEB00003C /* bl 0x1100 */,
        0xE0800004 /* add r0, r0, r4 */, 0xE8BD8010 /* pop {r4, pc} */},
       {"    { const u32 b = c.r[0]; const u32 r = b; c.r[4] = r; }\n",
        "    l.r[14] = 0x0000100Cu; c.thumb = false; c.r[14] = l.r[14]; rt::callf(c, 0x00001100u, "
        "a_00001100); if (arm::pcKey(c) != 0x0000100Cu) goto dispatch;\n"}},
      {"a loop keeps its registers in the copy; what was written before it is stored once, on "
       "the way in, and the rest where the function leaves",
       {0xE3A02007 /* mov r2, #7 */, 0xE3A01000 /* mov r1, #0 */, 0xE0811000 /* add r1, r1, r0 */,
        0xE2500001 /* subs r0, r0, #1 */, 0x1AFFFFFC /* bne 0x1008 */, kBxLr},
       {"    c.r[2] = l.r[2];\nL_00001008: arm::tick(c, 4);\n"
        "    { const u32 a = l.r[1]; const u32 b = l.r[0]; const u32 r = a + b; l.r[1] = r; }\n",
        "    { rt::interwork(c, l.r[14]); c.r[0] = l.r[0]; c.r[1] = l.r[1]; c.n = l.n; c.z = l.z; "
        "c.c = l.c; c.v = l.v; goto dispatch; }\n"}},
  };
  for (const auto& k : kCases) {
    const std::string t = callerText(k.code);
    for (const char* want : k.texts)
      EXPECT_NE(t.find(want), std::string::npos) << k.what << "\n" << t;
  }
}

TEST(Generate, LabelsGotoAndTicks) {
  Image m;
  // 0x1000: add r0, r0, #1; 0x1004: bx lr; entry 0x1008: cmp r0, #0; beq 0x1014 (a literal);
  // b 0x1000.
  m.arm(0x1000, {0xE2800001, kBxLr, 0xE3500000, 0x0A000000, 0xEAFFFFFA, 0x12345678});
  m.mark(0x1014, 4, kClassLiteral);
  m.function(0x1008, false);
  const std::string t = m.text(0x1008, false);
  // The code before the entry comes first: the text loads the copy of what it reads and jumps
  // to the entry.
  EXPECT_EQ(t.find("    goto L_00001008;\n"),
            t.find('\n') + 1 +
                std::string("    const u32 ret = c.r[14];\n    rt::Regs l;\n    l.r[0] = c.r[0]; "
                            "l.r[14] = c.r[14];\n")
                    .size())
      << t;
  EXPECT_NE(t.find("L_00001000: arm::tick(c, 2);\n"), std::string::npos) << t;
  EXPECT_NE(t.find("L_00001008: arm::tick(c, 3);\n"), std::string::npos) << t;
  EXPECT_NE(t.find("    if (l.z) { { c.r[15] = 0x00001014u; c.n = l.n; c.z = l.z; c.c = l.c; c.v = "
                   "l.v; goto dispatch; } }\n"),
            std::string::npos)
      << "a branch into data goes through the dispatch, with the flags the compare wrote\n"
      << t;
  EXPECT_EQ(t.find("case 0x00001014u"), std::string::npos) << "no case for an undecoded label";
  EXPECT_NE(t.find("    goto L_00001000;\n"), std::string::npos) << t;
}

TEST(Generate, RunIntoDataLeavesThroughTheDispatch) {
  Image m;
  m.arm(0x1000, {kMovR0_5, 0x12345678});
  m.mark(0x1004, 4, kClassLiteral);
  m.function(0x1000, false);
  const std::string t = m.text(0x1000, false);
  EXPECT_NE(t.find("l.r[0] = r; }\n    c.r[15] = 0x00001004u; c.r[0] = l.r[0]; goto dispatch;\n"
                   "dispatch:"),
            std::string::npos)
      << t;
}

TEST(Generate, FallThroughIntoAnotherFunctionIsATailJump) {
  Image m;
  m.arm(0x1000, {kMovR0_5, kMovR0_5, kBxLr});
  m.function(0x1000, false);
  m.function(0x1004, false);
  const std::string t = m.text(0x1000, false);
  EXPECT_NE(t.find("    { c.thumb = false; c.r[0] = l.r[0]; rt::jumpf(c, 0x00001004u, a_00001004); "
                   "if (arm::pcKey(c) != ret) rt::jumpOut(c, ret); return; }\n"),
            std::string::npos)
      << t;
  EXPECT_EQ(m.callees.count(0x1004), 1u);
}

TEST(Generate, ThumbCallWhoseSecondHalfIsReached) {
  Image m;
  // 0x1000: bl 0x1100 (two halfwords); 0x1004: b 0x1002.
  m.thumb(0x1000, {0xF000, 0xF87E, 0xE7FD});
  m.function(0x1000, true);
  const std::string t = m.text(0x1000, true);
  const size_t call = t.find("arm::call(c, 0x00001101u)");
  ASSERT_NE(call, std::string::npos) << t;
  EXPECT_EQ(t.find("\n    goto L_00001004;\n", call), t.find('\n', call)) << t;
  EXPECT_NE(t.find("L_00001002: arm::tick(c, 1);\n"), std::string::npos) << t;
  EXPECT_NE(t.find("            case 0x00001005u: goto L_00001004;\n"), std::string::npos) << t;
}

TEST(Generate, ThumbSwitchCallReturnsIntoItsCases) {
  Image m;
  // 0x1000: bl 0x1100 (a switch helper); at 0x1004 the table: count 2, entries 2, 3, 4
  // (halfwords from 0x1004); the cases at 0x1008, 0x100A, 0x100C.
  m.thumb(0x1000, {0xF000, 0xF87E});
  m.bytes[0x4] = 2;
  m.bytes[0x5] = 2;
  m.bytes[0x6] = 3;
  m.bytes[0x7] = 4;
  m.mark(0x1004, 4, kClassTable);
  m.thumb(0x1008, {0x4770, 0x4770, 0x4770});
  m.function(0x1000, true);
  const FunctionBody f = walkFunction(m.g, m.in, 0x1000, true);
  EXPECT_EQ(f.switchCalls, std::set<u32>{0x1000});
  EXPECT_EQ(f.labels, (std::set<u32>{0x1000, 0x1008, 0x100A, 0x100C}));
  const std::string t = functionText(m.g, m.in, f, m.callees);
  EXPECT_NE(
      t.find("{ l.r[14] = 0x00001005u; c.r[14] = l.r[14]; rt::callf(c, 0x00001101u, t_00001100); "
             "goto dispatch; }"),
      std::string::npos)
      << t;
  EXPECT_EQ(t.find("goto L_00001004"), std::string::npos) << "a switch call does not fall through";
}

std::vector<u32> dispatchCases(const std::string& t);

TEST(Generate, TableJumps) {
  {
    // ldr pc, [pc, r0, lsl #2] with a table of three words, one of them Thumb.
    Image m;
    m.arm(0x1000, {0xE79FF100, kNop, 0x00001014, 0x00001019, 0x00001018, kBxLr, kBxLr});
    m.mark(0x1008, 12, kClassTable);
    m.function(0x1000, false);
    const FunctionBody f = walkFunction(m.g, m.in, 0x1000, false);
    EXPECT_EQ(f.labels, (std::set<u32>{0x1000, 0x1014, 0x1018}));
    EXPECT_EQ(m.g.tableJumps, 1u);
  }
  {
    // cmp r0, #3; addls pc, pc, r0, lsl #2; bx lr; then four branches to a bx lr.
    Image m;
    m.arm(0x1000,
          {0xE3500003, 0x908FF100, kBxLr, 0xEA000002, 0xEA000001, 0xEA000000, 0xEAFFFFFF, kBxLr});
    m.function(0x1000, false);
    const FunctionBody f = walkFunction(m.g, m.in, 0x1000, false);
    EXPECT_EQ(f.labels, (std::set<u32>{0x1000, 0x100C, 0x1010, 0x1014, 0x1018, 0x101C}));
    EXPECT_EQ(m.g.tableJumps, 1u);
  }
  {
    // A compare that asks for 0x7F000000 cases: beyond code discovery's cap, no case at all
    // (and no endless walk).
    Image m;
    m.arm(0x1000, {0xE350047F, 0x308FF100, kBxLr, 0xEAFFFFFF});
    m.function(0x1000, false);
    const FunctionBody f = walkFunction(m.g, m.in, 0x1000, false);
    EXPECT_EQ(f.labels, (std::set<u32>{0x1000}));
    EXPECT_EQ(m.g.tableJumps, 1u);
  }
  {
    // A write of the compared register between compare and jump: the count of branch words.
    Image m;
    m.arm(0x1000, {0xE3500063, 0xE3A00001, 0x908FF100, kBxLr, 0xEA000000, 0xEAFFFFFF, kBxLr});
    m.function(0x1000, false);
    const FunctionBody f = walkFunction(m.g, m.in, 0x1000, false);
    EXPECT_EQ(f.labels, (std::set<u32>{0x1000, 0x1010, 0x1014, 0x1018}));
  }
  {
    // clang's form: cmp r0, #2; bhi 0x1020; add r3, pc, #0; ldr pc, [r3, r0, lsl #2]; a table of
    // three words (one Thumb) right after it; the cases, and the dispatch lands on them.
    Image m;
    m.arm(0x1000, {0xE3500002, 0x8A000005, 0xE28F3000, 0xE793F100, 0x00001020, 0x00001025,
                   0x00001024, 0xE1A00000, kBxLr, kBxLr});
    m.mark(0x1010, 12, kClassTable);
    m.function(0x1000, false);
    const FunctionBody f = walkFunction(m.g, m.in, 0x1000, false);
    EXPECT_EQ(f.labels, (std::set<u32>{0x1000, 0x1020, 0x1024}));
    EXPECT_EQ(m.g.tableJumps, 1u);
    EXPECT_EQ(dispatchCases(m.text(0x1000, false)), (std::vector<u32>{0x1000, 0x1020, 0x1024}));
  }
  {
    // The same load after an add into another register is no table: a computed jump (the
    // label is the bhi's).
    Image m;
    m.arm(0x1000, {0xE3500002, 0x8A000005, 0xE28F4000, 0xE793F100, 0x00001020, 0x00001025,
                   0x00001024, 0xE1A00000, kBxLr, kBxLr});
    m.mark(0x1010, 12, kClassTable);
    m.function(0x1000, false);
    const FunctionBody f = walkFunction(m.g, m.in, 0x1000, false);
    EXPECT_EQ(f.labels, (std::set<u32>{0x1000, 0x1020}));
    EXPECT_EQ(m.g.tableJumps, 0u);
  }
}

// The cases of the dispatch in a function text, in order.
std::vector<u32> dispatchCases(const std::string& t) {
  std::vector<u32> keys;
  for (size_t at = t.find("case 0x", t.find("\ndispatch:")); at != std::string::npos;
       at = t.find("case 0x", at + 1))
    keys.push_back(u32(std::stoul(t.substr(at + 7, 8), nullptr, 16)));
  return keys;
}

TEST(Generate, DispatchCasesAreWhereComputedJumpsLand) {
  {
    // mov r0, #5; loop: subs r0, r0, #1; beq out; b loop; out: bl 0x2000; bx lr. The entry and
    // the return from the call get cases; the loop and its exit, reached only by the function's
    // own branches, get labels without cases.
    Image m;
    m.arm(0x1000, {kMovR0_5, 0xE2500001, 0x0A000000, 0xEAFFFFFC, 0xEB0003FA, kBxLr});
    m.function(0x1000, false);
    const std::string t = m.text(0x1000, false);
    EXPECT_NE(t.find("L_00001004: arm::tick(c, 3);\n"), std::string::npos) << t;
    EXPECT_NE(t.find("L_00001010: arm::tick(c, 1);\n"), std::string::npos) << t;
    EXPECT_EQ(dispatchCases(t), (std::vector<u32>{0x1000, 0x1014})) << t;
  }
  {
    // cmp r0, #3; addls pc, pc, r0, lsl #2; bx lr; four branches to a bx lr: the four cases of
    // the table get cases, the bx lr they branch to does not.
    Image m;
    m.arm(0x1000,
          {0xE3500003, 0x908FF100, kBxLr, 0xEA000002, 0xEA000001, 0xEA000000, 0xEAFFFFFF, kBxLr});
    m.function(0x1000, false);
    EXPECT_EQ(dispatchCases(m.text(0x1000, false)),
              (std::vector<u32>{0x1000, 0x100C, 0x1010, 0x1014, 0x1018}));
  }
}

TEST(Generate, PatchedWordIsCompiledBothWays) {
  Image m;
  m.arm(0x1000, {kMovR0_5, 0xE3500000, kBxLr});
  const patches::Word words[] = {{0x1004, 0xE3500001}};  // cmp r0, #0 becomes cmp r0, #1
  patches::Patch p{"test patch", 0x1000, 3, {}, words, 1};
  sha256(p.checkSha256, &m.bytes[0], 12);
  patches::setTable(&p, 1);
  m.function(0x1000, false);
  const std::string t = m.text(0x1000, false);
  patches::setTable(nullptr, 0);
  EXPECT_NE(t.find("    if (patches::g_on[0].load(std::memory_order_relaxed)) { { const u32 a = "
                   "l.r[0]; const u32 b = 0x00000001u; rt::adds(l, a, ~b, 1); } } else { { const "
                   "u32 a = l.r[0]; const u32 b = 0x00000000u; rt::adds(l, a, ~b, 1); } }\n"),
            std::string::npos)
      << t;
  EXPECT_EQ(m.g.instructions, 3u) << "the replacement is not counted";
}

std::string readText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Generate, FilesAndTheFunctionTable) {
  Image m;
  m.arm(0x1000, {kMovR0_5, kBxLr, 0xEBFFFFFC, kBxLr});  // 0x1008: bl 0x1000
  m.in.functions = {{0x1000, false, false}, {0x1008, false, false}, {0x100C, false, true}};
  m.in.codeHash = 0x0123456789ABCDEFull;
  const fs::path dir = fs::absolute("gen_files");
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  std::ofstream(dir / "game_007.cpp") << "old";
  std::ofstream(dir / "notes.txt") << "kept";
  GenerateStats stats;
  std::string error;
  ASSERT_TRUE(generateCode(m.in, dir, stats, error)) << error;
  EXPECT_EQ(stats.functions, 2u);
  EXPECT_EQ(stats.instructions, 4u);
  EXPECT_EQ(stats.files, 1u);
  EXPECT_FALSE(fs::exists(dir / "game_007.cpp")) << "old sources go";
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  const std::string game = readText(dir / "game_000.cpp");
  EXPECT_EQ(
      game.rfind(
          std::string(kBanner) +
              "#include \"core/arm/interpreter.h\"\n#include \"core/arm/rt.h\"\n#include "
              "\"core/patches.h\"\n\nvoid a_00001000(arm::Cpu& c);\n\nTQ_INLINE void a_00001000(",
          0),
      0u)
      << game;
  char madeFrom[32];
  std::snprintf(madeFrom, sizeof madeFrom, "0x%016llXull",
                static_cast<unsigned long long>(m.in.codeHash ^ patches::tableId()));
  EXPECT_EQ(
      readText(dir / "functions.cpp"),
      std::string(kBanner) +
          "#include \"core/arm/module.h\"\n\nvoid a_00001000(arm::Cpu& c);\nvoid "
          "a_00001008(arm::Cpu& c);\n\nextern const arm::FnEntry tq_table[] = {\n    "
          "{0x00001000u, a_00001000},\n    {0x00001008u, a_00001008},\n};\nextern const size_t "
          "tq_tableCount = sizeof tq_table / sizeof *tq_table;\nextern const u64 tq_madeFrom = " +
          madeFrom + ";\n");
}

TEST(Generate, FilesAreCutAtFortyThousandInstructions) {
  struct Case {
    u32 first;  // instructions of the first function
    u32 files;
  };
  for (const Case& k : {Case{kFileInstructions, 2}, Case{kFileInstructions - 1, 1}}) {
    Image m;
    m.bytes.assign(4 * (kFileInstructions + 2), 0);
    m.map.assign(m.bytes.size() / 2, 0);
    m.sync();
    for (u32 i = 0; i + 1 < k.first; i++) m.arm(kText + 4 * i, {kNop});
    m.arm(kText + 4 * (k.first - 1), {kBxLr, kBxLr});
    m.in.functions = {{kText, false, false}, {kText + 4 * k.first, false, false}};
    const fs::path dir = fs::absolute("gen_cut");
    std::error_code ec;
    fs::remove_all(dir, ec);
    GenerateStats stats;
    std::string error;
    ASSERT_TRUE(generateCode(m.in, dir, stats, error)) << error;
    EXPECT_EQ(stats.files, k.files) << k.first;
    EXPECT_EQ(fs::exists(dir / "game_001.cpp"), k.files == 2) << k.first;
    EXPECT_FALSE(fs::exists(dir / "game_002.cpp")) << "no empty file at the end";
  }
}

TEST(Generate, InputFromCodeDiscovery) {
  CodeImage image;
  image.textAddr = 0x1000;
  image.textSize = 0x20;
  image.dataAddr = 0x2000;
  image.image.assign(0x1000, 0);
  image.codeHash = 0x55;
  CodeAnalysis analysis;
  analysis.image = &image;
  analysis.map.assign(0x10, 0);
  analysis.functions[discoveryKey(0x1000, false)] = {0x1000, 0, 3, 0, 0, 0};
  analysis.functions[discoveryKey(0x1008, true)] = {0x1008, 1, 2, 1, 0, 1};
  const GenInput in = genInput(image, analysis);
  EXPECT_EQ(in.textAddr, 0x1000u);
  EXPECT_EQ(in.textSize, 0x20u);
  EXPECT_EQ(in.dataAddr, 0x2000u);
  EXPECT_EQ(in.image, image.image.data());
  EXPECT_EQ(in.imageSize, 0x1000u);
  EXPECT_EQ(in.codeHash, 0x55u);
  EXPECT_EQ(in.map, &analysis.map);
  ASSERT_EQ(in.functions.size(), 2u);
  EXPECT_TRUE(in.functions[0].address == 0x1000 && !in.functions[0].thumb && !in.functions[0].skip);
  EXPECT_TRUE(in.functions[1].address == 0x1008 && in.functions[1].thumb && in.functions[1].skip);
}

TEST(Generate, UnwritableFolderIsAnError) {
  Image m;
  m.arm(0x1000, {kBxLr});
  m.in.functions = {{0x1000, false, false}};
  const fs::path file = fs::absolute("gen_blocker");
  std::ofstream(file) << "a file where the folder should be";
  GenerateStats stats;
  std::string error;
  EXPECT_FALSE(generateCode(m.in, file / "gen", stats, error));
  EXPECT_EQ(error, "Could not write the generated code.");
}

}  // namespace
