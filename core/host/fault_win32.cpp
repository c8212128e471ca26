/*
 * Passes access violations to one process-wide handler through a vectored exception handler.
 * setFaultHandler stores the function before registering onException, so the callback finds it
 * from the start; other exceptions continue along the chain.
 */
#include "core/host/fault.h"

#include <windows.h>

#include <atomic>

namespace host {

namespace {

std::atomic<FaultHandler> g_handler{nullptr};

LONG CALLBACK onException(EXCEPTION_POINTERS* ep) {
  const EXCEPTION_RECORD* r = ep->ExceptionRecord;
  if (r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r->NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  // Element 0 tells the kind of access (1 is a write), element 1 the data address.
  Fault f{uintptr_t(r->ExceptionInformation[1]), r->ExceptionInformation[0] == 1,
          reinterpret_cast<uintptr_t>(r->ExceptionAddress)};
  FaultHandler h = g_handler.load();
  if (h && h(f)) return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void prepareThreadForFaults() {
  // Room for the handler to run when the fault is a stack overflow.
  thread_local bool done = false;
  if (done) return;
  ULONG size = 64 * 1024;
  SetThreadStackGuarantee(&size);
  done = true;
}

void setFaultHandler(FaultHandler handler) {
  static std::atomic<bool> installed{false};
  g_handler.store(handler);
  prepareThreadForFaults();
  // The argument 1 puts onException first in the chain; the exchange keeps it registered once.
  if (!installed.exchange(true)) AddVectoredExceptionHandler(1, onException);
}

}  // namespace host
