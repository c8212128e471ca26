#pragma once
// Files: opening by path in any encoding, and positions beyond 2 GiB, which plain fseek cannot
// reach on every system.

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace host {

// fopen for a path in the system's own file-name encoding.
std::FILE* openFile(const std::filesystem::path& path, const char* mode);

// Moves the file position to the absolute byte offset; false when the system refuses it.
bool seekFile(std::FILE* f, std::uint64_t offset);

}  // namespace host
