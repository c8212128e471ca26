// The module's side of the module interface: compiled into every game module, never into the
// program. The module keeps its own copies of what generated code reads; the program fills them
// in when it binds the module.

#ifndef TQ_KIT_HASH
#error "TQ_KIT_HASH: the hash of the kit this module is compiled with"
#endif

// The preemption hooks below are defined here as the plain functions they are.
#define TQ_MODULE_SOURCE
#include "core/arm/module.h"
#include "core/memory.h"
#include "core/patches.h"

#if defined(_WIN32)
#define TQ_EXPORT extern "C" __declspec(dllexport)
#else
#define TQ_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace memory {
u8* g_base = nullptr;
}

namespace patches {
std::atomic<bool>* g_on = nullptr;
}

namespace arm {
Clock g_clock;
void (*g_preempt)(Cpu&) = nullptr;
bool g_limited = false;
Env g_env{};
Fn (*g_lookup)(u32 key) = nullptr;
void (*g_call)(Cpu& c, u32 key) = nullptr;
void (*g_execute)(Cpu& c, const Instr& i, u32 addr) = nullptr;
namespace {
constexpr CallTable kNoCallTable{};
}
std::atomic<const CallTable*> g_callTable{&kNoCallTable};

u64 preemptAt(Cpu* c, u64 ticks) {
  g_clock.ticks = ticks;
  g_preempt(*c);
  return g_clock.ticks;
}
u64 checkPointAt(u64) { return g_clock.checkAt; }
u8* memoryAt(u64) { return memory::g_base; }
}  // namespace arm

TQ_EXPORT const arm::ModuleInfo* tq_module_info() {
  static const arm::ModuleInfo info{arm::kModuleAbi, tq_madeFrom,   TQ_KIT_HASH,      tq_table,
                                    tq_tableCount,   &arm::g_clock, &arm::g_callTable};
  return &info;
}

TQ_EXPORT void tq_module_bind(const arm::ModuleHost* host) {
  memory::g_base = host->base;
  arm::g_env = *host->env;
  arm::g_preempt = host->preempt;
  arm::g_limited = host->limited;
  arm::g_call = host->call;
  arm::g_lookup = host->lookup;
  arm::g_execute = host->execute;
  patches::g_on = host->patchesOn;
}
