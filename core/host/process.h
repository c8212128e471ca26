#pragma once
// Facts about the running process for fault reports. Declarations name nothing of any OS.

#include <cstdint>
#include <string>

namespace host {

// The loaded module (program or library) that holds a code address: its file name and base
// address. False when no module holds it.
bool findModule(std::uintptr_t address, std::string& fileName, std::uintptr_t& base);

// The system's id of the calling thread.
unsigned long currentThreadId();

}  // namespace host
