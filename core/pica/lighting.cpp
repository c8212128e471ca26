// Lighting tables and the fragment lighting computed on the processor for the software path.
#include "core/pica/lighting.h"

#include <cmath>
#include <cstring>

#include "core/pica/regs.h"

namespace pica {

// The tables that register writes go to. Latched snapshots hold the same block through their own
// shared pointer, so a shared block is replaced and not changed.
std::shared_ptr<LightLuts> g_lightLuts = std::make_shared<LightLuts>();

void writeLightLut(u32 value) {
  // Copy first when a queued draw holds the block too; afterwards the copy has one owner and
  // further words go straight in.
  if (g_lightLuts.use_count() >= 2) g_lightLuts = std::make_shared<LightLuts>(*g_lightLuts);
  // A reference, so that the step at the end moves the register itself and the next word lands in
  // the next entry.
  u32& index = g_regs[reg::LIGHTING_LUT_INDEX];
  const u32 table = index >> 8 & 0x1F, entry = index & 0xFF;
  // Table numbers 24 to 31 fit the field but have no storage. Their words are dropped, while the
  // index still advances.
  if (table < 24) g_lightLuts->tables[table][entry] = value;
  // Only the entry number wraps; the table number stays. After 0x3FF comes 0x300, not 0x400.
  index = (index & ~0xFFu) | ((index + 1) & 0xFF);
}

// Makes a new block instead of clearing the old one, which queued snapshots may still be using.
void resetLightLuts() { g_lightLuts = std::make_shared<LightLuts>(); }

// The format has 1 sign, 7 exponent and 12 mantissa bits. Adding 64 moves the exponent bias from
// 63 to 127, and the shift by 11 widens the mantissa to 23 bits: 0x3F000 gives 1.0. Both zeros
// give plain 0, and the top exponent gives a large finite number, not infinity.
f32 float20ToFloat32(u32 f) {
  f &= 0xFFFFF;
  if ((f & 0x7FFFF) == 0) return 0.0f;
  const u32 bits = (f >> 19 & 1) << 31 | ((f >> 12 & 0x7F) + 64) << 23 | (f & 0xFFF) << 11;
  f32 out;
  std::memcpy(&out, &bits, 4);
  return out;
}

namespace {

struct V3 {
  f32 x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
// Component by component, used to tint colours; dot gives the scalar product.
V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
f32 dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
f32 length(V3 a) { return std::sqrt(dot(a, a)); }
// A zero vector stays as it is.
V3 normalize(V3 a) {
  const f32 len = length(a);
  return len == 0.0f ? a : a * (1.0f / len);
}
V3 load(const f32 v[3]) { return {v[0], v[1], v[2]}; }

// Colour components are 8 bits wide but 10 bits apart, with red at bit 20: 0x0FF00000 is full red,
// 1.0.
f32 colourPart(u32 reg, int shift) { return f32(reg >> shift & 0xFF) / 255.0f; }
void colour(u32 reg, f32 out[3]) {
  out[0] = colourPart(reg, 20);
  out[1] = colourPart(reg, 10);
  out[2] = colourPart(reg, 0);
}
// Shifting up by 19 and back extends the sign from bit 12 and discards everything above it, so
// callers may pass a whole word. 0x7FF gives 1.0 and 0x1801 gives -1.0.
f32 signed13(u32 v) {
  const s32 s = s32(v << 19) >> 19;
  return f32(s) / 2047.0f;
}

// floor(f) clamped to [lo, hi]; NaN gives lo.
s32 clampedFloor(f32 f, s32 lo, s32 hi) {
  // Both tests are negated so that NaN takes the first return. Limits are applied before the cast
  // because converting an out-of-range float to an integer is undefined.
  if (!(f >= f32(lo))) return lo;
  if (!(f < f32(hi + 1))) return hi;
  return s32(std::floor(f));
}

// An entry packs a 12-bit value, an 11-bit difference and the difference's sign in bit 23. Delta
// blends towards the next point: 0x3FF800 with delta 0.5 gives about 0.50 + 0.5 x 0.50 = 0.75.
f32 lutValue(const LightLuts& luts, u32 table, u32 index, f32 delta) {
  const u32 e = luts.tables[table][index & 0xFF];
  f32 difference = f32(e >> 12 & 0x7FF) / 2047.0f;
  if (e >> 23 & 1) difference = -difference;
  return f32(e & 0xFFF) / 4095.0f + delta * difference;
}

// Final clamp to a byte; NaN counts as 0.
u32 toByte(f32 v) {
  // The product is truncated, not rounded: 0.5 gives 127.
  if (!(v > 0.0f)) return 0;
  return u32((v < 1.0f ? v : 1.0f) * 255.0f);
}

}  // namespace

f32 lightLutInput(const LightLuts& luts, u32 table, f32 r, bool signedInput, bool twoSided,
                  u32 scaleCode) {
  u32 index;
  f32 delta;
  if (signedInput) {
    const f32 f = 128.0f * r;
    // Signed input covers -1 to 1 in 256 steps, and negative indices wrap into the upper half of
    // the table: -0.5 gives -64, entry 192. The comparison of f with itself fails only for NaN,
    // which then reads entry 0 with no delta.
    const s32 i = f == f ? clampedFloor(f, -128, 127) : 0;
    delta = f == f ? f - f32(i) : 0.0f;
    index = u32(i) & 0xFF;
  } else {
    r = twoSided ? std::fabs(r) : (r > 0.0f ? r : 0.0f);
    const f32 f = 256.0f * r;
    // Unsigned input covers 0 to 1: 0.5 reads entry 128. At 1.0 the index stays at 255 and delta
    // becomes 1, so the last entry's difference is applied in full.
    const s32 i = clampedFloor(f, 0, 255);
    delta = f == f ? f - f32(i) : 0.0f;
    index = u32(i);
  }
  static const f32 kScale[8] = {1.0f, 2.0f, 4.0f, 8.0f, 1.0f, 1.0f, 0.25f, 0.5f};
  return kScale[scaleCode & 7] * lutValue(luts, table % 24, index, delta);
}

namespace {

// The order must match kInputs, which is indexed by these values.
enum Input { kSp, kD0, kRr, kRg, kRb, kD1, kFr };
// Selector / abs / scale bit position and table of each input.
struct InputInfo {
  int shift;
  u32 table;
};
constexpr InputInfo kInputs[] = {{8, 8}, {0, 0}, {24, 6}, {20, 5}, {16, 4}, {4, 1}, {12, 3}};

// Holds what the table lookups need. The normal, tangent and view vectors are set once per
// fragment, while light, l and h must be set for each light before lookup is called. The
// references tie it to the snapshot and tables it was made from.
struct Fragment {
  const LightingSnapshot& s;
  const LightLuts& luts;
  u32 config;
  V3 normal, tangent, nv;
  // Per light:
  const LightRecord* light;
  V3 l, h;

  f32 lookup(Input which) const {
    const InputInfo& in = kInputs[which];
    const u32 selector = s.rawRegs[reg::LIGHTING_LUTINPUT_SELECT - reg::LIGHT0] >> in.shift & 7;
    f32 r = 0.0f;
    switch (selector) {
      case 0:
        // The half vector is normalised here and not where it is stored, because the geometric
        // factor needs its original length.
        r = dot(normal, normalize(h));
        break;
      case 1:
        r = dot(nv, normalize(h));
        break;
      case 2:
        r = dot(normal, nv);
        break;
      case 3:
        r = dot(l, normal);
        break;
      case 4:
        r = dot(l, load(light->spotDirection));
        break;
      case 5:
        // Only configuration 8 uses this input: the half vector's part lying in the surface plane,
        // measured along the tangent. Other configurations look up 0.
        if (config == 8) {
          const V3 hn = normalize(h);
          r = dot(hn - normal * dot(normal, hn), tangent);
        }
        break;
      default:
        break;
    }
    // The spot input has a table per light, 8 to 15; the other inputs share one table among all
    // lights.
    const u32 table = which == kSp ? in.table + (light->lightNumber & 7) : in.table;
    return lightLutInput(luts, table, r,
                         s.rawRegs[reg::LIGHTING_LUTINPUT_ABS - reg::LIGHT0] >> (in.shift + 1) & 1,
                         light->twoSidedDiffuse,
                         s.rawRegs[reg::LIGHTING_LUTINPUT_SCALE - reg::LIGHT0] >> in.shift & 7);
  }
};

}  // namespace

void latchLighting(LightingSnapshot& s) {
  s.enabled = (g_regs[reg::LIGHTING_DISABLE] & 1) == 0 && (g_regs[reg::LIGHTING_ENABLE] & 1) == 1;
  // The remaining fields keep their earlier contents, so enabled must be checked before they are
  // relied on.
  if (!s.enabled) return;
  std::memcpy(s.rawRegs, &g_regs[reg::LIGHT0], sizeof s.rawRegs);
  // Sharing the block is cheap and raises its use count, which is what makes writeLightLut copy
  // before the next change.
  s.luts = g_lightLuts;
  s.lightCount = (g_regs[reg::LIGHTING_NUM_LIGHTS] & 7) + 1;
  colour(g_regs[reg::LIGHTING_AMBIENT], s.ambient);
  const u32 c1 = g_regs[reg::LIGHTING_CONFIG1];
  for (u32 k = 0; k < s.lightCount; k++) {
    // Slot k names its light in a 4-bit field: 0x21 puts light 1 in slot 0 and light 2 in slot 1.
    // The record is stored by slot, but registers, tables and the disable bits below go by light
    // number.
    const u32 n = g_regs[reg::LIGHTING_LIGHT_PERMUTATION] >> (4 * k) & 7;
    const u32* r = &g_regs[reg::light(n)];
    LightRecord& L = s.lights[k];
    colour(r[reg::LIGHT_SPECULAR0], L.specular0);
    colour(r[reg::LIGHT_SPECULAR1], L.specular1);
    colour(r[reg::LIGHT_DIFFUSE], L.diffuse);
    colour(r[reg::LIGHT_AMBIENT], L.ambient);
    L.position[0] = float16ToFloat32(r[reg::LIGHT_XY] & 0xFFFF);
    L.position[1] = float16ToFloat32(r[reg::LIGHT_XY] >> 16);
    L.position[2] = float16ToFloat32(r[reg::LIGHT_Z] & 0xFFFF);
    L.spotDirection[0] = signed13(r[reg::LIGHT_SPOTDIR_XY]);
    L.spotDirection[1] = signed13(r[reg::LIGHT_SPOTDIR_XY] >> 16);
    L.spotDirection[2] = signed13(r[reg::LIGHT_SPOTDIR_Z]);
    L.distanceBias = float20ToFloat32(r[reg::LIGHT_ATTENUATION_BIAS]);
    L.distanceScale = float20ToFloat32(r[reg::LIGHT_ATTENUATION_SCALE]);
    L.lightNumber = n;
    L.directional = r[reg::LIGHT_CONFIG] & 1;
    L.twoSidedDiffuse = r[reg::LIGHT_CONFIG] >> 1 & 1;
    L.geometricFactor0 = r[reg::LIGHT_CONFIG] >> 2 & 1;
    L.geometricFactor1 = r[reg::LIGHT_CONFIG] >> 3 & 1;
    // A set bit in this register switches the feature off, hence the comparisons with zero.
    L.distanceAttenuation = (c1 >> (24 + n) & 1) == 0;
    L.spotAttenuation = (c1 >> (8 + n) & 1) == 0;
    L.shadow = (c1 >> n & 1) == 0;
  }
}

// Builds the surface vectors, sums diffuse and specular terms over the lights, and clamps to bytes
// only at the end, so sums may pass 1.0 on the way.
void evaluateLighting(const LightingSnapshot& s, const f32 quaternion[4], const f32 view[3],
                      const s32 textures[4][4], u32 primary[4], u32 secondary[4]) {
  const u32 c0 = s.rawRegs[reg::LIGHTING_CONFIG0 - reg::LIGHT0],
            c1 = s.rawRegs[reg::LIGHTING_CONFIG1 - reg::LIGHT0];
  const u32 config = c0 >> 4 & 0xF;

  f32 shadow[4] = {1, 1, 1, 1};
  if (c0 & 1) {
    const s32* t = textures[c0 >> 24 & 3];
    for (int i = 0; i < 4; i++) {
      shadow[i] = f32(t[i]) / 255.0f;
      if (c0 >> 18 & 1) shadow[i] = 1.0f - shadow[i];
    }
  }

  V3 sn{0, 0, 1}, st{1, 0, 0};
  const u32 bump = c0 >> 28 & 3;
  if (bump == 1 || bump == 2) {
    const s32* t = textures[c0 >> 22 & 3];
    // Maps bytes 0 to 255 onto -1 to 1.
    V3 p{f32(t[0]) / 127.5f - 1.0f, f32(t[1]) / 127.5f - 1.0f, f32(t[2]) / 127.5f - 1.0f};
    if (bump == 1) {
      if (!(c0 >> 30 & 1)) {
        // Rebuilds z for a unit normal: x = 0.6 and y = 0 give 0.8. The clamp avoids the root of a
        // negative number when x and y are already too long.
        const f32 z = 1.0f - (p.x * p.x + p.y * p.y);
        p.z = std::sqrt(z > 0.0f ? z : 0.0f);
      }
      sn = p;
    } else {
      st = p;
    }
  }

  f32 qx = quaternion[0], qy = quaternion[1], qz = quaternion[2], qw = quaternion[3];
  const f32 qlen = std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
  // The rotation below needs a unit quaternion. An all-zero one is left alone and rotates nothing.
  if (qlen != 0.0f) {
    qx /= qlen;
    qy /= qlen;
    qz /= qlen;
    qw /= qlen;
  }
  const V3 qv{qx, qy, qz};
  auto rotate = [&](V3 v) { return v + cross(qv, cross(qv, v) + v * qw) * 2.0f; };

  // A snapshot latched with lighting off holds no tables; read zeros rather than nothing.
  static const LightLuts kNoTables{};
  const LightLuts& luts = s.luts ? *s.luts : kNoTables;
  const V3 V = load(view);
  Fragment frag{s, luts, config, rotate(sn), rotate(st), normalize(V), nullptr, {}, {}};

  V3 diffuse{0, 0, 0}, specular{0, 0, 0};
  f32 diffuseAlpha = 1.0f, specularAlpha = 1.0f;
  const u32 count = s.lightCount < 1 ? 1 : s.lightCount > 8 ? 8 : s.lightCount;

  for (u32 k = 0; k < count; k++) {
    const LightRecord& R = s.lights[k];
    frag.light = &R;
    const V3 pos = load(R.position);
    // V points from the surface to the eye at the origin, so the surface is at -V and the vector
    // to a positional light is pos + V. A directional light's position is already its direction.
    frag.l = normalize(R.directional ? pos : pos + V);
    frag.h = frag.nv + frag.l;

    f32 distAtten = 1.0f;
    if (R.distanceAttenuation) {
      f32 d = R.distanceScale * length(V3{0, 0, 0} - V - pos) + R.distanceBias;
      d = d > 0.0f ? (d < 1.0f ? d : 1.0f) : 0.0f;  // NaN gives 0
      const f32 f = 256.0f * d;
      const s32 i = clampedFloor(f, 0, 255);
      // Distance tables are 16 to 23, by light number, and are read directly without the selector
      // or scale registers.
      distAtten = lutValue(luts, 16 + (R.lightNumber & 7), u32(i), f - f32(i));
    }

    const f32 spot = R.spotAttenuation && config != 2 && config != 3 ? frag.lookup(kSp) : 1.0f;
    const f32 d0 = !(c1 >> 16 & 1) && config != 1 ? frag.lookup(kD0) : 1.0f;
    V3 spec0 = load(R.specular0) * d0;

    const bool rgbConfig = config == 4 || config == 5 || config == 8;
    const f32 rr = !(c1 >> 20 & 1) && config != 3 ? frag.lookup(kRr) : 1.0f;
    // Outside configurations 4, 5 and 8, or when its own table is off, green takes the red value;
    // blue does likewise.
    const f32 rg = !(c1 >> 21 & 1) && rgbConfig ? frag.lookup(kRg) : rr;
    const f32 rb = !(c1 >> 22 & 1) && rgbConfig ? frag.lookup(kRb) : rr;
    const f32 d1 =
        !(c1 >> 17 & 1) && config != 0 && config != 1 && config != 5 ? frag.lookup(kD1) : 1.0f;
    V3 spec1 = V3{rr, rg, rb} * load(R.specular1) * d1;

    // Runs for the last slot only, and its result replaces the alpha values instead of adding to
    // them.
    if (k == count - 1 && !(c1 >> 19 & 1) && config != 0 && config != 2 && config != 4) {
      const f32 fr = frag.lookup(kFr);
      if (c0 >> 2 & 1) diffuseAlpha = fr;
      if (c0 >> 3 & 1) specularAlpha = fr;
    }

    f32 nl = dot(frag.l, frag.normal);
    nl = R.twoSidedDiffuse ? std::fabs(nl) : (nl > 0.0f ? nl : 0.0f);
    // When enabled, this removes the highlight wherever the light gives no diffuse light.
    const f32 clampH = (c0 >> 27 & 1) && nl == 0.0f ? 0.0f : 1.0f;

    if (R.geometricFactor0 || R.geometricFactor1) {
      const f32 g = dot(frag.h, frag.h);
      f32 factor = 0.0f;
      // h is zero when light and eye lie in opposite directions; the factor then stays 0 and no
      // division takes place. With light, eye and normal aligned, h has length 2, so the factor is
      // 1 / 4 = 0.25.
      if (g != 0.0f) {
        factor = nl / g;
        if (factor > 1.0f) factor = 1.0f;
      }
      if (R.geometricFactor0) spec0 = spec0 * factor;
      if (R.geometricFactor1) spec1 = spec1 * factor;
    }

    const V3 shadowRgb{shadow[0], shadow[1], shadow[2]};
    const V3 sp = (c0 >> 16 & 1) && R.shadow ? shadowRgb : V3{1, 1, 1};
    const V3 ss = (c0 >> 17 & 1) && R.shadow ? shadowRgb : V3{1, 1, 1};
    // The light's ambient part skips the angle and the shadow, but distance and spot attenuation
    // still scale it.
    diffuse = diffuse + (load(R.diffuse) * nl * sp + load(R.ambient)) * distAtten * spot;
    specular = specular + (spec0 + spec1) * clampH * distAtten * spot * ss;
  }

  // Shadow reaches an alpha only if that alpha was also selected to take the lookup result.
  if (c0 >> 19 & 1) {
    if (c0 >> 2 & 1) diffuseAlpha *= shadow[3];
    if (c0 >> 3 & 1) specularAlpha *= shadow[3];
  }
  // The global ambient is added once, after the loop, so no light's attenuation or shadow touches
  // it.
  diffuse = diffuse + load(s.ambient);

  primary[0] = toByte(diffuse.x);
  primary[1] = toByte(diffuse.y);
  primary[2] = toByte(diffuse.z);
  primary[3] = toByte(diffuseAlpha);
  secondary[0] = toByte(specular.x);
  secondary[1] = toByte(specular.y);
  secondary[2] = toByte(specular.z);
  secondary[3] = toByte(specularAlpha);
}

}  // namespace pica
