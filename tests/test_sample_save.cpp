// The sample game's files through the runner: the text from its RomFS, its save data formatted
// on the first run, a record saved at every press of A, and that record loaded on the next run.
#include <gtest/gtest.h>

#include "core/cart/import.h"
#include "core/kernel/pad_state.h"
#include "core/kernel/runner.h"
#include "sample/sample.h"
#include "tests/fake_clock.h"
#include "tests/kernel_seam.h"

namespace {

// Runs the game for a number of frames; A is down for five frames after each of pressAt.
void runFrames(int frames, std::vector<int> pressAt) {
  testutil::FakeClock clock;
  clock.stopAfter = frames;
  clock.onSleep = [pressAt = std::move(pressAt)](int frame, s64) {
    PadState pad;
    for (int at : pressAt)
      if (frame >= at && frame < at + 5) pad.buttons = 1;
    setPadState(pad);
  };
  runner::setClock(&clock);
  std::string error;
  ASSERT_TRUE(startGame(error)) << error;
  clock.wait();
  stopGame();
  runner::setClock(nullptr);
  setPadState(PadState{});
}

TEST(SampleSave, TheSaveSurvivesASecondRun) {
  testutil::startCollecting();
  const cart::BuiltImage image = sample::image();
  ASSERT_TRUE(cart::writeWholeFile("sample.3ds", image.bytes.data(), image.bytes.size()));
  cart::Info info;
  std::string error;
  ASSERT_TRUE(cart::import("sample.3ds", cart::ImportProgress(), info, error, gameDir(), true))
      << error;
  std::error_code ec;
  fs::remove_all(userDir() / "save", ec);
  refreshGameState();

  runFrames(120, {30, 60});
  EXPECT_TRUE(seam::logged("game: romfs readme.txt: Corvala sample RomFS: this text"));
  EXPECT_TRUE(seam::logged("fs: OpenArchive 0x4 -> C8A04554"));
  EXPECT_TRUE(seam::logged("game: save data formatted"));
  EXPECT_TRUE(seam::logged("game: no save record yet"));
  EXPECT_TRUE(seam::logged("game: saved: 1 presses"));
  EXPECT_TRUE(seam::logged("game: saved: 2 presses"));
  EXPECT_FALSE(seam::logged("failed"));

  seam::logLines().clear();
  runFrames(60, {});
  EXPECT_FALSE(seam::logged("game: save data formatted"));
  EXPECT_FALSE(seam::logged("C8A04554"));
  int frame = 0;
  for (const std::string& line : seam::logLines())
    if (std::sscanf(line.c_str(), "game: save record loaded: 2 presses, the last at frame %d",
                    &frame) == 1)
      break;
  EXPECT_GT(frame, 60) << "no record of two presses loaded";
  testutil::stopCollecting();
}

}  // namespace
