#pragma once
// Scenes of draw records that the software rasterizer's golden tests (tests/test_raster.cpp)
// and the comparison of both back ends (tests/d3d11/test_draw_card.cpp) draw alike, and the
// helpers that build them. A scene queues its draws in video memory; the caller flushes and
// checks. Where the two tests draw a scene differently, a parameter says how.
#include <cstring>
#include <utility>
#include <vector>

#include "common.h"
#include "core/memory.h"
#include "core/pica/clip.h"
#include "core/pica/latch.h"
#include "core/pica/queue.h"
#include "core/pica/texture.h"

namespace scenes {

using pica::ClippedVertex;
using pica::CombinerStage;
using pica::DecodedTexture;
using pica::DrawBatch;
using pica::TextureUnit;

constexpr u32 kVram = 0x1F000000, kVramSize = 0x600000;
constexpr u32 kColour = kVram, kDepth = kVram + 0x100000, kExtra = kVram + 0x200000;

inline u32 word(u32 r, u32 g, u32 b, u32 a) { return r | g << 8 | b << 16 | a << 24; }

inline ClippedVertex vtx(f32 x, f32 y, f32 z, u32 rgba = 0xFFFFFFFF, f32 u = 0, f32 v = 0,
                         f32 w = 1) {
  ClippedVertex c{};
  c.position[0] = x, c.position[1] = y, c.position[2] = z, c.position[3] = 1.0f / w;
  for (int i = 0; i < 4; i++) c.colour[i] = f32(rgba >> (8 * i) & 0xFF) / 255.0f;
  c.tc0[0] = c.tc1[0] = c.tc2[0] = u;
  c.tc0[1] = c.tc1[1] = c.tc2[1] = v;
  c.tc0w = w;
  return c;
}

// A rectangle [x0, x1) x [y0, y1) in window pixels as two triangles; (u, v) from (u0, v0) at
// (x0, y0) to (u1, v1) at (x1, y1).
inline void rect(f32 x0, f32 y0, f32 x1, f32 y1, f32 z, u32 rgba = 0xFFFFFFFF, f32 u0 = 0,
                 f32 v0 = 0, f32 u1 = 1, f32 v1 = 1, f32 w = 1) {
  const ClippedVertex a = vtx(x0, y0, z, rgba, u0, v0, w), b = vtx(x1, y0, z, rgba, u1, v0, w),
                      c = vtx(x0, y1, z, rgba, u0, v1, w), e = vtx(x1, y1, z, rgba, u1, v1, w);
  pica::pushTriangle(a, b, c);
  pica::pushTriangle(c, b, e);
}

// A draw into an RGBA8 (or other format) colour buffer with every write on and a single
// combiner stage passing the vertex colour.
inline DrawBatch batch(u32 width, u32 height, u32 format = 0, u32 address = kColour) {
  DrawBatch d;
  d.width = width, d.height = height;
  d.colourFormat = format;
  d.colourPixelBytes = format == 0 ? 4 : format == 1 ? 3 : 2;
  d.colourAddress = address;
  d.colourBytes = width * height * d.colourPixelBytes;
  d.colourTarget = memory::ptr(address);
  d.colourWrite = true;
  d.colourMask = 15;
  d.stageCount = 1;
  return d;
}
inline void withDepth(DrawBatch& d, u32 format, u32 address = kDepth) {
  d.depthFormat = format;
  d.depthPixelBytes = format == 0 ? 2 : format == 3 ? 4 : 3;
  d.depthAddress = address;
  d.depthBytes = d.width * d.height * d.depthPixelBytes;
  d.depthTarget = memory::ptr(address);
}
// Stage 0 gives the constant colour.
inline void constantColour(DrawBatch& d, u32 colour) {
  d.stages[0].colourSources[0] = d.stages[0].alphaSources[0] = 14;
  d.stages[0].constant = colour;
}
inline void fill(u32 address, u32 bytes, std::vector<u8> pattern) {
  u8* p = memory::ptr(address);
  for (u32 i = 0; i < bytes; i++) p[i] = pattern[i % pattern.size()];
}

// A 4 x 4 texture whose texel (x, y) has red 16 x + 1 and green 16 y + 1.
inline std::vector<u32> gridTexels() {
  std::vector<u32> p(16);
  for (u32 y = 0; y < 4; y++)
    for (u32 x = 0; x < 4; x++) p[(3 - y) * 4 + x] = word(16 * x + 1, 16 * y + 1, 0, 255);
  return p;
}
// 2 x 2: red 255 in column 1, green 200 in row 1.
inline std::vector<u32> twoByTwoTexels() {
  return {word(0, 200, 0, 255), word(255, 200, 0, 255), word(0, 0, 0, 255), word(255, 0, 0, 255)};
}

// ---- The scenes ----

// 64 x 64 at kColour over a depth buffer of the given format at kDepth (filled with 0xFF):
// red at depth 0.5, green at 0.25 over it, blue at 0.75 behind both, all with the test "less";
// then, without a test or colour, a slope from z 0 at x = 0 to 1 at x = 64 in rows 56 to 63.
inline void depthScene(u32 depthFormat) {
  constexpr u32 W = 64, H = 64;
  DrawBatch d = batch(W, H);
  withDepth(d, depthFormat);
  fill(kDepth, W * H * d.depthPixelBytes, {0xFF});
  d.depthTest = true, d.depthFunc = 4, d.depthWrite = true;  // less
  pica::appendDrawBatch(d);
  rect(0, 0, 40, 64, 0.5f, word(255, 0, 0, 255));
  pica::appendDrawBatch(d);
  rect(20, 0, 64, 64, 0.25f, word(0, 255, 0, 255));
  pica::appendDrawBatch(d);
  rect(30, 0, 50, 64, 0.75f, word(0, 0, 255, 255));  // behind everything it overlaps
  DrawBatch nt = d;
  nt.depthTest = false;
  nt.colourMask = 0;
  pica::appendDrawBatch(nt);
  pica::pushTriangle(vtx(0, 56, 0.0f), vtx(64, 56, 1.0f), vtx(0, 64, 0.0f));
}

// 64 x 64 at kColour over a 24-bit depth and 8-bit stencil buffer at kDepth: stencil 0x5A on
// the left half (no colour); red in rows 0 to redRows - 1 where it is 0x5A, which then goes up
// by one; green where it is not 0x5B, and where it is, the failure inverts its low four bits.
inline void stencilScene(u32 redRows) {
  constexpr u32 W = 64, H = 64;
  DrawBatch d = batch(W, H);
  withDepth(d, 3);
  d.stencilTest = true, d.stencilWrite = true, d.stencilWriteMask = 0xFF, d.stencilMask = 0xFF;
  DrawBatch mark = d;
  mark.stencilFunc = 1, mark.stencilRef = 0x5A, mark.stencilZPassOp = 2, mark.colourMask = 0;
  pica::appendDrawBatch(mark);
  rect(0, 0, 32, 64, 0.5f);
  DrawBatch red = d;
  red.stencilFunc = 2, red.stencilRef = 0x5A, red.stencilZPassOp = 3;
  pica::appendDrawBatch(red);
  rect(0, 0, 64, f32(redRows), 0.5f, word(255, 0, 0, 255));
  DrawBatch green = d;
  green.stencilFunc = 3, green.stencilRef = 0x5B, green.stencilFailOp = 5;
  green.stencilWriteMask = 0x0F;
  pica::appendDrawBatch(green);
  rect(0, 0, 64, 64, 0.5f, word(0, 255, 0, 255));
}

// 64 x 64 at kColour, opaque blue at first, blended: the left half takes half-transparent red by
// source alpha; the right half subtracts the stored colour times itself, alpha by max; rows 0
// to 15 take the minimum for colour (factors ignored) and alpha by the constant's alpha.
inline void blendScene() {
  constexpr u32 W = 64, H = 64;
  fill(kColour, W * H * 4, {255, 255, 0, 0});  // opaque blue
  DrawBatch d = batch(W, H);
  d.blend = true;
  DrawBatch over = d;
  constantColour(over, word(255, 0, 0, 128));
  over.blendSrcRgb = 6, over.blendDstRgb = 7, over.blendSrcAlpha = 1, over.blendDstAlpha = 0;
  pica::appendDrawBatch(over);
  rect(0, 0, 32, 64, 0.5f);
  DrawBatch sub = d;
  constantColour(sub, word(100, 200, 50, 255));
  sub.blendRgbEquation = 1, sub.blendSrcRgb = 1, sub.blendDstRgb = 4;
  sub.blendAlphaEquation = 4;
  pica::appendDrawBatch(sub);
  rect(32, 0, 64, 64, 0.5f);
  DrawBatch mn = d;
  constantColour(mn, word(60, 60, 60, 200));
  mn.blendRgbEquation = 3, mn.blendSrcRgb = 0, mn.blendDstRgb = 0;
  mn.blendSrcAlpha = 12, mn.blendDstAlpha = 0, mn.blendColour = word(0, 0, 0, 128);
  pica::appendDrawBatch(mn);
  rect(0, 0, 64, 16, 0.5f);
}

// 64 x 16 at kColour filled with (F0, 0F, AA, 55): four strips of 16 columns, each the constant
// (3C, C3, 0F, F0) through one logic operation; then (1, 2, 3, 4) with only green and alpha
// written (copy) over rows 0 to 3 of strip maskedStrip.
inline void logicOpScene(const u32 (&ops)[4], u32 maskedStrip) {
  constexpr u32 W = 64, H = 16;
  fill(kColour, W * H * 4, {0x55, 0xAA, 0x0F, 0xF0});
  for (u32 i = 0; i < 4; i++) {
    DrawBatch d = batch(W, H);
    constantColour(d, word(0x3C, 0xC3, 0x0F, 0xF0));
    d.logicOp = ops[i];
    pica::appendDrawBatch(d);
    rect(16.0f * f32(i), 0, 16.0f * f32(i + 1), 16, 0.5f);
  }
  DrawBatch masked = batch(W, H);
  constantColour(masked, word(1, 2, 3, 4));
  masked.colourMask = 0b1010;
  pica::appendDrawBatch(masked);
  rect(16.0f * f32(maskedStrip), 0, 16.0f * f32(maskedStrip + 1), 4, 0.5f);
}

// 32 x 32 at kColour: four combiner stages over (200, 100, 50, 255) in rows 0 to 15, worked out
// in the golden test; dot3 into alpha of (255, 128, 128) with itself in rows 16 to 31.
inline void combinerScene() {
  constexpr u32 W = 32, H = 32;
  DrawBatch d = batch(W, H);
  d.stageCount = 4;
  d.bufferColour = word(0, 0, 0, 32);
  d.bufferUpdateRgb = 1;  // stage 0 feeds the buffer's colour; its alpha stays 32
  // 0: vertex x constant, colour x2: (200,100,50,255) x (128,255,0,64) = (100,100,0,64) ->
  // (200,200,0,64).
  CombinerStage& s0 = d.stages[0];
  s0.colourSources[1] = s0.alphaSources[1] = 14;
  s0.colourOp = s0.alphaOp = 1;
  s0.constant = word(128, 255, 0, 64);
  s0.colourScale = 1;
  // 1: buffer + constant, alpha (buffer alpha + constant alpha - 128):
  //    (255, 210, 30) and 32 + 160 - 128 = 64.
  CombinerStage& s1 = d.stages[1];
  s1.colourSources[0] = s1.alphaSources[0] = 13;
  s1.colourSources[1] = s1.alphaSources[1] = 14;
  s1.colourOp = 2, s1.alphaOp = 3;
  s1.constant = word(100, 10, 30, 160);
  // 2: lerp of previous and constant by the vertex colour's red (200), alpha 255 - previous:
  //    (255x200 + 0x55)/255 = 200, (210x200 + 255x55)/255 = 219, (30x200 + 90x55)/255 = 42; 191.
  CombinerStage& s2 = d.stages[2];
  s2.colourSources[0] = s2.alphaSources[0] = 15;
  s2.colourSources[1] = 14, s2.colourSources[2] = 0, s2.colourOperands[2] = 4;
  s2.alphaOperands[0] = 1;
  s2.colourOp = 4, s2.alphaOp = 0;
  s2.constant = word(0, 255, 90, 0);
  // 3: multiply-add of previous.rrr and inverse green with the buffer, alpha x4:
  //    200 x (255 - 219) / 255 + 200 = 228 in all three; alpha 191 x 4 -> 255.
  CombinerStage& s3 = d.stages[3];
  s3.colourSources[0] = s3.colourSources[1] = s3.alphaSources[0] = 15;
  s3.colourSources[2] = 13;
  s3.colourOperands[0] = 4, s3.colourOperands[1] = 9, s3.colourOperands[2] = 4;
  s3.colourOp = 8, s3.alphaScale = 2;
  pica::appendDrawBatch(d);
  rect(0, 0, 32, 16, 0.5f, word(200, 100, 50, 255));
  // Dot3 (operation 7, also into alpha) of (255, 128, 128) with itself: 4 x 127 x 127 / 255 = 253.
  DrawBatch dot = batch(W, H);
  dot.stages[0].colourSources[0] = dot.stages[0].colourSources[1] = 14;
  dot.stages[0].colourOp = 7;
  dot.stages[0].constant = word(255, 128, 128, 0);
  pica::appendDrawBatch(dot);
  rect(0, 16, 32, 32, 0.5f);
}

// 48 x height at kColour, white under fog of blue 100, in rows 0 to 15: columns 0 to 15 at z 0.5
// (entry 64: f = 1023 / 2047), 16 to 31 at s = 38.25 (entry 38 rises by 1 over itself: f = 0.25),
// 32 to 47 at z 0.25 with the depth flipped (entry 96: f = 1).
inline void fogScene(u32 height) {
  constexpr u32 W = 48;
  DrawBatch d = batch(W, height);
  d.fog = true;
  d.fogColour[2] = 100;
  for (u32 i = 0; i < 128; i++) d.fogTable[i] = (i * 16) << 13;  // value i x 16 / 2047, no slope
  d.fogTable[38] = 0u << 13 | 2047u;                             // 0, rising by 1 over the entry
  // A flat z may come out a hair low (the fill-rule bias), so the entries below take part too.
  d.fogTable[63] = d.fogTable[64] = 1023u << 13;
  d.fogTable[95] = d.fogTable[96] = 2047u << 13;
  pica::appendDrawBatch(d);
  rect(0, 0, 16, 16, 0.5f);
  pica::appendDrawBatch(d);
  rect(16, 0, 32, 16, 38.25f / 128);
  DrawBatch flip = d;
  flip.fogFlipDepth = true;
  pica::appendDrawBatch(flip);
  rect(32, 0, 48, 16, 0.25f);
}

// 64 x 64 at kColour: the 4 x 4 grid texture in four quadrants of 32 x 32 pixels, wrapped by
// repeat, mirrored repeat, clamp and border (colour 9, 9, 9, 9), with texel = pixel / 2 - 4
// (plus shift x 64 texels: a shift of 1 / 64 puts texel centres mid-pixel).
inline void textureWrapScene(const DecodedTexture* grid, f32 shift) {
  constexpr u32 W = 64, H = 64;
  const u32 modes[4] = {2, 3, 0, 1};  // repeat, mirrored repeat, clamp, border
  for (u32 i = 0; i < 4; i++) {
    DrawBatch d = batch(W, H);
    d.stages[0].colourSources[0] = d.stages[0].alphaSources[0] = 3;
    TextureUnit& u = d.textures[0];
    u.enabled = true, u.decoded = grid, u.width = 4, u.height = 4;
    u.wrapS = u.wrapT = modes[i];
    u.borderColour = word(9, 9, 9, 9);
    pica::appendDrawBatch(d);
    const f32 x0 = 32.0f * f32(i % 2), y0 = 32.0f * f32(i / 2);
    rect(x0, y0, x0 + 32, y0 + 32, 0.5f, 0xFFFFFFFF, -1 + shift, -1 + shift, 3 + shift, 3 + shift);
  }
}

// 48 x 48 at the address: the 2 x 2 texture filtered bilinearly over 40 x 40 pixels, then with
// the nearest texel over columns 40 to 47.
inline void textureFilterScene(const DecodedTexture* two, u32 address) {
  constexpr u32 W = 48, H = 48;
  DrawBatch d = batch(W, H, 0, address);
  d.stages[0].colourSources[0] = d.stages[0].alphaSources[0] = 3;
  TextureUnit& u = d.textures[0];
  u.enabled = true, u.decoded = two, u.width = 2, u.height = 2, u.linear = true;
  pica::appendDrawBatch(d);
  rect(0, 0, 40, 40, 0.5f);
  DrawBatch nearest = d;
  nearest.textures[0].linear = false;
  pica::appendDrawBatch(nearest);
  rect(40, 0, 48, 48, 0.5f);
}

}  // namespace scenes
