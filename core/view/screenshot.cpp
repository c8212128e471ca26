/*
 * Paints the window's picture into a pixel buffer, taking the nearest texel for each pixel. The
 * composing functions start from black and carry out the draws of the present plan in order, so
 * the small screen covers the middle of its frame. A window without area gives an empty vector,
 * which writeScreenshot reports as failure.
 */
#include "core/view/screenshot.h"

#include <algorithm>
#include <cmath>

#include "core/util/png.h"
#include "core/view/present_plan.h"

namespace view {

namespace {

constexpr u32 kBlack = 0xFF000000u;
// The small screen's frame, (0.82, 0.82, 0.86) in 8-bit channels.
constexpr u32 kFrameColour = 0xFFDBD1D1u;

// The window pixels whose centres lie inside [from, from + size), limited to [0, limit).
void coveredRange(f32 from, f32 size, int limit, int& first, int& end) {
  // Pixel i has its centre at i + 0.5. From 1.5 with size 2, first is 1 and end is 3, so pixels 1
  // and 2 are covered. Rectangles that share an edge neither overlap nor leave a gap.
  first = std::max(0, int(std::ceil(from - 0.5f)));
  end = std::min(limit, int(std::ceil(from + size - 0.5f)));
}

void fill(std::vector<u32>& out, int width, int height, const ScreenRect& r, u32 colour) {
  if (!r.visible) return;
  int x0, x1, y0, y1;
  coveredRange(r.x, r.w, width, x0, x1);
  coveredRange(r.y, r.h, height, y0, y1);
  for (int y = y0; y < y1; ++y)
    std::fill(&out[size_t(y) * width + x0], &out[size_t(y) * width + x1], colour);
}

void drawPicture(std::vector<u32>& out, int width, int height, const ScreenRect& r,
                 const Picture& p) {
  if (!r.visible || !p.pixels || p.width <= 0 || p.height <= 0) return;
  int x0, x1, y0, y1;
  coveredRange(r.x, r.w, width, x0, x1);
  coveredRange(r.y, r.h, height, y0, y1);
  for (int y = y0; y < y1; ++y) {
    // Samples at the pixel's centre: with 240 rows shown 480 high from r.y = 0, y = 3 gives 1.75
    // and so row 1. The clamp catches rounding at the edges.
    const int ty = std::clamp(int((y + 0.5f - r.y) / r.h * p.height), 0, p.height - 1);
    const u32* row = p.pixels + size_t(ty) * p.width;
    u32* dst = &out[size_t(y) * width];
    for (int x = x0; x < x1; ++x) {
      const int tx = std::clamp(int((x + 0.5f - r.x) / r.w * p.width), 0, p.width - 1);
      // Forces the top byte to opaque, whatever the source picture holds there.
      dst[x] = row[tx] | 0xFF000000u;
    }
  }
}

}  // namespace

std::vector<u32> composeScreens(const LayoutSettings& settings, bool smallBorder, int width,
                                int height, const Picture& top, const Picture& bottom) {
  if (width <= 0 || height <= 0) return {};
  // The product is formed in size_t, so a large window does not overflow int.
  std::vector<u32> out(size_t(width) * height, kBlack);
  LayoutRects rects;
  // The presenter's own plan, so the picture matches what the window shows.
  for (const PresentDraw& d : mainWindowDraws(settings, smallBorder, 1, width, height, rects)) {
    if (d.slot < 0) fill(out, width, height, d.rect, kFrameColour);
    else drawPicture(out, width, height, d.rect, d.slot == 0 ? top : bottom);
  }
  return out;
}

std::vector<u32> composeSecondWindow(const LayoutSettings& settings, int width, int height,
                                     const Picture& top, const Picture& bottom) {
  if (width <= 0 || height <= 0) return {};
  std::vector<u32> out(size_t(width) * height, kBlack);
  const PresentDraw d = secondWindowDraw(settings, 1, width, height);
  // The slot follows swapScreens, so callers pass both pictures and need not choose.
  drawPicture(out, width, height, d.rect, d.slot == 0 ? top : bottom);
  return out;
}

bool writeScreenshot(const fs::path& path, const LayoutSettings& settings, bool smallBorder,
                     int width, int height, const Picture& top, const Picture& bottom) {
  const std::vector<u32> pixels = composeScreens(settings, smallBorder, width, height, top, bottom);
  if (pixels.empty()) return false;
  return writePng(path, pixels.data(), width, height);
}

}  // namespace view
