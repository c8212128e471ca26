#pragma once
// Lighting lookup tables (shared copy-on-write with queued draws) and lighting on the processor.
#include <memory>

#include "common.h"

namespace pica {

// The 24 lookup tables of 256 entries: 0 D0, 1 D1, 3 FR, 4 RB, 5 RG, 6 RR, 8 + n spot of light
// n, 16 + n distance attenuation of light n (2 and 7 are stored but never read). An entry holds
// a value in bits 0-11 (/ 4095), a difference in bits 12-22 (/ 2047) and its sign in bit 23.
struct LightLuts {
  u32 tables[24][256];
};

// The current block. Queued draws hold their own references; an upload copies the block first
// when anybody else holds it, so a queued draw keeps the tables it was latched with.
extern std::shared_ptr<LightLuts> g_lightLuts;

// One table word from the lighting-table data registers.
void writeLightLut(u32 value);
// Replaces the current tables by a zeroed block; blocks held by queued draws stay with them.
void resetLightLuts();

// float20: sign bit 19, exponent bits 12-18 (bias 63), mantissa bits 0-11.
f32 float20ToFloat32(u32 f);

struct LightRecord {
  f32 specular0[3], specular1[3], diffuse[3], ambient[3];
  f32 position[3];
  f32 spotDirection[3];
  f32 distanceScale, distanceBias;
  u32 lightNumber;
  u8 directional, twoSidedDiffuse, geometricFactor0, geometricFactor1, distanceAttenuation,
      spotAttenuation, shadow;
};

// The lighting registers of one draw, decoded once, with the tables current at the latch.
struct LightingSnapshot {
  u8 enabled = 0;
  u32 rawRegs[160] = {};  // registers reg::LIGHT0 (0x140) to 0x1DF
  std::shared_ptr<const LightLuts> luts;
  u32 lightCount = 1;
  LightRecord lights[8] = {};
  f32 ambient[3] = {};
};

// Fills the snapshot from the registers; when lighting is off only enabled is written.
void latchLighting(LightingSnapshot& snapshot);

// One table lookup for the input value r: unsigned inputs take |r| (two-sided) or max(r, 0) and
// index 256 r; signed inputs index 128 r as an 8-bit two's-complement entry; the fraction
// interpolates with the entry's difference; the 3-bit scale code multiplies (1, 2, 4, 8, 1, 1,
// 1/4, 1/2).
f32 lightLutInput(const LightLuts& luts, u32 table, f32 r, bool signedInput, bool twoSided,
                  u32 scaleCode);

// Fragment lighting: the normal quaternion (x, y, z, w), the view vector, the colours of texture
// units 0 to 3 (red, green, blue, alpha, 0 to 255); out the primary (diffuse) and secondary
// (specular) colours, 0 to 255 each, red, green, blue, alpha. Thread-safe for one snapshot.
void evaluateLighting(const LightingSnapshot& snapshot, const f32 quaternion[4], const f32 view[3],
                      const s32 textures[4][4], u32 primary[4], u32 secondary[4]);

}  // namespace pica
