#include "core/arm/engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "core/arm/interpreter.h"
#include "core/arm/reset.h"
#include "core/host/file.h"
#include "core/util/replace_file.h"
#include "core/util/saturate.h"
#include "core/util/switches.h"

namespace arm {

namespace {

struct FunctionTable {
  const FnEntry* entries = nullptr;
  size_t linked = 0;
  size_t inUse = 0;
  u64 madeFrom = 0;
  size_t first = 0;
  size_t end = std::numeric_limits<size_t>::max();
};

FunctionTable g_table;
Clock g_programClock;

// What lookup gave for recent keys: direct-mapped slots, each the key (bit 32 set while the slot
// is in use) and the function found for it, or null. Every change to what lookup reads (the
// table, its limits, the interpret list) empties it, so a hit is always what the search gives.
struct CachedLookup {
  u64 tag = 0;
  Fn fn = nullptr;
};
constexpr size_t kLookupSlots = 4096;
CachedLookup g_lookupCache[kLookupSlots];

void forgetLookups() {
  for (CachedLookup& slot : g_lookupCache) slot = {};
}
size_t lookupSlot(u32 key) { return ((key >> 1) ^ (key >> 13)) & (kLookupSlots - 1); }

// The call table's storage. The one replaced last is kept as well, so that a thread that read
// the pointer just before a swap still reads memory that is there.
struct CallTableStore {
  std::vector<Fn> fns[2];
  CallTable table{};
};
constexpr CallTable kNoCallTable{};
std::unique_ptr<CallTableStore> g_callTableNow, g_callTableBefore;
std::atomic<const CallTable*> g_callTable{&kNoCallTable};
std::atomic<const CallTable*>* g_moduleCallTable = nullptr;
// At most this many places of span for each kind (64 MiB of table): 32 MiB of ARM code or 16 MiB of
// Thumb code, more than a game has. A wider span gets no table, and its keys go to the search.
constexpr u32 kMaxCallSpan = 8u << 20;

std::vector<u32> g_interpretList;
std::vector<u32> g_watchList;
bool g_interpStats = false;
std::map<u32, u64> g_entryCounts;
std::map<u32, u64> g_entryInstructions;

constexpr u64 kCodeHashStart = 0x9E3779B97F4A7C15ull;
constexpr u64 kFnvPrime64 = 0x100000001B3ull;

}  // namespace

Clock* g_clockPtr = &g_programClock;
void (*g_preempt)(Cpu&) = noPreempt;
bool g_limited = false;
EngineStats g_stats;

void noPreempt(Cpu&) {}

Clock& programClock() { return g_programClock; }

std::vector<u32> readAddressList(const char* value) {
  std::vector<u32> list;
  if (!value || !*value) return list;
  const char* p = value;
  for (;;) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(p, &end, 16);
    if (end == p) {  // no number here: the place still counts, as 0
      list.push_back(0);
      break;
    }
    list.push_back(n > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(n));
    if (!*end) break;
    p = end + 1;  // one separator, whatever it is
  }
  return list;
}

namespace {
void remakeCallTable();
}  // namespace

void setInterpretList(std::vector<u32> addresses) {
  forgetLookups();
  g_interpretList = std::move(addresses);
  if (!g_interpretList.empty()) g_limited = true;
  remakeCallTable();
}

void setWatchList(std::vector<u32> addresses) { g_watchList = std::move(addresses); }

void readEnvironmentOptions() {
  setInterpretList(readAddressList(switchText(Switch::Interpret)));
  setWatchList(readAddressList(switchText(Switch::Watch)));
  g_interpStats = switchSet(Switch::InterpStats);
}
void setInterpStats(bool on) { g_interpStats = on; }
const std::map<u32, u64>& entryCounts() { return g_entryCounts; }

void clearEntryStats() {
  g_entryCounts.clear();
  g_entryInstructions.clear();
}

void reset() {
  clock() = {};
  g_preempt = noPreempt;
  g_env = {};
  g_stats = {};
  clearEntryStats();
}

void setFunctions(const FnEntry* table, size_t count, u64 codeHash) {
  forgetLookups();
  g_table.entries = table;
  g_table.linked = g_table.inUse = table ? count : 0;
  g_table.madeFrom = codeHash;
  remakeCallTable();
}

bool matchFunctions(u64 codeHash) {
  forgetLookups();
  g_table.inUse = g_table.linked;
  const bool match = g_table.linked != 0 && (g_table.madeFrom == 0 || g_table.madeFrom == codeHash);
  if (!match) g_table.inUse = 0;
  remakeCallTable();
  return match;
}

u64 codeFileHash(const u8* data, size_t size) {
  u64 h = kCodeHashStart;
  for (size_t i = 0; i < size; i++) {
    h ^= data[i];
    h *= kFnvPrime64;
  }
  return h;
}

size_t functionCount() { return g_table.inUse; }
size_t linkedFunctionCount() { return g_table.linked; }

void limitFunctions(size_t first, size_t end) {
  forgetLookups();
  g_table.first = first;
  g_table.end = end;
  g_limited = true;
  remakeCallTable();
}

namespace {

// The search itself: the interpret list, then a binary search of the table within its limits.
Fn search(u32 key) {
  if (g_table.inUse == 0) return nullptr;
  for (u32 a : g_interpretList)
    if ((a ^ key) <= 1) return nullptr;
  const FnEntry* begin = g_table.entries;
  const FnEntry* end = begin + g_table.inUse;
  const FnEntry* it =
      std::lower_bound(begin, end, key, [](const FnEntry& e, u32 k) { return e.key < k; });
  if (it == end || it->key != key) return nullptr;
  size_t index = size_t(it - begin);
  if (index < g_table.first || index >= g_table.end) return nullptr;
  return it->fn;
}

// The call table of what search gives now: every key of the function table that runs compiled
// at its place, null at every other place of the spans (keys not in the function table, for which
// search finds nothing either).
void remakeCallTable() {
  auto made = std::make_unique<CallTableStore>();
  std::vector<FnEntry> compiled[2];
  for (size_t i = 0; i < g_table.inUse; i++) {
    const u32 key = g_table.entries[i].key;
    if ((key & 3) == 2) continue;  // never in the call table
    if (Fn f = search(key)) compiled[key & 1].push_back({key, f});
  }
  for (u32 thumb = 0; thumb < 2; thumb++) {
    const u32 shift = 2 - thumb;
    u32 lo = ~0u, hi = 0;
    for (const FnEntry& e : compiled[thumb]) {
      lo = std::min(lo, e.key >> shift);
      hi = std::max(hi, e.key >> shift);
    }
    if (compiled[thumb].empty() || hi - lo >= kMaxCallSpan) continue;
    std::vector<Fn>& fns = made->fns[thumb];
    fns.assign(size_t(hi - lo) + 1, nullptr);
    for (const FnEntry& e : compiled[thumb]) fns[(e.key >> shift) - lo] = e.fn;
    made->table.kind[thumb] = {fns.data(), lo, u32(fns.size())};
  }
  g_callTable.store(&made->table, std::memory_order_release);
  if (g_moduleCallTable) g_moduleCallTable->store(&made->table, std::memory_order_release);
  g_callTableBefore = std::move(g_callTableNow);
  g_callTableNow = std::move(made);
}

// Keys outside the call table's span: the search, its results remembered.
Fn lookupOutside(u32 key) {
  CachedLookup& slot = g_lookupCache[lookupSlot(key)];
  const u64 tag = u64(key) | u64(1) << 32;
  if (slot.tag != tag) slot = {tag, search(key)};
  return slot.fn;
}

}  // namespace

Fn lookup(u32 key) {
  return findCompiled(*g_callTable.load(std::memory_order_acquire), key, lookupOutside);
}

const CallTable& callTable() { return *g_callTable.load(std::memory_order_acquire); }

void shareCallTable(std::atomic<const CallTable*>* moduleTable) {
  if (g_moduleCallTable) g_moduleCallTable->store(&kNoCallTable, std::memory_order_release);
  g_moduleCallTable = moduleTable;
  if (moduleTable) moduleTable->store(&callTable(), std::memory_order_release);
}

void call(Cpu& c, u32 key) {
  c.r[15] = key & ~1u;
  c.thumb = key & 1;
  if (Fn f = lookup(key)) {
    g_stats.compiledCalls++;
    f(c);
    return;
  }
  u32 ret = c.r[14];
  if (!g_interpStats) {
    interpretUntil(c, ret);
    return;
  }
  g_entryCounts[key]++;
  u64 before = g_stats.interpretedInstructions;
  interpretUntil(c, ret);
  g_entryInstructions[key] += g_stats.interpretedInstructions - before;
}

void interpretUntil(Cpu& c, u32 retKey) {
  while (pcKey(c) != retKey) {
    if (!g_watchList.empty()) {
      u32 pc = c.r[15] & ~1u;
      for (u32 w : g_watchList)
        if (w == pc)
          logf(
              "watch %08X: r0=%08X r1=%08X r2=%08X r3=%08X r4=%08X r5=%08X r6=%08X r7=%08X lr=%08X",
              w, c.r[0], c.r[1], c.r[2], c.r[3], c.r[4], c.r[5], c.r[6], c.r[7], c.r[14]);
    }
    bool taken = step(c);
    g_stats.interpretedInstructions++;
    if (taken && g_table.inUse != 0) {
      u32 target = pcKey(c);
      if (Fn f = lookup(target)) {
        g_stats.compiledCalls++;
        tick(c, 1);  // the call instruction itself
        f(c);
        continue;
      }
      if (g_interpStats) g_entryCounts[target]++;
    }
    tick(c, 1);
  }
}

std::string interpreterReport() {
  std::vector<std::pair<u32, u64>> rows(g_entryInstructions.begin(), g_entryInstructions.end());
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first > b.first;
  });
  std::string text = "interpreted code entered at:\n";
  char line[64];
  for (size_t i = 0; i < rows.size() && i < 40; i++) {
    std::snprintf(line, sizeof line, "  %08X %llu instructions\n", rows[i].first,
                  static_cast<unsigned long long>(rows[i].second));
    text += line;
  }
  return text;
}

void saveDiscovered(const fs::path& path) {
  std::map<u32, u64> merged;
  auto add = [&](u32 key, u64 n) {
    u64& v = merged[key];
    v = saturatingAdd(v, n);
  };
  if (std::FILE* in = host::openFile(path, "r")) {
    // Line by line: a damaged line is skipped, the lines after it still count.
    char line[256];
    while (std::fgets(line, sizeof line, in)) {
      char* p = line;
      char* end = nullptr;
      unsigned long long key = std::strtoull(p, &end, 16);
      if (end == p || key > 0xFFFFFFFFull) continue;
      p = end;
      unsigned long long n = std::strtoull(p, &end, 10);
      if (end == p) continue;
      add(u32(key), n);
    }
    std::fclose(in);
  }
  for (const auto& [key, n] : g_entryCounts) add(key, n);

  // Written beside the old file and moved over it, so a failed write loses nothing.
  replaceFile(path, [&](std::FILE* out) {
    bool ok = true;
    for (const auto& [key, n] : merged)
      if (std::fprintf(out, "%08X %llu\n", key, static_cast<unsigned long long>(n)) < 0) ok = false;
    return ok;
  });
}

}  // namespace arm
