#include "core/host/fiber.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace host {

namespace {

// MXCSR and the x87 control word: rounding, precision and exception masks.
struct FpControls {
  std::uint32_t mxcsr = 0x1F80;
  std::uint16_t x87 = 0x037F;
};

FpControls readControls() {
  FpControls c;
  asm volatile("stmxcsr %0" : "=m"(c.mxcsr));
  asm volatile("fnstcw %0" : "=m"(c.x87));
  return c;
}

void writeControls(const FpControls& c) {
  asm volatile("ldmxcsr %0" : : "m"(c.mxcsr));
  asm volatile("fldcw %0" : : "m"(c.x87));
}

}  // namespace

// The platform fiber handle plus the entry it starts with.
struct Fiber {
  void* handle = nullptr;
  FiberEntry entry = nullptr;
  void* arg = nullptr;
  bool own = false;  // the thread's own fiber
  FpControls controls;
};

namespace {

// The thread's own fiber record lives until the host thread ends; a thread that we made a
// fiber becomes a plain thread again then.
struct ThreadFiber {
  Fiber* fiber = nullptr;
  bool converted = false;
  ~ThreadFiber() {
    if (converted) ConvertFiberToThread();
    delete fiber;
  }
};
thread_local ThreadFiber t_own;
thread_local Fiber* t_threadFiber = nullptr;
thread_local Fiber* t_running = nullptr;

void WINAPI startFiber(void* param) {
  auto* self = static_cast<Fiber*>(param);
  writeControls(self->controls);
  self->entry(self->arg);
  std::abort();  // fiber entries switch away for good
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // the TEB read inside GetCurrentFiber
void* runningFiberHandle() { return GetCurrentFiber(); }
#pragma GCC diagnostic pop

}  // namespace

Fiber* currentFiber() {
  if (t_threadFiber) return t_running;
  auto* f = new Fiber();
  f->own = true;
  bool converted = false;
  if (IsThreadAFiber()) {
    f->handle = runningFiberHandle();
  } else {
    f->handle = ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH);
    converted = true;
  }
  if (!f->handle) {
    delete f;
    return nullptr;
  }
  t_own.fiber = f;
  t_own.converted = converted;
  t_threadFiber = f;
  t_running = f;
  return f;
}

Fiber* runningFiber() { return t_running; }

Fiber* createFiber(std::size_t commitSize, std::size_t reserveSize, FiberEntry entry, void* arg) {
  if (!currentFiber()) return nullptr;
  auto* f = new (std::nothrow) Fiber();
  if (!f) return nullptr;
  f->entry = entry;
  f->arg = arg;
  f->controls = readControls();  // a new fiber starts with its creator's controls
  // Windows stacks grow down through a guard page of their own.
  f->handle = CreateFiberEx(commitSize, reserveSize, FIBER_FLAG_FLOAT_SWITCH, &startFiber, f);
  if (!f->handle) {
    delete f;
    return nullptr;
  }
  return f;
}

void switchToFiber(Fiber* to) {
  Fiber* from = currentFiber();
  if (!to || to == from) return;
  // FIBER_FLAG_FLOAT_SWITCH keeps the controls per fiber on Windows, but not every
  // implementation of the interface does; keeping them here as well costs little.
  from->controls = readControls();
  t_running = to;
  SwitchToFiber(to->handle);
  writeControls(from->controls);
}

void deleteFiber(Fiber* fiber) {
  if (!fiber || fiber->own || fiber == t_running) return;
  DeleteFiber(fiber->handle);
  delete fiber;
}

}  // namespace host
