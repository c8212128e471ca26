// The bounds of one command list's work and the stop request's cut.
#include "core/pica/work.h"

namespace pica {

ListWork g_listWork;
ListLimits g_listLimits;

namespace {

// A hostile game may cut every list it sends: only the first few cuts are logged.
int g_budgetLines = 16;

}  // namespace

// Clears the counters and any earlier cut, but not the number of log lines left, which is shared
// by all lists.
void beginListWork() {
  ListWork& w = g_listWork;
  w.active = true;
  w.cut.store(0, std::memory_order_relaxed);
  w.draws = w.vertices = w.triangles = w.pixels = 0;
  w.steps.store(0, std::memory_order_relaxed);
}

// Clearing the cut matters for work done outside a list, since workOver would otherwise go on
// reporting the last list's cut. The counters keep their values until the next begin.
void endListWork() {
  g_listWork.active = false;
  g_listWork.cut.store(0, std::memory_order_relaxed);
}

void cutListWork(WorkCut why, const char* what) {
  ListWork& w = g_listWork;
  // The first reason stays: later calls neither replace it nor log again.
  if (w.cut.load(std::memory_order_relaxed) != 0) return;
  w.cut.store(u8(why), std::memory_order_relaxed);
  if (why == WorkCut::Stop) {
    logf("gpu: the game is being stopped; the rest of its command list is left out");
  } else if (g_budgetLines > 0) {
    --g_budgetLines;
    logf(
        "gpu: a command list does more work than one list may (%s: %llu draws, %llu vertices, "
        "%llu program steps, %llu triangles, %llu pixels so far); its remaining draws are left "
        "out",
        what ? what : "work", static_cast<unsigned long long>(w.draws),
        static_cast<unsigned long long>(w.vertices),
        static_cast<unsigned long long>(w.steps.load(std::memory_order_relaxed)),
        static_cast<unsigned long long>(w.triangles), static_cast<unsigned long long>(w.pixels));
  }
}

bool chargeDraw(u64 vertices) {
  ListWork& w = g_listWork;
  // The stop request is checked before active, so it also refuses draws made outside a list.
  if (gameStopRequested()) {
    if (w.active) cutListWork(WorkCut::Stop);
    return false;
  }
  if (!w.active) return true;
  if (w.cut.load(std::memory_order_relaxed) != 0) return false;
  w.draws += 1;
  w.vertices += vertices;
  // The draw is counted before the test: with a limit of 16384, draw 16384 passes and the next one
  // cuts the list.
  if (w.draws > g_listLimits.draws) {
    cutListWork(WorkCut::Budget, "draws");
    return false;
  }
  if (w.vertices > g_listLimits.vertices) {
    cutListWork(WorkCut::Budget, "vertices");
    return false;
  }
  return true;
}

bool checkShading() {
  ListWork& w = g_listWork;
  if (gameStopRequested()) {
    if (w.active) cutListWork(WorkCut::Stop);
    return false;
  }
  if (!w.active) return true;
  if (w.cut.load(std::memory_order_relaxed) != 0) return false;
  if (w.steps.load(std::memory_order_relaxed) > g_listLimits.steps) {
    cutListWork(WorkCut::Budget, "vertex-program steps");
    return false;
  }
  return true;
}

bool chargePixels(u64 pixels) {
  ListWork& w = g_listWork;
  if (!w.active) return true;
  // Only a stop refuses at once. After a budget cut, triangles queued earlier may still be
  // rasterized while pixels remain.
  if (w.cut.load(std::memory_order_relaxed) == u8(WorkCut::Stop)) return false;
  w.pixels += pixels;
  if (w.pixels > g_listLimits.pixels) {
    cutListWork(WorkCut::Budget, "pixels");
    return false;
  }
  return true;
}

bool chargeAllPixels(u64 pixels) {
  ListWork& w = g_listWork;
  if (!w.active) return true;
  if (w.cut.load(std::memory_order_relaxed) == u8(WorkCut::Stop)) return false;
  // The first test keeps the subtraction from wrapping below zero, and comparing with the
  // remainder avoids overflow in a sum.
  if (w.pixels > g_listLimits.pixels || pixels > g_listLimits.pixels - w.pixels) return false;
  w.pixels += pixels;
  return true;
}

}  // namespace pica
