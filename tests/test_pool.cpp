/*
 * Tests the worker pool: how many threads it gets, that loops run each index once, and that their
 * results are visible to the caller when parallelFor returns. The first real use makes the pool
 * and fixes its size for the process, so environment, renderer and memory limit must be set up
 * before it. poolWorkersFor counts the workers besides the caller, while workerCount includes the
 * caller, hence the + 1 where the two are compared. Tests share g_poolUsed to tell whether a pool
 * may already exist, and g_lines to collect log output.
 */
#include "core/util/pool.h"

#include "core/pica/hw_renderer.h"

#include "core/host/cpu.h"

#include <gtest/gtest.h>

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <sys/resource.h>
// The sanitizers reserve huge ranges of address space, which a tight RLIMIT_AS would not allow.
#define TQ_CAN_LIMIT_MEMORY 1
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_linesLock;
std::vector<std::string> g_lines;
// Copies the text, so the line need not outlive the call; the lock lets more than one thread log.
void keepLine(const char* line) {
  std::lock_guard<std::mutex> l(g_linesLock);
  g_lines.push_back(line);
}

int poolLines() {
  std::lock_guard<std::mutex> l(g_linesLock);
  int n = 0;
  for (const auto& s : g_lines)
    if (s.rfind("pool: ", 0) == 0 && s.find("worker threads besides") != std::string::npos) n++;
  return n;
}

// The pool is made once per process. The PoolBirth tests need a process of their own, which
// ctest gives every test; run together in one process only the first of them runs.
bool g_poolUsed = false;
// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test body. In a helper function only the helper would return.
#define NEEDS_NEW_POOL()                                          \
  do {                                                            \
    if (g_poolUsed) GTEST_SKIP() << "needs a process of its own"; \
    g_poolUsed = true;                                            \
  } while (0)

TEST(PoolBirth, SmallLoopsMakeNoPoolAndTheFirstUseLogsOnce) {
  NEEDS_NEW_POOL();
  g_logSink = keepLine;
  int calls = 0;
  parallelFor(0, [&](int) { calls++; });
  parallelFor(-5, [&](int) { calls++; });
  EXPECT_EQ(calls, 0);
  // Adding 1 + i checks the index as well as the count: one call with index 0 gives exactly 1.
  parallelFor(1, [&](int i) { calls += 1 + i; });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(poolLines(), 0);

  int n = workerCount();
  EXPECT_GE(n, 1);
  EXPECT_EQ(workerCount(), n);
  std::vector<int> hits(100, 0);
  parallelFor(100, [&](int i) { hits[size_t(i)]++; });
  // Two workerCount calls and a loop have used the pool by now, yet it may announce itself only
  // once.
  EXPECT_EQ(poolLines(), 1);
  EXPECT_EQ(hits, std::vector<int>(100, 1));
  g_logSink = nullptr;
}

TEST(PoolBirth, SizedByCoresWhenARendererIsInstalled) {
  NEEDS_NEW_POOL();
  static int stand;
  // Just a non-null address to be seen as an installed renderer; it must not be dereferenced. It
  // has to be set before the first workerCount, which fixes the size.
  pica::setHwRenderer(reinterpret_cast<pica::HwRenderer*>(&stand));
  host::ProcessorCounts counts = host::processorCounts();
  std::string problem;
  int expect =
      poolWorkersFor(std::getenv("TQ_THREADS"), counts.logical, counts.cores, true, problem) + 1;
  EXPECT_EQ(workerCount(), expect);
  pica::setHwRenderer(nullptr);
  // Read once: the pool keeps its size.
  EXPECT_EQ(workerCount(), expect);
}

#ifdef TQ_CAN_LIMIT_MEMORY
TEST(PoolBirth, WorkersThatCannotStartLeaveTheCallerToDoTheWork) {
  NEEDS_NEW_POOL();
  host::ProcessorCounts counts = host::processorCounts();
  std::string problem;
  if (poolWorkersFor(std::getenv("TQ_THREADS"), counts.logical, counts.cores, false, problem) == 0)
    GTEST_SKIP() << "this machine gets no workers";
  // Leave too little address space for a thread's stack.
  long pages = 0;
  if (FILE* f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%ld", &pages) != 1) pages = 0;
    fclose(f);
  }
  // If the size could not be read, stop here rather than set a limit of only 2 MiB.
  ASSERT_GT(pages, 0);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  rlimit tight = old;
  // The first field of statm is the mapped size in pages. With 4096-byte pages, 10000 of them give
  // 40960000 + 2097152 bytes, too little room for a usual 8 MiB stack. Only the soft limit drops,
  // so it can be raised again.
  tight.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (2u << 20);
  g_logSink = keepLine;
  // Allocated before the limit applies, so the loop itself needs no memory for its results.
  std::vector<int> hits(1000, 0);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  int n = workerCount();
  parallelFor(1000, [&](int i) { hits[size_t(i)]++; });
  // Restored before the checks, which may allocate memory for their messages.
  setrlimit(RLIMIT_AS, &old);
  g_logSink = nullptr;
  EXPECT_EQ(n, 1);
  EXPECT_EQ(hits, std::vector<int>(1000, 1));
  std::lock_guard<std::mutex> l(g_linesLock);
  bool told = false;
  for (const auto& line : g_lines) told |= line.find("could not start") != std::string::npos;
  EXPECT_TRUE(told);
}
#endif

TEST(PoolSizing, Table) {
  // Without a thread setting the rows fit min(15, n - 1), where n is the cores with a renderer and
  // the logical processors without: 32 logical give 15, not 31. A valid setting from 0 to 256
  // overrides this and the cap, so "64" gives 63 workers; "0" and "1" both give none.
  struct Case {
    const char* threads;
    unsigned logical, cores;
    bool renderer;
    int workers;
    bool problem;
  } cases[] = {
      {nullptr, 8, 4, true, 3, false},
      {nullptr, 8, 4, false, 7, false},
      {nullptr, 32, 16, false, 15, false},
      {nullptr, 32, 16, true, 15, false},
      {nullptr, 1, 1, false, 0, false},
      {nullptr, 2, 1, true, 0, false},
      {"1", 16, 8, false, 0, false},
      {"0", 16, 8, false, 0, false},
      {"2", 1, 1, false, 1, false},
      {"64", 4, 2, false, 63, false},
      {"16", 4, 2, true, 15, false},
      {" 12 ", 4, 2, false, 11, false},
      {"256", 4, 2, false, 255, false},
      {"007", 4, 2, false, 6, false},
      // Unusable values are ignored: the automatic count applies.
      {"abc", 8, 4, false, 7, true},
      {"", 8, 4, false, 7, true},
      {"257", 8, 4, false, 7, true},
      {"99999999999999999999", 8, 4, false, 7, true},
      {"-3", 8, 4, false, 7, true},
      {"4x", 8, 4, false, 7, true},
      {"+4", 8, 4, true, 3, true},
      {"3.5", 8, 4, false, 7, true},
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_EQ(poolWorkersFor(c.threads, c.logical, c.cores, c.renderer, problem), c.workers)
        << (c.threads ? c.threads : "(unset)") << " " << c.logical << "/" << c.cores;
    EXPECT_EQ(!problem.empty(), c.problem)
        << (c.threads ? c.threads : "(unset)") << ": " << problem;
  }
}

// The same numbers whatever the thread count: run with TQ_THREADS=1 and 16 (see pool.cmake).
TEST(Pool, ResultsDoNotDependOnThreads) {
  g_poolUsed = true;
  {
    host::ProcessorCounts counts = host::processorCounts();
    std::string problem;
    int expect =
        poolWorkersFor(std::getenv("TQ_THREADS"), counts.logical, counts.cores, false, problem) + 1;
    EXPECT_EQ(workerCount(), expect);
  }
  const int n = 5000;
  std::vector<u64> out(n);
  for (int round = 0; round < 20; round++) {
    parallelFor(n, [&](int i) {
      // Unsigned arithmetic wraps, so the parallel and the serial pass agree exactly, and the sum
      // does not depend on the order of the indices.
      u64 x = u64(i) * 0x9E3779B97F4A7C15ull + u64(round);
      for (int k = 0; k < 50; k++) x = x * 6364136223846793005ull + 1442695040888963407ull;
      out[size_t(i)] = x;
    });
    u64 sum = 0, serial = 0;
    for (int i = 0; i < n; i++) {
      u64 x = u64(i) * 0x9E3779B97F4A7C15ull + u64(round);
      for (int k = 0; k < 50; k++) x = x * 6364136223846793005ull + 1442695040888963407ull;
      serial += x;
      sum += out[size_t(i)];
    }
    ASSERT_EQ(sum, serial);
  }
}

TEST(Pool, EveryIndexExactlyOnce) {
  g_poolUsed = true;
  // The sizes 15, 16 and 17 surround the 16 threads of the largest automatic pool; 2 and 3 leave
  // many workers with nothing to do.
  for (int n : {2, 3, 7, 15, 16, 17, 64, 1000, 100000}) {
    // Atomic, so that an index handed to two threads is counted as 2 instead of being lost in a
    // race.
    std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
    for (auto& h : hits) h = 0;
    parallelFor(n, [&](int i) { hits[size_t(i)].fetch_add(1); });
    for (int i = 0; i < n; i++) ASSERT_EQ(hits[size_t(i)].load(), 1) << "n " << n << " index " << i;
  }
}

TEST(Pool, WorkersTakePart) {
  g_poolUsed = true;
  if (workerCount() < 2) GTEST_SKIP() << "no workers";
  // Two indices that wait for each other can finish only on two threads.
  std::atomic<int> arrived{0};
  std::atomic<bool> met{true};
  parallelFor(2, [&](int) {
    arrived.fetch_add(1);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // If one thread ran both indices in turn, the first would wait here until the deadline and
    // clear met. The time limit turns a hang into a failure.
    while (arrived.load() < 2) {
      if (std::chrono::steady_clock::now() > until) {
        met = false;
        return;
      }
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(met.load());
}

// Many short loops back to back, plain writes read by the caller afterwards; run under
// ThreadSanitizer by scripts/test.d/tsan.sh.
TEST(PoolStress, ShortLoopsBackToBack) {
  g_poolUsed = true;
  std::vector<int> cells(64);
  for (int round = 0; round < 20000; round++) {
    // Runs from 2 to 64 and starts over: round 62 gives 64, round 63 gives 2. That never exceeds
    // the 64 cells.
    int n = 2 + round % 63;
    // The value changes with the round, so a cell left over from an earlier loop is noticed.
    parallelFor(n, [&](int i) { cells[size_t(i)] = round + i; });
    for (int i = 0; i < n; i++) ASSERT_EQ(cells[size_t(i)], round + i) << "round " << round;
  }
}

TEST(PoolStress, LoopsWithPausesBetween) {
  g_poolUsed = true;
  // Gaps let the workers go to sleep on the condition variable and be woken again.
  std::vector<u64> cells(256);
  for (int round = 0; round < 200; round++) {
    if (round % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    // Different threads may add to the same cell in successive rounds without atomics, so each
    // loop must see the writes of the one before. Cell 255 ends at 51000.
    parallelFor(256, [&](int i) { cells[size_t(i)] += u64(i); });
  }
  for (int i = 0; i < 256; i++) EXPECT_EQ(cells[size_t(i)], u64(i) * 200);
}

TEST(HwRenderer, NoneAtStart) {
  EXPECT_EQ(pica::hwRenderer(), nullptr);
  static int stand;
  auto* fake = reinterpret_cast<pica::HwRenderer*>(&stand);
  pica::setHwRenderer(fake);
  EXPECT_EQ(pica::hwRenderer(), fake);
  // The setting is global, so the fake pointer must be gone before another test reads it.
  pica::setHwRenderer(nullptr);
  EXPECT_EQ(pica::hwRenderer(), nullptr);
}

}  // namespace
