// Kernel objects, their wait behaviour and the handle table.
#include "core/kernel/kernel.h"

#include <algorithm>

namespace kernel {

// Waiting rests on two calls: shouldWait says whether a thread must wait for an object, and
// acquire applies what taking it does. Signalling an event and freeing a mutex change the state
// first and then have the waiters rechecked. Handles are numbers for shared references kept in
// g_state, and without a kernel state the handle functions fail quietly instead of touching it.
State* g_state = nullptr;

bool Object::shouldWait(Thread*) { return true; }
void Object::acquire(Thread*) {}

bool Event::shouldWait(Thread*) { return !signalled; }

void Event::acquire(Thread*) {
  if (resetType == ResetType::OneShot) signalled = false;
}

void Event::signal() {
  signalled = true;
  // Runs while the event is still set, or waiters would find nothing to take; a pulse event clears
  // only afterwards, so a thread that comes later waits.
  recheckWaiters(this);
  if (resetType == ResetType::Pulse) signalled = false;
}

bool Mutex::shouldWait(Thread* t) { return owner != nullptr && owner != t; }

void Mutex::acquire(Thread* t) {
  if (owner != t) {
    owner = t;
    lockCount = 0;
    if (t) {
      if (auto self = std::static_pointer_cast<Mutex>(weak_from_this().lock()))
        t->heldMutexes.push_back(self);
    }
  }
  ++lockCount;
}

u32 releaseMutex(Mutex& m, Thread* t) {
  // A free mutex has a null owner, which a null `t` would match, hence the second test.
  if (m.owner != t || t == nullptr) return ResultNotMutexOwner;
  if (m.lockCount > 0) --m.lockCount;
  // A thread that took the mutex twice has lockCount 2: the first release leaves 1 and keeps it
  // owned, the second frees it.
  if (m.lockCount == 0) {
    m.owner = nullptr;
    auto& held = t->heldMutexes;
    for (auto it = held.begin(); it != held.end(); ++it) {
      if (it->get() == &m) {
        held.erase(it);
        break;
      }
    }
    recheckWaiters(&m);
  }
  return 0;
}

bool Semaphore::shouldWait(Thread*) { return count <= 0; }
// Relies on shouldWait having said no first, as the count isn't tested here.
void Semaphore::acquire(Thread*) { --count; }

bool Thread::shouldWait(Thread*) { return state != ThreadState::Dead; }

u64 objectLimit(u32 kind) {
  switch (kind) {
    case kKindEvent:
    case kKindMutex:
      return 0x20;
    case kKindSemaphore:
      return 8;
    case kKindSharedMemory:
      return 0x10;
    case kKindArbiter:
      return 2;
    default:
      return 0;
  }
}

std::unique_ptr<ObjectCharge> chargeObject(u32 kind) {
  if (!g_state || kind >= 11) return nullptr;
  const u64 limit = objectLimit(kind);
  ObjectUse& use = *g_state->objectUse;
  if (limit == 0 || use.live[kind] >= limit) return nullptr;
  ++use.live[kind];
  return std::unique_ptr<ObjectCharge>(new ObjectCharge{g_state->objectUse, kind});
}

bool handleRoom(u32 count) {
  return g_state && u64(g_state->handles.size()) + count <= kMaxHandles;
}

void noteHandleLimit() {
  if (!g_state || g_state->handleLimitLogged) return;
  g_state->handleLimitLogged = true;
  log("kernel: the game holds %u handles, the most a process may; no further handle is made",
      kMaxHandles);
}

namespace {

// Handle numbers run from kFirstHandle in steps and start there again past the top; none is
// 0 or a pseudo-handle.
u32 handleAfter(u32 handle) {
  // Tested before adding, so the sum can't wrap: 0xFFFFFFE2 steps to 0xFFFFFFF2, and that goes
  // back to 0x10002.
  return handle > 0xFFFFFFFFu - kHandleStep ? kFirstHandle : handle + kHandleStep;
}

}  // namespace

u32 addHandle(std::shared_ptr<Object> object) {
  if (!g_state) return 0;
  auto& handles = g_state->handles;
  if (!handleRoom()) {
    noteHandleLimit();
    return 0;
  }
  // A number that comes round again while its handle is still open is passed over.
  u32 handle = g_state->nextHandle;
  while (handles.count(handle)) handle = handleAfter(handle);
  g_state->nextHandle = handleAfter(handle);
  handles[handle] = std::move(object);
  return handle;
}

std::shared_ptr<Object> getHandle(u32 handle) {
  if (!g_state) return nullptr;
  if (handle == kCurrentProcessHandle) return g_state->process;
  if (handle == kCurrentThreadHandle) {
    // current is a raw pointer, so the list is searched for the owning reference.
    for (auto& t : g_state->threads)
      if (t.get() == g_state->current) return t;
    return nullptr;
  }
  auto it = g_state->handles.find(handle);
  return it == g_state->handles.end() ? nullptr : it->second;
}

bool closeHandle(u32 handle) {
  if (!g_state) return false;
  return g_state->handles.erase(handle) != 0;
}

}  // namespace kernel
