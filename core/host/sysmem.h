#pragma once
// The machine's memory and the process's use of it, for budgets and the memory log line.
#include <cstdint>

namespace host {

// Total physical memory in bytes; 0 when the system does not say.
std::uint64_t totalPhysicalMemory();
// The process's private bytes and working set; false when the system does not say.
bool processMemory(std::uint64_t& privateBytes, std::uint64_t& workingSet);

}  // namespace host
