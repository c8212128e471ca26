// The recompiler end to end: the interpreter's ARM fixture image, recompiled into a game module
// at build time (tests/recomp/), runs compiled through the engine; every kernel gives the
// interpreter's results and qemu-arm's records.
// The module is built as game modules are: clang++ on Linux, a mingw DLL for the Windows tests
// under Wine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/arm/engine.h"
#include "core/arm/interpreter.h"
#include "core/memory.h"
#include "core/patches.h"
#include "runner.h"

namespace {

using arm::Cpu;

constexpr u32 kKitHash = 0x7E57C0DE;  // the test modules' kit hash (tests/recomp.cmake)

struct Fault {
  bool hit = false;
  u32 addr = 0;
  std::string why;
};
Fault g_fault;

// A fault ends the run: r15 goes to the return address, where the engine stops.
void onFault(Cpu& c, const arm::Instr&, u32 addr, const char* why) {
  if (!g_fault.hit) g_fault = {true, addr, why};
  c.r[15] = interp::kReturn;
  c.thumb = false;
}

// One group of kernels, called the way a game thread's fiber starts: arm::call, then the
// interpreter for whatever is left.
std::vector<u32> runGroup(u32 table, u32 count) {
  Cpu c;
  c.r[0] = table;
  c.r[1] = count;
  c.r[2] = kSeed;
  c.r[3] = interp::kData;
  c.r[13] = interp::kStackTop;
  c.r[14] = interp::kReturn;
  g_fault = {};
  arm::call(c, interp::header().runGroup);
  if (arm::pcKey(c) != interp::kReturn) arm::interpretUntil(c, interp::kReturn);
  if (g_fault.hit) {
    ADD_FAILURE() << "fault at " << std::hex << g_fault.addr << ": " << g_fault.why;
    return {};
  }
  if (c.r[0] > interp::kDataSize / 4) {
    ADD_FAILURE() << "the group did not return a record count (r0 " << std::hex << c.r[0] << ")";
    return {};
  }
  std::vector<u32> out(size_t(c.r[0]));
  std::memcpy(out.data(), memory::ptr(interp::kData), out.size() * 4);
  return out;
}

struct Groups {
  std::vector<u32> c, t, a;
};

Groups runAll() {
  const ImageHeader h = interp::header();
  Groups r;
  r.c = runGroup(h.cTable, memory::read<u32>(h.cCount));
  r.t = runGroup(h.tTable, memory::read<u32>(h.tCount));
  r.a = runGroup(h.asmTable, (h.asmEnd - h.asmTable) / 4);
  return r;
}

std::vector<std::string> asmNames() {
  const ImageHeader h = interp::header();
  std::vector<std::string> names;
  for (u32 p = h.asmNames, k = 0; k < (h.asmEnd - h.asmTable) / 4; k++) {
    names.emplace_back(reinterpret_cast<const char*>(memory::ptr(p)));
    p += u32(names.back().size()) + 1;
  }
  return names;
}

// The first differing run of each kernel, at most 25 kernels.
void compare(const char* what, const std::vector<u32>& got, const std::vector<u32>& want,
             const std::vector<std::string>& names) {
  ASSERT_EQ(got.size(), want.size()) << what;
  int failures = 0;
  for (size_t at = 0; at + kRecord <= got.size() && failures < 25; at += kRecord) {
    if (std::memcmp(&got[at], &want[at], kRecord * 4) == 0) continue;
    const size_t kernel = at / (kRecord * kIterations);
    std::string text;
    for (int i = 0; i < kOut; i++) {
      char buf[24];
      std::snprintf(buf, sizeof buf, " %08X/%08X", got[at + kIn + i], want[at + kIn + i]);
      text += buf;
    }
    ADD_FAILURE() << what << " kernel " << (kernel < names.size() ? names[kernel] : "?") << " run "
                  << (at / kRecord) % kIterations << ", out (compiled/reference):" << text;
    failures++;
    at = (kernel + 1) * kRecord * kIterations - kRecord;  // on to the next kernel
  }
}

TEST(RecompFixture, CompiledKernelsGiveTheInterpretersResults) {
  ASSERT_TRUE(interp::loadImage());
  ASSERT_EQ(interp::header().magic, u32(kImageMagic));
  const arm::Env savedEnv = arm::g_env;
  arm::g_env.fault = onFault;

  // The reference: everything interpreted.
  arm::unloadModule();
  const Groups reference = runAll();
  ASSERT_FALSE(reference.c.empty() || reference.t.empty() || reference.a.empty());

  std::string error;
  ASSERT_TRUE(arm::loadModule(exeDir() / RECOMP_MODULE, kKitHash, error)) << error;
  const size_t size = size_t(interpImageEnd - interpImage);
  ASSERT_TRUE(arm::matchFunctions(arm::codeFileHash(interpImage, size) ^ patches::tableId()))
      << "the module names the fixture image it was made from";
  arm::bindModule();
  arm::clearEntryStats();
  arm::setInterpStats(true);  // where interpretation begins, by key
  const u64 calls = arm::g_stats.compiledCalls;
  const u64 interpreted = arm::g_stats.interpretedInstructions;
  const Groups compiled = runAll();
  const u64 compiledCalls = arm::g_stats.compiledCalls - calls;
  const u64 interpretedNow = arm::g_stats.interpretedInstructions - interpreted;
  const size_t functions = arm::linkedFunctionCount();
  const std::map<u32, u64> interpretedEntries = arm::entryCounts();
  const ImageHeader h = interp::header();
  std::vector<u32> kernels;
  for (u32 k = 0; k < memory::read<u32>(h.cCount); k++)
    kernels.push_back(memory::read<u32>(h.cTable + 4 * k));
  for (u32 k = 0; k < memory::read<u32>(h.tCount); k++)
    kernels.push_back(memory::read<u32>(h.tTable + 4 * k));
  for (u32 at = h.asmTable; at < h.asmEnd; at += 4) kernels.push_back(memory::read<u32>(at));
  std::vector<u32> compiledKernels;
  for (u32 key : kernels)
    if (arm::lookup(key)) compiledKernels.push_back(key);
  arm::setInterpStats(false);
  arm::clearEntryStats();
  arm::unloadModule();
  arm::g_env = savedEnv;
  // Part of the driver may run in the interpreter, as code the recompiler misses does; every kernel
  // of the module runs compiled: called through the engine from interpreted code or directly
  // from compiled code, and never begun in the interpreter. Two kernels are not in the module:
  // code discovery does not reach pc_literal and iw_thumb_pc (test_discovery says why).
  std::printf(
      "fixture compiled: %zu functions in the module, %llu calls into compiled code, %llu "
      "instructions interpreted\n",
      functions, static_cast<unsigned long long>(compiledCalls),
      static_cast<unsigned long long>(interpretedNow));

  std::vector<std::string> cNames(cKernelNames, cKernelNames + cKernelCount);
  compare("C/ARM", compiled.c, reference.c, cNames);
  compare("C/Thumb", compiled.t, reference.t, cNames);
  compare("asm", compiled.a, reference.a, asmNames());
  ASSERT_FALSE(kernels.empty());
  EXPECT_EQ(compiledKernels.size(), kernels.size() - 2);
  for (u32 key : compiledKernels)
    EXPECT_EQ(interpretedEntries.count(key), 0u)
        << std::hex << key << ": every kernel run is a call of compiled code";
  EXPECT_GT(compiledCalls, 0u);
  EXPECT_GT(functions, 0u);

  if (interpHasQemu) {
    const u32* want = reinterpret_cast<const u32*>(interpExpected);
    const size_t total = size_t(interpExpectedEnd - interpExpected) / 4;
    std::vector<u32> all = compiled.c;
    all.insert(all.end(), compiled.t.begin(), compiled.t.end());
    all.insert(all.end(), compiled.a.begin(), compiled.a.end());
    EXPECT_EQ(all.size(), total);
    EXPECT_TRUE(all.size() == total && std::memcmp(all.data(), want, total * 4) == 0)
        << "the compiled run gives qemu-arm's records";
  }
}

}  // namespace
