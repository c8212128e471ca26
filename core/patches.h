#pragma once
// Switchable corrections of the game's own code. Kit header: a game module sees the switches
// through a pointer to the program's array, handed over when the module is bound.

#include <atomic>

#include "common.h"

namespace patches {

enum Id : int {
  kFps60 = 0,  // the frame limiter waits for every VBlank: 60 even frames a second
  kCount = 1
};

// A game word a patch replaces: where it lies and what takes its place.
struct Word {
  u32 addr;
  u32 replacement;
};

#ifdef TQ_GAME_MODULE
extern std::atomic<bool>* g_on;
#else
// One switch per patch, all on at start.
extern std::atomic<bool> g_on[kCount];

// One row of the patch table. The patch applies only where the checkWords words at checkAddr
// of the unpatched code have the digest checkSha256.
struct Patch {
  const char* name;
  u32 checkAddr;
  u32 checkWords;
  u8 checkSha256[32];
  const Word* words;
  size_t wordCount;
};

// Replaces the patch table (at most kCount rows, row i is patch id i) and forgets the kept own
// words; null restores the built-in table. For tests and developer runs.
void setTable(const Patch* table, size_t count);
#endif

// The patch word at addr when the unpatched code (text, loaded at textAddr) passes the patch's
// check; id receives the patch's Id.
const Word* wordAt(const u8* text, u32 textAddr, size_t size, u32 addr, int& id);
// Writes each patch's replacement words, or the game's own words, into the loaded code as
// switched.
void applyToMemory(u8* text, u32 textAddr, size_t size);
// Switches a patch; with the loaded code given, its words in memory follow.
void set(int id, bool on, u8* text = nullptr, u32 textAddr = 0, size_t size = 0);
// Identity of the patch table, mixed into the hash that compiled code is checked against.
u64 tableId();
const char* name(int id);

}  // namespace patches
