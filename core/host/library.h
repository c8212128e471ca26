#pragma once
// Shared libraries (the game module). Declarations name nothing of any OS.

#include <filesystem>
#include <string>

namespace host {

// A library is loaded from an absolute path; the libraries
// it depends on are looked for only in its own folder and the system's. On failure: null, and
// error says why in the system's words ("Windows error 126", or the loader's message).
struct Library;
Library* loadLibrary(const std::filesystem::path& path, std::string& error);
// An exported symbol by name, or null.
void* librarySymbol(Library* library, const char* name);
void freeLibrary(Library* library);
// The file extension of a shared library on this system, with its dot.
extern const char kLibraryExtension[];

}  // namespace host
