#include "core/util/pool.h"

#include "core/host/cpu.h"
#include "core/util/switches.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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

// A loop is published as one 64-bit ticket: its number, its index count and the next index to
// take. A thread takes an index by adding 1 to the ticket and owns it when the index it got is
// below the count; the caller reuses the loop's fields only after every taken index is done, so
// an owner reads the fields of its own loop. A thread the system holds back therefore delays a
// loop only while it owns an index: no thread waits for the others to notice the loop.
constexpr int kIndexBits = 20;
constexpr u64 kIndexMask = (u64(1) << kIndexBits) - 1;
// The largest count of one published loop; a larger loop is published 2^19 indices at a time.
// The index may run past the count by one per thread, which stays below 2^20.
constexpr int kMaxLoop = 1 << 19;

inline u32 loopOf(u64 ticket) { return u32(ticket >> (2 * kIndexBits)); }
inline u32 countOf(u64 ticket) { return u32(ticket >> kIndexBits & kIndexMask); }
inline u32 indexOf(u64 ticket) { return u32(ticket & kIndexMask); }

struct WorkerPool {
  int workers = 0;
  std::atomic<u64> ticket{0};
  std::atomic<int> done{0};
  std::atomic<int> sleepers{0};
  // Written before the ticket that publishes a loop; read by an index's owner.
  PoolTaskCall call = nullptr;
  void* task = nullptr;
  int base = 0;
  u32 loops = 0;  // the caller's count of published loops
  // How long an idle worker keeps looking for the next loop before it sleeps.
  std::chrono::microseconds spinTime{2000};
  std::mutex lock;
  std::condition_variable wake;
};

// Takes and runs indices of the loop the ticket shows until none is left; returns its number.
u32 runIndices(WorkerPool& p) {
  for (;;) {
    u64 t = p.ticket.load(std::memory_order_acquire);
    if (indexOf(t) >= countOf(t)) return loopOf(t);
    t = p.ticket.fetch_add(1, std::memory_order_acq_rel);
    if (indexOf(t) >= countOf(t)) return loopOf(t);
    p.call(p.task, p.base + int(indexOf(t)));
    p.done.fetch_add(1, std::memory_order_release);
  }
}

void workerLoop(WorkerPool* p) {
  u32 seen = 0;
  for (;;) {
    // Looking gives way to other threads every few turns: on a busy machine a thread that still
    // owns an index of the loop may be waiting for this processor.
    u32 loop = loopOf(p->ticket.load(std::memory_order_acquire));
    const auto until = std::chrono::steady_clock::now() + p->spinTime;
    for (u32 i = 1; loop == seen; i++) {
      if (i % 16 != 0) {
        pauseHint();
      } else {
        if (std::chrono::steady_clock::now() > until) break;
        host::yieldThread();
      }
      loop = loopOf(p->ticket.load(std::memory_order_acquire));
    }
    if (loop == seen) {
      std::unique_lock<std::mutex> l(p->lock);
      p->sleepers.fetch_add(1);
      p->wake.wait(l, [&] { return loopOf(p->ticket.load()) != seen; });
      p->sleepers.fetch_sub(1);
    }
    seen = runIndices(*p);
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

std::atomic<bool> g_sizedByCores{false};

WorkerPool* makePool() {
  // Never destroyed: detached workers use it until the process ends.
  auto* p = new WorkerPool;
  host::ProcessorCounts counts = host::processorCounts();
  std::string problem;
  int wanted = poolWorkersFor(switchText(Switch::Threads), counts.logical, counts.cores,
                              g_sizedByCores.load(), problem);
  if (!problem.empty()) logf("pool: %s", problem.c_str());
  if (counts.logical <= 4) p->spinTime = std::chrono::microseconds(250);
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

void setPoolSizedByCores(bool cores) { g_sizedByCores.store(cores); }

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
  for (int base = 0; base < n; base += kMaxLoop) {
    const int count = std::min(n - base, kMaxLoop);
    p.call = call;
    p.task = task;
    p.base = base;
    p.done.store(0, std::memory_order_relaxed);
    p.loops = (p.loops + 1) & u32((u64(1) << (64 - 2 * kIndexBits)) - 1);
    // Loop 0 is the one workers start out having seen.
    if (p.loops == 0) p.loops = 1;
    p.ticket.store(u64(p.loops) << (2 * kIndexBits) | u64(count) << kIndexBits,
                   std::memory_order_seq_cst);
    if (p.sleepers.load() != 0) {
      { std::lock_guard<std::mutex> l(p.lock); }
      p.wake.notify_all();
    }
    runIndices(p);
    spinUntil([&] { return p.done.load(std::memory_order_acquire) >= count; });
  }
}
