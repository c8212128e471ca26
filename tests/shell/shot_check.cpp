// Checks a screenshot the Windows program wrote (the file in SHOT_FILE): the sample game's
// screens in the default layout, or the empty screens of layout 2 with the small screen's frame
// (--size SHOT_WIDTH SHOT_HEIGHT). Run with --gtest_filter for the one check wanted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/png_oracle.h"
#include "tests/sample_shot.h"
#include "tests/shell/plan_compare.h"

namespace {

std::vector<u32> readShot(int& width, int& height) {
  const char* file = std::getenv("SHOT_FILE");
  EXPECT_NE(file, nullptr);
  int colourType = 0;
  std::vector<u32> px =
      pngoracle::decodeWithZlib(pngoracle::readFile(file ? file : ""), width, height, colourType);
  EXPECT_EQ(colourType, 2);  // RGB
  return px;
}

TEST(ShotCheck, SampleGame) {
  int w = 0, h = 0;
  const std::vector<u32> px = readShot(w, h);
  EXPECT_EQ(sampleshot::check(px, w, h), "");
}

// Layout 2 without a game: black screens, the frame around the small one, black elsewhere.
TEST(ShotCheck, EmptyLayout2) {
  int w = 0, h = 0;
  const std::vector<u32> px = readShot(w, h);
  ASSERT_EQ(w, std::atoi(std::getenv("SHOT_WIDTH")));
  ASSERT_EQ(h, std::atoi(std::getenv("SHOT_HEIGHT")));
  app::Settings s;
  s.layout = 2;
  const std::vector<u32> top(400 * 240, 0xFF000000u), bottom(320 * 240, 0xFF000000u);
  int frame = 0;
  EXPECT_EQ(plancompare::compare(px, s, w, h, {top.data(), 400, 240}, {bottom.data(), 320, 240},
                                 frame),
            "");
  const int t = view::frameThickness(w, h);
  view::LayoutRects rects = view::layoutScreens(app::layoutSettings(s), f32(w), f32(h));
  // The frame's whole ring, give or take its edges.
  const f32 ring = 2 * t * (rects.bottom.w + rects.bottom.h) + 4 * t * t;
  EXPECT_GT(frame, ring * 0.8f);
  EXPECT_LT(frame, ring * 1.2f);
}

}  // namespace
