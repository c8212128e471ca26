#pragma once
// What drawBatches works out of a DrawBatch before it talks to the card: the constant images of
// Draw and Vs, the blend and depth-stencil keys and descriptions, viewport and scissor, the
// processor's vertices and the cached and streamed card vertex data. Nothing here names
// Direct3D: the state descriptions carry Direct3D 11's enumeration values as plain numbers
// (the renderer checks them against the headers), so all of it is tested on any system.
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common.h"

namespace pica {

struct DrawBatch;
struct GpuDraw;

// Constant buffer Draw of the "pica" program, in HLSL packing.
struct DrawConstants {
  u32 stage[6][4];
  f32 constColor[6][4];
  f32 bufferInit[4];
  u32 misc[4];
  f32 fogColor[4];
  u32 lightMisc[4];
  u32 lutSel[4];
  f32 ambient[4];
  f32 lights[48][4];
  f32 lightParams[8][4];
  u32 shadowCfg[4];
  f32 shadowAtt[4];
};
static_assert(sizeof(DrawConstants) == 1216);
static_assert(offsetof(DrawConstants, constColor) == 96);
static_assert(offsetof(DrawConstants, bufferInit) == 192);
static_assert(offsetof(DrawConstants, misc) == 208);
static_assert(offsetof(DrawConstants, fogColor) == 224);
static_assert(offsetof(DrawConstants, lightMisc) == 240);
static_assert(offsetof(DrawConstants, lutSel) == 256);
static_assert(offsetof(DrawConstants, ambient) == 272);
static_assert(offsetof(DrawConstants, lights) == 288);
static_assert(offsetof(DrawConstants, lightParams) == 1056);
static_assert(offsetof(DrawConstants, shadowCfg) == 1184);
static_assert(offsetof(DrawConstants, shadowAtt) == 1200);

// Flags of misc.z.
enum DrawFlags : u32 {
  kFlagAlphaTest = 0x8,
  kFlagFog = 0x10,
  kFlagFogFlip = 0x20,
  kFlagLighting = 0x40,
  kFlagUnit0 = 0x100,
  kFlagUnit1 = 0x200,
  kFlagUnit2 = 0x400,
  kFlagUnit2Coord1 = 0x800,
  kFlagProjection = 0x1000,
  kFlagShadowTexture = 0x2000,
  kFlagUnit0Zero = 0x4000,
};

// The zeroed image with every field that is not lighting, shadow or debugging filled from the
// batch (those belong to their own fillers).
void fillDrawConstants(const DrawBatch& d, DrawConstants& out);

// Constant buffer Vs of the translated vertex shaders.
struct VsConstants {
  f32 c[96][4];
  s32 iu[4][4];
  u32 bools[4];
  u32 inRegs[12][4];
  u32 outRegs[7][4];
  u32 outSem[7][4];
  u32 vsMisc[4];
  f32 vp[4];
};
static_assert(sizeof(VsConstants) == 2064);
static_assert(offsetof(VsConstants, iu) == 1536);
static_assert(offsetof(VsConstants, bools) == 1600);
static_assert(offsetof(VsConstants, inRegs) == 1616);
static_assert(offsetof(VsConstants, outRegs) == 1808);
static_assert(offsetof(VsConstants, outSem) == 1920);
static_assert(offsetof(VsConstants, vsMisc) == 2032);
static_assert(offsetof(VsConstants, vp) == 2048);

void fillVsConstants(const GpuDraw& g, VsConstants& out);

// The fog table texture's 128 (value, delta) pairs from the raw entries.
void fogTableTexels(const u32 table[128], f32 out[256]);

// ---- Blend and depth-stencil states ----

// Direct3D 11's enumeration values.
namespace d3d {
inline constexpr u32 kBlendZero = 1;
inline constexpr u32 kBlendOne = 2;
inline constexpr u32 kBlendSrcColor = 3;
inline constexpr u32 kBlendInvSrcColor = 4;
inline constexpr u32 kBlendSrcAlpha = 5;
inline constexpr u32 kBlendInvSrcAlpha = 6;
inline constexpr u32 kBlendDestAlpha = 7;
inline constexpr u32 kBlendInvDestAlpha = 8;
inline constexpr u32 kBlendDestColor = 9;
inline constexpr u32 kBlendInvDestColor = 10;
inline constexpr u32 kBlendSrcAlphaSat = 11;
inline constexpr u32 kBlendFactor = 14;
inline constexpr u32 kBlendInvFactor = 15;
inline constexpr u32 kOpAdd = 1;
inline constexpr u32 kOpSubtract = 2;
inline constexpr u32 kOpRevSubtract = 3;
inline constexpr u32 kOpMin = 4;
inline constexpr u32 kOpMax = 5;
inline constexpr u32 kCmpNever = 1;
inline constexpr u32 kCmpLess = 2;
inline constexpr u32 kCmpEqual = 3;
inline constexpr u32 kCmpLessEqual = 4;
inline constexpr u32 kCmpGreater = 5;
inline constexpr u32 kCmpNotEqual = 6;
inline constexpr u32 kCmpGreaterEqual = 7;
inline constexpr u32 kCmpAlways = 8;
inline constexpr u32 kStencilKeep = 1;
inline constexpr u32 kStencilZero = 2;
inline constexpr u32 kStencilReplace = 3;
inline constexpr u32 kStencilIncrSat = 4;
inline constexpr u32 kStencilDecrSat = 5;
inline constexpr u32 kStencilInvert = 6;
inline constexpr u32 kStencilIncr = 7;
inline constexpr u32 kStencilDecr = 8;
}  // namespace d3d

u32 blendColourFactor(u32 pica);
u32 blendAlphaFactor(u32 pica);
u32 compareFunction(u32 pica);
u32 stencilOperation(u32 pica);

struct BlendDesc {
  bool enable = false;
  u32 srcColour = d3d::kBlendOne, dstColour = d3d::kBlendZero, colourOp = d3d::kOpAdd;
  u32 srcAlpha = d3d::kBlendOne, dstAlpha = d3d::kBlendZero, alphaOp = d3d::kOpAdd;
  u32 writeMask = 15;
};
u64 blendKey(const DrawBatch& d);
// Equations 5 to 7 give 0, as the software pipeline computes them: both factors become zero.
BlendDesc blendDescOf(const DrawBatch& d);
// The blend factor: the blend colour / 255, or its alpha in all four when a colour factor reads
// the constant alpha.
void blendFactorOf(const DrawBatch& d, f32 out[4]);

struct DepthStencilDesc {
  bool depthEnable = false;
  bool depthWrite = false;
  u32 depthFunc = d3d::kCmpAlways;
  bool stencilEnable = false;
  u8 readMask = 0, writeMask = 0;
  u32 failOp = d3d::kStencilKeep, depthFailOp = d3d::kStencilKeep, passOp = d3d::kStencilKeep;
  u32 stencilFunc = d3d::kCmpAlways;
};
// Stencil is on only with a depth Surface of format 3 and the batch's stencil test.
bool stencilOn(const DrawBatch& d, bool haveDepthSurface);
u64 depthStencilKey(const DrawBatch& d, bool stencil);
DepthStencilDesc depthStencilDescOf(const DrawBatch& d, bool stencil);

// ---- Viewport and scissor ----

struct PixelRect {
  s32 left = 0, top = 0, right = 0, bottom = 0;
};
// The scissor rectangle at scale s on a target of width x height, clamped to the target.
PixelRect scissorRect(const DrawBatch& d, s32 scale);
struct Viewport {
  f32 x = 0, y = 0, width = 0, height = 0;
};
// The processor path's viewport: the whole target.
Viewport processorViewport(const DrawBatch& d, s32 scale);
// The card path's from the PICA viewport (y counted from the bottom there, from the top here).
Viewport cardViewport(const DrawBatch& d, const GpuDraw& g, s32 scale);

// ---- Vertices ----

// The input of vsMain: clip position, colour, texture coordinates 0 and 1, (coordinate 2, w of
// unit 0, 0), quaternion, (view, 0).
struct ProcessorVertex {
  f32 v[6][4];
};
static_assert(sizeof(ProcessorVertex) == 96);
// Appends the kept vertices of the batch's triangles (cull mode, zero area dropped); the count.
u32 appendProcessorVertices(const DrawBatch& d, std::vector<ProcessorVertex>& out);

// A buffer's new capacity when needed exceeds it: at least twice needed and minimum.
u64 grownCapacity(u64 needed, u64 capacity, u64 minimum);

// Where one card batch's data sit: a byte offset into the streamed vertex bytes (0 in a cached
// buffer) and its first index in the streamed indices.
struct CardRange {
  u32 byteOffset = 0;
  u32 firstIndex = 0;
};

struct CachedVertexBuffer {
  std::shared_ptr<void> buffer;  // the card's immutable buffer; null until made
  u32 bytes = 0;
  u64 lastUse = 0;
};

// Vertex data the game draws again, kept on the card by hash; every 64th call drops what has not
// been used for a while.
class VertexBufferCache {
 public:
  // Makes the card's buffer from the data; null when the card refuses it.
  using MakeBuffer = std::shared_ptr<void> (*)(void* context, const void* data, u32 bytes);

  VertexBufferCache() { entries_.max_load_factor(1.0f); }
  // The entry of the hash, inserted empty when missing, stamped now; its buffer made from the
  // data when it has none and data came.
  CachedVertexBuffer& use(u64 hash, u64 now, const std::vector<f32>& data, MakeBuffer make,
                          void* context);
  // verticesOnCard: true (and stamped) when the entry has its buffer.
  bool holds(u64 hash, u64 now);
  // The buffer of a hash, or null.
  void* buffer(u64 hash) const;
  // Drops entries older than the age limit for this budget.
  void evict(u64 now, u64 budget);
  u64 totalBytes() const { return total_; }
  size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<u64, CachedVertexBuffer> entries_;
  u64 total_ = 0;
};

// The cache's budget: a quarter of the adapter's own memory, at most 512 MiB (512 MiB when it is
// unknown); at most 128 MiB on a PC of tier low.
u64 vertexCacheBudget(u64 dedicatedVideoMemory, int tier);
// Calls an entry may go unused: 60 over the budget, else 1200.
u64 vertexCacheAgeLimit(u64 total, u64 budget);

// Streamed card data of one call: each uncached draw's vertex bytes at a 16-byte boundary, and
// every card draw's indices.
struct StreamedData {
  std::vector<u8> bytes;
  std::vector<u32> indices;
  void clear() { bytes.clear(), indices.clear(); }
  // Appends a draw (its data when hash is 0, its indices always) and gives its range.
  CardRange append(const GpuDraw& g, bool cached);
};

}  // namespace pica
