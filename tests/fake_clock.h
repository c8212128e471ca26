#pragma once
// A runner clock for tests: host time moves only when the game thread sleeps, and the runner
// is stopped after a given number of frames.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/kernel/runner.h"

namespace testutil {

struct FakeClock : runner::Clock {
  std::mutex lock;
  std::condition_variable done;
  s64 t = 1000000000;
  int frames = 0, stopAfter = 0;
  bool finished = false;
  s64 now() override {
    std::lock_guard<std::mutex> g(lock);
    return t;
  }
  void sleepUntil(s64 ns) override {
    std::lock_guard<std::mutex> g(lock);
    t = std::max(t, ns);
    if (++frames == stopAfter) {
      runner::requestStop();
      finished = true;
      done.notify_all();
    }
  }
  void wait() {
    std::unique_lock<std::mutex> g(lock);
    done.wait(g, [&] { return finished; });
  }
};

}  // namespace testutil
