// The software rasterizer and fragment pipeline: golden scenes drawn into game memory and
// compared by SHA-256 of the buffers (with a few pixels worked out by hand in each), the fill
// rule, culling, scissor, the combiner and the write bounds of odd-sized targets. The scenes
// that the comparison with the card (tests/d3d11/test_draw_card.cpp) draws too are in
// tests/raster_scenes.h. The scenes run again with TQ_THREADS 1, 2 and 8 (tests/raster.cmake),
// with draws into buffers that overlap at other layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/pica/draw.h"
#include "core/pica/fragment.h"
#include "core/pica/hw_renderer.h"
#include "core/pica/latch.h"
#include "core/pica/queue.h"
#include "core/pica/raster.h"
#include "core/pica/regs.h"
#include "core/pica/shader.h"
#include "core/pica/texture.h"
#include "core/util/saturate.h"
#include "core/util/sha256.h"
#include "tests/helpers.h"
#include "tests/raster_scenes.h"

namespace {

using namespace pica;
using namespace scenes;

// The byte offset of pixel (x, y) in a tiled buffer, y counted from the bottom memory row as
// the rasterizer counts it: 8 x 8 tiles, x bits in the even and row bits in the odd positions.
u32 pixelOffset(u32 x, u32 y, u32 width, u32 height, u32 bytes) {
  const u32 r = height - 1 - y;
  u32 morton = 0;
  for (int b = 0; b < 3; b++) morton |= (x >> b & 1) << (2 * b) | (r >> b & 1) << (2 * b + 1);
  return ((r / 8) * 8 * width + (x / 8) * 64 + morton) * bytes;
}

struct Rgba {
  u32 r, g, b, a;
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

class Raster : public ::testing::Test {
 protected:
  std::vector<DecodedTexture> textures;

  void SetUp() override {
    ASSERT_TRUE(memory::init());
    memory::unmapAll();
    ASSERT_TRUE(memory::map(kVram, kVramSize));
    std::memset(memory::ptr(kVram), 0, kVramSize);
    setHwRenderer(nullptr);
    pica::reset();
    testutil::startCollecting();
    textures.reserve(8);
  }
  void TearDown() override {
    testutil::stopCollecting();
    pica::reset();
  }

  const DecodedTexture* texture(u32 width, u32 height, std::vector<u32> pixels) {
    DecodedTexture t;
    t.width = width, t.height = height, t.pixels = std::move(pixels);
    textures.push_back(std::move(t));
    return &textures.back();
  }

  static Rgba pixel(u32 x, u32 y, u32 width, u32 height, u32 address = kColour) {
    const u8* p = memory::ptr(address) + pixelOffset(x, y, width, height, 4);
    return {p[3], p[2], p[1], p[0]};
  }
  static u32 depth24(u32 x, u32 y, u32 width, u32 height, u32 bytes = 3) {
    const u8* p = memory::ptr(kDepth) + pixelOffset(x, y, width, height, bytes);
    return p[0] | p[1] << 8 | p[2] << 16;
  }
};

std::string hashOf(const std::vector<std::pair<u32, u32>>& ranges) {
  Sha256 s;
  sha256Init(s);
  for (auto& r : ranges) sha256Update(s, memory::ptr(r.first), r.second);
  u8 out[32];
  sha256Final(out, s);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (u8 b : out) hex += digits[b >> 4], hex += digits[b & 15];
  return hex;
}

// ---- Golden scenes ----

TEST_F(Raster, GoldenDepth) {
  constexpr u32 W = 64, H = 64;
  depthScene(1);
  flushDraws();

  EXPECT_EQ(pixel(10, 10, W, H), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel(25, 10, W, H), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixel(45, 10, W, H), (Rgba{0, 255, 0, 255}));
  // trunc(z x 16777215); the fill-rule biases are part of the weights, which then sum to
  // slightly less than 1 (by up to 3 / twice the area), so a flat z reads a few units low.
  EXPECT_NEAR(double(depth24(10, 10, W, H)), 8388607.0, 16.0);
  EXPECT_NEAR(double(depth24(25, 10, W, H)), 4194303.0, 16.0);
  EXPECT_LE(depth24(25, 10, W, H), 4194303u);
  // Row 56, x = 16: z = 16.5 / 64 = 0.2578125 -> trunc(4325375.74...) with float weights.
  EXPECT_NEAR(double(depth24(16, 56, W, H)), 0.2578125 * 16777215, 2.0);
  EXPECT_EQ(hashOf({{kColour, W * H * 4}, {kDepth, W * H * 3}}),
            "9c43cb23fe4918edc120dcca4cb980e8a78ca128539e93d49d3d814a6bce38b7");
}

TEST_F(Raster, GoldenStencil) {
  constexpr u32 W = 64, H = 64;
  stencilScene(64);
  flushDraws();

  auto stencil = [&](u32 x, u32 y) { return memory::ptr(kDepth)[pixelOffset(x, y, W, H, 4) + 3]; };
  EXPECT_EQ(pixel(10, 10, W, H), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(stencil(10, 10), 0x54);  // (~0x5B & 0x0F) | (0x5B & 0xF0)
  EXPECT_EQ(pixel(40, 10, W, H), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(stencil(40, 10), 0);
  EXPECT_EQ(hashOf({{kColour, W * H * 4}, {kDepth, W * H * 4}}),
            "168787bac5bb663ed36a2f6b60f1d9fcdd3d264a3e52b90c13fea885f1d6cfa1");
}

TEST_F(Raster, GoldenBlend) {
  constexpr u32 W = 64, H = 64;
  blendScene();
  flushDraws();

  EXPECT_EQ(pixel(10, 40, W, H), (Rgba{128, 0, 127, 128}));  // 255x128/255, 255x127/255
  EXPECT_EQ(pixel(40, 40, W, H), (Rgba{100, 200, 0, 255}));
  EXPECT_EQ(pixel(10, 5, W, H), (Rgba{60, 0, 60, 100}));  // 200 x 128 / 255 = 100
  EXPECT_EQ(pixel(40, 5, W, H), (Rgba{60, 60, 0, 100}));
  EXPECT_EQ(hashOf({{kColour, W * H * 4}}),
            "edde49487a96c0b03a78546494d838ffd666bc56a42ffec0c84f0d4cc1afd351");
}

TEST_F(Raster, GoldenLogicOp) {
  constexpr u32 W = 64, H = 16;
  const u32 ops[4] = {11, 8, 13, 5};
  const Rgba expected[4] = {{0xCC, 0xCC, 0xA5, 0xA5},
                            {0xCF, 0xFC, 0xF5, 0xAF},
                            {0xC0, 0x0C, 0xA0, 0x05},
                            {0xC3, 0x3C, 0xF0, 0x0F}};
  // Colour mask: only green and alpha of the last strip's lower rows are copied.
  logicOpScene(ops, 3);
  flushDraws();
  for (u32 i = 0; i < 4; i++) EXPECT_EQ(pixel(16 * i + 8, 8, W, H), expected[i]) << i;
  EXPECT_EQ(pixel(56, 2, W, H), (Rgba{0xC3, 2, 0xF0, 4}));
  EXPECT_EQ(hashOf({{kColour, W * H * 4}}),
            "417171f0b39efbb121a6ae51bf27918da2904fb55c157c1ef6444c2cf44301ad");
}

TEST(Fragment, CombinerSourcesAndOperands) {
  // Stage 1 passes its first operand through (operation 0): every source code with every colour
  // and alpha operand code, against the inputs picked and inverted by hand. Stage 0 leaves its
  // constant as the previous result.
  CombinerInputs in{};
  s32* rows = &in.vertex[0];
  for (int i = 0; i < 24; i++) rows[i] = (i * 37 + 11) % 256;
  const u32 buffer = word(1, 2, 3, 4), first = word(5, 6, 7, 8), second = word(9, 10, 11, 12);
  for (u32 src = 0; src < 16; src++) {
    u32 picked[4];
    if (src <= 5) {
      for (int ch = 0; ch < 4; ch++) picked[ch] = u32(rows[4 * src + ch]);
    } else {
      const u32 w = src == 13 ? buffer : src == 14 ? second : first;
      for (int ch = 0; ch < 4; ch++) picked[ch] = w >> (8 * ch) & 0xFF;
    }
    for (u32 code = 0; code < 16; code++) {
      DrawBatch d;
      d.stageCount = 2;
      d.bufferColour = buffer;
      d.stages[0].colourSources[0] = d.stages[0].alphaSources[0] = 14;
      d.stages[0].constant = first;
      CombinerStage& s = d.stages[1];
      s.colourSources[0] = s.alphaSources[0] = u8(src);
      s.colourOperands[0] = s.alphaOperands[0] = u8(code);
      s.constant = second;
      s32 out[4];
      combine(d, in, out);
      // Colour: 1 inverts all three; 2-5, 8, 9, 12, 13 take alpha, red, green or blue (odd
      // codes inverted); the rest take red, green and blue as they are.
      u32 colour[3] = {picked[0], picked[1], picked[2]};
      const int channel[16] = {-1, -1, 3, 3, 0, 0, -1, -1, 1, 1, -1, -1, 2, 2, -1, -1};
      if (channel[code] >= 0) colour[0] = colour[1] = colour[2] = picked[channel[code]];
      const bool invert = code == 1 || (channel[code] >= 0 && code % 2 == 1);
      for (int ch = 0; ch < 3; ch++) {
        EXPECT_EQ(u32(out[ch]), invert ? 255 - colour[ch] : colour[ch])
            << "source " << src << " operand " << code << " channel " << ch;
      }
      // Alpha: alpha, red, green, blue by bits 1-2, odd codes inverted.
      const u32 alpha = picked[(code >> 1 & 3) == 0 ? 3 : (code >> 1 & 3) - 1];
      EXPECT_EQ(u32(out[3]), code % 2 ? 255 - alpha : alpha)
          << "source " << src << " alpha operand " << code;
    }
  }
}

TEST_F(Raster, GoldenCombiner) {
  constexpr u32 W = 32, H = 32;
  combinerScene();
  flushDraws();
  EXPECT_EQ(pixel(8, 8, W, H), (Rgba{228, 228, 228, 255}));
  EXPECT_EQ(pixel(8, 24, W, H), (Rgba{253, 253, 253, 253}));
  EXPECT_EQ(hashOf({{kColour, W * H * 4}}),
            "ccd0c3d510b7f7da6d85fbc988721cf6a453fdc1648d483baedc7b865bd64077");
}

TEST_F(Raster, GoldenFog) {
  constexpr u32 W = 48, H = 16;
  fogScene(H);
  flushDraws();
  EXPECT_EQ(pixel(8, 8, W, H), (Rgba{127, 127, 177, 255}));  // 255f, 255f + 100(1 - f)
  EXPECT_EQ(pixel(24, 8, W, H), (Rgba{63, 63, 138, 255}));   // 63.75, 63.75 + 75
  EXPECT_EQ(pixel(40, 8, W, H), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(hashOf({{kColour, W * H * 4}}),
            "48fee46a2952246beedae95d6d8f009c2a2ab65f53e3c17605896abe181b873c");
}

TEST_F(Raster, GoldenTextureWrap) {
  constexpr u32 W = 64, H = 64;
  textureWrapScene(texture(4, 4, gridTexels()), 0);
  flushDraws();
  auto at = [&](u32 tx, u32 ty) { return Rgba{16 * tx + 1, 16 * ty + 1, 0, 255}; };
  // Pixel 1 -> texel -4, pixel 7 -> -1, pixel 9 -> 0, pixel 29 -> 10.
  EXPECT_EQ(pixel(1, 7, W, H), at(0, 3));              // repeat: -4 -> 0, -1 -> 3
  EXPECT_EQ(pixel(29, 9, W, H), at(2, 0));             // 10 -> 2
  EXPECT_EQ(pixel(33, 7, W, H), at(3, 0));             // mirrored: -4 -> 3, -1 -> 0
  EXPECT_EQ(pixel(61, 9, W, H), at(2, 0));             // 10 % 8 = 2
  EXPECT_EQ(pixel(1, 39, W, H), at(0, 0));             // clamp
  EXPECT_EQ(pixel(29, 41, W, H), at(3, 0));            // 10 -> 3
  EXPECT_EQ(pixel(33, 41, W, H), (Rgba{9, 9, 9, 9}));  // border: -4 is outside
  EXPECT_EQ(pixel(41, 43, W, H), at(0, 1));            // texel (0, 1) is inside
  EXPECT_EQ(hashOf({{kColour, W * H * 4}}),
            "6084dd74426dc0a49ee88a60b1494fff819821c1fa97b8d7924eb66bc47a1e82");
}

TEST_F(Raster, GoldenTextureFilter) {
  constexpr u32 W = 48, H = 48;
  textureFilterScene(texture(2, 2, twoByTwoTexels()), kColour);
  flushDraws();
  // Pixel 25: u' = 25.5 / 20 = 1.275, x0 = 0, fx = trunc(0.775 x 256) = 198.
  // Red: 255 x 198 x 256 >> 16 = 197; green: 200 x 198 x 256 >> 16 = 154.
  EXPECT_EQ(pixel(25, 25, W, H), (Rgba{197, 154, 0, 255}));
  EXPECT_EQ(pixel(5, 5, W, H), (Rgba{0, 0, 0, 255}));  // clamped to texel (0, 0)
  EXPECT_EQ(hashOf({{kColour, W * H * 4}}),
            "9a35428a0ac99a1f4fb6551da137c707483499f99d2a0bbb9741ac65f815b37d");
}

TEST_F(Raster, GoldenShadowMap) {
  constexpr u32 W = 32, H = 32;
  constexpr u32 kMap = kExtra;
  fill(kMap, W * H * 4, {0xFF});
  DrawBatch caster = batch(W, H, 0, kMap);
  caster.fragmentMode = 3;
  caster.fragmentShadow = 0x3C00;  // penumbra constant 1, linear factor 0
  // A hard caster (green 0) at depth 0.5 on the left half.
  DrawBatch hard = caster;
  constantColour(hard, 0);
  appendDrawBatch(hard);
  rect(0, 0, 16, 32, 0.5f);
  // A soft caster (green 128) at 0.25 over the middle: the intensity drops to 128.
  DrawBatch soft = caster;
  constantColour(soft, word(0, 128, 0, 0));
  appendDrawBatch(soft);
  rect(8, 0, 24, 32, 0.25f);
  // Farther than what is stored: nothing.
  appendDrawBatch(hard);
  rect(0, 0, 16, 8, 0.75f);
  flushDraws();
  const u8* m = memory::ptr(kMap);
  // Depth high byte first, then the intensity. A flat 0.5 gives 8388607 less up to three
  // 1 / A shares (A = 131072 for these triangles: the fill-rule biases in the weights), 192.
  auto mapDepth = [&](u32 x, u32 y) {
    const u8* p = m + pixelOffset(x, y, W, H, 4);
    return double(u32(p[0]) << 16 | u32(p[1]) << 8 | p[2]);
  };
  auto intensity = [&](u32 x, u32 y) { return m[pixelOffset(x, y, W, H, 4) + 3]; };
  EXPECT_NEAR(mapDepth(4, 16), 8388607.0 - 96, 96.0);
  EXPECT_EQ(intensity(4, 16), 0xFF);  // a hard caster keeps the intensity
  EXPECT_NEAR(mapDepth(12, 16), 8388607.0 - 96, 96.0);
  EXPECT_EQ(intensity(12, 16), 128);  // 128 / (1 + 0): the soft caster only lowers it
  EXPECT_NEAR(mapDepth(12, 4), 8388607.0 - 96, 96.0);  // the farther caster wrote nothing
  EXPECT_EQ(mapDepth(20, 16), 16777215.0);
  EXPECT_EQ(intensity(20, 16), 128);
  EXPECT_EQ(mapDepth(28, 4), 16777215.0);
  EXPECT_EQ(intensity(28, 4), 0xFF);

  // The map read back as a shadow texture at depth 0.6 through q = tc0 w.
  const DecodedTexture* t = decodeTexture(kMap, W, H, 0);
  ASSERT_NE(t, nullptr);
  DrawBatch reader = batch(W, H);
  reader.stages[0].colourSources[0] = reader.stages[0].alphaSources[0] = 3;
  TextureUnit& u = reader.textures[0];
  u.enabled = true, u.decoded = t, u.width = W, u.height = H, u.type = 2;
  appendDrawBatch(reader);
  const f32 q = 0.6f;
  rect(0, 0, 32, 32, 0.5f, 0xFFFFFFFF, 0, 0, q, q, 1);
  for (ClippedVertex& v : g_drawQueue.entries[g_drawQueue.count - 1].triangles) v.tc0w = q;
  flushDraws();
  EXPECT_EQ(pixel(4, 16, W, H), (Rgba{0, 0, 0, 0}));           // nearer caster: shadowed
  EXPECT_EQ(pixel(20, 16, W, H), (Rgba{128, 128, 128, 128}));  // soft: 128 / 255 lit
  EXPECT_EQ(pixel(28, 16, W, H), (Rgba{255, 255, 255, 255}));  // nothing stored: lit
  EXPECT_EQ(hashOf({{kMap, W * H * 4}, {kColour, W * H * 4}}),
            "fcbbd148ffcbb3822a1e55e3641116c01822694f0cbb46504c5c2e5b8b1391f8");
}

TEST_F(Raster, GoldenColourFormats) {
  constexpr u32 W = 16, H = 16;
  const u32 colour = word(0x12, 0x34, 0x56, 0x9A);
  struct Case {
    u32 format, mask;
    u16 expected;  // 16-bit formats
  };
  const Case cases[] = {
      {2, 15, (0x12 >> 3) << 11 | (0x34 >> 3) << 6 | (0x56 >> 3) << 1 | 1},
      {3, 15, (0x12 >> 3) << 11 | (0x34 >> 2) << 5 | 0x56 >> 3},
      {4, 15, 0x1 << 12 | 0x3 << 8 | 0x5 << 4 | 0x9},
      {3, 1, 2u << 11 | 0x07FF},  // red only over white: green and blue stay
  };
  for (u32 i = 0; i < 4; i++) {
    const u32 address = kExtra + i * 0x1000;
    if (cases[i].mask != 15) fill(address, W * H * 2, {0xFF});
    DrawBatch d = batch(W, H, cases[i].format, address);
    constantColour(d, colour);
    d.colourMask = cases[i].mask;
    appendDrawBatch(d);
    rect(0, 0, 16, 16, 0.5f);
  }
  DrawBatch rgb8 = batch(W, H, 1, kExtra + 0x8000);
  constantColour(rgb8, colour);
  appendDrawBatch(rgb8);
  rect(0, 0, 16, 16, 0.5f);
  flushDraws();
  std::vector<std::pair<u32, u32>> ranges;
  for (u32 i = 0; i < 4; i++) {
    const u8* p = memory::ptr(kExtra + i * 0x1000) + pixelOffset(5, 5, W, H, 2);
    EXPECT_EQ(u32(p[0] | p[1] << 8), u32(cases[i].expected)) << i;
    ranges.push_back({kExtra + i * 0x1000, W * H * 2});
  }
  // With mask 1 the green and blue of the white pixel stay: 0xF800 | 0x07FF, red 0x12 >> 3 = 2.
  const u8* p3 = memory::ptr(kExtra + 0x3000) + pixelOffset(5, 5, W, H, 2);
  EXPECT_EQ(u32(p3[0] | p3[1] << 8), 2u << 11 | 0x07FF);
  const u8* p8 = memory::ptr(kExtra + 0x8000) + pixelOffset(5, 5, W, H, 3);
  EXPECT_EQ((std::vector<u8>{p8[0], p8[1], p8[2]}), (std::vector<u8>{0x56, 0x34, 0x12}));
  ranges.push_back({kExtra + 0x8000, W * H * 3});
  EXPECT_EQ(hashOf(ranges), "e5847ccb0c4b66a990aae3eba95192ae7090a2758ee7d344113a856d96d60eff");
}

// With the alpha test on, the depth and stencil tests come after it: a fragment that fails the
// alpha test touches nothing, one that fails the depth test changes only the stencil by its
// depth-fail operation.
TEST_F(Raster, AlphaTestComesBeforeTheLateDepthTest) {
  constexpr u32 W = 16, H = 16;
  fill(kDepth, W * H * 4, {0x00, 0x00, 0x80, 0x10});  // depth 0x800000, stencil 0x10
  DrawBatch d = batch(W, H);
  withDepth(d, 3);
  d.alphaTest = true, d.alphaFunc = 6, d.alphaRef = 128;     // greater
  d.depthTest = true, d.depthFunc = 4, d.depthWrite = true;  // less
  d.stencilTest = true, d.stencilWrite = true, d.stencilFunc = 1, d.stencilWriteMask = 0xFF;
  d.stencilZFailOp = 3, d.stencilZPassOp = 1;
  appendDrawBatch(d);
  rect(0, 0, 4, 16, 0.25f, word(10, 20, 30, 129));  // passes both: drawn, stencil zeroed
  appendDrawBatch(d);
  rect(4, 0, 8, 16, 0.25f, word(10, 20, 30, 128));  // fails the alpha test: nothing
  appendDrawBatch(d);
  rect(8, 0, 12, 16, 0.75f, word(10, 20, 30, 200));  // fails depth: stencil + 1 only
  flushDraws();
  auto stencil = [&](u32 x) { return memory::ptr(kDepth)[pixelOffset(x, 8, W, H, 4) + 3]; };
  EXPECT_EQ(pixel(2, 8, W, H), (Rgba{10, 20, 30, 129}));
  EXPECT_EQ(stencil(2), 0);
  EXPECT_EQ(pixel(6, 8, W, H), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(stencil(6), 0x10);
  EXPECT_EQ(depth24(6, 8, W, H, 4), 0x800000u);
  EXPECT_EQ(pixel(10, 8, W, H), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(stencil(10), 0x11);
  EXPECT_EQ(depth24(10, 8, W, H, 4), 0x800000u);
}

// TQ_SHADOW_LOG=2: a hard caster after a soft one of the same draw on the same pixels is
// counted and logged.
TEST_F(Raster, ShadowLogCountsHardAfterSoft) {
  const char* v = std::getenv("TQ_SHADOW_LOG");
  if (!v || std::atoi(v) < 2) GTEST_SKIP() << "needs TQ_SHADOW_LOG=2";
  constexpr u32 W = 16, H = 16;
  fill(kExtra, W * H * 4, {0xFF});
  DrawBatch d = batch(W, H, 0, kExtra);
  d.fragmentMode = 3, d.fragmentShadow = 0x3C00;
  d.stageCount = 1;
  d.stages[0].colourSources[0] = 0;  // the vertex colour: green decides the caster's kind
  appendDrawBatch(d);
  rect(0, 0, 8, 8, 0.5f, word(0, 128, 0, 0));  // soft, 64 pixels
  rect(0, 0, 4, 8, 0.25f, word(0, 0, 0, 0));   // hard and nearer on 32 of them
  flushDraws();
  EXPECT_EQ(testutil::loggedCount("has 32 pixels where a hard caster follows a soft one"), 1);
  EXPECT_EQ(testutil::loggedCount("shadow draws, 1 of them with hard and soft casters"), 1);
}

// A combiner stage reading the primary lighting colour runs fragment lighting per pixel with the
// interpolated quaternion and view: with every light's colours zero, the primary colour is the
// scene's ambient colour alone, on every pixel.
TEST_F(Raster, FragmentLightingFeedsTheCombiner) {
  constexpr u32 W = 16, H = 16;
  pica::reset();
  g_regs[reg::LIGHTING_ENABLE] = 1;                 // lighting on
  g_regs[reg::LIGHTING_AMBIENT] = 200u << 20 | 50;  // ambient: red 200, blue 50
  g_regs[reg::light(0) + reg::LIGHT_Z] = 0x3C00;    // light 0 at z = 1
  g_regs[reg::light(0) + reg::LIGHT_CONFIG] = 1;    // directional
  DrawBatch d = batch(W, H);
  latchLighting(d.lighting);
  ASSERT_TRUE(d.lighting.enabled);
  d.lightingUsed = true;
  d.stages[0].colourSources[0] = 1;
  d.stages[0].alphaSources[0] = 14, d.stages[0].constant = word(0, 0, 0, 255);
  appendDrawBatch(d);
  const ClippedVertex a = vtx(0, 0, 0.5f), b = vtx(16, 0, 0.5f), c = vtx(0, 16, 0.5f),
                      e = vtx(16, 16, 0.5f);
  ClippedVertex v[4] = {a, b, c, e};
  for (ClippedVertex& x : v) x.quaternion[3] = 1.0f, x.view[2] = 1.0f;
  pushTriangle(v[0], v[1], v[2]);
  pushTriangle(v[2], v[1], v[3]);
  flushDraws();
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++)
      ASSERT_EQ(pixel(x, y, W, H), (Rgba{200, 0, 50, 255})) << x << "," << y;
}

// A W-buffer takes the depth times w: with w = 2 at every vertex, z 0.25 stores about 0.5.
// Triangles wholly off the target are not kept and count no pixels.
TEST_F(Raster, WBufferAndTrianglesOffTheTarget) {
  constexpr u32 W = 16, H = 16;
  DrawBatch d = batch(W, H);
  withDepth(d, 1);
  d.depthWrite = true, d.wBuffer = true;
  appendDrawBatch(d);
  rect(0, 0, 16, 16, 0.25f, 0xFFFFFFFF, 0, 0, 1, 1, 2.0f);
  pushTriangle(vtx(-20, 0, 0.5f), vtx(-1, 0, 0.5f), vtx(-20, 8, 0.5f));  // x < 0
  pushTriangle(vtx(0, 17, 0.5f), vtx(8, 17, 0.5f), vtx(0, 30, 0.5f));    // y beyond 15
  flushDraws();
  EXPECT_NEAR(double(depth24(5, 5, W, H)), 0.5 * 16777215, 64.0);
  EXPECT_EQ(gpuStats().pixels, W * H);
  ASSERT_EQ(g_rasterWork.kept.size(), 4u);
  EXPECT_EQ(g_rasterWork.kept[2], 0);
  EXPECT_EQ(g_rasterWork.kept[3], 0);
}

// A triangle whose box holds a pixel centre it does not cover is kept (its box counts) but goes
// to no list; one the size of a pixel around a centre draws that pixel.
TEST_F(Raster, SmallTrianglesWithoutACentreReachNoList) {
  constexpr u32 W = 16, H = 16;
  appendDrawBatch(batch(W, H));
  pushTriangle(vtx(2.0f, 1.9f, 0.5f), vtx(3.0f, 2.9f, 0.5f), vtx(3.0f, 2.8f, 0.5f));  // box (2, 2)
  pushTriangle(vtx(5.1f, 5.0f, 0.5f), vtx(5.9f, 5.0f, 0.5f), vtx(5.5f, 6.0f, 0.5f));  // (5, 5)
  flushDraws();
  ASSERT_EQ(g_rasterWork.kept.size(), 2u);
  for (u32 i = 0; i < 2; i++) {
    EXPECT_EQ(g_rasterWork.kept[i], 1) << i;
    EXPECT_EQ(g_rasterWork.setups[i].minX, s32(3 * i + 2)) << i;
    EXPECT_EQ(g_rasterWork.setups[i].maxY, s32(3 * i + 2)) << i;
  }
  EXPECT_EQ(g_rasterWork.lists[0] >> 16, 0u);
  EXPECT_NE(g_rasterWork.lists[1] >> 16, 0u);
  EXPECT_EQ(gpuStats().pixels, 1u);
  EXPECT_EQ(pixel(2, 2, W, H), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(pixel(5, 5, W, H), (Rgba{255, 255, 255, 255}));
}

// ---- Coverage ----

// Every pixel is drawn once when the triangles of a mesh share their edges: additive blending
// of 1 per triangle leaves 1 inside the mesh and nothing above it, also with vertices exactly on
// pixel centres and on sixteenths.
TEST_F(Raster, SharedEdgesCoverEachPixelOnce) {
  constexpr u32 W = 64, H = 64, N = 8;
  std::mt19937 rng(7);
  for (int round = 0; round < 6; round++) {
    std::memset(memory::ptr(kColour), 0, W * H * 4);
    DrawBatch d = batch(W, H);
    constantColour(d, word(1, 1, 1, 1));
    d.blend = true, d.blendSrcRgb = d.blendDstRgb = d.blendSrcAlpha = d.blendDstAlpha = 1;
    appendDrawBatch(d);
    // Grid points 8 pixels apart from 0 to 64; inner points moved by whole sixteenths, half of
    // the rounds onto pixel centres.
    f32 px[N + 1][N + 1], py[N + 1][N + 1];
    std::uniform_int_distribution<int> jitter(-40, 40);
    for (u32 j = 0; j <= N; j++) {
      for (u32 i = 0; i <= N; i++) {
        px[j][i] = f32(8 * i), py[j][i] = f32(8 * j);
        if (i == 0 || j == 0 || i == N || j == N) continue;
        if (round % 2) {
          px[j][i] += 0.5f + f32(jitter(rng) / 16), py[j][i] += 0.5f + f32(jitter(rng) / 16);
        } else {
          px[j][i] += f32(jitter(rng)) / 16.0f, py[j][i] += f32(jitter(rng)) / 16.0f;
        }
      }
    }
    for (u32 j = 0; j < N; j++) {
      for (u32 i = 0; i < N; i++) {
        const ClippedVertex a = vtx(px[j][i], py[j][i], 0.5f),
                            b = vtx(px[j][i + 1], py[j][i + 1], 0.5f),
                            c = vtx(px[j + 1][i], py[j + 1][i], 0.5f),
                            e = vtx(px[j + 1][i + 1], py[j + 1][i + 1], 0.5f);
        // Both windings and both diagonals.
        if ((i + j + round) % 2) {
          pushTriangle(a, b, c);
          pushTriangle(b, e, c);
        } else {
          pushTriangle(a, e, b);
          pushTriangle(a, c, e);
        }
      }
    }
    flushDraws();
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W; x++)
        ASSERT_EQ(pixel(x, y, W, H).r, 1u) << x << "," << y << " round " << round;
  }
}

// Centres on edges: left and lower (smaller y) edges belong to the triangle, right and upper
// ones do not; culling by winding; degenerate triangles never draw.
TEST_F(Raster, FillRuleCullingAndScissor) {
  constexpr u32 W = 16, H = 16;
  auto drawn = [&](const DrawBatch& d, const ClippedVertex& a, const ClippedVertex& b,
                   const ClippedVertex& c) {
    std::memset(memory::ptr(kColour), 0, W * H * 4);
    appendDrawBatch(d);
    pushTriangle(a, b, c);
    flushDraws();
    std::vector<std::pair<u32, u32>> out;
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W; x++)
        if (pixel(x, y, W, H).a) out.push_back({x, y});
    return out;
  };
  DrawBatch d = batch(W, H);
  // Right triangle with its left edge on x = 2.5 and its lower edge on y = 2.5.
  const ClippedVertex a = vtx(2.5f, 2.5f, 0.5f), b = vtx(2.5f, 6.5f, 0.5f),
                      c = vtx(6.5f, 2.5f, 0.5f);
  auto px = drawn(d, a, b, c);
  // Covered: x >= 2, y >= 2 and (x + .5) + (y + .5) < 9 with the hypotenuse (right, upper) open.
  std::vector<std::pair<u32, u32>> expected;
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++)
      if (x >= 2 && y >= 2 && x + y + 1 < 9) expected.push_back({x, y});
  EXPECT_EQ(px, expected);
  // Mirrored: the vertical edge on x = 6.5 is now a right edge and the horizontal one on y = 6.5
  // an upper edge: neither is drawn.
  const ClippedVertex e = vtx(6.5f, 6.5f, 0.5f);
  auto px2 = drawn(d, b, e, c);
  for (auto& p : px2) {
    EXPECT_LT(p.first, 6u);
    EXPECT_LT(p.second, 6u);
  }
  EXPECT_FALSE(px2.empty());
  // Culling: 2 keeps positive area only, 1 negative only; a line is never drawn.
  DrawBatch cull = d;
  cull.cullMode = 2;
  EXPECT_FALSE(drawn(cull, a, b, c).empty() == drawn(cull, a, c, b).empty());
  cull.cullMode = 1;
  EXPECT_FALSE(drawn(cull, a, b, c).empty() == drawn(cull, a, c, b).empty());
  EXPECT_TRUE(drawn(d, a, b, vtx(2.5f, 10.5f, 0.5f)).empty());
  // Scissor 3 keeps only the inclusive rectangle, 1 keeps everything else.
  DrawBatch sc = d;
  sc.scissorMode = 3, sc.scissorX0 = 4, sc.scissorY0 = 5, sc.scissorX1 = 6, sc.scissorY1 = 9;
  const ClippedVertex f0 = vtx(0, 0, 0.5f), f1 = vtx(32, 0, 0.5f), f2 = vtx(0, 32, 0.5f);
  EXPECT_EQ(drawn(sc, f0, f1, f2).size(), 3u * 5u);
  sc.scissorMode = 1;
  EXPECT_EQ(drawn(sc, f0, f1, f2).size(), W * H - 3u * 5u);
  sc.scissorMode = 2;
  EXPECT_EQ(drawn(sc, f0, f1, f2).size(), W * H);
  // Counted pixels: those covered inside the scissor, before any test.
  EXPECT_GT(gpuStats().pixels, 0u);
}

// Positions far outside, infinite or NaN neither crash nor write outside the target; huge
// triangles are cut to the target.
TEST_F(Raster, WildPositionsStayInTheTarget) {
  constexpr u32 W = 16, H = 16;
  fill(kColour + W * H * 4, 4096, {0xEE});
  const f32 inf = INFINITY, nan = NAN;
  const f32 wild[][6] = {
      {-1e30f, -1e30f, 1e30f, -1e30f, 0, 1e30f},
      {-inf, 0, inf, 0, 0, inf},
      {nan, 0, 16, 0, 0, 16},
      {0, 0, 1e9f, 3, 2, 1e9f},
  };
  for (auto& t : wild) {
    DrawBatch d = batch(W, H);
    d.fog = true;
    d.wBuffer = true;
    appendDrawBatch(d);
    pushTriangle(vtx(t[0], t[1], nan, 0xFFFFFFFF, nan, inf), vtx(t[2], t[3], inf),
                 vtx(t[4], t[5], -inf));
  }
  flushDraws();
  const u8* after = memory::ptr(kColour + W * H * 4);
  for (u32 i = 0; i < 4096; i++) ASSERT_EQ(after[i], 0xEE) << i;
  EXPECT_EQ(pixel(8, 8, W, H).a, 255u);
}

// A target whose sides are not multiples of 8 is written within its tiles (rounded up) and
// nowhere else; the pixels land where the tiled layout puts them.
TEST_F(Raster, OddSizedTargetsStayInTheirTiles) {
  constexpr u32 W = 12, H = 10;
  const u64 extent = tiledExtent(W, H, 4);
  ASSERT_EQ(extent, 16u * 16u * 4u);
  fill(kColour, 8192, {0xEE});
  DrawBatch d = batch(W, H);
  withDepth(d, 0, kColour + 0x1000);
  d.depthWrite = true;
  appendDrawBatch(d);
  rect(-4, -4, 20, 20, 0.5f, word(1, 2, 3, 4));
  flushDraws();
  // With a width that is not a multiple of 8, a row of tiles starts every 8 x width pixels, so
  // the last tiles of one row share memory with the first of the next: the pixels' offsets,
  // not their number, say which bytes are written.
  std::vector<bool> mine(4096);
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++)
      for (u32 k = 0; k < 4; k++) mine[pixelOffset(x, y, W, H, 4) + k] = true;
  const u8* p = memory::ptr(kColour);
  for (u32 i = 0; i < 4096; i++) {
    if (i >= extent) {
      ASSERT_FALSE(mine[i]) << i;
    }
    ASSERT_EQ(p[i] != 0xEE, bool(mine[i])) << i;
  }
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) EXPECT_EQ(pixel(x, y, W, H), (Rgba{1, 2, 3, 4}));
  for (u32 i = 0x1000 + u32(tiledExtent(W, H, 2)); i < 8192; i++) ASSERT_EQ(p[i], 0xEE) << i;
}

// Draws whose buffers share memory but lay it out differently (another start, width, height or
// pixel size) land in draw order whatever the pool's size: the queued result equals drawing
// each draw on its own, round after round. Rasterized in bands, the same bytes would belong to
// different workers in the two draws.
TEST_F(Raster, OverlappingTargetsDrawInOrder) {
  constexpr u32 W = 32, H = 32, kRounds = 200;
  constexpr u32 kTileRow = 8 * W * 4;
  // What the second draw puts at the offset from the first's colour buffer: its colour buffer,
  // its 16-bit depth buffer (colour elsewhere), or its depth buffer while its colour buffer is
  // the first's (the draw's own buffers overlap too).
  enum Kind { kColourThere, kDepthThere, kOwnDepthThere };
  struct Case {
    const char* name;
    u32 offset, width, height, format;
    Kind kind;
  };
  const Case cases[] = {
      {"one tile row on", kTileRow, W, H, 0, kColourThere},
      {"one pixel on", 4, W, H, 0, kColourThere},
      {"narrower", 0, W - 8, H, 0, kColourThere},
      {"lower", 0, W, H - 8, 0, kColourThere},
      {"16-bit pixels", 0, W, H, 3, kColourThere},
      {"depth over colour", kTileRow, W, H, 0, kDepthThere},
      {"depth over its own colour", kTileRow, W, H, 0, kOwnDepthThere},
      // Tile rows 12 pixels wide share memory with the next row's: the draw overlaps itself.
      {"12 wide", 0, 12, H, 0, kColourThere},
      {"same layout", 0, W, H, 0, kColourThere},
  };
  constexpr u32 kBytes = 2 * W * H * 4;
  std::mt19937 rng(11);
  std::uniform_real_distribution<f32> pos(-4.0f, f32(W) + 4.0f);
  constexpr u32 kCases = sizeof cases / sizeof cases[0];
  u32 differing[kCases] = {}, firstRound[kCases] = {}, firstByte[kCases] = {};
  Sha256 all;
  sha256Init(all);
  for (u32 round = 0; round < kRounds; round++) {
    for (u32 i = 0; i < kCases; i++) {
      const Case& c = cases[i];
      // Each draw: a rectangle over its whole target, then a few triangles in varied colours.
      ClippedVertex extra[2][9];
      for (auto& draw : extra) {
        for (ClippedVertex& v : draw) v = vtx(pos(rng), pos(rng), 0.25f, u32(rng()) | 0xFF);
      }
      DrawBatch first = batch(W, H);
      DrawBatch second = batch(c.width, c.height, c.format, kColour + c.offset);
      if (c.kind != kColourThere) {
        second = batch(W, H, 0, c.kind == kDepthThere ? kExtra : kColour);
        withDepth(second, 0, kColour + c.offset);
        second.depthWrite = true;
      }
      auto run = [&](bool flushBetween) {
        std::memset(memory::ptr(kColour), 0, kBytes);
        const DrawBatch* draws[2] = {&first, &second};
        for (u32 k = 0; k < 2; k++) {
          appendDrawBatch(*draws[k]);
          const f32 w = f32(draws[k]->width), h = f32(draws[k]->height);
          rect(0, 0, w, h, k ? 0.75f : 0.5f, k ? word(0, 255, 0, 255) : word(255, 0, 0, 255));
          for (u32 t = 0; t < 3; t++) {
            pushTriangle(extra[k][3 * t], extra[k][3 * t + 1], extra[k][3 * t + 2]);
          }
          if (flushBetween) flushDraws();
        }
        flushDraws();
        return std::vector<u8>(memory::ptr(kColour), memory::ptr(kColour) + kBytes);
      };
      const std::vector<u8> alone = run(true);
      const std::vector<u8> queued = run(false);
      if (queued != alone && differing[i]++ == 0) {
        firstRound[i] = round;
        while (queued[firstByte[i]] == alone[firstByte[i]]) firstByte[i]++;
      }
      sha256Update(all, queued.data(), queued.size());
    }
  }
  for (u32 i = 0; i < kCases; i++) {
    EXPECT_EQ(differing[i], 0u) << cases[i].name << ": rounds of " << kRounds
                                << " that differ; the first is round " << firstRound[i] << ", byte "
                                << firstByte[i];
  }
  // Worked out by hand for the first case: the second draw's rectangle covers every byte of
  // the first target from the second tile row on, so no red is left there.
  DrawBatch red = batch(W, H), green = batch(W, H, 0, kColour + kTileRow);
  std::memset(memory::ptr(kColour), 0, kBytes);
  appendDrawBatch(red);
  rect(0, 0, W, H, 0.5f, word(255, 0, 0, 255));
  appendDrawBatch(green);
  rect(0, 0, W, H, 0.5f, word(0, 255, 0, 255));
  flushDraws();
  const u8* p = memory::ptr(kColour);
  for (u32 i = kTileRow; i < kTileRow + W * H * 4; i += 4) {
    ASSERT_EQ((std::vector<u8>{p[i], p[i + 1], p[i + 2], p[i + 3]}),
              (std::vector<u8>{255, 0, 255, 0}))
        << "byte " << i;
  }
  u8 digest[32];
  sha256Final(digest, all);
  std::string hex;
  for (u8 b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  EXPECT_EQ(hex, "9c93fa9556fc5da641cebcb1e8b078587e4940cb8e84d630a1ac6b3db2039eb3");
}

// ---- End to end ----

// Registers set as a command list would, a draw on the processor road and the flush: a red quad
// lands on exactly the pixels whose centres it covers, rows counted from the bottom memory row.
TEST_F(Raster, RegistersToPixels) {
  constexpr u32 kHeap = 0x14000000, kHeapPhys = 0x20000000;
  ASSERT_TRUE(memory::map(kHeap, 0x100000));
  pica::reset();
  // o0 = v0, o1 = v1 (position, colour).
  const u32 desc = 0xF | 0x1B << 5 | 0x1B << 14 | 0x1B << 23;
  const u32 program[3] = {0x13u << 26 | 0u << 21 | 0u << 12, 0x13u << 26 | 1u << 21 | 1u << 12,
                          0x22u << 26};
  for (u32 i = 0; i < 3; i++) {
    g_vs.code[i] = program[i];
    noteVsCodeWrite(i);
  }
  g_vs.operandDescs[0] = desc;
  noteVsOperandWrite();
  g_regs[reg::SH_OUTMAP_TOTAL] = 2, g_regs[reg::VSH_OUTMAP_MASK] = 3;
  g_regs[reg::SH_OUTMAP_O0] = 0x03020100, g_regs[reg::SH_OUTMAP_O1] = 0x0B0A0908;
  g_regs[reg::VSH_ATTRIBUTES_PERMUTATION_LOW] = 0x10;
  auto f24 = [](f32 f) {
    u32 b;
    std::memcpy(&b, &f, 4);
    if ((b & 0x7FFFFFFF) == 0) return (b >> 31) << 23;
    return (b >> 31) << 23 | (((b >> 23) & 0xFF) - 64) << 16 | (b >> 7 & 0xFFFF);
  };
  g_regs[reg::VIEWPORT_WIDTH] = f24(200), g_regs[reg::VIEWPORT_HEIGHT] = f24(120);
  g_regs[reg::DEPTHMAP_SCALE] = f24(-1);
  g_regs[reg::ATTRIBBUFFERS_LOC] = kHeapPhys >> 3;
  // Attribute 0: 3 floats, attribute 1: 4 unsigned bytes.
  g_regs[reg::ATTRIBBUFFERS_FORMAT_LOW] = 0xDB;
  g_regs[reg::ATTRIBBUFFERS_FORMAT_HIGH] = 1u << 28;
  g_regs[reg::attribBufferOffset(0)] = 0x1000;
  g_regs[reg::attribBufferConfig1(0)] = 0x10;
  g_regs[reg::attribBufferConfig2(0)] = 16u << 16 | 2u << 28;
  g_regs[reg::INDEXBUFFER_CONFIG] = 0x8000 | 1u << 31;
  g_regs[reg::COLORBUFFER_LOC] = 0x18000000 >> 3;  // colour at game address kVram
  g_regs[reg::DEPTHBUFFER_LOC] = 0x18100000 >> 3;  // 16-bit depth at kDepth
  g_regs[reg::FRAMEBUFFER_DIM] = 400 | 239u << 12;
  g_regs[reg::COLORBUFFER_WRITE] = 0xF;
  g_regs[reg::DEPTHBUFFER_READ] = 3, g_regs[reg::DEPTHBUFFER_WRITE] = 3;
  // Depth test always, writes on.
  g_regs[reg::DEPTH_COLOR_MASK] = 1 | 1u << 4 | 0xFu << 8 | 1u << 12;
  g_regs[reg::LOGIC_OP] = 3;  // logic operation copy (blending is off)
  struct Vertex {
    f32 x, y, z;
    u8 r, g, b, a;
  };
  const Vertex quad[4] = {{-0.5f, -0.5f, -0.5f, 255, 0, 0, 255},
                          {0.5f, -0.5f, -0.5f, 255, 0, 0, 255},
                          {-0.5f, 0.5f, -0.5f, 255, 0, 0, 255},
                          {0.5f, 0.5f, -0.5f, 255, 0, 0, 255}};
  std::memcpy(memory::ptr(kHeap + 0x1000), quad, sizeof quad);
  const u16 indices[6] = {0, 1, 2, 2, 1, 3};
  std::memcpy(memory::ptr(kHeap + 0x8000), indices, sizeof indices);
  g_regs[reg::NUMVERTICES] = 6;
  draw(true);
  flushDraws();
  // Window x 100 to 300 and y 60 to 180: pixels 100-299 and rows 60-179.
  u32 red = 0;
  for (u32 y = 0; y < 240; y++) {
    for (u32 x = 0; x < 400; x++) {
      const bool inside = x >= 100 && x < 300 && y >= 60 && y < 180;
      const Rgba c = pixel(x, y, 400, 240);
      if (c == Rgba{255, 0, 0, 255}) red++;
      if (!inside) {
        ASSERT_EQ(c, (Rgba{0, 0, 0, 0})) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(red, 200u * 120u);
  EXPECT_EQ(gpuStats().pixels, 200u * 120u);
  // Depth: z = -0.5 x -1 = 0.5 in 16 bits, a few units low from the fill-rule bias.
  const u8* dp = memory::ptr(kDepth) + pixelOffset(200, 120, 400, 240, 2);
  EXPECT_NEAR(double(dp[0] | dp[1] << 8), 32767.0, 2.0);
}

// ---- Fragment pieces ----

TEST(Fragment, CombinerOperations) {
  struct Case {
    u8 op, scale;
    u32 a, b;
    u32 expected;  // red
  } cases[] = {
      {1, 0, 255, 128, 128}, {3, 0, 64, 32, 0}, {2, 0, 200, 100, 255},
      {0, 2, 100, 0, 255},   {5, 0, 10, 20, 0}, {6, 0, 255, 255, 255},
  };
  for (const Case& c : cases) {
    DrawBatch d;
    d.stageCount = 1;
    CombinerStage& s = d.stages[0];
    s.colourSources[0] = 0, s.colourSources[1] = 14;
    s.colourOp = c.op, s.colourScale = c.scale;
    s.constant = word(c.b, c.b, c.b, 0);
    CombinerInputs in{};
    for (int k = 0; k < 3; k++) in.vertex[k] = s32(c.a);
    s32 out[4];
    combine(d, in, out);
    EXPECT_EQ(u32(out[0]), c.expected) << int(c.op);
  }
  // Dot3 cases; a stage 0 reading the previous output reads zero.
  DrawBatch d;
  d.stageCount = 1;
  d.stages[0].colourSources[0] = 0, d.stages[0].colourSources[1] = 14, d.stages[0].colourOp = 6;
  CombinerInputs in{};
  in.vertex[0] = 0, in.vertex[1] = 128, in.vertex[2] = 128;
  d.stages[0].constant = word(255, 128, 128, 0);
  s32 out[4];
  combine(d, in, out);
  EXPECT_EQ(out[0], 0);
  d.stages[0].colourSources[0] = 15, d.stages[0].colourOp = 0;
  combine(d, in, out);
  EXPECT_EQ(out[0], 0);
}

TEST(Fragment, WrapsAndCompares) {
  DecodedTexture t;
  t.width = 8, t.height = 1;
  for (u32 x = 0; x < 8; x++) t.pixels.push_back(x);
  TextureUnit u;
  u.decoded = &t;
  const struct {
    u32 wrap;
    u32 expected;
  } cases[] = {{2, 7}, {3, 0}, {0, 0}, {1, 0xABCD}, {8, 0}};
  u.borderColour = 0xABCD;
  for (auto& c : cases) {
    u.wrapS = u.wrapT = c.wrap;
    EXPECT_EQ(fetchTexel(u, -1, 0), c.expected) << c.wrap;
  }
  EXPECT_TRUE(compare(6, 129, 128));
  EXPECT_FALSE(compare(6, 128, 128));
  EXPECT_FALSE(compare(0, 1, 1));
  EXPECT_TRUE(compare(1, 0, 1));
}

TEST(Fragment, BilinearSamplesWeighTheFourTexels) {
  // Against the four texels fetchTexel gives and their weights summed channel by channel, for
  // every wrap code on each axis, on sides that are and are not powers of two.
  std::mt19937 rng(7);
  std::uniform_int_distribution<u32> any;
  std::uniform_real_distribution<f32> coord(-3.0f, 3.0f);
  for (const auto& [width, height] : {std::pair<u32, u32>{8, 4}, {5, 3}, {1, 2}}) {
    DecodedTexture t;
    t.width = width, t.height = height;
    for (u32 i = 0; i < width * height; i++) t.pixels.push_back(any(rng));
    TextureUnit u;
    u.enabled = true, u.decoded = &t, u.linear = true, u.borderColour = 0x80402010;
    for (u32 wrapS = 0; wrapS < 9; wrapS++) {
      for (u32 wrapT = 0; wrapT < 9; wrapT++) {
        u.wrapS = wrapS, u.wrapT = wrapT;
        // Random coordinates, then ones far outside, huge, infinite and NaN.
        const f32 far[] = {1e9f, -3e9f, 7e12f, -1e20f, INFINITY, -INFINITY, NAN, 0.0f};
        for (int k = 0; k < 48; k++) {
          const f32 s = k < 40 ? coord(rng) : far[k - 40], tc = k < 40 ? coord(rng) : far[47 - k];
          const f32 us = s * f32(width) - 0.5f, vs = tc * f32(height) - 0.5f;
          constexpr s64 kLimit = s64(1) << 40;
          const s64 x0 = saturatingFloor(us, -kLimit, kLimit, 0);
          const s64 y0 = saturatingFloor(vs, -kLimit, kLimit, 0);
          const s64 fx = saturatingTrunc((us - f32(x0)) * 256.0f, 0, 256, 0);
          const s64 fy = saturatingTrunc((vs - f32(y0)) * 256.0f, 0, 256, 0);
          const s64 wx[2] = {256 - fx, fx}, wy[2] = {256 - fy, fy};
          u32 expected = 0;
          for (int ch = 0; ch < 4; ch++) {
            s64 sum = 0;
            for (int j = 0; j < 2; j++)
              for (int i = 0; i < 2; i++)
                sum += s64(fetchTexel(u, x0 + i, y0 + j) >> (8 * ch) & 0xFF) * wx[i] * wy[j];
            expected |= u32(sum >> 16 & 0xFF) << (8 * ch);
          }
          ASSERT_EQ(sampleTexture(u, s, tc), expected)
              << width << "x" << height << " wrap " << wrapS << "," << wrapT << " at " << s << ", "
              << tc;
        }
      }
    }
  }
}

}  // namespace
