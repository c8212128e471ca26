// System calls: arguments from the game registers, results back into them.
#include "core/kernel/svc.h"

#include "core/host/fiber.h"

#include "core/arm/engine.h"
#include "core/kernel/ipc.h"
#include "core/memory.h"
#include "core/util/saturate.h"
#include "core/util/stop_request.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace kernel {

namespace {

// The 3DS kernel takes at most this many handles in one wait.
constexpr u32 kMaxWaitHandles = 256;
// Resource-limit queries name at most this many resources at once.
constexpr u32 kMaxResourceQuery = 256;

// Indexed by resource number, in the numbering resourceLimitValues uses: entry 1 is committed
// bytes (0x04000000, 64 MiB), entry 2 is live threads (0x20, so 32), and entries 3, 4, 5, 7 and 8
// are the object kinds listed in kindOfResource.
const u64 kLimits[10] = {0x18, 0x04000000, 0x20, 0x20, 0x20, 8, 8, 0x10, 2, 0};

// handleSvc returns early when no thread is current, so handlers may use the result without a null
// check.
Thread* self() { return g_state->current; }

// A new object the game asked for takes a place in its kind's limit and needs room for its
// handle; false after answering ResultLimitReached (the object is then dropped).
bool admit(arm::Cpu& c, Object& object) {
  // The charge is taken only when a handle can follow. With no room it stays empty, so the test
  // below catches both a full table and a used-up limit.
  if (handleRoom()) object.charge = chargeObject(object.kind);
  if (!object.charge) {
    c.r[0] = ResultLimitReached;
    return false;
  }
  return true;
}

// Answers a fresh handle to the object in r1 (r0 0), or ResultLimitReached when the game holds
// the most handles it may.
void answerHandle(arm::Cpu& c, std::shared_ptr<Object> object) {
  // Handle 0 means the table was full; r1 then keeps what the game had in it.
  const u32 handle = addHandle(std::move(object));
  c.r[0] = handle ? 0 : ResultLimitReached;
  if (handle) c.r[1] = handle;
}

// The kind whose live objects a resource number of the limit table counts (0 for none).
u32 kindOfResource(u32 resource) {
  switch (resource) {
    case 3:
      return kKindEvent;
    case 4:
      return kKindMutex;
    case 5:
      return kKindSemaphore;
    case 7:
      return kKindSharedMemory;
    case 8:
      return kKindArbiter;
    default:
      return 0;
  }
}

// Joins a register pair as one signed number: both words 0xFFFFFFFF give -1, which the waits treat
// as no time limit.
s64 s64From(u32 lo, u32 hi) { return s64((u64(hi) << 32) | lo); }

// Gives up the processor but stays runnable. The state and a new, higher ready sequence must be
// set before the switch, because the code after it runs only when the scheduler resumes this
// fiber.
void yieldCurrent() {
  Thread* t = self();
  t->state = ThreadState::Ready;
  t->readySequence = ++g_state->readySequence;
  host::switchToFiber(g_state->schedulerFiber);
}

// Type 0 wakes threads parked on this arbiter and address. Types 1 to 4 park the caller while the
// word at the address is below the value; 2 and 4 also decrement that word, and 3 and 4 honour the
// timeout.
void svcArbitrateAddress(arm::Cpu& c) {
  auto object = objectOrInvalid(c, c.r[0], kKindArbiter);
  if (!object) return;
  const u32 address = c.r[1], type = c.r[2];
  const s32 value = s32(c.r[3]);
  const s64 timeout = s64From(c.r[4], c.r[5]);
  // The wake path and the path that need not wait both return without touching r0, so success is
  // answered here, after the arguments have been copied out.
  c.r[0] = 0;
  if (type > 4) {
    c.r[0] = ResultInvalidArbitration;
    return;
  }
  if (type == 0) {
    std::vector<Thread*> chosen;
    for (auto& t : g_state->threads)
      if (t->state == ThreadState::Waiting && t->waitReason == WaitReason::Arbiter &&
          t->arbiter == object.get() && t->arbiterAddress == address)
        chosen.push_back(t.get());
    // A lower number is a more urgent priority, and the stable sort keeps list order among equals.
    // With value 2 and waiters at 0x30, 0x18 and 0x20, those at 0x18 and 0x20 wake.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](Thread* a, Thread* b) { return a->priority < b->priority; });
    // A negative value wakes every match, 0 wakes none, and a value above the number of waiters is
    // cut to it.
    std::size_t n = value < 0 ? chosen.size() : std::min(chosen.size(), std::size_t(value));
    for (std::size_t i = 0; i < n; ++i) chosen[i]->wake(0, -1);
    recomputeNextEvent();
    return;
  }
  if (!memory::isRangeMapped(address, 4)) {
    c.r[0] = ResultInvalidPointer;
    return;
  }
  const s32 v = s32(memory::read<u32>(address));
  // Signed comparison: with value 1, a word of 1 returns at once, while a word of 0 waits and, for
  // types 2 and 4, becomes -1. The decrement comes after this test, so a call that does not wait
  // leaves memory alone.
  if (v >= value) return;
  if (type == 2 || type == 4) memory::write<u32>(address, u32(v) - 1);  // wraps like the hardware
  Thread* t = self();
  t->waitReason = WaitReason::Arbiter;
  // The raw pointer has to be taken before the object is moved into the waited list below, since
  // the move empties the local.
  t->arbiter = object.get();
  t->arbiterAddress = address;
  // The wait keeps the arbiter alive; nothing owned stays on this stack while it blocks.
  t->waited.push_back(std::move(object));
  // A tick of all ones stands for no timeout. The saturating add keeps a huge timeout from
  // wrapping round to a tick already past.
  t->wakeTick =
      (type >= 3 && timeout >= 0) ? saturatingAdd(now(), ticksFromNanoseconds(timeout)) : ~u64(0);
  blockCurrent(t);
  // Read only once the thread runs again, because the result is decided while it is blocked.
  c.r[0] = t->waitResult;
}

// Shared by both wait calls. The count is taken as signed: zero or less skips reading the list and
// goes to waitSynchronization as it is.
void waitN(arm::Cpu& c, u32 listAddress, u32 count, bool waitAll, s64 timeout) {
  const s32 n = s32(count);
  // On the stack: a wait may never end, and the fiber is never unwound.
  std::array<u32, kMaxWaitHandles> handles;
  if (n > 0) {
    if (u32(n) > kMaxWaitHandles) {
      c.r[0] = ResultOutOfRange;
      return;
    }
    if (!memory::isRangeMapped(listAddress, u64(n) * 4)) {
      c.r[0] = ResultInvalidPointer;
      return;
    }
    // The handles are copied out before the wait, so changes to the game's list while the thread
    // is blocked have no effect on it.
    std::memcpy(handles.data(), memory::ptr(listAddress), std::size_t(n) * 4);
  }
  WaitResult w = waitSynchronization(handles.data(), n, waitAll, timeout);
  c.r[0] = w.result;
  // Without an index r1 is left as it was.
  if (w.hasIndex) c.r[1] = u32(w.index);
}

// Fills an array of 64-bit values, one for each 32-bit resource number in the names array. With
// count 3 that is 24 bytes written and 12 read. Both ranges are checked first, so a bad pointer
// leaves no partial answer.
void resourceLimitValues(arm::Cpu& c, bool current) {
  const u32 values = c.r[0], names = c.r[2], count = c.r[3];
  if (count > kMaxResourceQuery) {
    c.r[0] = ResultOutOfRange;
    return;
  }
  if (!memory::isRangeMapped(values, u64(count) * 8) ||
      !memory::isRangeMapped(names, u64(count) * 4)) {
    c.r[0] = ResultInvalidPointer;
    return;
  }
  for (u32 i = 0; i < count; ++i) {
    const u32 resource = memory::read<u32>(names + i * 4);
    u64 v = 0;
    if (!current) {
      v = resource < 10 ? kLimits[resource] : 0;
    } else if (resource == 1) {
      v = g_state->committedBytes;
    } else if (resource == 2) {
      // Dead threads can still be in the list, so they are filtered by state rather than taking
      // the list's size.
      v = u64(std::count_if(g_state->threads.begin(), g_state->threads.end(),
                            [](auto& t) { return t->state != ThreadState::Dead; }));
    } else if (u32 kind = kindOfResource(resource)) {
      // A resource without a counter has kind 0, skips this branch and answers 0.
      v = g_state->objectUse->live[kind];
    }
    memory::write<u64>(values + i * 8, v);
  }
  c.r[0] = 0;
}

void svcExitProcess(arm::Cpu&) {
  // Marked before stop, and only if nothing has stopped the kernel yet, so an earlier stop is not
  // recorded as the game's own exit.
  if (g_state && !g_state->stopped) g_state->endedByGame = true;
  stop("the game ended its process (svcExitProcess)");
}

void svcCreateThread(arm::Cpu& c) {
  const s32 priority = s32(c.r[0]);
  const u32 entry = c.r[1], argument = c.r[2], stackTop = c.r[3];
  const s32 core = s32(c.r[4]);
  // Tested before the thread is made; otherwise a thread could start running with no handle for
  // the game to reach it by.
  if (!handleRoom()) {
    c.r[0] = ResultLimitReached;
    return;
  }
  auto t = createThread(entry, argument, stackTop, priority, "thread");
  if (!t) {
    c.r[0] = ResultThreadLimit;
    return;
  }
  log("kernel: thread %u created, entry %08X, priority %d, stack %08X, core %d", t->id, entry,
      priority, stackTop, core);
  c.r[0] = 0;
  c.r[1] = addHandle(t);
}

void svcExitThread(arm::Cpu&) { exitCurrentThread(); }

void svcSleepThread(arm::Cpu& c) {
  const s64 ns = s64From(c.r[0], c.r[1]);
  Thread* t = self();
  // Zero or a negative time is a plain yield: the thread stays ready and sets no wake tick.
  if (ns <= 0) {
    yieldCurrent();
  } else {
    t->waitReason = WaitReason::Sleep;
    t->wakeTick = saturatingAdd(now(), ticksFromNanoseconds(ns));
    blockCurrent(t);
  }
}

void svcGetThreadPriority(arm::Cpu& c) {
  auto t = objectOrInvalid<Thread>(c, c.r[1]);
  if (!t) return;
  c.r[0] = 0;
  c.r[1] = u32(t->priority);
}

void svcSetThreadPriority(arm::Cpu& c) {
  auto t = objectOrInvalid<Thread>(c, c.r[0]);
  if (!t) return;
  t->priority = s32(c.r[1]);
  // The reference is dropped before the switch, because a fiber that is never resumed would never
  // run its destructor.
  t.reset();
  c.r[0] = 0;
  // Lets the scheduler choose again under the new priority. Unlike yieldCurrent, this keeps the
  // caller's old ready sequence.
  self()->state = ThreadState::Ready;
  host::switchToFiber(g_state->schedulerFiber);
}

void svcCreateMutex(arm::Cpu& c) {
  auto m = std::make_shared<Mutex>("mutex");
  if (!admit(c, *m)) return;
  // A nonzero r1 asks for a mutex the caller already owns when it gets the handle.
  if (c.r[1] != 0) m->acquire(self());
  answerHandle(c, m);
}

void svcReleaseMutex(arm::Cpu& c) {
  auto m = objectOrInvalid<Mutex>(c, c.r[0]);
  if (!m) return;
  c.r[0] = releaseMutex(*m, self());
}

void svcCreateSemaphore(arm::Cpu& c) {
  auto s = std::make_shared<Semaphore>(s32(c.r[1]), s32(c.r[2]), "semaphore");
  if (!admit(c, *s)) return;
  answerHandle(c, s);
}

void svcReleaseSemaphore(arm::Cpu& c) {
  auto s = objectOrInvalid<Semaphore>(c, c.r[1]);
  if (!s) return;
  const s32 previous = s->count;
  // Added as unsigned, so an overflow wraps instead of being undefined. The game gets the count
  // from before the release: with 1 held and 2 released, r1 is 1.
  s->count = s32(u32(s->count) + c.r[2]);
  recheckWaiters(s.get());
  c.r[0] = 0;
  c.r[1] = u32(previous);
}

void svcCreateEvent(arm::Cpu& c) {
  const u32 resetType = c.r[1];
  auto e = std::make_shared<Event>(ResetType(resetType), "event");
  if (!admit(c, *e)) return;
  // The handle is made here rather than through answerHandle because it becomes part of the
  // event's name. admit has already made sure there is room for it.
  const u32 handle = addHandle(e);
  char name[48];
  std::snprintf(name, sizeof name, "event %X (reset %u)", handle, resetType);
  e->name = name;
  c.r[0] = 0;
  c.r[1] = handle;
}

void svcSignalEvent(arm::Cpu& c) {
  auto e = objectOrInvalid<Event>(c, c.r[0]);
  if (!e) return;
  e->signal();
  c.r[0] = 0;
}

void svcClearEvent(arm::Cpu& c) {
  auto e = objectOrInvalid<Event>(c, c.r[0]);
  if (!e) return;
  e->signalled = false;
  c.r[0] = 0;
}

void svcCreateAddressArbiter(arm::Cpu& c) {
  // A plain Object is enough: the state of an arbitration wait is kept in the waiting thread, as
  // its arbiter and arbiterAddress.
  auto arbiter = std::make_shared<Object>(kKindArbiter, "arbiter");
  if (!admit(c, *arbiter)) return;
  answerHandle(c, arbiter);
}

void svcCloseHandle(arm::Cpu& c) {
  closeHandle(c.r[0]);
  c.r[0] = 0;
}

// Turns the single handle into a list of one, placed in a slot of thread-local storage, and sets
// the registers as WaitSynchronizationN takes them: timeout in r0 and r4, list in r1, count in r2,
// wait-all in r3. The timeout must be read first, as r2 and r3 are overwritten.
void svcWaitSynchronization1(arm::Cpu& c) {
  const u32 handle = c.r[0];
  const s64 timeout = s64From(c.r[2], c.r[3]);
  const u32 slot = c.tls + 0x1F0;
  if (!memory::isRangeMapped(slot, 4)) {
    c.r[0] = ResultInvalidPointer;
    return;
  }
  const u32 saved = memory::read<u32>(slot);
  memory::write<u32>(slot, handle);
  c.r[0] = c.r[2];
  c.r[1] = slot;
  c.r[2] = 1;
  c.r[3] = 0;
  c.r[4] = u32(u64(timeout) >> 32);
  waitN(c, slot, 1, false, timeout);
  // Runs after the wait has ended; until then the slot holds the handle.
  memory::write<u32>(slot, saved);
}

void svcWaitSynchronizationN(arm::Cpu& c) {
  // The timeout's halves are apart: the low word is in r0 and the high word in r4.
  waitN(c, c.r[1], c.r[2], c.r[3] != 0, s64From(c.r[0], c.r[4]));
}

void svcDuplicateHandle(arm::Cpu& c) {
  auto object = objectOrInvalid(c, c.r[1]);
  if (!object) return;
  // The new handle refers to the same object, so no further charge is taken against its kind's
  // limit.
  answerHandle(c, object);
}

void svcGetSystemTick(arm::Cpu& c) {
  const u64 t = now();
  c.r[0] = u32(t);
  c.r[1] = u32(t >> 32);
}

void svcGetHandleInfo(arm::Cpu& c) {
  const u64 t = now();
  c.r[0] = 0;
  c.r[1] = u32(t);
  c.r[2] = u32(t >> 32);
}

void svcConnectToPort(arm::Cpu& c) {
  const u32 address = c.r[1];
  std::string name;
  // Reads up to 11 characters or to the terminator. Each byte's address is checked separately,
  // since a short name may end right before an unmapped page.
  for (u32 i = 0; i < 11; ++i) {
    if (!memory::isRangeMapped(address + i, 1)) {
      c.r[0] = ResultInvalidPointer;
      return;
    }
    const char ch = char(memory::read<u8>(address + i));
    if (ch == 0) break;
    name += ch;
  }
  auto session = connectToPort(name);
  if (!session) {
    logMissing(("port " + name).c_str());
    c.r[0] = ResultPortNotFound;
    return;
  }
  answerHandle(c, session);
}

void svcSendSyncRequest(arm::Cpu& c) {
  // Raw pointers: the handle table keeps the session alive, and a service may stop the
  // kernel, after which this stack is never unwound.
  Session* session = objectOrInvalid<Session>(c, c.r[0]).get();
  if (!session) return;
  Service* service = session->service.get();
  if (!memory::isRangeMapped(c.tls + 0x80, 0x100)) {
    c.r[0] = ResultInvalidPointer;
    return;
  }
  Request request;
  request.commandBuffer = reinterpret_cast<u32*>(memory::ptr(c.tls + 0x80));
  request.caller = self();
  // A session with no service behind it still answers 0 and leaves the command buffer unchanged.
  if (service) service->handleRequest(request);
  c.r[0] = 0;
}

void svcGetProcessId(arm::Cpu& c) {
  c.r[0] = 0;
  c.r[1] = 0x28;
}

void svcGetThreadId(arm::Cpu& c) {
  auto t = objectOrInvalid<Thread>(c, c.r[1]);
  if (!t) return;
  c.r[0] = 0;
  c.r[1] = t->id;
}

// Each call gives another handle to the one shared limit object, so there is nothing to admit.
void svcGetResourceLimit(arm::Cpu& c) { answerHandle(c, g_state->resourceLimit); }

void svcGetResourceLimitLimitValues(arm::Cpu& c) { resourceLimitValues(c, false); }

void svcGetResourceLimitCurrentValues(arm::Cpu& c) { resourceLimitValues(c, true); }

void svcBreak(arm::Cpu& c) {
  char head[96];
  std::snprintf(head, sizeof head, "the game called svcBreak (reason %u) at %08X", c.r[0], c.r[15]);
  char reason[640];
  // The text is copied into a fixed buffer, which cuts off a long register dump, so no heap string
  // is held when stop is called.
  std::snprintf(reason, sizeof reason, "%s\n%s", head, registerDump(c).c_str());
  stop(reason);
}

void svcOutputDebugString(arm::Cpu& c) {
  const u32 address = c.r[0];
  // Longer messages are cut to 512 bytes, which leaves the last byte of the 513-byte buffer for
  // the terminator.
  const u32 length = std::min<u32>(c.r[1], 512);
  if (!memory::isRangeMapped(address, length)) {
    c.r[0] = ResultInvalidPointer;
    return;
  }
  char text[513];
  std::memcpy(text, memory::ptr(address), length);
  text[length] = 0;
  log("game: %s", text);
  c.r[0] = 0;
}

// SVC(CloseHandle) becomes { SvcId::CloseHandle, "CloseHandle", &svcCloseHandle }, so the enum
// name and the handler's name must match.
#define SVC(name) \
  { SvcId::name, #name, &svc##name }
// The order is free, since findSvc places entries by id.
constexpr SvcEntry kSvcTable[] = {
    SVC(ControlMemory),
    SVC(ExitProcess),
    SVC(CreateThread),
    SVC(ExitThread),
    SVC(SleepThread),
    SVC(GetThreadPriority),
    SVC(SetThreadPriority),
    SVC(CreateMutex),
    SVC(ReleaseMutex),
    SVC(CreateSemaphore),
    SVC(ReleaseSemaphore),
    SVC(CreateEvent),
    SVC(SignalEvent),
    SVC(ClearEvent),
    SVC(CreateMemoryBlock),
    SVC(MapMemoryBlock),
    SVC(UnmapMemoryBlock),
    SVC(CreateAddressArbiter),
    SVC(ArbitrateAddress),
    SVC(CloseHandle),
    SVC(WaitSynchronization1),
    SVC(WaitSynchronizationN),
    SVC(DuplicateHandle),
    SVC(GetSystemTick),
    SVC(GetHandleInfo),
    SVC(ConnectToPort),
    SVC(SendSyncRequest),
    SVC(GetProcessId),
    SVC(GetThreadId),
    SVC(GetResourceLimit),
    SVC(GetResourceLimitLimitValues),
    SVC(GetResourceLimitCurrentValues),
    SVC(Break),
    SVC(OutputDebugString),
};
#undef SVC

}  // namespace

const SvcEntry* findSvc(u32 number) {
  // Indexed by number once; a call number is one byte of the instruction.
  static const auto byNumber = [] {
    std::array<const SvcEntry*, 256> index{};
    // The mask keeps the index inside the array. Slots no entry fills stay null, which is how an
    // unanswered number is told apart.
    for (const SvcEntry& e : kSvcTable) index[u32(e.id) & 0xFF] = &e;
    return index;
  }();
  return number < byNumber.size() ? byNumber[number] : nullptr;
}

void handleSvc(arm::Cpu& c, u32 number) {
  if (!g_state || !g_state->current) return;
  if (const SvcEntry* entry = findSvc(number)) {
    // The handler may switch fibers and return much later, so the state is looked at afresh below.
    entry->handler(c);
    // A game that keeps calling the kernel gives the processor up at once when a stop is asked
    // for, so the frame it is in ends without waiting for its slice.
    if (gameStopRequested() && g_state->current && !g_state->stopped) {
      // Ready must be set before switching, or the thread would not be left runnable. Its ready
      // sequence is unchanged.
      g_state->current->state = ThreadState::Ready;
      host::switchToFiber(g_state->schedulerFiber);
    }
    return;
  }
  // An unknown number is logged and answered with an error, and the game keeps running.
  char text[48];
  std::snprintf(text, sizeof text, "svc 0x%02X", number);
  logMissing(text);
  c.r[0] = ResultSvcNotImplemented;
}

}  // namespace kernel
