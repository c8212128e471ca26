// Kernel objects, handles, the scheduler, waits and timers, with C++ functions as game threads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/arm/rt.h"
#include "tests/kernel_seam.h"

namespace {

using namespace kernel;

std::vector<std::string> g_trace;
void note(const char* text) { g_trace.emplace_back(text); }

class Kernel : public ::testing::Test {
 protected:
  void SetUp() override {
    seam::boot();
    g_trace.clear();
  }
  void TearDown() override { seam::shutdown(); }
};

// ---- handles -------------------------------------------------------------------------------

TEST_F(Kernel, HandlesCountUpAndAreNeverReused) {
  auto e = std::make_shared<Event>(ResetType::OneShot, "e");
  EXPECT_EQ(addHandle(e), 0x10002u);
  EXPECT_EQ(addHandle(e), 0x10012u);
  EXPECT_EQ(addHandle(e), 0x10022u);
  EXPECT_TRUE(closeHandle(0x10012));
  EXPECT_FALSE(closeHandle(0x10012));
  EXPECT_EQ(getHandle(0x10012), nullptr);
  EXPECT_EQ(addHandle(e), 0x10032u);
  EXPECT_EQ(getHandle(0x10002), e);
  EXPECT_EQ(getHandle(0), nullptr);
}

TEST_F(Kernel, LookupsCheckTheKind) {
  u32 ev = addHandle(std::make_shared<Event>(ResetType::OneShot, "e"));
  u32 mu = addHandle(std::make_shared<Mutex>("m"));
  EXPECT_NE(findObject<Event>(ev), nullptr);
  EXPECT_EQ(findObject<Mutex>(ev), nullptr);
  EXPECT_EQ(findObject<Semaphore>(mu), nullptr);
  EXPECT_NE(findObject<Mutex>(mu), nullptr);
  // The process pseudo-handle names an object of kind 9 only.
  EXPECT_EQ(getHandle(kCurrentProcessHandle), g_state->process);
  EXPECT_EQ(findObject<Event>(kCurrentProcessHandle), nullptr);
  EXPECT_EQ(findObject<Thread>(kCurrentProcessHandle), nullptr);
  // No thread runs outside kernel::run.
  EXPECT_EQ(getHandle(kCurrentThreadHandle), nullptr);
  EXPECT_FALSE(closeHandle(kCurrentProcessHandle));
}

TEST_F(Kernel, RecursiveMutexAndUnboundedSemaphore) {
  auto t = kernel::createThread(seam::key([](arm::Cpu&) {}), 0, seam::kStackTop, 30, "x");
  Mutex m("m");
  m.acquire(t.get());
  m.acquire(t.get());
  EXPECT_FALSE(m.shouldWait(t.get()));
  Thread other("o");
  EXPECT_TRUE(m.shouldWait(&other));
  EXPECT_EQ(releaseMutex(m, t.get()), 0u);
  EXPECT_TRUE(m.shouldWait(&other));
  EXPECT_EQ(releaseMutex(m, &other), ResultNotMutexOwner);
  EXPECT_EQ(releaseMutex(m, t.get()), 0u);
  EXPECT_FALSE(m.shouldWait(&other));
  EXPECT_EQ(m.owner, nullptr);

  Semaphore s(0, 1, "s");
  EXPECT_TRUE(s.shouldWait(nullptr));
  s.count += 5;  // what ReleaseSemaphore does: no maximum
  EXPECT_EQ(s.count, 5);
  SharedMemory block(0x1000, "GSP shared memory");
  EXPECT_EQ(block.address, 0u);
}

// ---- scheduling ----------------------------------------------------------------------------

void recordAndExit(arm::Cpu& c) {
  g_trace.push_back("t" + std::to_string(c.r[0]));
  seam::exitThread(c);
}

TEST_F(Kernel, LowestPriorityValueRunsFirstThenReadyOrder) {
  seam::spawn(recordAndExit, 30, 1);
  seam::spawn(recordAndExit, 20, 2);
  seam::spawn(recordAndExit, 25, 3);
  seam::spawn(recordAndExit, 20, 4);
  seam::spawn(recordAndExit, -5, 5);  // priorities compare signed
  // Every thread ends: nothing is left to run.
  EXPECT_FALSE(run(1000));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"t5", "t2", "t4", "t3", "t1"}));
}

void spinner(arm::Cpu& c) {
  for (;;) {
    g_trace.push_back("s" + std::to_string(c.r[0]));
    seam::work(c, 100);
  }
}

TEST_F(Kernel, PreemptedAtTheEndOfARunTheSameThreadGoesOnFirst) {
  seam::spawn(spinner, 20, 1);
  seam::spawn(spinner, 20, 2);
  EXPECT_TRUE(run(250));
  EXPECT_EQ(now(), 250u);
  EXPECT_TRUE(run(250));
  EXPECT_EQ(now(), 500u);
  for (auto& s : g_trace) EXPECT_EQ(s, "s1");
  EXPECT_EQ(g_trace.size(), 5u);
}

u32 g_event = 0;

void lowWaiter(arm::Cpu& c) {
  note("low waits");
  u32 r = seam::svc(c, SvcId::WaitSynchronization1, {g_event, 0, ~0u, ~0u});
  note(r == 0 && c.r[1] == 0 ? "low woke" : "low failed");
  seam::exitThread(c);
}

void highSignaller(arm::Cpu& c) {
  note("signal");
  seam::svc(c, SvcId::SignalEvent, {g_event});
  note("after signal");
  seam::work(c, 10);
  note("still running");
  seam::exitThread(c);
}

TEST_F(Kernel, AWokenThreadWaitsForTheNextSchedulingPass) {
  g_event = addHandle(std::make_shared<Event>(ResetType::OneShot, "e"));
  seam::spawn(lowWaiter, 10);      // runs first, then waits
  seam::spawn(highSignaller, 40);  // wakes it but keeps the processor until it ends
  // Every thread ends: nothing is left to run.
  EXPECT_FALSE(run(10000));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"low waits", "signal", "after signal",
                                               "still running", "low woke"}));
}

void longWorker(arm::Cpu& c) {
  note("worker starts");
  for (;;) seam::work(c, 1000);
}

void urgent(arm::Cpu& c) {
  u32 r = seam::svc(c, SvcId::WaitSynchronization1, {g_event, 0, ~0u, ~0u});
  g_trace.push_back("urgent woke at " + std::to_string(now()) + " r0=" + std::to_string(r));
  seam::svc(c, SvcId::WaitSynchronization1, {g_event, 0, ~0u, ~0u});  // waits for ever
}

TEST_F(Kernel, ATimerPreemptsARunningThreadWhenTheClockReachesIt) {
  g_event = addHandle(std::make_shared<Event>(ResetType::OneShot, "e"));
  seam::spawn(urgent, 10);
  seam::spawn(longWorker, 30);
  addTimer(5000, [] { findObject<Event>(g_event)->signal(); });
  EXPECT_TRUE(run(20000));
  ASSERT_EQ(g_trace.size(), 2u);
  EXPECT_EQ(g_trace[0], "worker starts");
  // The worker ticks in steps of one; the check happens when ticks reach checkAt.
  EXPECT_EQ(g_trace[1], "urgent woke at 5000 r0=0");
  EXPECT_EQ(now(), 20000u);
}

// ---- waits, sleeps and time-outs -----------------------------------------------------------

u64 g_tick0 = 0;

void timedWaiter(arm::Cpu& c) {
  g_tick0 = now();
  u32 r = seam::svc(c, SvcId::WaitSynchronization1, {g_event, 0, 1000000, 0});  // 1 ms
  g_trace.push_back("timeout r0=" + std::to_string(r) + " r1=" + std::to_string(s32(c.r[1])) +
                    " after " + std::to_string(now() - g_tick0));
  r = seam::svc(c, SvcId::WaitSynchronization1, {g_event, 0, 0, 0});  // time-out 0: never waits
  g_trace.push_back("poll r0=" + std::to_string(r) + " after " + std::to_string(now() - g_tick0));
  seam::sleep(c, 2000000);
  // SleepThread writes no result: r0 keeps the time's low word.
  g_trace.push_back("slept after " + std::to_string(now() - g_tick0) +
                    " r0=" + std::to_string(c.r[0]));
  // Count 0 with a time-out is a sleep that answers 0 and index -1.
  r = seam::svc(c, SvcId::WaitSynchronizationN, {500000, 0, 0, 0, 0});
  g_trace.push_back("wait0 r0=" + std::to_string(r) + " r1=" + std::to_string(s32(c.r[1])));
  seam::exitThread(c);
}

TEST_F(Kernel, TimeOutsAndSleeps) {
  g_event = addHandle(std::make_shared<Event>(ResetType::OneShot, "e"));
  seam::spawn(timedWaiter, 30);
  // Every thread ends: nothing is left to run.
  EXPECT_FALSE(run(kTicksPerSecond));
  const u64 ms = kTicksPerSecond / 1000;  // 268111 (rounded down)
  EXPECT_EQ(ticksFromNanoseconds(1000000), ms);
  EXPECT_EQ(ticksFromNanoseconds(1500000000), kTicksPerSecond + kTicksPerSecond / 2);
  ASSERT_EQ(g_trace.size(), 4u);
  EXPECT_EQ(g_trace[0],
            "timeout r0=" + std::to_string(ResultTimeout) + " r1=-1 after " + std::to_string(ms));
  EXPECT_EQ(g_trace[1],
            "poll r0=" + std::to_string(ResultTimeout) + " after " + std::to_string(ms));
  EXPECT_EQ(g_trace[2],
            "slept after " + std::to_string(ms + ticksFromNanoseconds(2000000)) + " r0=2000000");
  EXPECT_EQ(g_trace[3], "wait0 r0=0 r1=-1");
}

void oneShotWaiter(arm::Cpu& c) {
  u32 r = seam::svc(c, SvcId::WaitSynchronization1, {c.r[0], 0, ~0u, ~0u});
  g_trace.push_back("woke " + std::to_string(r));
  seam::sleep(c, 0x7FFFFFFFFFFFFFFF);
}

struct EventCase {
  ResetType resetType;
  size_t woken;
  bool signalledAfter;
};

TEST_F(Kernel, OneShotStickyAndPulseEvents) {
  for (EventCase k :
       {EventCase{ResetType::OneShot, 1, false}, EventCase{ResetType::Sticky, 2, true},
        EventCase{ResetType::Pulse, 2, false}}) {
    seam::shutdown();
    seam::boot();
    g_trace.clear();
    auto e = std::make_shared<Event>(k.resetType, "e");
    u32 h = addHandle(e);
    addPeriodicTimer(50, [] {});  // something that could wake them: the kernel keeps running
    seam::spawn(oneShotWaiter, 30, h);
    seam::spawn(oneShotWaiter, 30, h);
    EXPECT_TRUE(run(100));
    EXPECT_TRUE(g_trace.empty());
    e->signal();
    EXPECT_TRUE(run(100));
    EXPECT_EQ(g_trace.size(), k.woken) << "reset type " << u32(k.resetType);
    EXPECT_EQ(e->signalled, k.signalledAfter) << "reset type " << u32(k.resetType);
  }
}

void waitAny(arm::Cpu& c) {
  memory::write<u32>(seam::kData, c.r[0]);
  memory::write<u32>(seam::kData + 4, c.r[0] + 0x10);
  memory::write<u32>(seam::kData + 8, c.r[0] + 0x20);
  u32 r = seam::svc(c, SvcId::WaitSynchronizationN, {0, seam::kData, 3, 0, 0});
  g_trace.push_back("any " + std::to_string(r) + " " + std::to_string(s32(c.r[1])));
  seam::exitThread(c);
}

TEST_F(Kernel, WaitAnyTakesTheFirstAvailableObjectOnly) {
  seam::mapData();
  auto a = std::make_shared<Semaphore>(0, 5, "a");
  auto b = std::make_shared<Semaphore>(1, 5, "b");
  auto c = std::make_shared<Semaphore>(1, 5, "c");
  u32 first = addHandle(a);
  addHandle(b);
  addHandle(c);
  seam::spawn(waitAny, 30, first);
  // Every thread ends: nothing is left to run.
  EXPECT_FALSE(run(100));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"any 0 1"}));
  EXPECT_EQ(b->count, 0);
  EXPECT_EQ(c->count, 1);
}

void waitForever(arm::Cpu& c) { seam::svc(c, SvcId::WaitSynchronizationN, {~0u, 0, 0, 0, ~0u}); }

TEST_F(Kernel, StopsWhenNothingCanWakeAnyThread) {
  seam::spawn(waitForever, 30);
  seam::spawn(waitForever, 31);
  EXPECT_FALSE(run(1000));
  EXPECT_EQ(stopReason(), "every thread is waiting and nothing is left that could wake one");
  EXPECT_TRUE(seam::logged(
      "kernel: stopped: every thread is waiting and nothing is left that could wake one"));
  EXPECT_FALSE(run(1000));
}

void sleepLong(arm::Cpu& c) { seam::sleep(c, 10 * 1000000000LL); }

TEST_F(Kernel, AnIdleRunMovesTheClockToItsEnd) {
  seam::spawn(sleepLong, 30);
  EXPECT_TRUE(run(12345));
  EXPECT_EQ(now(), 12345u);
  EXPECT_TRUE(run(100));
  EXPECT_EQ(now(), 12445u);
}

// ---- timers --------------------------------------------------------------------------------

int g_fired = 0;

TEST_F(Kernel, PeriodicTimersCatchUpAndOneShotsFireOnce) {
  seam::spawn(sleepLong, 30);
  addPeriodicTimer(100, [] { ++g_fired; });
  g_fired = 0;
  EXPECT_TRUE(run(50));
  EXPECT_EQ(g_fired, 0);
  // Three periods behind: the next pass fires three times.
  arm::clock().ticks = 350;
  EXPECT_TRUE(run(1));
  EXPECT_EQ(g_fired, 3);
  EXPECT_EQ(g_state->timers[0].due, 400u);
  EXPECT_TRUE(run(1000));
  EXPECT_EQ(g_fired, 13);
  static int once = 0;
  once = 0;
  addTimer(10, [] {
    ++once;
    // A timer added by a callback runs in the same pass when it is due.
    addTimer(0, [] { ++once; });
  });
  EXPECT_TRUE(run(100));
  EXPECT_EQ(once, 2);
  EXPECT_EQ(g_state->timers.size(), 1u);
}

// ---- threads and their end -----------------------------------------------------------------

void exitAtOnce(arm::Cpu& c) { seam::exitThread(c); }

TEST_F(Kernel, SixtyFourLiveThreadsAtMost) {
  std::vector<Thread*> made;
  for (int i = 0; i < 64; ++i) made.push_back(seam::spawn(sleepLong, 30));
  EXPECT_EQ(made.back()->tlsSlot, 63u);
  EXPECT_EQ(made.back()->cpu.tls, 0x1FF82000u + 63 * 0x200);
  EXPECT_EQ(seam::spawn(sleepLong, 30), nullptr);
  // Replace the first with one that ends: its slot comes free after the scheduler ran.
  seam::shutdown();
  seam::boot();
  seam::spawn(exitAtOnce, 10);
  for (int i = 0; i < 63; ++i) seam::spawn(sleepLong, 30);
  EXPECT_EQ(seam::spawn(sleepLong, 30), nullptr);
  EXPECT_TRUE(run(10));
  Thread* again = seam::spawn(sleepLong, 30);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->tlsSlot, 0u);
  EXPECT_EQ(g_state->threads[0]->state, ThreadState::Dead);
  EXPECT_EQ(g_state->threads[0]->fiber, nullptr);
}

void newThreadRegisters(arm::Cpu& c) {
  g_trace.push_back(std::to_string(c.r[0]) + " " + std::to_string(c.r[13]) + " " +
                    std::to_string(c.fpscr));
  seam::exitThread(c);
}

TEST_F(Kernel, ANewThreadStartsWithItsArgumentStackAndClearTls) {
  memory::write<u32>(0x1FF82000 + 0x40, 0xDEADBEEF);
  auto t = createThread(seam::key(newThreadRegisters), 77, 0x0FFFFFFF, 30, "thread");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->id, 1u);
  EXPECT_EQ(t->name, "thread");
  EXPECT_EQ(memory::read<u32>(0x1FF82000 + 0x40), 0u);
  // Every thread ends: nothing is left to run.
  EXPECT_FALSE(run(10));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"77 268435448 62914560"}));
}

u32 g_mutex = 0;

void lockAndEnd(arm::Cpu& c) {
  seam::svc(c, SvcId::WaitSynchronization1, {g_mutex, 0, ~0u, ~0u});
  note("owner has it");
  seam::exitThread(c);  // without releasing it
}

void lockAfter(arm::Cpu& c) {
  u32 r = seam::svc(c, SvcId::WaitSynchronization1, {g_mutex, 0, ~0u, ~0u});
  g_trace.push_back("second has it " + std::to_string(r));
  seam::exitThread(c);
}

TEST_F(Kernel, AThreadThatEndsReleasesItsMutexes) {
  auto m = std::make_shared<Mutex>("m");
  g_mutex = addHandle(m);
  seam::spawn(lockAndEnd, 10);
  Thread* second = seam::spawn(lockAfter, 20);
  // Every thread ends: nothing is left to run.
  EXPECT_FALSE(run(100));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"owner has it", "second has it 0"}));
  EXPECT_EQ(second->state, ThreadState::Dead);
  EXPECT_EQ(m->owner, nullptr);  // the second ended too and let go
}

void waitForThread(arm::Cpu& c) {
  u32 r = seam::svc(c, SvcId::WaitSynchronization1, {c.r[0], 0, ~0u, ~0u});
  g_trace.push_back("joined " + std::to_string(r));
  seam::exitThread(c);
}

TEST_F(Kernel, WaitingOnAThreadWaitsForItsEnd) {
  u32 worker = 0;
  seam::spawn(exitAtOnce, 40, 0, &worker);
  seam::spawn(waitForThread, 10, worker);
  // Every thread ends: nothing is left to run.
  EXPECT_FALSE(run(100));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"joined 0"}));
}

// ---- wake-up order, stale waiters, the exclusive monitor ----------------------------------

void takeMutexAndNote(arm::Cpu& c) {
  seam::svc(c, SvcId::WaitSynchronization1, {g_mutex, 0, ~0u, ~0u});
  g_trace.push_back("got " + std::to_string(c.r[9]));  // the system calls keep r9
  seam::svc(c, SvcId::ReleaseMutex, {g_mutex});
  seam::exitThread(c);
}

TEST_F(Kernel, AReleasedMutexGoesToTheWaiterOfLowestPriorityValue) {
  auto m = std::make_shared<Mutex>("m");
  g_mutex = addHandle(m);
  Thread owner("owner");
  m->acquire(&owner);
  // They begin to wait in the order 1, 2, 3; priority 10 wins, then 20 in waiting order.
  seam::spawn(
      [](arm::Cpu& c) {
        c.r[9] = 1;
        takeMutexAndNote(c);
      },
      20);
  seam::spawn(
      [](arm::Cpu& c) {
        c.r[9] = 2;
        takeMutexAndNote(c);
      },
      10);
  seam::spawn(
      [](arm::Cpu& c) {
        c.r[9] = 3;
        takeMutexAndNote(c);
      },
      20);
  addPeriodicTimer(100, [] {});
  EXPECT_TRUE(run(50));
  EXPECT_EQ(m->waiters.size(), 3u);
  EXPECT_EQ(releaseMutex(*m, &owner), 0u);
  EXPECT_TRUE(run(50));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"got 2", "got 1", "got 3"}));
  EXPECT_TRUE(m->waiters.empty());
  EXPECT_EQ(m->owner, nullptr);
}

void waitTwoWithTimeOut(arm::Cpu& c) {
  memory::write<u32>(seam::kData, c.r[0]);
  memory::write<u32>(seam::kData + 4, c.r[0] + 0x10);
  u32 r = seam::svc(c, SvcId::WaitSynchronizationN, {1000, seam::kData, 2, 0, 0});
  g_trace.push_back("r0=" + std::to_string(r));
  seam::sleep(c, 1000000000000LL);
}

TEST_F(Kernel, AnEndedWaitLeavesNoWaiterBehind) {
  seam::mapData();
  auto a = std::make_shared<Event>(ResetType::OneShot, "a");
  auto b = std::make_shared<Event>(ResetType::OneShot, "b");
  u32 first = addHandle(a);
  addHandle(b);
  seam::spawn(waitTwoWithTimeOut, 30, first);
  EXPECT_TRUE(run(10));
  EXPECT_EQ(a->waiters.size(), 1u);
  EXPECT_EQ(b->waiters.size(), 1u);
  EXPECT_TRUE(run(1000));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"r0=" + std::to_string(ResultTimeout)}));
  EXPECT_TRUE(a->waiters.empty());
  EXPECT_TRUE(b->waiters.empty());
  // A later signal finds nobody and stays set.
  b->signal();
  EXPECT_TRUE(b->signalled);
}

std::shared_ptr<Event> g_keptEvent;
std::shared_ptr<Mutex> g_keptMutex;

void lockThenWaitForKeptEvent(arm::Cpu& c) {
  u32 m = addHandle(g_keptMutex);
  seam::svc(c, SvcId::WaitSynchronization1, {m, 0, ~0u, ~0u});
  u32 e = addHandle(g_keptEvent);
  seam::svc(c, SvcId::WaitSynchronization1, {e, 0, ~0u, ~0u});
}

TEST_F(Kernel, ObjectsThatOutliveTheKernelKeepNoThreadOfIt) {
  // A service's event and mutex, kept past the end of the kernel: a thread owned the mutex and
  // waited on the event when the kernel stopped.
  g_keptEvent = std::make_shared<Event>(ResetType::OneShot, "kept event");
  g_keptMutex = std::make_shared<Mutex>("kept mutex");
  seam::spawn(lockThenWaitForKeptEvent, 30);
  addTimer(1000, [] { stop("the game ended"); });
  EXPECT_FALSE(run(2000));
  ASSERT_EQ(g_keptEvent->waiters.size(), 1u);
  seam::shutdown();
  EXPECT_TRUE(g_keptEvent->waiters.empty());
  EXPECT_EQ(g_keptMutex->owner, nullptr);
  // The next game: the objects work for its threads.
  seam::boot();
  g_keptEvent->signal();
  EXPECT_TRUE(g_keptEvent->signalled);
  seam::spawn(
      [](arm::Cpu& c) {
        u32 m = addHandle(g_keptMutex);
        g_trace.push_back("mutex " +
                          std::to_string(seam::svc(c, SvcId::WaitSynchronization1, {m, 0, 0, 0})));
        seam::exitThread(c);
      },
      30);
  EXPECT_FALSE(run(100));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"mutex 0"}));
  g_keptEvent.reset();
  g_keptMutex.reset();
}

bool g_exclusiveAfterSwitch = true;
bool g_exclusiveAfterOwnTurn = false;

void holdsExclusive(arm::Cpu& c) {
  c.exclusive = true;
  seam::work(c, 100);  // preempted at the end of the run, chosen again as the last one run
  g_exclusiveAfterOwnTurn = c.exclusive;
  c.exclusive = true;
  seam::sleep(c, 0);  // the other thread runs in between
  g_exclusiveAfterSwitch = c.exclusive;
  seam::exitThread(c);
}

TEST_F(Kernel, AThreadSwitchClearsTheExclusiveMonitor) {
  seam::spawn(holdsExclusive, 20);
  seam::spawn([](arm::Cpu& c) { seam::exitThread(c); }, 20);
  EXPECT_TRUE(run(50));
  run(1000);
  EXPECT_TRUE(g_exclusiveAfterOwnTurn);
  EXPECT_FALSE(g_exclusiveAfterSwitch);
}

// ---- compiled jumps between functions ---------------------------------------------------------

// A thread body that ends inside a compiled tail jump, as one ending in a branch to ExitThread
// does: its fiber is dropped with the jump still open.
void endsTheThread(arm::Cpu& c) { seam::exitThread(c); }
void jumpsToItsEnd(arm::Cpu& c) { rt::jumpf(c, seam::key(endsTheThread), endsTheThread); }

void jumpTarget(arm::Cpu& c) {
  note("compiled");
  c.r[15] = c.r[14];
}
// Takes a tail jump and a computed jump (jumpOut) and notes whether each ran compiled; one not
// taken leaves r15 at the target for the interpreter.
void probeJumps(arm::Cpu& c) {
  const u32 target = seam::key(jumpTarget);
  c.r[14] = 0x0BADC0DE;
  rt::jumpf(c, target, jumpTarget);
  if (c.r[15] == target) note("left to the interpreter");
  c.r[15] = target;
  rt::jumpOut(c, 0x0BADC0DE);
  if (c.r[15] == target) note("left to the interpreter");
  seam::exitThread(c);
}

TEST_F(Kernel, ThreadsEndingInsideCompiledJumpsLeaveOthersTheirJumps) {
  seam::spawn(sleepLong, 30);                // keeps the kernel going between the rounds
  for (int round = 0; round < 2; ++round) {  // no more than 64 live at once
    for (int i = 0; i < 50; ++i) ASSERT_NE(seam::spawn(jumpsToItsEnd, 20), nullptr);
    EXPECT_TRUE(run(1000));
  }
  EXPECT_EQ(testutil::loggedCount(" ended"), 100);
  seam::spawn(probeJumps, 20);
  EXPECT_TRUE(run(1000));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"compiled", "compiled"}));
}

}  // namespace
