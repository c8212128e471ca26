/*
 * Settles at start-up how shadow maps are drawn, and packs the shadow words of a draw's constants.
 * chooseShadowMode starts from the feature level, lets TQ_SHADOW_MODE override it, then asks the
 * device through ShadowSetup and falls back from atomic writes to planes to no shadows.
 * fillShadowFields takes no part in that choice and works from the batch alone.
 */
#include "win/d3d11/shadow_config.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/pica/latch.h"
#include "core/util/switches.h"
#include "win/d3d11/lighting.h"

namespace pica {

const char* shadowModeText(u32 mode) {
  switch (mode) {
    case kShadowUav:
      return "shadow pass with atomic writes";
    case kShadowPlanes:
      return "shadow pass into two float planes per map";
    default:
      return "no shadow pass (shadows stay off)";
  }
}

u32 chooseShadowMode(u32 featureLevel, const ShadowSetup& setup) {
  u32 mode = featureLevel >= 0xB000 ? kShadowUav : kShadowPlanes;
  const char* env = switchText(Switch::ShadowMode);
  bool planesAsked = false;
  if (env && *env) {
    if (std::strcmp(env, "uav") == 0) {
      mode = kShadowUav;
    } else if (std::strcmp(env, "planes") == 0) {
      mode = kShadowPlanes;
      planesAsked = true;
    } else if (std::strcmp(env, "off") == 0) {
      mode = kShadowOff;
    } else {
      logf("gpu: TQ_SHADOW_MODE=%s is not uav, planes or off (ignored)", env);
    }
  }
  // Atomic writes need level 11_0, so asking for uav on a 0xA100 device gives planes.
  if (mode == kShadowUav && featureLevel < 0xB000) mode = kShadowPlanes;
  if (mode == kShadowUav && !planesAsked) {
    if (!setup.makeUavShader()) mode = kShadowPlanes;
  }
  // Also reached when the atomic shader could not be made; a failure here leaves shadows off.
  if (mode == kShadowPlanes) {
    if (!setup.floatBlendable()) {
      logf("gpu: no blending on float render targets");
      mode = kShadowOff;
    } else if (const char* missing = setup.makePlaneShaders()) {
      logf("gpu: shadow planes shader %s cannot be used", missing);
      mode = kShadowOff;
    } else if (!setup.makeMinimumBlend()) {
      mode = kShadowOff;
    }
  }
  logf("gpu: %s", shadowModeText(mode));
  return mode;
}

void fillShadowFields(const DrawBatch& batch, u8* image) {
  // With textureShadow 0x001235 and a W-buffer, x becomes 0x001234 and y becomes 1 | 2 = 3.
  const u32 cfg[2] = {batch.textureShadow & 0xFFFFFE,
                      (batch.textureShadow & 1) | (batch.wBuffer ? 2u : 0u)};
  std::memcpy(image + kShadowCfgOffset, cfg, sizeof cfg);
  const f32 att[4] = {halfToFloat(batch.fragmentShadow & 0xFFFF),
                      halfToFloat(batch.fragmentShadow >> 16), 0.0f, 0.0f};
  std::memcpy(image + kShadowAttOffset, att, sizeof att);
}

}  // namespace pica
