#pragma once
// The emulated 3DS kernel: objects and handles, game threads on fibers, the
// scheduler and its clock, system calls, faults and reports. Everything here
// runs on the game thread and takes no locks.
#include "common.h"
#include "core/arm/cpu.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace host {
struct Fiber;
}

namespace arm {
struct Instr;
}

namespace kernel {

struct Thread;

// Object kinds (4 and 8 are not used).
enum : u32 {
  kKindThread = 0,
  kKindEvent = 1,
  kKindMutex = 2,
  kKindSemaphore = 3,
  kKindArbiter = 5,
  kKindSharedMemory = 6,
  kKindSession = 7,
  kKindProcess = 9,
  kKindResourceLimit = 10,
};

// What the game's own objects take of the resource limit: the live ones of each kind, kept apart
// from the kernel state so that an object outliving it still has somewhere to give its place
// back.
struct ObjectUse {
  u32 live[11] = {};
};

// An object's place in its kind's limit, given back when the object ends.
struct ObjectCharge {
  std::shared_ptr<ObjectUse> use;
  u32 kind;
  ~ObjectCharge() { --use->live[kind]; }
};

struct Object : std::enable_shared_from_this<Object> {
  Object(u32 kind, const char* name) : kind(kind), name(name ? name : "") {}
  virtual ~Object() = default;
  // True while `t` must (still) wait for this object.
  virtual bool shouldWait(Thread* t);
  // Takes the object for a thread whose wait it satisfies.
  virtual void acquire(Thread* t);

  u32 kind;
  std::string name;
  std::vector<Thread*> waiters;  // in the order they began to wait
  // Set on objects the game made by a system call (services' own objects have none).
  std::unique_ptr<ObjectCharge> charge;
};

// What a signalled event does when it satisfies a wait. The game may name any other value,
// which behaves as Sticky.
enum class ResetType : u32 { OneShot = 0, Sticky = 1, Pulse = 2 };

struct Event : Object {
  static constexpr u32 kKind = kKindEvent;
  Event(ResetType resetType, const char* name) : Object(kKind, name), resetType(resetType) {}
  bool shouldWait(Thread* t) override;
  void acquire(Thread* t) override;
  // Sets the event, wakes whoever it satisfies; a pulse event clears again.
  void signal();

  ResetType resetType;
  bool signalled = false;
};

struct Mutex : Object {
  static constexpr u32 kKind = kKindMutex;
  explicit Mutex(const char* name) : Object(kKind, name) {}
  bool shouldWait(Thread* t) override;
  void acquire(Thread* t) override;

  Thread* owner = nullptr;
  u32 lockCount = 0;
};

struct Semaphore : Object {
  static constexpr u32 kKind = kKindSemaphore;
  Semaphore(s32 initial, s32 maximum, const char* name)
      : Object(kKind, name), count(initial), maximum(maximum) {}
  bool shouldWait(Thread* t) override;
  void acquire(Thread* t) override;

  s32 count;
  s32 maximum;  // kept, never enforced
};

struct SharedMemory : Object {
  static constexpr u32 kKind = kKindSharedMemory;
  SharedMemory(u32 size, const char* name) : Object(kKind, name), size(size) {}

  u32 size;
  u32 address = 0;  // 0 = not mapped yet
};

enum class ThreadState : u32 { Ready, Running, Waiting, Dead };
// What a waiting thread waits for (None also for a thread the kernel's stop left waiting).
enum class WaitReason : u32 { None, Objects, Sleep, Arbiter };

struct Thread : Object {
  static constexpr u32 kKind = kKindThread;
  explicit Thread(const char* name) : Object(kKind, name) {}
  bool shouldWait(Thread* t) override;
  // Ends the thread's wait with r0 = result and r1 = index when it runs again.
  void wake(u32 result, s32 index);

  arm::Cpu cpu{};
  host::Fiber* fiber = nullptr;
  s32 priority = 0;
  u32 id = 0;
  u32 tlsSlot = 0;
  ThreadState state = ThreadState::Ready;
  u64 readySequence = 0;
  WaitReason waitReason = WaitReason::None;
  std::vector<std::shared_ptr<Object>> waited;
  bool waitAll = false;
  u64 wakeTick = ~u64(0);
  u32 arbiterAddress = 0;
  Object* arbiter = nullptr;
  u32 waitResult = 0;
  s32 waitIndex = -1;
  // Mutexes this thread owns, so that its end can release them.
  std::vector<std::shared_ptr<Mutex>> heldMutexes;
};

using TimerCallback = void (*)();

struct Timer {
  u64 period = 0;  // 0 = one-shot
  u64 due = 0;
  TimerCallback callback = nullptr;
};

// Handles: the first one made, the step to the next, and the two pseudo-handles.
constexpr u32 kFirstHandle = 0x10002;
constexpr u32 kHandleStep = 0x10;
constexpr u32 kCurrentThreadHandle = 0xFFFF8000;
constexpr u32 kCurrentProcessHandle = 0xFFFF8001;
// The most handles the game may hold at once.
constexpr u32 kMaxHandles = 4096;

// The linear heap: game memory whose game addresses are contiguous in physical memory too.
constexpr u32 kLinearStart = 0x14000000;
constexpr u32 kLinearEnd = 0x1C000000;
constexpr u32 kLinearSize = kLinearEnd - kLinearStart;

struct State {
  std::map<u32, std::shared_ptr<Object>> handles;
  u32 nextHandle = kFirstHandle;
  std::vector<std::shared_ptr<Thread>> threads;
  Thread* current = nullptr;
  Thread* lastRun = nullptr;
  host::Fiber* schedulerFiber = nullptr;
  u64 sliceEnd = 0;
  u64 nextEvent = ~u64(0);
  u64 readySequence = 0;
  u32 nextThreadId = 1;
  bool stopped = false;
  bool endedByGame = false;  // the game ended its own process: a clean end for its saves
  std::string stopReason;
  std::map<std::string, int> missing;
  std::vector<Timer> timers;
  std::map<u32, u32> linearFree;
  std::map<u32, u32> linearUsed;
  u64 committedBytes = 0;
  std::shared_ptr<Object> process;
  std::shared_ptr<Object> resourceLimit;
  u8 tlsSlots[64] = {};
  // Pages the game freed with ControlMemory: still mapped, but free to commit again.
  std::set<u32> freedPages;
  // Game memory made by a copy (ControlMemory MAP) or by mapping a memory block, which the
  // commit limit does not see; it has a limit of its own.
  u64 extraBytes = 0;
  std::shared_ptr<ObjectUse> objectUse = std::make_shared<ObjectUse>();
  bool handleLimitLogged = false;
};

extern State* g_state;

// Result codes (0 = success).
constexpr u32 ResultInvalidHandle = 0xD8E007F7;
constexpr u32 ResultTimeout = 0x09401BFE;
constexpr u32 ResultNotMutexOwner = 0xD8E0041F;
constexpr u32 ResultInvalidArbitration = 0xD8E093ED;
constexpr u32 ResultPortNotFound = 0xD88007FA;
constexpr u32 ResultSvcNotImplemented = 0xF8C007F4;
constexpr u32 ResultOutOfMemory = 0xD86007F3;
constexpr u32 ResultInvalidMemoryOp = 0xE0E01BEE;
constexpr u32 ResultThreadLimit = 0xC860180C;
// Every other limit of the game's resources (objects of a kind, handles) answers as the thread
// limit does.
constexpr u32 ResultLimitReached = ResultThreadLimit;
// Answers to game arguments that name bad memory or bad counts.
constexpr u32 ResultInvalidPointer = 0xD8E007F6;     // a game buffer is not mapped
constexpr u32 ResultMisalignedAddress = 0xE0E01BF1;  // an address that must be page aligned is not
constexpr u32 ResultInvalidAddress = 0xE0E01BF5;     // page 0, or a range past the 4 GiB end
constexpr u32 ResultInvalidAddressState = 0xE0A01BF5;  // the range is already mapped
constexpr u32 ResultOutOfRange = 0xE0E01BFD;           // a count above its limit

// Emulated clock.
constexpr u64 kTicksPerSecond = 268111856;

// The committed memory the game may have, and the memory it may make by copies and block
// mappings besides.
constexpr u64 kCommitLimit = 0x04000000;
constexpr u64 kExtraMemoryLimit = 0x04000000;
// The most live objects of a kind the game may make (the resource-limit table), 0 for a kind it
// makes without a limit of this sort (threads are limited by their storage slots).
u64 objectLimit(u32 kind);
// A place in the limit of `kind` for an object the game makes, or null when it is at its limit.
std::unique_ptr<ObjectCharge> chargeObject(u32 kind);
// True when the handle table has room for `count` more handles.
bool handleRoom(u32 count = 1);
// Logs, once a kernel, that the game holds the most handles it may.
void noteHandleLimit();

// A new handle to the object, or 0 when the game already holds kMaxHandles (logged once).
u32 addHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> getHandle(u32 handle);
bool closeHandle(u32 handle);

template <class T>
std::shared_ptr<T> findObject(u32 handle) {
  auto object = getHandle(handle);
  if (!object || object->kind != T::kKind) return nullptr;
  return std::static_pointer_cast<T>(object);
}

// Threads and the scheduler.
std::shared_ptr<Thread> createThread(u32 entry, u32 argument, u32 stackTop, s32 priority,
                                     const char* name);
// Runs the game for `ticks` of emulated time; false when there is no kernel or it stopped.
bool run(u64 ticks);
// The current tick; 0 without a kernel.
u64 now();
// Whole seconds and the rest, each scaled to ticks and rounded down.
u64 ticksFromNanoseconds(s64 ns);
void addTimer(u64 delay, TimerCallback callback);
void addPeriodicTimer(u64 period, TimerCallback callback);
void preempt(arm::Cpu& cpu);
void blockCurrent(Thread* t);
// Waits for `count` handles at `handles`; returns {result, index}.
struct WaitResult {
  u32 result;
  s32 index;
  bool hasIndex;  // false: r1 keeps its value
};
WaitResult waitSynchronization(const u32* handles, s32 count, bool waitAll, s64 timeoutNs);
void recheckWaiters(Object* object);
// ReleaseMutex by `t`: 0 or ResultNotMutexOwner.
u32 releaseMutex(Mutex& mutex, Thread* t);
// Stops the kernel (the first reason is kept). Called from a game thread, that thread never
// runs again.
void stop(const char* reason);
// nextEvent and the clock's checkAt from the timers and the waiting threads.
void recomputeNextEvent();
// The running thread ends: owned mutexes are released, waiters checked, and it
// never runs again.
[[noreturn]] void exitCurrentThread();
// Thread teardown, one step each: `t` stops waiting (it leaves every waiter list); the mutexes
// it owns become free (their waiters checked when wakeWaiters); its fiber is deleted and its
// thread-local storage slot freed.
void leaveWaits(Thread& t);
void releaseHeldMutexes(Thread& t, bool wakeWaiters);
void freeThreadFiber(Thread& t);
// A fresh kernel state in g_state (the previous one freed): handles from kFirstHandle, the
// process and resource-limit objects, the whole linear heap free.
State* makeState();
// Deletes every fiber and frees the kernel state (shutdown's last step).
void freeState();
// The system-call and fault hooks, the preemption routine, and the clock at 0.
void installHooks();

// A block of the linear heap (mapped), or 0 when nothing fits.
u32 allocLinear(u32 size, u32 alignment);
// Gives the allocated block that starts at `address` back, joined with its free neighbours;
// false when no block starts there.
bool freeLinear(u32 address);

// Fibers of the game thread.
host::Fiber* currentFiber();
host::Fiber* createFiber(std::size_t reserve, void (*entry)(void*), void* arg);
void deleteFiber(host::Fiber* fiber);

// System calls and logging.
void handleSvc(arm::Cpu& cpu, u32 number);
void log(const char* format, ...) TQ_PRINTF(1, 2);
void logMissing(const char* text);

// Faults and reports.
void handleFault(arm::Cpu& cpu, const arm::Instr& instr, u32 address, const char* why);
void setCrashHook(void (*hook)());
// The handler for game accesses to unmapped memory (memory::setFaultHook): logs the address,
// the registers, the threads and the missing features, runs the crash hook and ends the
// process with exit code 3.
[[noreturn]] void onAccessViolation(u64 offset, bool write, uintptr_t hostPc);
// Installs onAccessViolation, once per process.
void installAccessViolationHandler();
std::string threadReport();
std::string registerDump(const arm::Cpu& cpu);
std::string missingReport();
std::string stopReason();

}  // namespace kernel
