// What drawBatches works out before it talks to the card.
#include "win/d3d11/draw_state.h"

#include <algorithm>
#include <cstring>

#include "core/pica/draw.h"
#include "core/pica/latch.h"

namespace pica {

namespace {

// The low byte goes to out[0]: 0x80FF0000 gives 0, 0, 1 and 128 / 255, about 0.502.
void bytesToFloats(u32 word, f32 out[4]) {
  for (int i = 0; i < 4; i++) out[i] = f32((word >> (8 * i)) & 255) / 255.0f;
}

}  // namespace

void fillDrawConstants(const DrawBatch& d, DrawConstants& out) {
  // This clears the lighting and shadow fields as well, so their fillers have to run after this
  // function.
  std::memset(&out, 0, sizeof out);
  for (int s = 0; s < 6; s++) {
    const CombinerStage& st = d.stages[s];
    u32 sources = 0, operands = 0;
    for (int k = 0; k < 3; k++) {
      // Four bits per source, colour in the low three places and alpha above: colour 1, 2, 3 with
      // alpha 4, 5, 6 pack to 0x654321.
      sources |= u32(st.colourSources[k] & 15) << (4 * k) | u32(st.alphaSources[k] & 15)
                                                                << (12 + 4 * k);
      operands |= u32(st.colourOperands[k] & 15) << (4 * k) | u32(st.alphaOperands[k] & 7)
                                                                  << (12 + 4 * k);
    }
    out.stage[s][0] = sources;
    out.stage[s][1] = operands;
    out.stage[s][2] = u32(st.colourOp & 15) | u32(st.alphaOp & 15) << 8;
    out.stage[s][3] = u32(st.colourScale & 3) | u32(st.alphaScale & 3) << 8;
    bytesToFloats(st.constant, out.constColor[s]);
  }
  bytesToFloats(d.bufferColour, out.bufferInit);
  // Clamped to the six stages the image has room for, so a bad count cannot lead past the array.
  out.misc[0] = u32(std::clamp(d.stageCount, 0, 6));
  out.misc[1] = u32(d.bufferUpdateRgb & 15) | u32(d.bufferUpdateAlpha & 15) << 4;
  // The compare function fills bits 0 to 2, which is why the flags start at 0x8.
  u32 flags = d.alphaFunc & 7;
  if (d.alphaTest) flags |= kFlagAlphaTest;
  if (d.fog) flags |= kFlagFog;
  if (d.fogFlipDepth) flags |= kFlagFogFlip;
  if (d.lightingUsed) flags |= kFlagLighting;
  // Shifting the first unit's flag gives 0x100, 0x200 and 0x400, so the three unit flags have to
  // stay adjacent.
  for (int u = 0; u < 3; u++)
    if (d.textures[u].enabled) flags |= kFlagUnit0 << u;
  if (d.tex2UsesCoord1) flags |= kFlagUnit2Coord1;
  const TextureUnit& unit0 = d.textures[0];
  if (unit0.type == 3) flags |= kFlagProjection;
  if (unit0.enabled && unit0.type == 2) flags |= kFlagShadowTexture;
  if (unit0.enabled && unit0.type == 5) flags |= kFlagUnit0Zero;
  out.misc[2] = flags;
  out.misc[3] = d.alphaRef;
  for (int i = 0; i < 3; i++) out.fogColor[i] = f32(d.fogColour[i]) / 255.0f;
}

void fillVsConstants(const GpuDraw& g, VsConstants& out) {
  std::memset(&out, 0, sizeof out);
  // The sizes come from the destination arrays, so the uniform arrays in GpuDraw must be at least
  // as large.
  std::memcpy(out.c, g.floatUniforms, sizeof out.c);
  std::memcpy(out.iu, g.intUniforms, sizeof out.iu);
  out.bools[0] = g.boolUniforms;
  // HLSL puts each element of a constant-buffer array in 16 bytes of its own, so one number goes
  // in the first column of each row and the rest stay 0.
  for (int k = 0; k < 12; k++) out.inRegs[k][0] = g.inputMap[k];
  for (int k = 0; k < 7; k++) {
    out.outRegs[k][0] = g.outputRegs[k];
    out.outSem[k][0] = g.outputSemantics[k];
  }
  out.vsMisc[0] = g.outputCount;
  out.vsMisc[1] = g.attributeCount;
  out.vp[0] = g.depthScale;
  out.vp[1] = g.depthOffset;
}

void fogTableTexels(const u32 table[128], f32 out[256]) {
  for (int i = 0; i < 128; i++) {
    // The low 13 bits are a signed delta and the 11 bits above them the value. For 0x1FFF the sign
    // bit is set, so the delta is 8191 - 8192 = -1; both parts are then divided by 2047.
    const u32 e = table[i];
    s32 delta = s32(e & 0x1FFF);
    if (delta & 0x1000) delta -= 0x2000;
    out[2 * i] = f32((e >> 13) & 0x7FF) / 2047.0f;
    out[2 * i + 1] = f32(delta) / 2047.0f;
  }
}

// ---- Blend and depth-stencil states ----

u32 blendColourFactor(u32 pica) {
  // Factors 12 and 13, the constant alpha, share Direct3D's blend factor with the constant colour
  // at 10 and 11. This works because blendFactorOf spreads the alpha over the colour channels for
  // them. Values from 14 up give the saturated source alpha.
  static constexpr u32 k[14] = {
      d3d::kBlendZero,      d3d::kBlendOne,          d3d::kBlendSrcColor, d3d::kBlendInvSrcColor,
      d3d::kBlendDestColor, d3d::kBlendInvDestColor, d3d::kBlendSrcAlpha, d3d::kBlendInvSrcAlpha,
      d3d::kBlendDestAlpha, d3d::kBlendInvDestAlpha, d3d::kBlendFactor,   d3d::kBlendInvFactor,
      d3d::kBlendFactor,    d3d::kBlendInvFactor};
  return pica < 14 ? k[pica] : d3d::kBlendSrcAlphaSat;
}

u32 blendAlphaFactor(u32 pica) {
  // Direct3D 11 refuses colour factors in the alpha slots, so 2 to 5 map to the matching alpha
  // factors. The saturated factor is 1 for alpha, hence One from 14 up.
  static constexpr u32 k[14] = {
      d3d::kBlendZero,      d3d::kBlendOne,          d3d::kBlendSrcAlpha, d3d::kBlendInvSrcAlpha,
      d3d::kBlendDestAlpha, d3d::kBlendInvDestAlpha, d3d::kBlendSrcAlpha, d3d::kBlendInvSrcAlpha,
      d3d::kBlendDestAlpha, d3d::kBlendInvDestAlpha, d3d::kBlendFactor,   d3d::kBlendInvFactor,
      d3d::kBlendFactor,    d3d::kBlendInvFactor};
  return pica < 14 ? k[pica] : d3d::kBlendOne;
}

u32 compareFunction(u32 pica) {
  // The two numberings differ in order: 1 means always here and is 8 in Direct3D. The mask below
  // keeps the index inside the table.
  static constexpr u32 k[8] = {d3d::kCmpNever,    d3d::kCmpAlways,      d3d::kCmpEqual,
                               d3d::kCmpNotEqual, d3d::kCmpLess,        d3d::kCmpLessEqual,
                               d3d::kCmpGreater,  d3d::kCmpGreaterEqual};
  return k[pica & 7];
}

u32 stencilOperation(u32 pica) {
  static constexpr u32 k[8] = {d3d::kStencilKeep,    d3d::kStencilZero,    d3d::kStencilReplace,
                               d3d::kStencilIncrSat, d3d::kStencilDecrSat, d3d::kStencilInvert,
                               d3d::kStencilIncr,    d3d::kStencilDecr};
  return k[pica & 7];
}

u64 blendKey(const DrawBatch& d) {
  // The fields are packed without masks, so factors must fit in 4 bits and equations in 3 or they
  // would run into their neighbours. Blending on with source 6 and destination 7 gives 1 | 12 |
  // 224 = 0xED, the other fields being 0. The blend colour is left out because blendFactorOf
  // supplies it apart from the state.
  return u64(d.blend) | u64(d.blendSrcRgb) << 1 | u64(d.blendDstRgb) << 5 |
         u64(d.blendSrcAlpha) << 9 | u64(d.blendDstAlpha) << 13 | u64(d.blendRgbEquation) << 17 |
         u64(d.blendAlphaEquation) << 20 | u64(d.colourMask) << 23;
}

BlendDesc blendDescOf(const DrawBatch& d) {
  static constexpr u32 kOps[5] = {d3d::kOpAdd, d3d::kOpSubtract, d3d::kOpRevSubtract, d3d::kOpMin,
                                  d3d::kOpMax};
  BlendDesc b;
  b.enable = d.blend;
  b.srcColour = blendColourFactor(d.blendSrcRgb);
  b.dstColour = blendColourFactor(d.blendDstRgb);
  b.srcAlpha = blendAlphaFactor(d.blendSrcAlpha);
  b.dstAlpha = blendAlphaFactor(d.blendDstAlpha);
  // The PICA's equations 5 to 7 compute 0 in the software pipeline: zero times both sides.
  if (d.blendRgbEquation < 5) {
    b.colourOp = kOps[d.blendRgbEquation];
  } else {
    // Both factors are replaced together with the operation, since zero factors under an add are
    // what makes the result 0. Colour and alpha are handled separately, so one can be zeroed while
    // the other blends normally.
    b.colourOp = d3d::kOpAdd;
    b.srcColour = b.dstColour = d3d::kBlendZero;
  }
  if (d.blendAlphaEquation < 5) {
    b.alphaOp = kOps[d.blendAlphaEquation];
  } else {
    b.alphaOp = d3d::kOpAdd;
    b.srcAlpha = b.dstAlpha = d3d::kBlendZero;
  }
  b.writeMask = d.colourMask & 15;
  return b;
}

void blendFactorOf(const DrawBatch& d, f32 out[4]) {
  bytesToFloats(d.blendColour, out);
  const bool constantAlpha =
      d.blendSrcRgb == 12 || d.blendSrcRgb == 13 || d.blendDstRgb == 12 || d.blendDstRgb == 13;
  // out[3] keeps its value, so alpha factors that read the constant still get the right one.
  if (constantAlpha) out[0] = out[1] = out[2] = out[3];
}

bool stencilOn(const DrawBatch& d, bool haveDepthSurface) {
  return haveDepthSurface && d.depthFormat == 3 && d.stencilTest;
}

u64 depthStencilKey(const DrawBatch& d, bool stencil) {
  // The caller's stencil decision goes into the key instead of the batch's test bit, as it also
  // depends on the depth surface. The same value must be passed to depthStencilDescOf, or one key
  // could stand for two states. The fields reach bit 34, so the key needs more than 32 bits.
  return u64(d.depthTest) | u64(d.depthFunc) << 1 | u64(d.depthWrite) << 4 | u64(stencil) << 5 |
         u64(d.stencilFunc) << 6 | u64(d.stencilFailOp) << 9 | u64(d.stencilZFailOp) << 12 |
         u64(d.stencilZPassOp) << 15 | u64(d.stencilMask) << 18 | u64(d.stencilWriteMask) << 26 |
         u64(d.stencilWrite) << 34;
}

DepthStencilDesc depthStencilDescOf(const DrawBatch& d, bool stencil) {
  DepthStencilDesc s;
  if (d.depthTest) {
    s.depthEnable = true;
    s.depthFunc = compareFunction(d.depthFunc);
  } else {
    // Direct3D writes no depth while the depth test is disabled. A batch that writes without
    // testing therefore enables the test with a comparison that passes for every pixel.
    s.depthEnable = d.depthWrite;
    s.depthFunc = d3d::kCmpAlways;
  }
  s.depthWrite = d.depthWrite;
  s.stencilEnable = stencil;
  s.readMask = d.stencilMask;
  // A zero mask blocks stencil writes while the test itself goes on working.
  s.writeMask = d.stencilWrite ? d.stencilWriteMask : 0;
  s.failOp = stencilOperation(d.stencilFailOp);
  s.depthFailOp = stencilOperation(d.stencilZFailOp);
  s.passOp = stencilOperation(d.stencilZPassOp);
  s.stencilFunc = compareFunction(d.stencilFunc);
  return s;
}

// ---- Viewport and scissor ----

PixelRect scissorRect(const DrawBatch& d, s32 scale) {
  // In 64 bits and clamped to the target: register values beyond the target (or an inverted
  // rectangle) must give an empty or smaller rectangle, never a negative or wrapped one.
  const s64 s = scale, w = s64(d.width) * s, h = s64(d.height) * s;
  s64 left = 0, top = 0, right = w, bottom = h;
  // The scissor corners are inclusive and count y from the bottom, so the rows are flipped. With
  // height 240, Y0 = 10, Y1 = 19 and scale 2, top is (240 - 19 - 1) * 2 = 440 and bottom (240 -
  // 10) * 2 = 460: ten rows, doubled.
  if (d.scissorMode == 3) {
    left = s64(d.scissorX0) * s;
    top = (s64(d.height) - s64(d.scissorY1) - 1) * s;
    right = (s64(d.scissorX1) + 1) * s;
    bottom = (s64(d.height) - s64(d.scissorY0)) * s;
  }
  // Right and bottom are clamped from the already clamped left and top, so an inverted rectangle
  // ends with width or height 0.
  left = std::clamp<s64>(left, 0, w), right = std::clamp<s64>(right, left, w);
  top = std::clamp<s64>(top, 0, h), bottom = std::clamp<s64>(bottom, top, h);
  return {s32(left), s32(top), s32(right), s32(bottom)};
}

Viewport processorViewport(const DrawBatch& d, s32 scale) {
  return {0, 0, f32(s64(d.width) * scale), f32(s64(d.height) * scale)};
}

Viewport cardViewport(const DrawBatch& d, const GpuDraw& g, s32 scale) {
  const f32 s = f32(scale);
  // Flips y by subtracting the viewport's bottom and full height from the target's height. Height
  // 240, y 40, half height 50 and scale 2 give y = (240 - 40 - 100) * 2 = 200 and height 200.
  Viewport v{g.viewportX * s, (f32(d.height) - g.viewportY - 2 * g.viewportHalfHeight) * s,
             2 * g.viewportHalfWidth * s, 2 * g.viewportHalfHeight * s};
  // The game's numbers may be anything: Direct3D takes corners within -32768 to 32767 and sizes
  // that are not negative (a NaN counts as 0).
  auto limit = [](f32 x, f32 lo, f32 hi) { return x >= lo ? (x <= hi ? x : hi) : lo; };
  // The corner has to be limited before the size, because the room left for width and height is
  // measured from it.
  v.x = limit(v.x, -32768, 32767);
  v.y = limit(v.y, -32768, 32767);
  v.width = limit(v.width, 0, 32767 - v.x);
  v.height = limit(v.height, 0, 32767 - v.y);
  return v;
}

// ---- Vertices ----

u32 appendProcessorVertices(const DrawBatch& d, std::vector<ProcessorVertex>& out) {
  const size_t before = out.size();
  const TriangleStore& t = d.triangles;
  const f32 w = f32(d.width), h = f32(d.height);
  // Takes whole triangles; one or two vertices left over at the end are ignored.
  for (size_t k = 0; k + 3 <= t.size(); k += 3) {
    const ClippedVertex* v = &t[k];
    // Twice the signed area, whose sign is the winding: (0,0), (10,0), (0,10) gives +100, which
    // cull mode 1 drops and mode 2 keeps.
    const f32 area = (v[1].position[0] - v[0].position[0]) * (v[2].position[1] - v[0].position[1]) -
                     (v[1].position[1] - v[0].position[1]) * (v[2].position[0] - v[0].position[0]);
    // The second test is true for NaN alone, so triangles with broken coordinates are dropped here
    // too.
    if (area == 0 || !(area == area)) continue;
    if (d.cullMode == 1 && area > 0) continue;
    if (d.cullMode == 2 && area < 0) continue;
    for (int i = 0; i < 3; i++) {
      const ClippedVertex& c = v[i];
      // Positions arrive in pixels, already divided, with the reciprocal of w in the fourth place.
      // Multiplying by inv undoes the division so that the card can repeat it and interpolate with
      // perspective. On a width of 400, x = 300 with 0.5 gives (1.5 - 1) * 2 = 1 and w = 2; the
      // card gets 0.5 back, which is pixel 300. A stored 0 uses 1 to avoid dividing by it.
      const f32 inv = c.position[3] == 0 ? 1.0f : 1.0f / c.position[3];
      ProcessorVertex p{};
      p.v[0][0] = (c.position[0] * 2 / w - 1) * inv;
      p.v[0][1] = (c.position[1] * 2 / h - 1) * inv;
      p.v[0][2] = c.position[2] * inv;
      p.v[0][3] = inv;
      std::memcpy(p.v[1], c.colour, 16);
      p.v[2][0] = c.tc0[0], p.v[2][1] = c.tc0[1], p.v[2][2] = c.tc1[0], p.v[2][3] = c.tc1[1];
      p.v[3][0] = c.tc2[0], p.v[3][1] = c.tc2[1], p.v[3][2] = c.tc0w;
      std::memcpy(p.v[4], c.quaternion, 16);
      // Three floats; the fourth stays 0 from the initialisation of p.
      std::memcpy(p.v[5], c.view, 12);
      out.push_back(p);
    }
  }
  return u32(out.size() - before);
}

u64 grownCapacity(u64 needed, u64 capacity, u64 minimum) {
  if (needed <= capacity) return capacity;
  // Doubling leaves room so that slowly growing needs do not remake the buffer each time: 100
  // needed with a minimum of 1024 gives 1024, and 1000 gives 2000.
  return std::max(needed * 2, minimum);
}

CachedVertexBuffer& VertexBufferCache::use(u64 hash, u64 now, const std::vector<f32>& data,
                                           MakeBuffer make, void* context) {
  // The returned reference survives later insertions, since unordered_map does not move its
  // elements, but not the eviction of this entry.
  CachedVertexBuffer& e = entries_[hash];
  e.lastUse = now;
  if (!e.buffer && !data.empty()) {
    const u64 bytes = (u64(data.size()) * 4) & ~u64(3);
    // Larger data would not fit the 32-bit size, so it is not tried. The entry then stays without
    // a buffer and adds nothing to total_, and the next use with data tries again.
    if (bytes <= 0xFFFFFFFFu) e.buffer = make(context, data.data(), u32(bytes));
    if (e.buffer) {
      e.bytes = u32(bytes);
      total_ += bytes;
    }
  }
  return e;
}

bool VertexBufferCache::holds(u64 hash, u64 now) {
  auto it = entries_.find(hash);
  if (it == entries_.end() || !it->second.buffer) return false;
  // A hit counts as a use, which protects the buffer from eviction while draws still refer to it.
  it->second.lastUse = now;
  return true;
}

void* VertexBufferCache::buffer(u64 hash) const {
  auto it = entries_.find(hash);
  return it == entries_.end() ? nullptr : it->second.buffer.get();
}

void VertexBufferCache::evict(u64 now, u64 budget) {
  // The limit is worked out once, before anything is dropped, so a pass that starts over budget
  // uses the short limit to its end.
  const u64 limit = vertexCacheAgeLimit(total_, budget);
  for (auto it = entries_.begin(); it != entries_.end();) {
    // An entry last used at 100 under a limit of 60 stays at 160 and goes at 161. Adding to
    // lastUse instead of subtracting from now avoids wrapping below zero while now is small.
    if (it->second.lastUse + limit < now) {
      total_ -= it->second.bytes;
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

u64 vertexCacheBudget(u64 dedicatedVideoMemory, int tier) {
  constexpr u64 kMax = 536870912, kLow = 134217728;
  // 1 GiB of video memory gives 256 MiB, or 128 MiB in tier 1, and 8 GiB is held to 512 MiB. A
  // reported 0 is replaced before the tier's limit, so tier 1 still ends at 128 MiB.
  u64 budget = std::min(dedicatedVideoMemory / 4, kMax);
  if (budget == 0) budget = kMax;
  if (tier == 1) budget = std::min(budget, kLow);
  return budget;
}

u64 vertexCacheAgeLimit(u64 total, u64 budget) { return total > budget ? 60 : 1200; }

CardRange StreamedData::append(const GpuDraw& g, bool cached) {
  CardRange r;
  if (!cached) {
    r.byteOffset = u32(bytes.size());
    const size_t size = g.vertexData.size() * 4;
    // The size is a multiple of 4, so adding 12 is enough to round up to 16: 20 bytes take 32, and
    // 32 stay 32. The padding keeps the next draw's offset aligned. The copy takes its pointer
    // after the resize, which may move the storage.
    bytes.resize(bytes.size() + ((size + 12) & ~size_t(15)), 0);
    if (size) std::memcpy(bytes.data() + r.byteOffset, g.vertexData.data(), size);
  }
  r.firstIndex = u32(indices.size());
  // The indices are copied unchanged, so the draw has to apply byteOffset when it binds its
  // vertices.
  indices.insert(indices.end(), g.indices.begin(), g.indices.end());
  return r;
}

}  // namespace pica
