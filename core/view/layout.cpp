/*
 * Computes where the screens land in a window and maps window points back to touch positions and
 * fractions. fitBox scales a box measured in screen units into the window, and the layout
 * functions place each screen in it by multiplying unit offsets by the box's scales. A window
 * without area gives rectangles that are not visible, which the point functions turn down. Since
 * nothing is remembered, callers must pass those functions the rectangles that were actually
 * drawn.
 */
#include "core/view/layout.h"

#include <algorithm>
#include <cmath>

namespace view {

namespace {

constexpr f32 kTopWidth = 400, kBottomWidth = 320, kHeight = 240;

// A content box of u x v units scaled into a w x h window and centred.
struct Box {
  f32 x0 = 0, y0 = 0, sx = 0, sy = 0;
  bool ok = false;
};

// Fit 1 keeps a scale per axis; other values use the smaller one for both, so the whole box stays
// in view. A 400 x 240 box in a 1000 x 480 window has scales 2.5 and 2, takes 2, and starts at x0
// = 100, y0 = 0.
Box fitBox(int fit, f32 u, f32 v, f32 w, f32 h) {
  Box b;
  if (w <= 0 || h <= 0) return b;
  b.sx = w / u;
  b.sy = h / v;
  if (fit != 1) {
    f32 s = std::min(b.sx, b.sy);
    // 2.7 becomes 2, but a scale below 1 is kept, because rounding 0.6 down would give 0 and no
    // picture.
    if (fit == 2 && s >= 1) s = std::floor(s);
    b.sx = b.sy = s;
  }
  b.x0 = std::round((w - u * b.sx) * 0.5f);
  b.y0 = std::round((h - v * b.sy) * 0.5f);
  b.ok = true;
  return b;
}

ScreenRect rect(f32 x, f32 y, f32 w, f32 h) { return {x, y, w, h, w > 0 && h > 0}; }

}  // namespace

LayoutRects layoutScreens(const LayoutSettings& s, f32 width, f32 height) {
  LayoutRects r;
  const f32 gap = f32(std::clamp(s.gap, 0, 240));
  const f32 w1 = s.swapScreens ? kBottomWidth : kTopWidth;
  const f32 w2 = s.swapScreens ? kTopWidth : kBottomWidth;
  ScreenRect first, second;
  if (s.layout == 0) {
    // The box is as wide as the wider screen whichever is first, so the narrower one is inset by
    // (400 - 320) / 2 = 40 units.
    const Box b = fitBox(s.fit, kTopWidth, 2 * kHeight + gap, width, height);
    if (!b.ok) return r;
    first = rect(b.x0 + (kTopWidth - w1) * 0.5f * b.sx, b.y0, w1 * b.sx, kHeight * b.sy);
    second = rect(b.x0 + (kTopWidth - w2) * 0.5f * b.sx, b.y0 + (kHeight + gap) * b.sy, w2 * b.sx,
                  kHeight * b.sy);
  } else if (s.layout == 1) {
    const Box b = fitBox(s.fit, w1 + gap + w2, kHeight, width, height);
    if (!b.ok) return r;
    first = rect(b.x0, b.y0, w1 * b.sx, kHeight * b.sy);
    second = rect(b.x0 + (w1 + gap) * b.sx, b.y0, w2 * b.sx, kHeight * b.sy);
  } else if (s.layout == 2) {
    const Box b = fitBox(s.fit, w1, kHeight, width, height);
    if (!b.ok) return r;
    const ScreenRect big = rect(b.x0, b.y0, w1 * b.sx, kHeight * b.sy);
    r.area = big;
    const f32 size = std::clamp(s.smallSize, 0.1f, 0.9f);
    const f32 margin = std::round(std::min(big.w, big.h) * 0.02f);
    const f32 sh = std::round(size * big.h);
    // The leading quotient is the horizontal scale over the vertical one, so a stretched large
    // screen stretches the small one alike. Unstretched at 800 x 480 with size 0.3, sh is 144 and
    // sw is 320 * 144 / 240 = 192.
    const f32 sw = std::round((big.w / w1) / (big.h / kHeight) * (w2 * sh / kHeight));
    const f32 left = big.x + margin, centreX = big.x + (big.w - sw) * 0.5f;
    const f32 right = big.x + big.w - margin - sw;
    const f32 top = big.y + margin, middleY = big.y + (big.h - sh) * 0.5f;
    const f32 bottom = big.y + big.h - margin - sh;
    f32 x, y;
    switch (s.smallCorner) {
      case 0:
        x = left, y = top;
        break;
      case 1:
        x = centreX, y = top;
        break;
      case 2:
        x = right, y = top;
        break;
      case 3:
        x = left, y = middleY;
        break;
      case 4:
        x = right, y = middleY;
        break;
      case 5:
        x = left, y = bottom;
        break;
      case 6:
        x = centreX, y = bottom;
        break;
      case 7:
        x = right, y = bottom;
        break;
      default:
        x = big.x + std::clamp(s.smallX, 0.0f, 1.0f) * big.w;
        // The inner max keeps the upper bound from falling below the lower, which std::clamp does
        // not allow. It matters with swapped screens at size 0.9, where the small one is 360 units
        // wide over a large one of 320.
        x = std::clamp(x, big.x, std::max(big.x, big.x + big.w - sw));
        y = big.y + std::clamp(s.smallY, 0.0f, 1.0f) * big.h;
        y = std::clamp(y, big.y, std::max(big.y, big.y + big.h - sh));
        break;
    }
    const ScreenRect small = rect(std::round(x), std::round(y), sw, sh);
    if (s.swapScreens) {
      r.bottom = big;
      r.top = small;
    } else {
      r.top = big;
      r.bottom = small;
      r.smallIsBottom = true;
    }
    return r;
  } else {
    // Only the first screen is placed; the second keeps its default and is not visible.
    const Box b = fitBox(s.fit, w1, kHeight, width, height);
    if (!b.ok) return r;
    first = rect(b.x0, b.y0, w1 * b.sx, kHeight * b.sy);
  }
  (s.swapScreens ? r.bottom : r.top) = first;
  (s.swapScreens ? r.top : r.bottom) = second;
  return r;
}

ScreenRect fitScreen(const LayoutSettings& s, f32 width, f32 height) {
  const f32 u = s.swapScreens ? kTopWidth : kBottomWidth;
  const Box b = fitBox(s.fit, u, kHeight, width, height);
  if (!b.ok) return {};
  return rect(b.x0, b.y0, u * b.sx, kHeight * b.sy);
}

void layoutWindowSize(const LayoutSettings& s, int& width, int& height) {
  const int gap = std::clamp(s.gap, 0, 240);
  switch (s.layout) {
    case 0:
      width = 400, height = 480 + gap;
      break;
    case 1:
      width = 720 + gap, height = 240;
      break;
    case 2:
      width = 400, height = 240;
      break;
    default:
      width = s.swapScreens ? 320 : 400, height = 240;
      break;
  }
}

bool windowToTouch(const ScreenRect& r, f32 x, f32 y, int& touchX, int& touchY) {
  // The right and bottom edges are outside, so adjoining rectangles never both claim a point.
  if (!r.visible || x < r.x || x >= r.x + r.w || y < r.y || y >= r.y + r.h) return false;
  touchX = std::clamp(int((x - r.x) / r.w * 320), 0, 319);
  touchY = std::clamp(int((y - r.y) / r.h * 240), 0, 239);
  return true;
}

void windowToUnit(const LayoutRects& rects, f32 x, f32 y, f32& unitX, f32& unitY) {
  const ScreenRect& a = rects.area;
  // The area is filled in layout 2 alone. Points beyond it are clamped, so a drag may leave the
  // large screen.
  if (a.w <= 0 || a.h <= 0) return;
  unitX = std::clamp((x - a.x) / a.w, 0.0f, 1.0f);
  unitY = std::clamp((y - a.y) / a.h, 0.0f, 1.0f);
}

bool inResizeCorner(const ScreenRect& r, int x, int y) {
  if (!r.visible) return false;
  const f32 fx = f32(x), fy = f32(y);
  if (fx < r.x || fx >= r.x + r.w || fy < r.y || fy >= r.y + r.h) return false;
  // The corner is square: 12 percent of the width, but at least 12 pixels, which applies below a
  // width of 100.
  const f32 c = std::max(r.w * 0.12f, 12.0f);
  return fx >= r.x + r.w - c && fy >= r.y + r.h - c;
}

}  // namespace view
