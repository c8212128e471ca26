// The presenter on a Direct3D 11 device: pictures uploaded by the test come back through
// saveScreenshot exactly where the drawing plan puts them, the small screen's frame, the
// smoothing modes, the second window, and a lost device made again. Needs an X server and
// Wine 10's HLSL compiler (scripts/wine10.sh).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/app/settings.h"
#include "core/view/present_plan.h"
#include "core/view/screenshot.h"
#include "tests/helpers.h"
#include "tests/png_oracle.h"
#include "tests/shell/plan_compare.h"
#include "win/presenter.h"
#include "win/shell.h"

namespace {

// A picture whose every pixel tells where it came from: red the column's low byte, green the
// row, blue the column's high bits and the screen.
u32 code(int slot, int x, int y) {
  return 0xFF000000u | u32(slot * 0x80 + (x >> 8) + 0x10) << 16 | u32(y) << 8 | u32(x & 0xFF);
}

std::vector<u32> coded(int slot, int width, int height) {
  std::vector<u32> p(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p[size_t(y) * width + x] = code(slot, x, y);
  return p;
}

HWND makeWindow(int width, int height) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PresenterTest";
    RegisterClassW(&wc);
    registered = true;
  }
  RECT r = {0, 0, width, height};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND w = CreateWindowW(L"PresenterTest", L"presenter test", WS_OVERLAPPEDWINDOW, 0, 0,
                         r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
  ShowWindow(w, SW_SHOWNORMAL);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  return w;
}

using testutil::setEnv;

class Presenter : public ::testing::Test {
 protected:
  void open(int width, int height) {
    window_ = makeWindow(width, height);
    ASSERT_NE(window_, nullptr);
    RECT rc;
    GetClientRect(window_, &rc);
    ASSERT_EQ(rc.right, width);
    ASSERT_EQ(rc.bottom, height);
    ASSERT_TRUE(startPresenter(window_));
    width_ = width;
    height_ = height;
  }
  void SetUp() override {
    g_settings = app::Settings();
    testutil::startCollecting();
  }
  void TearDown() override {
    stopPresenter();
    if (window_) DestroyWindow(window_);
    testutil::stopCollecting();
    setEnv("TQ_RENDERER", nullptr);
    setEnv("TQ_D3D_LEVEL", nullptr);
  }
  // The main window's picture as saveScreenshot writes it.
  std::vector<u32> shot() {
    presentScreens();
    if (!saveScreenshot("shot.png")) {
      ADD_FAILURE() << "saveScreenshot failed";
      return {};
    }
    int w = 0, h = 0, colourType = 0;
    std::vector<u32> px =
        pngoracle::decodeWithZlib(pngoracle::readFile("shot.png"), w, h, colourType);
    EXPECT_EQ(colourType, 2);  // RGB: every pixel opaque
    EXPECT_EQ(w, width_);
    EXPECT_EQ(h, height_);
    return px;
  }
  // Every pixel is the coded picture's texel at factor times its size inside the screens'
  // rectangles, and black outside; the first wrong pixel is reported.
  void expectCoded(const std::vector<u32>& px, const char* what, int factor = 2) {
    ASSERT_EQ(px.size(), size_t(width_) * height_);
    const LayoutRects rects = mainScreenRects();
    const ScreenRect* slots[2] = {&rects.top, &rects.bottom};
    const int widths[2] = {400, 320};
    for (int slot = 0; slot < 2; ++slot)
      if (slots[slot]->visible) {
        ASSERT_EQ(slots[slot]->w, f32(factor * widths[slot])) << what;
        ASSERT_EQ(slots[slot]->h, f32(factor * 240)) << what;
      }
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        u32 want = 0xFF000000u;
        for (int slot = 0; slot < 2; ++slot) {
          const ScreenRect& r = *slots[slot];
          if (r.visible && x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h)
            want = code(slot, (x - int(r.x)) / factor, (y - int(r.y)) / factor);
        }
        const u32 got = px[size_t(y) * width_ + x];
        if (got != want) {
          FAIL() << what << ": pixel " << x << ", " << y << " is " << std::hex << got << ", not "
                 << want;
        }
      }
  }
  HWND window_ = nullptr;
  int width_ = 0, height_ = 0;
};

TEST_F(Presenter, CodedPicturesComeBackExactlyAtTwiceTheirSizeSharpAndLightlySmoothed) {
  open(800, 480);
  g_settings.layout = 4;  // one screen: the top one, or the bottom one when swapped
  const std::vector<u32> top = coded(0, 400, 240), bottom = coded(1, 320, 240);
  uploadScreen(0, top.data(), 400, 240);
  uploadScreen(1, bottom.data(), 320, 240);
  uploadScreen(0, top.data(), 0, 240);  // ignored
  for (int smoothing : {0, 1})
    for (bool swap : {false, true}) {
      g_settings.smoothing = smoothing;
      g_settings.swapScreens = swap;
      const std::string what =
          "smoothing " + std::to_string(smoothing) + (swap ? ", bottom screen" : ", top screen");
      expectCoded(shot(), what.c_str());
    }
}

// At its own size, sharp: one window pixel a texel, in every mode but strong smoothing.
TEST_F(Presenter, CodedPictureAtItsOwnSizeComesBackExactly) {
  open(400, 240);
  g_settings.layout = 4;
  const std::vector<u32> top = coded(0, 400, 240);
  uploadScreen(0, top.data(), 400, 240);
  for (int smoothing : {0, 1, 2}) {
    g_settings.smoothing = smoothing;
    expectCoded(shot(), ("smoothing " + std::to_string(smoothing)).c_str(), 1);
  }
}

// Layout 2: the small screen's frame and the black areas lie where the plan puts them (the
// processor's composer of the same plan); pixels on a rectangle's edge may go either way.
TEST_F(Presenter, SmallScreenFrameAndBlackAreasFollowThePlan) {
  open(800, 600);
  g_settings.layout = 2;
  const std::vector<u32> top(400 * 240, 0xFF2040C0u), bottom(320 * 240, 0xFF30A060u);
  uploadScreen(0, top.data(), 400, 240);
  uploadScreen(1, bottom.data(), 320, 240);
  for (bool swap : {false, true})
    for (bool border : {true, false}) {
      g_settings.swapScreens = swap;
      g_settings.smallBorder = border;
      int frame = 0;
      EXPECT_EQ(plancompare::compare(shot(), g_settings, 800, 600, {top.data(), 400, 240},
                                     {bottom.data(), 320, 240}, frame),
                "")
          << "swap " << swap << ", border " << border;
      EXPECT_EQ(frame > 0, border) << "swap " << swap << ", border " << border;
    }
}

// Middle and strong smoothing, also drawn smaller than the picture (from the mip chain), keep
// a picture of one colour in that colour.
TEST_F(Presenter, EveryModeKeepsAPictureOfOneColour) {
  open(360, 400);
  const std::vector<u32> top(400 * 240, 0xFF5090D0u), bottom(320 * 240, 0xFFD09050u);
  uploadScreen(0, top.data(), 400, 240);
  uploadScreen(1, bottom.data(), 320, 240);
  for (int smoothing = 0; smoothing < 4; ++smoothing) {
    g_settings.smoothing = smoothing;
    const std::vector<u32> px = shot();
    ASSERT_EQ(px.size(), size_t(360 * 400));
    const LayoutRects rects = mainScreenRects();
    ASSERT_LT(rects.top.w, 400.0f);  // drawn smaller than it is
    const ScreenRect* rs[2] = {&rects.top, &rects.bottom};
    const u32 colours[2] = {0xFF5090D0u, 0xFFD09050u};
    for (int slot = 0; slot < 2; ++slot) {
      const ScreenRect& r = *rs[slot];
      for (int y = int(r.y) + 2; y < int(r.y + r.h) - 2; ++y)
        for (int x = int(r.x) + 2; x < int(r.x + r.w) - 2; ++x) {
          const u32 got = px[size_t(y) * 360 + x];
          for (int c = 0; c < 24; c += 8)
            ASSERT_LE(std::abs(int(got >> c & 0xFF) - int(colours[slot] >> c & 0xFF)), 1)
                << "smoothing " << smoothing << ", pixel " << x << ", " << y << ": " << std::hex
                << got;
        }
    }
  }
}

TEST_F(Presenter, ALostDeviceIsMadeAgainWithItsPictures) {
  open(800, 480);
  g_settings.layout = 4;
  g_settings.smoothing = 0;
  const std::vector<u32> top = coded(0, 400, 240);
  uploadScreen(0, top.data(), 400, 240);
  presentScreens();
  loseDeviceForTest();
  presentScreens();
  EXPECT_EQ(testutil::loggedCount("video: the Direct3D device was removed during Present "), 1);
  EXPECT_EQ(testutil::loggedCount("video: "), 3);  // the adapter twice and the loss once
  EXPECT_FALSE(presenterFailed());
  expectCoded(shot(), "after the loss");
}

// A device lost again and again is given up: the shell then ends the program.
TEST_F(Presenter, ADeviceLostSixTimesWithinAMinuteIsGivenUp) {
  open(400, 300);
  for (int i = 0; i < 6 && !presenterFailed(); ++i) {
    loseDeviceForTest();
    presentScreens();
  }
  EXPECT_TRUE(presenterFailed());
  EXPECT_EQ(testutil::loggedCount("video: the Direct3D device could not be made again"), 1);
  presentScreens();  // nothing left to draw with
  EXPECT_FALSE(saveScreenshot("shot.png"));
}

TEST_F(Presenter, SecondWindowKeepsItsSwapChainAndShowsTheBottomScreen) {
  open(400, 300);
  HWND second = makeWindow(640, 480);
  ASSERT_TRUE(attachSecondWindow(second));
  ASSERT_TRUE(attachSecondWindow(second));
  presentScreens();
  const ScreenRect r = secondScreenRect();
  EXPECT_TRUE(r.visible);
  EXPECT_EQ(r.w, 640.0f);
  EXPECT_EQ(r.h, 480.0f);
  resizeTarget(second, 320, 240);
  resizeTarget(nullptr, 10, 10);
  presentScreens();
  EXPECT_EQ(secondScreenRect().w, 320.0f);
  detachSecondWindow();
  EXPECT_FALSE(secondScreenRect().visible);
  presentScreens();
  EXPECT_FALSE(secondScreenRect().visible);
  DestroyWindow(second);
}

TEST_F(Presenter, FeatureLevelsAboveTheOneAskedForAreLeftOut) {
  setEnv("TQ_D3D_LEVEL", "10_0");
  open(400, 300);
  EXPECT_TRUE(testutil::logged(", feature level A000"));
  EXPECT_FALSE(presenterIsSoftware());
}

TEST_F(Presenter, WarpAskedForIsSoftware) {
  setEnv("TQ_RENDERER", "warp");
  open(400, 300);
  EXPECT_TRUE(presenterIsSoftware());
  EXPECT_TRUE(testutil::logged("video (Direct3D on the processor): "));
}

}  // namespace
