// The vertex-shader interpreter, run on small programs assembled here, and the GPU's float
// formats.
#include "core/pica/shader.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/pica/lighting.h"
#include "core/pica/regs.h"

namespace {

using namespace pica;

const f32 kInf = std::numeric_limits<f32>::infinity();
const f32 kNaN = std::numeric_limits<f32>::quiet_NaN();

f32 bitsToFloat(u32 b) {
  f32 f;
  std::memcpy(&f, &b, 4);
  return f;
}
u32 floatToBits(f32 f) {
  u32 b;
  std::memcpy(&b, &f, 4);
  return b;
}

// ---- A small assembler ----
// Registers: inputs v0-v15 are 0x00-0x0F, temporaries r0-r15 0x10-0x1F, uniforms c0-c95
// 0x20-0x7F; destinations o0-o15 0x00-0x0F, r0-r15 0x10-0x1F.
constexpr u32 v(u32 n) { return n; }
constexpr u32 r(u32 n) { return 0x10 + n; }
constexpr u32 c(u32 n) { return 0x20 + n; }
constexpr u32 o(u32 n) { return n; }

// Swizzle from text such as "xyzw" (result x first).
u32 swz(const char* s) {
  u32 out = 0;
  for (int i = 0; i < 4; i++) {
    const u32 sel = s[i] == 'x' ? 0 : s[i] == 'y' ? 1 : s[i] == 'z' ? 2 : 3;
    out |= sel << (6 - 2 * i);
  }
  return out;
}
// Destination mask from text such as "xz".
u32 maskOf(const char* s) {
  u32 m = 0;
  for (; *s; s++) m |= *s == 'x' ? 8 : *s == 'y' ? 4 : *s == 'z' ? 2 : 1;
  return m;
}
u32 desc(const char* mask, const char* s1 = "xyzw", bool n1 = false, const char* s2 = "xyzw",
         bool n2 = false, const char* s3 = "xyzw", bool n3 = false) {
  return maskOf(mask) | u32(n1) << 4 | swz(s1) << 5 | u32(n2) << 13 | swz(s2) << 14 |
         u32(n3) << 22 | swz(s3) << 23;
}

u32 common(u32 op, u32 dest, u32 src1, u32 src2, u32 d, u32 addrSel = 0) {
  return op << 26 | dest << 21 | addrSel << 19 | src1 << 12 | src2 << 7 | d;
}
u32 inverted(u32 op, u32 dest, u32 src1, u32 src2, u32 d, u32 addrSel = 0) {
  return op << 26 | dest << 21 | addrSel << 19 | src1 << 14 | src2 << 7 | d;
}
u32 mad(u32 dest, u32 src1, u32 src2, u32 src3, u32 d, u32 addrSel = 0) {
  return 0x38u << 26 | dest << 24 | addrSel << 22 | src1 << 17 | src2 << 10 | src3 << 5 | d;
}
u32 madi(u32 dest, u32 src1, u32 src2, u32 src3, u32 d, u32 addrSel = 0) {
  return 0x30u << 26 | dest << 24 | addrSel << 22 | src1 << 17 | src2 << 12 | src3 << 5 | d;
}
u32 flow(u32 op, u32 dst, u32 num, u32 high = 0) { return op << 26 | high << 22 | dst << 10 | num; }
// Condition fields: op (0 or, 1 and, 2 x only, 3 y only), refx, refy.
u32 cond(u32 op, bool refx, bool refy) { return op | u32(refy) << 2 | u32(refx) << 3; }
u32 cmp(u32 src1, u32 src2, u32 opX, u32 opY, u32 d) {
  return 0x2Eu << 26 | opX << 24 | opY << 21 | src1 << 12 | src2 << 7 | d;
}

enum : u32 {
  kAdd = 0x00,
  kDp3 = 0x01,
  kDp4 = 0x02,
  kDph = 0x03,
  kDst = 0x04,
  kEx2 = 0x05,
  kLg2 = 0x06,
  kLitp = 0x07,
  kMul = 0x08,
  kSge = 0x09,
  kSlt = 0x0A,
  kFlr = 0x0B,
  kMax = 0x0C,
  kMin = 0x0D,
  kRcp = 0x0E,
  kRsq = 0x0F,
  kMova = 0x12,
  kMov = 0x13,
  kDphi = 0x18,
  kDsti = 0x19,
  kSgei = 0x1A,
  kSlti = 0x1B,
  kBreak = 0x20,
  kNop = 0x21,
  kEnd = 0x22,
  kBreakc = 0x23,
  kCall = 0x24,
  kCallc = 0x25,
  kCallu = 0x26,
  kIfu = 0x27,
  kIfc = 0x28,
  kLoop = 0x29,
  kJmpc = 0x2C,
  kJmpu = 0x2D,
};
const u32 kEndWord = kEnd << 26;

// Program words and descriptors, placed as the register file would: each changed word noted.
struct Program {
  std::vector<std::pair<u32, u32>> words;  // index, word
  std::vector<u32> descs;
  u32 at = 0;
  Program& add(u32 w) {
    words.push_back({at++, w});
    return *this;
  }
  Program& place(u32 index, u32 w) {
    at = index;
    return add(w);
  }
  u32 descriptor(u32 d) {
    descs.push_back(d);
    return u32(descs.size() - 1);
  }
};

class Shader : public ::testing::Test {
 protected:
  f32 in[16][4] = {};
  f32 out[16][4] = {};

  void SetUp() override {
    pica::reset();
    // Uniform i holds (i, 10 i, -i, 1) so indexed reads show which one was read.
    for (int i = 0; i < 96; i++) {
      g_vs.c[i][0] = f32(i);
      g_vs.c[i][1] = f32(10 * i);
      g_vs.c[i][2] = f32(-i);
      g_vs.c[i][3] = 1.0f;
    }
  }

  void load(const Program& p) {
    for (u32 i = 0; i < 4096; i++)
      if (g_vs.code[i] != 0) {
        g_vs.code[i] = 0;
        noteVsCodeWrite(i);
      }
    for (auto [i, w] : p.words)
      if (g_vs.code[i] != w) {
        g_vs.code[i] = w;
        noteVsCodeWrite(i);
      }
    for (size_t i = 0; i < p.descs.size(); i++) g_vs.operandDescs[i] = p.descs[i];
    noteVsOperandWrite();
    analyzeVertexProgram();
  }

  void run() {
    std::memset(out, 0, sizeof out);
    runVertexShader(in, out);
  }
  void setIn(int n, f32 x, f32 y, f32 z, f32 w) {
    in[n][0] = x;
    in[n][1] = y;
    in[n][2] = z;
    in[n][3] = w;
  }
};

// Equal bits, or both NaN.
bool same(f32 a, f32 b) { return (a != a && b != b) || floatToBits(a) == floatToBits(b); }

#define EXPECT_VEC(reg, x, y, z, w)                                    \
  do {                                                                 \
    const f32 e_[4] = {x, y, z, w};                                    \
    for (int i_ = 0; i_ < 4; i_++)                                     \
      EXPECT_TRUE(same((reg)[i_], e_[i_]))                             \
          << "component " << i_ << ": " << (reg)[i_] << " " << e_[i_]; \
  } while (0)

struct ArithCase {
  const char* name;
  u32 opcode;
  f32 a[4], b[4], c[4];
  const char* mask;
  f32 expected[4];
};

// Expected values worked by hand. Inputs: a in v0, b in v1, c in v2; output to o0 which starts at
// zero, so disabled components read 0.
const ArithCase kArith[] = {
    {"ADD", kAdd, {1, 2, 3, 4}, {0.5f, -2, 10, -8}, {}, "xyzw", {1.5f, 0, 13, -4}},
    {"DP3", kDp3, {1, 2, 3, 4}, {5, 6, 7, 8}, {}, "xyzw", {38, 38, 38, 38}},
    {"DP3 masked", kDp3, {1, 2, 3, 4}, {5, 6, 7, 8}, {}, "yw", {0, 38, 0, 38}},
    {"DP4", kDp4, {1, 2, 3, 4}, {5, 6, 7, 8}, {}, "xyzw", {70, 70, 70, 70}},
    {"DPH", kDph, {1, 2, 3, 4}, {5, 6, 7, 8}, {}, "xyzw", {46, 46, 46, 46}},
    {"DST", kDst, {1, 2, 3, 4}, {5, 6, 7, 8}, {}, "xyzw", {1, 12, 3, 8}},
    {"EX2", kEx2, {3, 9, 9, 9}, {}, {}, "xyzw", {8, 8, 8, 8}},
    {"EX2 negative", kEx2, {-2, 0, 0, 0}, {}, {}, "x", {0.25f, 0, 0, 0}},
    {"LG2", kLg2, {8, 1, 1, 1}, {}, {}, "xyzw", {3, 3, 3, 3}},
    {"LG2 of zero", kLg2, {0, 1, 1, 1}, {}, {}, "x", {-kInf, 0, 0, 0}},
    {"LG2 of a negative", kLg2, {-1, 1, 1, 1}, {}, {}, "x", {kNaN, 0, 0, 0}},
    {"LITP", kLitp, {-1, 200, 2, kNaN}, {}, {}, "xyzw", {0, bitsToFloat(0x42FFFE01), 2, 0}},
    {"LITP low clamp",
     kLitp,
     {kNaN, -500, -3, 5},
     {},
     {},
     "xyzw",
     {0, bitsToFloat(0xC2FFFE01), 0, 5}},
    {"MUL", kMul, {0, kInf, kNaN, 2}, {kInf, 0, 0, -3}, {}, "xyzw", {0, 0, kNaN, -6}},
    {"MUL infinities",
     kMul,
     {kInf, -kInf, kInf, 1},
     {2, 2, -kInf, 0},
     {},
     "xyzw",
     {kInf, -kInf, -kInf, 0}},
    {"SGE", kSge, {1, 2, kNaN, 4}, {1, 3, 1, 3}, {}, "xyzw", {1, 0, 0, 1}},
    {"SLT", kSlt, {1, 2, kNaN, 4}, {1, 3, 1, 3}, {}, "xyzw", {0, 1, 0, 0}},
    {"FLR", kFlr, {1.5f, -1.5f, 2, -0.25f}, {}, {}, "xyzw", {1, -2, 2, -1}},
    {"MAX", kMax, {1, kNaN, 3, -1}, {2, 5, 1, -2}, {}, "xyzw", {2, 5, 3, -1}},
    {"MIN", kMin, {1, kNaN, 3, -1}, {2, 5, 1, -2}, {}, "xyzw", {1, 5, 1, -2}},
    {"RCP", kRcp, {4, 2, 2, 2}, {}, {}, "xyzw", {0.25f, 0.25f, 0.25f, 0.25f}},
    {"RCP of zero", kRcp, {0, 1, 1, 1}, {}, {}, "x", {kInf, 0, 0, 0}},
    {"RSQ", kRsq, {4, 1, 1, 1}, {}, {}, "xyzw", {0.5f, 0.5f, 0.5f, 0.5f}},
    {"RSQ of a negative", kRsq, {-4, 1, 1, 1}, {}, {}, "x", {kNaN, 0, 0, 0}},
    {"MOV", kMov, {1, -2, 3, kInf}, {}, {}, "xyzw", {1, -2, 3, kInf}},
    {"MOV masked", kMov, {1, 2, 3, 4}, {}, {}, "xw", {1, 0, 0, 4}},
    {"unused opcode 0x10", 0x10, {1, 2, 3, 4}, {}, {}, "xyzw", {0, 0, 0, 0}},
    {"unused opcode 0x1F", 0x1F, {1, 2, 3, 4}, {}, {}, "xyzw", {0, 0, 0, 0}},
    {"MAD", 0x38, {1, 2, 0, kNaN}, {3, 4, kInf, 0}, {10, 20, 5, 1}, "xyzw", {13, 28, 5, kNaN}},
};

TEST_F(Shader, InstructionTable) {
  for (const ArithCase& t : kArith) {
    SCOPED_TRACE(t.name);
    Program p;
    const u32 d = p.descriptor(desc(t.mask));
    if (t.opcode == 0x38) p.add(mad(o(0), v(0), v(1), v(2), d));
    else p.add(common(t.opcode, o(0), v(0), v(1), d));
    p.add(kEndWord);
    load(p);
    std::memcpy(in[0], t.a, 16);
    std::memcpy(in[1], t.b, 16);
    std::memcpy(in[2], t.c, 16);
    run();
    EXPECT_VEC(out[0], t.expected[0], t.expected[1], t.expected[2], t.expected[3]);
  }
}

TEST_F(Shader, SwizzleNegateAndSources) {
  Program p;
  // o0 = -v0.wzyx; o1 = r0 after r0 = v1.xxyy + c3.yyyy; o2 = c7 (uniform source directly).
  p.add(common(kMov, o(0), v(0), 0, p.descriptor(desc("xyzw", "wzyx", true))));
  p.add(common(kAdd, r(0), c(3), v(1), p.descriptor(desc("xyzw", "yyyy", false, "xxyy"))));
  p.add(common(kMov, o(1), r(0), 0, p.descriptor(desc("xyzw"))));
  p.add(common(kMov, o(2), c(7), 0, p.descriptor(desc("xyzw"))));
  // Inverted format: the second source reaches uniforms. SGEI o3 = (v2 >= c2).
  p.add(inverted(kSgei, o(3), v(2), c(2), p.descriptor(desc("xyzw"))));
  // MADI: the third source reaches uniforms. o4 = v0 * v1 + c1.
  p.add(madi(o(4), v(0), v(1), c(1), p.descriptor(desc("xyzw"))));
  // RCP and DP4 after the swizzle: a.x is v0.w.
  p.add(common(kRcp, o(5), v(0), 0, p.descriptor(desc("xyzw", "wxyz"))));
  p.add(common(kDp4, o(6), v(0), v(1), p.descriptor(desc("xz", "wxyz", false, "xxxx", true))));
  p.add(kEndWord);
  load(p);
  setIn(0, 1, 2, 0, 4);
  setIn(1, 5, 6, 7, 8);
  setIn(2, 2, 20, -3, 0);
  run();
  EXPECT_VEC(out[0], -4, -0.0f, -2, -1);  // -v0.wzyx, -0 from 0
  EXPECT_VEC(out[1], 35, 35, 36, 36);     // c3.y = 30
  EXPECT_VEC(out[2], 7, 70, -7, 1);
  EXPECT_VEC(out[3], 1, 1, 0, 0);  // c2 = (2, 20, -2, 1)
  EXPECT_VEC(out[4], 6, 22, -1, 33);
  EXPECT_VEC(out[5], 0.25f, 0.25f, 0.25f, 0.25f);
  EXPECT_VEC(out[6], -35, 0, -35, 0);  // (4 + 1 + 2 + 0) x -5
}

TEST_F(Shader, InvertedDotAndDistance) {
  Program p;
  const u32 d = p.descriptor(desc("xyzw"));
  p.add(inverted(kDphi, o(0), v(0), c(2), d));  // c2 = (2, 20, -2, 1)
  p.add(inverted(kDsti, o(1), v(0), c(2), d));
  p.add(inverted(kSlti, o(2), v(0), c(2), d));
  p.add(kEndWord);
  load(p);
  setIn(0, 1, 2, 3, 4);
  run();
  EXPECT_VEC(out[0], 37, 37, 37, 37);  // 2 + 40 - 6 + 1
  EXPECT_VEC(out[1], 1, 40, 3, 1);
  EXPECT_VEC(out[2], 1, 1, 0, 0);
}

TEST_F(Shader, AddressRegisters) {
  Program p;
  const u32 all = p.descriptor(desc("xyzw"));
  const u32 x = p.descriptor(desc("x"));
  const u32 y = p.descriptor(desc("y"));
  const u32 xy = p.descriptor(desc("xy"));
  p.add(common(kMova, 0, v(0), 0, xy));         // a0 = (1, -3) from v0 = (1.9, -3.7)
  p.add(common(kMov, o(0), c(95), 0, all, 1));  // c95 + 1: out of range, zeros
  p.add(common(kMov, o(1), c(10), 0, all, 2));  // c10 - 3 = c7
  p.add(common(kMova, 0, v(1), 0, y));          // only a0.y changes: 5
  p.add(common(kMov, o(2), c(0), 0, all, 1));   // a0.x still 1: c1
  p.add(common(kMov, o(3), c(0), 0, all, 2));   // c5
  p.add(common(kMova, 0, v(2), 0, x));          // NaN: a0.x = INT_MIN
  p.add(common(kMov, o(4), c(50), 0, all, 1));  // zeros
  p.add(common(kMova, 0, v(3), 0, xy));         // 3e9 and -3e9: out of the s32 range
  p.add(common(kMov, o(5), c(50), 0, all, 1));  // zeros
  p.add(common(kMov, o(6), c(50), 0, all, 2));  // zeros
  p.add(common(kMov, o(7), v(0), 0, all, 1));   // inputs are never offset
  p.add(kEndWord);
  load(p);
  setIn(0, 1.9f, -3.7f, 0, 0);
  setIn(1, 100, 5.5f, 0, 0);
  setIn(2, kNaN, 0, 0, 0);
  setIn(3, 3e9f, -3e9f, 0, 0);
  run();
  EXPECT_VEC(out[0], 0, 0, 0, 0);
  EXPECT_VEC(out[1], 7, 70, -7, 1);
  EXPECT_VEC(out[2], 1, 10, -1, 1);
  EXPECT_VEC(out[3], 5, 50, -5, 1);
  EXPECT_VEC(out[4], 0, 0, 0, 0);
  EXPECT_VEC(out[5], 0, 0, 0, 0);
  EXPECT_VEC(out[6], 0, 0, 0, 0);
  EXPECT_VEC(out[7], 1.9f, -3.7f, 0, 0);
}

TEST_F(Shader, ReadsBeforeWrites) {
  // r0 = (1, 2, 3, 4); r0 = r0.wzyx + r0: every source component read before any is written.
  Program p;
  const u32 all = p.descriptor(desc("xyzw"));
  p.add(common(kMov, r(0), v(0), 0, all));
  p.add(common(kAdd, r(0), r(0), r(0), p.descriptor(desc("xyzw", "wzyx"))));
  p.add(common(kMov, o(0), r(0), 0, all));
  p.add(kEndWord);
  load(p);
  setIn(0, 1, 2, 3, 4);
  run();
  EXPECT_VEC(out[0], 5, 5, 5, 5);
}

TEST_F(Shader, CompareOps) {
  // For each op: CMP v0 op v1 into both conditions, then JMPC on x only and on y only.
  struct Case {
    f32 a, b;
    bool expect[8];
  };
  const Case cases[] = {
      {1, 2, {false, true, true, true, false, false, true, true}},
      {2, 2, {true, false, false, true, false, true, true, true}},
      {3, 2, {false, true, false, false, true, true, true, true}},
      {kNaN, 2, {false, true, false, false, false, false, true, true}},
  };
  for (const Case& t : cases) {
    for (u32 op = 0; op < 8; op++) {
      SCOPED_TRACE(testing::Message() << t.a << " op " << op << " " << t.b);
      Program p;
      const u32 all = p.descriptor(desc("xyzw"));
      p.add(cmp(v(0), v(1), op, op, all));
      p.add(flow(kJmpc, 4, 0, cond(2, true, false)));  // x condition true: skip the write
      p.add(common(kMov, o(0), c(1), 0, all));
      p.add(kEndWord);
      p.add(flow(kJmpc, 7, 0, cond(3, false, false)));  // 4: y condition false: skip
      p.add(common(kMov, o(1), c(2), 0, all));
      p.add(kEndWord);
      p.add(kEndWord);  // 7
      load(p);
      setIn(0, t.a, t.a, 0, 0);
      setIn(1, t.b, t.b, 0, 0);
      run();
      // x true: o0 untouched and o1 written when y is true too.
      EXPECT_EQ(out[0][0], t.expect[op] ? 0.0f : 1.0f);
      EXPECT_EQ(out[1][0], t.expect[op] ? 2.0f : 0.0f);
    }
  }
}

TEST_F(Shader, ConditionCombinations) {
  // cond.x, cond.y from CMP of (v0 == 1, v0.y == 1); then IFC with each op and reference pair.
  for (u32 cx = 0; cx < 2; cx++)
    for (u32 cy = 0; cy < 2; cy++)
      for (u32 op = 0; op < 4; op++)
        for (u32 rx = 0; rx < 2; rx++)
          for (u32 ry = 0; ry < 2; ry++) {
            Program p;
            const u32 all = p.descriptor(desc("xyzw"));
            p.add(cmp(c(1), v(0), 0, 0, all));          // equal
            p.add(flow(kIfc, 3, 1, cond(op, rx, ry)));  // if: [2, 3), else [3, 4)
            p.add(common(kMov, o(0), c(1), 0, all));    // 2
            p.add(common(kMov, o(0), c(2), 0, all));    // 3
            p.add(kEndWord);                            // 4
            load(p);
            setIn(0, f32(cx), f32(cy * 10), 0, 0);
            run();
            const bool ex = rx == cx, ey = ry == cy;
            const bool holds = op == 0 ? (ex || ey) : op == 1 ? (ex && ey) : op == 2 ? ex : ey;
            EXPECT_EQ(out[0][0], holds ? 1.0f : 2.0f)
                << "cx " << cx << " cy " << cy << " op " << op << " rx " << rx << " ry " << ry;
          }
}

TEST_F(Shader, LoopRunsWithCounter) {
  // LOOP with (x 3, y 0, z 2): body runs 4 times with aL = 0, 2, 4, 6; aL ends at 8.
  g_vs.intUniforms[1] = 3 | 0 << 8 | 2 << 16;
  Program p;
  const u32 all = p.descriptor(desc("xyzw"));
  p.add(flow(kLoop, 3, 0, 1));                    // 0: loop, body 1..3
  p.add(common(kAdd, r(0), c(0), r(0), all, 3));  // r0 += c[aL]
  p.add(common(kAdd, r(1), c(1), r(1), all));     // count
  p.add(flow(kNop, 0, 0));                        // 3: last of the body
  p.add(common(kMov, o(0), r(0), 0, all));
  p.add(common(kMov, o(1), r(1), 0, all));
  p.add(common(kMov, o(2), c(0), 0, all, 3));  // c[aL]
  p.add(kEndWord);
  load(p);
  run();
  EXPECT_EQ(out[0][0], 0 + 2 + 4 + 6);
  EXPECT_EQ(out[1][0], 4);
  EXPECT_EQ(out[2][0], 8);
}

TEST_F(Shader, LoopNegativeIncrementAndNesting) {
  g_vs.intUniforms[0] = 2 | 10 << 8 | u32(u8(s8(-3))) << 16;  // 3 times: aL = 10, 7, 4 -> 1
  g_vs.intUniforms[2] = 1 | 0 << 8 | 0 << 16;                 // 2 times
  Program p;
  const u32 all = p.descriptor(desc("xyzw"));
  p.add(flow(kLoop, 4, 0, 2));                    // 0: outer, body 1..4
  p.add(flow(kLoop, 3, 0, 0));                    // 1: inner, body 2..3
  p.add(common(kAdd, r(0), c(0), r(0), all, 3));  // 2: r0 += c[aL]
  p.add(common(kAdd, r(1), c(1), r(1), all));     // 3: count
  p.add(common(kAdd, r(2), c(1), r(2), all));     // 4: outer count
  p.add(common(kMov, o(0), r(0), 0, all));
  p.add(common(kMov, o(1), r(1), 0, all));
  p.add(common(kMov, o(2), r(2), 0, all));
  p.add(kEndWord);
  load(p);
  run();
  EXPECT_EQ(out[0][0], 2 * (10 + 7 + 4));
  EXPECT_EQ(out[1][0], 6);
  EXPECT_EQ(out[2][0], 2);
}

TEST_F(Shader, BreakLeavesTheInnermostLoop) {
  g_vs.intUniforms[0] = 9;  // 10 iterations
  Program p;
  const u32 all = p.descriptor(desc("xyzw"));
  p.add(flow(kLoop, 5, 0, 0));                    // 0: body 1..5
  p.add(common(kAdd, r(0), c(1), r(0), all));     // 1: r0 += 1
  p.add(cmp(c(3), r(0), 0, 0, all));              // 2: cond.x = r0 == 3
  p.add(flow(kIfc, 5, 0, cond(2, true, false)));  // 3: if cond.x: [4, 5)
  p.add(flow(kBreak, 0, 0));                      // 4: break from inside the if
  p.add(common(kAdd, r(1), c(1), r(1), all));     // 5: runs only without the break
  p.add(common(kMov, o(0), r(0), 0, all));        // 6
  p.add(common(kMov, o(1), r(1), 0, all));
  p.add(kEndWord);
  load(p);
  run();
  EXPECT_EQ(out[0][0], 3);
  EXPECT_EQ(out[1][0], 2);
}

TEST_F(Shader, BreakcAndBreakWithoutLoop) {
  g_vs.intUniforms[0] = 9;
  Program p;
  const u32 all = p.descriptor(desc("xyzw"));
  p.add(flow(kLoop, 3, 0, 0));                       // 0: body 1..3
  p.add(common(kAdd, r(0), c(1), r(0), all));        // 1
  p.add(cmp(c(4), r(0), 0, 0, all));                 // 2
  p.add(flow(kBreakc, 0, 0, cond(2, true, false)));  // 3: break when r0 == 4
  p.add(common(kMov, o(0), r(0), 0, all));           // 4
  p.add(flow(kCall, 8, 2));                          // 5: call [8, 10)
  p.add(common(kMov, o(2), c(9), 0, all));           // 6: the call's return, never reached
  p.add(kEndWord);                                   // 7
  p.add(flow(kBreak, 0, 0));                         // 8: no loop: stack emptied, go on at 9
  p.add(common(kMov, o(1), c(5), 0, all));           // 9
  p.add(common(kMov, o(3), c(6), 0, all));           // 10: past the call's end, nothing to return
  p.add(kEndWord);
  load(p);
  run();
  EXPECT_EQ(out[0][0], 4);
  EXPECT_EQ(out[1][0], 5);
  EXPECT_EQ(out[2][0], 0);
  EXPECT_EQ(out[3][0], 6);
}

TEST_F(Shader, CallsAndConditionalCalls) {
  g_vs.bools[3] = 1;
  Program p;
  const u32 all = p.descriptor(desc("xyzw"));
  p.add(flow(kCall, 20, 2));                          // 0: o0 = c1 in [20, 22)
  p.add(cmp(c(0), v(0), 0, 1, all));                  // 1: x: 0 == 0 true, y: 0 != 0 false
  p.add(flow(kCallc, 30, 1, cond(3, false, false)));  // 2: y false == refy: o1 = c2
  p.add(flow(kCallc, 40, 1, cond(1, true, true)));    // 3: both: not taken
  p.add(flow(kCallu, 50, 1, 3));                      // 4: bool 3 set: o3 = c4
  p.add(flow(kCallu, 60, 1, 4));                      // 5: bool 4 clear
  p.add(kEndWord);                                    // 6
  p.place(20, common(kMov, o(0), c(1), 0, all));
  p.add(common(kAdd, r(0), c(1), r(0), all));  // 21: still inside the call
  p.add(common(kMov, o(9), c(9), 0, all));     // 22: outside, never reached
  p.place(30, common(kMov, o(1), c(2), 0, all));
  p.place(40, common(kMov, o(2), c(3), 0, all));
  p.place(50, common(kMov, o(3), c(4), 0, all));
  p.place(60, common(kMov, o(4), c(5), 0, all));
  load(p);
  run();
  EXPECT_EQ(out[0][0], 1);
  EXPECT_EQ(out[1][0], 2);
  EXPECT_EQ(out[2][0], 0);
  EXPECT_EQ(out[3][0], 4);
  EXPECT_EQ(out[4][0], 0);
  EXPECT_EQ(out[9][0], 0);
}

// A chain of n subroutines, each calling the next: the stack holds 16 entries, so with 17 the
// last call is a plain jump and nothing returns from it.
TEST_F(Shader, CallDepthLimit) {
  for (u32 n : {15u, 16u, 17u}) {
    SCOPED_TRACE(n);
    Program p;
    const u32 all = p.descriptor(desc("xyzw"));
    p.add(flow(kCall, 10, 2));                // 0
    p.add(common(kMov, o(0), r(0), 0, all));  // 1: after the whole chain returned
    p.add(kEndWord);                          // 2
    for (u32 k = 1; k <= n; k++) {
      p.place(10 * k, common(kAdd, r(0), c(1), r(0), all));
      p.add(k < n ? flow(kCall, 10 * (k + 1), 2) : common(kMov, o(1), c(5), 0, all));
    }
    p.add(common(kMov, o(2), c(7), 0, all));  // reached only by falling through
    p.add(kEndWord);
    load(p);
    run();
    if (n <= 16) {
      EXPECT_EQ(out[0][0], f32(n));
      EXPECT_EQ(out[2][0], 0);
    } else {
      EXPECT_EQ(out[0][0], 0);
      EXPECT_EQ(out[2][0], 7);
    }
    EXPECT_EQ(out[1][0], 5);
  }
}

TEST_F(Shader, IfBlocks) {
  struct Case {
    u32 boolValue, num;
    f32 o0, o1, o2;
  };
  // IFU at 0 with dst 3: if part [1, 3), else part [3, 3 + num); afterwards 5 writes o2.
  const Case cases[] = {
      {1, 2, 1, 0, 3},  // true: if part, else skipped
      {0, 2, 0, 2, 3},  // false: only the else part
      {0, 0, 0, 2, 3},  // false with num 0: nothing of the block; goes on at dst
      {1, 0, 1, 2, 3},  // true with num 0: runs on into dst
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << "bool " << t.boolValue << " num " << t.num);
    g_vs.bools[7] = u8(t.boolValue);
    Program p;
    const u32 all = p.descriptor(desc("xyzw"));
    p.add(flow(kIfu, 3, t.num, 7));           // 0
    p.add(common(kMov, o(0), c(1), 0, all));  // 1
    p.add(flow(kNop, 0, 0));                  // 2
    p.add(common(kMov, o(1), c(2), 0, all));  // 3
    p.add(flow(kNop, 0, 0));                  // 4
    p.add(common(kMov, o(2), c(3), 0, all));  // 5
    p.add(kEndWord);
    load(p);
    run();
    EXPECT_EQ(out[0][0], t.o0);
    EXPECT_EQ(out[1][0], t.o1);
    EXPECT_EQ(out[2][0], t.o2);
  }
}

TEST_F(Shader, FullStackIfAndLoop) {
  // Fill the stack with 16 nested calls, then: a true if runs both parts, a false if jumps to
  // dst, and a loop runs its body once with aL set.
  g_vs.bools[0] = 1;
  g_vs.intUniforms[0] = 5 | 30 << 8;
  Program p;
  const u32 all = p.descriptor(desc("xyzw"));
  for (u32 k = 0; k < 16; k++) p.add(flow(kCall, k + 1, 100));  // ends far away
  p.add(flow(kIfu, 19, 1, 0));                                  // 16: true: if part 17..18, else 19
  p.add(common(kMov, o(0), c(1), 0, all));                      // 17
  p.add(flow(kNop, 0, 0));                                      // 18
  p.add(common(kMov, o(1), c(2), 0, all));                      // 19: else part runs too
  p.add(flow(kIfu, 23, 1, 1));                                  // 20: bool 1 false: jump to 23
  p.add(common(kMov, o(2), c(3), 0, all));                      // 21: skipped
  p.add(flow(kNop, 0, 0));                                      // 22
  p.add(common(kMov, o(3), c(4), 0, all));                      // 23
  p.add(flow(kLoop, 25, 0, 0));                                 // 24: body 25 once
  p.add(common(kAdd, r(0), c(0), r(0), all, 3));                // 25: r0 += c[aL] = c30
  p.add(common(kMov, o(4), r(0), 0, all));                      // 26
  p.add(kEndWord);
  load(p);
  run();
  EXPECT_EQ(out[0][0], 1);
  EXPECT_EQ(out[1][0], 2);
  EXPECT_EQ(out[2][0], 0);
  EXPECT_EQ(out[3][0], 4);
  EXPECT_EQ(out[4][0], 30);
}

TEST_F(Shader, Jumps) {
  g_vs.bools[2] = 1;
  Program p;
  const u32 all = p.descriptor(desc("xyzw"));
  p.add(flow(kJmpu, 3, 0, 2));              // 0: bit 0 clear: jump when bool 2 is true
  p.add(common(kMov, o(0), c(1), 0, all));  // 1: skipped
  p.add(kEndWord);
  p.add(flow(kJmpu, 6, 1, 2));              // 3: bit 0 set: jump when bool 2 is false
  p.add(common(kMov, o(1), c(2), 0, all));  // 4: runs
  p.add(flow(kJmpu, 8, 1, 5));              // 5: bool 5 false: jump
  p.add(common(kMov, o(2), c(3), 0, all));  // 6: skipped
  p.add(kEndWord);
  p.add(common(kMov, o(3), c(4), 0, all));  // 8
  p.add(kEndWord);
  load(p);
  run();
  EXPECT_EQ(out[0][0], 0);
  EXPECT_EQ(out[1][0], 2);
  EXPECT_EQ(out[2][0], 0);
  EXPECT_EQ(out[3][0], 4);
}

TEST_F(Shader, EndAndRunaways) {
  {
    Program p;
    p.add(kEndWord);
    p.add(common(kMov, o(0), c(1), 0, p.descriptor(desc("xyzw"))));
    load(p);
    run();
    for (auto& reg : out) EXPECT_VEC(reg, 0, 0, 0, 0);
  }
  {
    // No END: runs until the counter passes 4095 (word 0 with descriptor 0 writes nothing).
    Program p;
    const u32 none = p.descriptor(0);
    const u32 all = p.descriptor(desc("xyzw"));
    p.add(common(kMov, o(0), c(1), 0, all));
    p.place(4095, common(kMov, o(1), c(2), 0, all));
    (void)none;
    load(p);
    run();
    EXPECT_EQ(out[0][0], 1);
    EXPECT_EQ(out[1][0], 2);
  }
  {
    // An endless loop stops after the step limit; r0 counts the additions done by then.
    Program p;
    const u32 all = p.descriptor(desc("xyzw"));
    p.add(common(kAdd, o(0), c(1), v(0), all));  // 0
    p.add(common(kAdd, r(0), c(1), r(0), all));  // 1
    p.add(common(kMov, o(1), r(0), 0, all));     // 2
    p.add(flow(kJmpu, 1, 0, 0));                 // 3: bool 0 false, bit 0 set: always
    p.words.back().second |= 1;
    load(p);
    run();
    EXPECT_EQ(out[0][0], 1);
    // 1 step before the loop, then 3 per round.
    EXPECT_EQ(out[1][0], f32((kVsMaxSteps - 1) / 3));
  }
}

TEST_F(Shader, EntryPoint) {
  Program p;
  const u32 all = p.descriptor(desc("xyzw"));
  p.add(common(kMov, o(0), c(1), 0, all));
  p.add(kEndWord);
  p.add(common(kMov, o(1), c(2), 0, all));
  p.add(kEndWord);
  load(p);
  g_regs[reg::VSH_ENTRYPOINT] = 0xABCD0002;  // bits 0-15 only
  run();
  EXPECT_EQ(out[0][0], 0);
  EXPECT_EQ(out[1][0], 2);
}

TEST_F(Shader, DecodedProgramFollowsChanges) {
  Program p;
  const u32 all = p.descriptor(desc("xyzw"));
  p.add(common(kMov, o(0), c(1), 0, all));
  p.add(common(kMov, o(1), c(2), 0, all));
  p.add(kEndWord);
  load(p);
  run();
  EXPECT_EQ(out[0][0], 1);

  // A word changed without being noted is not decoded again: the old operands stay.
  const u64 before = g_vsChanges;
  g_vs.code[0] = common(kMov, o(0), c(11), 0, all);
  analyzeVertexProgram();
  run();
  EXPECT_EQ(out[0][0], 1);

  // Noting another word decodes only that one.
  g_vs.code[1] = common(kMov, o(1), c(12), 0, all);
  noteVsCodeWrite(1);
  EXPECT_EQ(g_vsChanges, before + 1);
  analyzeVertexProgram();
  run();
  EXPECT_EQ(out[0][0], 1);
  EXPECT_EQ(out[1][0], 12);

  // A changed descriptor decodes the whole program up to the highest word ever written.
  g_vs.operandDescs[all] = desc("xy");
  noteVsOperandWrite();
  EXPECT_EQ(g_vsChanges, before + 2);
  analyzeVertexProgram();
  run();
  EXPECT_VEC(out[0], 11, 110, 0, 0);
  EXPECT_VEC(out[1], 12, 120, 0, 0);
  EXPECT_GE(vsCodeHighIndex(), 2u);
}

TEST_F(Shader, HighIndexOnlyGrows) {
  const u32 start = vsCodeHighIndex();
  noteVsCodeWrite(start + 5 > 4095 ? 4095 : start + 5);
  const u32 high = vsCodeHighIndex();
  EXPECT_GE(high, start);
  noteVsCodeWrite(0);
  EXPECT_EQ(vsCodeHighIndex(), high);
}

// ---- The GPU's float formats ----

TEST(FloatFormats, Float24) {
  struct Case {
    u32 in;
    u32 bits;
  };
  const Case cases[] = {
      {0x3F0000, 0x3F800000},  // 1.0
      {0xBF0000, 0xBF800000},  // -1.0
      {0x3F8000, 0x3FC00000},  // 1.5
      {0x400000, 0x40000000},  // 2.0
      {0x7F0000, 0x7F800000},  // +infinity
      {0xFF0000, 0xFF800000},  // -infinity
      {0x7F0001, 0x7F800080},  // NaN with its mantissa
      {0x000000, 0x00000000},  // +0
      {0x800000, 0x80000000},  // -0
      {0x00FFFF, 0x00000000},  // exponent 0: the mantissa is dropped
      {0x80ABCD, 0x80000000},
      {0x010000, 0x20800000},               // smallest normal: 2^-62
      {0x7EFFFF, 0x5F7FFF80},               // largest finite: (2 - 2^-16) 2^63
      {0xFF000000 | 0x3F0000, 0x3F800000},  // bits above 23 are ignored
  };
  for (const Case& t : cases)
    EXPECT_EQ(floatToBits(float24ToFloat32(t.in)), t.bits) << std::hex << t.in;
}

TEST(FloatFormats, Float16AndFloat20) {
  EXPECT_EQ(float16ToFloat32(0x3C00), 1.0f);
  EXPECT_EQ(floatToBits(float16ToFloat32(0x8000)), 0x80000000u);
  EXPECT_EQ(float16ToFloat32(0x7C00), 65536.0f);  // exponent 31 is a plain large value
  EXPECT_EQ(float16ToFloat32(0xC200), -3.0f);

  EXPECT_EQ(float20ToFloat32(0x3F800), 1.5f);
  EXPECT_EQ(floatToBits(float20ToFloat32(0)), 0u);
  EXPECT_EQ(floatToBits(float20ToFloat32(0x80000)), 0u);  // sign alone is +0
  EXPECT_EQ(float20ToFloat32(0xBF000), -1.0f);
  EXPECT_EQ(float20ToFloat32(0x40000), 2.0f);
  EXPECT_EQ(floatToBits(float20ToFloat32(0x00001)), 0x20000800u);  // exponent 0: no denormals
  EXPECT_EQ(floatToBits(float20ToFloat32(0x7F000)),
            0x5F800000u);  // exponent 127: 2^64, no infinity
}

}  // namespace
