// The sample game as a whole program: imported, its game module built by the module build (code
// discovery, the generator, clang; under Wine the stand-in compiler makes a real DLL) and run
// compiled by the runner must say what the same run says in the interpreter, line for line, over
// the same frames with the same presses of button A on a made-up clock.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/app/options.h"
#include "core/arm/engine.h"
#include "core/cart/import.h"
#include "core/kernel/pad_state.h"
#include "core/kernel/runner.h"
#include "core/module/kit.h"
#include "recomp/build.h"
#include "sample/sample.h"
#include "tests/build/toolchain.h"
#include "tests/fake_clock.h"
#include "tests/helpers.h"

namespace {

constexpr int kFrames = 250;
constexpr double kAutopress = 1.0;  // --autopress 1: A held for the first 0.2 s of every second

struct GameRun {
  std::vector<std::string> game;  // the game's own lines, in order
  u64 compiledCalls = 0;
  u64 interpretedInstructions = 0;
};

// One run of the imported game from a fresh start: no save data, the pad released.
GameRun runGame() {
  std::error_code ec;
  fs::remove_all(userDir() / "save", ec);
  setPadState(PadState{});
  testutil::startCollecting();
  // Between frames the pad is set as --autopress would at that time.
  testutil::FakeClock clock;
  clock.t = 0;
  clock.stopAfter = kFrames;
  app::Automation automation{kAutopress, 0};
  clock.onSleep = [&automation](int, s64 t) {
    PadState pad;
    automation.apply(pad, double(t) / 1e9);
    setPadState(pad);
  };
  runner::setClock(&clock);
  const u64 calls = arm::g_stats.compiledCalls;
  const u64 instructions = arm::g_stats.interpretedInstructions;
  GameRun run;
  std::string error;
  EXPECT_TRUE(startGame(error)) << error;
  if (error.empty()) clock.wait();
  stopGame();
  runner::setClock(nullptr);
  testutil::stopCollecting();
  run.compiledCalls = arm::g_stats.compiledCalls - calls;
  run.interpretedInstructions = arm::g_stats.interpretedInstructions - instructions;
  for (const std::string& line : testutil::logLines())
    if (line.rfind("game: ", 0) == 0) run.game.push_back(line);
  std::string end;
  EXPECT_FALSE(takeEndError(end)) << end;
  return run;
}

TEST(RecompGame, CompiledSampleSaysWhatTheInterpreterSays) {
  ASSERT_TRUE(buildtest::prepareToolchain());
  const cart::BuiltImage image = sample::image();
  ASSERT_TRUE(cart::writeWholeFile("sample.3ds", image.bytes.data(), image.bytes.size()));
  cart::Info info;
  std::string error;
  ASSERT_TRUE(cart::import("sample.3ds", cart::ImportProgress(), info, error, gameDir(), true))
      << error;
  refreshGameState();
  std::error_code ec;
  fs::remove_all(recompDir(gameDir()), ec);

  const GameRun interpreted = runGame();
  EXPECT_TRUE(testutil::logged("kernel: no game module for this version of the game yet"));
  EXPECT_EQ(interpreted.compiledCalls, 0u);

  testutil::startCollecting();
  ASSERT_TRUE(buildGameModule(gameDir(), nullptr, nullptr, error)) << error;
  EXPECT_TRUE(testutil::logged(" built in "));
  testutil::stopCollecting();
  const GameRun compiled = runGame();
  EXPECT_TRUE(testutil::logged("kernel: game module game-"));
  EXPECT_FALSE(testutil::logged("everything runs in the interpreter"));
  EXPECT_GT(arm::linkedFunctionCount(), 40u);
  // The game's thread enters compiled code once and stays in it: its functions call each other
  // directly.
  std::printf(
      "interpreted run: %llu instructions interpreted; compiled run: %llu calls into "
      "compiled code, %llu instructions interpreted\n",
      static_cast<unsigned long long>(interpreted.interpretedInstructions),
      static_cast<unsigned long long>(compiled.compiledCalls),
      static_cast<unsigned long long>(compiled.interpretedInstructions));
  EXPECT_GE(compiled.compiledCalls, 1u);
  EXPECT_LT(compiled.interpretedInstructions * 100, interpreted.interpretedInstructions);

  // The run says enough to be worth comparing: its start, every press, every 60th frame.
  int presses = 0, seconds = 0;
  for (const std::string& line : interpreted.game) {
    presses += line.rfind("game: button A pressed at frame ", 0) == 0;
    seconds += line.rfind("game: frame ", 0) == 0;
  }
  EXPECT_EQ(presses, 5);
  EXPECT_EQ(seconds, kFrames / 60);
  EXPECT_EQ(compiled.game, interpreted.game);
  arm::unloadModule();
  fs::remove_all(recompDir(gameDir()), ec);
}

}  // namespace
