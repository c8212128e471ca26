// Screen layout geometry and the screenshot picture built on it.
#include <gtest/gtest.h>

#include <vector>

#include "core/view/layout.h"
#include "core/view/screenshot.h"
#include "tests/png_oracle.h"

namespace {

using namespace view;

// Checks visible as well as the numbers, so a hidden screen with the right rectangle still fails.
void expectRect(const ScreenRect& r, f32 x, f32 y, f32 w, f32 h) {
  EXPECT_FLOAT_EQ(r.x, x);
  EXPECT_FLOAT_EQ(r.y, y);
  EXPECT_FLOAT_EQ(r.w, w);
  EXPECT_FLOAT_EQ(r.h, h);
  EXPECT_TRUE(r.visible);
}

// The screens are 400 x 240 and 320 x 240 units. Stacked in 800 x 960 the scale is 2, and the
// bottom screen is centred at (800 - 640) / 2 = 80. In a window 1000 wide the height still holds
// the scale at 2, which leaves 100 on the left and puts the bottom screen at 180. In layout 2 the
// small screen keeps 10 pixels from the right and lower edges: 800 - 192 - 10 = 598.
TEST(ScreenLayout, KnownPlacements) {
  struct Case {
    int layout, fit;
    bool swap;
    f32 width, height;
    f32 top[4], bottom[4];
  } cases[] = {
      {0, 0, false, 800, 960, {0, 0, 800, 480}, {80, 480, 640, 480}},
      {1, 0, false, 1440, 480, {0, 0, 800, 480}, {800, 0, 640, 480}},
      {0, 2, false, 1000, 960, {100, 0, 800, 480}, {180, 480, 640, 480}},
      {2, 0, false, 800, 480, {0, 0, 800, 480}, {598, 326, 192, 144}},
      {2, 1, false, 1000, 480, {0, 0, 1000, 480}, {750, 326, 240, 144}},
      // Swapped, stacked: the bottom screen first, each centred in the 400-unit column.
      {0, 0, true, 400, 480, {0, 240, 400, 240}, {40, 0, 320, 240}},
  };
  for (auto& c : cases) {
    // The trace is layout and fit as two digits, 21 for layout 2 with fit 1. The first and the
    // last case both show 0.
    SCOPED_TRACE(c.layout * 10 + c.fit);
    LayoutSettings s;
    s.layout = c.layout;
    s.fit = c.fit;
    s.swapScreens = c.swap;
    const LayoutRects r = layoutScreens(s, c.width, c.height);
    expectRect(r.top, c.top[0], c.top[1], c.top[2], c.top[3]);
    expectRect(r.bottom, c.bottom[0], c.bottom[1], c.bottom[2], c.bottom[3]);
    EXPECT_EQ(r.smallIsBottom, c.layout == 2 && !c.swap);
  }
}

TEST(ScreenLayout, DraggedSmallScreenStaysInsideTheLargeOne) {
  LayoutSettings s;
  s.layout = 2;
  // With corner 8 the position comes from smallX and smallY, where 1 means as far right or down as
  // the large screen allows, without the 10-pixel margin of the default corner.
  s.smallCorner = 8;
  s.smallX = 1;
  s.smallY = 1;
  const LayoutRects r = layoutScreens(s, 800, 480);
  EXPECT_FLOAT_EQ(r.bottom.x + r.bottom.w, r.area.x + r.area.w);
  EXPECT_FLOAT_EQ(r.bottom.y + r.bottom.h, r.area.y + r.area.h);
  f32 ux = -1, uy = -1;
  // 400 of 800 is half way across; 600 lies below the 480-high area and is limited to 1.
  windowToUnit(r, 400, 600, ux, uy);
  EXPECT_FLOAT_EQ(ux, 0.5f);
  EXPECT_FLOAT_EQ(uy, 1.0f);
  // Outside layout 2 there is no area: the outputs stay.
  s.layout = 0;
  ux = uy = -1;
  windowToUnit(layoutScreens(s, 800, 480), 1, 1, ux, uy);
  EXPECT_EQ(ux, -1);
}

TEST(ScreenLayout, SingleScreensSizesAndEmptyWindows) {
  LayoutSettings s;
  // Layout 4 shows one screen and the swap makes it the bottom one. 640 x 480 is exactly twice its
  // size, so it fills the window.
  s.layout = 4;
  s.swapScreens = true;
  const LayoutRects r = layoutScreens(s, 640, 480);
  EXPECT_FALSE(r.top.visible);
  expectRect(r.bottom, 0, 0, 640, 480);
  int w = 0, h = 0;
  layoutWindowSize(s, w, h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  s = {};
  s.gap = 500;  // limited to 240
  layoutWindowSize(s, w, h);
  // 240 + 240 + 240: both screens' heights and the limited gap. Side by side the same gap gives
  // 400 + 240 + 320 = 960.
  EXPECT_EQ(h, 720);
  s.layout = 1;
  layoutWindowSize(s, w, h);
  EXPECT_EQ(w, 960);
  for (int layout = 0; layout < 5; ++layout) {
    s.layout = layout;
    // A window can have no size at all, so zero and negative sides must give hidden rectangles in
    // every layout. layoutScreens gets the bad value as its width and fitScreen as its height.
    for (f32 size : {0.0f, -5.0f}) {
      const LayoutRects e = layoutScreens(s, size, 480);
      EXPECT_FALSE(e.top.visible || e.bottom.visible || e.area.visible) << layout;
      EXPECT_FALSE(fitScreen(s, 480, size).visible);
    }
  }
  expectRect(fitScreen(LayoutSettings{}, 640, 480), 0, 0, 640, 480);
}

TEST(ScreenLayout, TouchAndResizeCorner) {
  const ScreenRect r{80, 480, 640, 480, true};
  int tx = -1, ty = -1;
  // The right edge is outside: 80 + 640 = 720 belongs to the next pixel.
  EXPECT_FALSE(windowToTouch(r, 720, 500, tx, ty));
  // Positions are divided by the scale of 2 and rounded down: 0.5 / 2 gives 0 and 479.9 / 2 gives
  // 239, the last row.
  EXPECT_TRUE(windowToTouch(r, 80.5f, 959.9f, tx, ty));
  EXPECT_EQ(tx, 0);
  EXPECT_EQ(ty, 239);
  const ScreenRect narrow{0, 0, 50, 50, true};
  // The corner is 48 pixels wide on a large screen (400 - 48 = 352) but shrinks on a small one:
  // here it begins between 37 and 38, about a quarter of the side.
  EXPECT_TRUE(inResizeCorner(narrow, 38, 38));
  EXPECT_FALSE(inResizeCorner(narrow, 37, 49));
  const ScreenRect wide{0, 0, 400, 400, true};
  EXPECT_TRUE(inResizeCorner(wide, 352, 352));
  EXPECT_FALSE(inResizeCorner(wide, 351, 399));
  EXPECT_FALSE(inResizeCorner(wide, 400, 399));
}

TEST(Screenshot, DefaultLayoutPlacesBothScreens) {
  std::vector<u32> top(400 * 240), bottom(320 * 240);
  // Each texel holds its own position, so a wrong source pixel shows up as a wrong value. The
  // alpha is left at 0 to show that the composed picture sets it to FF.
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 400; ++x) top[y * 400 + x] = u32(x) | u32(y) << 16;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) bottom[y * 320 + x] = 0x80u << 8 | u32(x & 0xFF);
  const auto out = composeScreens(LayoutSettings{}, true, kDefaultWindowWidth, kDefaultWindowHeight,
                                  {top.data(), 400, 240}, {bottom.data(), 320, 240});
  ASSERT_EQ(out.size(), 800u * 960);
  auto at = [&](int x, int y) { return out[size_t(y) * 800 + x]; };
  // Top screen at twice its size, every texel a 2 x 2 block.
  EXPECT_EQ(at(0, 0), 0xFF000000u);
  // 799 / 2 = 399 and 479 / 2 = 239, the last texel of the top screen.
  EXPECT_EQ(at(799, 479), 0xFF000000u | 399 | 239 << 16);
  EXPECT_EQ(at(201, 101), 0xFF000000u | 100 | 50 << 16);
  // Bottom screen from x 80 to 719, black beside it.
  EXPECT_EQ(at(79, 600), 0xFF000000u);
  EXPECT_EQ(at(80, 600), 0xFF008000u);
  // (719 - 80) / 2 = 319, whose low byte is 63; the mask keeps x out of the byte that holds 0x80.
  EXPECT_EQ(at(719, 959), 0xFF008000u | (319 & 0xFF));
  EXPECT_EQ(at(720, 600), 0xFF000000u);
}

TEST(Screenshot, SmallScreenGetsItsFrame) {
  const std::vector<u32> top(400 * 240, 0xFF0000FFu), bottom(320 * 240, 0xFF00FF00u);
  LayoutSettings s;
  s.layout = 2;
  const auto out =
      composeScreens(s, true, 800, 480, {top.data(), 400, 240}, {bottom.data(), 320, 240});
  // Small screen (598, 326, 192, 144), frame of 1 pixel around it.
  auto at = [&](int x, int y) { return out[size_t(y) * 800 + x]; };
  EXPECT_EQ(at(596, 400), 0xFF0000FFu);
  // 597 is the one pixel between the top screen and the small one at 598. The frame covers the
  // corners too: 598 + 192 = 790 and 326 + 144 = 470.
  EXPECT_EQ(at(597, 400), 0xFFDBD1D1u);
  EXPECT_EQ(at(598, 400), 0xFF00FF00u);
  EXPECT_EQ(at(789, 469), 0xFF00FF00u);
  EXPECT_EQ(at(790, 470), 0xFFDBD1D1u);
  const auto plain =
      composeScreens(s, false, 800, 480, {top.data(), 400, 240}, {bottom.data(), 320, 240});
  // With the flag off the same pixel shows the top screen again.
  EXPECT_EQ(plain[400 * 800 + 597], 0xFF0000FFu);
  EXPECT_TRUE(composeScreens(s, false, 0, 480, {}, {}).empty());
}

TEST(Screenshot, SecondWindowShowsOneScreenFitted) {
  const std::vector<u32> top(400 * 240, 0xFF0000FFu), bottom(320 * 240, 0xFF00FF00u);
  LayoutSettings s;
  s.layout = 3;
  const Picture tp{top.data(), 400, 240}, bp{bottom.data(), 320, 240};
  auto out = composeSecondWindow(s, 800, 480, tp, bp);
  // The bottom screen at 640 x 480 in the middle, black beside it.
  auto at = [&](int x, int y) { return out[size_t(y) * 800 + x]; };
  EXPECT_EQ(at(79, 240), 0xFF000000u);
  EXPECT_EQ(at(80, 0), 0xFF00FF00u);
  EXPECT_EQ(at(719, 479), 0xFF00FF00u);
  EXPECT_EQ(at(720, 240), 0xFF000000u);
  s.swapScreens = true;
  // at refers to out itself, so after this assignment it reads the new picture. The top screen at
  // twice its size fills 800 x 480 with no black beside it.
  out = composeSecondWindow(s, 800, 480, tp, bp);
  EXPECT_EQ(at(0, 0), 0xFF0000FFu);
  EXPECT_EQ(at(799, 479), 0xFF0000FFu);
  EXPECT_TRUE(composeSecondWindow(s, 0, 480, tp, bp).empty());
}

TEST(Screenshot, PngHoldsThePicture) {
  std::vector<u32> top(400 * 240), bottom(320 * 240);
  // The multiplications give neighbouring pixels different values, so shifted rows or exchanged
  // colour channels cannot pass unnoticed.
  for (size_t i = 0; i < top.size(); ++i) top[i] = u32(i * 2654435761u) | 0xFF000000u;
  for (size_t i = 0; i < bottom.size(); ++i) bottom[i] = u32(i * 40503u) | 0xFF000000u;
  LayoutSettings s;
  s.layout = 1;
  s.gap = 8;
  const Picture tp{top.data(), 400, 240}, bp{bottom.data(), 320, 240};
  const fs::path path = exeDir() / "screenshot-test.png";
  ASSERT_TRUE(writeScreenshot(path, s, true, 1000, 300, tp, bp));
  // The file is compared with composeScreens for the same arguments, so this test is about the PNG
  // encoding and leaves the placement to the tests above.
  const auto expected = composeScreens(s, true, 1000, 300, tp, bp);
  int w = 0, h = 0, type = 0;
  EXPECT_EQ(pngoracle::decodeWithZlib(pngoracle::readFile(path), w, h, type), expected);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 300);
  EXPECT_EQ(type, 2);  // RGB: every pixel is opaque
#ifdef TQ_HAVE_LIBPNG
  EXPECT_EQ(pngoracle::decodeWithLibpng(path, w, h), expected);
#endif
  // An empty picture cannot be written and is reported as a failure.
  EXPECT_FALSE(writeScreenshot(path, s, true, 0, 300, tp, bp));
}

}  // namespace
