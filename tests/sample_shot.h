#pragma once
// What a screenshot of the sample game in the default layout (800 x 960: the top screen at
// twice its size above the bottom one, which is centred) must show: each screen mostly in its
// clear colour, and both colours of the moving bars on the top screen. Shared by the test that
// runs the game through the runner and the checker of the Linux program's own screenshot.
#include <cstdio>
#include <string>
#include <vector>

#include "common.h"

namespace sampleshot {

// Pixels as decoded: red in the low byte.
constexpr u32 kTopFill = 0xFF804020u;     // RGB 32, 64, 128
constexpr u32 kBottomFill = 0xFF402080u;  // RGB 128, 32, 64
constexpr u32 kBarLight = 0xFFFFFFFFu;
constexpr u32 kBarDark = 0xFF00C8FFu;  // RGB 255, 200, 0

// Empty when the picture shows the sample game as it should, else what is wrong.
inline std::string check(const std::vector<u32>& px, int width, int height) {
  if (width != 800 || height != 960 || px.size() != size_t(width) * size_t(height))
    return "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
           ", not 800 x 960";
  u64 topFill = 0, bottomFill = 0, light = 0, dark = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 800; ++x) {
      const u32 p = px[size_t(y) * 800 + x];
      topFill += p == kTopFill;
      light += p == kBarLight;
      dark += p == kBarDark;
    }
  for (int y = 480; y < 960; ++y)
    for (int x = 80; x < 720; ++x) bottomFill += px[size_t(y) * 800 + x] == kBottomFill;
  const double top = double(topFill) / (800 * 480), bottom = double(bottomFill) / (640 * 480);
  const double bars = double(light + dark) / (800 * 480);
  char text[200];
  std::snprintf(text, sizeof text,
                "top clear colour %.1f%%, bottom clear colour %.1f%%, bars %.1f%% (light %llu, "
                "dark %llu pixels)",
                top * 100, bottom * 100, bars * 100, static_cast<unsigned long long>(light),
                static_cast<unsigned long long>(dark));
  // The bars take 80 of the top screen's 400 columns; the band 20 of the bottom's 320.
  if (top < 0.7 || bottom < 0.85 || bars < 0.15 || light < 1000 || dark < 1000) return text;
  return "";
}

}  // namespace sampleshot
