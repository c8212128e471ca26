#pragma once
// The runner: the game thread with its 60 Hz frame loop, and the small interface the shell
// drives it through (state, start, stop, pause, fast forward, the frame-limiter patch, the
// newest pictures and the text that ended the game).
#include <string>
#include <vector>

#include "common.h"

enum class GameState : u32 { NotImported = 0, Imported = 1, Running = 2, Paused = 3 };

GameState gameState();
void refreshGameState();
bool startGame(std::string& error);
void stopGame();
void setPaused(bool paused);
void setFastForward(bool on);
bool fastForward();  // as last set
void setPatch(bool on);
// True when the picture counter moved past `counter`; then both pictures and their sizes are
// copied out and `counter` takes the new value.
bool takeNewPictures(u64& counter, std::vector<u32>& top, std::vector<u32>& bottom, int widths[2],
                     int heights[2]);
// Automated screenshots: the game thread shows the picture of its frame `frame` (counted from
// the start; 0 for none) whatever the pacing would skip, then waits until it is stopped, so that
// the picture taken is the same frame's in every run. Set before startGame.
void holdAtFrame(u64 frame);
// True once the held frame's picture is the newest.
bool heldFrameShown();
// True once the game has ended by itself; `text` then holds why.
bool takeEndError(std::string& text);
void disablePowerThrottling();

namespace runner {

constexpr u64 kFrameTicks = 4468530;
constexpr s64 kFramePeriod = 16666666;
constexpr s64 kFastFramePeriod = 8333333;
constexpr s64 kLateLimit = 66666664;
constexpr u32 kSkipLimit = 3;
constexpr s64 kResyncLimit = 133333329;
constexpr s64 kPauseStep = 10000000;
constexpr s64 kReportPeriod = 10000000000;

// Host time in nanoseconds and sleeping until a moment of it. The game thread uses the steady
// clock unless a test puts its own in place.
struct Clock {
  virtual ~Clock() = default;
  virtual s64 now() = 0;
  virtual void sleepUntil(s64 ns) = 0;
};
// Null restores the steady clock. Only while no game thread runs.
void setClock(Clock* clock);

// The pacing of one frame: whether the next readout is skipped, and the deadline.
struct Pacer {
  s64 deadline = 0;
  bool skip = false;
  u32 lateRun = 0;
  bool fastToggle = false;
  // The frame ended at `now`; returns the moment to sleep until, or -1 for no sleep.
  s64 endFrame(s64 now, bool fast);
};

// The game thread's body, given the game folder (runs on the calling thread).
void gameThread(const fs::path& folder);
// Asks a running game thread to leave its loop (what stopGame does before it joins).
void requestStop();

}  // namespace runner
