#include "core/util/pool.h"

#include "core/host/cpu.h"
#include "core/pica/hw_renderer.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

inline void pauseHint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

struct WorkerPool {
  int workers = 0;
  std::atomic<u64> generation{0};
  std::atomic<int> claimed{0};
  std::atomic<int> done{0};
  std::atomic<int> active{0};
  std::atomic<bool> busy{false};
  // Written before busy is set and generation grows; read by workers only after that.
  int count = 0;
  PoolTaskCall call = nullptr;
  void* task = nullptr;
  int spinCount = 4000;
  std::mutex lock;
  std::condition_variable wake;
};

void runIndices(WorkerPool& p) {
  for (;;) {
    int i = p.claimed.fetch_add(1);
    // Threads that find the job taken overshoot count by one each; near INT_MAX that wraps.
    if (i >= p.count || i < 0) return;
    p.call(p.task, i);
    p.done.fetch_add(1);
  }
}

void workerLoop(WorkerPool* p) {
  u64 seen = 0;
  for (;;) {
    u64 g = p->generation.load();
    for (int i = 0; g == seen && i < p->spinCount; i++) {
      pauseHint();
      g = p->generation.load();
    }
    if (g == seen) {
      std::unique_lock<std::mutex> l(p->lock);
      p->wake.wait(l, [&] { return (g = p->generation.load()) != seen; });
    }
    p->active.fetch_add(1);
    if (p->busy.load()) runIndices(*p);
    p->active.fetch_sub(1);
    seen = g;
  }
}

// The caller never blocks: it spins, then yields its time slice.
template <class Ready>
void spinUntil(Ready ready) {
  for (int round = 0; !ready();) {
    if (round < 1999) {
      round++;
      pauseHint();
    } else {
      host::yieldThread();
    }
  }
}

WorkerPool* makePool() {
  // Never destroyed: detached workers use it until the process ends.
  auto* p = new WorkerPool;
  host::ProcessorCounts counts = host::processorCounts();
  std::string problem;
  int wanted = poolWorkersFor(std::getenv("TQ_THREADS"), counts.logical, counts.cores,
                              pica::hwRenderer() != nullptr, problem);
  if (!problem.empty()) logf("pool: %s", problem.c_str());
  p->spinCount = counts.logical <= 4 ? 500 : 4000;
  for (int i = 0; i < wanted; i++) {
    try {
      std::thread(workerLoop, p).detach();
      p->workers++;
    } catch (const std::exception& e) {
      // Fewer workers only cost speed: the caller runs every index the workers leave.
      logf("pool: worker thread %d of %d could not start (%s); going on with %d", i + 1, wanted,
           e.what(), p->workers);
      break;
    }
  }
  logf("pool: %u worker threads besides the game's (%u logical processors, %u cores)",
       unsigned(p->workers), counts.logical, counts.cores);
  return p;
}

WorkerPool& pool() {
  static WorkerPool* p = makePool();
  return *p;
}

}  // namespace

int poolWorkersFor(const char* tqThreads, unsigned logical, unsigned cores, bool hwRenderer,
                   std::string& problem) {
  problem.clear();
  if (tqThreads) {
    const char* s = tqThreads;
    while (*s == ' ' || *s == '\t') s++;
    long value = 0;
    bool ok = *s >= '0' && *s <= '9';
    for (; ok && *s >= '0' && *s <= '9'; s++) {
      value = value * 10 + (*s - '0');
      if (value > kMaxPoolThreads) ok = false;
    }
    while (ok && (*s == ' ' || *s == '\t')) s++;
    if (ok && *s == '\0') return value < 2 ? 0 : int(value - 1);
    std::string shown(tqThreads, strnlen(tqThreads, 40));
    problem = "TQ_THREADS=\"" + shown + "\" is not a whole number from 0 to " +
              std::to_string(kMaxPoolThreads) + "; ignored";
  }
  unsigned base = hwRenderer ? cores : logical;
  if (base < 2) return 0;
  return int(base - 1 < 15 ? base - 1 : 15);
}

int workerCount() { return pool().workers + 1; }

void parallelForCall(int n, PoolTaskCall call, void* task) {
  if (n <= 0) return;
  if (n == 1) {
    call(task, 0);
    return;
  }
  WorkerPool& p = pool();
  if (p.workers == 0) {
    for (int i = 0; i < n; i++) call(task, i);
    return;
  }
  // No worker may still be inside the previous job when its slot is reused.
  spinUntil([&] { return p.active.load() == 0; });
  p.call = call;
  p.task = task;
  p.count = n;
  p.done.store(0);
  p.claimed.store(0);
  p.busy.exchange(true);
  {
    std::lock_guard<std::mutex> l(p.lock);
    p.generation.fetch_add(1);
  }
  p.wake.notify_all();
  runIndices(p);
  spinUntil([&] { return p.done.load() >= n; });
  p.busy.exchange(false);
}
