#include "core/app/screenshot.h"

#include <algorithm>

#include "core/view/screenshot.h"

namespace app {

namespace {

// The picture as given, or opaque black at the native size when there is none.
view::Picture pictureOf(const std::vector<u32>& pixels, int width, int height, int nativeWidth,
                        std::vector<u32>& blank) {
  if (width > 0 && height > 0 && pixels.size() >= size_t(width) * size_t(height))
    return {pixels.data(), width, height};
  blank.assign(size_t(nativeWidth) * 240, 0xFF000000u);
  return {blank.data(), nativeWidth, 240};
}

}  // namespace

bool saveScreens(const fs::path& path, const CommandLine& cl, const std::vector<u32>& top,
                 int topWidth, int topHeight, const std::vector<u32>& bottom, int bottomWidth,
                 int bottomHeight) {
  view::LayoutSettings settings;
  if (cl.layout >= 0) settings.layout = cl.layout;
  if (cl.fit >= 0) settings.fit = cl.fit;
  int width = view::kDefaultWindowWidth, height = view::kDefaultWindowHeight;
  if (cl.hasSize) {
    // The window's own limits; the picture is as large as the window's client area.
    width = std::clamp(cl.width, 1, 16384);
    height = std::clamp(cl.height, 1, 16384);
  }
  std::vector<u32> blankTop, blankBottom;
  const view::Picture t = pictureOf(top, topWidth, topHeight, 400, blankTop);
  const view::Picture b = pictureOf(bottom, bottomWidth, bottomHeight, 320, blankBottom);
  return view::writeScreenshot(path, settings, true, width, height, t, b);
}

}  // namespace app
