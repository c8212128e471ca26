#include "core/view/screenshot.h"

#include <algorithm>
#include <cmath>

#include "core/util/png.h"

namespace view {

namespace {

constexpr u32 kBlack = 0xFF000000u;
// The small screen's frame, (0.82, 0.82, 0.86) in 8-bit channels.
constexpr u32 kFrameColour = 0xFFDBD1D1u;

// The window pixels whose centres lie inside [from, from + size), limited to [0, limit).
void coveredRange(f32 from, f32 size, int limit, int& first, int& end) {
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
    const int ty = std::clamp(int((y + 0.5f - r.y) / r.h * p.height), 0, p.height - 1);
    const u32* row = p.pixels + size_t(ty) * p.width;
    u32* dst = &out[size_t(y) * width];
    for (int x = x0; x < x1; ++x) {
      const int tx = std::clamp(int((x + 0.5f - r.x) / r.w * p.width), 0, p.width - 1);
      dst[x] = row[tx] | 0xFF000000u;
    }
  }
}

}  // namespace

std::vector<u32> composeScreens(const LayoutSettings& settings, bool smallBorder, int width,
                                int height, const Picture& top, const Picture& bottom) {
  if (width <= 0 || height <= 0) return {};
  std::vector<u32> out(size_t(width) * height, kBlack);
  const LayoutRects rects = layoutScreens(settings, f32(width), f32(height));
  auto smallWithFrame = [&](const ScreenRect& r, const Picture& p) {
    if (smallBorder && r.visible) {
      const f32 t = std::max(1.0f, std::round(std::min(width, height) / 400.0f));
      fill(out, width, height, {r.x - t, r.y - t, r.w + 2 * t, r.h + 2 * t, true}, kFrameColour);
    }
    drawPicture(out, width, height, r, p);
  };
  if (rects.smallIsBottom) {
    drawPicture(out, width, height, rects.top, top);
    smallWithFrame(rects.bottom, bottom);
  } else if (settings.layout == 2) {
    drawPicture(out, width, height, rects.bottom, bottom);
    smallWithFrame(rects.top, top);
  } else {
    drawPicture(out, width, height, rects.top, top);
    drawPicture(out, width, height, rects.bottom, bottom);
  }
  return out;
}

bool writeScreenshot(const fs::path& path, const LayoutSettings& settings, bool smallBorder,
                     int width, int height, const Picture& top, const Picture& bottom) {
  const std::vector<u32> pixels = composeScreens(settings, smallBorder, width, height, top, bottom);
  if (pixels.empty()) return false;
  return writePng(path, pixels.data(), width, height);
}

}  // namespace view
