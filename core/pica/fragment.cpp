// The software fragment pipeline on 8-bit integer channels.
#include "core/pica/fragment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/pica/depth_test.h"
#include "core/pica/raster.h"
#include "core/pica/texture.h"
#include "core/util/saturate.h"

namespace pica {

// Shades covered pixels one at a time: vertex colour, lighting and textures fill a small table of
// source rows, the combiner stages read and rewrite that table, and the result passes fog and the
// alpha test before it goes to the shadow map or is merged into the colour buffer. The depth and
// stencil tests run first, or after the alpha test when the draw has one. prepareDraw must have
// decoded the draw's state before the shadeTestedFragment overload that takes a PreparedDraw; the
// other overload calls it for each fragment. The inline functions hold the work, and the plain
// ones near the end wrap them.
f32 ieeeHalf(u32 h) {
  const u32 sign = h >> 15 & 1, exponent = h >> 10 & 0x1F, mantissa = h & 0x3FF;
  f32 v;
  if (exponent == 0) {
    // A subnormal has no implied leading bit, so the mantissa counts in steps of 2^-24; a zero
    // mantissa gives zero.
    v = std::ldexp(f32(mantissa), -24);
  } else if (exponent == 31) {
    v = mantissa ? NAN : INFINITY;
  } else {
    // The implied bit 0x400 makes the mantissa 1024 to 2047, hence 25 and not 15 in the exponent:
    // 0x3C00 has exponent 15 and gives 1024 x 2^-10 = 1.
    v = std::ldexp(f32(mantissa | 0x400), int(exponent) - 25);
  }
  return sign ? -v : v;
}

// Declared ahead because textureColours calls the sampler before its definition.
PIXEL_INLINE u32 sampleTextureInline(const TextureUnit& unit, f32 u, f32 v);
PIXEL_INLINE bool decodePixelInline(u32 format, const u8* p, s32 c[4]);
PIXEL_INLINE bool encodePixelInline(u32 format, const s32 c[4], u8* p);

namespace {

// The fold stops at the first match, so f runs at most once. It gets the code as a type, which
// lets a switch inside a generic lambda be resolved at compile time. Without a match f is not
// called at all, so withCode checks the range first.
template <class F, u32... I>
PIXEL_INLINE void dispatchCode(u32 code, F& f, std::integer_sequence<u32, I...>) {
  ((code == I ? (f(std::integral_constant<u32, I>{}), true) : false) || ...);
}

// Calls f with a code below N as a constant (any other as it is), so that a loop over the
// channels inside f chooses its operation once, not once per channel.
template <u32 N, class F>
PIXEL_INLINE void withCode(u32 code, F&& f) {
  if (code < N) {
    dispatchCode(code, f, std::make_integer_sequence<u32, N>{});
  } else {
    f(code);
  }
}

PIXEL_INLINE s32 clamp255(s32 v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The lowest byte becomes channel 0: 0x40302010 gives 16, 32, 48, 64.
PIXEL_INLINE void unpack(u32 word, s32 out[4]) {
  for (int i = 0; i < 4; i++) out[i] = s32(word >> (8 * i) & 0xFF);
}

// The combiner's source rows: the fragment's inputs in CombinerInputs order, then the buffer,
// the previous stage's result and the stage's constant.
enum : u8 { kRowBuffer = 6, kRowPrevious = 7, kRowConstant = 8, kRows = 9 };
// combine copies the whole struct over rows 0 to 5 at once, so padding or another member order
// would shift the sources.
static_assert(sizeof(CombinerInputs) == 6 * 4 * sizeof(s32), "six rows of four channels");

// Codes 0 to 5 are row numbers already. A code not listed here reads the previous stage's result,
// which is zero in the first stage.
u8 sourceRow(u32 code) {
  switch (code) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
      return u8(code);
    case 13:
      return kRowBuffer;
    case 14:
      return kRowConstant;
    default:
      return kRowPrevious;
  }
}

// Odd listed codes give the complement of the even code before them. Codes that are not listed,
// odd ones included, read the colour unchanged.
PreparedDraw::Operand colourOperand(u32 code, u8 row) {
  PreparedDraw::Operand o{row, {0, 1, 2}, 0, 0, false};
  u8 pick;
  switch (code) {
    case 1:
      // Returns with plain still false: the picks are the identity, but a straight copy of the row
      // would lose the complement.
      o.flip = -1, o.base = 256;
      return o;
    case 2:
    case 3:
      pick = 3;
      break;
    case 4:
    case 5:
      pick = 0;
      break;
    case 8:
    case 9:
      pick = 1;
      break;
    case 12:
    case 13:
      pick = 2;
      break;
    default:
      o.plain = true;
      return o;
  }
  o.pick[0] = o.pick[1] = o.pick[2] = pick;
  if (code & 1) o.flip = -1, o.base = 256;
  return o;
}

// Bits 1 and 2 choose the channel and bit 0 the complement: code 5 looks up entry 2, green, and
// gives 255 minus it. The three picks are equal, so reading lane 0 is enough.
PreparedDraw::Operand alphaOperand(u32 code, u8 row) {
  static constexpr u8 kChannel[4] = {3, 0, 1, 2};
  const u8 pick = kChannel[(code >> 1) & 3];
  PreparedDraw::Operand o{row, {pick, pick, pick}, 0, 0, false};
  if (code & 1) o.flip = -1, o.base = 256;
  return o;
}

// The operands an operation reads (the others are not computed).
u8 operandsOf(u32 op) {
  // This must cover whatever operate reads for the same code, since combineRows leaves the other
  // operands at zero. Operations 6 and 7 are the dot products that combineRows computes itself
  // from two operands.
  switch (op) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
      return 2;
    case 4:
    case 8:
    case 9:
      return 3;
    default:
      return 1;
  }
}

// With flip -1 the exclusive or gives -x - 1, so 200 becomes -201 and adding 256 gives 55. With
// flip and base 0 the channel passes through, so both cases run without a branch.
PIXEL_INLINE s32 operandLane(const PreparedDraw::Operand& o, const s32 rows[kRows][4], int i) {
  return (rows[o.row][o.pick[i]] ^ o.flip) + o.base;
}

// Operands of 0 to 255 give results of 0 to 255, and divisions drop the fraction. For operation 4,
// a = 200, b = 100 and c = 51 give (10200 + 20400) / 255 = 120.
PIXEL_INLINE s32 operate(u32 op, s32 a, s32 b, s32 c) {
  switch (op) {
    case 1:
      return a * b / 255;
    case 2:
      return std::min(a + b, 255);
    case 3:
      return clamp255(a + b - 128);
    case 4:
      return (a * c + b * (255 - c)) / 255;
    case 5:
      return std::max(a - b, 0);
    case 8:
      // Saturates after the addition, whereas operation 9 saturates before its multiplication: a =
      // b = 200 and c = 128 give 255 here and 128 there.
      return std::min(a * b / 255 + c, 255);
    case 9:
      return std::min(a + b, 255) * c / 255;
    default:
      return a;
  }
}

PIXEL_INLINE s32 blendFactor(u32 code, int ch, const s32* src, const s32* dst, const s32* con) {
  // For alpha, the colour codes are mapped to their alpha counterparts. Codes from 14 on give 255
  // here, while the colour channels get the smaller of source alpha and 255 minus destination
  // alpha.
  if (ch == 3) {
    switch (code) {
      case 2:
        code = 6;
        break;
      case 3:
        code = 7;
        break;
      case 4:
        code = 8;
        break;
      case 5:
        code = 9;
        break;
      case 10:
        code = 12;
        break;
      case 11:
        code = 13;
        break;
      default:
        if (code >= 14) return 255;
    }
  }
  switch (code) {
    case 0:
      return 0;
    case 1:
      return 255;
    case 2:
      return src[ch];
    case 3:
      return 255 - src[ch];
    case 4:
      return dst[ch];
    case 5:
      return 255 - dst[ch];
    case 6:
      return src[3];
    case 7:
      return 255 - src[3];
    case 8:
      return dst[3];
    case 9:
      return 255 - dst[3];
    case 10:
      return con[ch];
    case 11:
      return 255 - con[ch];
    case 12:
      return con[3];
    case 13:
      return 255 - con[3];
    default:
      return std::min(src[3], 255 - dst[3]);
  }
}

// Both products are summed before the single division, so the fraction is dropped only once: 200 x
// 128 + 100 x 127 = 38300 gives 150. Minimum and maximum ignore the factors, and equations above 4
// give 0.
PIXEL_INLINE s32 blendEquation(u32 eq, s32 s, s32 d, s32 sf, s32 df) {
  switch (eq) {
    case 0:
      return std::min((s * sf + d * df) / 255, 255);
    case 1:
      return clamp255((s * sf - d * df) / 255);
    case 2:
      return clamp255((d * df - s * sf) / 255);
    case 3:
      return std::min(s, d);
    case 4:
      return std::max(s, d);
    default:
      return 0;
  }
}

PIXEL_INLINE s32 logicOp(u32 op, s32 s, s32 d) {
  u32 r;
  const u32 us = u32(s), ud = u32(d);
  switch (op & 15) {
    case 0:
      r = 0;
      break;
    case 1:
      r = us & ud;
      break;
    case 2:
      r = us & ~ud;
      break;
    case 3:
      r = us;
      break;
    case 4:
      r = 255;
      break;
    case 5:
      r = ~us;
      break;
    case 6:
      r = ud;
      break;
    case 7:
      r = ~ud;
      break;
    case 8:
      r = ~(us & ud);
      break;
    case 9:
      r = us | ud;
      break;
    case 10:
      r = ~(us | ud);
      break;
    case 11:
      r = us ^ ud;
      break;
    case 12:
      r = ~(us ^ ud);
      break;
    case 13:
      r = ~us & ud;
      break;
    case 14:
      r = us | ~ud;
      break;
    default:
      r = ~us | ud;
      break;
  }
  // The complements set the bits above the channel too; without the mask they would spill into
  // neighbouring fields when the pixel is encoded.
  return s32(r & 0xFF);
}

// Texture coordinates far outside any texture still wrap correctly within this range.
constexpr s64 kCoordLimit = s64(1) << 40;

// The shadow lookup of texture unit 0 (type 2): red, green, blue and alpha all the lit share.
u32 shadowLookup(const DrawBatch& d, const TextureUnit& unit, const Fragment& f) {
  const DecodedTexture& t = *unit.decoded;
  // The same value serves as the divisor of the coordinates and as the depth to compare with the
  // map.
  const f32 q = f.attr[10];
  f32 u = f.attr[4], v = f.attr[5];
  if (q != 0.0f && !(d.textureShadow & 1)) u /= q, v /= q;
  const f32 W = f32(t.width), H = f32(t.height);
  const f32 fx = u * W - 0.5f, fy = v * H - 0.5f;
  // Off the map (a NaN coordinate too): fully lit.
  if (!(fx >= -1.0f && fx < W && fy >= -1.0f && fy < H)) return 0xFFFFFFFF;
  // The reference is the depth scaled to 24 bits less a bias, held at 0 from below. Bit 0 is
  // masked out of the bias because it is the flag that turns the division off. A depth of 0.5 with
  // bias 0x100 gives 8388607 - 256 = 8388351.
  const s64 ref =
      std::max<s64>(saturatingTrunc(std::min(std::fabs(q), 1.0f) * 16777215.0f, 0, 16777215, 0) -
                        s64(d.textureShadow & 0xFFFFFE),
                    0);
  // After the range check x0 runs from -1 to width - 1, so either column of the 2 x 2 group can
  // lie just outside the map, and likewise for the rows.
  const s64 x0 = saturatingFloor(fx, -1, t.width, 0), y0 = saturatingFloor(fy, -1, t.height, 0);
  f32 counts[2][2];
  for (int j = 0; j < 2; j++) {
    for (int i = 0; i < 2; i++) {
      const s64 x = x0 + i, y = y0 + j;
      if (x < 0 || y < 0 || x >= s64(t.width) || y >= s64(t.height)) {
        counts[j][i] = 1.0f;
        continue;
      }
      const u32 word = t.pixels[size_t(t.height - 1 - u32(y)) * t.width + u32(x)];
      // The upper 24 bits hold the stored depth and the low byte the intensity. An equal depth
      // counts as shadowed. The comparison comes before filtering, so the results are averaged,
      // not the depths.
      counts[j][i] = s64(word >> 8) > ref ? f32(word & 0xFF) / 255.0f : 0.0f;
    }
  }
  const f32 ax = fx - f32(x0), ay = fy - f32(y0);
  const f32 top = counts[0][0] * (1.0f - ax) + counts[0][1] * ax;
  const f32 bottom = counts[1][0] * (1.0f - ax) + counts[1][1] * ax;
  // Adding 0.5 rounds to the nearest value: a lit share of one half gives 128, and the
  // multiplication below repeats that byte as 0x80808080.
  const u32 lit =
      u32(saturatingTrunc((top * (1.0f - ay) + bottom * ay) * 255.0f + 0.5f, 0, 255, 0));
  return lit * 0x01010101u;
}

// The texture colours of the three units for this fragment.
PIXEL_INLINE void textureColours(const DrawBatch& d, const Fragment& f, s32 out[3][4]) {
  // A unit that is off, or unit 0 with type 5, keeps this zero and so contributes transparent
  // black to the combiner.
  std::memset(out, 0, sizeof(s32) * 12);
  const TextureUnit& u0 = d.textures[0];
  if (u0.enabled && u0.type != 5) {
    if (u0.type == 2) {
      // shadowLookup dereferences the decoded texture without a test, so the check belongs here;
      // the ordinary sampler makes its own.
      if (u0.decoded) unpack(shadowLookup(d, u0, f), out[0]);
    } else {
      f32 u = f.attr[4], v = f.attr[5];
      if (u0.type == 3 && f.attr[10] != 0.0f) u /= f.attr[10], v /= f.attr[10];
      unpack(sampleTextureInline(u0, u, v), out[0]);
    }
  }
  if (d.textures[1].enabled)
    unpack(sampleTextureInline(d.textures[1], f.attr[6], f.attr[7]), out[1]);
  if (d.textures[2].enabled) {
    const f32* tc = d.tex2UsesCoord1 ? &f.attr[6] : &f.attr[8];
    unpack(sampleTextureInline(d.textures[2], tc[0], tc[1]), out[2]);
  }
}

void applyFog(const DrawBatch& d, const Fragment& f, s32 c[4]) {
  const f32 zf = d.fogFlipDepth ? 1.0f - f.z : f.z;
  f32 s = zf * 128.0f;
  // A NaN depth reads the first entry; huge values still clamp f below.
  s = s != s ? 0.0f : std::clamp(s, -1e6f, 1e6f);
  // The index is clamped but s is not, so beyond the table the last step's slope continues until
  // the final clamp limits it.
  const s64 i = saturatingFloor(s, 0, 127, 0);
  const u32 e = d.fogTable[i];
  const f32 value = f32((e >> 13) & 0x7FF) / 2047.0f;
  // The low 13 bits are a signed step to the next entry. Shifting them to the top and back extends
  // the sign: 0x1FFF becomes -1.
  const f32 delta = f32(s32(e << 19) >> 19) / 2047.0f;
  const f32 fog = std::clamp(value + (s - f32(i)) * delta, 0.0f, 1.0f);
  for (int k = 0; k < 3; k++) {
    // A fog factor of 1 keeps the fragment's colour: a channel of 200, fog colour 40 and factor
    // 0.25 give 50 + 30 = 80. Alpha stays as it is, so the later alpha test sees the combiner's
    // value.
    c[k] = s32(saturatingTrunc(f32(c[k]) * fog + f32(d.fogColour[k]) * (1.0f - fog), 0, 255, 0));
  }
}

// The shadow-map write of a fragment in shadow mode.
void shadowWrite(const DrawBatch& d, u32 batch, const Fragment& f, s32 green) {
  if (!d.colourTarget) return;
  u8* p = d.colourTarget + size_t(f.index) * 4;
  // A shadow pixel takes four bytes: a 24-bit depth with its high byte first, then the intensity
  // in p[3].
  const u32 stored = u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
  const u32 sd = u32(saturatingTrunc(std::clamp(f.z, 0.0f, 1.0f) * 16777215.0f, 0, 16777215, 0));
  // Only a strictly nearer fragment changes the map. This also guarantees that stored is at least
  // 1, which the division by it below relies on.
  if (stored <= sd) return;
  DrawShadowCounters* stats = nullptr;
  if (g_rasterWork.shadow && batch < g_rasterWork.shadowCapacity &&
      g_rasterWork.shadow[batch].entry) {
    stats = &g_rasterWork.shadow[batch];
  }
  // The statistics use a plain row-by-row index with the rows flipped, not the tiled index that
  // addresses the buffer.
  const size_t pixel = size_t(d.height - 1 - u32(f.y)) * d.width + u32(f.x);
  // Green 0 replaces the depth and leaves the intensity alone; other values may only lower the
  // intensity and leave the depth alone.
  if (green == 0) {
    if (stats) {
      stats->casterKinds.fetch_or(1);
      // The serial shows whether this same draw has already made a nonzero-green write at the
      // pixel; if so, the pixel received both kinds and is marked as mixed.
      if (pixel < stats->entry->lastSoftDraw.size() &&
          stats->entry->lastSoftDraw[pixel] == stats->serial) {
        stats->entry->mixed[pixel] = 1;
        stats->mixedPixels.fetch_add(1);
      }
    }
    p[0] = u8(sd >> 16), p[1] = u8(sd >> 8), p[2] = u8(sd);
    return;
  }
  if (stats) {
    stats->casterKinds.fetch_or(2);
    if (pixel < stats->entry->lastSoftDraw.size())
      stats->entry->lastSoftDraw[pixel] = stats->serial;
  }
  const f32 c = ieeeHalf(d.fragmentShadow & 0xFFFF), l = ieeeHalf(d.fragmentShadow >> 16);
  // The intensity is scaled by how the fragment's depth relates to the stored one: with c = 0 and
  // l = 1, green 100 at half the stored depth gives 200.
  const f32 q = f32(green) / (c + l * f32(sd) / f32(stored));
  // A NaN quotient leaves the intensity as it is.
  const s64 n = saturatingTrunc(std::clamp(q, 0.0f, 255.0f), 0, 255, 255);
  // The lowest intensity wins, so several such fragments at one stored depth give the same result
  // in whatever order they come.
  if (n < p[3]) p[3] = u8(n);
}

}  // namespace

namespace {

// Coordinate c on a side of n texels under a wrap code; false when it falls on the border.
// Sides that are powers of two take a mask, which gives the same as the modulo for every c.
PIXEL_INLINE bool wrapCoordinate(u32 wrap, s64 n, s64& c) {
  // n must be at least 1, since the modulo would divide by zero; the samplers return before this
  // for an empty texture.
  const bool pow2 = (n & (n - 1)) == 0;
  switch (wrap) {
    case 1:
    case 5:
      // The coordinate is left unwrapped, so on false the caller must not use it as an index.
      return c >= 0 && c < n;
    case 2:
    case 6:
    case 7:
      // Adding n makes a negative remainder positive: -3 gives 5 on a side of 8 by the mask and 3
      // on a side of 6 by the modulo.
      c = pow2 ? c & (n - 1) : ((c % n) + n) % n;
      return true;
    case 3: {
      // Mirroring repeats every 2n texels, and the second half runs backwards: with n = 8, 9 gives
      // 15 - 9 = 6 and -1 gives m = 15 and so 0.
      const s64 m = pow2 ? c & (2 * n - 1) : ((c % (2 * n)) + 2 * n) % (2 * n);
      c = m < n ? m : 2 * n - 1 - m;
      return true;
    }
    default:
      c = std::clamp<s64>(c, 0, n - 1);
      return true;
  }
}

// wrapCoordinate on a and on b = a + 1 (a texel and its right or upper neighbour), choosing the
// wrap once.
PIXEL_INLINE void wrapPair(u32 wrap, s64 n, s64& a, s64& b, bool& aIn, bool& bIn) {
  const bool pow2 = (n & (n - 1)) == 0;
  switch (wrap) {
    case 1:
    case 5:
      // Only the flags say whether a and b are usable here; the coordinates themselves may still
      // lie outside the texture.
      aIn = a >= 0 && a < n;
      bIn = b >= 0 && b < n;
      return;
    case 2:
    case 6:
    case 7:
      if (pow2) {
        a &= n - 1;
        b &= n - 1;
      } else {
        a = ((a % n) + n) % n;
        b = ((b % n) + n) % n;
      }
      aIn = bIn = true;
      return;
    default:
      aIn = wrapCoordinate(wrap, n, a);
      bIn = wrapCoordinate(wrap, n, b);
      return;
  }
}

// saturatingFloor(v, -kCoordLimit, kCoordLimit, 0), converted in 32 bits when v fits them.
PIXEL_INLINE s64 coordinateFloor(f32 v) {
  // NaN fails both comparisons and takes the saturating path. The bounds are strict because 2^31
  // does not fit in an s32.
  if (v > -2147483648.0f && v < 2147483648.0f) {
    s32 t = s32(v);
    // The cast truncates towards zero, so a negative fraction needs one step down: -1.5 gives -1,
    // then -2.
    if (f32(t) > v) t--;
    return t;
  }
  return saturatingFloor(v, -kCoordLimit, kCoordLimit, 0);
}

// saturatingTrunc(v, 0, 256, 0), converted directly when v lies between.
PIXEL_INLINE s64 weight256(f32 v) {
  if (v > 0.0f && v < 256.0f) return s32(v);
  return saturatingTrunc(v, 0, 256, 0);
}

// The four bytes of a texel in 16-bit lanes.
PIXEL_INLINE u64 spreadBytes(u32 t) {
  // 0xAABBCCDD becomes 0x00AA00BB00CC00DD, which leaves each byte room to be multiplied by a
  // weight of up to 256.
  u64 x = t;
  x = (x | x << 16) & 0x0000FFFF0000FFFFull;
  return (x | x << 8) & 0x00FF00FF00FF00FFull;
}

}  // namespace

u32 fetchTexel(const TextureUnit& unit, s64 x, s64 y) {
  const DecodedTexture* t = unit.decoded;
  if (!t || t->width == 0 || t->height == 0) return 0;
  if (!wrapCoordinate(unit.wrapS, t->width, x) || !wrapCoordinate(unit.wrapT, t->height, y)) {
    return unit.borderColour;
  }
  // Row 0 of the decoded pixels holds the highest y: with a height of 8, y = 0 reads row 7.
  return t->pixels[size_t(t->height - 1 - u32(y)) * t->width + u32(x)];
}

PIXEL_INLINE u32 sampleTextureInline(const TextureUnit& unit, f32 u, f32 v) {
  const DecodedTexture* t = unit.decoded;
  if (!t) return 0;
  const f32 us = u * f32(t->width), vs = v * f32(t->height);
  if (!unit.linear) {
    return fetchTexel(unit, saturatingFloor(us, -kCoordLimit, kCoordLimit, 0),
                      saturatingFloor(vs, -kCoordLimit, kCoordLimit, 0));
  }
  if (t->width == 0 || t->height == 0) return 0;
  // Texel centres lie at half coordinates, so the shift by 0.5 finds the left and lower
  // neighbours: u = 0.5 on a width of 8 gives 3.5, hence texels 3 and 4 with weight 128 each.
  const s64 x0 = coordinateFloor(us - 0.5f);
  const s64 y0 = coordinateFloor(vs - 0.5f);
  // The weight can reach 256: just below a texel centre the difference may round up to 1. The left
  // weight is then 0 and the right neighbour takes everything, so the sum still holds.
  const s64 fx = weight256((us - 0.5f - f32(x0)) * 256.0f);
  const s64 fy = weight256((vs - 0.5f - f32(y0)) * 256.0f);
  // The four texels as fetchTexel gives them, each coordinate wrapped once.
  s64 xa = x0, xb = x0 + 1, ya = y0, yb = y0 + 1;
  bool xaIn, xbIn, yaIn, ybIn;
  wrapPair(unit.wrapS, t->width, xa, xb, xaIn, xbIn);
  wrapPair(unit.wrapT, t->height, ya, yb, yaIn, ybIn);
  const u32* pixels = t->pixels.data();
  // When a border wrap leaves a coordinate outside, its row offset has no meaning; the flags below
  // keep it from being used.
  const size_t rowA = size_t(t->height - 1 - u32(ya)) * t->width;
  const size_t rowB = size_t(t->height - 1 - u32(yb)) * t->width;
  u32 t00, t10, t01, t11;
  if (xaIn && xbIn && yaIn && ybIn) {
    t00 = pixels[rowA + u32(xa)], t10 = pixels[rowA + u32(xb)];
    t01 = pixels[rowB + u32(xa)], t11 = pixels[rowB + u32(xb)];
  } else {
    const u32 border = unit.borderColour;
    t00 = xaIn && yaIn ? pixels[rowA + u32(xa)] : border;
    t10 = xbIn && yaIn ? pixels[rowA + u32(xb)] : border;
    t01 = xaIn && ybIn ? pixels[rowB + u32(xa)] : border;
    t11 = xbIn && ybIn ? pixels[rowB + u32(xb)] : border;
  }
  // The weighted sum of texel t_ij is sum t_ij wx_i wy_j with wx = 256 - fx, fx and wy =
  // 256 - fy, fy (weights of at most 65536 summing to 65536), taken along rows first. A row's
  // sum is at most 255 x 256 in each of four 16-bit lanes; the column sum is below 2^24 in each
  // of two 32-bit lanes, so lanes never carry into each other.
  const u64 wx0 = u64(256 - fx), wx1 = u64(fx), wy0 = u64(256 - fy), wy1 = u64(fy);
  const u64 row0 = spreadBytes(t00) * wx0 + spreadBytes(t10) * wx1;
  const u64 row1 = spreadBytes(t01) * wx0 + spreadBytes(t11) * wx1;
  constexpr u64 kLanes = 0x0000FFFF0000FFFFull;
  const u64 redBlue = (row0 & kLanes) * wy0 + (row1 & kLanes) * wy1;
  const u64 greenAlpha = (row0 >> 16 & kLanes) * wy0 + (row1 >> 16 & kLanes) * wy1;
  // Taking bits 16 to 23 of each lane divides by the weight sum of 65536, so four texels of 255
  // give exactly 255.
  return u32(redBlue >> 16 & 0xFF) | u32(greenAlpha >> 16 & 0xFF) << 8 |
         u32(redBlue >> 48 & 0xFF) << 16 | u32(greenAlpha >> 48 & 0xFF) << 24;
}

// The six stages over the source rows, whose first six the caller filled (the rest are the
// combiner's own).
PIXEL_INLINE void combineRows(const DrawBatch& d, const PreparedDraw& p, s32 rows[kRows][4],
                              s32 out[4]) {
  // These point into rows, so writing through them changes what the operands of the following
  // stages read.
  s32* previous = rows[kRowPrevious];
  s32* buffer = rows[kRowBuffer];
  std::memset(previous, 0, 4 * sizeof(s32));
  std::memcpy(buffer, p.bufferColour, 4 * sizeof(s32));
  for (s32 i = 0; i < d.stageCount && i < 6; i++) {
    const CombinerStage& st = d.stages[i];
    const PreparedDraw::Stage& ps = p.stages[i];
    // The row is otherwise left unset, which is harmless because usesConstant covers every operand
    // that names it.
    if (ps.usesConstant) std::memcpy(rows[kRowConstant], ps.constant, sizeof ps.constant);
    s32 col[3][3] = {}, alp[3] = {};
    for (int k = 0; k < ps.colourOperands; k++) {
      const PreparedDraw::Operand& o = ps.colour[k];
      if (o.plain) {
        std::memcpy(col[k], rows[o.row], sizeof col[k]);
      } else {
        for (int ch = 0; ch < 3; ch++) col[k][ch] = operandLane(o, rows, ch);
      }
    }
    for (int k = 0; k < ps.alphaOperands; k++) alp[k] = operandLane(ps.alpha[k], rows, 0);
    s32 result[4];
    if (st.colourOp == 6 || st.colourOp == 7) {
      // Channels are taken as signed values around 128. Two vectors of 255, 128, 128 give 4 x 127
      // x 127 / 255 = 253, and a negative product clamps to 0.
      const s32 dot =
          4 *
          ((col[0][0] - 128) * (col[1][0] - 128) + (col[0][1] - 128) * (col[1][1] - 128) +
           (col[0][2] - 128) * (col[1][2] - 128)) /
          255;
      result[0] = result[1] = result[2] = clamp255(dot);
    } else {
      withCode<16>(st.colourOp, [&](auto op) {
        for (int ch = 0; ch < 3; ch++) result[ch] = operate(op, col[0][ch], col[1][ch], col[2][ch]);
      });
    }
    if (st.colourOp == 7) {
      result[3] = result[0];
    } else if (st.alphaOp == 6 || st.alphaOp == 7) {
      result[3] = alp[0];
    } else {
      result[3] = operate(st.alphaOp, alp[0], alp[1], alp[2]);
    }
    // The scale is a shift applied before saturation: with a scale of 1, 100 gives 200 and 200
    // gives 255.
    for (int ch = 0; ch < 3; ch++) result[ch] = std::min(result[ch] << st.colourScale, 255);
    result[3] = std::min(result[3] << st.alphaScale, 255);
    // Stored only after both colour and alpha are done, so the alpha operands still see the stage
    // before and not this stage's new colour.
    std::memcpy(previous, result, sizeof result);
    // The buffer changes after the stage has read it, so an update is visible from the next stage
    // on. Only the first four stages can update it, colour and alpha separately.
    if (i < 4) {
      if (d.bufferUpdateRgb >> i & 1) std::memcpy(buffer, result, 3 * sizeof(s32));
      if (d.bufferUpdateAlpha >> i & 1) buffer[3] = result[3];
    }
  }
  std::memcpy(out, previous, 4 * sizeof(s32));
}

PIXEL_INLINE bool decodePixelInline(u32 format, const u8* p, s32 c[4]) {
  switch (format) {
    case 0: {
      u32 v;
      std::memcpy(&v, p, sizeof v);
      // Read as a little-endian word, the bytes in memory are alpha, blue, green, red, the order
      // encodePixelInline writes.
      c[3] = s32(v & 0xFF), c[2] = s32(v >> 8 & 0xFF);
      c[1] = s32(v >> 16 & 0xFF), c[0] = s32(v >> 24);
      return true;
    }
    case 1:
      c[2] = p[0], c[1] = p[1], c[0] = p[2], c[3] = 255;
      return true;
    case 2: {
      const u32 v = u32(p[0]) | u32(p[1]) << 8;
      const u32 r = v >> 11 & 31, g = v >> 6 & 31, b = v >> 1 & 31;
      // Repeating the top bits below spreads 5 bits over the full range: 31 gives 255 and 16 gives
      // 132. Encoding drops the added bits again.
      c[0] = s32(r << 3 | r >> 2), c[1] = s32(g << 3 | g >> 2), c[2] = s32(b << 3 | b >> 2);
      c[3] = v & 1 ? 255 : 0;
      return true;
    }
    case 3: {
      const u32 v = u32(p[0]) | u32(p[1]) << 8;
      const u32 r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
      c[0] = s32(r << 3 | r >> 2), c[1] = s32(g << 2 | g >> 4), c[2] = s32(b << 3 | b >> 2);
      c[3] = 255;
      return true;
    }
    case 4: {
      const u32 v = u32(p[0]) | u32(p[1]) << 8;
      // Multiplying by 17 repeats the four bits: 8 gives 136 and 15 gives 255.
      c[0] = s32(v >> 12 & 15) * 17, c[1] = s32(v >> 8 & 15) * 17, c[2] = s32(v >> 4 & 15) * 17;
      c[3] = s32(v & 15) * 17;
      return true;
    }
    default:
      return false;
  }
}

PIXEL_INLINE bool encodePixelInline(u32 format, const s32 c[4], u8* p) {
  // Channels must lie in 0 to 255, since a larger value would run into the next field of the
  // packed formats.
  const u32 r = u32(c[0]), g = u32(c[1]), b = u32(c[2]), a = u32(c[3]);
  u32 v;
  switch (format) {
    case 0:
      p[0] = u8(a), p[1] = u8(b), p[2] = u8(g), p[3] = u8(r);
      return true;
    case 1:
      p[0] = u8(b), p[1] = u8(g), p[2] = u8(r);
      return true;
    case 2:
      // The low bits are dropped without rounding, and alpha becomes 1 from 128 up.
      v = (r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | a >> 7;
      break;
    case 3:
      v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
      break;
    case 4:
      v = (r >> 4) << 12 | (g >> 4) << 8 | (b >> 4) << 4 | a >> 4;
      break;
    default:
      return false;
  }
  p[0] = u8(v), p[1] = u8(v >> 8);
  return true;
}

void shadeFragment(const DrawBatch& d, u32 batch, const Fragment& f) {
  // 1-2. Early tests; a depth-only draw is done after them.
  if (!d.alphaTest) {
    // The test writes depth and stencil, so with an alpha test it has to wait until the fragment
    // is known to survive. Such a draw is shaded even without a colour buffer, because its alpha
    // decides those writes.
    if (!depthStencilTestInline(d, f)) return;
    if (!d.colourTarget) return;
  }
  shadeTestedFragment(d, batch, f);
}

void prepareDraw(const DrawBatch& d, PreparedDraw& out) {
  // Clears the flags first, because usesConstant is only ever added to in the loop below.
  out = PreparedDraw{};
  for (int i = 0; i < 6; i++) {
    const CombinerStage& st = d.stages[i];
    PreparedDraw::Stage& ps = out.stages[i];
    for (int k = 0; k < 3; k++) {
      ps.colour[k] = colourOperand(st.colourOperands[k], sourceRow(st.colourSources[k]));
      ps.alpha[k] = alphaOperand(st.alphaOperands[k], sourceRow(st.alphaSources[k]));
      ps.usesConstant =
          ps.usesConstant || ps.colour[k].row == kRowConstant || ps.alpha[k].row == kRowConstant;
    }
    // Counted once per draw, so that combineRows skips operands the operation ignores.
    ps.colourOperands = operandsOf(st.colourOp);
    // Dot3 into alpha takes its red; the dot3 alpha operations pass the first operand.
    ps.alphaOperands = st.colourOp == 7                     ? 0
                       : st.alphaOp == 6 || st.alphaOp == 7 ? 1
                                                            : operandsOf(st.alphaOp);
    unpack(st.constant, ps.constant);
  }
  unpack(d.bufferColour, out.bufferColour);
  unpack(d.blendColour, out.blendColour);
}

void shadeTestedFragment(const DrawBatch& d, u32 batch, const Fragment& f) {
  PreparedDraw p;
  prepareDraw(d, p);
  shadeTestedFragment(d, p, batch, f);
}

void shadeTestedFragment(const DrawBatch& d, const PreparedDraw& prepared, u32 batch,
                         const Fragment& f) {
  // 3-5. Textures, lighting, combiner; rows 0 to 5 are the fragment's CombinerInputs.
  s32 rows[kRows][4];
  std::memcpy(rows[0], f.colour, sizeof rows[0]);
  // Rows 3 to 5 lie next to each other, so the three units write straight into the combiner's
  // sources.
  textureColours(d, f, &rows[3]);
  if (d.lightingUsed) {
    // Lighting takes four texture rows but there are three units, so the fourth stays zero.
    s32 tex[4][4] = {};
    std::memcpy(tex, &rows[3], 3 * sizeof rows[0]);
    u32 primary[4], secondary[4];
    evaluateLighting(d.lighting, &f.attr[12], &f.attr[16], tex, primary, secondary);
    for (int k = 0; k < 4; k++) rows[1][k] = s32(primary[k]), rows[2][k] = s32(secondary[k]);
  } else {
    // Clears rows 1 and 2 together; without lighting both light colours read as zero.
    std::memset(rows[1], 0, 2 * sizeof rows[0]);
  }
  s32 c[4];
  combineRows(d, prepared, rows, c);
  // 6. Fog.
  if (d.fog) applyFog(d, f, c);
  // 7. Alpha test, then the late depth and stencil test.
  if (d.alphaTest) {
    if (!compareInline(d.alphaFunc, u32(c[3]), d.alphaRef)) return;
    if (!depthStencilTestInline(d, f)) return;
  }
  // 8. Shadow map.
  if (d.fragmentMode == 3) {
    // Shadow mode ends here: the combiner's green goes to the shadow map, and blending, logic
    // operation and colour mask do not apply.
    shadowWrite(d, batch, f, c[1]);
    return;
  }
  // 9. Colour write.
  if (!d.colourTarget || !d.colourWrite || d.colourMask == 0) return;
  u8* p = d.colourTarget + size_t(f.index) * d.colourPixelBytes;
  // Logic operation 3 returns the source, so with all four channels enabled the old pixel has no
  // influence and need not be read.
  if (!d.blend && (d.logicOp & 15) == 3 && (d.colourMask & 15) == 15) {
    encodePixelInline(d.colourFormat, c, p);
    return;
  }
  s32 dst[4];
  if (!decodePixelInline(d.colourFormat, p, dst)) return;
  s32 out[4];
  if (d.blend) {
    s32 sf[4], df[4];
    const s32* con = prepared.blendColour;
    // The factors come from the unblended source and destination; out is kept apart so that no
    // channel sees another's result.
    withCode<16>(d.blendSrcRgb, [&](auto code) {
      for (int ch = 0; ch < 3; ch++) sf[ch] = blendFactor(code, ch, c, dst, con);
    });
    withCode<16>(d.blendDstRgb, [&](auto code) {
      for (int ch = 0; ch < 3; ch++) df[ch] = blendFactor(code, ch, c, dst, con);
    });
    sf[3] = blendFactor(d.blendSrcAlpha, 3, c, dst, con);
    df[3] = blendFactor(d.blendDstAlpha, 3, c, dst, con);
    withCode<8>(d.blendRgbEquation, [&](auto eq) {
      for (int ch = 0; ch < 3; ch++) out[ch] = blendEquation(eq, c[ch], dst[ch], sf[ch], df[ch]);
    });
    out[3] = blendEquation(d.blendAlphaEquation, c[3], dst[3], sf[3], df[3]);
  } else {
    // The logic operation applies only when blending is off, and it covers alpha as well.
    withCode<16>(d.logicOp & 15, [&](auto op) {
      for (int ch = 0; ch < 4; ch++) out[ch] = logicOp(op, c[ch], dst[ch]);
    });
  }
  if ((d.colourMask & 15) != 15) {
    for (int ch = 0; ch < 4; ch++) {
      // A masked channel takes the decoded old value. Encoding that value gives back the same
      // stored bits, so the channel stays unchanged in the packed formats too.
      if (!(d.colourMask >> ch & 1)) out[ch] = dst[ch];
    }
  }
  encodePixelInline(d.colourFormat, out, p);
}

bool compare(u32 code, u32 a, u32 b) { return compareInline(code, a, b); }
bool depthStencilTest(const DrawBatch& d, const Fragment& f) {
  return depthStencilTestInline(d, f);
}
u32 sampleTexture(const TextureUnit& unit, f32 u, f32 v) { return sampleTextureInline(unit, u, v); }
void combine(const DrawBatch& d, const CombinerInputs& in, s32 out[4]) {
  PreparedDraw p;
  prepareDraw(d, p);
  s32 rows[kRows][4];
  // Fills rows 0 to 5 only; combineRows sets up the other three itself.
  std::memcpy(rows, &in, sizeof in);
  combineRows(d, p, rows, out);
}
bool decodePixel(u32 format, const u8* p, s32 c[4]) { return decodePixelInline(format, p, c); }
bool encodePixel(u32 format, const s32 c[4], u8* p) { return encodePixelInline(format, c, p); }

}  // namespace pica
