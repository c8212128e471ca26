#pragma once
// How much memory the machine has and the process uses. Names nothing of any OS.

#include <cstdint>

namespace host {

// Total physical memory in bytes, 0 when it cannot be told.
std::uint64_t physicalMemory();

// The process's private bytes and working set; false when they cannot be read.
bool processMemory(std::uint64_t& privateBytes, std::uint64_t& workingSet);

}  // namespace host
