/*
 * Turns layout rectangles into a list of draws, and a draw into the constants of the shader.
 * mainWindowDraws gets the geometry from layoutScreens and returns it through rects as well, so
 * that pointer handling can use what was drawn. Later draws cover earlier ones, so the list must
 * be carried out in order.
 */
#include "core/view/present_plan.h"

#include <algorithm>
#include <cmath>

namespace view {

namespace {

// The small screen's frame colour.
constexpr f32 kFrame[4] = {0.82f, 0.82f, 0.86f, 1.0f};

PresentDraw picture(const ScreenRect& r, int slot, int mode) {
  PresentDraw d;
  d.rect = r;
  d.slot = slot;
  d.mode = mode;
  return d;
}

}  // namespace

// The shorter side decides: 800 x 960 gives 2 pixels, and small windows still get 1.
int frameThickness(int width, int height) {
  return int(std::max(1.0f, std::round(f32(std::min(width, height)) / 400.0f)));
}

int smoothingMode(int smoothing) { return std::clamp(smoothing, 0, 3); }

std::vector<PresentDraw> mainWindowDraws(const LayoutSettings& s, bool smallBorder, int smoothing,
                                         int width, int height, LayoutRects& rects) {
  rects = layoutScreens(s, f32(width), f32(height));
  const int mode = smoothingMode(smoothing);
  std::vector<PresentDraw> out;
  auto add = [&](const ScreenRect& r, int slot) {
    if (r.visible) out.push_back(picture(r, slot, mode));
  };
  // Layout 2: the frame first, then the small picture over it, t pixels in from its edge.
  auto small = [&](const ScreenRect& r, int slot) {
    if (s.layout == 2 && smallBorder && r.visible) {
      const f32 t = f32(frameThickness(width, height));
      PresentDraw f;
      f.rect = {r.x - t, r.y - t, r.w + 2 * t, r.h + 2 * t, true};
      f.mode = kModeSolid;
      std::copy(kFrame, kFrame + 4, f.color);
      out.push_back(f);
    }
    add(r, slot);
  };
  if (rects.smallIsBottom) {
    add(rects.top, 0);
    small(rects.bottom, 1);
  } else if (s.layout == 2) {
    // In layout 2 a false smallIsBottom means the top screen is the small one, so it has to come
    // last.
    add(rects.bottom, 1);
    small(rects.top, 0);
  } else {
    add(rects.top, 0);
    add(rects.bottom, 1);
  }
  return out;
}

PresentDraw secondWindowDraw(const LayoutSettings& s, int smoothing, int width, int height) {
  return picture(fitScreen(s, f32(width), f32(height)), s.swapScreens ? 0 : 1,
                 smoothingMode(smoothing));
}

PresentConstants presentConstants(const PresentDraw& d, int width, int height, int texWidth,
                                  int texHeight) {
  PresentConstants c = {};
  const f32 W = f32(width), H = f32(height);
  const ScreenRect& r = d.rect;
  // Clip space runs from -1 to 1 with y upwards, hence the reversed sign for y. In an 800-pixel
  // window, x = 80 becomes -0.8. Width and height must not be 0.
  c.dst[0] = 2 * r.x / W - 1;
  c.dst[1] = 1 - 2 * r.y / H;
  c.dst[2] = 2 * (r.x + r.w) / W - 1;
  c.dst[3] = 1 - 2 * (r.y + r.h) / H;
  // A solid draw leaves these fields at zero and avoids dividing by its zero texture size.
  if (texWidth > 0 && texHeight > 0) {
    c.srcSize[0] = f32(texWidth);
    c.srcSize[1] = f32(texHeight);
    c.srcSize[2] = 1.0f / f32(texWidth);
    c.srcSize[3] = 1.0f / f32(texHeight);
    c.scale[0] = r.w / f32(texWidth);
    c.scale[1] = r.h / f32(texHeight);
  }
  std::copy(d.color, d.color + 4, c.color);
  c.mode = d.mode;
  return c;
}

bool needsMips(bool mipsReady, int texWidth, int texHeight, const ScreenRect& r, int smoothing) {
  if (mipsReady) return false;
  // Shrinking along one axis is enough. The raw setting is compared, and values above 3 agree with
  // smoothingMode, which clamps them to 3.
  return f32(texWidth) > r.w || f32(texHeight) > r.h || smoothing >= 3;
}

}  // namespace view
