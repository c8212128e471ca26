#pragma once
// The execution engine: compiled game functions by key, the interpreter for the rest, the
// emulated clock and the preemption hook. Kit header: game modules compile it with
// TQ_GAME_MODULE defined, where lookup and call go through pointers the program hands over at
// binding and the clock is the module's own.

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "common.h"
#include "core/arm/cpu.h"
#include "core/memory.h"

namespace arm {

// One compiled game function.
using Fn = void (*)(Cpu&);

// A table row; tables are sorted by key (unsigned, ascending). The key is the address with
// bit 0 set for Thumb code.
struct FnEntry {
  u32 key;
  Fn fn;
};

// Emulated time in processor ticks (268111856 a second).
struct Clock {
  u64 ticks = 0;
  u64 checkAt = ~u64(0);
};

struct EngineStats {
  u64 compiledCalls = 0;
  u64 interpretedInstructions = 0;
  u64 fallbacks = 0;
};

inline u32 pcKey(const Cpu& c) { return c.r[15] | (c.thumb ? 1u : 0u); }

// What lookup gives, by address, so that a call through a register costs a few loads instead of
// a search: for each kind of key, a function (or null) for every place of the span of its
// compiled code. ARM keys go by word (key >> 2), Thumb keys by halfword (key >> 1); an ARM key with
// bit 1 set, and any key outside its kind's span, is asked of lookup. The program makes a new table
// whenever the function table, its limits or the interpret list change, and publishes it with one
// pointer store: a reader sees a whole table, old or new.
struct CallSpan {
  const Fn* fns;
  u32 first;  // the span's first place (key >> 2 or key >> 1)
  u32 count;  // its places; 0: none
};
struct CallTable {
  CallSpan kind[2];  // ARM, Thumb
};

// What lookup gives for key: from the table for a key of its spans, else from outside(key).
inline Fn findCompiled(const CallTable& t, u32 key, Fn (*outside)(u32)) {
  const u32 thumb = key & 1;
  const CallSpan& s = t.kind[thumb];
  const u32 i = (key >> (2 - thumb)) - s.first;
  if (__builtin_expect(i >= s.count || (key & 3) == 2, 0)) return outside(key);
  return s.fns[i];
}

#ifdef TQ_GAME_MODULE

// The module's own copies, filled in when the program binds the module.
extern Clock g_clock;
extern void (*g_preempt)(Cpu&);
extern bool g_limited;
extern Fn (*g_lookup)(u32 key);
extern void (*g_call)(Cpu& c, u32 key);
// The module's own pointer to the program's current call table, which the program keeps current
// (never null).
extern std::atomic<const CallTable*> g_callTable;

inline Clock& clock() { return g_clock; }
inline Fn lookup(u32 key) {
  return findCompiled(*g_callTable.load(std::memory_order_acquire), key, g_lookup);
}
// A call from compiled code (through a register, or while the table is limited): straight into
// the compiled function lookup gives, as the program's call would run it, else through the
// program's call, which interprets it.
inline void call(Cpu& c, u32 key) {
  if (Fn f = lookup(key)) {
    c.r[15] = key & ~1u;
    c.thumb = (key & 1) != 0;
    f(c);
    return;
  }
  g_call(c, key);
}

#else

// The clock in use: the program's own, or the loaded module's while one is loaded.
extern Clock* g_clockPtr;
extern void (*g_preempt)(Cpu&);
// Set while only part of the table may run compiled: compiled code then calls through call().
extern bool g_limited;
extern EngineStats g_stats;

inline Clock& clock() { return *g_clockPtr; }

void noPreempt(Cpu& c);
// The program's own clock, the one in use while no game module is loaded.
Clock& programClock();

void setFunctions(const FnEntry* table, size_t count, u64 codeHash = 0);
bool matchFunctions(u64 codeHash);
u64 codeFileHash(const u8* data, size_t size);
size_t functionCount();
size_t linkedFunctionCount();
void limitFunctions(size_t first, size_t end);
Fn lookup(u32 key);
// The call table as it is now.
const CallTable& callTable();
// Keeps the loaded module's own call table pointer current from now on (null: none; the last
// one is pointed at an empty table).
void shareCallTable(std::atomic<const CallTable*>* moduleTable);
// Runs the function at key until it returns to the lr it was entered with, as a call would.
void call(Cpu& c, u32 key);
// Interprets from r15 until pcKey is retKey, handing taken calls to compiled functions;
// retKey ~0 runs for ever.
void interpretUntil(Cpu& c, u32 retKey);
std::string interpreterReport();
// Merges the interpreter's entry counts into the entries file.
void saveDiscovered(const fs::path& path);

// Developer options, from TQ_INTERPRET, TQ_WATCH and TQ_INTERP_STATS: a program that offers
// them calls readEnvironmentOptions once at start-up, before any game code runs.
void readEnvironmentOptions();
// An address list is hexadecimal numbers, each followed by one separator character.
std::vector<u32> readAddressList(const char* value);
// Keys within one of an address (either Thumb bit) always run in the interpreter; a non-empty
// list sets g_limited.
void setInterpretList(std::vector<u32> addresses);
// Each interpreted instruction at one of these addresses logs the registers first.
void setWatchList(std::vector<u32> addresses);
void setInterpStats(bool on);
// How often interpretation began at a key (kept only while statistics are on).
const std::map<u32, u64>& entryCounts();
void clearEntryStats();

// The game module (program side, module_loader.cpp). Only while no game runs.
bool loadModule(const fs::path& path, u32 kitHash, std::string& error);
void unloadModule();
void bindModule();

#endif

#ifdef TQ_GAME_MODULE

// The preemption hook as compiled code reaches it (module.cpp). To the optimiser these touch no
// memory: what a preemption changes that compiled code reads comes back as their results (the
// clock's ticks and check point, and game memory, which is read anew through the base handed
// back), and nothing changes the registers of a thread while it waits to run again. So compiled
// code keeps registers, flags and the clock in host registers across every tick.
#ifdef TQ_MODULE_SOURCE
#define TQ_HOOK
#else
#define TQ_HOOK __attribute__((const))
#endif
u64 preemptAt(Cpu* c, u64 ticks) TQ_HOOK;  // the ticks after the preemption
u64 checkPointAt(u64 ticks) TQ_HOOK;       // the clock's check point then
u8* memoryAt(u64 ticks) TQ_HOOK;           // memory::g_base, read anew
#undef TQ_HOOK

// Counts n ticks; reaching checkAt hands the processor to the scheduler.
inline void tick(Cpu& c, u32 n) {
  u64 t = g_clock.ticks + n;
  if (__builtin_expect(t >= g_clock.checkAt, 0)) {
    t = preemptAt(&c, t);
    g_clock.checkAt = checkPointAt(t);
    memory::g_base = memoryAt(t);
  }
  g_clock.ticks = t;
}

#else

// Counts n ticks; reaching checkAt hands the processor to the scheduler.
inline void tick(Cpu& c, u32 n) {
  Clock& k = clock();
  k.ticks += n;
  if (k.ticks >= k.checkAt) g_preempt(c);
}

#endif

}  // namespace arm
