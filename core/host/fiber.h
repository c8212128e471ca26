#pragma once
#include <cstddef>

// Cooperative fibers on one host thread. Each fiber has its own stack with
// a guard page below it and keeps its own floating-point control state
// (rounding mode, exception masks) across switches.
namespace host {

struct Fiber;
using FiberEntry = void (*)(void* arg);

// The fiber running now on the calling host thread; the thread itself
// becomes a fiber on first use.
Fiber* currentFiber();
// The fiber running now on the calling host thread, or null when the thread has not become
// a fiber (nothing is converted).
Fiber* runningFiber();
// A new fiber that will run entry(arg) when first switched to. The entry
// must never return; it switches away for good instead. Null on failure.
Fiber* createFiber(std::size_t commitSize, std::size_t reserveSize, FiberEntry entry, void* arg);
// Switches from the running fiber to `to`; returns when something switches back.
void switchToFiber(Fiber* to);
// Frees a fiber that is not running. The thread's own fiber is never deleted.
void deleteFiber(Fiber* fiber);

}  // namespace host
