#pragma once
// File operations of the module build that differ between systems: trusting a file a child
// process wrote, moving a file over another, and free disk space. Names nothing of any OS.

#include <cstdint>
#include <filesystem>
#include <string>

namespace host {

// Opens the file for writing and flushes it to the disk. A file another process still holds
// (Windows) is tried again every 100 ms, 50 times in all. False with the system's reason in why.
bool flushWrittenFile(const std::filesystem::path& file, std::string& why);
// Moves from over to, replacing it, written through to the disk; a file another process holds
// is tried again every 100 ms, 50 times in all. False with the system's reason in why.
bool moveReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::string& why);
// Bytes available to this user on the volume that holds the path; false when unknown.
bool freeDiskSpace(const std::filesystem::path& path, std::uint64_t& bytes);

}  // namespace host
