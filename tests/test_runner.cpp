// The runner's pacing with made-up times, and the command line the front ends share.
#include <gtest/gtest.h>

#include "core/app/options.h"
#include "core/kernel/options.h"
#include "core/kernel/runner.h"

namespace {

using runner::Pacer;

// An arbitrary start time well above zero, so that a returned wake time cannot be mistaken for the
// -1 that endFrame gives when there is nothing to wait for.
constexpr s64 kStart = 1000000000;

// Each call moves the deadline on by one kFramePeriod and returns it as the time to sleep until.
// The three frames end 1000 after the previous deadline, so small lateness must not add up: the
// third wake is kStart + 3 periods exactly.
TEST(Pacer, OnTimeFramesSleepToTheirDeadline) {
  Pacer p;
  p.deadline = kStart;
  for (int i = 1; i <= 3; ++i) {
    const s64 wake = p.endFrame(kStart + (i - 1) * runner::kFramePeriod + 1000, false);
    EXPECT_EQ(wake, kStart + i * runner::kFramePeriod);
    EXPECT_FALSE(p.skip);
  }
}

// Every frame later than the late limit: three readouts skipped, one read, three skipped.
TEST(Pacer, LateFramesSkipAtMostThreeReadoutsInARow) {
  Pacer p;
  p.deadline = kStart;
  std::string pattern;
  for (int i = 0; i < 8; ++i) {
    // The lateness is rebuilt from the current deadline in each round, so all eight frames are
    // late by the same amount, one unit past the limit.
    const s64 now = p.deadline + runner::kLateLimit + 1;
    const s64 before = p.deadline;
    EXPECT_EQ(p.endFrame(now, false), -1);
    // Not late enough to resynchronise: the deadline only steps on.
    EXPECT_EQ(p.deadline, before + runner::kFramePeriod);
    // skip tells whether the next readout is left out. After three skips in a row one is read even
    // though the frame is still late, so the picture keeps moving.
    pattern += p.skip ? 's' : 'r';
  }
  EXPECT_EQ(pattern, "sssrsssr");
  // Exactly at the late limit is not late.
  Pacer q;
  q.deadline = kStart;
  q.endFrame(kStart + runner::kLateLimit, false);
  EXPECT_FALSE(q.skip);
}

// The limit itself counts as far behind. A resynchronised pacer takes the present time as its
// deadline and drops the lost frames; one unit less and it keeps the stepped deadline and tries to
// catch up.
TEST(Pacer, ResynchroniseOnlyWhenFarBehind) {
  struct Case {
    s64 lateAfterStep;  // how far behind the stepped deadline the frame ends
    bool resync;
  };
  for (Case k : {Case{runner::kResyncLimit, true}, Case{runner::kResyncLimit - 1, false},
                 Case{runner::kResyncLimit + 5000000, true}}) {
    Pacer p;
    p.deadline = kStart;
    // endFrame steps the deadline before it compares, so the lateness is added on top of one whole
    // period.
    const s64 now = kStart + runner::kFramePeriod + k.lateAfterStep;
    EXPECT_EQ(p.endFrame(now, false), -1);
    EXPECT_EQ(p.deadline, k.resync ? now : kStart + runner::kFramePeriod) << k.lateAfterStep;
  }
}

TEST(Pacer, FastForwardReadsEverySecondFrame) {
  Pacer p;
  p.deadline = kStart;
  // A late run left over from normal speed, which the first fast frame has to clear.
  p.lateRun = 2;
  std::string pattern;
  for (int i = 1; i <= 6; ++i) {
    // The time passed in stays at kStart, so the wake times come from the deadline alone, one
    // kFastFramePeriod apart.
    EXPECT_EQ(p.endFrame(kStart, true), kStart + i * runner::kFastFramePeriod);
    EXPECT_EQ(p.lateRun, 0u);
    pattern += p.skip ? 's' : 'r';
  }
  EXPECT_EQ(pattern, "srsrsr");
}

TEST(CommandLine, ValuesAsTheShellReadsThem) {
  // --lang and --data write to this global and not to the returned CommandLine, so it is reset
  // here and again at the end to keep other tests apart.
  kernel::g_options = kernel::Options{};
  struct Case {
    std::vector<std::wstring> args;
    std::function<void(const app::CommandLine&)> check;
  };
  // Out-of-range numbers are limited (--fit 7 gives 2, --layout -3 gives 0), while --lang wraps to
  // a byte: 300 - 256 = 44. An option takes the next argument as its value whatever it is, so in
  // --fit --run the second word is read as the number 0 and does not start the game.
  const Case cases[] = {
      {{L"--fit", L"7"}, [](auto& c) { EXPECT_EQ(c.fit, 2); }},
      {{L"--layout", L"-3"}, [](auto& c) { EXPECT_EQ(c.layout, 0); }},
      {{L"--size", L"10", L"10"},
       [](auto& c) { EXPECT_TRUE(c.hasSize && c.width == 10 && c.height == 10); }},
      {{L"--size", L"10"}, [](auto& c) { EXPECT_FALSE(c.hasSize); }},
      {{L"--fit"}, [](auto& c) { EXPECT_TRUE(c.automation && c.fit == -1); }},
      {{L"--fit", L"--run"}, [](auto& c) { EXPECT_TRUE(c.fit == 0 && !c.run); }},
      {{L"--wait", L"0"}, [](auto& c) { EXPECT_EQ(c.waitMilliseconds, 1000u); }},
      {{L"--wait", L"1"}, [](auto& c) { EXPECT_EQ(c.waitMilliseconds, 1000u); }},
      {{L"--wait", L"abc"}, [](auto& c) { EXPECT_EQ(c.waitMilliseconds, 1000u); }},
      {{L"--wait", L"3"},
       [](auto& c) { EXPECT_TRUE(c.waitMilliseconds == 3000 && !c.startsGame()); }},
      {{L"--wait", L"3", L"--run"}, [](auto& c) { EXPECT_TRUE(c.startsGame()); }},
      {{L"--screenshot", L"a.png"}, [](auto& c) { EXPECT_EQ(c.screenshotFrames, 10); }},
      {{L"--until", L"game: frame 60"},
       [](auto& c) {
         EXPECT_TRUE(c.automation && c.untilLine == "game: frame 60" && !c.startsGame());
         // With --until alone the line ends the run, so the frame count is set out of reach and
         // there is no time limit.
         EXPECT_TRUE(c.screenshotFrames == 0x40000000 && c.waitMilliseconds == 0);
       }},
      {{L"--run", L"--until", L"game: région", L"--wait", L"300"},
       [](auto& c) {
         // The wide argument is kept as UTF-8: é becomes the two bytes C3 A9.
         EXPECT_TRUE(c.startsGame() && c.untilLine == "game: r\xc3\xa9gion");
         EXPECT_EQ(c.waitMilliseconds, 300000u);
       }},
      {{L"--lang", L"300"}, [](auto&) { EXPECT_EQ(kernel::g_options.language, 44); }},
      {{L"--data", L"dir"},
       [](auto& c) {
         EXPECT_TRUE(c.automation);
         EXPECT_EQ(kernel::g_options.dataFolder, fs::path("dir"));
       }},
      {{L"--fast", L"--fps60", L"1", L"--autopress", L"1.5", L"--autotouch", L"2"},
       [](auto& c) {
         EXPECT_TRUE(c.fast);
         EXPECT_EQ(c.fps60, 1);
         EXPECT_EQ(c.autopressPeriod, 1.5);
         EXPECT_EQ(c.autotouchPeriod, 2.0);
       }},
      {{L"--run", L"--unknown", L"--Run"},
       [](auto& c) { EXPECT_TRUE(c.run && !c.automation && c.startsGame()); }},
      {{}, [](auto& c) { EXPECT_TRUE(!c.automation && c.startsGame()); }},
  };
  for (const Case& k : cases) {
    // The trace names a failing case by its first argument; the empty command line has no args[0]
    // to read.
    SCOPED_TRACE(k.args.empty() ? std::string("(none)") : narrow(k.args[0]));
    k.check(app::readCommandLine(k.args));
  }
  kernel::g_options = kernel::Options{};
}

// --autopress 1 presses A during the first 0.2 s of every second; --autotouch 1 touches the
// middle of the screen half a period later.
TEST(Automation, PressesAndTouchesOnTheirClocks) {
  app::Automation a(1, 1);
  struct Case {
    double t;
    bool pressed, touched;
  };
  // Times next to an edge stay 0.01 s away from it, because values such as 10.2 have no exact
  // double and rounding could decide the result.
  for (Case k : {Case{10.0, true, false}, Case{10.19, true, false}, Case{10.21, false, false},
                 Case{10.5, false, true}, Case{10.69, false, true}, Case{10.71, false, false},
                 Case{11.05, true, false}}) {
    PadState pad;
    a.apply(pad, k.t);
    EXPECT_EQ(pad.buttons == 1, k.pressed) << k.t;
    EXPECT_EQ(pad.touching == 1, k.touched) << k.t;
    if (k.touched) {
      EXPECT_TRUE(pad.touchX == 160 && pad.touchY == 120);
    }
  }
  // A period of 0 turns a clock off. Time 0 is tried because a running clock would press A at the
  // start of its period.
  app::Automation off(0, 0);
  PadState pad;
  off.apply(pad, 0);
  EXPECT_EQ(pad.buttons, 0u);
  EXPECT_EQ(pad.touching, 0);
}

}  // namespace
