/*
 * Implements fibers on POSIX systems with mmap'd stacks, switching by a short assembly routine on
 * x86-64 and by ucontext elsewhere. The first use on a thread records the thread itself as a
 * fiber, so that there is a place to save its state. createFiber prepares a stack that looks as if
 * it had been switched away from, and the first switchToFiber to it lands in startFiber, which
 * calls the entry. The thread-local t_running follows each switch. Under AddressSanitizer,
 * switches are also announced to its runtime.
 */
#include "core/host/fiber.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while Clang may answer through __has_feature.
#define CORVALA_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVALA_FIBER_ASAN 1
#endif
#endif

#ifdef CORVALA_FIBER_ASAN
extern "C" {
void __sanitizer_start_switch_fiber(void** fakeStackSave, const void* bottom, std::size_t size);
void __sanitizer_finish_switch_fiber(void* fakeStackSave, const void** bottomOld,
                                     std::size_t* sizeOld);
void __asan_unpoison_memory_region(void const volatile* addr, std::size_t size);
}
#endif

#if !defined(__x86_64__)
#include <ucontext.h>
#endif

namespace host {

struct Fiber {
  void* sp = nullptr;  // saved stack pointer (x86-64 switch)
#if !defined(__x86_64__)
  ucontext_t context{};
#endif
  void* mapping = nullptr;  // guard page + stack; null for a thread's own fiber
  std::size_t mappingSize = 0;
  // The lowest usable address and the size, which AddressSanitizer needs to know when switching to
  // this fiber.
  const void* stackBottom = nullptr;
  std::size_t stackSize = 0;
  FiberEntry entry = nullptr;
  void* arg = nullptr;
  void* fakeStack = nullptr;
};

namespace {

// The thread's own fiber record lives until the host thread ends.
struct ThreadFiber {
  Fiber* fiber = nullptr;
  ~ThreadFiber() { delete fiber; }
};
thread_local ThreadFiber t_own;
// Non-null once the thread has become a fiber; t_own holds the same pointer in order to free it at
// thread end.
thread_local Fiber* t_threadFiber = nullptr;
thread_local Fiber* t_running = nullptr;

#if defined(__x86_64__)
// Saves the callee-saved registers, MXCSR and the x87 control word on the
// old stack, stores the stack pointer in *save and resumes the other stack.
extern "C" void corvala_fiber_switch(void** save, void* next);
// First code on a new x86-64 stack, reached by the switch routine's ret. createFiber leaves the
// Fiber pointer in the saved r12, and the trampoline moves it to rdi as the first argument.
extern "C" void corvala_fiber_trampoline();
asm(R"(
    .text
    .p2align 4
    .globl corvala_fiber_switch
    .type corvala_fiber_switch, @function
corvala_fiber_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $16, %rsp
    stmxcsr 8(%rsp)
    fnstcw (%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr 8(%rsp)
    fldcw (%rsp)
    addq $16, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size corvala_fiber_switch, .-corvala_fiber_switch

    .p2align 4
    .globl corvala_fiber_trampoline
    .type corvala_fiber_trampoline, @function
corvala_fiber_trampoline:
    movq %r12, %rdi
    callq corvala_fiber_start@PLT
    ud2
    .size corvala_fiber_trampoline, .-corvala_fiber_trampoline
)");
#endif

[[noreturn]] void startFiber(Fiber* self) {
#ifdef CORVALA_FIBER_ASAN
  // Completes the switch that led here. A fiber running for the first time has no saved fake
  // stack, hence the null.
  __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
  self->entry(self->arg);
  // Fiber entries switch away for good; returning is a programming error.
  std::abort();
}

}  // namespace
}  // namespace host

// Has C linkage so that the assembly can call it by a plain name.
extern "C" [[noreturn]] void corvala_fiber_start(host::Fiber* self) { host::startFiber(self); }

namespace host {
namespace {
#if !defined(__x86_64__)
// makecontext passes int-sized arguments, so the pointer travels in two halves: 0x7F12345678
// arrives as hi = 0x7F and lo = 0x12345678.
void ucontextStart(unsigned hi, unsigned lo) {
  auto p = (static_cast<std::uintptr_t>(hi) << 32) | lo;
  startFiber(reinterpret_cast<Fiber*>(p));
}
#endif
}  // namespace

Fiber* currentFiber() {
  if (t_threadFiber) return t_running;
  auto* f = new Fiber();
#ifdef CORVALA_FIBER_ASAN
  // The thread's stack was not mapped here, so its bounds are asked of pthread for later switches
  // back to it.
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attr, &addr, &size);
    f->stackBottom = addr;
    f->stackSize = size;
    pthread_attr_destroy(&attr);
  }
#endif
  t_own.fiber = f;
  t_threadFiber = f;
  t_running = f;
  return f;
}

Fiber* runningFiber() { return t_running; }

Fiber* createFiber(std::size_t commitSize, std::size_t reserveSize, FiberEntry entry, void* arg) {
  (void)commitSize;  // pages are committed as the stack grows
  currentFiber();
  long pageLong = sysconf(_SC_PAGESIZE);
  std::size_t page = pageLong > 0 ? static_cast<std::size_t>(pageLong) : 4096;
  // Rounds up to whole pages, with at least four. With 4096-byte pages, a reserve of 10000 becomes
  // 12288 and is then raised to 16384; the guard page makes the total 20480.
  std::size_t stack = (reserveSize + page - 1) / page * page;
  if (stack < 4 * page) stack = 4 * page;
  std::size_t total = stack + page;
  void* m = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  char* base = static_cast<char*>(m);
  // Everything above the lowest page is usable; the lowest page stays a guard.
  if (mprotect(base + page, stack, PROT_READ | PROT_WRITE) != 0) {
    munmap(m, total);
    return nullptr;
  }
  auto* f = new (std::nothrow) Fiber();
  if (!f) {
    munmap(m, total);
    return nullptr;
  }
  f->mapping = m;
  f->mappingSize = total;
  f->stackBottom = base + page;
  f->stackSize = stack;
  f->entry = entry;
  f->arg = arg;
#if defined(__x86_64__)
  // The slots mirror what corvala_fiber_switch pops, from slot[-8] upwards: control words, r15 to
  // r12, rbx, rbp, return address. The ret consumes slot[0] at top - 8 and leaves the stack
  // pointer at top, a multiple of 16 as the ABI requires before the trampoline's call. A change to
  // the push order must be made here too.
  auto top = reinterpret_cast<std::uintptr_t>(base + total) & ~std::uintptr_t(15);
  auto* slot = reinterpret_cast<std::uint64_t*>(top - 8);
  slot[0] = reinterpret_cast<std::uint64_t>(&corvala_fiber_trampoline);  // return address
  slot[-1] = 0;                                                          // rbp
  slot[-2] = 0;                                                          // rbx
  slot[-3] = reinterpret_cast<std::uint64_t>(f);                         // r12
  slot[-4] = 0;                                                          // r13
  slot[-5] = 0;                                                          // r14
  slot[-6] = 0;                                                          // r15
  // The new fiber starts with the creator's floating-point controls.
  std::uint32_t mxcsr;
  std::uint16_t fpcw;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  asm volatile("fnstcw %0" : "=m"(fpcw));
  std::uint64_t controls[2] = {fpcw, mxcsr};
  // The switch reads the x87 word at the saved stack pointer and MXCSR 8 bytes above it.
  slot[-8] = controls[0];
  slot[-7] = controls[1];
  f->sp = &slot[-8];
#else
  // makecontext needs a context already filled in by getcontext. A null uc_link fits an entry that
  // does not return.
  getcontext(&f->context);
  f->context.uc_stack.ss_sp = base + page;
  f->context.uc_stack.ss_size = stack;
  f->context.uc_link = nullptr;
  auto p = reinterpret_cast<std::uintptr_t>(f);
  makecontext(&f->context, reinterpret_cast<void (*)()>(&ucontextStart), 2,
              static_cast<unsigned>(p >> 32), static_cast<unsigned>(p));
#endif
  return f;
}

void switchToFiber(Fiber* to) {
  Fiber* from = currentFiber();
  if (!to || to == from) return;
  // Set before the switch, because the code that resumes on the other stack may ask for the
  // running fiber at once.
  t_running = to;
#ifdef CORVALA_FIBER_ASAN
  __sanitizer_start_switch_fiber(&from->fakeStack, to->stackBottom, to->stackSize);
#endif
#if defined(__x86_64__)
  corvala_fiber_switch(&from->sp, to->sp);
#else
  swapcontext(&from->context, &to->context);
#endif
#ifdef CORVALA_FIBER_ASAN
  // Runs when something has switched back to this fiber; from is a local on this stack and so
  // still names it.
  __sanitizer_finish_switch_fiber(from->fakeStack, nullptr, nullptr);
#endif
}

// Ignores null, the thread's own fiber and the running one, whose stack is in use. The stack is
// unmapped without unwinding, so destructors of objects still on it do not run.
void deleteFiber(Fiber* fiber) {
  if (!fiber || fiber == t_threadFiber || fiber == t_running) return;
  if (fiber->mapping) {
#ifdef CORVALA_FIBER_ASAN
    // The stack may carry poisoned frames; clear them before the pages go.
    __asan_unpoison_memory_region(fiber->stackBottom, fiber->stackSize);
#endif
    munmap(fiber->mapping, fiber->mappingSize);
  }
  delete fiber;
}

}  // namespace host
