#pragma once
// The software fragment pipeline: per covered pixel the depth and stencil tests, texturing,
// fragment lighting, the combiner, fog, the alpha test and the shadow-map or colour write, on
// 8-bit integer channels, into the draw's buffers in game memory.
#include "common.h"
#include "core/pica/latch.h"

namespace pica {

// IEEE 754 half precision as a float (with infinities, NaNs and subnormals).
f32 ieeeHalf(u32 h);

// What the rasterizer hands over for one covered pixel.
struct Fragment {
  s32 x, y;      // pixel, y the rasterizer's row
  u32 index;     // tiled pixel index in both buffers (times the pixel size gives the offset)
  f32 attr[20];  // interpolated: colour, tc0, tc1, tc2, tc0 w, 0, quaternion, view, 0
  s32 colour[4];
  f32 z;            // window depth (times w for a W-buffer), not clamped
  u32 depth;        // the depth buffer's value for z
  u32 storedDepth;  // 0 without a depth buffer
  u32 storedStencil;
};

// Compare codes: 0 never, 1 always, 2 equal, 3 not equal, 4 less, 5 less or equal, 6 greater,
// 7 greater or equal; a stands on the left.
bool compare(u32 code, u32 a, u32 b);

// The stencil and depth tests with their writes; true when the fragment goes on.
bool depthStencilTest(const DrawBatch& d, const Fragment& f);

// One texel with the unit's wrap codes applied (the border colour outside for border wrapping);
// 0 without a decoded texture.
u32 fetchTexel(const TextureUnit& unit, s64 x, s64 y);
// The unit's colour at texture coordinates (u, v), nearest or bilinear; 0 without a decoded
// texture.
u32 sampleTexture(const TextureUnit& unit, f32 u, f32 v);

// The six combiner stages over the fragment's sources; out red, green, blue, alpha.
struct CombinerInputs {
  s32 vertex[4];
  s32 primary[4];
  s32 secondary[4];
  s32 textures[3][4];
};
void combine(const DrawBatch& d, const CombinerInputs& in, s32 out[4]);

// 8-bit channels (red, green, blue, alpha) from a colour-buffer pixel and back; false for the
// formats without a layout (5 to 7).
bool decodePixel(u32 format, const u8* p, s32 rgba[4]);
bool encodePixel(u32 format, const s32 rgba[4], u8* p);

// The parts of a draw's state that the pipeline would otherwise decode for every fragment: the
// combiner's sources and operands, and the constant colours as channels.
struct PreparedDraw {
  // Lane i of an operand: (row[pick[i]] ^ flip) + base, row one of the combiner's source rows;
  // flip -1 and base 256 give 255 minus the channel.
  struct Operand {
    u8 row;
    u8 pick[3];
    s32 flip, base;
    bool plain;  // red, green and blue as they are
  };
  struct Stage {
    Operand colour[3], alpha[3];
    u8 colourOperands, alphaOperands;  // how many of each the operation reads
    bool usesConstant;
    s32 constant[4];
  };
  Stage stages[6];
  s32 bufferColour[4];
  s32 blendColour[4];
};
void prepareDraw(const DrawBatch& d, PreparedDraw& out);

// The whole pipeline for one covered pixel of draw `batch` (the batch's number in the queue, for
// the verbose shadow statistics).
void shadeFragment(const DrawBatch& d, u32 batch, const Fragment& f);
// The same after the early tests: for a fragment that passed them (into a colour buffer), or
// for any fragment of a draw with the alpha test.
void shadeTestedFragment(const DrawBatch& d, u32 batch, const Fragment& f);
// The same with the draw prepared by prepareDraw.
void shadeTestedFragment(const DrawBatch& d, const PreparedDraw& p, u32 batch, const Fragment& f);

}  // namespace pica
