/*
 * Picks a drawing factor from how far the shown screens are enlarged.
 */
#include "core/app/render_scale.h"

#include <algorithm>
#include <cmath>

namespace app {

f32 wantedMagnification(const ShownScreen* screens, int count) {
  f32 m = 1;
  for (int i = 0; i < count; ++i) {
    const ShownScreen& s = screens[i];
    if (!s.visible) continue;
    m = std::max({m, s.w / f32(s.nativeWidth), s.h / 240.0f});
  }
  return m;
}

int RenderScalePicker::pick(int renderScale, f32 m, s64 nowNs, bool software) {
  if (renderScale > 0) {
    // Clearing this lets a return to automatic choose at once.
    autoScale_ = 0;
    return renderScale;
  }
  if (m != wanted_) {
    wanted_ = m;
    wantedSince_ = nowNs;
  }
  if (autoScale_ != 0 && nowNs - wantedSince_ < 500000000) return autoScale_;
  int factor = 1;
  // The small allowance avoids a step for a sliver: 2.04 gives 2, 2.1 gives 3.
  if (!software) factor = int(std::clamp(std::ceil(m - 0.05f), 1.0f, 6.0f));
  autoScale_ = factor;
  return factor;
}

}  // namespace app
