#pragma once
// The worker pool: data-parallel loops on worker threads, the calling thread taking part.
// One pool per process, made on first use and kept for the life of the process.

#include "common.h"

#include <memory>
#include <string>
#include <type_traits>

using PoolTaskCall = void (*)(void* task, int index);
void parallelForCall(int n, PoolTaskCall call, void* task);

// Runs task(i) for every i from 0 to n - 1, in no particular order and several at once, and
// returns when all have finished (their writes visible to the caller). Only one thread calls it
// at a time, tasks never call it, and tasks do not throw. The pool only points at task during
// the call; nothing is allocated per loop.
template <class F>
inline void parallelFor(int n, F&& task) {
  using T = std::remove_reference_t<F>;
  parallelForCall(
      n, [](void* t, int i) { (*static_cast<T*>(t))(i); },
      const_cast<void*>(static_cast<const void*>(std::addressof(task))));
}

// The threads that take part in a loop: the workers plus the caller. Makes the pool if needed.
int workerCount();

// What the pool is sized by when it is made: processor cores when true (a hardware renderer is
// installed, whose driver threads take the other logical processors), else logical processors.
// The GPU emulation sets it as its renderer comes and goes; any thread.
void setPoolSizedByCores(bool cores);

// The most threads that TQ_THREADS may ask for.
constexpr int kMaxPoolThreads = 256;

// How many workers a pool gets: TQ_THREADS (its text, or null when unset) minus 1 when it is a
// whole number from 0 to kMaxPoolThreads; otherwise (cores with a hardware renderer, else
// logical processors) minus 1, at most 15. A TQ_THREADS that is set but unusable is described
// in problem and ignored.
int poolWorkersFor(const char* tqThreads, unsigned logical, unsigned cores, bool hwRenderer,
                   std::string& problem);
