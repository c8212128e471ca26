// The execution engine: the function table and its rules, calls between interpreted and compiled
// code with their ticks, the developer options, the entries file, and real game modules built
// from hand-written compiled functions (tests/engine/).
#include <gtest/gtest.h>

#include "tests/helpers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/arm/engine.h"
#include "core/arm/interpreter.h"
#include "core/arm/reset.h"
#include "core/host/library.h"
#include "core/memory.h"
#include "core/module/kit.h"
#include "core/patches.h"

namespace {

using arm::Cpu;

constexpr u32 kRet = 0xF000;  // return address of the test's outermost calls; no code there

void put(u32 addr, std::initializer_list<u32> words) {
  for (u32 w : words) {
    memory::write<u32>(addr, w);
    addr += 4;
  }
}
void put16(u32 addr, std::initializer_list<u16> halves) {
  for (u16 h : halves) {
    memory::write<u16>(addr, h);
    addr += 2;
  }
}

// ARM bl<cond> from at to target.
u32 bl(u32 at, u32 target, u32 cond = 14) {
  return cond << 28 | 0x0B000000 | (((target - at - 8) >> 2) & 0xFFFFFF);
}
constexpr u32 kBxLr = 0xE12FFF1E;
constexpr u32 kAddR0_1 = 0xE2800001;  // add r0, r0, #1
constexpr u32 kAddR0_7 = 0xE2800007;  // add r0, r0, #7
constexpr u32 kMovR0_5 = 0xE3A00005;  // mov r0, #5
constexpr u32 kCmpR0R0 = 0xE1500000;  // cmp r0, r0 (sets Z)
constexpr u32 kPushLr = 0xE52DE004;   // push {lr}
constexpr u32 kPopPc = 0xE49DF004;    // pop {pc}

int g_preempts = 0;
void countPreempt(Cpu&) { g_preempts++; }

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory::init());
    ASSERT_TRUE(memory::map(0, 0x10000));
    arm::reset();
    testutil::startCollecting();
  }
  void TearDown() override {
    g_logSink = nullptr;
    arm::unloadModule();
    arm::setFunctions(nullptr, 0);
    memory::unmapAll();
  }
  Cpu at(u32 pc, u32 lr = kRet) {
    Cpu c;
    c.r[15] = pc;
    c.r[14] = lr;
    c.r[13] = 0x8000;
    return c;
  }
};

// In-process stand-ins for compiled functions.
void plus100(Cpu& c) {
  arm::tick(c, 2);
  c.r[0] += 100;
  c.r[15] = c.r[14] & ~1u;
  c.thumb = c.r[14] & 1;
}
void toOther(Cpu& c) {  // returns to 0x1010 instead of its lr
  arm::tick(c, 1);
  c.r[15] = 0x1010;
}
void mark(Cpu& c) { c.r[0] = 0xAAAA; }
void outside(Cpu&) {}
// What the call table's readers ask of lookup for keys outside its span, here a mark of them.
arm::Fn outsideTheTable(u32) { return outside; }

// ---- the function table

TEST_F(Engine, NoModuleInterpretsEverythingAndCountsOnlyCallEntries) {
  put(0x1000, {kPushLr, kMovR0_5, bl(0x1008, 0x2000), kAddR0_1, kPopPc});
  put(0x2000, {kAddR0_7, kBxLr});
  arm::setInterpStats(true);
  for (u32 key : {0u, 0x1000u, 0x2000u, 0x2001u, 0xFFFFFFFFu}) EXPECT_EQ(arm::lookup(key), nullptr);
  Cpu c = at(0);
  arm::call(c, 0x1000);
  EXPECT_EQ(c.r[0], 13u);
  EXPECT_EQ(arm::pcKey(c), kRet);
  EXPECT_EQ(arm::g_stats.interpretedInstructions, 7u);
  EXPECT_EQ(arm::clock().ticks, 7u);
  EXPECT_EQ(arm::g_stats.compiledCalls, 0u);
  // call() counted its own entry; the interpreted bl to 0x2000 counted nothing (no table).
  EXPECT_EQ(arm::entryCounts(), (std::map<u32, u64>{{0x1000, 1}}));
  EXPECT_EQ(arm::interpreterReport(), "interpreted code entered at:\n  00001000 7 instructions\n");
}

TEST_F(Engine, LookupRules) {
  static const arm::FnEntry table[] = {
      {0x100, mark}, {0x110, mark},    {0x120, mark}, {0x131, mark}, {0x140, mark},
      {0x150, mark}, {0x160, nullptr}, {0x170, mark}, {0x180, mark}, {0x190, mark}};
  arm::setFunctions(table, 10);
  EXPECT_EQ(arm::functionCount(), 10u);
  EXPECT_EQ(arm::lookup(0x100), mark);
  EXPECT_EQ(arm::lookup(0x101), nullptr) << "the Thumb bit is part of the key";
  EXPECT_EQ(arm::lookup(0x130), nullptr);
  EXPECT_EQ(arm::lookup(0x131), mark);
  EXPECT_EQ(arm::lookup(0x160), nullptr) << "a null function is interpreted";
  EXPECT_EQ(arm::lookup(0x105), nullptr);
  EXPECT_EQ(arm::lookup(0x1A0), nullptr);

  arm::setInterpretList({0x110, 0x130});
  EXPECT_TRUE(arm::g_limited);
  EXPECT_EQ(arm::lookup(0x110), nullptr);
  EXPECT_EQ(arm::lookup(0x131), nullptr) << "either Thumb bit of a listed address";
  EXPECT_EQ(arm::lookup(0x120), mark);
  arm::setInterpretList({});

  arm::limitFunctions(2, 5);
  for (u32 i = 0; i < 10; i++) {
    u32 key = table[i].key;
    bool served = i >= 2 && i < 5;
    EXPECT_EQ(arm::lookup(key) != nullptr, served) << std::hex << key;
  }
  arm::limitFunctions(0, ~size_t(0));

  // Compiled code wider than any game's gets no call table: every key goes to the search.
  static const arm::FnEntry wide[] = {{0x100, mark}, {0x80000000, mark}};
  arm::setFunctions(wide, 2);
  for (u32 key : {0x100u, 0x80000000u})
    EXPECT_EQ(arm::findCompiled(arm::callTable(), key, outsideTheTable), outside);
  EXPECT_EQ(arm::lookup(0x100), mark);
  EXPECT_EQ(arm::lookup(0x80000000), mark);
  EXPECT_EQ(arm::lookup(0x80000004), nullptr);
}

void mark2(Cpu& c) { c.r[0] = 0xBBBB; }

// Lookups are remembered between calls, and the call table holds what they give over the span of
// the compiled code: what either gives must always be what the table's search gives now, on a
// first lookup, again, and after each change of the table, its limits or the interpret list; and
// every key that runs compiled must be in the call table, so that it never reaches the search.
// Many more keys than lookup can remember, looked up in several orders, with ARM and Thumb keys
// alone and sharing a halfword, and ARM keys with bit 1 set, which the call table leaves to lookup.
TEST_F(Engine, RememberedLookupsFollowEveryChange) {
  std::vector<arm::FnEntry> table, other;
  for (u32 k = 0; k < 20000; k++) {
    const u32 at = 0x100000 + 8 * k + (k % 4 == 3 ? 2 : 0);
    const std::vector<u32> keys = k % 4 == 0   ? std::vector<u32>{at | 1}
                                  : k % 4 == 1 ? std::vector<u32>{at}
                                               : std::vector<u32>{at, at | 1};
    for (u32 key : keys) {
      const size_t n = table.size();
      table.push_back({key, n % 7 == 0 ? nullptr : (n % 2 ? mark : mark2)});
      other.push_back({key, n % 2 ? mark2 : mark});
    }
  }
  const arm::FnEntry* in = nullptr;
  size_t first = 0, end = ~size_t(0);
  std::vector<u32> interpret;
  // The search as the rules give it, on the test's own copy of the state.
  const auto expected = [&](u32 key) -> arm::Fn {
    if (!in) return nullptr;
    for (u32 a : interpret)
      if ((a ^ key) <= 1) return nullptr;
    const arm::FnEntry* it = std::lower_bound(
        in, in + table.size(), key, [](const arm::FnEntry& e, u32 k) { return e.key < k; });
    if (it == in + table.size() || it->key != key) return nullptr;
    const size_t i = size_t(it - in);
    return i >= first && i < end ? it->fn : nullptr;
  };
  arm::limitFunctions(first, end);  // whatever an earlier test left
  u64 seed = 7;
  const auto check = [&](const char* after) {
    const arm::CallTable& calls = arm::callTable();
    for (int round = 0; round < 3; round++)
      for (int n = 0; n < 3000; n++) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const u32 key = 0x100000 - 64 + u32(seed >> 33) % (8 * 20000 + 128);
        const arm::Fn want = expected(key);
        ASSERT_EQ(arm::lookup(key), want) << after << ": key " << std::hex << key;
        const arm::Fn f = arm::findCompiled(calls, key, outsideTheTable);
        ASSERT_TRUE(f == want || f == outside) << after << ": call table, key " << std::hex << key;
      }
    for (const arm::FnEntry& e : table) {
      if (!expected(e.key) || (e.key & 3) == 2) continue;  // ARM keys with bit 1 are asked
      ASSERT_EQ(arm::findCompiled(calls, e.key, outsideTheTable), expected(e.key))
          << after << ": key " << std::hex << e.key;
    }
  };
  check("no table");
  arm::setFunctions(table.data(), table.size());
  in = table.data();
  check("a table");
  arm::setFunctions(other.data(), other.size());
  in = other.data();
  check("another table");
  arm::limitFunctions(5000, 12000);
  first = 5000, end = 12000;
  check("limits");
  arm::setInterpretList({0x100008, 0x100019, 0x10C000, 0x11D4C2, 0x11D4C8});
  interpret = {0x100008, 0x100019, 0x10C000, 0x11D4C2, 0x11D4C8};
  check("an interpret list");
  arm::setInterpretList({});
  interpret.clear();
  check("no interpret list");
  arm::setFunctions(table.data(), table.size(), 0x1234);
  in = table.data();
  first = 0, end = ~size_t(0);
  arm::limitFunctions(0, ~size_t(0));
  check("the first table again");
  EXPECT_FALSE(arm::matchFunctions(0x9999));
  in = nullptr;
  check("a table made from other code");
  EXPECT_TRUE(arm::matchFunctions(0x1234));
  in = table.data();
  check("a table made from this code");
  arm::setFunctions(nullptr, 0);
  in = nullptr;
  check("no table again");
}

TEST_F(Engine, MatchFunctionsRules) {
  static const arm::FnEntry table[] = {{0x100, mark}, {0x200, mark}};
  struct Case {
    size_t count;
    u64 madeFrom, codeHash;
    bool match;
    size_t inUse;
  } cases[] = {
      {2, 0, 0x1234, true, 2},        // made from any code
      {2, 0x1234, 0x1234, true, 2},   // made from this code
      {2, 0x1234, 0x9999, false, 0},  // made from other code: everything interpreted
      {0, 0, 0x1234, false, 0},       // nothing compiled
  };
  for (const Case& k : cases) {
    arm::setFunctions(table, k.count, k.madeFrom);
    arm::matchFunctions(~k.codeHash);  // an earlier mismatch is undone by the next match
    EXPECT_EQ(arm::matchFunctions(k.codeHash), k.match);
    EXPECT_EQ(arm::functionCount(), k.inUse);
    EXPECT_EQ(arm::linkedFunctionCount(), k.count);
    EXPECT_EQ(arm::lookup(0x100) != nullptr, k.inUse != 0);
  }
}

TEST_F(Engine, CodeFileHashIsFnv1a64) {
  u64 start = arm::codeFileHash(nullptr, 0);
  EXPECT_NE(start, 0u);
  EXPECT_NE(start, 0xCBF29CE484222325ull) << "not the published offset basis";
  const u8 a = 0x61;
  EXPECT_EQ(arm::codeFileHash(&a, 1), (start ^ 0x61) * 0x100000001B3ull);
  const u8 ab[] = {0x61, 0x62};
  EXPECT_EQ(arm::codeFileHash(ab, 2),
            (((start ^ 0x61) * 0x100000001B3ull) ^ 0x62) * 0x100000001B3ull);
}

TEST_F(Engine, AddressLists) {
  struct Case {
    const char* text;
    std::vector<u32> list;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"100", {0x100}},
      {"100,2A0", {0x100, 0x2A0}},
      {"100 2a0", {0x100, 0x2A0}},
      {"100,,2A0", {0x100, 0}},
      {"xyz", {0}},
      {"0x1F;  0X20", {0x1F, 0x20}},
      {"123456789", {0xFFFFFFFF}},
      {"10,", {0x10, 0}},
  };
  for (const Case& k : cases)
    EXPECT_EQ(arm::readAddressList(k.text), k.list) << (k.text ? k.text : "(unset)");
}

// ---- calls between interpreted and compiled code

TEST_F(Engine, InterpretUntilTheCurrentKeyRunsNothing) {
  put(0x1000, {kMovR0_5});
  Cpu c = at(0x1000);
  arm::interpretUntil(c, 0x1000);
  EXPECT_EQ(c.r[0], 0u);
  EXPECT_EQ(arm::clock().ticks, 0u);
  EXPECT_EQ(arm::g_stats.interpretedInstructions, 0u);
}

TEST_F(Engine, InterpretedCallHandsOverToACompiledFunction) {
  static const arm::FnEntry table[] = {{0x2000, plus100}};
  arm::setFunctions(table, 1);
  put(0x1000, {kPushLr, kMovR0_5, bl(0x1008, 0x2000), kAddR0_1, kPopPc});
  Cpu c = at(0x1000);
  arm::interpretUntil(c, kRet);
  EXPECT_EQ(c.r[0], 106u);
  EXPECT_EQ(c.r[14], 0x100Cu);
  // push, mov, bl (1 for the call), the compiled function's own 2, add, pop.
  EXPECT_EQ(arm::clock().ticks, 7u);
  EXPECT_EQ(arm::g_stats.interpretedInstructions, 5u);
  EXPECT_EQ(arm::g_stats.compiledCalls, 1u);
}

TEST_F(Engine, FailedConditionIsNoCall) {
  static const arm::FnEntry table[] = {{0x2000, plus100}};
  arm::setFunctions(table, 1);
  arm::setInterpStats(true);
  put(0x1000, {kCmpR0R0, bl(0x1004, 0x2000, 1 /* ne */), kBxLr});
  Cpu c = at(0x1000);
  arm::interpretUntil(c, kRet);
  EXPECT_EQ(c.r[0], 0u);
  EXPECT_EQ(arm::g_stats.compiledCalls, 0u);
  EXPECT_EQ(arm::clock().ticks, 3u);
  EXPECT_TRUE(arm::entryCounts().empty());
}

TEST_F(Engine, TakenCallToInterpretedCodeCountsItsEntry) {
  static const arm::FnEntry table[] = {{0x2000, plus100}};
  arm::setFunctions(table, 1);
  arm::setInterpStats(true);
  put(0x1000, {kPushLr, bl(0x1004, 0x3000), kPopPc});
  put(0x3000, {kAddR0_1, kBxLr});
  Cpu c = at(0x1000);
  arm::interpretUntil(c, kRet);
  EXPECT_EQ(c.r[0], 1u);
  EXPECT_EQ(arm::entryCounts(), (std::map<u32, u64>{{0x3000, 1}}));
}

TEST_F(Engine, CompiledFunctionReturningElsewhereGoesOnFromThere) {
  static const arm::FnEntry table[] = {{0x2000, toOther}};
  arm::setFunctions(table, 1);
  put(0x1000, {kPushLr, kMovR0_5, bl(0x1008, 0x2000), kAddR0_7, kAddR0_1, kPopPc});
  Cpu c = at(0x1000);
  arm::interpretUntil(c, kRet);
  EXPECT_EQ(c.r[0], 6u) << "the add at 0x100C was skipped";
  EXPECT_EQ(arm::pcKey(c), kRet);
}

TEST_F(Engine, CallRunsACompiledFunctionWithoutTicks) {
  static const arm::FnEntry table[] = {{0x2000, plus100}};
  arm::setFunctions(table, 1);
  Cpu c = at(0x1234, 0x4567);
  c.thumb = true;
  arm::call(c, 0x2000);
  EXPECT_EQ(c.r[0], 100u);
  EXPECT_EQ(arm::clock().ticks, 2u) << "only the function's own";
  EXPECT_EQ(arm::g_stats.compiledCalls, 1u);
  EXPECT_EQ(arm::pcKey(c), 0x4567u);
}

TEST_F(Engine, PreemptionWhenTheClockReachesCheckAt) {
  put(0x1000, {kAddR0_1, kAddR0_1, kAddR0_1, kAddR0_1, kBxLr});
  g_preempts = 0;
  arm::g_preempt = countPreempt;
  arm::clock().checkAt = 3;
  Cpu c = at(0x1000);
  arm::interpretUntil(c, kRet);
  arm::g_preempt = arm::noPreempt;
  EXPECT_EQ(arm::clock().ticks, 5u);
  EXPECT_EQ(g_preempts, 3) << "at ticks 3, 4 and 5 (the hook moves checkAt; this one does not)";
}

TEST_F(Engine, WatchLogsRegistersBeforeTheInstruction) {
  put(0x1000, {kMovR0_5, kAddR0_1, kBxLr});
  arm::setWatchList({0x1004, 0x2000, 0x1004});
  Cpu c = at(0x1000, kRet);
  c.r[7] = 0x77;
  arm::interpretUntil(c, kRet);
  arm::setWatchList({});
  const std::string line =
      "watch 00001004: r0=00000005 r1=00000000 r2=00000000 r3=00000000 r4=00000000 r5=00000000 "
      "r6=00000000 r7=00000077 lr=0000F000";
  EXPECT_EQ(testutil::logLines(), (std::vector<std::string>{line, line}));
}

TEST_F(Engine, ReportOrdersByInstructionsThenKey) {
  put(0x1000, {kBxLr});
  put(0x1100, {kBxLr});
  put(0x1200, {kAddR0_1, kBxLr});
  arm::setInterpStats(true);
  for (u32 key : {0x1000u, 0x1100u, 0x1200u}) {
    Cpu c = at(0);
    arm::call(c, key);
  }
  EXPECT_EQ(arm::interpreterReport(),
            "interpreted code entered at:\n  00001200 2 instructions\n  00001100 1 instructions\n"
            "  00001000 1 instructions\n");
}

// ---- the entries file

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

class EntriesFile : public Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    // Each test its own folder: ctest runs them side by side.
    dir = fs::absolute(std::string("entries_") +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = dir / "entries-0123456789ABCDEF.txt";
    // One entry at 0x1A, two at 0x2000.
    put(0x1A, {kBxLr});
    put(0x2000, {kBxLr});
    arm::setInterpStats(true);
    for (u32 key : {0x1Au, 0x2000u, 0x2000u}) {
      Cpu c = at(0);
      arm::call(c, key);
    }
  }
  fs::path dir, file;
};

TEST_F(EntriesFile, MergesCountsIntoTheFile) {
  writeFile(file, "1a 3\n");
  arm::saveDiscovered(file);
  EXPECT_EQ(readFile(file), "0000001A 4\n00002000 2\n");
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(EntriesFile, MissingFileStartsEmpty) {
  arm::saveDiscovered(file);
  EXPECT_EQ(readFile(file), "0000001A 1\n00002000 2\n");
}

TEST_F(EntriesFile, DamagedLineLosesOnlyItself) {
  writeFile(file, "00000100 7\nnot a line\n00000200\n123456789 1\n00000300 9\n");
  arm::saveDiscovered(file);
  EXPECT_EQ(readFile(file), "0000001A 1\n00000100 7\n00000300 9\n00002000 2\n");
}

TEST_F(EntriesFile, FailedWriteKeepsTheOldFile) {
  writeFile(file, "00000100 7\n");
  fs::create_directories(file.string() + ".tmp");  // the temporary file cannot be made
  arm::saveDiscovered(file);
  EXPECT_EQ(readFile(file), "00000100 7\n");
}

// ---- real game modules

constexpr u64 kModMadeFrom = 0x1122334455667788ull;

fs::path modulePath(const char* name) { return exeDir() / (std::string(name) + TEST_MODULE_EXT); }

class Module : public Engine {
 protected:
  void load(const char* name = "mod_good") {
    std::string error;
    ASSERT_TRUE(arm::loadModule(modulePath(name), TEST_KIT_HASH, error)) << error;
    ASSERT_TRUE(arm::matchFunctions(kModMadeFrom));
  }
};

TEST_F(Module, InterpretedCallIntoCompiledCodeAndBack) {
  load();
  EXPECT_EQ(arm::linkedFunctionCount(), 10u);
  arm::bindModule();
  // ARM: push {lr}; mov r0, #5; bl 0x2000 (compiled: r0 += 100, two ticks); add r0, #1;
  // pop {pc}.
  put(0x1000, {kPushLr, kMovR0_5, bl(0x1008, 0x2000), kAddR0_1, kPopPc});
  Cpu c = at(0);
  arm::call(c, 0x1000);
  EXPECT_EQ(c.r[0], 106u);
  EXPECT_EQ(arm::pcKey(c), kRet);
  EXPECT_EQ(arm::clock().ticks, 7u);
  EXPECT_EQ(arm::g_stats.compiledCalls, 1u);
  EXPECT_EQ(arm::g_stats.interpretedInstructions, 5u);

  // Thumb: push {lr}; bl 0x5000 (a compiled Thumb function: r0 += 10); adds r0, #1; pop {pc}.
  put16(0x4000, {0xB500, 0xF000, 0xFFFD, 0x3001, 0xBD00});
  c = at(0);
  c.r[0] = 0;
  arm::clock() = {};
  arm::call(c, 0x4001);
  EXPECT_EQ(c.r[0], 11u);
  EXPECT_EQ(arm::pcKey(c), kRet);
  EXPECT_EQ(arm::clock().ticks, 5u) << "push, bl, the function's 1, adds, pop";
}

TEST_F(Module, CompiledCodeCallsInterpretedCodeAndBothReturn) {
  load();
  arm::bindModule();
  // 0x1000 calls compiled 0x2100, which calls interpreted 0x3000 with lr 0x2108.
  put(0x1000, {kPushLr, kMovR0_5, bl(0x1008, 0x2100), kAddR0_1, kPopPc});
  put(0x3000, {kAddR0_7, kBxLr});
  Cpu c = at(0);
  arm::call(c, 0x1000);
  EXPECT_EQ(c.r[1], 0x2108u) << "the interpreted callee returned to the compiled caller";
  EXPECT_EQ(c.r[2], 0u);
  EXPECT_EQ(c.r[0], 5u + 7 + 1000 + 1);
  EXPECT_EQ(arm::pcKey(c), kRet);
  // push, mov, bl, the compiled 1 + 1, add r0 #7, bx, add r0 #1, pop.
  EXPECT_EQ(arm::clock().ticks, 9u);
  EXPECT_EQ(arm::g_stats.compiledCalls, 1u);
  EXPECT_EQ(arm::g_stats.interpretedInstructions, 7u);
}

TEST_F(Module, TailJumpsOutOfCompiledCode) {
  load();
  arm::bindModule();
  put(0x1000, {kPushLr, kMovR0_5, bl(0x1008, 0x2700), kAddR0_1, kPopPc});
  put(0x3000, {kAddR0_7, kBxLr});
  struct Case {
    u32 target, r0;
  } cases[] = {
      {0x2000, 5 + 100 + 1},  // compiled: run through the lookup, returns to 0x100C
      {0x3000, 5 + 7 + 1},    // interpreted: the engine's interpreter goes on there
  };
  for (const Case& k : cases) {
    Cpu c = at(0);
    c.r[3] = k.target;
    arm::call(c, 0x1000);
    EXPECT_EQ(c.r[0], k.r0) << std::hex << k.target;
    EXPECT_EQ(arm::pcKey(c), kRet);
  }
}

TEST_F(Module, CallsFromCompiledCodeRunWhatTheEnginesCallRuns) {
  std::string error;
  ASSERT_TRUE(arm::loadModule(modulePath("mod_calls"), TEST_KIT_HASH, error)) << error;
  ASSERT_TRUE(arm::matchFunctions(kModMadeFrom));
  arm::bindModule();
  // Interpreted code at each target: add r0, r0, #7; bx lr (Thumb at 0x5000: adds r0, #7; bx lr).
  for (u32 a : {0x2000u, 0x3000u}) put(a, {kAddR0_7, kBxLr});
  put16(0x5000, {0x3007, 0x4770});
  struct Case {
    const char* what;
    u32 target;
    std::vector<u32> interpret;
    size_t first, end;  // the table's limits (end 0: none)
    u32 r0;
    u64 compiledCalls;  // through the program's call: the test's own call of 0x2100
  };
  const Case cases[] = {
      {"compiled ARM", 0x2000, {}, 0, 0, 5 + 100 + 1000, 1},
      {"compiled Thumb", 0x5001, {}, 0, 0, 5 + 10 + 1000, 1},
      {"no function there", 0x3000, {}, 0, 0, 5 + 7 + 1000, 1},
      {"on the interpret list", 0x2000, {0x2000}, 0, 0, 5 + 7 + 1000, 1},
      {"Thumb on the interpret list", 0x5001, {0x5000}, 0, 0, 5 + 7 + 1000, 1},
      {"outside the limits", 0x2000, {}, 1, 3, 5 + 7 + 1000, 1},
  };
  for (const Case& k : cases) {
    arm::matchFunctions(kModMadeFrom);
    if (k.end) arm::limitFunctions(k.first, k.end);
    arm::setInterpretList(k.interpret);
    arm::g_stats = {};
    Cpu c = at(0);
    c.r[0] = 5;
    c.r[3] = k.target;
    arm::call(c, 0x2100);
    EXPECT_EQ(c.r[0], k.r0) << k.what;
    EXPECT_EQ(c.r[1], 0x2108u) << k.what << ": back in the compiled caller";
    EXPECT_EQ(c.r[2], 0u) << k.what;
    EXPECT_EQ(arm::pcKey(c), kRet) << k.what;
    EXPECT_EQ(arm::g_stats.compiledCalls, k.compiledCalls) << k.what;
    arm::setInterpretList({});
    arm::limitFunctions(0, ~size_t(0));
  }
  arm::g_limited = false;
}

// The module reads the program's call table: its own lookup gives what the program's gives after
// every change of what runs compiled, with no new binding, and after the module is unloaded (the
// test holds the library itself, so its code stays).
TEST_F(Module, ModuleLookupFollowsEveryChange) {
  std::string error;
  host::Library* lib = host::loadLibrary(modulePath("mod_calls"), error);
  ASSERT_NE(lib, nullptr) << error;
  const auto modLookup = reinterpret_cast<arm::Fn (*)(u32)>(host::librarySymbol(lib, "mod_lookup"));
  ASSERT_NE(modLookup, nullptr);
  const auto load = [&] {
    ASSERT_TRUE(arm::loadModule(modulePath("mod_calls"), TEST_KIT_HASH, error)) << error;
    ASSERT_TRUE(arm::matchFunctions(kModMadeFrom));
    arm::bindModule();
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    std::set<u32> compiled;
  };
  const Case cases[] = {
      {"loaded and bound", load, {0x2000, 0x2100, 0x5001}},
      {"limits", [] { arm::limitFunctions(1, 3); }, {0x2100, 0x5001}},
      {"an interpret list",
       [] {
         arm::limitFunctions(0, ~size_t(0));
         arm::setInterpretList({0x5000});
       },
       {0x2000, 0x2100}},
      {"no interpret list", [] { arm::setInterpretList({}); }, {0x2000, 0x2100, 0x5001}},
      {"made from other code", [] { arm::matchFunctions(kModMadeFrom ^ 1); }, {}},
      {"made from this code", [] { arm::matchFunctions(kModMadeFrom); }, {0x2000, 0x2100, 0x5001}},
      {"unloaded", [] { arm::unloadModule(); }, {}},
      {"loaded again", load, {0x2000, 0x2100, 0x5001}},
  };
  for (const Case& k : cases) {
    k.change();
    for (u32 key : {0u, 0x1FFEu, 0x2000u, 0x2001u, 0x2002u, 0x2100u, 0x2101u, 0x3000u, 0x5000u,
                    0x5001u, 0x5003u, 0x6000u, 0xFFFFFFFFu}) {
      EXPECT_EQ(modLookup(key), arm::lookup(key)) << k.what << ": key " << std::hex << key;
      EXPECT_EQ(modLookup(key) != nullptr, k.compiled.count(key) != 0)
          << k.what << ": key " << std::hex << key;
    }
  }
  arm::g_limited = false;
  host::freeLibrary(lib);
}

#ifdef TEST_KIT_MODULE
TEST_F(Module, BuiltFromTheWrittenKitWithTheProgramsHash) {
  std::string error;
  ASSERT_TRUE(arm::loadModule(modulePath("mod_kit"), kitInfo().hash, error)) << error;
  ASSERT_TRUE(arm::matchFunctions(kModMadeFrom));
  arm::bindModule();
  put(0x1000, {kPushLr, kMovR0_5, bl(0x1008, 0x2000), kAddR0_1, kPopPc});
  Cpu c = at(0);
  arm::call(c, 0x1000);
  EXPECT_EQ(c.r[0], 106u);
  EXPECT_EQ(arm::g_stats.compiledCalls, 1u);
}
#endif

TEST_F(Module, ClockMovesToTheModuleAndBack) {
  arm::Clock* own = &arm::clock();
  arm::clock() = {1234, 5000};
  load();
  EXPECT_NE(&arm::clock(), own);
  EXPECT_EQ(arm::clock().ticks, 1234u);
  EXPECT_EQ(arm::clock().checkAt, 5000u);
  arm::bindModule();
  Cpu c = at(0x1000);
  arm::call(c, 0x2000);  // counts 2 on the module's clock
  arm::clock().checkAt = 7000;
  EXPECT_EQ(own->ticks, 1234u) << "the program's clock rests while the module's is in use";
  arm::unloadModule();
  EXPECT_EQ(&arm::clock(), own);
  EXPECT_EQ(arm::clock().ticks, 1236u);
  EXPECT_EQ(arm::clock().checkAt, 7000u);
  EXPECT_EQ(arm::linkedFunctionCount(), 0u);
  EXPECT_EQ(arm::lookup(0x2000), nullptr);
}

TEST_F(Module, CompiledCodePreemptsThroughTheBoundHook) {
  load();
  g_preempts = 0;
  arm::g_preempt = countPreempt;
  arm::clock().checkAt = 1;
  arm::bindModule();
  arm::g_preempt = arm::noPreempt;
  Cpu c = at(0x1000);
  arm::call(c, 0x2000);
  EXPECT_EQ(g_preempts, 1);
}

// Compiled code may keep registers and the clock in host registers between preemptions, but not
// game memory or the clock across one: other threads write memory and time moves on meanwhile.
TEST_F(Module, CompiledLoopSeesWhatOtherThreadsDidWhileItWasPreempted) {
  load();
  static int preempts = 0;
  preempts = 0;
  arm::g_preempt = [](Cpu&) {
    arm::clock().ticks += 100;                      // other threads ran
    arm::clock().checkAt = arm::clock().ticks + 8;  // two more rounds
    if (++preempts == 3) memory::write<u32>(0x1000, 7);
  };
  arm::clock() = {0, 4};
  put(0x1000, {0});
  arm::bindModule();
  arm::g_preempt = arm::noPreempt;
  Cpu c = at(0x2800);
  arm::call(c, 0x2800);
  EXPECT_EQ(preempts, 3);
  EXPECT_EQ(c.r[0], 5u) << "the rounds: the first reaches the check point, then two a time";
  EXPECT_EQ(c.r[1], 7u) << "the word another thread wrote";
  EXPECT_TRUE(!c.z && !c.n && c.c && !c.v) << "cmp 7, #0";
  EXPECT_EQ(arm::clock().ticks, 320u);
  EXPECT_EQ(arm::pcKey(c), kRet);
}

TEST_F(Module, BoundHooksAndMemory) {
  load();
  static u32 svcSeen = 0;
  arm::g_env.svc = [](Cpu& c, u32 n) { svcSeen = n << 16 | c.r[15]; };
  put(0x1000, {0xCAFEF00D});
  arm::bindModule();
  arm::g_env.svc = nullptr;
  Cpu c = at(0x1000);
  arm::call(c, 0x2500);
  EXPECT_EQ(svcSeen, 0x422504u);
  c = at(0x1000);
  arm::call(c, 0x2600);  // add r0, r0, #5 through the program's interpreter
  EXPECT_EQ(c.r[0], 5u);
  c = at(0x1000);
  arm::call(c, 0x2200);
  EXPECT_EQ(c.r[1], 0xCAFEF00Du) << "the module reads game memory at the bound base";
}

TEST_F(Module, PatchSwitchIsTheProgramsOwn) {
  load();
  arm::bindModule();
  for (bool on : {true, false, true}) {
    patches::set(patches::kFps60, on);
    Cpu c = at(0x1000);
    arm::call(c, 0x2200);
    EXPECT_EQ(c.r[0], on ? 60u : 30u);
  }
}

TEST_F(Module, LimitedTableSendsDirectCallsThroughTheEngine) {
  put(0x2000, {kAddR0_7, kBxLr});  // what 0x2000 is when interpreted
  load();
  arm::bindModule();
  Cpu c = at(0x1000);
  arm::call(c, 0x2400);  // calls 0x2000 directly
  EXPECT_EQ(c.r[0], 100u);

  arm::setInterpretList({0x2000});
  arm::bindModule();  // the module now knows the table is limited
  c = at(0x1000);
  arm::call(c, 0x2400);
  EXPECT_EQ(c.r[0], 7u);
  EXPECT_EQ(arm::pcKey(c), kRet);
}

TEST_F(Module, MadeFromAnotherGameIsLoadedButNotUsed) {
  std::string error;
  ASSERT_TRUE(arm::loadModule(modulePath("mod_good"), TEST_KIT_HASH, error)) << error;
  EXPECT_FALSE(arm::matchFunctions(kModMadeFrom ^ 1));
  EXPECT_EQ(arm::functionCount(), 0u);
  EXPECT_EQ(arm::linkedFunctionCount(), 10u);
  EXPECT_EQ(arm::lookup(0x2000), nullptr);
  put(0x2000, {kAddR0_7, kBxLr});
  arm::bindModule();
  Cpu c = at(0x1000);
  arm::call(c, 0x2000);
  EXPECT_EQ(c.r[0], 7u) << "interpreted";
  EXPECT_TRUE(arm::matchFunctions(kModMadeFrom));
  EXPECT_NE(arm::lookup(0x2000), nullptr);
}

TEST_F(Module, RefusedModulesAndTheirTexts) {
  const std::string ext = TEST_MODULE_EXT;
  struct Case {
    const char* name;
    u32 kitHash;
    std::string text;
  } cases[] = {
      {"mod_plain", TEST_KIT_HASH, "mod_plain" + ext + " is not a game module"},
      {"mod_nullinfo", TEST_KIT_HASH, "mod_nullinfo" + ext + " is not a game module"},
      {"mod_abi2", TEST_KIT_HASH,
       "mod_abi2" + ext + " was built for another version of the program"},
      {"mod_abi2", TEST_KIT_HASH ^ 1,
       "mod_abi2" + ext + " was built for another version of the program"},
      {"mod_good", TEST_KIT_HASH ^ 1, "mod_good" + ext + " was compiled with another kit"},
  };
  arm::Clock* own = &arm::clock();
  for (const Case& k : cases) {
    if (std::string(k.name) != "mod_good")
      load();  // a module loaded before is gone after a refusal
    std::string error = "untouched";
    EXPECT_FALSE(arm::loadModule(modulePath(k.name), k.kitHash, error)) << k.name;
    EXPECT_EQ(error, k.text);
    EXPECT_EQ(arm::linkedFunctionCount(), 0u);
    EXPECT_EQ(&arm::clock(), own);
    arm::bindModule();  // nothing loaded: nothing happens
  }
}

TEST_F(Module, MissingModuleText) {
  std::string error;
  EXPECT_FALSE(arm::loadModule(exeDir() / ("game-missing" + std::string(TEST_MODULE_EXT)),
                               TEST_KIT_HASH, error));
#ifdef _WIN32
  EXPECT_EQ(error, "game-missing.dll could not be loaded (Windows error 126)");
#else
  std::string start = "game-missing.so could not be loaded (";
  EXPECT_EQ(error.substr(0, start.size()), start);
  EXPECT_EQ(error.back(), ')');
#endif
  EXPECT_EQ(arm::linkedFunctionCount(), 0u);
}

TEST_F(Module, SamePathKeepsTheModuleAnotherReplacesIt) {
  fs::path copy = exeDir() / ("mod_copy" + std::string(TEST_MODULE_EXT));
  std::error_code ec;
  fs::copy_file(modulePath("mod_good"), copy, fs::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << ec.message();
  load();
  arm::Clock* first = &arm::clock();
  std::string error = "untouched";
  fs::path sameAgain = exeDir() / "." / ("mod_good" + std::string(TEST_MODULE_EXT));
  EXPECT_TRUE(arm::loadModule(sameAgain, 0xBAD, error)) << "not checked again";
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(&arm::clock(), first);

  arm::clock().ticks = 99;
  EXPECT_TRUE(arm::loadModule(copy, TEST_KIT_HASH, error)) << error;
  EXPECT_EQ(arm::clock().ticks, 99u);
  EXPECT_EQ(arm::linkedFunctionCount(), 10u);
  // The first path is no longer the loaded one: it is loaded and checked again.
  EXPECT_FALSE(arm::loadModule(sameAgain, 0xBAD, error));
  EXPECT_EQ(error, "mod_good" + std::string(TEST_MODULE_EXT) + " was compiled with another kit");
  arm::unloadModule();
  fs::remove(copy, ec);
}

}  // namespace

namespace {

// Run by tests/engine.cmake with TQ_INTERPRET, TQ_WATCH and TQ_INTERP_STATS set; skipped in the
// ordinary run.
TEST(EngineEnvironment, ReadAtStartUp) {
  const char* interpret = std::getenv("TQ_INTERPRET");
  if (!interpret) GTEST_SKIP() << "needs the environment of EngineEnvironment.Set";
  ASSERT_STREQ(interpret, "100,2A0");
  EXPECT_FALSE(arm::g_limited);  // nothing is read before the program asks
  arm::readEnvironmentOptions();
  ASSERT_TRUE(memory::init());
  ASSERT_TRUE(memory::map(0, 0x10000));
  EXPECT_TRUE(arm::g_limited);
  static const arm::FnEntry table[] = {{0x100, mark}, {0x101, mark}, {0x2A0, mark}, {0x300, mark}};
  arm::setFunctions(table, 4);
  EXPECT_EQ(arm::lookup(0x100), nullptr);
  EXPECT_EQ(arm::lookup(0x101), nullptr);
  EXPECT_EQ(arm::lookup(0x2A0), nullptr);
  EXPECT_EQ(arm::lookup(0x300), mark);
  // TQ_WATCH=1004 and statistics on.
  testutil::startCollecting();
  put(0x1000, {kMovR0_5, kAddR0_1, kBxLr});
  Cpu c;
  c.r[14] = kRet;
  arm::call(c, 0x1000);
  g_logSink = nullptr;
  ASSERT_EQ(testutil::logLines().size(), 1u);
  EXPECT_EQ(testutil::logLines()[0].substr(0, 24), "watch 00001004: r0=00000");
  EXPECT_EQ(arm::entryCounts(), (std::map<u32, u64>{{0x1000, 1}}));
  arm::setFunctions(nullptr, 0);
  memory::unmapAll();
}

}  // namespace
