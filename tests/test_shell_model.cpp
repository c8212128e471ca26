// The shell's portable parts: input mapping, the automatic render scale, the menu marks and
// settings commands, screenshot names and the option table.
#include <gtest/gtest.h>

#include <fstream>

#include "core/app/input.h"
#include "core/app/menu.h"
#include "core/app/options.h"
#include "core/app/render_scale.h"
#include "core/app/screenshot_name.h"
#include "core/host/process.h"

namespace {

using app::RawInput;

TEST(InputMapping, KeySlotsSetTheirPadBits) {
  // The second column is a bit number, not a mask, so bit 10 for kSlotX is expected as 1u << 10 =
  // 0x400.
  struct Case {
    int slot;
    u32 bit;
  };
  const Case cases[] = {{app::kSlotA, 0},     {app::kSlotB, 1},      {app::kSlotX, 10},
                        {app::kSlotY, 11},    {app::kSlotL, 9},      {app::kSlotR, 8},
                        {app::kSlotStart, 3}, {app::kSlotSelect, 2}, {app::kSlotUp, 6},
                        {app::kSlotDown, 7},  {app::kSlotLeft, 5},   {app::kSlotRight, 4}};
  for (const Case& c : cases) {
    RawInput in;
    // keyboard stands for the window being in front. Without it mapInput ignores keys, as the
    // background case of the next test shows.
    in.keyboard = true;
    in.keys[c.slot] = true;
    EXPECT_EQ(app::mapInput(in, true).pad.buttons, 1u << c.bit) << c.slot;
  }
  // These two slots have no bit in buttons, so holding either must leave the word at 0 rather than
  // spill into another button.
  for (int slot : {app::kSlotZL, app::kSlotZR}) {
    RawInput in;
    in.keyboard = true;
    in.keys[slot] = true;
    EXPECT_EQ(app::mapInput(in, true).pad.buttons, 0u);
  }
}

TEST(InputMapping, KeyboardCirclePadAndTheWindowInFront) {
  RawInput in;
  in.keyboard = true;
  // A diagonal keeps the same total deflection as a straight push: 156 / sqrt(2) = 110.3, hence
  // 110 on each axis.
  in.keys[app::kSlotCircleUp] = in.keys[app::kSlotCircleRight] = true;
  PadState p = app::mapInput(in, true).pad;
  EXPECT_EQ(p.circleX, 110);
  EXPECT_EQ(p.circleY, 110);
  // With only right held the whole deflection goes to one axis, 156 instead of 110.
  in.keys[app::kSlotCircleUp] = false;
  p = app::mapInput(in, true).pad;
  EXPECT_EQ(p.circleX, 156);
  EXPECT_EQ(p.circleY, 0);
  in.keys[app::kSlotCircleLeft] = true;  // both ways cancel
  EXPECT_EQ(app::mapInput(in, true).pad.circleX, 0);
  // In the background the keys count for nothing.
  RawInput bg;
  // keyboard is left unset here while the keys are held, so the slots for the shell's own actions
  // must be ignored along with the pad buttons.
  bg.keys[app::kSlotA] = bg.keys[app::kSlotSwapScreens] = bg.keys[app::kSlotFastForward] = true;
  bg.keys[app::kSlotCircleDown] = true;
  const app::PadInput out = app::mapInput(bg, true);
  EXPECT_EQ(out.pad.buttons, 0u);
  EXPECT_EQ(out.pad.circleY, 0);
  EXPECT_FALSE(out.swapScreens || out.fastForward);
}

TEST(InputMapping, GamepadButtonsByPosition) {
  // A row is one XInput button word with two trigger values, and the complete pad word expected
  // from it. A stray extra bit therefore fails as well.
  struct Case {
    u16 xinput;
    u8 lt, rt;
    u32 buttons;
  };
  // Buttons map by where they sit, so kXB gives bit 0 and kXA bit 1. The triggers share bits 9 and
  // 8 with the shoulders and count only above 100: 100 gives nothing, 101 presses.
  const Case cases[] = {
      {app::kXB, 0, 0, 1u << 0},
      {app::kXA, 0, 0, 1u << 1},
      {app::kXY, 0, 0, 1u << 10},
      {app::kXX, 0, 0, 1u << 11},
      {app::kXLeftShoulder, 0, 0, 1u << 9},
      {app::kXRightShoulder, 0, 0, 1u << 8},
      {0, 100, 0, 0},
      {0, 101, 0, 1u << 9},
      {0, 0, 101, 1u << 8},
      {app::kXDpadUp, 0, 0, 1u << 6},
      {app::kXDpadDown, 0, 0, 1u << 7},
      {app::kXDpadLeft, 0, 0, 1u << 5},
      {app::kXDpadRight, 0, 0, 1u << 4},
      {app::kXStart, 0, 0, 1u << 3},
      {app::kXBack, 0, 0, 1u << 2},
  };
  for (const Case& c : cases) {
    RawInput in;  // the program in the background: the pad still counts
    in.gamepad = true;
    in.padButtons = c.xinput;
    in.leftTrigger = c.lt;
    in.rightTrigger = c.rt;
    EXPECT_EQ(app::mapInput(in, true).pad.buttons, c.buttons) << c.xinput;
    // The second argument of mapInput turns the gamepad off altogether, even when RawInput reports
    // one.
    EXPECT_EQ(app::mapInput(in, false).pad.buttons, 0u) << "useXInput off";
  }
  RawInput in;
  in.gamepad = true;
  in.padButtons = app::kXRightThumb;
  EXPECT_TRUE(app::mapInput(in, true).swapScreens);
  // This flag is separate from padButtons, which still holds only the right thumb button. It too
  // is ignored once the gamepad is turned off.
  in.leftThumbOnAnyPad = true;
  EXPECT_TRUE(app::mapInput(in, true).fastForward);
  EXPECT_FALSE(app::mapInput(in, false).fastForward);
}

TEST(InputMapping, StickDeadZoneAndScaling) {
  struct Case {
    s16 x, y;
    s16 cx, cy;
  };
  // Past the dead zone the length is rescaled so that full tilt gives 156. At (23170, 23170) the
  // length is about 32767, so each axis gets 156 x 0.707 = 110. The value -32768 must end at -156
  // and not beyond.
  const Case cases[] = {
      {0, 16384, 0, 53},  // half way up: (0.5 - 0.24) / 0.76 x 156
      {0, 32767, 0, 156},       {-32768, 0, -156, 0}, {0, -32768, 0, -156},
      {0, 7864, 110, 0},  // inside the dead zone: the keyboard's value stays
      {23170, 23170, 110, 110},
  };
  for (const Case& c : cases) {
    RawInput in;
    in.keyboard = true;
    // Right is held in each case, so the expected circleX of 0 for a stick pushed straight up
    // proves that an active stick replaces both keyboard axes instead of adding to them.
    in.keys[app::kSlotCircleRight] = true;  // the keyboard says right, half speed
    // Only the dead zone case also holds up. 7864 / 32767 is just under 0.24, so the stick is
    // ignored and the keyboard's diagonal of 110, 110 must come through.
    in.keys[app::kSlotCircleUp] = c.x == 0 && c.y == 7864;
    in.gamepad = true;
    in.stickX = c.x;
    in.stickY = c.y;
    const PadState p = app::mapInput(in, true).pad;
    if (c.x == 0 && c.y == 7864) {
      EXPECT_EQ(p.circleX, 110);
      EXPECT_EQ(p.circleY, 110);
    } else {
      EXPECT_EQ(p.circleX, c.cx) << c.x << "," << c.y;
      EXPECT_EQ(p.circleY, c.cy) << c.x << "," << c.y;
    }
  }
}

TEST(InputMapping, TouchFollowsTheMouseAndStaysOnTheEdge) {
  RawInput in;
  in.touching = true;
  in.touchX = 12;
  in.touchY = 34;
  const PadState p = app::mapInput(in, true).pad;
  EXPECT_TRUE(p.touching == 1 && p.touchX == 12 && p.touchY == 34);
  // followTouch takes the touch screen's rectangle in the window (left 80, top 480, 640 x 480),
  // then the mouse position, and writes touch coordinates of 0 to 319 and 0 to 239.
  u16 x = 0, y = 0;
  app::followTouch(80, 480, 640, 480, 80, 480, x, y);
  EXPECT_TRUE(x == 0 && y == 0);
  // Each axis is clamped on its own: x is far to the right and stops at 319, while y is still
  // scaled, (500 - 480) x 240 / 480 = 10.
  app::followTouch(80, 480, 640, 480, 2000, 500, x, y);
  EXPECT_EQ(x, 319);
  EXPECT_EQ(y, 10);
  app::followTouch(80, 480, 640, 480, -50, 5000, x, y);
  EXPECT_TRUE(x == 0 && y == 239);
}

TEST(RenderScale, MagnificationOfTheShownScreens) {
  // The fields are the shown width and height, the screen's own width, and whether it is visible.
  // Both screens here are at 2: 800 / 400 and 640 / 320, with 480 / 240 in height.
  app::ShownScreen s[2] = {{800, 480, 400, true}, {640, 480, 320, true}};
  EXPECT_EQ(app::wantedMagnification(s, 2), 2.0f);
  // Stretched in width only: 1000 / 400 = 2.5 against 480 / 240 = 2. The larger ratio wins.
  s[0] = {1000, 480, 400, true};  // stretched
  EXPECT_EQ(app::wantedMagnification(s, 2), 2.5f);
  // 100 / 400 is 0.25, but the result never falls below 1.
  app::ShownScreen none[1] = {{100, 60, 400, true}};
  EXPECT_EQ(app::wantedMagnification(none, 1), 1.0f);
  // A hidden screen would ask for 10. It is left out, and with no visible screen the answer is 1.
  app::ShownScreen hidden[1] = {{4000, 2400, 400, false}};
  EXPECT_EQ(app::wantedMagnification(hidden, 1), 1.0f);
}

TEST(RenderScale, FactorsAndTheHalfSecondRest) {
  struct Case {
    f32 m;
    int factor;
  };
  // Factors round up so the picture is not enlarged afterwards, but a small excess is tolerated:
  // 2.04 stays at 2 and 2.06 goes to 3. The top is 6, whatever the magnification.
  for (Case c : {Case{2.0f, 2}, Case{2.04f, 2}, Case{2.06f, 3}, Case{2.5f, 3}, Case{6.04f, 6},
                 Case{6.2f, 6}, Case{50.0f, 6}, Case{1.0f, 1}}) {
    // A fresh picker for each value, because the first automatic pick takes effect at once while
    // later changes must wait.
    app::RenderScalePicker p;
    EXPECT_EQ(p.pick(0, c.m, 0, false), c.factor) << c.m;
  }
  app::RenderScalePicker p;
  // The picker's clock counts nanoseconds, so one millisecond is 1000000.
  const s64 ms = 1000000;
  EXPECT_EQ(p.pick(0, 2.0f, 0, false), 2);
  EXPECT_EQ(p.pick(0, 3.0f, 100 * ms, false), 2);  // changed just now: held
  // The change from 3.0 to 3.5 restarts the wait. The half second runs from 300 ms, not from 100
  // ms, and ends at 800 ms.
  EXPECT_EQ(p.pick(0, 3.5f, 300 * ms, false), 2);  // still moving
  EXPECT_EQ(p.pick(0, 3.5f, 799 * ms, false), 2);  // 499 ms at rest
  EXPECT_EQ(p.pick(0, 3.5f, 800 * ms, false), 4);  // 500 ms at rest
  EXPECT_EQ(p.pick(4, 1.0f, 801 * ms, false), 4);  // fixed: passed on
  // A fixed setting also clears the automatic choice, leaving 0.
  EXPECT_EQ(p.autoScale(), 0);
  app::RenderScalePicker soft;
  // With the last argument set the automatic choice stays at 1 even for a magnification of 5,
  // while a fixed setting is still passed on.
  EXPECT_EQ(soft.pick(0, 5.0f, 0, true), 1);
  EXPECT_EQ(soft.pick(4, 5.0f, 0, true), 4);
}

// Returns the checked or the grayed mark of a command, or -1 when the list has no entry for it. A
// missing mark thus fails a check for 0 as well as one for 1.
int markOf(const std::vector<app::MenuMark>& marks, int id, bool checked) {
  for (const app::MenuMark& m : marks)
    if (m.id == id) return checked ? m.checked : m.grayed;
  return -1;
}

TEST(Menu, MarksFollowTheGameStateAndTheSettings) {
  app::Settings s;
  // The second argument is the game's state. The checks below tie 0 to Run grayed, 1 to ready to
  // run, 2 to running and 3 to paused.
  auto marks = app::menuMarks(s, 1, false);
  EXPECT_EQ(markOf(marks, app::kCmdRun, false), 0);
  EXPECT_EQ(markOf(marks, app::kCmdPause, false), 1);
  EXPECT_EQ(markOf(marks, app::kCmdSize1 + 1, true), 1);  // 2 x (800 x 960)
  EXPECT_EQ(markOf(marks, app::kCmdOtherSize, true), 0);
  EXPECT_EQ(markOf(marks, app::kCmdSmallSize0 + 1, true), 1);  // 0.3
  EXPECT_EQ(markOf(marks, app::kCmdCorner0, false), 1);        // grayed outside layout 2
  EXPECT_EQ(markOf(marks, app::kCmdGap0, true), 1);
  for (const app::MenuMark& m : marks) {
    if (m.id == app::kCmdSize1 + 1) {
      EXPECT_EQ(m.text, L"2 x  (800 x 960)");
    }
  }
  marks = app::menuMarks(s, 2, false);
  EXPECT_EQ(markOf(marks, app::kCmdRun, false), 1);  // running: Run grayed
  EXPECT_EQ(markOf(marks, app::kCmdStop, false), 0);
  marks = app::menuMarks(s, 3, false);
  EXPECT_EQ(markOf(marks, app::kCmdRun, false), 0);  // paused: Run resumes
  EXPECT_EQ(markOf(marks, app::kCmdPause, true), 1);
  marks = app::menuMarks(s, 0, false);
  EXPECT_EQ(markOf(marks, app::kCmdRun, false), 1);
  // 801 is no multiple of the 400 x 480 base size, so the mark moves to the other-size entry.
  s.windowWidth = 801;
  marks = app::menuMarks(s, 1, false);
  EXPECT_EQ(markOf(marks, app::kCmdOtherSize, true), 1);
  // 0.33 equals none of the four offered sizes, so no entry may be checked, not even the nearest
  // one, 0.3.
  s.smallSize = 0.33f;
  s.layout = 2;
  s.gap = 8;
  marks = app::menuMarks(s, 1, false);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(markOf(marks, app::kCmdSmallSize0 + i, true), 0);
  EXPECT_EQ(markOf(marks, app::kCmdCorner0, false), 0);
  EXPECT_EQ(markOf(marks, app::kCmdGap0 + 1, true), 1);
  EXPECT_EQ(markOf(marks, app::kCmdGap0 + 1, false), 1);  // grayed in layout 2
}

TEST(Menu, LayoutCommandsKeepTheWindowsScale) {
  app::Settings s;
  // The default window is 800 x 960, twice 400 x 480. Layout 1 is 720 x 240 at scale 1, so keeping
  // the scale of 2 gives 1440 x 480.
  ASSERT_TRUE(app::applySettingsCommand(s, app::kCmdLayout0 + 1, false));
  EXPECT_EQ(s.windowWidth, 1440);
  EXPECT_EQ(s.windowHeight, 480);
  app::Settings f;
  ASSERT_TRUE(app::applySettingsCommand(f, app::kCmdLayout0 + 1, true));
  EXPECT_EQ(f.layout, 1);
  EXPECT_EQ(f.windowWidth, 800);  // fullscreen: the stored size stays
  app::Settings t;
  t.windowWidth = 800;
  t.windowHeight = 480;
  t.layout = 3;
  app::switchLayout(t, 0, false);
  EXPECT_EQ(t.windowWidth, 800);
  EXPECT_EQ(t.windowHeight, 960);
  app::Settings w;
  ASSERT_TRUE(app::applySettingsCommand(w, app::kCmdSize1 + 2, false));
  EXPECT_TRUE(w.windowWidth == 1200 && w.windowHeight == 1440);
  ASSERT_TRUE(app::applySettingsCommand(w, app::kCmdGap0 + 2, false));
  EXPECT_EQ(w.gap, 24);
  // Opening a game is no settings command. The false result leaves it to the caller.
  EXPECT_FALSE(app::applySettingsCommand(w, app::kCmdOpen, false));
}

TEST(Menu, TreeIsBalancedAndHoldsEveryCommandOnce) {
  int depth = 0, popups = 0;
  std::vector<int> ids;
  for (const app::MenuRow& r : app::menuRows()) {
    if (r.kind == app::MenuRow::Popup) ++depth, ++popups;
    if (r.kind == app::MenuRow::End) --depth;
    // Checked after every row, since an End before its Popup could still add up to a depth of zero
    // at the last row.
    ASSERT_GE(depth, 0);
    if (r.kind == app::MenuRow::Item) ids.push_back(r.id);
  }
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(popups, 13);
  // adjacent_find sees only neighbouring duplicates and binary_search needs order, so both checks
  // rely on this sort.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_FALSE(std::binary_search(ids.begin(), ids.end(), int(app::kCmdSelfTest)));
}

TEST(ScreenshotNames, NeverReplaceAFile) {
  // The process id keeps test programs that run at the same time out of each other's folder.
  const fs::path dir =
      fs::temp_directory_path() / ("corvala-shots-" + std::to_string(host::currentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string base = app::screenshotBaseName({2026, 1, 2, 3, 4, 5});
  EXPECT_EQ(base, "Corvala-20260102-030405");
  EXPECT_EQ(app::claimScreenshotPath(dir, base), dir / "Corvala-20260102-030405.png");
  // Nothing was saved between the two calls, so the first one must itself have created the file to
  // reserve the name.
  EXPECT_EQ(app::claimScreenshotPath(dir, base), dir / "Corvala-20260102-030405-2.png");
  // Numbers 3 to 99 are taken here. With the two names claimed above, no candidate is left.
  for (int i = 3; i <= 99; ++i)
    std::ofstream(dir / (base + "-" + std::to_string(i) + ".png")) << "mine";
  EXPECT_TRUE(app::claimScreenshotPath(dir, base).empty());  // no free name
  {
    std::ifstream in(dir / (base + "-99.png"));
    std::string text;
    in >> text;
    EXPECT_EQ(text, "mine");
  }
  // A folder that does not exist gives an empty path too, not an endless search.
  EXPECT_TRUE(app::claimScreenshotPath(dir / "missing" / "deeper", base).empty());
  fs::remove_all(dir);
}

TEST(OptionTable, EighteenOptionsThirteenOfThemTestOptions) {
  const wchar_t* names[] = {
      L"--import",     L"--import-to", L"--inspect",   L"--selftest",  L"--fit",  L"--layout",
      L"--size",       L"--fps60",     L"--mute",      L"--lang",      L"--fast", L"--data",
      L"--screenshot", L"--wait",      L"--autopress", L"--autotouch", L"--run",  L"--until"};
  int tests = 0;
  for (const wchar_t* n : names) {
    const app::OptionInfo* o = app::findOption(n);
    // Stops the test before the dereference below if an option is missing.
    ASSERT_NE(o, nullptr) << narrow(n);
    // test counts as 0 or 1, so the sum is the number of test options, leaving five ordinary ones.
    tests += o->test;
  }
  EXPECT_EQ(tests, 13);
  EXPECT_EQ(app::findOption(L"--until")->values, 1);
  // Names are matched with their case, so this one is unknown.
  EXPECT_EQ(app::findOption(L"--Run"), nullptr);
  EXPECT_EQ(app::findOption(L"--size")->values, 2);
  EXPECT_EQ(app::findOption(L"--import-to")->values, 2);
}

}  // namespace
