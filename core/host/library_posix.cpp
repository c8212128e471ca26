#include <dlfcn.h>

#include "core/host/library.h"

namespace host {

const char kLibraryExtension[] = ".so";

Library* loadLibrary(const std::filesystem::path& path, std::string& error) {
  // Local binding: the module keeps its own globals and resolves nothing against the program.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    error = why ? why : "unknown error";
  }
  return static_cast<Library*>(h);
}

void* librarySymbol(Library* library, const char* name) {
  return library ? dlsym(library, name) : nullptr;
}

void freeLibrary(Library* library) {
  if (library) dlclose(library);
}

}  // namespace host
