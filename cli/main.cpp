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
#include "core/arm/engine.h"
#include "core/cart/oneshot.h"
#include "core/host/path.h"
#include "core/kernel/pad_state.h"
#include "core/kernel/runner.h"
#include "core/util/png.h"

namespace {

std::atomic<bool> g_interrupted{false};

void onInterrupt(int) { g_interrupted = true; }

const char kUsage[] =
    "usage: corvala --import IMAGE | --import-to IMAGE FOLDER | --inspect IMAGE | --selftest\n"
    "       corvala [--run] [--wait N] [--screenshot PNG] [--lang N] [--data DIR] [--fast]\n"
    "               [--fps60 N] [--autopress SECONDS] [--autotouch SECONDS]\n";

// The screenshot without a window: the top screen above the bottom one, which is centred.
void saveScreenshot(const fs::path& path, const std::vector<u32>& top,
                    const std::vector<u32>& bottom, const int widths[2], const int heights[2]) {
  constexpr int kWidth = 400, kHeight = 480;
  std::vector<u32> picture(size_t(kWidth) * kHeight, 0xFF000000u);
  auto place = [&](const std::vector<u32>& screen, int w, int h, int x0, int y0) {
    if (w <= 0 || h <= 0 || screen.size() < size_t(w) * size_t(h)) return;
    for (int y = 0; y < h && y0 + y < kHeight; ++y)
      for (int x = 0; x < w && x0 + x < kWidth; ++x)
        picture[size_t(y0 + y) * kWidth + size_t(x0 + x)] =
            screen[size_t(y) * size_t(w) + size_t(x)];
  };
  place(top, widths[0], heights[0], 0, 0);
  place(bottom, widths[1], heights[1], (kWidth - widths[1]) / 2, 240);
  writePng(path, picture.data(), kWidth, kHeight);
}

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
        saveScreenshot(cl.screenshotPath, top, bottom, widths, heights);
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

}  // namespace

int main(int argc, char** argv) {
  arm::readEnvironmentOptions();
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; i++) args.push_back(host::argumentText(argv[i]));
  int code = 0;
  if (cart::runOneShotJob(args, code)) return code;
  const app::CommandLine cl = app::readCommandLine(args);
  if (args.empty() || !cl.startsGame()) {
    std::fputs(kUsage, stderr);
    return args.empty() ? 1 : 0;
  }
  disablePowerThrottling();
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  return runGame(cl);
}
