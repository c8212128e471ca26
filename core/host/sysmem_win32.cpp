/*
 * Asks Windows for the machine's physical memory and for the counters of the current process.
 */
#include <windows.h>

// After windows.h, which it needs.
#include <psapi.h>

#include "core/host/sysmem.h"

namespace host {

std::uint64_t totalPhysicalMemory() {
  MEMORYSTATUSEX status{};
  // The call fails unless the structure states its own size first.
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

bool processMemory(std::uint64_t& privateBytes, std::uint64_t& workingSet) {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  // The extended record starts with the same fields as the basic one, so it goes through the basic
  // pointer; the size passed tells the system to fill PrivateUsage as well.
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(),
                               reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                               sizeof counters))
    return false;
  privateBytes = counters.PrivateUsage;
  workingSet = counters.WorkingSetSize;
  return true;
}

}  // namespace host
