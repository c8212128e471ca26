// The command-line front end on Linux: the one-shot jobs, and running the imported game without
// a window, driven as the Windows shell's idle loop drives it but paced at 60 Hz in place of
// vertical sync.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "core/app/options.h"
#include "core/app/screenshot.h"
#include "core/arm/engine.h"
#include "core/cart/oneshot.h"
#include "core/host/path.h"
#include "core/kernel/pad_state.h"
#include "core/kernel/runner.h"

namespace {

std::atomic<bool> g_interrupted{false};

void onInterrupt(int) { g_interrupted = true; }

const char kUsage[] =
    "usage: corvala --import IMAGE | --import-to IMAGE FOLDER | --inspect IMAGE | --selftest\n"
    "       corvala [--run] [--wait N] [--screenshot PNG] [--lang N] [--data DIR] [--fast]\n"
    "               [--fps60 N] [--autopress SECONDS] [--autotouch SECONDS]\n";

// Runs the imported game until it ends, the deadline passes, the screenshot is taken or the
// user interrupts; the exit code as the shell gives it in automation mode.
int runGame(const app::CommandLine& cl) {
  using clock = std::chrono::steady_clock;
  if (gameState() == GameState::NotImported) {
    logf("No game is imported. Import one first: corvala --import IMAGE");
    return 1;
  }
  if (cl.fps60 >= 0) setPatch(cl.fps60 != 0);
  if (cl.fast) setFastForward(true);
  std::string error;
  if (!startGame(error)) {
    logf("%s", error.c_str());
    return 1;
  }
  const auto start = clock::now();
  const auto deadline = start + std::chrono::milliseconds(cl.waitMilliseconds);
  app::Automation automation(cl.autopressPeriod, cl.autotouchPeriod);
  u64 pictures = 0;
  std::vector<u32> top, bottom;
  int widths[2] = {0, 0}, heights[2] = {0, 0};
  int screenshotFrames = cl.screenshotFrames;
  auto next = start;
  for (;;) {
    PadState pad;
    automation.apply(pad, std::chrono::duration<double>(clock::now() - start).count());
    setPadState(pad);
    takeNewPictures(pictures, top, bottom, widths, heights);
    std::string text;
    if (takeEndError(text)) {
      stopGame();
      logf("the game stopped: %s", text.c_str());
      return 1;
    }
    // As the shell's automatic screenshot: after ten passes, or at the --wait deadline.
    const bool due = cl.waitMilliseconds ? clock::now() >= deadline
                                         : screenshotFrames > 0 && --screenshotFrames == 0;
    if (due) {
      if (!cl.screenshotPath.empty())
        app::saveScreens(cl.screenshotPath, cl, top, widths[0], heights[0], bottom, widths[1],
                         heights[1]);
      break;
    }
    if (g_interrupted) break;
    next += std::chrono::nanoseconds(16666667);
    const auto now = clock::now();
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  }
  stopGame();
  logf("the game ran for %.1f s and was stopped",
       std::chrono::duration<double>(clock::now() - start).count());
  return 0;
}

// --screenshot without --run: the empty screens, at the --wait deadline when one is given.
int emptyScreenshot(const app::CommandLine& cl) {
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(cl.waitMilliseconds);
  while (!g_interrupted && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  app::saveScreens(cl.screenshotPath, cl, {}, 0, 0, {}, 0, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  arm::readEnvironmentOptions();
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; i++) args.push_back(host::argumentText(argv[i]));
  int code = 0;
  if (cart::runOneShotJob(args, code)) return code;
  const app::CommandLine cl = app::readCommandLine(args);
  if (!cl.startsGame() && !cl.screenshotPath.empty()) return emptyScreenshot(cl);
  if (args.empty() || !cl.startsGame()) {
    std::fputs(kUsage, stderr);
    return args.empty() ? 1 : 0;
  }
  disablePowerThrottling();
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  return runGame(cl);
}
