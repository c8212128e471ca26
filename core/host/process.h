#pragma once
// The running process: its program file, its debug output, facts for fault reports and its
// immediate end. Declarations name nothing of any OS.

#include <cstdint>
#include <filesystem>
#include <string>

namespace host {

// The full path of the running program file.
std::filesystem::path programPath();

// A line for whoever watches the process: the debugger on Windows, standard error elsewhere.
void debugOutput(const char* text);

// Ends the process at once with the exit code, without running destructors or exit handlers.
[[noreturn]] void exitNow(int code);

// The loaded module (program or library) that holds a code address: its file name and base
// address. False when no module holds it.
bool findModule(std::uintptr_t address, std::string& fileName, std::uintptr_t& base);

// The system's id of the calling thread.
unsigned long currentThreadId();

// The system's id of the running process.
unsigned long processId();

}  // namespace host
