// Game threads on fibers, the scheduler, waits, timers and the kernel's stop.
#include "core/kernel/kernel.h"

#include "core/arm/engine.h"
#include "core/arm/interpreter.h"
#include "core/host/fault.h"
#include "core/host/fiber.h"
#include "core/memory.h"
#include "core/util/saturate.h"
#include "core/util/stop_request.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace kernel {

namespace {

constexpr u32 kTlsBase = 0x1FF82000;
constexpr u32 kTlsSize = 0x200;
constexpr std::size_t kFiberCommit = 0x10000;
constexpr std::size_t kFiberReserve = 0x100000;

// Switches from the running game thread to the scheduler fiber.
void toScheduler() { host::switchToFiber(g_state->schedulerFiber); }

void threadMain(void* arg) {
  auto* t = static_cast<Thread*>(arg);
  arm::call(t->cpu, arm::pcKey(t->cpu));
  arm::interpretUntil(t->cpu, ~0u);
  // Only a thread whose code reaches the key ~0 itself gets here.
  char text[96];
  std::snprintf(text, sizeof text, "thread %u ran to %08X, where no code can be", t->id,
                t->cpu.r[15]);
  stop(text);
  for (;;) toScheduler();
}

Thread* chooseReady() {
  Thread* best = nullptr;
  for (auto& t : g_state->threads) {
    if (t->state != ThreadState::Ready) continue;
    if (!best || t->priority < best->priority ||
        (t->priority == best->priority && t->readySequence < best->readySequence))
      best = t.get();
  }
  return best;
}

void freeDeadFibers() {
  for (auto& t : g_state->threads) {
    if (t->state == ThreadState::Dead && t->fiber) freeThreadFiber(*t);
  }
}

// Takes what `t` waits for when that ends its wait: every object when it waits for all, else
// the first one free. The index to answer (-1 for all), or nothing while it must wait on.
std::optional<s32> satisfyWait(Thread* t, const std::vector<std::shared_ptr<Object>>& objects,
                               bool waitAll) {
  if (waitAll) {
    if (std::any_of(objects.begin(), objects.end(), [&](auto& o) { return o->shouldWait(t); }))
      return std::nullopt;
    for (auto& o : objects) o->acquire(t);
    return -1;
  }
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i]->shouldWait(t)) {
      objects[i]->acquire(t);
      return s32(i);
    }
  }
  return std::nullopt;
}

void fireTimers() {
  auto& timers = g_state->timers;
  for (std::size_t i = 0; i < timers.size() && !g_state->stopped;) {
    if (timers[i].due > now()) {
      ++i;
      continue;
    }
    TimerCallback callback = timers[i].callback;
    if (timers[i].period == 0) {
      timers.erase(timers.begin() + std::ptrdiff_t(i));
    } else {
      timers[i].due += timers[i].period;
    }
    // The callback may add timers; the list is re-read after it. A periodic
    // timer stays at index i and is visited again until it is in the future.
    if (callback) callback();
  }
}

void wakeTimedOut() {
  const u64 t0 = now();
  for (auto& t : g_state->threads) {
    if (t->state == ThreadState::Waiting && t->waitReason != WaitReason::None && t->wakeTick <= t0)
      t->wake(t->waitReason == WaitReason::Sleep ? 0 : ResultTimeout, -1);
  }
}

}  // namespace

host::Fiber* currentFiber() { return host::currentFiber(); }

host::Fiber* createFiber(std::size_t reserve, void (*entry)(void*), void* arg) {
  return host::createFiber(kFiberCommit, reserve, entry, arg);
}

void deleteFiber(host::Fiber* fiber) { host::deleteFiber(fiber); }

u64 now() { return g_state ? arm::clock().ticks : 0; }

u64 ticksFromNanoseconds(s64 ns) {
  const u64 v = u64(ns);
  return (v / 1000000000u) * kTicksPerSecond + (v % 1000000000u) * kTicksPerSecond / 1000000000u;
}

void recomputeNextEvent() {
  if (!g_state) return;
  u64 next = ~u64(0);
  for (auto& timer : g_state->timers) next = std::min(next, timer.due);
  for (auto& t : g_state->threads)
    if (t->state == ThreadState::Waiting) next = std::min(next, t->wakeTick);
  g_state->nextEvent = next;
  arm::clock().checkAt = std::min(g_state->sliceEnd, next);
}

void addTimer(u64 delay, TimerCallback callback) {
  if (!g_state) return;
  g_state->timers.push_back(Timer{0, saturatingAdd(now(), delay), callback});
  recomputeNextEvent();
}

void addPeriodicTimer(u64 period, TimerCallback callback) {
  if (!g_state) return;
  g_state->timers.push_back(Timer{period, saturatingAdd(now(), period), callback});
  recomputeNextEvent();
}

std::shared_ptr<Thread> createThread(u32 entry, u32 argument, u32 stackTop, s32 priority,
                                     const char* name) {
  if (!g_state) return nullptr;
  u32 slot = 0;
  while (slot < 64 && g_state->tlsSlots[slot] == 1) ++slot;
  if (slot == 64) return nullptr;
  auto t = std::make_shared<Thread>(name);
  t->id = g_state->nextThreadId++;
  t->priority = priority;
  t->tlsSlot = slot;
  t->cpu.r[0] = argument;
  t->cpu.r[15] = entry & ~1u;
  t->cpu.thumb = (entry & 1) != 0;
  t->cpu.r[13] = stackTop & ~7u;
  t->cpu.fpscr = 0x03C00000;
  t->cpu.tls = kTlsBase + slot * kTlsSize;
  if (memory::isRangeMapped(t->cpu.tls, kTlsSize))
    std::memset(memory::ptr(t->cpu.tls), 0, kTlsSize);
  t->readySequence = ++g_state->readySequence;
  t->fiber = createFiber(kFiberReserve, &threadMain, t.get());
  if (!t->fiber) return nullptr;
  g_state->tlsSlots[slot] = 1;
  g_state->threads.push_back(t);
  return t;
}

void leaveWaits(Thread& t) {
  for (auto& object : t.waited) {
    auto& list = object->waiters;
    list.erase(std::remove(list.begin(), list.end(), &t), list.end());
  }
  t.waited.clear();
}

void releaseHeldMutexes(Thread& t, bool wakeWaiters) {
  // Moved out first: rechecking the waiters may let another thread take one of them.
  auto held = std::move(t.heldMutexes);
  t.heldMutexes.clear();
  for (auto& m : held) {
    if (m->owner != &t) continue;
    m->owner = nullptr;
    m->lockCount = 0;
    if (wakeWaiters) recheckWaiters(m.get());
  }
}

void freeThreadFiber(Thread& t) {
  if (t.fiber) kernel::deleteFiber(t.fiber);
  t.fiber = nullptr;
  if (t.tlsSlot < 64) g_state->tlsSlots[t.tlsSlot] = 0;
}

void Thread::wake(u32 result, s32 index) {
  leaveWaits(*this);
  state = ThreadState::Ready;
  waitReason = WaitReason::None;
  wakeTick = ~u64(0);
  arbiter = nullptr;
  waitResult = result;
  waitIndex = index;
  if (g_state) readySequence = ++g_state->readySequence;
}

void blockCurrent(Thread* t) {
  t->state = ThreadState::Waiting;
  recomputeNextEvent();
  toScheduler();
}

void preempt(arm::Cpu&) {
  if (!g_state || !g_state->current || host::runningFiber() != g_state->current->fiber) return;
  g_state->current->state = ThreadState::Ready;
  toScheduler();
}

bool run(u64 ticks) {
  State* s = g_state;
  if (!s || s->stopped) return false;
  s->schedulerFiber = currentFiber();
  // Fault reports need room on this thread even when a game thread's stack is exhausted.
  host::prepareThreadForFaults();
  if (!s->schedulerFiber) {
    stop("the game thread could not become a fiber");
    return false;
  }
  const u64 end = saturatingAdd(now(), ticks);
  // A stop request ends the slice early: the runner is waiting to shut the game down.
  while (!s->stopped && now() < end && !gameStopRequested()) {
    s->sliceEnd = end;
    fireTimers();
    if (s->stopped) break;
    wakeTimedOut();
    recomputeNextEvent();
    Thread* next = chooseReady();
    if (next) {
      if (next != s->lastRun) next->cpu.exclusive = false;
      s->lastRun = s->current = next;
      next->state = ThreadState::Running;
      recomputeNextEvent();
      host::switchToFiber(next->fiber);
      s->current = nullptr;
      freeDeadFibers();
      continue;
    }
    if (s->nextEvent == ~u64(0)) {
      stop("every thread is waiting and nothing is left that could wake one");
      break;
    }
    arm::clock().ticks = std::min(end, std::max(s->nextEvent, now()));
  }
  return !s->stopped;
}

WaitResult waitSynchronization(const u32* handles, s32 count, bool waitAll, s64 timeoutNs) {
  Thread* self = g_state->current;
  std::vector<std::shared_ptr<Object>> objects;
  if (count > 0) {
    objects.reserve(std::size_t(count));
    for (s32 i = 0; i < count; ++i) {
      auto object = getHandle(handles[i]);
      if (!object) return {ResultInvalidHandle, 0, false};
      objects.push_back(std::move(object));
    }
    if (auto index = satisfyWait(self, objects, waitAll)) return {0, *index, true};
  }
  if (timeoutNs == 0) return {ResultTimeout, -1, true};
  self->waitReason = count > 0 ? WaitReason::Objects : WaitReason::Sleep;
  self->waited = std::move(objects);
  self->waitAll = waitAll;
  self->wakeTick = timeoutNs < 0 ? ~u64(0) : saturatingAdd(now(), ticksFromNanoseconds(timeoutNs));
  for (auto& o : self->waited) o->waiters.push_back(self);
  blockCurrent(self);
  return {self->waitResult, self->waitIndex, true};
}

void recheckWaiters(Object* object) {
  if (!g_state || !object) return;
  std::vector<Thread*> list = object->waiters;
  std::stable_sort(list.begin(), list.end(),
                   [](Thread* a, Thread* b) { return a->priority < b->priority; });
  for (Thread* t : list) {
    if (t->state != ThreadState::Waiting || t->waitReason != WaitReason::Objects) continue;
    if (auto index = satisfyWait(t, t->waited, t->waitAll)) t->wake(0, *index);
  }
  recomputeNextEvent();
}

void stop(const char* reason) {
  State* s = g_state;
  if (!s) return;
  if (!s->stopped) {
    s->stopped = true;
    s->stopReason = reason ? reason : "";
    log("kernel: stopped: %s", s->stopReason.c_str());
  }
  Thread* t = s->current;
  if (t && host::runningFiber() == t->fiber) {
    t->state = ThreadState::Waiting;
    t->waitReason = WaitReason::None;
    for (;;) toScheduler();
  }
}

void exitCurrentThread() {
  Thread* t = g_state->current;
  log("kernel: thread %u ended", t->id);
  t->state = ThreadState::Dead;
  // A mutex its owner can no longer release would block its waiters for ever; the end of the
  // owner releases it. (Nothing owned may stay on this fiber's stack: it is never unwound.)
  releaseHeldMutexes(*t, true);
  recheckWaiters(t);
  for (;;) toScheduler();
}

State* makeState() {
  freeState();
  auto* s = new State();
  s->process = std::make_shared<Object>(kKindProcess, "process");
  s->resourceLimit = std::make_shared<Object>(kKindResourceLimit, "resource limit");
  s->linearFree[0x14000000] = 0x08000000;
  g_state = s;
  return s;
}

void installHooks() {
  arm::g_env.svc = &handleSvc;
  arm::g_env.fault = &handleFault;
  arm::g_preempt = &preempt;
  arm::clock().ticks = 0;
  arm::clock().checkAt = ~u64(0);
}

void freeState() {
  State* s = g_state;
  if (!s) return;
  for (auto& t : s->threads) {
    if (t->fiber) kernel::deleteFiber(t->fiber);
    t->fiber = nullptr;
    // Services may keep their objects past this point: leave none of them pointing at a thread
    // that is about to go.
    for (auto& o : t->waited) {
      auto& list = o->waiters;
      list.erase(std::remove(list.begin(), list.end(), t.get()), list.end());
    }
    t->waited.clear();
    for (auto& m : t->heldMutexes) {
      if (m->owner != t.get()) continue;
      m->owner = nullptr;
      m->lockCount = 0;
    }
    t->heldMutexes.clear();
  }
  g_state = nullptr;
  delete s;
}

}  // namespace kernel
