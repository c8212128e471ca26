// What the Direct3D 11 renderer works out of a draw before it talks to the card: the constant
// images, the state keys and descriptions, viewport and scissor, the processor's vertices and the
// vertex-buffer cache's budget and eviction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/pica/draw.h"
#include "core/pica/latch.h"
#include "win/d3d11/draw_state.h"

namespace {

using namespace pica;

// Offsets the HLSL packing of the "pica" and translated programs gives; the structs must agree.
TEST(DrawConstants, OffsetsMatchTheShaders) {
  // The structs go to the card as raw bytes, so a field that moves would make the shaders read
  // another one without an error. Direct3D 11 also wants constant buffer sizes in multiples of 16:
  // 1216 = 76 * 16 and 2064 = 129 * 16.
  EXPECT_EQ(sizeof(DrawConstants), 1216u);
  EXPECT_EQ(offsetof(DrawConstants, misc), 208u);
  EXPECT_EQ(offsetof(DrawConstants, lights), 288u);
  EXPECT_EQ(offsetof(DrawConstants, shadowAtt), 1200u);
  EXPECT_EQ(sizeof(VsConstants), 2064u);
  EXPECT_EQ(offsetof(VsConstants, inRegs), 1616u);
  EXPECT_EQ(offsetof(VsConstants, vp), 2048u);
}

TEST(DrawConstants, FilledFromTheBatch) {
  DrawBatch d;
  // The count is brought down to the six stages that exist, which misc[0] shows below.
  d.stageCount = 9;  // more than there are
  d.stages[1].colourSources[0] = 3, d.stages[1].colourSources[2] = 14;
  d.stages[1].alphaSources[1] = 13;
  d.stages[1].colourOperands[1] = 9, d.stages[1].alphaOperands[2] = 7;
  d.stages[1].colourOp = 8, d.stages[1].alphaOp = 2;
  d.stages[1].colourScale = 2, d.stages[1].alphaScale = 1;
  // Red is the lowest byte and alpha the highest: 0x80 gives 128 / 255 and 0xFF gives 1. The
  // buffer colour below has the same order, so its 0xFF in the third byte is blue.
  d.stages[1].constant = 0xFF000080;
  d.bufferColour = 0x00FF0000;
  d.bufferUpdateRgb = 0b0101, d.bufferUpdateAlpha = 0b0010;
  d.alphaTest = true, d.alphaFunc = 6, d.alphaRef = 128;
  d.fog = true, d.fogFlipDepth = true, d.fogColour[0] = 51;
  d.textures[0].enabled = true, d.textures[0].type = 2;
  d.textures[2].enabled = true;
  d.tex2UsesCoord1 = true;
  DrawConstants c;
  fillDrawConstants(d, c);
  // Sources take four bits each, the three colour ones from bit 0 and the three alpha ones from
  // bit 12. Colour source 2 therefore lands at bit 8 and alpha source 1 at bit 16. The operands in
  // the next word are packed alike, with alpha operand 2 at 12 + 2 * 4 = 20.
  EXPECT_EQ(c.stage[1][0], 3u | 14u << 8 | 13u << 16);
  EXPECT_EQ(c.stage[1][1], 9u << 4 | 7u << 20);
  EXPECT_EQ(c.stage[1][2], 8u | 2u << 8);
  EXPECT_EQ(c.stage[1][3], 2u | 1u << 8);
  EXPECT_FLOAT_EQ(c.constColor[1][0], 128 / 255.0f);
  EXPECT_FLOAT_EQ(c.constColor[1][3], 1.0f);
  EXPECT_FLOAT_EQ(c.bufferInit[2], 1.0f);
  EXPECT_EQ(c.misc[0], 6u);
  // The alpha mask stands four bits above the colour mask: 0b0010 << 4 | 0b0101 = 0x25.
  EXPECT_EQ(c.misc[1], 0x25u);
  // The alpha function sits in the low bits of the flags word, below the switches. The reference
  // value goes into misc[3] as the plain integer 128, not scaled to 0..1.
  EXPECT_EQ(c.misc[2], 6u | kFlagAlphaTest | kFlagFog | kFlagFogFlip | kFlagUnit0 | kFlagUnit2 |
                           kFlagUnit2Coord1 | kFlagShadowTexture);
  EXPECT_EQ(c.misc[3], 128u);
  EXPECT_FLOAT_EQ(c.fogColor[0], 0.2f);
  EXPECT_EQ(c.lightMisc[0], 0u);  // lighting fills its own fields

  // Type 5 on an enabled unit 0 reads 0; projection by type alone.
  DrawBatch e;
  e.textures[0].enabled = true, e.textures[0].type = 5;
  // The same c is filled again, so the flags must be written afresh and not added to those of the
  // batch before.
  fillDrawConstants(e, c);
  EXPECT_EQ(c.misc[2] & (kFlagUnit0Zero | kFlagProjection), u32(kFlagUnit0Zero));
  e.textures[0].type = 3;
  fillDrawConstants(e, c);
  EXPECT_EQ(c.misc[2] & (kFlagUnit0Zero | kFlagProjection), u32(kFlagProjection));
}

// The fields are checked by byte offset and not by member name, which tests the layout as the
// shader sees it. In HLSL each element of a constant array starts a new 16-byte row, so even a
// single register number takes 16 bytes.
TEST(VsConstants, FilledFromTheDraw) {
  GpuDraw g;
  g.floatUniforms[95][3] = 7.5f;
  g.intUniforms[2][1] = -3;
  g.boolUniforms = 0xA5A5;
  g.inputMap[11] = 9;
  g.outputRegs[6] = 4, g.outputSemantics[6] = 0x1F1F1F1F;
  g.outputCount = 7, g.attributeCount = 3;
  g.depthScale = -1, g.depthOffset = 0.5f;
  VsConstants v;
  fillVsConstants(g, v);
  const u8* bytes = reinterpret_cast<const u8*>(&v);
  auto f32At = [&](size_t o) {
    f32 x;
    std::memcpy(&x, bytes + o, 4);
    return x;
  };
  auto u32At = [&](size_t o) {
    u32 x;
    std::memcpy(&x, bytes + o, 4);
    return x;
  };
  EXPECT_EQ(f32At(95 * 16 + 12), 7.5f);
  // Integer uniforms follow the 96 float ones: 96 * 16 = 1536, then 32 bytes for two rows and 4
  // for the second component.
  EXPECT_EQ(u32At(1536 + 2 * 16 + 4), u32(-3));
  EXPECT_EQ(u32At(1600), 0xA5A5u);
  // Entry 11 is the last of the input map. Twelve rows from 1616 end at 1808, where the output
  // registers begin; seven rows of those end at 1920, where the semantics begin.
  EXPECT_EQ(u32At(1616 + 11 * 16), 9u);
  EXPECT_EQ(u32At(1808 + 6 * 16), 4u);
  EXPECT_EQ(u32At(1920 + 6 * 16), 0x1F1F1F1Fu);
  EXPECT_EQ(u32At(2032), 7u);
  EXPECT_EQ(u32At(2036), 3u);
  EXPECT_EQ(f32At(2048), -1.0f);
  EXPECT_EQ(f32At(2052), 0.5f);
}

// An entry has its value in the 11 bits from bit 13 up and a signed 13-bit delta below, both
// divided by 2047. The delta 0x1FFF is -1, and 0x0FFF is 4095, which gives slightly more than 2.
// Entry i fills out[2 * i] and out[2 * i + 1].
TEST(FogTable, ValueAndSignedDelta) {
  u32 table[128] = {};
  table[0] = 2047u << 13;
  table[1] = 1023u << 13 | 0x1FFF;  // delta -1
  table[2] = 0x0FFF;                // the largest positive delta
  f32 out[256];
  fogTableTexels(table, out);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[2], 1023 / 2047.0f);
  EXPECT_FLOAT_EQ(out[3], -1 / 2047.0f);
  EXPECT_FLOAT_EQ(out[5], 4095 / 2047.0f);
}

// Direct3D does not take colour factors in the alpha equation, so factor 2 becomes source alpha
// there and factor 5 inverse destination alpha. Saturated source alpha is 1 for the alpha channel
// by definition. Factor 15 is handled like 14.
TEST(BlendState, FactorTables) {
  struct Case {
    u32 pica, colour, alpha;
  };
  const Case cases[] = {
      {0, d3d::kBlendZero, d3d::kBlendZero},
      {2, d3d::kBlendSrcColor, d3d::kBlendSrcAlpha},
      {5, d3d::kBlendInvDestColor, d3d::kBlendInvDestAlpha},
      {9, d3d::kBlendInvDestAlpha, d3d::kBlendInvDestAlpha},
      {10, d3d::kBlendFactor, d3d::kBlendFactor},
      {13, d3d::kBlendInvFactor, d3d::kBlendInvFactor},
      {14, d3d::kBlendSrcAlphaSat, d3d::kBlendOne},
      {15, d3d::kBlendSrcAlphaSat, d3d::kBlendOne},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blendColourFactor(c.pica), c.colour) << c.pica;
    EXPECT_EQ(blendAlphaFactor(c.pica), c.alpha) << c.pica;
  }
  const u32 compares[8] = {d3d::kCmpNever,    d3d::kCmpAlways,      d3d::kCmpEqual,
                           d3d::kCmpNotEqual, d3d::kCmpLess,        d3d::kCmpLessEqual,
                           d3d::kCmpGreater,  d3d::kCmpGreaterEqual};
  const u32 ops[8] = {d3d::kStencilKeep,    d3d::kStencilZero,    d3d::kStencilReplace,
                      d3d::kStencilIncrSat, d3d::kStencilDecrSat, d3d::kStencilInvert,
                      d3d::kStencilIncr,    d3d::kStencilDecr};
  // Setting bit 3 must change nothing, since only the low three bits select a function or an
  // operation: 9 gives the same as 1. This also keeps the lookup within its eight entries.
  for (u32 i = 0; i < 8; i++) {
    EXPECT_EQ(compareFunction(i | 8), compares[i]) << i;
    EXPECT_EQ(stencilOperation(i | 8), ops[i]) << i;
  }
}

TEST(BlendState, KeyAndDescription) {
  DrawBatch d;
  d.blend = true;
  d.blendSrcRgb = 6, d.blendDstRgb = 7, d.blendSrcAlpha = 2, d.blendDstAlpha = 14;
  d.blendRgbEquation = 2, d.blendAlphaEquation = 3, d.colourMask = 0b1011;
  // The key packs the blend switch in bit 0, four factors of four bits from bit 1, two equations
  // of three bits from bit 17 and the write mask from bit 23. A field that the description depends
  // on must be part of it, or two different states would share one cached object.
  EXPECT_EQ(blendKey(d),
            1u | 6u << 1 | 7u << 5 | 2u << 9 | 14u << 13 | 2u << 17 | 3u << 20 | 0b1011u << 23);
  BlendDesc b = blendDescOf(d);
  EXPECT_TRUE(b.enable);
  EXPECT_EQ(b.srcColour, u32(d3d::kBlendSrcAlpha));
  EXPECT_EQ(b.dstColour, u32(d3d::kBlendInvSrcAlpha));
  EXPECT_EQ(b.srcAlpha, u32(d3d::kBlendSrcAlpha));
  EXPECT_EQ(b.dstAlpha, u32(d3d::kBlendOne));
  EXPECT_EQ(b.colourOp, u32(d3d::kOpRevSubtract));
  EXPECT_EQ(b.alphaOp, u32(d3d::kOpMin));
  EXPECT_EQ(b.writeMask, 0b1011u);

  // Equations 4 to 7: maximum for 4; 5 to 7 give 0 as in the software pipeline.
  d.blendRgbEquation = 4, d.blendAlphaEquation = 7;
  b = blendDescOf(d);
  EXPECT_EQ(b.colourOp, u32(d3d::kOpMax));
  EXPECT_EQ(b.alphaOp, u32(d3d::kOpAdd));
  // Direct3D has no operation that yields 0, so the result comes from adding both sides with
  // factor zero: source * 0 + destination * 0.
  EXPECT_EQ(b.srcAlpha, u32(d3d::kBlendZero));
  EXPECT_EQ(b.dstAlpha, u32(d3d::kBlendZero));

  // The logic operation does not enter the key.
  DrawBatch e = d, f = d;
  e.blend = f.blend = false;
  e.logicOp = 3, f.logicOp = 12;
  EXPECT_EQ(blendKey(e), blendKey(f));
}

// Direct3D has one blend factor of four components and no separate constant-alpha factor for
// colour. For factors 12 and 13 the constant's alpha, 40 / 255 here, is therefore put into all
// four components.
TEST(BlendState, ConstantAlphaFillsTheFactor) {
  DrawBatch d;
  d.blendColour = 10 | 20 << 8 | 30 << 16 | 40u << 24;
  f32 f[4];
  d.blendSrcRgb = 12;
  blendFactorOf(d, f);
  for (f32 x : f) EXPECT_FLOAT_EQ(x, 40 / 255.0f);
  d.blendSrcRgb = 10;
  blendFactorOf(d, f);
  EXPECT_FLOAT_EQ(f[0], 10 / 255.0f);
  EXPECT_FLOAT_EQ(f[2], 30 / 255.0f);
  // The source still asks for the constant colour while the destination now asks for constant
  // alpha. Only one factor can be set, and alpha takes precedence.
  d.blendDstRgb = 13;
  blendFactorOf(d, f);
  EXPECT_FLOAT_EQ(f[0], 40 / 255.0f);
}

TEST(DepthStencilState, KeyAndDescription) {
  DrawBatch d;
  d.depthTest = true, d.depthFunc = 5, d.depthWrite = true;
  d.stencilTest = true, d.stencilFunc = 2, d.stencilFailOp = 1, d.stencilZFailOp = 6;
  d.stencilZPassOp = 7, d.stencilMask = 0xF0, d.stencilWriteMask = 0x0F, d.stencilWrite = true;
  d.depthFormat = 3;
  ASSERT_TRUE(stencilOn(d, true));
  // The stencil write switch sits at bit 34, after an 8-bit read mask from bit 18 and an 8-bit
  // write mask from bit 26, so the key needs 64 bits. The ull suffixes keep the shifts from being
  // done in 32 bits.
  EXPECT_EQ(depthStencilKey(d, true), 1u | 5u << 1 | 1u << 4 | 1u << 5 | 2u << 6 | 1u << 9 |
                                          6u << 12 | 7u << 15 | 0xF0ull << 18 | 0x0Full << 26 |
                                          1ull << 34);
  DepthStencilDesc s = depthStencilDescOf(d, true);
  EXPECT_TRUE(s.depthEnable && s.depthWrite && s.stencilEnable);
  EXPECT_EQ(s.depthFunc, u32(d3d::kCmpLessEqual));
  EXPECT_EQ(s.stencilFunc, u32(d3d::kCmpEqual));
  EXPECT_EQ(s.failOp, u32(d3d::kStencilZero));
  EXPECT_EQ(s.depthFailOp, u32(d3d::kStencilIncr));
  EXPECT_EQ(s.passOp, u32(d3d::kStencilDecr));
  EXPECT_EQ(s.readMask, 0xF0);
  EXPECT_EQ(s.writeMask, 0x0F);

  // Stencil writes not allowed: write mask 0.
  d.stencilWrite = false;
  // Direct3D 11 has no switch of its own for stencil writes. A write mask of 0 stops them while
  // the stencil test goes on working.
  EXPECT_EQ(depthStencilDescOf(d, true).writeMask, 0);
  // A 16-bit depth buffer: no stencil, and the key says so.
  d.depthFormat = 0;
  EXPECT_FALSE(stencilOn(d, true));
  EXPECT_FALSE(stencilOn(DrawBatch{}, false));
  // The key takes its second argument as given and does not work it out from the depth format: the
  // same batch yields two different keys here. Callers must pass the same value to the key and to
  // the description.
  EXPECT_NE(depthStencilKey(d, false), depthStencilKey(d, true));
  // No depth test but depth writes: written everywhere.
  d.depthTest = false;
  // Direct3D writes depth only while its depth test is enabled. The test is therefore switched on
  // with a comparison that passes everywhere; with writes off too, it can be left off.
  s = depthStencilDescOf(d, false);
  EXPECT_TRUE(s.depthEnable && s.depthWrite);
  EXPECT_EQ(s.depthFunc, u32(d3d::kCmpAlways));
  d.depthWrite = false;
  EXPECT_FALSE(depthStencilDescOf(d, false).depthEnable);
}

// The corners are inclusive and y counts from the bottom, while the card's rectangle is exclusive
// at the right and bottom and counts from the top. In the first case x 10 to 19 at scale 2 gives
// 20 to 40, and y 0 to 9 of 240 gives (240 - 10) * 2 = 460 to 480. For inverted corners right and
// bottom are raised to left and top, which makes the rectangle empty.
TEST(Scissor, RectanglesAtScale) {
  struct Case {
    u32 mode, x1, y1, x2, y2;
    s32 scale;
    PixelRect expected;
  };
  const Case cases[] = {
      {3, 10, 0, 19, 9, 2, {20, 460, 40, 480}},         {0, 10, 0, 19, 9, 2, {0, 0, 800, 480}},
      {1, 10, 0, 19, 9, 1, {0, 0, 400, 240}},            // other modes are not applied
      {3, 0, 0, 1023, 1023, 1, {0, 0, 400, 240}},        // past the target: clamped
      {3, 300, 200, 100, 100, 1, {300, 139, 300, 139}},  // inverted: empty
      {3, 399, 239, 399, 239, 3, {1197, 0, 1200, 3}},
  };
  for (const Case& c : cases) {
    DrawBatch d;
    d.width = 400, d.height = 240;
    d.scissorMode = c.mode;
    d.scissorX0 = c.x1, d.scissorY0 = c.y1, d.scissorX1 = c.x2, d.scissorY1 = c.y2;
    const PixelRect r = scissorRect(d, c.scale);
    EXPECT_EQ(r.left, c.expected.left) << c.x1;
    EXPECT_EQ(r.top, c.expected.top) << c.x1;
    EXPECT_EQ(r.right, c.expected.right) << c.x1;
    EXPECT_EQ(r.bottom, c.expected.bottom) << c.x1;
  }
}

TEST(Viewport, FromThePicaViewport) {
  DrawBatch d;
  d.width = 240, d.height = 400;
  GpuDraw g;
  g.viewportHalfWidth = 120, g.viewportHalfHeight = 100, g.viewportX = 0, g.viewportY = 50;
  const Viewport v = cardViewport(d, g, 2);
  EXPECT_EQ(v.x, 0);
  // The viewport's y counts from the bottom, so the top edge is the target's height less the
  // offset and the full height of 2 * 100, then scaled: 150 * 2 = 300.
  EXPECT_EQ(v.y, (400 - 50 - 200) * 2);
  EXPECT_EQ(v.width, 480);
  EXPECT_EQ(v.height, 400);
  // Numbers Direct3D cannot take are brought into its range.
  g.viewportX = std::nanf(""), g.viewportHalfWidth = -5;
  g.viewportY = -1e9f, g.viewportHalfHeight = 1e9f;
  const Viewport w = cardViewport(d, g, 1);
  // NaN has to be caught explicitly, since every ordered comparison with it is false. Here it
  // becomes the lower limit, and a negative width becomes 0. The height is cut so that the bottom
  // edge stays within 32767, which from -32768 leaves 65535.
  EXPECT_EQ(w.x, -32768);
  EXPECT_EQ(w.width, 0);
  EXPECT_EQ(w.y, -32768);
  EXPECT_EQ(w.height, 32767 + 32768);
  // Vertices worked out by the processor are already in window coordinates, so their viewport is
  // the whole scaled target, 240 * 3 by 400 * 3, and does not depend on the draw's own.
  const Viewport p = processorViewport(d, 3);
  EXPECT_EQ(p.width, 720);
  EXPECT_EQ(p.height, 1200);
}

// The position is in window pixels, with the inverse of w in the fourth component. The other
// fields get distinct values, so that the checks can tell where each ends up in the output vertex.
ClippedVertex at(f32 x, f32 y, f32 z = 0.5f, f32 invW = 1) {
  ClippedVertex c{};
  c.position[0] = x, c.position[1] = y, c.position[2] = z, c.position[3] = invW;
  c.colour[0] = 0.25f;
  c.tc2[1] = 3, c.tc0w = 2, c.view[2] = 9;
  return c;
}

// The area (b - a) x (c - a) is 100 * 50 = 5000 for the first triangle and -5000 for the second.
// Mode 1 drops positive areas and mode 2 negative ones; modes 0 and 3 keep both. The triangle
// without area is dropped in every mode.
TEST(ProcessorVertices, CullingAndClipPositions) {
  DrawBatch d;
  d.width = 100, d.height = 50;
  const ClippedVertex a = at(0, 0), b = at(100, 0), c = at(0, 50, 0.5f, 0.5f);
  // (b - a) x (c - a) > 0: positive area.
  d.triangles = {a, b, c, a, c, b, a, a, b};  // positive, negative, degenerate
  std::vector<ProcessorVertex> out;
  for (u32 mode : {0u, 1u, 2u, 3u}) {
    d.cullMode = mode;
    // Vertices are appended, so without this the indices below would still point at the previous
    // mode's output.
    out.clear();
    const u32 n = appendProcessorVertices(d, out);
    EXPECT_EQ(n, mode == 1 || mode == 2 ? 3u : 6u) << mode;
    if (mode == 1) {
      EXPECT_EQ(out[2].v[0][0], 1.0f);  // the swapped one is kept: a, c, b
    }
    if (mode == 2) {
      EXPECT_EQ(out[1].v[0][0], 1.0f);  // a, b, c
    }
  }
  d.cullMode = 0;
  out.clear();
  appendProcessorVertices(d, out);
  // c: inverse w 0.5 gives w 2 and the window position times it.
  EXPECT_EQ(out[2].v[0][0], -2.0f);
  // For c, y = 50 of 50 becomes 1 in clip space, and times w = 2 gives 2; depth 0.5 becomes 1
  // likewise. The card's division by w restores the window position, while w itself lets it
  // interpolate with perspective.
  EXPECT_EQ(out[2].v[0][1], 2.0f);
  EXPECT_EQ(out[2].v[0][2], 1.0f);
  EXPECT_EQ(out[2].v[0][3], 2.0f);
  EXPECT_EQ(out[2].v[1][0], 0.25f);
  EXPECT_EQ(out[2].v[3][1], 3.0f);
  EXPECT_EQ(out[2].v[3][2], 2.0f);
  EXPECT_EQ(out[2].v[5][2], 9.0f);
  // An inverse w of 0 counts as w 1.
  d.triangles = {at(0, 0, 0.5f, 0), b, c};
  out.clear();
  appendProcessorVertices(d, out);
  // Without this case the division 1 / 0 would put infinity into the whole position.
  EXPECT_EQ(out[0].v[0][3], 1.0f);
}

TEST(StreamedData, SixteenByteSlots) {
  StreamedData s;
  GpuDraw a, b;
  a.vertexData.assign(5, 1.0f);  // 20 bytes -> 32
  a.indices = {0, 1, 2};
  b.vertexData.assign(4, 2.0f);
  b.indices = {2, 1, 0, 3};
  // The three calls run from left to right, since each declarator is finished before the next
  // begins. With true only the indices are added and the byte offset is 0; thus b's vertices enter
  // the stream only with the last call, at 32, after a's 20 bytes rounded up to 32.
  CardRange ra = s.append(a, false), rc = s.append(b, true), rb = s.append(b, false);
  EXPECT_EQ(ra.byteOffset, 0u);
  EXPECT_EQ(rc.byteOffset, 0u);
  EXPECT_EQ(rc.firstIndex, 3u);
  EXPECT_EQ(rb.byteOffset, 32u);
  EXPECT_EQ(rb.firstIndex, 7u);
  EXPECT_EQ(s.bytes.size(), 48u);
  EXPECT_EQ(s.indices.size(), 11u);
}

// The arguments are the size needed, the present capacity and the minimum. A capacity that
// suffices is kept; otherwise the new one is twice the need, but at least the minimum. Doubling
// keeps a slowly growing need from making a new buffer each time.
TEST(VertexCache, CapacitiesGrowGeometrically) {
  EXPECT_EQ(grownCapacity(5000000, 0, 4194304), 10000000u);  // 5 MB -> 10 MB
  EXPECT_EQ(grownCapacity(1000, 0, 4194304), 4194304u);
  EXPECT_EQ(grownCapacity(1000, 4194304, 4194304), 4194304u);
  EXPECT_EQ(grownCapacity(70000, 65536, 65536), 140000u);
}

TEST(VertexCache, Budgets) {
  constexpr u64 MB = 1 << 20;
  EXPECT_EQ(vertexCacheBudget(2048 * MB, 1), 128 * MB);
  EXPECT_EQ(vertexCacheBudget(2048 * MB, 3), 512 * MB);
  EXPECT_EQ(vertexCacheBudget(1024 * MB, 3), 256 * MB);
  // A memory size of 0 gives the same budgets as 2048 MB does above.
  EXPECT_EQ(vertexCacheBudget(0, 3), 512 * MB);
  EXPECT_EQ(vertexCacheBudget(0, 1), 128 * MB);
  // Within the budget an entry may go unused for 1200 calls, over it for only 60, so the cache
  // shrinks faster when it is too large.
  EXPECT_EQ(vertexCacheAgeLimit(100 * MB, 128 * MB), 1200u);
  EXPECT_EQ(vertexCacheAgeLimit(130 * MB, 128 * MB), 60u);
}

// A non-null context makes the buffer fail. The deleter casts back to the allocated type, because
// deleting through a void pointer is undefined.
std::shared_ptr<void> fakeBuffer(void* context, const void*, u32 bytes) {
  if (context) return nullptr;  // refused
  return std::shared_ptr<void>(new u32(bytes), [](void* p) { delete static_cast<u32*>(p); });
}

TEST(VertexCache, EntriesLiveByUse) {
  constexpr u64 MB = 1 << 20;
  VertexBufferCache cache;
  std::vector<f32> data(25 * MB / 4 + 1);  // the odd float rounds the size down to whole words
  cache.use(0x11, 1, data, fakeBuffer, nullptr);
  EXPECT_EQ(cache.totalBytes(), u64(data.size()) * 4);
  // A successful lookup also counts as a use: it moves the entry's last use from 1 to 5, on which
  // the eviction checks below depend.
  EXPECT_TRUE(cache.holds(0x11, 5));
  EXPECT_FALSE(cache.holds(0x13, 5));
  // A refused buffer stays an empty entry: not on the card, tried again with data.
  int refuse = 1;
  cache.use(0x15, 5, data, fakeBuffer, &refuse);
  EXPECT_FALSE(cache.holds(0x15, 5));
  EXPECT_EQ(cache.buffer(0x15), nullptr);
  // The failed attempt left the entry behind, so the same key is used again and now gets its
  // buffer.
  cache.use(0x15, 6, data, fakeBuffer, nullptr);
  EXPECT_TRUE(cache.holds(0x15, 6));
  // 50 MB against a 128 MB budget: kept for 1200 calls.
  cache.evict(1205, 128 * MB);
  // At call 1205 the first entry has gone unused for exactly 1200 calls and stays, as the age must
  // exceed the limit. At 1207 the ages are 1202 and 1201, so both go.
  EXPECT_EQ(cache.size(), 2u);
  cache.evict(1207, 128 * MB);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.totalBytes(), 0u);
  // Over the budget: 60 calls.
  cache.use(0x17, 100, data, fakeBuffer, nullptr);
  // 25 MB against a budget of 10 MB brings the limit down to 60. The age is 60 here and the entry
  // stays; one call later it is 61 and the entry goes.
  cache.evict(160, 10 * MB);
  EXPECT_EQ(cache.size(), 1u);
  cache.evict(161, 10 * MB);
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
