// Draws end to end with registers set as a command list would: the draw record, both roads
// (a mock hardware renderer that records every call, and the processor), vertex loading, index
// lists, the vertex-data hash, primitive assembly, clipping and the draw queue.
// The threaded cases run again with TQ_THREADS 1 and 8 (tests/draw.cmake).
#include "core/pica/draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/pica/clip.h"
#include "core/pica/hw_renderer.h"
#include "core/pica/latch.h"
#include "core/pica/queue.h"
#include "core/pica/raster.h"
#include "core/pica/regs.h"
#include "core/pica/shader.h"
#include "core/pica/texture.h"
#include "core/util/pool.h"
#include "tests/helpers.h"

namespace {

using namespace pica;

const f32 kNaN = std::numeric_limits<f32>::quiet_NaN();

// Game memory: vertex data and index lists in the linear heap (physical 0x20000000 is game
// address 0x14000000), render targets in VRAM (physical 0x18000000, game 0x1F000000).
constexpr u32 kHeapPhys = 0x20000000, kHeap = 0x14000000, kHeapSize = 0x200000;
constexpr u32 kVramPhys = 0x18000000, kVram = 0x1F000000, kVramSize = 0x200000;
constexpr u32 kBufferOffset = 0x1000;  // vertex buffer, from the attribute base
constexpr u32 kIndexOffset = 0x80000;  // index list, from the attribute base
constexpr u32 kColourPhys = kVramPhys, kDepthPhys = kVramPhys + 0x100000;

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

// ---- A pass-through vertex program: o0 = v0, o1 = v1 ----
constexpr u32 kIdentity = 0x1B;  // swizzle xyzw
constexpr u32 kDesc = 0xF | kIdentity << 5 | kIdentity << 14 | kIdentity << 23;
u32 mov(u32 out, u32 in) { return 0x13u << 26 | out << 21 | in << 12; }
constexpr u32 kEndWord = 0x22u << 26;

void loadProgram(const std::vector<u32>& words) {
  for (u32 i = 0; i < words.size(); i++) {
    if (g_vs.code[i] != words[i]) noteVsCodeWrite(i);
    g_vs.code[i] = words[i];
  }
  if (g_vs.operandDescs[0] != kDesc) noteVsOperandWrite();
  g_vs.operandDescs[0] = kDesc;
}

// ---- The mock hardware renderer ----
struct MockRenderer : HwRenderer {
  std::vector<std::string> calls;
  std::vector<DrawBatch> drawn;  // copies of every batch handed over
  bool onCard = true, keepVertices = false, surface = false;
  std::vector<u64> hashesAsked;

  void note(const char* what, u64 a = 0, u64 b = 0) {
    calls.push_back(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b));
  }
  void drawBatches(DrawBatch* first, size_t count) override {
    note("drawBatches", count);
    for (size_t i = 0; i < count; i++) drawn.push_back(first[i]);
  }
  void readbackRange(u32 address, u32 length) override { note("readbackRange", address, length); }
  void cpuWrote(u32 address, u32 length) override { note("cpuWrote", address, length); }
  void rangeOverwritten(u32 address, u32 length) override {
    note("rangeOverwritten", address, length);
  }
  void cpuFilled(u32, u32, u32, int) override { note("cpuFilled"); }
  bool transferOnCard(u32, u32, u32, u32, u32) override { return false; }
  bool copyOnCard(u32, u32, u32, u32, u32) override { return false; }
  bool fillOnCard(u32, u32, u32, int) override { return false; }
  bool textureSurface(u32 address, u32 width, u32 height) override {
    note("textureSurface", address, u64(width) << 16 | height);
    return surface;
  }
  bool prepareVertexShader(u64) override {
    note("prepareVertexShader");
    return onCard;
  }
  void cpuWorkReport(std::string&) override {}
  bool verticesOnCard(u64 hash) override {
    note("verticesOnCard");
    hashesAsked.push_back(hash);
    return keepVertices;
  }
  bool screenPicture(int, u32, u32, u32, u32, std::vector<u32>&, int&, int&) override {
    return false;
  }
  bool called(const std::string& prefix) const {
    for (const auto& c : calls)
      if (c.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
};

// One vertex of the test buffer: three floats of position, four unsigned bytes of colour.
struct Vertex {
  f32 x, y, z;
  u8 r, g, b, a;
};
static_assert(sizeof(Vertex) == 16);

class Draw : public ::testing::Test {
 protected:
  MockRenderer mock;

  void SetUp() override {
    ASSERT_TRUE(memory::init());
    memory::unmapAll();
    ASSERT_TRUE(memory::map(kHeap, kHeapSize));
    ASSERT_TRUE(memory::map(kVram, kVramSize));
    setHwRenderer(nullptr);
    pica::reset();
    testutil::startCollecting();
    loadProgram({mov(0, 0), mov(1, 1), kEndWord});
    // Outputs: o0 position, o1 colour. Inputs: attribute 0 to v0, 1 to v1.
    g_regs[reg::SH_OUTMAP_TOTAL] = 2;
    g_regs[reg::VSH_OUTMAP_MASK] = 3;
    g_regs[reg::SH_OUTMAP_O0] = 0x03020100;
    g_regs[reg::SH_OUTMAP_O1] = 0x0B0A0908;
    g_regs[reg::VSH_ATTRIBUTES_PERMUTATION_LOW] = 0x10;
    // Viewport 400 x 240, depth scale 1.
    g_regs[reg::VIEWPORT_WIDTH] = f24(200);
    g_regs[reg::VIEWPORT_HEIGHT] = f24(120);
    g_regs[reg::DEPTHMAP_SCALE] = f24(1);
    // Attributes: 0 float x 3, 1 unsigned byte x 4, interleaved in loader 0, stride 16.
    g_regs[reg::ATTRIBBUFFERS_LOC] = kHeapPhys >> 3;
    g_regs[reg::ATTRIBBUFFERS_FORMAT_LOW] = 0xDB;
    g_regs[reg::ATTRIBBUFFERS_FORMAT_HIGH] = 1u << 28;
    g_regs[reg::attribBufferOffset(0)] = kBufferOffset;
    g_regs[reg::attribBufferConfig1(0)] = 0x10;
    g_regs[reg::attribBufferConfig2(0)] = 16u << 16 | 2u << 28;
    g_regs[reg::INDEXBUFFER_CONFIG] = kIndexOffset | 1u << 31;
    // Targets: 400 x 240, RGBA8 colour and 16-bit depth, all writes on.
    g_regs[reg::COLORBUFFER_LOC] = kColourPhys >> 3;
    g_regs[reg::DEPTHBUFFER_LOC] = kDepthPhys >> 3;
    g_regs[reg::FRAMEBUFFER_DIM] = 400 | 239u << 12;
    g_regs[reg::COLORBUFFER_WRITE] = 0xF;
    g_regs[reg::DEPTHBUFFER_READ] = 3;
    g_regs[reg::DEPTHBUFFER_WRITE] = 3;
    g_regs[reg::DEPTH_COLOR_MASK] = 1 | 3u << 4 | 0xFu << 8 | 1u << 12;
  }
  void TearDown() override {
    setHwRenderer(nullptr);
    testutil::stopCollecting();
    pica::reset();
  }

  Vertex* buffer() { return reinterpret_cast<Vertex*>(memory::ptr(kHeap + kBufferOffset)); }
  void putIndices(const std::vector<u16>& indices) {
    std::memcpy(memory::ptr(kHeap + kIndexOffset), indices.data(), indices.size() * 2);
    g_regs[reg::NUMVERTICES] = u32(indices.size());
  }
  // A quad at x, y in [-0.5, 0.5], z -0.5, red and blue corners.
  void putQuad() {
    const Vertex quad[4] = {{-0.5f, -0.5f, -0.5f, 255, 0, 0, 255},
                            {0.5f, -0.5f, -0.5f, 0, 255, 0, 255},
                            {-0.5f, 0.5f, -0.5f, 0, 0, 255, 255},
                            {0.5f, 0.5f, -0.5f, 255, 255, 255, 0}};
    std::memcpy(buffer(), quad, sizeof quad);
    putIndices({0, 1, 2, 2, 1, 3});
  }
  DrawBatch& lastBatch() { return g_drawQueue.entries[g_drawQueue.count - 1]; }
  GpuDraw& lastGpuDraw() { return *lastBatch().gpuDraw; }
  // The vertex hash of an indexed draw on the card road with the current memory.
  u64 hashOfDraw() {
    g_drawQueue.count = 0;
    draw(true);
    const u64 h = lastGpuDraw().vertexHash;
    g_drawQueue.count = 0;
    return h;
  }
};

// ---- The synthetic quad on both roads ----

TEST_F(Draw, QuadOnTheProcessorRoad) {
  putQuad();
  draw(true);
  ASSERT_EQ(g_drawQueue.count, 1u);
  const DrawBatch& d = lastBatch();
  EXPECT_EQ(d.colourTarget, memory::ptr(kVram));
  EXPECT_EQ(d.colourAddress, kVram);
  EXPECT_EQ(d.colourBytes, 400u * 240 * 4);
  EXPECT_EQ(d.depthTarget, memory::ptr(kVram + 0x100000));
  EXPECT_EQ(d.depthBytes, 400u * 240 * 2);
  EXPECT_EQ(d.width, 400u);
  EXPECT_EQ(d.height, 240u);
  EXPECT_TRUE(d.depthTest);
  EXPECT_EQ(d.depthFunc, 3u);
  EXPECT_EQ(d.colourMask, 0xFu);
  EXPECT_TRUE(d.depthWrite);
  EXPECT_FALSE(d.gpuDraw);
  ASSERT_EQ(d.triangles.size(), 6u);
  // Window space: x = (x + 1) 200, y = (y + 1) 120, z as it is, 1/w.
  const f32 expect[6][4] = {{100, 60, -0.5f, 1},  {300, 60, -0.5f, 1}, {100, 180, -0.5f, 1},
                            {100, 180, -0.5f, 1}, {300, 60, -0.5f, 1}, {300, 180, -0.5f, 1}};
  for (int i = 0; i < 6; i++)
    for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(d.triangles[i].position[k], expect[i][k]) << i;
  // Colours: bytes as values, then clamped to 1.
  EXPECT_FLOAT_EQ(d.triangles[0].colour[0], 1.0f);
  EXPECT_FLOAT_EQ(d.triangles[0].colour[1], 0.0f);
  EXPECT_FLOAT_EQ(d.triangles[5].colour[3], 0.0f);
  const GpuStats& s = gpuStats();
  EXPECT_EQ(s.draws, 1u);
  EXPECT_EQ(s.vertices, 4u);
  EXPECT_EQ(s.triangles, 2u);
  EXPECT_GT(s.drawSeconds, 0.0);
  flushDraws();
  EXPECT_EQ(g_drawQueue.count, 0u);
}

TEST_F(Draw, QuadOnTheCardRoad) {
  setHwRenderer(&mock);
  putQuad();
  g_regs[reg::VSH_ENTRYPOINT] = 0;
  g_vs.intUniforms[1] = 0x00FF0203;  // z = -1 after sign extension
  g_vs.bools[3] = 1;
  g_vs.c[5][2] = 7.5f;
  g_regs[reg::FACECULLING_CONFIG] = 2;
  draw(true);
  ASSERT_EQ(g_drawQueue.count, 1u);
  const DrawBatch& d = lastBatch();
  EXPECT_TRUE(d.triangles.empty());
  ASSERT_TRUE(d.gpuDraw);
  const GpuDraw& gd = *d.gpuDraw;
  EXPECT_EQ(gd.programHash, shaderProgramHash());
  EXPECT_EQ(gd.attributeCount, 2u);
  ASSERT_EQ(gd.vertexData.size(), 4u * 2 * 4);
  const f32 v3[8] = {0.5f, 0.5f, -0.5f, 1, 255, 255, 255, 0};
  for (int k = 0; k < 8; k++) EXPECT_FLOAT_EQ(gd.vertexData[3 * 8 + k], v3[k]) << k;
  EXPECT_EQ(gd.indices, (std::vector<u32>{0, 1, 2, 2, 1, 3}));
  EXPECT_EQ(gd.strip, 0);
  EXPECT_EQ(gd.outputCount, 2u);
  EXPECT_EQ(gd.outputRegs[0], 0u);
  EXPECT_EQ(gd.outputRegs[1], 1u);
  EXPECT_EQ(gd.outputSemantics[0], 0x03020100u);
  EXPECT_EQ(gd.outputSemantics[1], 0x0B0A0908u);
  EXPECT_EQ(gd.inputMap[0], 0u);
  EXPECT_EQ(gd.inputMap[1], 1u);
  EXPECT_FLOAT_EQ(gd.viewportHalfWidth, 200.0f);
  EXPECT_FLOAT_EQ(gd.viewportHalfHeight, 120.0f);
  EXPECT_FLOAT_EQ(gd.depthScale, 1.0f);
  EXPECT_EQ(gd.cullMode, 2u);
  EXPECT_EQ(gd.intUniforms[1][0], 3);
  EXPECT_EQ(gd.intUniforms[1][1], 2);
  EXPECT_EQ(gd.intUniforms[1][2], -1);
  EXPECT_EQ(gd.boolUniforms, 1u << 3);
  EXPECT_FLOAT_EQ(gd.floatUniforms[5][2], 7.5f);
  EXPECT_EQ(gd.vertexHash & 1, 1u);
  const GpuStats& s = gpuStats();
  EXPECT_EQ(s.draws, 1u);
  EXPECT_EQ(s.vertices, 4u);
  EXPECT_EQ(s.triangles, 2u);
  EXPECT_EQ(mock.calls,
            (std::vector<std::string>{"prepareVertexShader 0 0", "verticesOnCard 0 0"}));
  flushDraws();
  ASSERT_EQ(mock.drawn.size(), 1u);
  EXPECT_EQ(mock.drawn[0].gpuDraw->indices.size(), 6u);
  EXPECT_EQ(mock.calls.back(), "drawBatches 1 0");
  EXPECT_EQ(g_drawQueue.count, 0u);
  EXPECT_FALSE(g_drawQueue.entries[0].gpuDraw);
}

TEST_F(Draw, RendererAnswersSteerTheRoad) {
  setHwRenderer(&mock);
  putQuad();
  // A program the card cannot run yet: the processor road, no vertex-hash question.
  mock.onCard = false;
  draw(true);
  EXPECT_FALSE(lastBatch().gpuDraw);
  EXPECT_EQ(lastBatch().triangles.size(), 6u);
  EXPECT_FALSE(mock.called("verticesOnCard"));
  // The card holds the vertices: nothing is loaded.
  mock.onCard = true;
  mock.keepVertices = true;
  draw(true);
  ASSERT_TRUE(lastBatch().gpuDraw);
  EXPECT_TRUE(lastGpuDraw().vertexData.empty());
  EXPECT_EQ(lastGpuDraw().indices.size(), 6u);
  ASSERT_EQ(mock.hashesAsked.size(), 1u);
  EXPECT_EQ(mock.hashesAsked[0], lastGpuDraw().vertexHash);
  // An empty draw asks the renderer nothing and is still queued.
  mock.calls.clear();
  g_regs[reg::NUMVERTICES] = 0;
  draw(true);
  EXPECT_TRUE(mock.calls.empty());
  EXPECT_EQ(g_drawQueue.count, 3u);
  EXPECT_EQ(gpuStats().draws, 3u);
  flushDraws();
  EXPECT_EQ(mock.calls, (std::vector<std::string>{"drawBatches 3 0"}));
  ASSERT_EQ(mock.drawn.size(), 3u);
  EXPECT_EQ(mock.drawn[0].triangles.size(), 6u);  // the renderer sees the processor's triangles
  EXPECT_TRUE(g_drawQueue.entries[0].triangles.empty());
}

TEST_F(Draw, ProgramHashFollowsTheProgram) {
  const u64 h0 = shaderProgramHash();
  g_vs.code[4095] = 1;  // beyond the highest word written: not part of it
  EXPECT_EQ(shaderProgramHash(), h0);
  g_vs.operandDescs[127] ^= 1;
  const u64 h1 = shaderProgramHash();
  EXPECT_NE(h1, h0);
  g_vs.operandDescs[128] ^= 1;
  EXPECT_EQ(shaderProgramHash(), h1);
  g_vs.code[1] = mov(2, 1);
  EXPECT_NE(shaderProgramHash(), h1);
  // FNV-1a over the words by hand.
  u64 h = 0xCBF29CE484222325ull;
  for (u32 i = 0; i <= vsCodeHighIndex(); i++) h = (h ^ g_vs.code[i]) * 0x100000001B3ull;
  for (u32 i = 0; i < 128; i++) h = (h ^ g_vs.operandDescs[i]) * 0x100000001B3ull;
  EXPECT_EQ(shaderProgramHash(), h);
}

// ---- Index lists ----

TEST_F(Draw, DenseAndSparseIndexLists) {
  setHwRenderer(&mock);
  for (u32 i = 0; i < 2048; i++) buffer()[i] = {f32(i), f32(2 * i), -0.5f, u8(i), 0, 0, 1};
  // 5, 6, 7, 5: range 3, not sparse; indices from the lowest.
  putIndices({5, 6, 7, 5});
  draw(true);
  EXPECT_EQ(lastGpuDraw().indices, (std::vector<u32>{0, 1, 2, 0}));
  ASSERT_EQ(lastGpuDraw().vertexData.size(), 3u * 8);
  EXPECT_FLOAT_EQ(lastGpuDraw().vertexData[0], 5.0f);
  EXPECT_FLOAT_EQ(lastGpuDraw().vertexData[16], 7.0f);
  EXPECT_EQ(gpuStats().vertices, 3u);
  // 0, 1000, 2000: 2001 > 2 x 3 + 64, compacted to three vertices in order of first use.
  putIndices({2000, 0, 1000, 0});
  draw(true);
  EXPECT_EQ(lastGpuDraw().indices, (std::vector<u32>{0, 1, 2, 1}));
  ASSERT_EQ(lastGpuDraw().vertexData.size(), 3u * 8);
  EXPECT_FLOAT_EQ(lastGpuDraw().vertexData[0], 2000.0f);
  EXPECT_FLOAT_EQ(lastGpuDraw().vertexData[8], 0.0f);
  EXPECT_FLOAT_EQ(lastGpuDraw().vertexData[17], 2000.0f);
  EXPECT_EQ(gpuStats().vertices, 6u);
  // The same data compacted and not compacted hash differently.
  const u64 compactHash = lastGpuDraw().vertexHash;
  putIndices({2000, 0, 1000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
              0,    0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
              0,    0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
              0,    0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
              0,    0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  g_regs[reg::NUMVERTICES] = 1000;  // past the list written: zeros, range 2001 <= 2064
  draw(true);
  EXPECT_EQ(lastGpuDraw().vertexData.size(), 2001u * 8);
  EXPECT_NE(lastGpuDraw().vertexHash, compactHash);
  // The first-use table is clean again: the processor road finds the same unique vertices.
  mock.onCard = false;
  putIndices({2000, 0, 1000, 0, 2000, 7});
  const u64 before = gpuStats().vertices;
  draw(true);
  EXPECT_EQ(gpuStats().vertices - before, 4u);
}

TEST_F(Draw, FanAndStripForTheCard) {
  setHwRenderer(&mock);
  putQuad();
  putIndices({0, 1, 2, 3, 1});
  g_regs[reg::PRIMITIVE_CONFIG] = 2u << 8;
  draw(true);
  EXPECT_EQ(lastGpuDraw().indices, (std::vector<u32>{0, 1, 2, 0, 2, 3, 0, 3, 1}));
  EXPECT_EQ(gpuStats().triangles, 1u);  // 5 / 3, whatever the topology
  g_regs[reg::PRIMITIVE_CONFIG] = 1u << 8;
  draw(true);
  EXPECT_EQ(lastGpuDraw().indices, (std::vector<u32>{0, 1, 2, 3, 1}));
  EXPECT_EQ(lastGpuDraw().strip, 1);
}

TEST_F(Draw, NonIndexedDrawsCountFromTheVertexOffset) {
  setHwRenderer(&mock);
  for (u32 i = 0; i < 16; i++) buffer()[i] = {f32(i), 0, -0.5f, 0, 0, 0, 0};
  g_regs[reg::NUMVERTICES] = 3;
  g_regs[reg::VERTEX_OFFSET] = 10;
  draw(false);
  EXPECT_EQ(lastGpuDraw().indices, (std::vector<u32>{0, 1, 2}));
  ASSERT_EQ(lastGpuDraw().vertexData.size(), 3u * 8);
  EXPECT_FLOAT_EQ(lastGpuDraw().vertexData[0], 10.0f);
  EXPECT_FLOAT_EQ(lastGpuDraw().vertexData[16], 12.0f);
}

TEST_F(Draw, IndexListOutsideMemoryLeavesTheDrawOut) {
  putQuad();
  // The list runs across an unmapped page in its middle: its first and last byte are mapped.
  const u32 listAddress = kHeap + 0x100000 - 0x10;
  g_regs[reg::INDEXBUFFER_CONFIG] = (0x100000 - 0x10) | 1u << 31;
  // 0x2008 indices = 0x4010 bytes, over the pages from +0xFF000 to +0x104000; one is missing.
  memory::unmapAll();
  ASSERT_TRUE(memory::map(kHeap, 0x101000));
  ASSERT_TRUE(memory::map(kHeap + 0x102000, 0x100000));
  ASSERT_TRUE(memory::map(kVram, kVramSize));
  ASSERT_TRUE(memory::isMapped(listAddress));
  g_regs[reg::NUMVERTICES] = 0x2008;
  ASSERT_TRUE(memory::isMapped(listAddress + 0x2008 * 2 - 1));
  draw(true);
  EXPECT_EQ(g_drawQueue.count, 1u);
  EXPECT_TRUE(lastBatch().triangles.empty());
  EXPECT_EQ(gpuStats().vertices, 0u);
  EXPECT_EQ(gpuStats().draws, 1u);
  EXPECT_TRUE(
      testutil::logged("gpu: a draw's index list at 200FFFF0 lies outside the game's "
                       "memory; the draw is left out"));
  // An index list whose address does not translate at all.
  g_regs[reg::ATTRIBBUFFERS_LOC] = 0;
  g_regs[reg::INDEXBUFFER_CONFIG] = 0x100;
  testutil::logLines().clear();
  draw(true);
  EXPECT_TRUE(testutil::logged("index list at 00000100"));
}

TEST_F(Draw, OversizedDrawsAreLeftOut) {
  g_regs[reg::NUMVERTICES] = kMaxDrawVertices + 1;
  draw(false);
  EXPECT_EQ(g_drawQueue.count, 1u);
  EXPECT_EQ(gpuStats().vertices, 0u);
  EXPECT_TRUE(testutil::logged("is larger than the emulation takes"));
  // Vertex numbers that would run past 2^32.
  g_regs[reg::NUMVERTICES] = 4;
  g_regs[reg::VERTEX_OFFSET] = 0xFFFFFFFE;
  draw(false);
  EXPECT_EQ(gpuStats().vertices, 0u);
  EXPECT_TRUE(testutil::logged("run past the last vertex number"));
}

// ---- Vertex loading ----

TEST_F(Draw, AttributeFormatsLayoutAndFixedValues) {
  setHwRenderer(&mock);
  // Loader 0: attribute 2 (signed byte x 2), padding 13 (8 bytes after aligning to 4),
  // attribute 0 (16-bit x 3), attribute 1 (unsigned byte x 1). Attribute 3: fixed.
  // 0: s16 x3, 1: u8 x1, 2: s8 x2.
  g_regs[reg::ATTRIBBUFFERS_FORMAT_LOW] = 0x0 << 12 | 0x4 << 8 | 0x1 << 4 | 0xA;
  g_regs[reg::ATTRIBBUFFERS_FORMAT_HIGH] = 3u << 28 | 1u << (16 + 3);
  g_regs[reg::attribBufferConfig1(0)] = 0x2 | 0xDu << 4 | 0x0u << 8 | 0x1u << 12;
  g_regs[reg::attribBufferConfig2(0)] = 24u << 16 | 4u << 28;
  g_regs[reg::VSH_ATTRIBUTES_PERMUTATION_LOW] = 0x3210;
  g_fixedAttrs[3][0] = 9.0f;
  u8* p = memory::ptr(kHeap + kBufferOffset);
  std::memset(p, 0, 64);
  p[0] = 0x80;  // attribute 2: -128
  p[1] = 0x7F;
  // Offset 2 -> aligned 4, +8 = 12: attribute 0 (s16) at 12.
  const s16 xyz[3] = {-2, 300, -32768};
  std::memcpy(p + 12, xyz, 6);
  p[18] = 0x80;  // attribute 1 (u8): 128
  putIndices({0});
  draw(true);
  const std::vector<f32>& v = lastGpuDraw().vertexData;
  ASSERT_EQ(v.size(), 16u);
  const f32 expect[16] = {-2, 300, -32768, 1, 128, 0, 0, 1, -128, 127, 0, 1, 9, 0, 0, 1};
  for (int k = 0; k < 16; k++) EXPECT_FLOAT_EQ(v[k], expect[k]) << k;
  // A fixed-mask bit wins over a loader naming the attribute.
  g_regs[reg::ATTRIBBUFFERS_FORMAT_HIGH] |= 1u << 16;
  g_fixedAttrs[0][1] = 5.0f;
  draw(true);
  EXPECT_FLOAT_EQ(lastGpuDraw().vertexData[1], 5.0f);
}

TEST_F(Draw, AttributeRangeWithAHoleFallsBackPerElement) {
  setHwRenderer(&mock);
  // Vertex i lies at 0x1000 + 16 i: the page at 0x2000 (vertices 256 to 511) is missing, while
  // the first and the last byte of the range (vertices 0 and 600) are mapped.
  memory::unmapAll();
  ASSERT_TRUE(memory::map(kHeap, 0x2000));
  ASSERT_TRUE(memory::map(kHeap + 0x3000, kHeapSize - 0x3000));
  ASSERT_TRUE(memory::map(kVram, kVramSize));
  buffer()[0] = {1, 2, -0.5f, 1, 2, 3, 4};
  buffer()[600] = {3, 4, -0.5f, 5, 6, 7, 8};
  putIndices({0, 600, 0, 300});
  draw(true);
  const GpuDraw& gd = lastGpuDraw();
  EXPECT_EQ(gd.vertexHash, 0u);  // no direct pointer, no hash
  EXPECT_FALSE(mock.called("verticesOnCard"));
  // Sparse: compacted to vertices 0, 600 and 300 in that order.
  EXPECT_EQ(gd.indices, (std::vector<u32>{0, 1, 0, 2}));
  ASSERT_EQ(gd.vertexData.size(), 3u * 8);
  EXPECT_FLOAT_EQ(gd.vertexData[0], 1.0f);
  EXPECT_FLOAT_EQ(gd.vertexData[8 + 1], 4.0f);
  EXPECT_FLOAT_EQ(gd.vertexData[8 + 7], 8.0f);
  // Vertex 300 lies on the missing page: (0, 0, 0, 1) for both attributes.
  EXPECT_FLOAT_EQ(gd.vertexData[16 + 0], 0.0f);
  EXPECT_FLOAT_EQ(gd.vertexData[16 + 3], 1.0f);
  EXPECT_FLOAT_EQ(gd.vertexData[16 + 4], 0.0f);
  EXPECT_FLOAT_EQ(gd.vertexData[16 + 7], 1.0f);
  // The same hole in a dense range: every vertex loaded, one by one.
  std::vector<u16> dense(120, 0);
  dense[1] = 300, dense[2] = 60;  // range 301 <= 2 x 120 + 64
  putIndices(dense);
  buffer()[60] = {5, 6, -0.5f, 0, 0, 0, 0};
  g_drawQueue.count = 0;
  draw(true);
  ASSERT_EQ(lastGpuDraw().vertexData.size(), 301u * 8);
  EXPECT_FLOAT_EQ(lastGpuDraw().vertexData[60 * 8], 5.0f);
  EXPECT_FLOAT_EQ(lastGpuDraw().vertexData[300 * 8 + 3], 1.0f);
  EXPECT_TRUE(testutil::logged("is not one mapped range; its vertices are read one by one"));
}

TEST_F(Draw, AttributesOutsideMemoryReadAsDefaults) {
  // The processor road: an element on an unmapped page reads (0, 0, 0, 1).
  g_regs[reg::attribBufferOffset(0)] = kHeapSize + 0x1000;
  putIndices({0, 1, 2});
  draw(true);
  ASSERT_EQ(lastBatch().triangles.size(), 3u);  // all at the origin: degenerate, still queued
  for (const ClippedVertex& v : lastBatch().triangles) {
    EXPECT_EQ(v.position[0], 200.0f);
    EXPECT_EQ(v.position[1], 120.0f);
    EXPECT_EQ(v.position[3], 1.0f);
  }
  EXPECT_EQ(gpuStats().vertices, 3u);
}

// ---- The vertex-data hash ----

TEST_F(Draw, VertexHashSeesEveryAttributeOfEveryVertex) {
  setHwRenderer(&mock);
  for (u32 i = 0; i < 64; i++) buffer()[i] = {f32(i), 1, -0.5f, 1, 2, 3, 4};
  putIndices({10, 11, 12, 20});
  const u64 h0 = hashOfDraw();
  ASSERT_NE(h0, 0u);
  EXPECT_EQ(hashOfDraw(), h0);  // the same data, the same hash
  u8* bytes = reinterpret_cast<u8*>(buffer());
  struct Case {
    const char* what;
    u32 offset;
    bool changes;
  };
  const Case cases[] = {
      {"position x, first vertex", 10 * 16 + 0, true},
      {"position z, first vertex", 10 * 16 + 8, true},
      {"colour r, first vertex", 10 * 16 + 12, true},
      {"position x, last vertex", 20 * 16 + 0, true},
      {"colour a, last vertex (the end of the interleaved buffer)", 20 * 16 + 15, true},
      {"a vertex in the range that is not drawn", 15 * 16 + 4, true},
      {"the vertex before the range", 9 * 16 + 15, false},
      {"the vertex after the range", 21 * 16, false},
  };
  for (const Case& c : cases) {
    const u8 old = bytes[c.offset];
    bytes[c.offset] ^= 0x40;
    EXPECT_EQ(hashOfDraw() != h0, c.changes) << c.what;
    bytes[c.offset] = old;
    EXPECT_EQ(hashOfDraw(), h0) << c.what;
  }
  // A fixed attribute's value is part of it.
  g_regs[reg::ATTRIBBUFFERS_FORMAT_HIGH] |= 1u << 17;
  const u64 fixedHash = hashOfDraw();
  EXPECT_NE(fixedHash, h0);
  g_fixedAttrs[1][3] = 0.5f;
  EXPECT_NE(hashOfDraw(), fixedHash);
}

TEST_F(Draw, VertexHashSeesSeparateBuffersAndTheirLayout) {
  setHwRenderer(&mock);
  // Attribute 1 in a buffer of its own (loader 1, stride 4).
  g_regs[reg::attribBufferConfig2(0)] = 16u << 16 | 1u << 28;
  g_regs[reg::attribBufferOffset(1)] = kBufferOffset + 0x4000;
  g_regs[reg::attribBufferConfig1(1)] = 0x1;
  g_regs[reg::attribBufferConfig2(1)] = 4u << 16 | 1u << 28;
  for (u32 i = 0; i < 64; i++) buffer()[i] = {f32(i), 1, -0.5f, 0, 0, 0, 0};
  u8* second = memory::ptr(kHeap + kBufferOffset + 0x4000);
  for (u32 i = 0; i < 256; i++) second[i] = u8(i);
  putIndices({3, 4, 5});
  const u64 h0 = hashOfDraw();
  ASSERT_NE(h0, 0u);
  for (u32 offset : {3u * 4, 5u * 4 + 3}) {
    second[offset] ^= 1;
    EXPECT_NE(hashOfDraw(), h0) << offset;
    second[offset] ^= 1;
  }
  EXPECT_EQ(hashOfDraw(), h0);
  // The same bytes with another stride are another layout.
  g_regs[reg::attribBufferConfig2(1)] = 8u << 16 | 1u << 28;
  EXPECT_NE(hashOfDraw(), h0);
}

// ---- The draw record ----

TEST_F(Draw, LatchedStateAndTargets) {
  putQuad();
  struct Case {
    const char* what;
    u32 reg, value;
    bool colour, depth;
  };
  const Case cases[] = {
      {"all writes on", 0, 0, true, true},
      {"colour write mask off: no colour target, depth stays", reg::COLORBUFFER_WRITE, 0, false,
       true},
      {"no depth or stencil access", reg::DEPTHBUFFER_READ, 0, true, true},
      {"colour address 0", reg::COLORBUFFER_LOC, 0, false, true},
      {"colour buffer outside memory", reg::COLORBUFFER_LOC, 0x1000, false, true},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.reg) g_regs[c.reg] = c.value;
    if (c.reg == reg::DEPTHBUFFER_READ) g_regs[reg::DEPTHBUFFER_WRITE] = 0;
    draw(false);
    const DrawBatch& d = lastBatch();
    EXPECT_EQ(d.colourTarget != nullptr, c.colour) << c.what;
    EXPECT_EQ(d.depthTarget != nullptr, c.depth && c.reg != reg::DEPTHBUFFER_READ) << c.what;
  }
}

TEST_F(Draw, TargetsAreCheckedOverTheirWholeTiledExtent) {
  // 100 x 10 RGBA8 at the end of a mapped area: 100 x 10 x 4 = 4000 bytes fit in one page, but
  // whole tiles (104 x 16 x 4) do not.
  memory::unmapAll();
  ASSERT_TRUE(memory::map(kVram, 0x1000));
  g_regs[reg::FRAMEBUFFER_DIM] = 100 | 9u << 12;
  draw(false);
  EXPECT_EQ(lastBatch().colourBytes, 4000u);
  EXPECT_EQ(lastBatch().colourTarget, nullptr);
  EXPECT_TRUE(
      testutil::logged("gpu: a draw's colour buffer at 1F000000 (100x10) is not wholly in the "
                       "game's memory; the draw leaves it alone"));
  ASSERT_TRUE(memory::map(kVram + 0x1000, 0x9000));
  draw(false);
  EXPECT_NE(lastBatch().colourTarget, nullptr);
  // A page missing in the middle of a large buffer.
  memory::unmapAll();
  ASSERT_TRUE(memory::map(kVram, 0x10000));
  ASSERT_TRUE(memory::map(kVram + 0x11000, 0x90000));
  g_regs[reg::FRAMEBUFFER_DIM] = 400 | 239u << 12;
  ASSERT_TRUE(memory::isMapped(kVram + 400 * 240 * 4 - 1));
  draw(false);
  EXPECT_EQ(lastBatch().colourTarget, nullptr);
  EXPECT_EQ(tiledExtent(400, 240, 4), 400u * 240 * 4);
  EXPECT_EQ(tiledExtent(1, 1, 2), 128u);
}

TEST_F(Draw, ShadowModeCombinerAndFog) {
  g_regs[reg::COLOR_OPERATION] = 3 | 1u << 8;  // shadow mode, blending asked for
  g_regs[reg::COLORBUFFER_FORMAT] = 3u << 16;  // RGB565
  g_regs[reg::DEPTH_COLOR_MASK] = 1;
  g_regs[reg::COLORBUFFER_WRITE] = 0;
  g_regs[reg::STENCIL_TEST] = 1;
  for (u32 base : {reg::TEXENV0_SOURCE, reg::TEXENV1_SOURCE, reg::TEXENV2_SOURCE,
                   reg::TEXENV3_SOURCE, reg::TEXENV4_SOURCE, reg::TEXENV5_SOURCE})
    g_regs[base] = 0x000F000F;
  g_regs[reg::TEXENV3_SOURCE] = 0x00010002;  // stage 3 reads the lighting colour
  g_regs[reg::TEXENV3_SCALE] = 3 | 3u << 16;
  g_regs[reg::TEXENV_UPDATE_BUFFER] = 5 | 0xAu << 8 | 0x5u << 12;
  g_fogLut[7] = 0x1234;
  g_regs[reg::LIGHTING_DISABLE] = 0;
  g_regs[reg::LIGHTING_ENABLE] = 1;  // lighting on
  draw(false);
  const DrawBatch& d = lastBatch();
  EXPECT_EQ(d.fragmentMode, 3u);
  EXPECT_EQ(d.colourFormat, 0u);
  EXPECT_EQ(d.colourPixelBytes, 4u);
  EXPECT_EQ(d.colourBytes, 400u * 240 * 4);
  EXPECT_NE(d.colourTarget, nullptr);  // whatever the write mask says
  EXPECT_EQ(d.depthTarget, nullptr);
  EXPECT_FALSE(d.blend || d.depthTest || d.stencilTest || d.depthWrite || d.stencilWrite);
  EXPECT_EQ(d.colourMask, 15u);
  EXPECT_EQ(d.stageCount, 4);
  EXPECT_EQ(d.stages[3].colourScale, 2);
  EXPECT_EQ(d.stages[3].alphaScale, 2);
  EXPECT_TRUE(d.lightingUsed);
  EXPECT_TRUE(d.fog);
  EXPECT_EQ(d.fogTable[7], 0x1234u);
  EXPECT_EQ(d.bufferUpdateRgb, 0xA);
  EXPECT_EQ(d.bufferUpdateAlpha, 0x5);
  // Fog off keeps the table; lighting not read by a stage that counts is unused.
  g_regs[reg::TEXENV_UPDATE_BUFFER] = 0;
  g_fogLut[7] = 0;
  g_regs[reg::TEXENV3_SOURCE] = 0x000F000F;
  g_regs[reg::TEXENV3_SCALE] = 0;
  g_regs[reg::TEXENV4_SOURCE] = 0x00030003;  // stage 4 is not a pass-through but reads no lighting
  draw(false);
  EXPECT_FALSE(lastBatch().fog);
  EXPECT_EQ(lastBatch().fogTable[7], 0x1234u);
  EXPECT_EQ(lastBatch().stageCount, 5);
  EXPECT_FALSE(lastBatch().lightingUsed);
  for (u32 base : {reg::TEXENV0_SOURCE, reg::TEXENV1_SOURCE, reg::TEXENV2_SOURCE,
                   reg::TEXENV3_SOURCE, reg::TEXENV4_SOURCE, reg::TEXENV5_SOURCE})
    g_regs[base] = 0x000F000F;
  draw(false);
  EXPECT_EQ(lastBatch().stageCount, 0);
}

TEST_F(Draw, TextureRenderedByAQueuedDrawFlushesFirst) {
  setHwRenderer(&mock);
  mock.onCard = false;
  draw(false);  // renders into the colour buffer at kVram
  ASSERT_EQ(g_drawQueue.count, 1u);
  // Unit 0 samples 64 x 64 RGBA8 from inside that colour buffer.
  g_regs[reg::TEXUNIT_CONFIG] = 1;
  g_regs[reg::TEXUNIT0_DIM] = 64u << 16 | 64;
  g_regs[reg::TEXUNIT0_ADDR] = (kColourPhys + 0x1000) >> 3;
  g_regs[reg::TEXUNIT0_FORMAT] = 0;
  mock.calls.clear();
  draw(false);
  const std::vector<std::string> expect = {"textureSurface 520097792 4194368", "drawBatches 1 0",
                                           "readbackRange 520097792 16384"};
  ASSERT_GE(mock.calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(mock.calls.begin(), mock.calls.begin() + 3), expect);
  EXPECT_EQ(g_drawQueue.count, 1u);
  EXPECT_TRUE(lastBatch().textures[0].enabled);
  EXPECT_NE(lastBatch().textures[0].decoded, nullptr);
  // The card holds the texture: no readback, nothing decoded, the unit stays on.
  mock.surface = true;
  mock.calls.clear();
  draw(false);
  EXPECT_FALSE(mock.called("readbackRange"));
  EXPECT_TRUE(lastBatch().textures[0].enabled);
  EXPECT_EQ(lastBatch().textures[0].decoded, nullptr);
  // A texture that cannot be decoded turns the unit off.
  mock.surface = false;
  g_regs[reg::TEXUNIT0_ADDR] = 0x1000;
  draw(false);
  EXPECT_FALSE(lastBatch().textures[0].enabled);
}

// ---- The queue and its flush points ----

TEST_F(Draw, FlushPointsWithAndWithoutARenderer) {
  // Without a renderer the read and write flushes do nothing.
  draw(false);
  flushForRead(kVram, 16);
  flushForWrite(kVram, 16);
  EXPECT_EQ(g_drawQueue.count, 1u);
  flushDraws();
  EXPECT_EQ(g_drawQueue.count, 0u);
  const double flushTime = gpuStats().flushSeconds;
  flushDraws();  // empty: no time added
  EXPECT_EQ(gpuStats().flushSeconds, flushTime);

  setHwRenderer(&mock);
  mock.onCard = false;
  draw(false);
  mock.calls.clear();
  // A range no queued draw renders into: no flush, the renderer still asked.
  flushForRead(kHeap, 64);
  EXPECT_EQ(mock.calls, (std::vector<std::string>{"readbackRange 335544320 64"}));
  EXPECT_EQ(g_drawQueue.count, 1u);
  // Length 0: nothing at all.
  flushForWrite(kVram, 0);
  EXPECT_EQ(mock.calls.size(), 1u);
  // Inside the depth buffer: flush, then the renderer overwrites and reads back.
  mock.calls.clear();
  flushForWrite(kVram + 0x100010, 4);
  EXPECT_EQ(mock.calls, (std::vector<std::string>{"drawBatches 1 0", "rangeOverwritten 521142288 4",
                                                  "readbackRange 521142288 4"}));
  EXPECT_EQ(g_drawQueue.count, 0u);
  // A draw without a colour target never makes the overlap search flush.
  g_regs[reg::COLORBUFFER_WRITE] = 0;
  g_regs[reg::DEPTHBUFFER_READ] = g_regs[reg::DEPTHBUFFER_WRITE] = 0;
  draw(false);
  mock.calls.clear();
  flushForRead(kVram, 16);
  EXPECT_EQ(mock.calls, (std::vector<std::string>{"readbackRange 520093696 16"}));
  EXPECT_FALSE(queuedDrawRenders(0, 0xFFFFFFFF));
}

TEST_F(Draw, QueueEntriesAreReused) {
  pushTriangle(ClippedVertex{}, ClippedVertex{}, ClippedVertex{});  // empty queue: nothing
  EXPECT_EQ(g_drawQueue.count, 0u);
  putQuad();
  draw(true);
  draw(true);
  ASSERT_EQ(g_drawQueue.count, 2u);
  const size_t size = g_drawQueue.entries.size();
  const size_t capacity = g_drawQueue.entries[0].triangles.capacity();
  flushDraws();
  EXPECT_EQ(g_drawQueue.entries.size(), size);
  EXPECT_TRUE(g_drawQueue.entries[0].triangles.empty());
  // The software flush hands each drawn entry its other triangle store; the first comes back,
  // with its memory, after the next flush.
  draw(true);
  flushDraws();
  EXPECT_EQ(g_drawQueue.entries.size(), size);
  EXPECT_TRUE(g_drawQueue.entries[0].triangles.empty());
  EXPECT_EQ(g_drawQueue.entries[0].triangles.capacity(), capacity);
  draw(true);
  EXPECT_EQ(g_drawQueue.entries.size(), size);
  EXPECT_EQ(g_drawQueue.entries[0].triangles.size(), 6u);
  EXPECT_EQ(g_drawQueue.entries[1].triangles.size(), 0u);
}

TEST(DrawBands, TrianglesAreDealtByBand) {
  std::vector<TriangleSetup> setups(4);
  std::vector<u8> kept = {1, 1, 0, 1};
  setups[0].minY = 0, setups[0].maxY = 63;   // bands 0-7: every worker of 4
  setups[1].minY = 8, setups[1].maxY = 23;   // bands 1 and 2
  setups[2].minY = 0, setups[2].maxY = 7;    // not kept
  setups[3].minY = 33, setups[3].maxY = 39;  // band 4: worker 0
  std::vector<std::vector<u32>> lists;
  dealTriangles(setups.data(), kept.data(), 4, 4, lists);
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists[0], (std::vector<u32>{0, 3}));
  EXPECT_EQ(lists[1], (std::vector<u32>{0, 1}));
  EXPECT_EQ(lists[2], (std::vector<u32>{0, 1}));
  EXPECT_EQ(lists[3], (std::vector<u32>{0}));
  // Bands 30 to 33 with 3 workers: 4 bands >= 3 workers, so everyone.
  setups[1].minY = 240, setups[1].maxY = 271;
  dealTriangles(setups.data(), kept.data(), 4, 3, lists);
  for (const auto& l : lists) EXPECT_NE(std::find(l.begin(), l.end(), 1u), l.end());
  // One worker takes everything kept, in order.
  dealTriangles(setups.data(), kept.data(), 4, 1, lists);
  EXPECT_EQ(lists[0], (std::vector<u32>{0, 1, 3}));
}

// ---- Output mapping, assembly and clipping ----

class Clip : public Draw {
 protected:
  void SetUp() override {
    Draw::SetUp();
    // Window mapping that keeps clip-space sizes: x' = x/w + 1, y' = y/w + 1, z' = z/w.
    g_regs[reg::VIEWPORT_WIDTH] = f24(1);
    g_regs[reg::VIEWPORT_HEIGHT] = f24(1);
    appendDrawBatch(DrawBatch());
  }
  static ClippedVertex at(f32 x, f32 y, f32 z, f32 w) {
    ClippedVertex v{};
    v.position[0] = x, v.position[1] = y, v.position[2] = z, v.position[3] = w;
    v.colour[0] = x;
    return v;
  }
  TriangleStore& out() { return lastBatch().triangles; }
};

TEST_F(Clip, OutputMapping) {
  f32 outputs[16][4] = {};
  outputs[1][0] = 1, outputs[1][1] = 2, outputs[1][2] = 3, outputs[1][3] = 4;
  outputs[3][0] = -0.5f, outputs[3][1] = 3.0f, outputs[3][2] = kNaN, outputs[3][3] = 0.25f;
  g_regs[reg::SH_OUTMAP_TOTAL] = 2;
  g_regs[reg::VSH_OUTMAP_MASK] = 1u << 1 | 1u << 3;
  g_regs[reg::SH_OUTMAP_O0] = 0x03020100;
  g_regs[reg::SH_OUTMAP_O1] = 0x0B0A0908;
  ClippedVertex v;
  mapVsOutputs(v, outputs);
  EXPECT_EQ(v.position[3], 4.0f);
  EXPECT_EQ(v.colour[0], 0.5f);
  EXPECT_EQ(v.colour[1], 1.0f);
  EXPECT_EQ(v.colour[2], 1.0f);  // NaN
  EXPECT_EQ(v.colour[3], 0.25f);
  // One mask bit for two outputs: the second maps nothing. Dropped and remapped semantics.
  g_regs[reg::VSH_OUTMAP_MASK] = 1u << 3;
  g_regs[reg::SH_OUTMAP_O0] = 0x10111615;
  mapVsOutputs(v, outputs);
  EXPECT_EQ(v.position[0], 0.0f);
  EXPECT_EQ(v.tc2[0], 3.0f);
  EXPECT_EQ(v.tc0w, 0.25f);
  EXPECT_EQ(v.colour[0], 0.0f);
  // A later component with the same semantic wins; the view vector lands at 19-21.
  g_regs[reg::SH_OUTMAP_TOTAL] = 1;
  g_regs[reg::SH_OUTMAP_O0] = 0x14131212;
  mapVsOutputs(v, outputs);
  EXPECT_EQ(v.view[0], 3.0f);
  EXPECT_TRUE(std::isnan(v.view[1]));
  EXPECT_EQ(v.view[2], 0.25f);
}

TEST_F(Clip, AssemblyOrder) {
  ClippedVertex v[6];
  for (int i = 0; i < 6; i++) v[i] = at(0.1f * i, 0, -0.5f, 1);
  const u32 slots[6] = {0, 1, 2, 3, 4, 5};
  auto corners = [&]() {
    std::vector<int> got;
    for (const auto& c : out()) got.push_back(int(std::lround((c.position[0] - 1) * 10)));
    out().clear();
    return got;
  };
  assemblePrimitives(1, slots, 6, v);
  EXPECT_EQ(corners(), (std::vector<int>{0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5}));
  assemblePrimitives(2, slots, 4, v);
  EXPECT_EQ(corners(), (std::vector<int>{0, 1, 2, 0, 2, 3}));
  assemblePrimitives(0, slots, 5, v);
  EXPECT_EQ(corners(), (std::vector<int>{0, 1, 2}));
  assemblePrimitives(3, slots, 6, v);
  EXPECT_EQ(corners(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(gpuStats().triangles, 4u + 2 + 1 + 2);
}

TEST_F(Clip, ATriangleCrossingEachPlane) {
  struct Case {
    const char* plane;
    ClippedVertex outside;
    int axis;    // window float checked
    f32 lo, hi;  // allowed range in the window after the clip
  };
  const f32 big = 1e30f;
  const Case cases[] = {
      {"x <= w", at(3, 0, -0.5f, 1), 0, -big, 2},
      {"x >= -w", at(-3, 0, -0.5f, 1), 0, 0, big},
      {"y <= w", at(0, 3, -0.5f, 1), 1, -big, 2},
      {"y >= -w", at(0, -3, -0.5f, 1), 1, 0, big},
      {"z <= 0", at(0, 0, 2, 1), 2, -big, 0},
      {"z >= -w", at(0, 0, -3, 1), 2, -1, big},
      {"w >= 0.00001", at(0, 0, 0, -1), 3, -big, 100000.0f},
  };
  for (const Case& c : cases) {
    out().clear();
    const u64 before = gpuStats().triangles;
    clipTriangle(at(-0.2f, -0.2f, -0.5f, 1), at(0.2f, -0.2f, -0.5f, 1), c.outside);
    EXPECT_EQ(gpuStats().triangles - before, 1u) << c.plane;
    // One corner cut off: a quadrilateral, two triangles fanned from its first vertex.
    ASSERT_EQ(out().size(), 6u) << c.plane;
    EXPECT_EQ(std::memcmp(&out()[0], &out()[3], sizeof(ClippedVertex)), 0) << c.plane;
    for (const ClippedVertex& v : out()) {
      EXPECT_GE(v.position[c.axis], c.lo - 1e-5f) << c.plane;
      EXPECT_LE(v.position[c.axis], c.hi + 1e-5f) << c.plane;
    }
  }
}

TEST_F(Clip, InsideRulesAndDrops) {
  // Wholly inside: one triangle in window space.
  clipTriangle(at(0, 0, -0.5f, 2), at(1, 0, -0.5f, 2), at(0, 1, -1, 2));
  ASSERT_EQ(out().size(), 3u);
  EXPECT_FLOAT_EQ(out()[1].position[0], 1.5f);
  EXPECT_FLOAT_EQ(out()[2].position[2], -0.5f);
  EXPECT_FLOAT_EQ(out()[2].position[3], 0.5f);
  EXPECT_FLOAT_EQ(out()[1].colour[0], 1.0f);  // other floats as they were
  // w exactly 0.00001 is inside.
  out().clear();
  const f32 wMin = 0.00001f;
  clipTriangle(at(0, 0, 0, wMin), at(0, 0, 0, 1), at(0.5f, 0, 0, 1));
  EXPECT_EQ(out().size(), 3u);
  // Every w below it: dropped and not counted.
  out().clear();
  const u64 before = gpuStats().triangles;
  clipTriangle(at(0, 0, 0, 0), at(0, 0, 0, -1), at(0, 0, 0, 0.000009f));
  EXPECT_TRUE(out().empty());
  EXPECT_EQ(gpuStats().triangles, before);
  // Wholly outside one plane: dropped.
  clipTriangle(at(2, 0, -0.5f, 1), at(3, 0, -0.5f, 1), at(2, 1, -0.5f, 1));
  EXPECT_TRUE(out().empty());
  EXPECT_EQ(gpuStats().triangles, before);
}

TEST_F(Clip, NonFinitePositions) {
  // A NaN counts as inside every plane, so it reaches the window; a polygon with a position
  // that is not finite there is dropped before the rasterizer sees it.
  const u64 before = gpuStats().triangles;
  clipTriangle(at(kNaN, 0, -0.5f, 1), at(0.5f, 0, -0.5f, 1), at(0, 0.5f, -0.5f, 1));
  clipTriangle(at(0, 0, -0.5f, kNaN), at(0.5f, 0, -0.5f, 1), at(0, 0.5f, -0.5f, 1));
  clipTriangle(at(0, 0, kNaN, 1), at(0.5f, 0, -0.5f, 1), at(0, 0.5f, -0.5f, 1));
  const f32 inf = std::numeric_limits<f32>::infinity();
  clipTriangle(at(inf, 0, -0.5f, inf), at(0.5f, 0, -0.5f, 1), at(0, 0.5f, -0.5f, 1));
  EXPECT_TRUE(out().empty());
  EXPECT_EQ(gpuStats().triangles, before);
  // A huge viewport scale puts a finite vertex beyond what setup takes: dropped too.
  g_regs[reg::VIEWPORT_WIDTH] = f24(1e18f);
  clipTriangle(at(0, 0, -0.5f, 1), at(0.5f, 0, -0.5f, 1), at(0, 0.5f, -0.5f, 1));
  EXPECT_TRUE(out().empty());
  // A NaN in another float is carried along.
  g_regs[reg::VIEWPORT_WIDTH] = f24(1);
  out().clear();
  ClippedVertex odd = at(0, 0, -0.5f, 1);
  odd.tc0[0] = kNaN;
  clipTriangle(odd, at(0.5f, 0, -0.5f, 1), at(0, 0.5f, -0.5f, 1));
  EXPECT_EQ(out().size(), 3u);
}

TEST_F(Clip, ATriangleCutBySixPlanes) {
  // Cut by x >= -w, x <= w, y >= -w, y <= w, z <= 0 and z >= -w: a polygon of 9 vertices, fanned
  // into 7 triangles, counted once.
  clipTriangle(at(-1.7f, -3.8f, 1.5f, 1.6f), at(2.1f, 0.0f, -1.1f, 1.6f),
               at(-0.6f, 3.6f, -1.8f, 0.7f));
  ASSERT_EQ(out().size(), 7u * 3);
  EXPECT_EQ(gpuStats().triangles, 1u);
  for (size_t t = 0; t < 7; t++) {
    EXPECT_EQ(std::memcmp(&out()[3 * t], &out()[0], sizeof(ClippedVertex)), 0);
    if (t > 0) {
      EXPECT_EQ(std::memcmp(&out()[3 * t + 1], &out()[3 * t - 1], sizeof(ClippedVertex)), 0);
    }
  }
}

TEST_F(Clip, VertexCapsHoldForWildTriangles) {
  // Random triangles reaching far past every plane: never more than 11 polygon vertices (9
  // triangles), and every vertex left inside the volume.
  std::mt19937 rng(1234);
  std::uniform_real_distribution<f32> coord(-6.0f, 6.0f), wDist(-1.0f, 3.0f);
  size_t maxTriangles = 0;
  for (int i = 0; i < 20000; i++) {
    ClippedVertex v[3];
    for (auto& c : v) c = at(coord(rng), coord(rng), coord(rng) - 3.0f, wDist(rng));
    out().clear();
    clipTriangle(v[0], v[1], v[2]);
    ASSERT_EQ(out().size() % 3, 0u);
    maxTriangles = std::max(maxTriangles, out().size() / 3);
    ASSERT_LE(out().size() / 3, 9u);
    for (const ClippedVertex& c : out()) {
      const f32 e = 1e-3f;
      ASSERT_GE(c.position[0], -e);
      ASSERT_LE(c.position[0], 2 + e);
      ASSERT_GE(c.position[1], -e);
      ASSERT_LE(c.position[1], 2 + e);
      ASSERT_GE(c.position[2], -1 - e);
      ASSERT_LE(c.position[2], e);
      ASSERT_LE(c.position[3], 100000.0f * (1 + e));
      ASSERT_GT(c.position[3], 0.0f);
    }
  }
  EXPECT_GE(maxTriangles, 4u);  // the cases above did cut corners off
}

// ---- Results do not depend on the number of threads (run with TQ_THREADS=1 and 8) ----

class DrawThreads : public Draw {};

TEST_F(DrawThreads, LargeDrawsOnBothRoads) {
  // 20000 vertices on a strip: the card road loads in pool jobs of 4096, the processor road
  // shades 313 batches of 64 on the pool.
  constexpr u32 kCount = 20000;
  memory::unmapAll();
  ASSERT_TRUE(memory::map(kHeap, 0x100000 + kCount * 16));
  ASSERT_TRUE(memory::map(kVram, kVramSize));
  for (u32 i = 0; i < kCount; i++) {
    const f32 x = f32(i % 200) / 100.0f - 1.0f, y = f32(i / 200) / 50.0f - 1.0f;
    buffer()[i] = {x * 0.9f, y * 0.9f, -f32(i % 7) / 8.0f, u8(i), u8(i >> 8), u8(i * 7), 255};
  }
  g_regs[reg::NUMVERTICES] = kCount;
  g_regs[reg::PRIMITIVE_CONFIG] = 1u << 8;
  setHwRenderer(&mock);
  draw(false);
  const GpuDraw& gd = lastGpuDraw();
  ASSERT_EQ(gd.vertexData.size(), u64(kCount) * 8);
  for (u32 i = 0; i < kCount; i++) {
    ASSERT_EQ(gd.vertexData[i * 8 + 0], buffer()[i].x) << i;
    ASSERT_EQ(gd.vertexData[i * 8 + 2], buffer()[i].z) << i;
    ASSERT_EQ(gd.vertexData[i * 8 + 4], f32(buffer()[i].r)) << i;
  }
  mock.onCard = false;
  draw(false);
  const TriangleStore& t = lastBatch().triangles;
  ASSERT_EQ(t.size(), u64(kCount - 2) * 3);
  for (u32 m = 2; m < kCount; m++) {
    // Strip order: (A, B, m) with A, B the last even and odd vertices before m.
    const u32 expect[3] = {m % 2 == 0 ? m - 2 : m - 1, m % 2 == 0 ? m - 1 : m - 2, m};
    for (u32 k = 0; k < 3; k++) {
      const Vertex& v = buffer()[expect[k]];
      const ClippedVertex& c = t[(m - 2) * 3 + k];
      ASSERT_EQ(c.position[0], (v.x + 1.0f) * 200.0f) << m;
      ASSERT_EQ(c.position[1], (v.y + 1.0f) * 120.0f) << m;
      ASSERT_EQ(c.position[2], v.z) << m;
      ASSERT_EQ(c.colour[1], v.g ? 1.0f : 0.0f) << m;
    }
  }
  EXPECT_EQ(gpuStats().vertices, 2u * kCount);
  EXPECT_EQ(gpuStats().triangles, kCount / 3 + (kCount - 2));
  // A software flush deals the triangles to one list per 8-row band of the 240-row target, draws
  // them on the pool and empties the queue.
  setHwRenderer(nullptr);
  flushDraws();
  EXPECT_EQ(g_drawQueue.count, 0u);
  EXPECT_EQ(g_rasterWork.triangles.size(), u64(kCount - 2));
  EXPECT_EQ(g_rasterWork.workerLists.size(), 30u);
}

TEST(DrawThreadsBands, DealingDependsOnlyOnTheWorkerCount) {
  // Every band's rows go to one worker; every triangle reaches each band it touches once.
  const u32 workers = u32(workerCount());
  std::vector<TriangleSetup> setups(500);
  std::vector<u8> kept(500, 1);
  for (u32 i = 0; i < 500; i++) {
    setups[i].minY = s32(i * 37 % 240);
    setups[i].maxY = std::min(239, setups[i].minY + s32(i % 50));
  }
  std::vector<std::vector<u32>> lists;
  dealTriangles(setups.data(), kept.data(), 500, workers, lists);
  for (u32 i = 0; i < 500; i++) {
    for (s32 band = setups[i].minY >> 3; band <= setups[i].maxY >> 3; band++) {
      const auto& l = lists[u32(band) % workers];
      EXPECT_EQ(std::count(l.begin(), l.end(), i), 1) << i << " band " << band;
    }
  }
  for (const auto& l : lists) EXPECT_TRUE(std::is_sorted(l.begin(), l.end()));
}

}  // namespace

// ---- Switches read once per process (run with the variable set, skipped otherwise) ----

namespace {

class DrawEnv : public Draw {};

TEST_F(DrawEnv, NoAttributePointers) {
  if (!std::getenv("TQ_NO_ATTR_PTRS")) GTEST_SKIP() << "needs TQ_NO_ATTR_PTRS";
  setHwRenderer(&mock);
  mock.keepVertices = true;
  putQuad();
  draw(true);
  draw(true);
  // No hash, so the card is never asked and every draw loads its vertices.
  EXPECT_FALSE(mock.called("verticesOnCard"));
  EXPECT_EQ(lastGpuDraw().vertexHash, 0u);
  EXPECT_EQ(lastGpuDraw().vertexData.size(), 4u * 8);
  EXPECT_FLOAT_EQ(lastGpuDraw().vertexData[8], 0.5f);
}

TEST_F(DrawEnv, ShaderCheckSamples) {
  if (!std::getenv("TQ_VS_CHECK")) GTEST_SKIP() << "needs TQ_VS_CHECK";
  setHwRenderer(&mock);
  putQuad();
  // Every seventh card draw carries the processor's results for its first vertices.
  u32 sampled = 0;
  for (int i = 1; i <= 14; i++) {
    draw(true);
    const GpuDraw& gd = lastGpuDraw();
    if (gd.vsCheckSamples.empty()) continue;
    sampled++;
    ASSERT_EQ(gd.vsCheckSamples.size(), 4u);
    // The pass-through program: clip-space position and colour of each vertex.
    EXPECT_EQ(gd.vsCheckSamples[1].position[0], 0.5f);
    EXPECT_EQ(gd.vsCheckSamples[1].position[1], -0.5f);
    EXPECT_EQ(gd.vsCheckSamples[1].position[3], 1.0f);
    EXPECT_EQ(gd.vsCheckSamples[1].colour[1], 1.0f);
    EXPECT_EQ(gd.vsCheckSamples[3].colour[3], 0.0f);
  }
  EXPECT_EQ(sampled, 2u);
  // Vertices the card keeps are not sampled.
  mock.keepVertices = true;
  for (int i = 0; i < 7; i++) {
    draw(true);
    EXPECT_TRUE(lastGpuDraw().vsCheckSamples.empty());
  }
}

}  // namespace

// ---- The same quad from a command list ----

namespace {

// A command list in the PICA command format: parameter, header, extra words, padding.
struct ListBuilder {
  std::vector<u32> words;
  ListBuilder& cmd(u32 id, std::initializer_list<u32> params, bool consecutive = false) {
    std::vector<u32> p(params);
    words.push_back(p[0]);
    words.push_back(id | 0xFu << 16 | u32(p.size() - 1) << 20 | (consecutive ? 1u << 31 : 0));
    for (size_t i = 1; i < p.size(); i++) words.push_back(p[i]);
    if (words.size() & 1) words.push_back(0);
    return *this;
  }
};

class DrawList : public Draw {
 protected:
  // The quad's registers, program and draw as a game would send them, run as one list on a GPU
  // just reset (so the statistics are this list's).
  void runQuadList() {
    putQuad();
    const u32 saved[] = {reg::SH_OUTMAP_TOTAL,
                         reg::VSH_OUTMAP_MASK,
                         reg::SH_OUTMAP_O0,
                         reg::SH_OUTMAP_O1,
                         reg::VSH_ATTRIBUTES_PERMUTATION_LOW,
                         reg::VIEWPORT_WIDTH,
                         reg::VIEWPORT_HEIGHT,
                         reg::DEPTHMAP_SCALE,
                         reg::ATTRIBBUFFERS_LOC,
                         reg::ATTRIBBUFFERS_FORMAT_LOW,
                         reg::ATTRIBBUFFERS_FORMAT_HIGH,
                         reg::attribBufferOffset(0),
                         reg::attribBufferConfig1(0),
                         reg::attribBufferConfig2(0),
                         reg::INDEXBUFFER_CONFIG,
                         reg::NUMVERTICES,
                         reg::COLORBUFFER_LOC,
                         reg::DEPTHBUFFER_LOC,
                         reg::FRAMEBUFFER_DIM,
                         reg::COLORBUFFER_WRITE,
                         reg::DEPTHBUFFER_READ,
                         reg::DEPTHBUFFER_WRITE,
                         reg::DEPTH_COLOR_MASK};
    ListBuilder b;
    for (u32 id : saved) b.cmd(id, {g_regs[id]});
    pica::reset();
    b.cmd(reg::VSH_CODETRANSFER_INDEX, {0})
        .cmd(reg::VSH_CODETRANSFER_DATA0, {mov(0, 0), mov(1, 1), kEndWord});
    b.cmd(reg::VSH_OPDESCS_INDEX, {0}).cmd(reg::VSH_OPDESCS_DATA0, {kDesc});
    b.cmd(reg::DRAWELEMENTS, {1});
    constexpr u32 kList = kHeap + 0x180000;
    std::memcpy(memory::ptr(kList), b.words.data(), b.words.size() * 4);
    runCommandList(kList, u32(b.words.size() * 4));
  }
};

TEST_F(DrawList, QuadOnBothRoads) {
  setHwRenderer(&mock);
  runQuadList();
  // The card road: the list's end flushed the draw to the renderer.
  ASSERT_EQ(mock.drawn.size(), 1u);
  ASSERT_TRUE(mock.drawn[0].gpuDraw);
  EXPECT_EQ(mock.drawn[0].gpuDraw->indices, (std::vector<u32>{0, 1, 2, 2, 1, 3}));
  EXPECT_EQ(mock.drawn[0].gpuDraw->vertexData.size(), 32u);
  EXPECT_EQ(mock.drawn[0].gpuDraw->programHash, shaderProgramHash());
  EXPECT_EQ(mock.drawn[0].colourTarget, memory::ptr(kVram));
  EXPECT_EQ(gpuStats().draws, 1u);
  EXPECT_EQ(gpuStats().vertices, 4u);
  EXPECT_EQ(gpuStats().triangles, 2u);
  EXPECT_EQ(gpuStats().work, 6u);
  EXPECT_EQ(g_drawQueue.count, 0u);

  // The processor road (the renderer refuses the program): clipped triangles in the window.
  mock.drawn.clear();
  mock.onCard = false;
  runQuadList();
  ASSERT_EQ(mock.drawn.size(), 1u);
  EXPECT_FALSE(mock.drawn[0].gpuDraw);
  ASSERT_EQ(mock.drawn[0].triangles.size(), 6u);
  EXPECT_FLOAT_EQ(mock.drawn[0].triangles[1].position[0], 300.0f);
  EXPECT_FLOAT_EQ(mock.drawn[0].triangles[2].position[1], 180.0f);
  EXPECT_EQ(gpuStats().vertices, 4u);
  EXPECT_EQ(gpuStats().triangles, 2u);

  // No renderer: the software flush takes both triangles.
  setHwRenderer(nullptr);
  runQuadList();
  EXPECT_EQ(g_rasterWork.triangles.size(), 2u);
  EXPECT_EQ(gpuStats().triangles, 2u);
  EXPECT_EQ(g_drawQueue.count, 0u);
}

}  // namespace
