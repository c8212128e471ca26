// Kernel objects, their wait behaviour and the handle table.
#include "core/kernel/kernel.h"

#include <algorithm>

namespace kernel {

State* g_state = nullptr;

bool Object::shouldWait(Thread*) { return true; }
void Object::acquire(Thread*) {}

bool Event::shouldWait(Thread*) { return !signalled; }

void Event::acquire(Thread*) {
  if (resetType == ResetType::OneShot) signalled = false;
}

void Event::signal() {
  signalled = true;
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
  if (m.owner != t || t == nullptr) return ResultNotMutexOwner;
  if (m.lockCount > 0) --m.lockCount;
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
void Semaphore::acquire(Thread*) { --count; }

bool Thread::shouldWait(Thread*) { return state != ThreadState::Dead; }

u32 addHandle(std::shared_ptr<Object> object) {
  if (!g_state) return 0;
  u32 handle = g_state->nextHandle;
  g_state->nextHandle += kHandleStep;
  g_state->handles[handle] = std::move(object);
  return handle;
}

std::shared_ptr<Object> getHandle(u32 handle) {
  if (!g_state) return nullptr;
  if (handle == kCurrentProcessHandle) return g_state->process;
  if (handle == kCurrentThreadHandle) {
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
