/*
 * Answers each question with one Win32 query and copies out the fields wanted; outputs are written
 * only on success.
 */
#include "core/host/memory_info.h"

#include <windows.h>
// After windows.h.
#include <psapi.h>

namespace host {

std::uint64_t physicalMemory() {
  MEMORYSTATUSEX status{};
  // The call fails unless the structure states its own size.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

bool availableMemory(std::uint64_t& bytes) {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return false;
  bytes = status.ullAvailPhys;
  return true;
}

bool processMemory(std::uint64_t& privateBytes, std::uint64_t& workingSet) {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  // The extended structure begins like the plain one, hence the cast; the size passed tells the
  // system to fill in PrivateUsage too.
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(),
                               reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                               sizeof counters))
    return false;
  privateBytes = counters.PrivateUsage;
  workingSet = counters.WorkingSetSize;
  return true;
}

}  // namespace host
