#pragma once
// Compares a picture of the main window with the processor's composer of the same drawing plan
// (core/view/screenshot.h): every pixel must agree except on a rectangle's edge, where the card's
// and the composer's coverage rules may differ by a pixel. Empty when they agree, else the first
// wrong pixel; frame counts the small screen's frame pixels.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/settings.h"
#include "core/view/present_plan.h"
#include "core/view/screenshot.h"

namespace plancompare {

constexpr u32 kFramePixel = 0xFFDBD1D1u;

inline std::string compare(const std::vector<u32>& px, const app::Settings& s, int width,
                           int height, const view::Picture& top, const view::Picture& bottom,
                           int& frame) {
  frame = 0;
  if (px.size() != size_t(width) * height) return "the picture has the wrong size";
  const view::LayoutSettings layout = app::layoutSettings(s);
  view::LayoutRects rects;
  const auto draws = view::mainWindowDraws(layout, s.smallBorder, 1, width, height, rects);
  const std::vector<u32> want =
      view::composeScreens(layout, s.smallBorder, width, height, top, bottom);
  auto onEdge = [&](int x, int y) {
    const f32 cx = x + 0.5f, cy = y + 0.5f;
    for (const view::PresentDraw& d : draws) {
      const view::ScreenRect& r = d.rect;
      const bool nearX = std::abs(cx - r.x) <= 1 || std::abs(cx - r.x - r.w) <= 1;
      const bool nearY = std::abs(cy - r.y) <= 1 || std::abs(cy - r.y - r.h) <= 1;
      if ((nearX && cy >= r.y - 1 && cy <= r.y + r.h + 1) ||
          (nearY && cx >= r.x - 1 && cx <= r.x + r.w + 1))
        return true;
    }
    return false;
  };
  std::string first;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const u32 got = px[size_t(y) * width + x];
      frame += got == kFramePixel;
      if (first.empty() && got != want[size_t(y) * width + x] && !onEdge(x, y)) {
        std::ostringstream o;
        o << "pixel " << x << ", " << y << " is " << std::hex << got << ", not "
          << want[size_t(y) * width + x];
        first = o.str();
      }
    }
  return first;
}

}  // namespace plancompare
