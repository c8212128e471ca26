#pragma once
// The main window's picture made on the processor: black, with both screens placed by the
// layout geometry, as the Windows program shows them; and its PNG file.
#include <vector>

#include "common.h"
#include "core/view/layout.h"

namespace view {

// The main window's client size with fresh settings.
constexpr int kDefaultWindowWidth = 800;
constexpr int kDefaultWindowHeight = 960;

struct Picture {
  const u32* pixels = nullptr;  // rows from the top, red in the low byte; null: not drawn
  int width = 0;
  int height = 0;
};

// A width x height picture: each screen's picture scaled into its rectangle, texel by texel
// (at the whole multiples of the default window the same as the presenter's light smoothing);
// in layout 2 the small screen gets its frame when smallBorder is set.
std::vector<u32> composeScreens(const LayoutSettings& settings, bool smallBorder, int width,
                                int height, const Picture& top, const Picture& bottom);

// The second window's width x height picture: black, with its one screen fitted in.
std::vector<u32> composeSecondWindow(const LayoutSettings& settings, int width, int height,
                                     const Picture& top, const Picture& bottom);

// composeScreens written as a PNG file at path; false when it could not be written.
bool writeScreenshot(const fs::path& path, const LayoutSettings& settings, bool smallBorder,
                     int width, int height, const Picture& top, const Picture& bottom);

}  // namespace view
