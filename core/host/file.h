#pragma once
// Files: opening by path in any encoding, positions beyond 2 GiB, which plain fseek cannot
// reach on every system, and flushing written files to the disk.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace host {

// fopen for a path in the system's own file-name encoding.
std::FILE* openFile(const std::filesystem::path& path, const char* mode);

// Moves the file position to the absolute byte offset; false when the system refuses it.
bool seekFile(std::FILE* f, std::uint64_t offset);

// The file's length in bytes (the stream is flushed first); false when the system cannot tell.
bool fileLength(std::FILE* f, std::uint64_t& length);
// Cuts or extends the file to the length (new bytes read zero); the stream is flushed first.
bool setFileLength(std::FILE* f, std::uint64_t length);

// Makes a written file's data, or a folder's entries, reach the disk (fsync, FlushFileBuffers),
// so that a power loss after a later rename cannot leave empty files behind. False with ec
// when the system reports it could not. A folder whose file system cannot flush folders (and
// any folder on Windows, where NTFS journals its entries) counts as flushed.
bool syncFile(const std::filesystem::path& file, std::error_code& ec);
bool syncFolder(const std::filesystem::path& folder, std::error_code& ec);
// Flushes an open stream and makes its data reach the disk; false when either step fails.
bool flushToDisk(std::FILE* f);

// Creates an empty file at path only when nothing is there (one atomic step, so two writers
// never get the same name). False when something is there (ec = file_exists) or on failure.
bool createNewFile(const std::filesystem::path& path, std::error_code& ec);

}  // namespace host
