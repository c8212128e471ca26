// The runner with a game in the program's own game folder: the game thread started and
// stopped, its pictures, the speed line on a made-up clock, and the end error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/cart/import.h"
#include "core/kernel/runner.h"
#include "sample/sample.h"
#include "tests/fake_clock.h"
#include "tests/kernel_seam.h"

namespace {

using testutil::FakeClock;

// Where the made-up host time starts.
constexpr s64 kStartTime = 5000000000;

class RunnerGame : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::startCollecting();
    const cart::BuiltImage image = sample::image();
    const fs::path file = "sample.3ds";
    ASSERT_TRUE(cart::writeWholeFile(file, image.bytes.data(), image.bytes.size()));
    cart::Info info;
    std::string error;
    ASSERT_TRUE(cart::import(file, cart::ImportProgress(), info, error, gameDir(), true)) << error;
    refreshGameState();
  }
  void TearDown() override {
    stopGame();
    runner::setClock(nullptr);
    g_logSink = nullptr;
  }
};

TEST_F(RunnerGame, RunsPacedFramesAndReportsItsSpeed) {
  FakeClock clock;
  clock.t = kStartTime;
  clock.stopAfter = 610;
  runner::setClock(&clock);
  EXPECT_EQ(gameState(), GameState::Imported);
  setPaused(true);  // not running: nothing changes
  EXPECT_EQ(gameState(), GameState::Imported);
  std::string error;
  ASSERT_TRUE(startGame(error)) << error;
  EXPECT_EQ(gameState(), GameState::Running);
  EXPECT_TRUE(startGame(error));  // already running: nothing new starts
  clock.wait();
  stopGame();
  EXPECT_EQ(gameState(), GameState::Imported);
  // Each frame slept one frame period: the game took no host time.
  for (s64 s : clock.sleeps) ASSERT_EQ(s, runner::kFramePeriod);
  EXPECT_TRUE(
      seam::logged("speed: 602 frames in 10.0 s (100% of real time), 602 shown, 0 not "
                   "shown, 60 new pictures a second; a frame took 0.0 ms"));
  EXPECT_TRUE(seam::logged("game: frame 600"));
  EXPECT_FALSE(seam::logged("kernel: stopped"));
  u64 counter = 0;
  std::vector<u32> top, bottom;
  int w[2], h[2];
  ASSERT_TRUE(takeNewPictures(counter, top, bottom, w, h));
  EXPECT_EQ(counter, 610u);
  EXPECT_EQ(w[0], 400);
  EXPECT_EQ(w[1], 320);
  EXPECT_EQ(h[0], 240);
  EXPECT_EQ(top.size(), 400u * 240u);
  // The sample game's clear colours: RGB 32, 64, 128 on top, 128, 32, 64 below.
  EXPECT_EQ(top[0], 0xFF804020u);
  EXPECT_EQ(bottom[239 * 320 + 319], 0xFF402080u);
  EXPECT_FALSE(takeNewPictures(counter, top, bottom, w, h));
  std::string end;
  EXPECT_FALSE(takeEndError(end));
}

// After a pause the speed line counts only the frames since its end.
TEST_F(RunnerGame, PauseRestartsTheSpeedWindow) {
  FakeClock clock;
  clock.t = kStartTime;
  clock.stopAfter = 100 + 50 + 605;
  clock.onSleep = [](int n, s64) {
    if (n == 100) setPaused(true);
    if (n == 150) setPaused(false);  // 50 pause steps of 10 ms each
  };
  runner::setClock(&clock);
  std::string error;
  ASSERT_TRUE(startGame(error)) << error;
  clock.wait();
  stopGame();
  // 100 frames before the pause would have made 10 s with the pause's half second if they
  // were counted; the line counts the frames after it alone.
  EXPECT_EQ(seam::loggedCount("speed: "), 1);
  EXPECT_TRUE(seam::logged("speed: 602 frames in 10.0 s (100% of real time), 602 shown"));
  for (size_t i = 100; i < 150; ++i) EXPECT_EQ(clock.sleeps[i], runner::kPauseStep) << i;
}

TEST_F(RunnerGame, FastForwardReadsEverySecondFrame) {
  FakeClock clock;
  clock.t = kStartTime;
  clock.stopAfter = 20;
  runner::setClock(&clock);
  setFastForward(true);
  std::string error;
  ASSERT_TRUE(startGame(error)) << error;
  clock.wait();
  stopGame();
  setFastForward(false);
  for (s64 s : clock.sleeps) ASSERT_EQ(s, runner::kFastFramePeriod);
  u64 counter = 0;
  std::vector<u32> top, bottom;
  int w[2], h[2];
  ASSERT_TRUE(takeNewPictures(counter, top, bottom, w, h));
  EXPECT_EQ(counter, 10u);
}

TEST_F(RunnerGame, BootFailureIsTheEndError) {
  // An extended header whose stack is 2 GiB.
  std::vector<u8> exheader(2048, 0);
  std::FILE* f = std::fopen((gameDir() / "exheader.bin").string().c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fread(exheader.data(), 1, exheader.size(), f), exheader.size());
  std::fclose(f);
  exheader[0x1F] = 0x80;
  ASSERT_TRUE(cart::writeWholeFile(gameDir() / "exheader.bin", exheader.data(), exheader.size()));
  std::string error;
  ASSERT_TRUE(startGame(error)) << error;
  std::string end;
  for (int i = 0; i < 120000 && !takeEndError(end);
       ++i)  // two minutes at least, for a busy machine
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(end, "The game's code does not fit the layout its header gives.");
  EXPECT_EQ(gameState(), GameState::Running);  // until the shell stops it
  EXPECT_TRUE(takeEndError(end));              // and it stays until the next start
  stopGame();
  EXPECT_EQ(gameState(), GameState::Imported);
  EXPECT_TRUE(seam::logged("start: The game's code does not fit the layout its header gives."));
}

// A game that ends its process: the kernel's stop reason is the end error, with the reports.
TEST_F(RunnerGame, KernelStopIsTheEndError) {
  const u8 code[8] = {0x03, 0x00, 0x00, 0xEF, 0xFE, 0xFF, 0xFF, 0xEA};  // svc 0x03; b .
  ASSERT_TRUE(cart::writeWholeFile(gameDir() / "code.bin", code, sizeof code));
  std::string error;
  ASSERT_TRUE(startGame(error)) << error;
  std::string end;
  for (int i = 0; i < 120000 && !takeEndError(end);
       ++i)  // two minutes at least, for a busy machine
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(end, "the game ended its process (svcExitProcess)");
  stopGame();
  EXPECT_TRUE(seam::logged("kernel: stopped: the game ended its process (svcExitProcess)"));
  EXPECT_TRUE(seam::logged("thread 1 (main)"));
}

TEST_F(RunnerGame, NothingImported) {
  std::error_code ec;
  fs::remove_all(gameDir(), ec);
  refreshGameState();
  EXPECT_EQ(gameState(), GameState::NotImported);
  std::string error;
  EXPECT_FALSE(startGame(error));
  EXPECT_EQ(error, "No game is imported. Use File > Open Cartridge Image.");
}

}  // namespace
