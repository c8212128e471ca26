/*
 * Decides whether a fragment survives the stencil and depth comparisons and writes the outcome
 * into the depth target. depthStencilTestInline compares stencil first, then depth, and picks one
 * of three stencil operations by where the fragment stops. The stored values come from the
 * Fragment, so they must be loaded for this pixel beforehand.
 */
#pragma once
// The depth and stencil tests of one fragment, inlined into the rasterizer's pixel loop and the
// fragment pipeline.
#include "common.h"
#include "core/pica/fragment.h"
#include "core/pica/latch.h"

// The per-pixel helpers are inlined into the pipeline: a call each costs more than most of them.
#define PIXEL_INLINE [[gnu::always_inline]] inline

namespace pica {

// Operations 3 and 4 clamp, 6 and 7 wrap: 255 stays 255 under 3 but becomes 0 under 6.
PIXEL_INLINE u32 stencilOp(u32 op, u32 old, u32 ref) {
  switch (op) {
    case 1:
      return 0;
    case 2:
      return ref;
    case 3:
      return old == 255 ? 255 : old + 1;
    case 4:
      return old == 0 ? 0 : old - 1;
    case 5:
      return ~old & 0xFF;
    case 6:
      return (old + 1) & 0xFF;
    case 7:
      return (old - 1) & 0xFF;
    default:
      return old;
  }
}

// Bits outside the write mask keep the stored value: result 0x3C over 0xA5 with mask 0x0F stores
// 0xAC.
PIXEL_INLINE void writeStencil(const DrawBatch& d, const Fragment& f, u32 op) {
  u8* p = d.depthTarget + size_t(f.index) * 4 + 3;
  const u32 v = stencilOp(op, f.storedStencil, d.stencilRef);
  *p = u8((v & d.stencilWriteMask) | (f.storedStencil & ~u32(d.stencilWriteMask)));
}

PIXEL_INLINE bool compareInline(u32 code, u32 a, u32 b) {
  switch (code & 7) {
    case 0:
      return false;
    case 1:
      return true;
    case 2:
      return a == b;
    case 3:
      return a != b;
    case 4:
      return a < b;
    case 5:
      return a <= b;
    case 6:
      return a > b;
    default:
      return a >= b;
  }
}

PIXEL_INLINE bool depthStencilTestInline(const DrawBatch& d, const Fragment& f) {
  if (!d.depthTarget) return true;
  const bool stencil = d.stencilTest && d.depthFormat == 3;
  if (stencil && !compareInline(d.stencilFunc, d.stencilRef & d.stencilMask,
                                f.storedStencil & d.stencilMask)) {
    if (d.stencilWrite) writeStencil(d, f, d.stencilFailOp);
    return false;
  }
  if (d.depthTest && !compareInline(d.depthFunc, f.depth, f.storedDepth)) {
    if (stencil && d.stencilWrite) writeStencil(d, f, d.stencilZFailOp);
    return false;
  }
  u8* p = d.depthTarget + size_t(f.index) * d.depthPixelBytes;
  // Written bytewise so that the stencil in byte 3 is left alone; this happens with the depth test
  // off as well.
  if (d.depthWrite) {
    p[0] = u8(f.depth);
    p[1] = u8(f.depth >> 8);
    if (d.depthFormat != 0) p[2] = u8(f.depth >> 16);
  }
  if (stencil && d.stencilWrite) writeStencil(d, f, d.stencilZPassOp);
  return true;
}

}  // namespace pica
