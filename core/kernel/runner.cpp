// The runner: the game thread and the shell's interface to it.
#include "core/kernel/runner.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/cart/import.h"
#include "core/cart/info.h"
#include "core/host/power.h"
#include "core/kernel/boot.h"
#include "core/kernel/kernel.h"
#include "core/kernel/screens.h"
#include "core/memory.h"
#include "core/patches.h"
#include "core/render/renderer.h"
#include "core/util/stop_request.h"

namespace {

// The newest pair of pictures; index 0 is the top screen, 1 the bottom. Guarded by g_pictureLock.
// The counter grows by one with each published pair, so a reader that remembers it can tell a new
// pair from the one it has.
struct PictureExchange {
  std::vector<u32> top, bottom;
  int widths[2] = {0, 0};
  int heights[2] = {0, 0};
  u64 counter = 0;
};

// Guards the state, its cached flag and the thread handle below.
std::mutex g_stateLock;
bool g_stateCached = false;
GameState g_state = GameState::NotImported;
std::thread g_thread;

std::atomic<u8> g_pauseRequested{0}, g_gameEnded{0}, g_fastForward{0}, g_patchesChanged{0},
    g_held{0};
std::atomic<u64> g_holdFrame{0};

std::mutex g_pictureLock;
PictureExchange g_pictures;
// Shares g_pictureLock with the pictures; valid once g_gameEnded is set.
std::string g_endText;

struct SteadyClock : runner::Clock {
  s64 now() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleepUntil(s64 ns) override {
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
  }
};

SteadyClock g_steady;
runner::Clock* g_clock = &g_steady;

// Works the state out from what is on disk. Call with g_stateLock held.
void computeState() {
  // An import stopped between its final renames left the game beside its folder.
  cart::recoverGameFolder(gameDir());
  g_state = cart::isGameImported() ? GameState::Imported : GameState::NotImported;
  g_stateCached = true;
}

// The text is stored before the flag is raised, because takeEndError tests the flag first and then
// reads the text.
void endGame(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_pictureLock);
  g_endText = text;
  g_gameEnded.exchange(1);
}

}  // namespace

GameState gameState() {
  std::lock_guard<std::mutex> lock(g_stateLock);
  if (!g_stateCached) computeState();
  return g_state;
}

void refreshGameState() {
  std::lock_guard<std::mutex> lock(g_stateLock);
  // A running or paused game keeps its state: the disk can only tell Imported from NotImported.
  if (g_state != GameState::Running && g_state != GameState::Paused) computeState();
}

bool startGame(std::string& error) {
  const GameState state = gameState();
  if (state == GameState::Running || state == GameState::Paused) return true;
  cart::recoverGameFolder(gameDir());
  cart::Info info;
  if (!cart::loadGameInfo(info)) {
    error = "No game is imported. Use File > Open Cartridge Image.";
    return false;
  }
  // Requests left from an earlier game are cleared before the new thread exists, or it would leave
  // its loop at once. g_holdFrame is left alone, since it is set before the start.
  g_gameStopRequest.exchange(false);
  g_pauseRequested.exchange(0);
  g_gameEnded.exchange(0);
  g_held.exchange(0);
  {
    std::lock_guard<std::mutex> lock(g_pictureLock);
    g_endText.clear();
  }
  std::lock_guard<std::mutex> lock(g_stateLock);
  // Assigning to a std::thread that is still joinable would terminate the process.
  if (g_thread.joinable()) g_thread.join();  // a thread that ended by itself
  g_thread = std::thread(&runner::gameThread, gameDir());
  g_state = GameState::Running;
  return true;
}

void stopGame() {
  // The handle is moved out under the lock but joined without it, so gameState and the other state
  // calls are not blocked while the game winds down.
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(g_stateLock);
    thread = std::move(g_thread);
  }
  if (thread.joinable()) {
    g_gameStopRequest.exchange(true);
    thread.join();
  }
  // Nothing of the game runs any more; kernel and GPU work done outside a game (tests, tools)
  // must not see an old request.
  g_gameStopRequest.exchange(false);
  std::lock_guard<std::mutex> lock(g_stateLock);
  if (g_state == GameState::Running || g_state == GameState::Paused) g_state = GameState::Imported;
}

void setPaused(bool paused) {
  std::lock_guard<std::mutex> lock(g_stateLock);
  if (paused && g_state == GameState::Running) g_state = GameState::Paused;
  else if (!paused && g_state == GameState::Paused) g_state = GameState::Running;
  // Derived from the resulting state, not from the argument: pausing while nothing runs leaves the
  // request at 0.
  g_pauseRequested.exchange(g_state == GameState::Paused ? 1 : 0);
}

void holdAtFrame(u64 frame) { g_holdFrame.exchange(frame); }

bool heldFrameShown() { return g_held.load() != 0; }

void setFastForward(bool on) { g_fastForward.exchange(on ? 1 : 0); }

bool fastForward() { return g_fastForward.load() != 0; }

void setPatch(bool on) {
  // Only the choice is recorded here; the game thread applies it to the game's code between two
  // frames.
  patches::set(patches::kFps60, on);
  g_patchesChanged.exchange(1);
}

bool takeNewPictures(u64& counter, std::vector<u32>& top, std::vector<u32>& bottom, int widths[2],
                     int heights[2]) {
  std::lock_guard<std::mutex> lock(g_pictureLock);
  // The counter starts at 0, so a caller starting with 0 gets nothing until the first pair is
  // published.
  if (g_pictures.counter == counter) return false;
  top = g_pictures.top;
  bottom = g_pictures.bottom;
  for (int i = 0; i < 2; ++i) {
    widths[i] = g_pictures.widths[i];
    heights[i] = g_pictures.heights[i];
  }
  counter = g_pictures.counter;
  return true;
}

bool takeEndError(std::string& text) {
  // The flag is not consumed: further calls keep returning true until startGame clears it.
  if (!g_gameEnded.load()) return false;
  std::lock_guard<std::mutex> lock(g_pictureLock);
  text = g_endText;
  return true;
}

void disablePowerThrottling() { host::disablePowerThrottling(); }

namespace runner {

void setClock(Clock* clock) { g_clock = clock ? clock : &g_steady; }

void requestStop() { g_gameStopRequest.exchange(true); }

// Fast forward halves the period and skips every second readout. Otherwise a readout is skipped
// when the frame ends more than kLateLimit after the old deadline, at most three times in a row. A
// frame that starts on its deadline and takes 70 ms makes the next readout skip; the new deadline
// is then about 53 ms past, so -1 lets the game catch up without sleeping.
s64 Pacer::endFrame(s64 now, bool fast) {
  if (fast) {
    deadline += kFastFramePeriod;
    fastToggle = !fastToggle;
    skip = fastToggle;
    lateRun = 0;
  } else {
    skip = lateRun < kSkipLimit && now > deadline + kLateLimit;
    lateRun = skip ? lateRun + 1 : 0;
    deadline += kFramePeriod;
  }
  if (now < deadline) return deadline;
  // Too far behind to catch up: after a 200 ms frame the deadline is about 183 ms past, so pacing
  // restarts from now instead of rushing through the lost frames.
  if (now - deadline >= kResyncLimit) deadline = now;
  return -1;
}

void gameThread(const fs::path& folder) {
  std::string error;
  if (!kernel::boot(folder, error)) {
    logf("start: %s", error.c_str());
    endGame(error);
    return;
  }
  startRenderer();
  Clock& clock = *g_clock;
  Pacer pacer;
  pacer.deadline = clock.now();
  s64 windowStart = pacer.deadline;
  u32 swapsAtStart = swapCount(0);
  u64 frames = 0, shown = 0, notShown = 0, total = 0;
  // Read once, so a later holdAtFrame affects the next start only.
  const u64 holdFrame = g_holdFrame.load();
  s64 frameTime = 0, pictureTime = 0;
  // Swapped with the shown pictures each frame, so their storage is used again.
  std::vector<u32> top, bottom;
  while (!g_gameStopRequest.load()) {
    if (g_pauseRequested.load()) {
      while (g_pauseRequested.load() && !g_gameStopRequest.load()) {
        clock.sleepUntil(clock.now() + kPauseStep);
        // The deadline and the report window move along with the clock, so a pause counts neither
        // as lateness nor as slow speed.
        pacer.deadline = windowStart = clock.now();
        swapsAtStart = swapCount(0);
      }
      if (g_gameStopRequest.load()) break;
      // The frame about to run is the first of the new window.
      frames = 1;
      shown = notShown = 0;
      frameTime = pictureTime = 0;
    } else {
      frames += 1;
    }
    if (g_patchesChanged.exchange(0) && kernel::g_codeSize != 0)
      patches::applyToMemory(memory::ptr(kernel::g_codeAddr), kernel::g_codeAddr,
                             kernel::g_codeSize);
    const s64 t0 = clock.now();
    // False means the kernel stopped. A stop request only shortens the slice and still returns
    // true; the loop condition then ends the game.
    if (!kernel::run(kFrameTicks)) {
      // Must finish before the lock below is taken: endGame locks the same mutex, which one thread
      // cannot lock twice.
      endGame(kernel::stopReason());
      std::lock_guard<std::mutex> lock(g_pictureLock);
      logf("%s", kernel::threadReport().c_str());
      logf("%s", kernel::missingReport().c_str());
      break;
    }
    const s64 t1 = clock.now();
    frameTime += t1 - t0;
    // Counts from 1, and only when a frame is to be held; unlike `frames`, `total` is never reset.
    const bool hold = holdFrame != 0 && ++total == holdFrame;
    if (!pacer.skip || hold) {
      int widths[2], heights[2];
      readScreen(0, top, widths[0], heights[0]);
      readScreen(1, bottom, widths[1], heights[1]);
      pictureTime += clock.now() - t1;
      // Both screens were read before locking, so the shell waits only for the sizes and two
      // swaps.
      std::lock_guard<std::mutex> lock(g_pictureLock);
      for (int i = 0; i < 2; ++i) {
        g_pictures.widths[i] = widths[i];
        g_pictures.heights[i] = heights[i];
      }
      g_pictures.top.swap(top);
      g_pictures.bottom.swap(bottom);
      g_pictures.counter += 1;
      shown += 1;
      if (hold) g_held.exchange(1);
    } else {
      notShown += 1;
    }
    const s64 now = clock.now();
    // The percentage is against 60 frames a second: 600 frames in 10 s give 100%, 1200 give 200%.
    if (now - windowStart >= kReportPeriod) {
      const double seconds = double(now - windowStart) / 1e9;
      logf(
          "speed: %llu frames in %.1f s (%.0f%% of real time), %llu shown, %llu not shown, %.0f "
          "new pictures a second; a frame took %.1f ms (game and its drawing), a picture %.1f ms",
          static_cast<unsigned long long>(frames), seconds, double(frames) * 100 / 60 / seconds,
          static_cast<unsigned long long>(shown), static_cast<unsigned long long>(notShown),
          double(swapCount(0) - swapsAtStart) / seconds, double(frameTime) / 1e6 / double(frames),
          shown ? double(pictureTime) / 1e6 / double(shown) : 0.0);
      windowStart = clock.now();
      swapsAtStart = swapCount(0);
      frames = shown = notShown = 0;
      frameTime = pictureTime = 0;
    }
    // No further frame runs, so the held picture stays the newest until the stop.
    if (hold) {
      while (!g_gameStopRequest.load()) clock.sleepUntil(clock.now() + kPauseStep);
      break;
    }
    // The clock is read again so that the readout and the report count towards the frame's time.
    const s64 wake = pacer.endFrame(clock.now(), g_fastForward.load() != 0);
    if (wake >= 0) clock.sleepUntil(wake);
  }
  kernel::shutdown();
  stopRenderer();
}

}  // namespace runner
