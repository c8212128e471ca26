// The same pictures from both back ends: scenes drawn by the software pixel pipeline and by the
// Direct3D 11 renderer on a device (through startRenderer, the draw queue and a readback into
// game memory), compared pixel by pixel. Needs an X server and the test bed's HLSL compiler
// (scripts/wine10.sh).
//
// Known differences, left out of the comparisons: the PICA logic operations (the card writes the
// colour unchanged when blending is off), scissor mode 1 (drawing outside the rectangle) and
// minified textures (the card filters through mips it makes from level 0, software samples
// level 0 alone). The scenes that tests/test_raster.cpp also draws are in tests/raster_scenes.h.
// Depth buffers are compared by their values (to a 1/8192 share) and stencils; shadow maps by
// their depth (to a 1/8192 share) and their intensity.
#include <gtest/gtest.h>

#include <d3d11.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/kernel/services/gsp.h"
#include "core/memory.h"
#include "core/pica/draw.h"
#include "core/pica/hw_renderer.h"
#include "core/pica/latch.h"
#include "core/pica/queue.h"
#include "core/pica/regs.h"
#include "core/pica/shader.h"
#include "core/pica/texture.h"
#include "core/util/png.h"
#include "tests/helpers.h"
#include "tests/raster_scenes.h"
#include "win/d3d11/draw_state.h"
#include "win/d3d11/render_settings.h"
#include "win/d3d11/renderer.h"
#include "win/d3d11/surfaces.h"

namespace {

using namespace pica;
using namespace scenes;

constexpr u32 kHeapPhys = 0x20000000, kHeap = 0x14000000, kHeapSize = 0x200000;

// A colour buffer the scene draws into.
struct Target {
  u32 address, width, height, format;
};

struct Comparison {
  u64 pixels = 0, close = 0;
  int worst = 0;
  std::string firstFar;
};

// The scenes: each sets up memory and queues (or runs) its draws; the flush follows.
struct Scene {
  const char* name;
  std::vector<Target> targets;
  std::function<void()> run;
};

class BothBackEnds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Translated vertex programs are compiled at once, so the card draws them at the first draw.
    testutil::setEnv("TQ_SHADER_SYNC", "1");
  }
  void SetUp() override {
    ASSERT_TRUE(memory::init());
    memory::unmapAll();
    ASSERT_TRUE(memory::map(kVram, kVramSize));
    ASSERT_TRUE(memory::map(kHeap, kHeapSize));
    setHwRenderer(nullptr);
    pica::reset();
    textures.reserve(16);
    testutil::startCollecting();
  }
  void TearDown() override {
    stopRenderer();
    pica::reset();
    memory::unmapAll();
    testutil::stopCollecting();
  }

  std::vector<DecodedTexture> textures;
  u64 serial = 0;
  const DecodedTexture* texture(u32 width, u32 height, std::vector<u32> pixels) {
    DecodedTexture t;
    t.width = width, t.height = height, t.pixels = std::move(pixels);
    t.serial = ++serial;
    textures.push_back(std::move(t));
    return &textures.back();
  }

  // The scene's colour buffers as drawn by one back end.
  std::vector<std::vector<u8>> draw(const Scene& scene, bool card) {
    std::memset(memory::ptr(kVram), 0, kVramSize);
    if (card) {
      EXPECT_TRUE(startRenderer());
      EXPECT_NE(hwRenderer(), nullptr);
    }
    scene.run();
    flushDraws();
    if (card) hwRenderer()->readbackRange(kVram, kVramSize);
    std::vector<std::vector<u8>> out;
    for (const Target& t : scene.targets) {
      const u8* p = memory::ptr(t.address);
      out.emplace_back(p, p + size_t(t.width) * t.height * surfaceBytesPerPixel(t.format, false));
    }
    if (card) stopRenderer();
    g_drawQueue.count = 0;
    return out;
  }

  // Draws the scene with both and compares: at most 2 of 255 per channel on 99% of the pixels.
  // The targets listed in shadowMaps hold a 24-bit depth and an intensity: the depth may differ
  // by 2047 (the back ends round a depth differently), the intensity by 2.
  void compare(const Scene& scene, const std::vector<size_t>& shadowMaps = {}) {
    SCOPED_TRACE(scene.name);
    const auto soft = draw(scene, false);
    const auto card = draw(scene, true);
    for (size_t k = 0; k < scene.targets.size(); k++) {
      const Target& t = scene.targets[k];
      const u32 code = layoutCodeOf(t.format), bpp = surfaceBytesPerPixel(t.format, false);
      const bool map = std::find(shadowMaps.begin(), shadowMaps.end(), k) != shadowMaps.end();
      Comparison c;
      std::vector<u32> softPicture(size_t(t.width) * t.height),
          cardPicture(size_t(t.width) * t.height);
      for (u32 y = 0; y < t.height; y++)
        for (u32 x = 0; x < t.width; x++) {
          const size_t offset = size_t(tiledPixelIndex(x, y, t.width)) * bpp;
          const u32 a = colourFromGame(code, &soft[k][offset]);
          const u32 b = colourFromGame(code, &card[k][offset]);
          // A map shows its intensity in red and its depth's high byte in green and blue.
          auto shown = [map](u32 c) { return map ? (c & 255) | (c >> 24) * 0x10100 : c; };
          softPicture[size_t(y) * t.width + x] = shown(a) | 0xFF000000;
          cardPicture[size_t(y) * t.width + x] = shown(b) | 0xFF000000;
          int gap = 0;
          if (map) {
            // Intensity in red, the depth in the other three (blue, green, alpha low to high).
            const int depthGap = std::abs(int(a >> 8) - int(b >> 8));
            gap = std::max(std::abs(int(a & 255) - int(b & 255)), depthGap > 2047 ? 255 : 0);
          } else {
            for (int ch = 0; ch < 4; ch++)
              gap = std::max(gap, std::abs(int(a >> (8 * ch) & 255) - int(b >> (8 * ch) & 255)));
          }
          c.pixels++;
          c.close += gap <= 2;
          if (gap > c.worst) c.worst = gap;
          if (gap > 2 && c.firstFar.empty()) {
            char text[120];
            std::snprintf(text, sizeof text, "(%u, %u): software %08X, card %08X", x, y, a, b);
            c.firstFar = text;
          }
        }
      // Both pictures, memory row order, for a look.
      const std::string base = std::string(scene.name) + "-" + std::to_string(k);
      writePng(base + "-software.png", softPicture.data(), int(t.width), int(t.height));
      writePng(base + "-card.png", cardPicture.data(), int(t.width), int(t.height));
      // A scene that drew nothing would compare equal too.
      u64 drawn = 0;
      for (u32 p : softPicture) drawn += p != softPicture[0];
      EXPECT_GT(drawn, 0u) << "target " << k << " shows one colour";
      EXPECT_GE(double(c.close), 0.99 * double(c.pixels))
          << "target " << k << ": " << c.pixels - c.close << " of " << c.pixels
          << " pixels differ by more than 2, the most by " << c.worst << "; first " << c.firstFar;
    }
    EXPECT_FALSE(testutil::logged("does not compile"));
  }

  void drawShadowScene();
};

TEST_F(BothBackEnds, DepthTest) {
  compare({"depth", {{kColour, 64, 64, 0}}, [] {
             depthScene(3);  // depth 1, stencil 0xFF
             // Then a greater test against the slope.
             DrawBatch greater = batch(64, 64);
             withDepth(greater, 3);
             greater.depthTest = true, greater.depthFunc = 6;
             appendDrawBatch(greater);
             rect(0, 56, 64, 64, 0.4f, word(255, 255, 0, 255));
           }});
}

// Depth values written by draws, read back from the card, in every depth format: rectangles at
// several depths and a slope, each back end's depth buffer compared value by value (within
// 1/8192 of the range, as the back ends round a depth differently), the stencil byte exactly.
TEST_F(BothBackEnds, DepthValuesInEveryFormat) {
  for (u32 format : {0u, 2u, 3u}) {  // D16, D24, D24S8
    SCOPED_TRACE(format);
    const u32 bpp = surfaceBytesPerPixel(format, true);
    // The buffer's bytes as a colour target of the same size.
    const u32 asColour = bpp == 2 ? 2 : bpp == 3 ? 1 : 0;
    Scene scene{"depth values", {{kDepth, 64, 64, asColour}}, [format, bpp] {
                  fill(kDepth, 64 * 64 * bpp, {0xFF});
                  DrawBatch d = batch(64, 64);
                  withDepth(d, format);
                  d.depthTest = true, d.depthFunc = 1, d.depthWrite = true;  // always
                  d.colourMask = 0;
                  appendDrawBatch(d);
                  rect(0, 0, 40, 64, 0.5f);
                  rect(20, 0, 64, 32, 0.25f);
                  rect(30, 20, 50, 64, 0.75f);
                  pushTriangle(vtx(0, 40, 0.0f), vtx(64, 40, 1.0f), vtx(0, 64, 0.0f));
                }};
    const auto soft = draw(scene, false);
    const auto card = draw(scene, true);
    ASSERT_EQ(soft[0].size(), card[0].size());
    const u32 depthBits = bpp == 2 ? 16 : 24;
    const s64 tolerance = (s64(1) << depthBits) / 8192;
    u32 distant = 0, stencil = 0, varied = 0;
    for (size_t i = 0; i + bpp <= soft[0].size(); i += bpp) {
      u32 a = 0, b = 0;
      for (u32 k = 0; k < bpp; ++k)
        a |= u32(soft[0][i + k]) << (8 * k), b |= u32(card[0][i + k]) << (8 * k);
      const u32 mask = (u32(1) << depthBits) - 1;
      distant += std::abs(s64(a & mask) - s64(b & mask)) > tolerance;
      stencil += bpp == 4 && (a >> 24) != (b >> 24);
      varied += (a & mask) != mask;
    }
    EXPECT_EQ(distant, 0u) << "depths differing by more than " << tolerance;
    EXPECT_EQ(stencil, 0u);
    EXPECT_GT(varied, 2000u);
  }
}

TEST_F(BothBackEnds, Stencil) {
  compare({"stencil", {{kColour, 64, 64, 0}}, [] {
             stencilScene(48);
             // Where the inversion left 0x54 (low bits of ~0x5B): blue.
             DrawBatch blue = batch(64, 64);
             withDepth(blue, 3);
             blue.stencilTest = true, blue.stencilWrite = true, blue.stencilWriteMask = 0xFF;
             blue.stencilMask = 0xFF;
             blue.stencilFunc = 2, blue.stencilRef = 0x54, blue.stencilZPassOp = 0;
             appendDrawBatch(blue);
             rect(0, 0, 64, 64, 0.5f, word(0, 0, 255, 255));
           }});
}

TEST_F(BothBackEnds, Blending) {
  compare({"blend", {{kColour, 64, 64, 0}}, [] {
             blendScene();
             // Equations 5 to 7 give 0 on both; reverse subtract with the constant colour.
             DrawBatch d = batch(64, 64);
             d.blend = true;
             DrawBatch zero = d;
             constantColour(zero, word(90, 90, 90, 90));
             zero.blendRgbEquation = 5, zero.blendAlphaEquation = 7;
             appendDrawBatch(zero);
             rect(0, 16, 16, 32, 0.5f);
             DrawBatch rev = d;
             constantColour(rev, word(40, 80, 120, 200));
             rev.blendRgbEquation = 2, rev.blendSrcRgb = 10, rev.blendDstRgb = 1;
             rev.blendColour = word(128, 64, 255, 0);
             appendDrawBatch(rev);
             rect(16, 16, 48, 32, 0.5f);
           }});
}

TEST_F(BothBackEnds, Combiner) {
  compare({"combiner", {{kColour, 32, 32, 0}}, [] { combinerScene(); }});
}

TEST_F(BothBackEnds, FogAndAlphaTest) {
  compare({"fog", {{kColour, 48, 32, 0}}, [] {
             fogScene(32);
             // Alpha test: greater than 128 passes 129 only.
             DrawBatch alpha = batch(48, 32);
             alpha.alphaTest = true, alpha.alphaFunc = 6, alpha.alphaRef = 128;
             appendDrawBatch(alpha);
             rect(0, 16, 24, 32, 0.5f, word(10, 200, 30, 129));
             appendDrawBatch(alpha);
             rect(24, 16, 48, 32, 0.5f, word(200, 20, 30, 128));
           }});
}

TEST_F(BothBackEnds, TextureWrapAndFilter) {
  const DecodedTexture* grid = texture(4, 4, gridTexels());
  const DecodedTexture* two = texture(2, 2, twoByTwoTexels());
  compare({"texture", {{kColour, 64, 64, 0}, {kExtra, 48, 48, 0}}, [grid, two] {
             textureWrapScene(grid, 1 / 64.0f);  // texel centres mid-pixel
             textureFilterScene(two, kExtra);
           }});
}

TEST_F(BothBackEnds, ColourFormatsMaskAndScissor) {
  std::vector<Target> targets;
  for (u32 i = 0; i < 4; i++) targets.push_back({kExtra + i * 0x1000, 16, 16, i + 1});
  targets.push_back({kColour, 400, 240, 0});
  compare({"formats", targets, [] {
             const u32 colour = word(0x12, 0x34, 0x56, 0x9A);
             const u32 masks[4] = {15, 15, 15, 1};
             for (u32 i = 0; i < 4; i++) {
               const u32 address = kExtra + i * 0x1000;
               fill(address, 16 * 16 * 4, {0xFF});
               DrawBatch d = batch(16, 16, i + 1, address);
               constantColour(d, colour);
               d.colourMask = masks[i];
               appendDrawBatch(d);
               rect(0, 0, 16, 12, 0.5f);
             }
             // Scissor mode 3 on a whole screen: x 10 to 19, y 0 to 9 only.
             DrawBatch s = batch(400, 240);
             constantColour(s, word(250, 100, 0, 255));
             s.scissorMode = 3, s.scissorX0 = 10, s.scissorX1 = 19, s.scissorY0 = 0;
             s.scissorY1 = 9;
             appendDrawBatch(s);
             rect(0, 0, 400, 240, 0.5f);
             // Culling: the first is drawn, the second (the other winding) is not.
             DrawBatch cull = batch(400, 240);
             cull.cullMode = 1;
             constantColour(cull, word(0, 0, 250, 255));
             appendDrawBatch(cull);
             pushTriangle(vtx(100, 100, 0.5f), vtx(100, 200, 0.5f), vtx(300, 100, 0.5f));
             pushTriangle(vtx(300, 50, 0.5f), vtx(390, 50, 0.5f), vtx(300, 90, 0.5f));
           }});
}

// The documented difference: with blending off the card writes the colour unchanged, whatever
// the logic operation; the copy operation and the colour mask agree.
TEST_F(BothBackEnds, LogicOperationsAreNotAppliedOnTheCard) {
  const Scene scene{"logic", {{kColour, 64, 16, 0}}, [] { logicOpScene({11, 8, 3, 5}, 2); }};
  const auto soft = draw(scene, false);
  const auto card = draw(scene, true);
  auto at = [](const std::vector<u8>& picture, u32 x, u32 y) {
    return colourFromGame(0, &picture[size_t(tiledPixelIndex(x, y, 64)) * 4]);
  };
  // Rows are counted from the top here: the masked strip is in rows 12 to 15.
  EXPECT_EQ(at(card[0], 8, 4), word(0x3C, 0xC3, 0x0F, 0xF0));   // 11 on the card: copied
  EXPECT_EQ(at(soft[0], 8, 4), word(0xCC, 0xCC, 0xA5, 0xA5));   // 11 in software: equivalence
  EXPECT_EQ(at(card[0], 24, 4), word(0x3C, 0xC3, 0x0F, 0xF0));  // 8: nor
  EXPECT_NE(at(soft[0], 24, 4), at(card[0], 24, 4));
  for (u32 y : {4u, 14u}) EXPECT_EQ(at(card[0], 40, y), at(soft[0], 40, y)) << y;  // copy, mask
  EXPECT_EQ(at(card[0], 40, 14), word(0x3C, 2, 0x0F, 4));
}

// ---- A draw from a command list: the card shades it with the translated program ----

u32 floatBits(f32 f) {
  u32 b;
  std::memcpy(&b, &f, 4);
  return b;
}
u32 f24(f32 f) {
  const u32 b = floatBits(f);
  if ((b & 0x7FFFFFFF) == 0) return (b >> 31) << 23;
  return (b >> 31) << 23 | (((b >> 23) & 0xFF) - 64) << 16 | (b >> 7 & 0xFFFF);
}
constexpr u32 kIdentity = 0x1B;
constexpr u32 kDesc = 0xF | kIdentity << 5 | kIdentity << 14 | kIdentity << 23;
u32 mov(u32 out, u32 in) { return 0x13u << 26 | out << 21 | in << 12; }
constexpr u32 kEndWord = 0x22u << 26;

struct ListBuilder {
  std::vector<u32> words;
  ListBuilder& cmd(u32 id, std::initializer_list<u32> params) {
    std::vector<u32> p(params);
    words.push_back(p[0]);
    words.push_back(id | 0xFu << 16 | u32(p.size() - 1) << 20);
    for (size_t i = 1; i < p.size(); i++) words.push_back(p[i]);
    if (words.size() & 1) words.push_back(0);
    return *this;
  }
};

struct ListVertex {
  f32 x, y, z;
  u8 r, g, b, a;
};

// Two overlapping quads with colours at the corners, a depth test between them, and the
// combiner's default stages passing the vertex colour.
void runQuadList() {
  pica::reset();
  constexpr u32 kBuffer = 0x1000, kIndices = 0x80000, kList = 0x180000;
  // Clip z runs from -w to 0; the window depth is -z (depth scale -1, offset 0). Colour bytes
  // are taken as values and limited to 1.
  const ListVertex v[8] = {
      {-0.8f, -0.8f, -0.5f, 255, 0, 0, 255}, {0.4f, -0.8f, -0.5f, 0, 255, 0, 255},
      {-0.8f, 0.4f, -0.5f, 0, 0, 255, 255},  {0.4f, 0.4f, -0.5f, 255, 255, 255, 255},
      {-0.2f, -0.2f, -0.3f, 1, 1, 0, 1},     {0.9f, -0.2f, -0.7f, 1, 0, 0, 1},
      {-0.2f, 0.9f, -0.3f, 0, 1, 1, 1},      {0.9f, 0.9f, -0.7f, 0, 0, 1, 1}};
  std::memcpy(memory::ptr(kHeap + kBuffer), v, sizeof v);
  const u16 indices[12] = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};
  std::memcpy(memory::ptr(kHeap + kIndices), indices, sizeof indices);
  ListBuilder b;
  b.cmd(reg::SH_OUTMAP_TOTAL, {2})
      .cmd(reg::VSH_OUTMAP_MASK, {3})
      .cmd(reg::SH_OUTMAP_O0, {0x03020100})
      .cmd(reg::SH_OUTMAP_O1, {0x0B0A0908});
  b.cmd(reg::VSH_ATTRIBUTES_PERMUTATION_LOW, {0x10});
  b.cmd(reg::VIEWPORT_WIDTH, {f24(200)}).cmd(reg::VIEWPORT_HEIGHT, {f24(120)});
  b.cmd(reg::DEPTHMAP_SCALE, {f24(-1)}).cmd(reg::DEPTHMAP_OFFSET, {0});
  b.cmd(reg::ATTRIBBUFFERS_LOC, {kHeapPhys >> 3})
      .cmd(reg::ATTRIBBUFFERS_FORMAT_LOW, {0xDB})
      .cmd(reg::ATTRIBBUFFERS_FORMAT_HIGH, {1u << 28});
  b.cmd(reg::attribBufferOffset(0), {kBuffer})
      .cmd(reg::attribBufferConfig1(0), {0x10})
      .cmd(reg::attribBufferConfig2(0), {16u << 16 | 2u << 28});
  b.cmd(reg::INDEXBUFFER_CONFIG, {kIndices | 1u << 31}).cmd(reg::NUMVERTICES, {12});
  b.cmd(reg::COLORBUFFER_LOC, {0x18000000 >> 3})
      .cmd(reg::DEPTHBUFFER_LOC, {(0x18000000 + 0x100000) >> 3});
  b.cmd(reg::FRAMEBUFFER_DIM, {400 | 239u << 12});
  b.cmd(reg::COLORBUFFER_WRITE, {0xF})
      .cmd(reg::DEPTHBUFFER_READ, {3})
      .cmd(reg::DEPTHBUFFER_WRITE, {3})
      .cmd(reg::DEPTHBUFFER_FORMAT, {3});  // depth format 24 bits
  // Greater: the larger window depth wins.
  b.cmd(reg::DEPTH_COLOR_MASK, {1 | 6u << 4 | 0xFu << 8 | 1u << 12});
  b.cmd(reg::LOGIC_OP, {3});  // logic operation copy: the card applies no other
  b.cmd(reg::VSH_CODETRANSFER_INDEX, {0})
      .cmd(reg::VSH_CODETRANSFER_DATA0, {mov(0, 0), mov(1, 1), kEndWord});
  b.cmd(reg::VSH_OPDESCS_INDEX, {0}).cmd(reg::VSH_OPDESCS_DATA0, {kDesc});
  b.cmd(reg::DRAWELEMENTS, {1});
  std::memcpy(memory::ptr(kHeap + kList), b.words.data(), b.words.size() * 4);
  runCommandList(kHeap + kList, u32(b.words.size() * 4));
}

TEST_F(BothBackEnds, CommandListOnTheCardRoad) {
  compare({"list", {{kColour, 400, 240, 0}}, [] { runQuadList(); }});
  // The card drew it with the translated program, not the processor's vertices.
  EXPECT_TRUE(testutil::logged("translated for the graphics card") ||
              testutil::logged("from the shader cache"));
}

// Six vertices as a list, a strip or a fan (0x25E), culled by neither, one or the other winding
// (0x040), moved by a viewport offset (0x068); drawn twice, the second time mirrored, so that a
// winding of each kind is there whatever is culled.
void runShapesList(u32 topology, u32 cull, s32 dx, s32 dy) {
  pica::reset();
  constexpr u32 kBuffer = 0x1000, kIndices = 0x80000, kList = 0x180000;
  const ListVertex shape[6] = {
      {-0.9f, -0.9f, -0.5f, 255, 0, 0, 255},  {-0.5f, 0.8f, -0.5f, 0, 255, 0, 255},
      {-0.1f, -0.7f, -0.5f, 0, 0, 255, 255},  {0.3f, 0.9f, -0.5f, 255, 255, 0, 255},
      {0.7f, -0.8f, -0.5f, 0, 255, 255, 255}, {0.9f, 0.2f, -0.5f, 255, 0, 255, 255}};
  ListVertex v[12];
  for (int i = 0; i < 6; i++) {
    v[i] = shape[i];
    v[6 + i] = shape[i];
    v[6 + i].x = -shape[i].x * 0.5f;
    v[6 + i].y = shape[i].y * 0.5f;
  }
  std::memcpy(memory::ptr(kHeap + kBuffer), v, sizeof v);
  const u16 indices[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::memcpy(memory::ptr(kHeap + kIndices), indices, sizeof indices);
  ListBuilder b;
  b.cmd(reg::SH_OUTMAP_TOTAL, {2})
      .cmd(reg::VSH_OUTMAP_MASK, {3})
      .cmd(reg::SH_OUTMAP_O0, {0x03020100})
      .cmd(reg::SH_OUTMAP_O1, {0x0B0A0908});
  b.cmd(reg::VSH_ATTRIBUTES_PERMUTATION_LOW, {0x10});
  b.cmd(reg::VIEWPORT_WIDTH, {f24(200)}).cmd(reg::VIEWPORT_HEIGHT, {f24(120)});
  b.cmd(reg::DEPTHMAP_SCALE, {f24(-1)}).cmd(reg::DEPTHMAP_OFFSET, {0});
  b.cmd(reg::VIEWPORT_XY, {(u32(dx) & 0x3FF) | (u32(dy) & 0x3FF) << 16});
  b.cmd(reg::FACECULLING_CONFIG, {cull});
  b.cmd(reg::PRIMITIVE_CONFIG, {topology << 8});
  b.cmd(reg::ATTRIBBUFFERS_LOC, {kHeapPhys >> 3})
      .cmd(reg::ATTRIBBUFFERS_FORMAT_LOW, {0xDB})
      .cmd(reg::ATTRIBBUFFERS_FORMAT_HIGH, {1u << 28});
  b.cmd(reg::attribBufferOffset(0), {kBuffer})
      .cmd(reg::attribBufferConfig1(0), {0x10})
      .cmd(reg::attribBufferConfig2(0), {16u << 16 | 2u << 28});
  b.cmd(reg::COLORBUFFER_LOC, {0x18000000 >> 3})
      .cmd(reg::DEPTHBUFFER_LOC, {(0x18000000 + 0x100000) >> 3});
  b.cmd(reg::FRAMEBUFFER_DIM, {400 | 239u << 12});
  b.cmd(reg::COLORBUFFER_WRITE, {0xF})
      .cmd(reg::DEPTHBUFFER_READ, {3})
      .cmd(reg::DEPTHBUFFER_WRITE, {3})
      .cmd(reg::DEPTHBUFFER_FORMAT, {3});
  b.cmd(reg::DEPTH_COLOR_MASK, {0xFu << 8});  // no depth test, colour written
  b.cmd(reg::LOGIC_OP, {3});
  b.cmd(reg::VSH_CODETRANSFER_INDEX, {0})
      .cmd(reg::VSH_CODETRANSFER_DATA0, {mov(0, 0), mov(1, 1), kEndWord});
  b.cmd(reg::VSH_OPDESCS_INDEX, {0}).cmd(reg::VSH_OPDESCS_DATA0, {kDesc});
  b.cmd(reg::INDEXBUFFER_CONFIG, {kIndices | 1u << 31})
      .cmd(reg::NUMVERTICES, {6})
      .cmd(reg::DRAWELEMENTS, {1});
  b.cmd(reg::INDEXBUFFER_CONFIG, {(kIndices + 12) | 1u << 31})
      .cmd(reg::NUMVERTICES, {6})
      .cmd(reg::DRAWELEMENTS, {1});
  std::memcpy(memory::ptr(kHeap + kList), b.words.data(), b.words.size() * 4);
  runCommandList(kHeap + kList, u32(b.words.size() * 4));
}

TEST_F(BothBackEnds, ListsStripsFansCullingAndViewportOffsetOnTheCardRoad) {
  for (u32 topology = 0; topology < 3; topology++)
    for (u32 cull = 0; cull < 3; cull++) {
      const s32 dx = s32(topology) * 9 - 12, dy = 7 - s32(cull) * 6;
      const std::string name = "shapes " + std::to_string(topology) + " " + std::to_string(cull);
      compare(
          {name.c_str(), {{kColour, 400, 240, 0}}, [=] { runShapesList(topology, cull, dx, dy); }});
    }
  EXPECT_TRUE(testutil::logged("translated for the graphics card") ||
              testutil::logged("from the shader cache"));
  // The cases mean something: every topology and cull mode gives a picture of its own.
  std::vector<std::vector<u8>> pictures;
  for (u32 topology = 0; topology < 3; topology++)
    for (u32 cull = 0; cull < 3; cull++)
      pictures.push_back(
          draw({"shapes", {{kColour, 400, 240, 0}}, [=] { runShapesList(topology, cull, 0, 0); }},
               false)[0]);
  for (size_t a = 0; a < pictures.size(); a++)
    for (size_t b = a + 1; b < pictures.size(); b++)
      EXPECT_NE(pictures[a], pictures[b]) << a << " " << b;
}

// ---- Mipmapped textures: the documented difference ----

// A 64 x 64 RGBA8 texture as the game lays it out: level 0 in tiles (red a checker of single
// texels, green one of 8 x 8 blocks, blue 0), then the game's own levels 1 to 6 (32 x 32 down to
// 1 x 1), all blue, which neither back end may show.
constexpr u32 kMipTexture = kVram + 0x300000, kMipTexturePhys = 0x18300000;
constexpr u32 kMipLevelsBytes = (32 * 32 + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2 + 1) * 4;

void writeMipTexture() {
  u8* p = memory::ptr(kMipTexture);
  for (u32 y = 0; y < 64; y++)
    for (u32 x = 0; x < 64; x++) {
      u8* t = p + tiledPixelIndex(x, y, 64) * 4;  // bytes A, B, G, R
      t[0] = 255, t[1] = 0, t[2] = u8(((x / 8 + y / 8) & 1) * 255), t[3] = u8(((x + y) & 1) * 255);
    }
  fill(kMipTexture + 64 * 64 * 4, kMipLevelsBytes, {255, 255, 0, 0});
}

// Two quads from a command list, sampling texture unit 0 with the nearest magnification filter.
// The unit's registers declare the chain as a game does: linear minification and mip filters
// (0x083 bits 2 and 24) over levels 0 to 6 (0x084 bits 16-19). Into a 128 x 64 target: the left
// half shows a quarter of level 0 twice as large, the right half shows level 0 four times
// smaller, repeated four times each way. Texel edges keep a quarter texel off pixel centres.
void runMipList() {
  std::memset(g_regs, 0, sizeof g_regs);
  std::memset(&g_vs, 0, sizeof g_vs);
  writeMipTexture();
  constexpr u32 kBuffer = 0x1000, kIndices = 0x80000, kList = 0x180000;
  struct TexturedVertex {
    f32 x, y, z, u, v;
  };
  constexpr f32 o = 0.25f / 64;
  const TexturedVertex v[8] = {{-1, -1, -0.5f, 0, 0},   {0, -1, -0.5f, 0.5f, 0},
                               {-1, 1, -0.5f, 0, 0.5f}, {0, 1, -0.5f, 0.5f, 0.5f},
                               {0, -1, -0.5f, o, o},    {1, -1, -0.5f, 4 + o, o},
                               {0, 1, -0.5f, o, 4 + o}, {1, 1, -0.5f, 4 + o, 4 + o}};
  std::memcpy(memory::ptr(kHeap + kBuffer), v, sizeof v);
  const u16 indices[12] = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};
  std::memcpy(memory::ptr(kHeap + kIndices), indices, sizeof indices);
  ListBuilder b;
  // o0 position, o1 texture coordinate 0; attribute 0 three floats, attribute 1 two.
  b.cmd(reg::SH_OUTMAP_TOTAL, {2})
      .cmd(reg::VSH_OUTMAP_MASK, {3})
      .cmd(reg::SH_OUTMAP_O0, {0x03020100})
      .cmd(reg::SH_OUTMAP_O1, {0x1F1F0D0C});
  b.cmd(reg::VSH_ATTRIBUTES_PERMUTATION_LOW, {0x10});
  b.cmd(reg::VIEWPORT_WIDTH, {f24(64)}).cmd(reg::VIEWPORT_HEIGHT, {f24(32)});
  b.cmd(reg::DEPTHMAP_SCALE, {f24(-1)}).cmd(reg::DEPTHMAP_OFFSET, {0});
  b.cmd(reg::ATTRIBBUFFERS_LOC, {kHeapPhys >> 3})
      .cmd(reg::ATTRIBBUFFERS_FORMAT_LOW, {0x7B})
      .cmd(reg::ATTRIBBUFFERS_FORMAT_HIGH, {1u << 28});
  b.cmd(reg::attribBufferOffset(0), {kBuffer})
      .cmd(reg::attribBufferConfig1(0), {0x10})
      .cmd(reg::attribBufferConfig2(0), {20u << 16 | 2u << 28});
  b.cmd(reg::COLORBUFFER_LOC, {0x18000000 >> 3}).cmd(reg::FRAMEBUFFER_DIM, {128 | 63u << 12});
  b.cmd(reg::COLORBUFFER_WRITE, {0xF})
      .cmd(reg::DEPTH_COLOR_MASK, {0xFu << 8})
      .cmd(reg::LOGIC_OP, {3});
  // Unit 0: repeat both ways, the chain declared, RGBA8.
  b.cmd(reg::TEXUNIT_CONFIG, {1}).cmd(reg::TEXUNIT0_DIM, {64u << 16 | 64});
  b.cmd(reg::TEXUNIT0_PARAM, {1u << 2 | 2u << 8 | 2u << 12 | 1u << 24})
      .cmd(reg::TEXUNIT0_LOD, {6u << 16});
  b.cmd(reg::TEXUNIT0_ADDR, {kMipTexturePhys >> 3}).cmd(reg::TEXUNIT0_FORMAT, {0});
  // Stage 0 passes texture 0 on; the later stages pass the previous stage on.
  b.cmd(reg::TEXENV0_SOURCE, {0x00030003});
  for (u32 stage : {reg::TEXENV1_SOURCE, reg::TEXENV2_SOURCE, reg::TEXENV3_SOURCE,
                    reg::TEXENV4_SOURCE, reg::TEXENV5_SOURCE})
    b.cmd(stage, {0x000F000F});
  b.cmd(reg::VSH_CODETRANSFER_INDEX, {0})
      .cmd(reg::VSH_CODETRANSFER_DATA0, {mov(0, 0), mov(1, 1), kEndWord});
  b.cmd(reg::VSH_OPDESCS_INDEX, {0}).cmd(reg::VSH_OPDESCS_DATA0, {kDesc});
  b.cmd(reg::INDEXBUFFER_CONFIG, {kIndices | 1u << 31})
      .cmd(reg::NUMVERTICES, {12})
      .cmd(reg::DRAWELEMENTS, {1});
  std::memcpy(memory::ptr(kHeap + kList), b.words.data(), b.words.size() * 4);
  runCommandList(kHeap + kList, u32(b.words.size() * 4));
}

// The latched texture state carries neither the mip chain nor the minification filter, so
// neither back end reads the game's levels 1 to 6: software samples level 0 at every size, the
// card samples the chain it makes from level 0 (point within a level, linear between levels).
// Magnified, the two agree as every scene does. Four times smaller, software shows one texel of
// level 0 in each pixel, so the single-texel checker aliases to one of its colours, while the
// card shows the checker's average (127.5, from its own levels 2 and 3); the 8 x 8 blocks,
// which averaging keeps, agree.
TEST_F(BothBackEnds, MipmappedTexturesSampleLevelZeroOnBoth) {
  const Scene scene{"mip", {{kColour, 128, 64, 0}}, [] { runMipList(); }};
  const auto soft = draw(scene, false);
  const auto card = draw(scene, true);
  EXPECT_TRUE(testutil::logged("translated for the graphics card") ||
              testutil::logged("from the shader cache"));
  EXPECT_FALSE(testutil::logged("does not compile"));
  auto at = [](const std::vector<u8>& picture, u32 x, u32 y) {
    return colourFromGame(0, &picture[size_t(tiledPixelIndex(x, y, 128)) * 4]);
  };
  auto channel = [](u32 c, int k) { return int(c >> (8 * k) & 255); };
  std::vector<u32> softPicture, cardPicture;
  for (u32 y = 0; y < 64; y++)
    for (u32 x = 0; x < 128; x++) {
      softPicture.push_back(at(soft[0], x, y) | 0xFF000000);
      cardPicture.push_back(at(card[0], x, y) | 0xFF000000);
    }
  writePng("mip-0-software.png", softPicture.data(), 128, 64);
  writePng("mip-0-card.png", cardPicture.data(), 128, 64);

  // Level 0's texel (x, memory row y), and the one software samples at pixel (x, y) (y counted
  // from the top memory row, v growing upward): texel x = (x + 0.5) / 2 on the left half and
  // (x - 64 + 0.5) x 4 + 0.25 on the right, rounded down; the same for the rows.
  auto texel = [](u32 x, u32 y) {
    return word(((x + y) & 1) * 255, ((x / 8 + y / 8) & 1) * 255, 0, 255);
  };
  auto sampled = [&](u32 x, u32 y) {
    const u32 up = 63 - y;
    if (x < 64) return texel(x / 2, 63 - up / 2);
    return texel((4 * (x - 64) + 2) % 64, 63 - (4 * up + 2) % 64);
  };
  // Magnified (x 0 to 63): software shows level 0, the card within 2 on 99% of the pixels.
  u32 softExact = 0, close = 0;
  for (u32 y = 0; y < 64; y++)
    for (u32 x = 0; x < 64; x++) {
      const u32 a = at(soft[0], x, y), b = at(card[0], x, y);
      softExact += a == sampled(x, y);
      int gap = 0;
      for (int k = 0; k < 4; k++) gap = std::max(gap, std::abs(channel(a, k) - channel(b, k)));
      close += gap <= 2;
    }
  EXPECT_EQ(softExact, 64u * 64u);
  EXPECT_GE(close, 64u * 64u * 99 / 100);

  // Minified (x 64 to 127): software still shows level 0's texels, which all fall on one colour
  // of the fine checker (red 255); the card shows that checker's average everywhere. The blocks
  // agree; the game's blue levels show on neither.
  u32 softAliased = 0, cardAveraged = 0, blocksAgree = 0, blue = 0;
  for (u32 y = 0; y < 64; y++)
    for (u32 x = 64; x < 128; x++) {
      const u32 a = at(soft[0], x, y), b = at(card[0], x, y);
      softAliased += a == sampled(x, y) && channel(a, 0) == 255;
      cardAveraged += std::abs(channel(b, 0) * 2 - 255) <= 8;
      blocksAgree += std::abs(channel(a, 1) - channel(b, 1)) <= 2;
      blue += channel(a, 2) != 0 || channel(b, 2) != 0;
    }
  EXPECT_EQ(softAliased, 64u * 64u);
  EXPECT_EQ(cardAveraged, 64u * 64u) << "the card at (64, 0): " << std::hex << at(card[0], 64, 0);
  EXPECT_GE(blocksAgree, 64u * 64u * 99 / 100);
  EXPECT_EQ(blue, 0u);
}

// At twice the resolution the card's picture comes back one sample per pixel: the same picture.
TEST_F(BothBackEnds, TwiceTheResolution) {
  setRenderScale(2, 0);
  compare({"list2", {{kColour, 400, 240, 0}}, [] { runQuadList(); }});
  compare({"scissor2", {{kColour, 400, 240, 0}}, [] {
             DrawBatch s = batch(400, 240);
             constantColour(s, word(250, 100, 0, 255));
             s.scissorMode = 3, s.scissorX0 = 10, s.scissorX1 = 19, s.scissorY0 = 0;
             s.scissorY1 = 9;
             appendDrawBatch(s);
             rect(0, 0, 400, 240, 0.5f);
             DrawBatch t = batch(400, 240);
             constantColour(t, word(0, 100, 250, 255));
             appendDrawBatch(t);
             pushTriangle(vtx(100, 100, 0.5f), vtx(300, 100, 0.5f), vtx(100, 200, 0.5f));
           }});
  setRenderScale(1, 0);
  EXPECT_TRUE(testutil::logged("gpu: drawing at 2 x the 3DS resolution"));
}

// A shadow map drawn by the shadow pass (a hard caster, soft casters with and without the
// linear factor, a farther caster that writes nothing), then read through texture unit 0 as a
// shadow texture by a receiver whose depth grows from 0.2 to 0.9 down the picture. The card
// draws the map with each method: atomic writes and float planes.
TEST_F(BothBackEnds, ShadowMapWrittenAndRead) {
  for (const char* mode : {"uav", "planes"}) {
    SCOPED_TRACE(mode);
    testutil::setEnv("TQ_SHADOW_MODE", mode);
    testutil::startCollecting();
    drawShadowScene();
    EXPECT_TRUE(testutil::logged(std::strcmp(mode, "uav") == 0
                                     ? "gpu: shadow pass with atomic writes"
                                     : "gpu: shadow pass into two float planes per map"));
    EXPECT_FALSE(testutil::logged("does not compile"));
  }
  testutil::setEnv("TQ_SHADOW_MODE", "");
}

void BothBackEnds::drawShadowScene() {
  constexpr u32 kMap = kExtra, W = 64, H = 64;
  compare({"shadow",
           {{kMap, W, H, 0}, {kColour, W, H, 0}},
           [] {
             fill(kMap, W * H * 4, {0xFF});
             DrawBatch caster = batch(W, H, 0, kMap);
             caster.fragmentMode = 3;
             caster.fragmentShadow = 0x3C00;  // penumbra constant 1, linear factor 0
             DrawBatch hard = caster;
             constantColour(hard, 0);
             appendDrawBatch(hard);
             rect(0, 0, 32, 64, 0.5f);
             appendDrawBatch(hard);
             pushTriangle(vtx(36, 40, 0.3f), vtx(60, 40, 0.7f), vtx(48, 62, 0.3f));
             DrawBatch soft = caster;
             constantColour(soft, word(0, 128, 0, 0));
             appendDrawBatch(soft);
             rect(16, 0, 48, 32, 0.25f);
             DrawBatch linear = soft;
             linear.fragmentShadow = 0x3C003C00;  // 128 / (1 + depth / stored)
             constantColour(linear, word(0, 200, 0, 0));
             appendDrawBatch(linear);
             rect(40, 8, 60, 24, 0.4f);
             appendDrawBatch(hard);
             rect(0, 0, 32, 16, 0.75f);  // farther than what is stored: nothing
             // The receiver: the map as it is where this back end keeps it.
             DrawBatch reader = batch(W, H);
             reader.stages[0].colourSources[0] = reader.stages[0].alphaSources[0] = 3;
             reader.textureShadow = 1;  // orthographic: s and t are not divided by q
             TextureUnit& u = reader.textures[0];
             u.enabled = true, u.address = kMap, u.width = W, u.height = H, u.type = 2;
             HwRenderer* card = hwRenderer();
             if (!card || !card->textureSurface(kMap, W, H)) {
               flushDraws();
               u.decoded = decodeTexture(kMap, W, H, 0);
               ASSERT_NE(u.decoded, nullptr);
             }
             appendDrawBatch(reader);
             rect(0, 0, 64, 64, 0.5f);
             for (ClippedVertex& v : g_drawQueue.entries[g_drawQueue.count - 1].triangles)
               v.tc0w = 0.2f + 0.7f * v.position[1] / 64.0f;
           }},
          {0});
}

// Display transfers on the card and on the processor give the same bytes: from RGBA8 and RGB5A1
// tiled pictures into every output format, whole, halved across and halved both ways, upright
// and flipped. Halving divides the channel sums with truncation on both (the card's transfer
// program floors its mean), so 16-bit outputs and RGB5A1's alpha agree to the bit.
TEST_F(BothBackEnds, DisplayTransfersInEveryFormat) {
  constexpr u32 W = 64, H = 32, kSource = kExtra, kArea = 64 * 32 * 4;
  for (u32 inFormat : {0u, 3u}) {
    SCOPED_TRACE(inFormat);
    Scene scene{"transfers", {}, nullptr};
    struct Job {
      u32 destination, flags;
    };
    std::vector<Job> jobs;
    u32 at = kColour;
    for (u32 outFormat = 0; outFormat < 5; outFormat++)
      for (u32 scaling = 0; scaling < 3; scaling++)
        for (u32 flip = 0; flip < 2; flip++) {
          const u32 cols = W >> (scaling != 0), rows = H >> (scaling == 2);
          scene.targets.push_back({at, cols, rows, picaFormatOf(outFormat)});
          jobs.push_back({at, flip | inFormat << 8 | outFormat << 12 | scaling << 24});
          at += kArea;
        }
    scene.run = [&] {
      // Channels that vary fast, so that the sums of neighbours hit every remainder.
      u8* p = memory::ptr(kSource);
      for (u32 i = 0; i < W * H * 4; i++) p[i] = u8(i * 37 + (i >> 6) * 11 + (i >> 2) * 5);
      for (const Job& j : jobs) {
        if (HwRenderer* card = hwRenderer()) {
          flushDraws();
          EXPECT_TRUE(
              card->transferOnCard(kSource, j.destination, H << 16 | W, H << 16 | W, j.flags))
              << std::hex << j.flags;
        } else {
          kernel::displayTransfer(kSource, j.destination, H << 16 | W, H << 16 | W, j.flags);
        }
      }
    };
    const auto soft = draw(scene, false);
    const auto card = draw(scene, true);
    ASSERT_EQ(soft.size(), card.size());
    for (size_t k = 0; k < soft.size(); k++) {
      size_t differing = 0, first = 0;
      for (size_t i = soft[k].size(); i-- > 0;)
        if (soft[k][i] != card[k][i]) differing++, first = i;
      EXPECT_EQ(differing, 0u) << "flags " << std::hex << jobs[k].flags << std::dec
                               << ": first at byte " << first << " of " << soft[k].size();
    }
  }
}

// screenPicture on a drawn frame: a scene drawn into a tiled 240 x 400 colour buffer and
// display-transferred into a linear RGB8 framebuffer, one Surface on the card, read as the top
// screen from the card; against the software's framebuffer bytes turned upright as the screen
// shows them (line x is column x, its first pixel at the bottom).
TEST_F(BothBackEnds, ScreenPictureOfADrawnFrame) {
  constexpr u32 W = 240, H = 400, kFrame = kExtra, kStride = W * 3;
  auto drawFrame = [&] {
    std::memset(memory::ptr(kVram), 0, kVramSize);
    fill(kColour, W * H * 4, {0xFF, 0x80, 0x40, 0x20});
    DrawBatch b = batch(W, H);
    b.stages[0].colourSources[0] = b.stages[0].alphaSources[0] = 0;  // the vertex colour
    appendDrawBatch(b);
    pushTriangle(vtx(10, 10, 0.5f, word(255, 0, 0, 255)), vtx(200, 30, 0.5f, word(0, 255, 0, 255)),
                 vtx(100, 380, 0.5f, word(0, 0, 255, 255)));
    rect(150, 200, 230, 390, 0.5f, word(250, 200, 10, 255));
    flushDraws();
    const u32 flags = 0u << 8 | 1u << 12;  // tiled RGBA8 in, linear RGB8 out
    if (HwRenderer* card = hwRenderer())
      EXPECT_TRUE(card->transferOnCard(kColour, kFrame, H << 16 | W, H << 16 | W, flags));
    else kernel::displayTransfer(kColour, kFrame, H << 16 | W, H << 16 | W, flags);
  };
  drawFrame();
  std::vector<u32> soft(size_t(H) * W);
  for (u32 line = 0; line < H; ++line)
    for (u32 i = 0; i < W; ++i) {
      const u8* p = memory::ptr(kFrame + line * kStride + i * 3);  // bytes B, G, R
      soft[size_t(W - 1 - i) * H + line] = 0xFF000000u | p[0] << 16 | p[1] << 8 | p[2];
    }
  ASSERT_TRUE(startRenderer());
  drawFrame();
  std::vector<u32> card;
  int width = 0, height = 0;
  ASSERT_TRUE(hwRenderer()->screenPicture(0, kFrame, kStride, 1, H, card, width, height));
  stopRenderer();
  g_drawQueue.count = 0;
  ASSERT_EQ(width, int(H));
  ASSERT_EQ(height, int(W));
  u64 close = 0, drawn = 0;
  for (size_t i = 0; i < soft.size(); ++i) {
    int gap = 0;
    for (int ch = 0; ch < 3; ch++)
      gap =
          std::max(gap, std::abs(int(soft[i] >> (8 * ch) & 255) - int(card[i] >> (8 * ch) & 255)));
    close += gap <= 2;
    drawn += soft[i] != 0xFF804020u;  // not the cleared colour (R 0x20, G 0x40, B 0x80)
  }
  EXPECT_GE(double(close), 0.99 * double(soft.size()));
  EXPECT_GT(drawn, 20000u);
}

// float16 and float20 of numbers with short mantissas, as the lighting registers hold them.
u32 half(f32 f) {
  const u32 b = floatBits(f);
  if ((b & 0x7FFFFFFF) == 0) return 0;
  return (b >> 31) << 15 | (((b >> 23) & 0xFF) - 112) << 10 | (b >> 13 & 0x3FF);
}
u32 float20(f32 f) {
  const u32 b = floatBits(f);
  if ((b & 0x7FFFFFFF) == 0) return 0;
  return (b >> 31) << 19 | (((b >> 23) & 0xFF) - 64) << 12 | (b >> 11 & 0xFFF);
}
u32 lightColour(u32 r, u32 g, u32 b) { return r << 20 | g << 10 | b; }

// Lighting table t from f over its input: entry i stands for i / 256 (unsigned) or for the
// signed byte i / 128; each holds f there and the step to the next entry.
void lightTable(u32 t, bool signedInput, f32 (*f)(f32)) {
  g_regs[reg::LIGHTING_LUT_INDEX] = t << 8;
  for (u32 i = 0; i < 256; i++) {
    const f32 r = signedInput ? f32(s8(u8(i))) / 128.0f : f32(i) / 256.0f;
    const f32 step = signedInput ? 1.0f / 128.0f : 1.0f / 256.0f;
    const f32 v = std::clamp(f(r), 0.0f, 1.0f), next = std::clamp(f(r + step), 0.0f, 1.0f);
    const s32 d = s32(std::lround((next - v) * 2047.0f));
    writeLightLut(u32(std::lround(v * 4095.0f)) | u32(std::min(std::abs(d), 2047)) << 12 |
                  u32(d < 0) << 23);
  }
}

// A quad whose normal leans toward its corners (quaternions about axes in the screen plane)
// and whose view vectors are those of a plane at depth 2 seen from the origin.
void litQuad(f32 x0, f32 y0, f32 x1, f32 y1, f32 lean) {
  ClippedVertex c[4];
  for (int k = 0; k < 4; k++) {
    const f32 sx = k & 1 ? 1.0f : -1.0f, sy = k & 2 ? 1.0f : -1.0f;
    c[k] = vtx(k & 1 ? x1 : x0, k & 2 ? y1 : y0, 0.5f, word(255, 230, 200, 255));
    const f32 s = std::sin(lean / 2) / std::sqrt(2.0f);
    c[k].quaternion[0] = -sy * s, c[k].quaternion[1] = sx * s, c[k].quaternion[2] = 0;
    c[k].quaternion[3] = std::cos(lean / 2);
    c[k].view[0] = -sx, c[k].view[1] = -sy, c[k].view[2] = 2;
  }
  pushTriangle(c[0], c[1], c[2]);
  pushTriangle(c[2], c[1], c[3]);
}

// Fragment lighting: a spotlight with distance attenuation and the reflection tables (red,
// green and blue) over N.V, a directional fill light, then the Fresnel table into the alphas;
// the combiner adds the primary and the secondary colour.
TEST_F(BothBackEnds, FragmentLighting) {
  compare({"lighting", {{kColour, 64, 64, 0}}, [] {
             pica::reset();
             g_regs[reg::LIGHTING_ENABLE] = 1;
             lightTable(0, false, [](f32 r) { return r * r * r * r * r * r * r * r; });  // D0
             lightTable(1, false, [](f32 r) { return 0.2f + 0.8f * r; });                // D1
             lightTable(3, false, [](f32 r) { return 1.0f - r; });                       // Fresnel
             lightTable(4, false, [](f32 r) { return 1.0f - r; });                       // RB
             lightTable(5, false, [](f32 r) { return r * r; });                          // RG
             lightTable(6, false, [](f32 r) { return r; });                              // RR
             lightTable(8, true, [](f32 r) { return (r - 0.7f) / 0.25f; });              // spot 0
             lightTable(16, false, [](f32 r) { return 1.0f - 1.5f * r; });  // distance 0
             g_regs[reg::LIGHTING_AMBIENT] = lightColour(10, 10, 20);       // global ambient
             g_regs[reg::LIGHTING_NUM_LIGHTS] = 1;                          // two lights
             g_regs[reg::LIGHTING_LIGHT_PERMUTATION] = 0x10;  // slot 0 light 0, slot 1 light 1
             u32* l0 = &g_regs[reg::light(0)];
             l0[reg::LIGHT_SPECULAR0] = lightColour(120, 120, 120),
             l0[reg::LIGHT_SPECULAR1] = lightColour(100, 80, 130);
             l0[reg::LIGHT_DIFFUSE] = lightColour(150, 80, 40),
             l0[reg::LIGHT_AMBIENT] = lightColour(30, 10, 0);
             l0[reg::LIGHT_XY] = half(0.25f) | half(-0.5f) << 16, l0[reg::LIGHT_Z] = half(-0.5f);
             l0[reg::LIGHT_SPOTDIR_XY] = 0 | 0 << 16,
             l0[reg::LIGHT_SPOTDIR_Z] = 2047;  // spot direction +z
             l0[reg::LIGHT_CONFIG] = 1u << 3;  // geometric factor on the second specular
             l0[reg::LIGHT_ATTENUATION_BIAS] = float20(-0.5f),
             l0[reg::LIGHT_ATTENUATION_SCALE] = float20(0.5f);
             u32* l1 = &g_regs[reg::light(1)];
             l1[reg::LIGHT_SPECULAR0] = lightColour(40, 40, 80),
             l1[reg::LIGHT_DIFFUSE] = lightColour(40, 70, 140);
             l1[reg::LIGHT_XY] = half(-0.5f) | half(0.5f) << 16, l1[reg::LIGHT_Z] = half(1.0f);
             l1[reg::LIGHT_CONFIG] = 1;  // directional
             // Selectors: D0 N.H, D1 L.N, spot L.P (signed), Fresnel N.V, RB, RG, RR N.V.
             g_regs[reg::LIGHTING_LUTINPUT_SELECT] =
                 0u << 0 | 3u << 4 | 4u << 8 | 2u << 12 | 2u << 16 | 2u << 20 | 2u << 24;
             g_regs[reg::LIGHTING_LUTINPUT_ABS] = 1u << 9;    // the spot input is signed
             g_regs[reg::LIGHTING_LUTINPUT_SCALE] = 1u << 4;  // D1 times 2
             g_regs[reg::LIGHTING_CONFIG1] =
                 1u << (24 + 1) | 1u << (8 + 1);  // light 1: no spot, no distance
             DrawBatch d = batch(64, 64);
             CombinerStage& s = d.stages[0];
             s.colourSources[0] = s.alphaSources[0] = 1;
             s.colourSources[1] = s.alphaSources[1] = 2;
             s.colourOp = 2, s.alphaOp = 1;  // colour: add; alpha: modulate
             g_regs[reg::LIGHTING_CONFIG0] =
                 4u << 4;  // configuration 4: D0, D1, RR, RG, RB and the spot
             latchLighting(d.lighting);
             d.lightingUsed = true;
             appendDrawBatch(d);
             litQuad(0, 0, 64, 40, 0.9f);
             // Configuration 3 with the Fresnel table in both alphas, modulated by the vertex
             // colour in a second stage.
             g_regs[reg::LIGHTING_CONFIG0] = 3u << 4 | 3u << 2 | 1u << 27;
             DrawBatch f = d;
             f.stageCount = 2;
             f.stages[1].colourSources[0] = f.stages[1].alphaSources[0] = 15;
             f.stages[1].colourSources[1] = f.stages[1].alphaSources[1] = 0;
             f.stages[1].colourOp = f.stages[1].alphaOp = 1;
             latchLighting(f.lighting);
             appendDrawBatch(f);
             litQuad(4, 42, 60, 64, -1.2f);
           }});
}

}  // namespace
