#pragma once
// A runner clock for tests: host time moves only when the game thread sleeps (the game takes
// no host time), every sleep is recorded, and the runner is stopped after a given number of
// frames.
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "core/kernel/runner.h"

namespace testutil {

struct FakeClock : runner::Clock {
  std::mutex lock;
  std::condition_variable done;
  s64 t = 1000000000;
  int frames = 0, stopAfter = 0;
  bool finished = false;
  std::vector<s64> sleeps;  // how far each sleep moved the time
  // Called at each sleep, under the clock's lock, with the number of the sleep (from 1) and
  // the time it ends at; before the stop that ends the run.
  std::function<void(int frame, s64 t)> onSleep;
  s64 now() override {
    std::lock_guard<std::mutex> g(lock);
    return t;
  }
  void sleepUntil(s64 ns) override {
    std::lock_guard<std::mutex> g(lock);
    sleeps.push_back(ns - t);
    t = std::max(t, ns);
    ++frames;
    if (onSleep) onSleep(frames, t);
    if (frames == stopAfter) {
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
