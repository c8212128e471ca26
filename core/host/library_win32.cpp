/*
 * Loads modules with Win32 calls. Library is only an opaque name for the HMODULE, cast on the way
 * out and back in.
 */
#include <windows.h>

#include "core/host/library.h"

namespace host {

const char kLibraryExtension[] = ".dll";

Library* loadLibrary(const std::filesystem::path& path, std::string& error) {
  // Leaves the current folder and PATH out of the search for dependencies.
  HMODULE h = LoadLibraryExW(path.c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!h) {
    // Taken before the string work, which could change it.
    DWORD code = GetLastError();
    error = "Windows error " + std::to_string(code);
  }
  return reinterpret_cast<Library*>(h);
}

void* librarySymbol(Library* library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void freeLibrary(Library* library) {
  if (library) FreeLibrary(reinterpret_cast<HMODULE>(library));
}

}  // namespace host
