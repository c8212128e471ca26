/*
 * Checks the host fiber layer by switching between the test's own fiber and worker fibers that
 * loop forever. The test obtains its home fiber first, passes it to the workers through a global
 * or the argument pointer, and switches into each worker. A worker does one step and switches back
 * home, so control alternates strictly and shared data needs no lock. Workers never return from
 * their entry function; the tests delete them while they are suspended.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <thread>
#include <vector>

#include "core/host/fiber.h"

namespace {

struct PingPong {
  host::Fiber* home = nullptr;
  host::Fiber* other = nullptr;
  std::vector<int> trace;
};

PingPong* g_pp = nullptr;

// The round counter lives on the fiber's stack, so it goes on counting only if a switch preserves
// that stack. Worker 2 on its third visit pushes 2 * 100 + 2 = 202.
void worker(void* arg) {
  int id = int(reinterpret_cast<intptr_t>(arg));
  for (int round = 0;; ++round) {
    g_pp->trace.push_back(id * 100 + round);
    host::switchToFiber(g_pp->home);
  }
}

TEST(Fiber, RunsAndResumesWhereItLeft) {
  PingPong pp;
  g_pp = &pp;
  pp.home = host::currentFiber();
  ASSERT_NE(pp.home, nullptr);
  EXPECT_EQ(host::currentFiber(), pp.home);
  EXPECT_EQ(host::runningFiber(), pp.home);
  host::Fiber* a = host::createFiber(0x10000, 0x100000, worker, reinterpret_cast<void*>(1));
  host::Fiber* b = host::createFiber(0x10000, 0x100000, worker, reinterpret_cast<void*>(2));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 3; ++i) {
    host::switchToFiber(a);
    host::switchToFiber(b);
  }
  EXPECT_EQ(pp.trace, (std::vector<int>{100, 200, 101, 201, 102, 202}));
  EXPECT_EQ(host::currentFiber(), pp.home);
  host::deleteFiber(a);
  host::deleteFiber(b);
}

// Each fiber keeps its own rounding mode: the x87 control word (which fegetround reads on
// x86) and MXCSR (which the double division below uses).
struct Rounding {
  host::Fiber* home;
  int mode;
  // Rounding mode macros are nonnegative, so -1 shows that the worker never reached its
  // measurement.
  int seenMode = -1;
  double third = 0;
};

void roundingWorker(void* arg) {
  auto* r = static_cast<Rounding*>(arg);
  // Set once, before the first switch home, so the second visit measures a mode that had to
  // survive the switches in between.
  std::fesetround(r->mode);
  for (;;) {
    host::switchToFiber(r->home);
    // Volatile operands keep the division at run time, under the fiber's current mode.
    volatile double one = 1.0, three = 3.0;
    r->third = one / three;
    r->seenMode = std::fegetround();
  }
}

TEST(Fiber, FloatingPointControlsStayWithTheFiber) {
  host::Fiber* home = host::currentFiber();
  Rounding up{home, FE_UPWARD}, down{home, FE_DOWNWARD};
  host::Fiber* a = host::createFiber(0x10000, 0x100000, roundingWorker, &up);
  host::Fiber* b = host::createFiber(0x10000, 0x100000, roundingWorker, &down);
  host::switchToFiber(a);  // sets its mode and comes back
  host::switchToFiber(b);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  host::switchToFiber(a);
  host::switchToFiber(b);
  EXPECT_EQ(up.seenMode, FE_UPWARD);
  EXPECT_EQ(down.seenMode, FE_DOWNWARD);
  EXPECT_GT(up.third, down.third);
  volatile double one = 1.0, three = 3.0;
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  // The nearest double to 1/3 lies below it, so rounding upward gives a strictly larger value;
  // rounding downward would equal the nearest one.
  EXPECT_GT(up.third, one / three);
  host::deleteFiber(a);
  host::deleteFiber(b);
}

void countingWorker(void* arg) {
  auto* home = static_cast<host::Fiber**>(arg);
  for (;;) host::switchToFiber(*home);
}

TEST(Fiber, ManyFibersComeAndGo) {
  host::Fiber* home = host::currentFiber();
  for (int i = 0; i < 2000; ++i) {
    host::Fiber* f = host::createFiber(0x10000, 0x100000, countingWorker, &home);
    ASSERT_NE(f, nullptr) << i;
    host::switchToFiber(f);
    host::deleteFiber(f);
  }
}

TEST(Fiber, EveryHostThreadHasItsOwnFiber) {
  host::Fiber* mine = host::currentFiber();
  host::Fiber* theirs = nullptr;
  bool ran = false;
  std::thread t([&] {
    EXPECT_EQ(host::runningFiber(), nullptr);  // asking does not convert the thread
    theirs = host::currentFiber();
    host::Fiber* home = theirs;
    host::Fiber* f = host::createFiber(0x10000, 0x100000, countingWorker, &home);
    host::switchToFiber(f);
    host::deleteFiber(f);
    ran = true;
  });
  // The join must precede the checks below, which read variables the thread writes.
  t.join();
  EXPECT_TRUE(ran);
  EXPECT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(host::currentFiber(), mine);
}

#ifndef _WIN32
// Deep recursion on a fiber hits the guard page below its stack instead of running into
// whatever memory lies there.
int recurse(int depth) {
  // The volatile buffer and the addition after the recursive call keep each frame alive, so the
  // stack really grows.
  volatile char frame[1024];
  frame[0] = char(depth);
  if (depth == 0) return frame[0];
  return recurse(depth - 1) + frame[0];
}

void overflowWorker(void*) {
  volatile int sink = recurse(1 << 20);  // about 1 GiB of frames
  (void)sink;
  for (;;) host::switchToFiber(nullptr);
}

TEST(FiberDeathTest, StackOverflowHitsTheGuardPage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        host::currentFiber();
        host::Fiber* f = host::createFiber(0x10000, 0x100000, overflowWorker, nullptr);
        host::switchToFiber(f);
      },
      "");
}
#endif

}  // namespace
