#pragma once
// How much memory the machine has and the process uses. Names nothing of any OS.

#include <cstdint>

namespace host {

// Total physical memory in bytes, 0 when it cannot be told.
std::uint64_t physicalMemory();

// Physical memory available now without swapping, in bytes; false when it cannot be told.
bool availableMemory(std::uint64_t& bytes);

// The process's private bytes and working set; false when they cannot be read.
bool processMemory(std::uint64_t& privateBytes, std::uint64_t& workingSet);

}  // namespace host
