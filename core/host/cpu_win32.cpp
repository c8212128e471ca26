/*
 * Counts the logical processors in the process's affinity mask and the physical cores they belong
 * to, and wraps the Windows calls for yielding and for lowering a thread's priority. Where cores
 * cannot be told apart, the logical count stands in for them.
 */
#include "core/host/cpu.h"

#include <windows.h>

#include <vector>

namespace host {

ProcessorCounts processorCounts() {
  DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  DWORD_PTR processMask = 0, systemMask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) || processMask == 0) {
    unsigned logical = active > 0 ? unsigned(active) : 1;
    return {logical, logical};
  }
  unsigned logical = unsigned(__builtin_popcountll(static_cast<unsigned long long>(processMask)));
  // The core list speaks of group 0 only; with several groups count threads as cores.
  if (GetActiveProcessorGroupCount() != 1) return {logical, logical};
  DWORD bytes = 0;
  // Called without a buffer, it fails but reports the bytes needed.
  GetLogicalProcessorInformation(nullptr, &bytes);
  if (bytes == 0) return {logical, logical};
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> info(
      bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
  bytes = DWORD(info.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  if (!GetLogicalProcessorInformation(info.data(), &bytes)) return {logical, logical};
  // A core counts once if the process may use any of its threads: process mask 0x7 with core masks
  // 0x3 and 0xC gives 3 logical processors and 2 cores.
  unsigned cores = 0;
  for (size_t i = 0; i < bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION); i++)
    if (info[i].Relationship == RelationProcessorCore && (info[i].ProcessorMask & processMask))
      cores++;
  return {logical, cores ? cores : logical};
}

void yieldThread() { SwitchToThread(); }

void lowerThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace host
