#pragma once
// File positions beyond 2 GiB, which plain fseek cannot reach on every system.

#include <cstdint>
#include <cstdio>

namespace host {

// Moves the file position to the absolute byte offset; false when the system refuses it.
bool seekFile(std::FILE* f, std::uint64_t offset);

}  // namespace host
