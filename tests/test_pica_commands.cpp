// The PICA register file and the command-list walker, with command lists built here.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/memory.h"
#include "core/pica/regs.h"

namespace {

using namespace pica;

constexpr u32 kList = 0x14000000;  // linear heap: physical 0x20000000
constexpr u32 kListPhys = 0x20000000;
constexpr u32 kArea = 0x10000;

// A command list in the making, in the PICA command format.
struct ListBuilder {
  std::vector<u32> words;
  // One command: params[0] goes with the header, the rest are the extra words.
  ListBuilder& cmd(u32 id, std::initializer_list<u32> params, u32 mask = 0xF,
                   bool consecutive = false) {
    std::vector<u32> p(params);
    words.push_back(p[0]);
    words.push_back(id | mask << 16 | u32(p.size() - 1) << 20 | (consecutive ? 1u << 31 : 0));
    for (size_t i = 1; i < p.size(); ++i) words.push_back(p[i]);
    if (words.size() & 1) words.push_back(0xDEADBEEF);  // padding to 8 bytes
    return *this;
  }
  u32 bytes() const { return u32(words.size() * 4); }
  // Places the list at addr and returns its size.
  u32 place(u32 addr) const {
    std::memcpy(memory::ptr(addr), words.data(), bytes());
    return bytes();
  }
};

u32 floatBits(f32 f) {
  u32 u;
  std::memcpy(&u, &f, 4);
  return u;
}

// float24 of a normal float32 (or zero), written out here by its definition: 1 sign, 7 exponent
// (bias 63), 16 mantissa bits.
u32 toFloat24(f32 f) {
  const u32 u = floatBits(f);
  if ((u & 0x7FFFFFFF) == 0) return (u >> 31) << 23;
  const u32 exponent = (u >> 23 & 0xFF) - 127 + 63;
  return (u >> 31) << 23 | exponent << 16 | (u & 0x7FFFFF) >> 7;
}

class PicaCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory::init());
    memory::unmapAll();
    ASSERT_TRUE(memory::map(kList, kArea));
    std::memset(memory::ptr(kList), 0, kArea);
    resetGpuState();
  }
  void TearDown() override { memory::unmapAll(); }
  void run(const ListBuilder& b, u32 addr = kList) { runCommandList(addr, b.place(addr)); }
};

TEST_F(PicaCommands, ByteMasksMergeAndAZeroMaskStillRunsTheSideEffect) {
  ListBuilder b;
  b.cmd(reg::COLOR_OPERATION, {0x11223344})
      .cmd(reg::COLOR_OPERATION, {0xAABBCCDD}, 0x5)
      .cmd(reg::BLEND_FUNC, {0xFFFFFFFF}, 0x8)
      .cmd(reg::NUMVERTICES, {7})
      .cmd(reg::DRAWARRAYS, {0x12345678}, 0x0)
      .cmd(reg::DRAWELEMENTS, {1}, 0x1);
  run(b);
  EXPECT_EQ(g_regs[reg::COLOR_OPERATION], 0x11BB33DDu);
  EXPECT_EQ(g_regs[reg::BLEND_FUNC], 0xFF000000u);
  EXPECT_EQ(g_regs[reg::DRAWARRAYS], 0u);  // mask 0: unchanged
  EXPECT_EQ(g_regs[reg::DRAWELEMENTS], 1u);
  EXPECT_EQ(gpuStats().work, 14u);  // both triggers drew the vertex count
}

TEST_F(PicaCommands, IdsAboveTheRegisterFileAreDroppedAndIdBitsAreKept) {
  ListBuilder b;
  b.cmd(0x300, {5}).cmd(0x1001, {6}).cmd(0x2FF, {9});
  run(b);
  EXPECT_EQ(g_regs[0x2FF], 9u);
  EXPECT_EQ(g_regs[0x001], 0u);  // 0x1001 is not 0x001
}

TEST_F(PicaCommands, ConsecutiveAndRepeatedWrites) {
  ListBuilder b;
  b.cmd(0x110, {1, 2, 3, 4}, 0xF, true);
  b.cmd(reg::VSH_CODETRANSFER_INDEX, {0});
  // Without the flag every word goes to the same data register, each one an upload.
  b.cmd(reg::VSH_CODETRANSFER_DATA0, {0xA0, 0xA1, 0xA2});
  run(b);
  EXPECT_EQ(g_regs[0x110], 1u);
  EXPECT_EQ(g_regs[0x111], 2u);
  EXPECT_EQ(g_regs[0x112], 3u);
  EXPECT_EQ(g_regs[0x113], 4u);
  EXPECT_EQ(g_regs[0x114], 0u);
  EXPECT_EQ(g_vs.code[0], 0xA0u);
  EXPECT_EQ(g_vs.code[1], 0xA1u);
  EXPECT_EQ(g_vs.code[2], 0xA2u);
  EXPECT_EQ(g_vs.codeIndex, 3u);
  EXPECT_EQ(g_regs[reg::VSH_CODETRANSFER_DATA0], 0xA2u);
}

TEST_F(PicaCommands, ShortListsDoNothing) {
  ListBuilder b;
  b.cmd(reg::COLOR_OPERATION, {1});
  runCommandList(kList, b.place(kList) - 1);
  EXPECT_EQ(g_regs[reg::COLOR_OPERATION], 0u);
  runCommandList(kList, 0);
  EXPECT_EQ(g_regs[reg::COLOR_OPERATION], 0u);
  runCommandList(kList, 8);
  EXPECT_EQ(g_regs[reg::COLOR_OPERATION], 1u);
}

TEST_F(PicaCommands, JumpMovesToAnotherBufferAndNeverReturns) {
  ListBuilder target;
  target.cmd(0x120, {0x77});
  const u32 targetSize = target.place(kList + 0x1000);
  ListBuilder b;
  b.cmd(reg::CMDBUF_SIZE0, {targetSize >> 3})
      .cmd(reg::CMDBUF_ADDR0, {(kListPhys + 0x1000) >> 3})
      .cmd(reg::CMDBUF_JUMP0, {1})
      .cmd(0x121, {0x55});  // after the jump: never runs
  run(b);
  EXPECT_EQ(g_regs[0x120], 0x77u);
  EXPECT_EQ(g_regs[0x121], 0u);
}

TEST_F(PicaCommands, ConsecutiveWriteEndingOnChannelOneJumpsThroughIt) {
  ListBuilder target;
  target.cmd(0x120, {0x99});
  const u32 targetSize = target.place(kList + 0x2000);
  ListBuilder b;
  b.cmd(reg::CMDBUF_SIZE1, {targetSize >> 3});
  b.cmd(reg::CMDBUF_ADDR0, {0, (kListPhys + 0x2000) >> 3, 1, 1}, 0xF,
        true);  // CMDBUF_ADDR0 to CMDBUF_JUMP1
  b.cmd(0x121, {0x55});
  run(b);
  EXPECT_EQ(g_regs[0x120], 0x99u);
  EXPECT_EQ(g_regs[0x121], 0u);
}

TEST_F(PicaCommands, UnusableJumpsAreIgnored) {
  struct Case {
    u32 addrReg, sizeReg;
  } cases[] = {
      {0x10000000 >> 3, 1},          // physical address outside game memory
      {kListPhys >> 3, 0},           // size 0
      {kListPhys >> 3, 0x00100000},  // size register holds only 20 bits: 0 after the mask
  };
  for (auto& c : cases) {
    resetGpuState();
    ListBuilder b;
    b.cmd(reg::CMDBUF_SIZE0, {c.sizeReg})
        .cmd(reg::CMDBUF_ADDR0, {c.addrReg})
        .cmd(reg::CMDBUF_JUMP0, {1})
        .cmd(0x121, {0x55});
    run(b);
    EXPECT_EQ(g_regs[0x121], 0x55u) << std::hex << c.addrReg << " " << c.sizeReg;
  }
}

TEST_F(PicaCommands, CircularJumpsStopAfterSixtyFour) {
  // The list writes one fog word and jumps to itself.
  ListBuilder b;
  b.cmd(reg::FOG_LUT_DATA0, {0x1234});
  b.cmd(reg::CMDBUF_SIZE0, {0});  // size patched below
  b.cmd(reg::CMDBUF_ADDR0, {kListPhys >> 3});
  b.cmd(reg::CMDBUF_JUMP0, {1});
  b.words[2] = b.bytes() >> 3;
  run(b);
  // The first pass and 64 jumps: 65 words; the 65th jump is ignored and the list ends.
  EXPECT_EQ(g_regs[reg::FOG_LUT_INDEX] & 0x7F, 65u);
  EXPECT_EQ(g_fogLut[64], 0x1234u);
  EXPECT_EQ(g_fogLut[65], 0u);
}

TEST_F(PicaCommands, UnmappedCommandsAndParameterWordsEndTheList) {
  // The last command of the mapped area announces extra words that lie past it.
  const u32 last = kList + kArea - 8;
  ListBuilder b;
  b.cmd(reg::COLOR_OPERATION, {1});
  const u32 first = b.place(last - 8);
  memory::write<u32>(last, 0x22);
  memory::write<u32>(last + 4, reg::BLEND_FUNC | 0xFu << 16 | 3u << 20);
  runCommandList(last - 8, 64);
  EXPECT_EQ(first, 8u);
  EXPECT_EQ(g_regs[reg::COLOR_OPERATION], 1u);
  EXPECT_EQ(g_regs[reg::BLEND_FUNC], 0u);  // its extra words are unmapped: not run at all
  // A list whose start is unmapped, and one that would run past 4 GiB.
  runCommandList(kList + kArea, 64);
  runCommandList(0xFFFFFFF8, 0xFFFF);
}

TEST_F(PicaCommands, ExtraWordsPastFourGiBDoNotWrapToPageZero) {
  // The last command of the address space announces extra words; page 0 holds what they would
  // be read as if the address wrapped.
  ASSERT_TRUE(memory::map(0xFFFFF000, 0x1000));
  ASSERT_TRUE(memory::map(0, 0x1000));
  memory::write<u32>(0, 0x33);
  memory::write<u32>(0xFFFFFFF8, 0x22);
  memory::write<u32>(0xFFFFFFFC, reg::BLEND_FUNC | 0xFu << 16 | 1u << 20 | 1u << 31);
  runCommandList(0xFFFFFFF8, 16);
  EXPECT_EQ(g_regs[reg::BLEND_FUNC], 0u);
  EXPECT_EQ(g_regs[reg::LOGIC_OP], 0u);
}

TEST_F(PicaCommands, FloatUniformsInBothModes) {
  ListBuilder b;
  // 32-bit mode: written w, z, y, x.
  b.cmd(reg::VSH_FLOATUNIFORM_INDEX, {0x80000005});
  b.cmd(reg::VSH_FLOATUNIFORM_DATA0,
        {floatBits(1.0f), floatBits(2.0f), floatBits(3.0f), floatBits(4.0f)});
  // 24-bit mode: three words hold w, z, y, x from the top bits down.
  const u32 x = toFloat24(1.5f), y = toFloat24(-2.0f), z = toFloat24(0.25f), w = toFloat24(0.0f);
  b.cmd(reg::VSH_FLOATUNIFORM_INDEX, {7});
  b.cmd(reg::VSH_FLOATUNIFORM_DATA0, {w << 8 | z >> 16, z << 16 | y >> 8, y << 24 | x});
  // Index 95 is the last stored; 96 moves the index on without storing.
  b.cmd(reg::VSH_FLOATUNIFORM_INDEX, {0x8000005F});
  b.cmd(reg::VSH_FLOATUNIFORM_DATA7,
        {floatBits(8.0f), floatBits(7.0f), floatBits(6.0f), floatBits(5.0f)});
  b.cmd(reg::VSH_FLOATUNIFORM_DATA7,
        {floatBits(9.0f), floatBits(9.0f), floatBits(9.0f), floatBits(9.0f)});
  run(b);
  const f32 c5[4] = {4.0f, 3.0f, 2.0f, 1.0f};
  const f32 c7[4] = {1.5f, -2.0f, 0.25f, 0.0f};
  const f32 c95[4] = {5.0f, 6.0f, 7.0f, 8.0f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g_vs.c[5][i], c5[i]) << i;
    EXPECT_EQ(g_vs.c[7][i], c7[i]) << i;
    EXPECT_EQ(g_vs.c[95][i], c95[i]) << i;
    EXPECT_EQ(g_vs.c[6][i], 0.0f) << i;
  }
  EXPECT_EQ(g_vs.floatIndex, 97u);
  EXPECT_EQ(g_vs.float32Mode, 1);
}

TEST_F(PicaCommands, UniformStagingRestartsAtTheIndexRegister) {
  ListBuilder b;
  b.cmd(reg::VSH_FLOATUNIFORM_INDEX, {0x80000001});
  b.cmd(reg::VSH_FLOATUNIFORM_DATA0,
        {floatBits(1.0f), floatBits(1.0f)});  // half a vector, then a new index
  b.cmd(reg::VSH_FLOATUNIFORM_INDEX, {0x80000002});
  b.cmd(reg::VSH_FLOATUNIFORM_DATA0,
        {floatBits(1.0f), floatBits(2.0f), floatBits(3.0f), floatBits(4.0f)});
  run(b);
  EXPECT_EQ(g_vs.c[1][3], 0.0f);
  EXPECT_EQ(g_vs.c[2][0], 4.0f);
  EXPECT_EQ(g_vs.c[2][3], 1.0f);
}

TEST_F(PicaCommands, ShaderUploadsWrapTheirCursors) {
  ListBuilder b;
  b.cmd(reg::VSH_CODETRANSFER_INDEX, {0xF000 | 4094});  // only the low 12 bits count
  b.cmd(reg::VSH_CODETRANSFER_DATA0, {1, 2, 3, 4}, 0xF, true);
  b.cmd(reg::VSH_OPDESCS_INDEX, {4095});
  b.cmd(reg::VSH_OPDESCS_DATA0, {0x10, 0x11});
  run(b);
  EXPECT_EQ(g_vs.code[4094], 1u);
  EXPECT_EQ(g_vs.code[4095], 2u);
  EXPECT_EQ(g_vs.code[0], 3u);
  EXPECT_EQ(g_vs.code[1], 4u);
  EXPECT_EQ(g_vs.codeIndex, 4098u);  // counts on; every use masks it
  EXPECT_EQ(g_vs.operandDescs[4095], 0x10u);
  EXPECT_EQ(g_vs.operandDescs[0], 0x11u);
  // The cursors persist across lists.
  ListBuilder more;
  more.cmd(reg::VSH_CODETRANSFER_DATA7, {5});
  run(more);
  EXPECT_EQ(g_vs.code[2], 5u);
}

TEST_F(PicaCommands, BooleanAndIntegerUniformsFixedAttributesAndFog) {
  ListBuilder b;
  b.cmd(reg::VSH_BOOLUNIFORM, {0xFFFF8005});
  b.cmd(reg::VSH_INTUNIFORM_I0, {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10}, 0xF, true);
  // Fixed attribute 15, then the index wraps to 0.
  const u32 one = toFloat24(1.0f), two = toFloat24(2.0f);
  b.cmd(reg::FIXEDATTRIB_INDEX, {0x10F});
  b.cmd(reg::FIXEDATTRIB_DATA0, {one << 8 | two >> 16, two << 16, one});  // x 1, y 0, z 2, w 1
  b.cmd(reg::FIXEDATTRIB_DATA0, {0, 0, one});
  // Fog: index 127, two words: the second wraps to 0, the higher bits of FOG_LUT_INDEX stay.
  b.cmd(reg::FOG_LUT_INDEX, {0x1007F});
  b.cmd(reg::FOG_LUT_DATA7, {0xAA, 0xBB});
  run(b);
  const u8 bools[16] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(g_vs.bools[i], bools[i]) << i;
  EXPECT_EQ(g_vs.intUniforms[0], 0x01020304u);
  EXPECT_EQ(g_vs.intUniforms[3], 0x0D0E0F10u);
  EXPECT_EQ(g_fixedAttrs[15][0], 1.0f);
  EXPECT_EQ(g_fixedAttrs[15][1], 0.0f);
  EXPECT_EQ(g_fixedAttrs[15][2], 2.0f);
  EXPECT_EQ(g_fixedAttrs[15][3], 1.0f);
  EXPECT_EQ(g_fixedAttrs[0][0], 1.0f);
  EXPECT_EQ(g_fixedAttrs[0][3], 0.0f);
  EXPECT_EQ(g_fixedAttrs[1][3], 1.0f);  // untouched: (0, 0, 0, 1)
  EXPECT_EQ(g_regs[reg::FIXEDATTRIB_INDEX], 0x101u);
  EXPECT_EQ(g_fogLut[127], 0xAAu);
  EXPECT_EQ(g_fogLut[0], 0xBBu);
  EXPECT_EQ(g_regs[reg::FOG_LUT_INDEX], 0x10001u);
}

TEST_F(PicaCommands, ResetBringsThePowerOnState) {
  ListBuilder b;
  b.cmd(reg::COLOR_OPERATION, {1})
      .cmd(reg::FOG_LUT_DATA0, {2})
      .cmd(reg::VSH_CODETRANSFER_DATA0, {3})
      .cmd(reg::NUMVERTICES, {4})
      .cmd(reg::DRAWARRAYS, {0});
  b.cmd(reg::FIXEDATTRIB_INDEX, {0}).cmd(reg::FIXEDATTRIB_DATA0, {5, 6, 7});
  run(b);
  resetGpuState();
  EXPECT_EQ(g_regs[reg::COLOR_OPERATION], 0u);
  EXPECT_EQ(g_fogLut[0], 0u);
  EXPECT_EQ(g_vs.code[0], 0u);
  EXPECT_EQ(gpuStats().work, 0u);
  for (auto& a : g_fixedAttrs) {
    EXPECT_EQ(a[0], 0.0f);
    EXPECT_EQ(a[3], 1.0f);
  }
}

TEST(PicaFloats, Conversions) {
  EXPECT_EQ(float24ToFloat32(0x3F0000), 1.0f);
  EXPECT_EQ(floatBits(float24ToFloat32(0x7F0000)), 0x7F800000u);
  EXPECT_EQ(floatBits(float24ToFloat32(0x800000)), 0x80000000u);
  EXPECT_EQ(floatBits(float24ToFloat32(0x80FFFF)), 0x80000000u);
  EXPECT_EQ(float16ToFloat32(0x3C00), 1.0f);
  EXPECT_EQ(floatBits(float16ToFloat32(0x7C00)), 0x47800000u);  // finite, not infinity
}

}  // namespace
