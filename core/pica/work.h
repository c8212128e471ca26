#pragma once
// The bounds of the GPU's work: what one command list may do in all, and the stop request that
// the long GPU loops look at between batches (never inside the vertex program itself, so its
// speed does not suffer).
#include <atomic>

#include "common.h"
#include "core/util/stop_request.h"

namespace pica {

// The most one command list (with everything it jumps to and the flush at its end) may do: draws,
// vertices loaded or shaded, vertex-program steps, triangles queued and pixels of the queued
// triangles' boxes. Past any of them the list's remaining draws are left out, with a log line.
// A heavy frame of a real game stays far below each.
struct ListLimits {
  u64 draws = 16384;
  u64 vertices = u64(1) << 21;
  u64 steps = u64(1) << 28;
  u64 triangles = u64(1) << 21;
  u64 pixels = u64(1) << 27;
};
// The limits in force; tests and benchmarks may lift them to see the stop request alone at work.
extern ListLimits g_listLimits;

// Why a list's draws are left out.
enum class WorkCut : u8 { None = 0, Budget = 1, Stop = 2 };

// The work of the command list being walked. The counters other than `steps` are the game
// thread's; workers add to `steps` and read `cut`.
struct ListWork {
  bool active = false;  // a command list is being walked; outside one nothing is counted
  std::atomic<u8> cut{0};
  u64 draws = 0, vertices = 0, triangles = 0, pixels = 0;
  std::atomic<u64> steps{0};
};
extern ListWork g_listWork;

// Worker-safe: the current draws should end (a stop was asked for, or the list's work is spent).
inline bool workOver() {
  return gameStopRequested() || g_listWork.cut.load(std::memory_order_relaxed) != 0;
}

// The counting of one command list: begin before its first command, end after its flush.
void beginListWork();
void endListWork();
// Game thread: ends the list's draws for `why`, logging once per list. `what` names the budget.
void cutListWork(WorkCut why, const char* what = nullptr);
// Game thread, at the start of a draw of `vertices`: false when it must be left out (the stop
// request, or the list's draws or vertices spent).
bool chargeDraw(u64 vertices);
// Game thread, after shading: false when the draw must be left out (the stop request, or the
// list's vertex-program steps spent).
bool checkShading();
// Game thread, for each triangle queued: false when it must be left out.
inline bool chargeTriangle() {
  if (!g_listWork.active) return true;
  if (g_listWork.cut.load(std::memory_order_relaxed) != 0) return false;
  if (++g_listWork.triangles > g_listLimits.triangles) {
    cutListWork(WorkCut::Budget, "triangles");
    return false;
  }
  return true;
}
// Game thread, for each triangle about to be rasterized with a box of `pixels`: false when it
// must be left out.
bool chargePixels(u64 pixels);
// Game thread: charges the boxes of several triangles, `pixels` in all, when chargePixels would
// let every one of them through (always when nothing is counted); false, charging nothing,
// when they must be charged one by one.
bool chargeAllPixels(u64 pixels);

}  // namespace pica
