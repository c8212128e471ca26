#pragma once
// The program's view of the operating system. Declarations here name nothing of any OS; each
// system has its own implementation file (host_posix.cpp, host_win32.cpp).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace host {

// Address space. Reserved memory has no access until committed; committed pages read zero
// the first time and again after a decommit.
void* reserve(size_t size);
bool commit(void* p, size_t size);
bool decommit(void* p, size_t size);
void release(void* p, size_t size);

// The full path of the running program file.
std::filesystem::path programPath();

// fopen for a path in the system's own file-name encoding.
std::FILE* openFile(const std::filesystem::path& path, const char* mode);

// A line for whoever watches the process: the debugger on Windows, standard error elsewhere.
void debugOutput(const char* text);

// UTF-8 <-> the system's wide text (see widen/narrow in common.h).
std::wstring utf8ToWide(const std::string& s);
std::string wideToUtf8(const std::wstring& s);

// Memory access faults. The handler runs on the faulting thread, first in the process's chain.
// It either does not return (it ends the process), returns true after making the access valid
// (the access runs again), or returns false to pass the fault on to whatever would have
// handled it otherwise.
struct Fault {
  uintptr_t address;  // the data address that faulted
  bool write;         // a write (false: a read or an instruction fetch)
  uintptr_t pc;       // host address of the faulting instruction, 0 when unknown
};
using FaultHandler = bool (*)(const Fault& fault);
// Installs the handler once per process (a later call replaces the function only).
void setFaultHandler(FaultHandler handler);
// Makes the calling thread able to report faults even when its stack is exhausted.
// setFaultHandler does it for its caller; other threads that touch game memory call it once.
void prepareThreadForFaults();

// Shared libraries (the game module). A library is loaded from an absolute path; the libraries
// it depends on are looked for only in its own folder and the system's. On failure: null, and
// error says why in the system's words ("Windows error 126", or the loader's message).
struct Library;
Library* loadLibrary(const std::filesystem::path& path, std::string& error);
// An exported symbol by name, or null.
void* librarySymbol(Library* library, const char* name);
void freeLibrary(Library* library);
// The file extension of a shared library on this system, with its dot.
extern const char kLibraryExtension[];

// Ends the process at once with the exit code, without running destructors or exit handlers.
[[noreturn]] void exitNow(int code);

}  // namespace host
