#pragma once
// The binary interface between the program and a game module. Kit header: both sides compile
// it, so the layouts below are fixed and checked.

#include <atomic>
#include <cstddef>

#include "common.h"
#include "core/arm/cpu.h"
#include "core/arm/decoder.h"
#include "core/arm/engine.h"
#include "core/arm/interpreter.h"

namespace arm {

// Changes whenever ModuleInfo or ModuleHost change.
constexpr u32 kModuleAbi = 2;

// Made by the module, read by the program (abi first).
struct ModuleInfo {
  u32 abi;
  u64 madeFrom;  // codeFileHash of the code XOR patches::tableId() it was made from
  u32 kitHash;
  const FnEntry* table;
  size_t count;
  Clock* clock;                              // the module's own clock
  std::atomic<const CallTable*>* callTable;  // the module's own, kept current by the program
};

// Made by the program at binding; the module copies what it needs.
struct ModuleHost {
  u8* base;
  const Env* env;
  void (*preempt)(Cpu&);
  bool limited;
  void (*call)(Cpu&, u32 key);
  Fn (*lookup)(u32 key);
  void (*execute)(Cpu&, const Instr&, u32 addr);
  std::atomic<bool>* patchesOn;
};

using ModuleInfoFn = const ModuleInfo* (*)();
using ModuleBindFn = void (*)(const ModuleHost*);

static_assert(sizeof(void*) == 8 && sizeof(size_t) == 8, "game modules are 64-bit");
static_assert(offsetof(ModuleInfo, madeFrom) == 8 && offsetof(ModuleInfo, kitHash) == 16 &&
              offsetof(ModuleInfo, table) == 24 && offsetof(ModuleInfo, count) == 32 &&
              offsetof(ModuleInfo, clock) == 40 && offsetof(ModuleInfo, callTable) == 48 &&
              sizeof(ModuleInfo) == 56);
static_assert(offsetof(ModuleHost, env) == 8 && offsetof(ModuleHost, preempt) == 16 &&
              offsetof(ModuleHost, limited) == 24 && offsetof(ModuleHost, call) == 32 &&
              offsetof(ModuleHost, lookup) == 40 && offsetof(ModuleHost, execute) == 48 &&
              offsetof(ModuleHost, patchesOn) == 56 && sizeof(ModuleHost) == 64);
static_assert(offsetof(FnEntry, fn) == 8 && sizeof(FnEntry) == 16);
static_assert(offsetof(CallSpan, first) == 8 && offsetof(CallSpan, count) == 12 &&
              sizeof(CallSpan) == 16 && sizeof(CallTable) == 32);
static_assert(sizeof(std::atomic<const CallTable*>) == 8);
static_assert(offsetof(Clock, checkAt) == 8 && sizeof(Clock) == 16);
static_assert(sizeof(Env) == 16);
static_assert(sizeof(std::atomic<bool>) == 1);

}  // namespace arm

#ifdef TQ_GAME_MODULE
// Defined by the generated functions.cpp of every module.
extern const arm::FnEntry tq_table[];
extern const size_t tq_tableCount;
extern const u64 tq_madeFrom;
#endif
