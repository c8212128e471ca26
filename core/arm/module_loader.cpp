// The game module, program side: loading and checking the shared library, handing the engine
// its function table and clock, and binding the module to the program's engine.
#include "core/arm/engine.h"

#include "core/arm/interpreter.h"
#include "core/arm/module.h"
#include "core/host/library.h"
#include "core/memory.h"
#include "core/patches.h"

namespace arm {

namespace {

// These three are set together once a library has passed its checks and cleared together on
// unload. A non-null g_moduleBind is the test for a loaded module.
host::Library* g_module = nullptr;
fs::path g_modulePath;
ModuleBindFn g_moduleBind = nullptr;

}  // namespace

// A different module is unloaded before the new one is tried, so a failure then leaves none
// loaded. error is written only on failure. Binding is a separate step, done by bindModule.
bool loadModule(const fs::path& path, u32 kitHash, std::string& error) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  // Normalizing lets two spellings of one path, such as a/../b and b, compare equal below.
  abs = abs.lexically_normal();
  if (g_moduleBind) {
    if (abs == g_modulePath) return true;
    unloadModule();
  }
  std::u8string utf8 = abs.filename().u8string();
  std::string name(utf8.begin(), utf8.end());
  std::string why;
  host::Library* lib = host::loadLibrary(abs, why);
  if (!lib) {
    error = name + " could not be loaded (" + why + ")";
    return false;
  }
  auto info = reinterpret_cast<ModuleInfoFn>(host::librarySymbol(lib, "tq_module_info"));
  auto bind = reinterpret_cast<ModuleBindFn>(host::librarySymbol(lib, "tq_module_bind"));
  const ModuleInfo* mi = info && bind ? info() : nullptr;
  // abi is compared before kitHash is read, because the layout of the later fields is only known
  // once abi matches.
  const char* reason = nullptr;
  if (!mi) reason = "is not a game module";
  else if (mi->abi != kModuleAbi) reason = "was built for another version of the program";
  else if (mi->kitHash != kitHash) reason = "was compiled with another kit";
  if (reason) {
    host::freeLibrary(lib);
    error = name + " " + reason;
    return false;
  }
  g_module = lib;
  g_modulePath = abs;
  g_moduleBind = bind;
  setFunctions(mi->table, mi->count, mi->madeFrom);
  shareCallTable(mi->callTable);
  *mi->clock = *g_clockPtr;
  // The clock's contents were copied just before this switch, so time carries on from its current
  // value.
  g_clockPtr = mi->clock;
  return true;
}

void unloadModule() {
  if (!g_moduleBind) return;
  // The table, call table and clock all live in the library, so the engine must let go of them
  // before freeLibrary. The clock is copied back before its pointer moves.
  shareCallTable(nullptr);
  setFunctions(nullptr, 0);
  programClock() = *g_clockPtr;
  g_clockPtr = &programClock();
  g_moduleBind = nullptr;
  g_modulePath.clear();
  host::freeLibrary(g_module);
  g_module = nullptr;
}

// The module copies the hooks and g_limited by value, so later changes to them here reach it only
// through another call.
void bindModule() {
  if (!g_moduleBind) return;
  ModuleHost h{};
  h.base = memory::g_base;
  h.env = &g_env;
  h.preempt = g_preempt;
  h.limited = g_limited;
  h.call = call;
  h.lookup = lookup;
  h.execute = execute;
  h.patchesOn = patches::g_on;
  g_moduleBind(&h);
}

}  // namespace arm
