// The presenter's drawing plan: what is drawn where and in which order for each layout, the
// small screen's frame, the constant block of a draw and the rule for making mips.
#include <gtest/gtest.h>

#include "core/view/present_plan.h"

namespace {

using view::LayoutRects;
using view::LayoutSettings;
using view::PresentDraw;
using view::ScreenRect;

// Coordinates may differ by a few units in the last place, as float rounding allows; visibility
// must match exactly.
void expectRect(const ScreenRect& got, const ScreenRect& want) {
  EXPECT_EQ(got.visible, want.visible);
  EXPECT_FLOAT_EQ(got.x, want.x);
  EXPECT_FLOAT_EQ(got.y, want.y);
  EXPECT_FLOAT_EQ(got.w, want.w);
  EXPECT_FLOAT_EQ(got.h, want.h);
}

TEST(PresentPlan, FrameThickness) {
  const struct {
    int w, h, t;
  } cases[] = {{1600, 1200, 3}, {500, 300, 1}, {800, 960, 2},  {1000, 1000, 3},
               {799, 599, 1},   {1, 1, 1},     {4000, 2000, 5}};
  // The expected values fit the shorter side divided by 400 and rounded, but at least 1: 1000
  // gives 2.5 and so 3, 599 gives 1.4975 and so 1.
  for (const auto& c : cases) EXPECT_EQ(view::frameThickness(c.w, c.h), c.t) << c.w << "x" << c.h;
}

TEST(PresentPlan, StackedDrawsBothScreensTopFirst) {
  LayoutSettings s;
  LayoutRects rects;
  // The border is asked for, yet this layout gets no frame: two draws come back, not three. The
  // last argument receives the rectangles used.
  const std::vector<PresentDraw> d = view::mainWindowDraws(s, true, 7, 800, 960, rects);
  const LayoutRects want = view::layoutScreens(s, 800, 960);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].slot, 0);
  EXPECT_EQ(d[1].slot, 1);
  EXPECT_EQ(d[0].mode, 3);  // smoothing clamped to 0..3
  expectRect(d[0].rect, want.top);
  expectRect(d[1].rect, want.bottom);
  expectRect(rects.top, want.top);
}

TEST(PresentPlan, LargeAndSmallDrawsTheFrameUnderTheSmallScreen) {
  const struct {
    bool swap, border;
    // Slot 0 is the top screen and slot 1 the bottom one; swapping changes which of them is large.
    int largeSlot, smallSlot;
  } cases[] = {{false, true, 0, 1}, {true, true, 1, 0}, {false, false, 0, 1}, {true, false, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "swap " << c.swap << " border " << c.border);
    LayoutSettings s;
    s.layout = 2;
    s.swapScreens = c.swap;
    LayoutRects rects;
    const std::vector<PresentDraw> d = view::mainWindowDraws(s, c.border, 1, 1600, 1200, rects);
    // The list order is the drawing order: large screen, frame if wanted, small screen. The frame
    // is a filled rectangle, so it must come before the small screen or it would cover it.
    ASSERT_EQ(d.size(), c.border ? 3u : 2u);
    EXPECT_EQ(d[0].slot, c.largeSlot);
    EXPECT_EQ(d.back().slot, c.smallSlot);
    EXPECT_EQ(d.back().mode, 1);
    const ScreenRect& small = c.smallSlot == 1 ? rects.bottom : rects.top;
    expectRect(d.back().rect, small);
    EXPECT_EQ(rects.smallIsBottom, c.smallSlot == 1);
    if (c.border) {
      const PresentDraw& f = d[1];
      EXPECT_EQ(f.slot, -1);
      EXPECT_EQ(f.mode, view::kModeSolid);
      // The shorter side is 1200, so the frame is 3 thick: it starts 3 pixels earlier and is 6
      // wider and higher, leaving 3 visible on each side.
      expectRect(f.rect, {small.x - 3, small.y - 3, small.w + 6, small.h + 6, true});
      EXPECT_FLOAT_EQ(f.color[0], 0.82f);
      EXPECT_FLOAT_EQ(f.color[2], 0.86f);
      EXPECT_FLOAT_EQ(f.color[3], 1.0f);
    }
  }
}

TEST(PresentPlan, SecondWindowShowsTheBottomScreenUnlessSwapped) {
  LayoutSettings s;
  s.layout = 3;
  // Smoothing -2 is raised to 0, while the 2 passed further down is in range and stays.
  PresentDraw d = view::secondWindowDraw(s, -2, 640, 480);
  EXPECT_EQ(d.slot, 1);
  EXPECT_EQ(d.mode, 0);
  expectRect(d.rect, view::fitScreen(s, 640, 480));
  s.swapScreens = true;
  d = view::secondWindowDraw(s, 2, 640, 480);
  EXPECT_EQ(d.slot, 0);
  EXPECT_EQ(d.mode, 2);
  expectRect(d.rect, view::fitScreen(s, 640, 480));
}

TEST(PresentPlan, Constants) {
  PresentDraw d;
  d.rect = {100, 50, 400, 240, true};
  d.slot = 0;
  d.mode = 1;
  const view::PresentConstants c = view::presentConstants(d, 800, 960, 400, 240);
  // The corners in clip space, with y pointing up. Left is 2 * 100 / 800 - 1 = -0.75 and right 2 *
  // 500 / 800 - 1 = 0.25; top and bottom, 50 and 290 pixels down, give 1 - 100 / 960 and 1 - 580 /
  // 960.
  EXPECT_FLOAT_EQ(c.dst[0], -0.75f);
  EXPECT_FLOAT_EQ(c.dst[1], 1 - 100.0f / 960);
  EXPECT_FLOAT_EQ(c.dst[2], 0.25f);
  EXPECT_FLOAT_EQ(c.dst[3], 1 - 580.0f / 960);
  // The source size followed by its reciprocals: 1 / 400 = 0.0025.
  EXPECT_FLOAT_EQ(c.srcSize[0], 400);
  EXPECT_FLOAT_EQ(c.srcSize[1], 240);
  EXPECT_FLOAT_EQ(c.srcSize[2], 0.0025f);
  EXPECT_FLOAT_EQ(c.srcSize[3], 1.0f / 240);
  EXPECT_FLOAT_EQ(c.scale[0], 1);
  EXPECT_FLOAT_EQ(c.scale[1], 1);
  EXPECT_EQ(c.scale[2], 0);
  EXPECT_EQ(c.color[3], 0);
  EXPECT_EQ(c.mode, 1);
  EXPECT_EQ(c.pad[0] | c.pad[1] | c.pad[2], 0);

  PresentDraw solid;
  solid.rect = {0, 0, 800, 960, true};
  solid.mode = view::kModeSolid;
  solid.color[0] = 0.5f;
  // A solid draw has no source, so its size is 0 x 0; size and scale must come out as 0, not as
  // the result of a division by zero.
  const view::PresentConstants s = view::presentConstants(solid, 800, 960, 0, 0);
  EXPECT_FLOAT_EQ(s.dst[0], -1);
  EXPECT_FLOAT_EQ(s.dst[1], 1);
  EXPECT_FLOAT_EQ(s.dst[2], 1);
  EXPECT_FLOAT_EQ(s.dst[3], -1);
  EXPECT_EQ(s.srcSize[0], 0);
  EXPECT_EQ(s.scale[0], 0);
  EXPECT_FLOAT_EQ(s.color[0], 0.5f);
  // The solid mode lies just past the smoothing modes 0 to 3.
  EXPECT_EQ(s.mode, 4);
}

TEST(PresentPlan, MipsOnlyWhenDrawnSmallerOrStronglySmoothed) {
  // The source is 400 x 240. Being smaller on one side is enough, even by a fraction (399.6 or
  // 239.5); at twice the size only smoothing 3 asks for mips. With ready set the answer is no,
  // even at half size.
  const struct {
    bool ready;
    f32 w, h;
    int smoothing;
    bool want;
  } cases[] = {{false, 400, 240, 0, false},   {false, 399.6f, 240, 0, true},
               {false, 400, 239.5f, 1, true}, {false, 800, 480, 2, false},
               {false, 800, 480, 3, true},    {true, 200, 120, 3, false}};
  for (const auto& c : cases)
    EXPECT_EQ(view::needsMips(c.ready, 400, 240, {0, 0, c.w, c.h, true}, c.smoothing), c.want)
        << c.w << "x" << c.h << " smoothing " << c.smoothing << " ready " << c.ready;
}

}  // namespace
