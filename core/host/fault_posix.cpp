/*
 * Turns SIGSEGV and SIGBUS into calls of one process-wide handler. setFaultHandler stores the
 * function, gives the calling thread an alternate signal stack and installs onSignal once.
 * onSignal describes the fault and asks the handler; if that declines, the signal goes to the
 * action saved at installation.
 */
#include "core/host/fault.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <atomic>

namespace host {

namespace {

std::atomic<FaultHandler> g_handler{nullptr};
struct sigaction g_oldSegv, g_oldBus;

void onSignal(int sig, siginfo_t* info, void* ctx) {
  Fault f{reinterpret_cast<uintptr_t>(info->si_addr), false, 0};
#if defined(__x86_64__)
  auto* uc = static_cast<ucontext_t*>(ctx);
  // Bit 1 of the x86 page-fault error code is set for a write.
  f.write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
  f.pc = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  auto* uc = static_cast<ucontext_t*>(ctx);
  f.pc = uintptr_t(uc->uc_mcontext.pc);
#endif
  FaultHandler h = g_handler.load();
  // Returning from the signal runs the faulting instruction again.
  if (h && h(f)) return;
  // Not ours: hand it to the previous handler, or let the default action end the process.
  const struct sigaction& old = sig == SIGBUS ? g_oldBus : g_oldSegv;
  if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction) {
    old.sa_sigaction(sig, info, ctx);
    return;
  }
  if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN && old.sa_handler) {
    old.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);  // the faulting instruction runs again and ends the process
}

}  // namespace

void prepareThreadForFaults() {
  thread_local bool done = false;
  if (done) return;
  const size_t size = 64 * 1024;
  void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = size;
  if (sigaltstack(&ss, nullptr) == 0) done = true;
}

void setFaultHandler(FaultHandler handler) {
  static std::atomic<bool> installed{false};
  g_handler.store(handler);
  prepareThreadForFaults();
  // Installing twice would save onSignal as its own predecessor, and a declined fault would then
  // call it endlessly.
  if (installed.exchange(true)) return;
  struct sigaction sa {};
  sa.sa_sigaction = onSignal;
  // SA_ONSTACK uses the alternate stack, needed when the normal one is exhausted; SA_NODEFER
  // leaves the signal unblocked while the handler runs.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &g_oldSegv);
  sigaction(SIGBUS, &sa, &g_oldBus);
}

}  // namespace host
