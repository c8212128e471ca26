#pragma once
// Memory access faults, caught on the faulting thread. Declarations name nothing of any OS.

#include <cstdint>

namespace host {

// The handler runs on the faulting thread, first in the process's chain.
// It either does not return (it ends the process), returns true after making the access valid
// (the access runs again), or returns false to pass the fault on to whatever would have
// handled it otherwise.
struct Fault {
  std::uintptr_t address;  // the data address that faulted
  bool write;              // a write (false: a read or an instruction fetch)
  std::uintptr_t pc;       // host address of the faulting instruction, 0 when unknown
};
using FaultHandler = bool (*)(const Fault& fault);
// Installs the handler once per process (a later call replaces the function only).
void setFaultHandler(FaultHandler handler);
// Makes the calling thread able to report faults even when its stack is exhausted.
// setFaultHandler does it for its caller; other threads that touch game memory call it once.
void prepareThreadForFaults();

}  // namespace host
