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
#include "core/app/oneshot.h"
#include "core/app/options.h"
#include "core/app/screenshot.h"
#include "core/arm/engine.h"
#include "core/host/path.h"
#include "core/kernel/audio_ring.h"
#include "core/kernel/pad_state.h"
#include "core/kernel/runner.h"
#include "recomp/build.h"

namespace {

std::atomic<bool> g_interrupted{false};

void onInterrupt(int) { g_interrupted = true; }

// The game's sound, taken out of the audio ring as a sound thread would take it; this program
// has no sound output, so it only counts the frames.
struct SoundCount {
  std::vector<s16> buffer = std::vector<s16>(2 * 2048);
  unsigned long long frames = 0, audible = 0;
  void drain() {
    while (int n = g_audioRing.pop(buffer.data(), 2048)) {
      frames += u64(n);
      for (int i = 0; i < n; ++i) audible += (buffer[2 * i] | buffer[2 * i + 1]) != 0;
    }
  }
  void report() {
    drain();
    logf("sound: %llu frames from the game, %llu of them not silent", frames, audible);
  }
};

const char kUsage[] =
    "usage: corvala --import IMAGE | --import-to IMAGE FOLDER | --inspect IMAGE | --selftest\n"
    "       corvala [--run] [--wait N] [--until LINE] [--screenshot PNG] [--lang N] [--data DIR]\n"
    "               [--fast] [--fps60 N] [--autopress SECONDS] [--autotouch SECONDS]\n";

// As the Windows program's Run command: the game module is built first when it is missing or
// stale, its stages shown as they change; an interrupt cancels the build. False when the build
// failed or was cancelled (logged).
bool prepareModule() {
  if (isModuleReady(gameDir())) return true;
  BuildProgress progress;
  progress.stage = -1;
  std::atomic<bool> finished{false};
  std::string error;
  bool ok = false;
  std::thread worker([&] {
    try {
      ok = buildGameModule(gameDir(), &progress, &g_interrupted, error);
    } catch (const std::exception& e) {
      error = std::string("The build stopped: ") + e.what();
    } catch (...) {
      error = "The build stopped unexpectedly.";
    }
    finished.exchange(true);
  });
  std::string shown;
  for (;;) {
    const bool last = finished.load();
    const std::string text = buildStageText(progress);
    if (!text.empty() && text != shown) logf("build: %s", text.c_str());
    if (!text.empty()) shown = text;
    if (last) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  worker.join();
  if (!ok) logf("build failed: %s", g_interrupted ? "Cancelled." : error.c_str());
  return ok;
}

// Runs the imported game until it ends, the deadline passes, the screenshot is taken or the
// user interrupts; the exit code as the shell gives it in automation mode.
int runGame(const app::CommandLine& cl) {
  using clock = std::chrono::steady_clock;
  if (gameState() == GameState::NotImported) {
    logf("No game is imported. Import one first: corvala --import IMAGE");
    return 1;
  }
  if (!prepareModule()) return 1;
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
  SoundCount sound;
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
    sound.drain();
    std::string text;
    if (takeEndError(text)) {
      stopGame();
      sound.report();
      logf("the game stopped: %s", text.c_str());
      return 1;
    }
    // As the shell's automatic screenshot: once the --until line is logged, at the --wait
    // deadline, or else after ten passes.
    const bool due =
        logWatchSeen() || (cl.waitMilliseconds ? clock::now() >= deadline
                                               : cl.untilLine.empty() && screenshotFrames > 0 &&
                                                     --screenshotFrames == 0);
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
  sound.report();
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
  setLogWatch(cl.untilLine);
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  return runGame(cl);
}
