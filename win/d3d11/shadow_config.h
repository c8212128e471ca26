#pragma once
// The shadow passes' choices that name no Direct3D: the method chosen at start-up and the
// shadow words of constant buffer Draw.
#include <functional>

#include "common.h"
#include "core/pica/fragment.h"

namespace pica {

struct DrawBatch;

// How shadow maps are drawn: not at all, with atomic writes (feature level 11_0), or into two
// float planes per map that minimum blending keeps (feature level 10).
enum ShadowMode : u32 { kShadowOff = 0, kShadowUav = 1, kShadowPlanes = 2 };
const char* shadowModeText(u32 mode);

// The device's side of the choice, each asked at most once and in this order.
struct ShadowSetup {
  std::function<bool()> makeUavShader;   // psShadow made
  std::function<bool()> floatBlendable;  // R32_FLOAT render targets blend
  // Makes the four plane shaders in order; the name of the first one missing, or null.
  std::function<const char*()> makePlaneShaders;
  std::function<bool()> makeMinimumBlend;
};

// The method for a device of this feature level (0xB000 = 11_0), TQ_SHADOW_MODE ("uav",
// "planes", "off"; another value is logged and ignored) and what the device can make; logs
// the result.
u32 chooseShadowMode(u32 featureLevel, const ShadowSetup& setup);

// An IEEE half-precision number as a float: the software pipeline's own reading, so both back
// ends take the shadow attenuation alike.
inline f32 halfToFloat(u32 half) { return ieeeHalf(half); }

// shadowCfg.x (depth bias), shadowCfg.y (bit 0 no perspective divide, bit 1 W-buffer) and
// shadowAtt (constant, linear, 0, 0) of a Draw image; shadowCfg.z and w are left as they are.
void fillShadowFields(const DrawBatch& batch, u8* image);

}  // namespace pica
