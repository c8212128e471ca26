// The workload of bench/workload (CRC-32, sorting, a float matrix product, a sieve) timed as
// recompiled code: its ARMv6K image recompiled into a game module at build time
// (cmake/game_module.cmake) and run through the engine, against the same image in the
// interpreter (through the engine, as a game thread runs it without a module), the same C built
// natively, and qemu-arm (ARM11 MPCore, user mode) where installed. Prints times and ratios;
// fails only when a checksum differs. The target: compiled code at least half the native speed
// and well ahead of qemu-arm. Optional argument: the number of rounds (default 40).
#include "common.h"
#include "core/arm/engine.h"
#include "core/arm/interpreter.h"
#include "core/patches.h"
#include "harness.h"

namespace {

using namespace workload;

constexpr u32 kKitHash = 0x7E57C0DE;  // the kit hash the module was compiled with

bool g_faulted = false;
void onFault(arm::Cpu& c, const arm::Instr&, u32 addr, const char* why) {
  std::fprintf(stderr, "recomp_bench: a fault at %08X: %s\n", addr, why);
  g_faulted = true;
  c.r[15] = kReturn;  // ends the run
  c.thumb = false;
}

// workloadRun through the engine: compiled when a module is loaded, else interpreted.
bool run(u32 rounds, u32& sum) {
  arm::Cpu c;
  c.r[0] = kData;
  c.r[1] = rounds;
  c.r[13] = kStackTop;
  c.r[14] = kReturn;
  g_faulted = false;
  arm::call(c, memory::read<WorkloadHeader>(kWorkloadBase).run);
  if (arm::pcKey(c) != kReturn && !g_faulted) arm::interpretUntil(c, kReturn);
  sum = c.r[0];
  return !g_faulted;
}

// Best of kRepeats runs through the engine; false when one faulted or gave another checksum.
bool timeEngine(const char* what, u32 rounds, u32 want, double& best) {
  best = 1e30;
  for (int r = 0; r < kRepeats; r++) {
    u32 sum = 0;
    const double t0 = now();
    if (!run(rounds, sum)) return false;
    best = std::min(best, now() - t0);
    if (sum != want) {
      std::fprintf(stderr, "recomp_bench: %s checksum %08X, native %08X\n", what, sum, want);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const u32 rounds = argc > 1 ? u32(std::strtoul(argv[1], nullptr, 10)) : 40;
  if (rounds == 0) {
    std::fprintf(stderr, "usage: recomp_bench [rounds, at least 1]\n");
    return 2;
  }
  if (!loadImage()) {
    std::fprintf(stderr, "recomp_bench: could not load the workload image\n");
    return 1;
  }
  arm::g_env.fault = onFault;

  // Native first: its checksum is the reference.
  u32 want = 0;
  const double tNative = timeNative(rounds, want);

  double tInterp = 0, tCompiled = 0;
  const u64 steps0 = arm::g_stats.interpretedInstructions;
  if (!timeEngine("interpreter", rounds, want, tInterp)) return 1;
  const u64 steps = (arm::g_stats.interpretedInstructions - steps0) / kRepeats;

  std::string error;
  if (!arm::loadModule(exeDir() / RECOMP_MODULE, kKitHash, error)) {
    std::fprintf(stderr, "recomp_bench: %s\n", error.c_str());
    return 1;
  }
  const size_t size = size_t(workloadImageEnd - workloadImage);
  if (!arm::matchFunctions(arm::codeFileHash(workloadImage, size) ^ patches::tableId())) {
    std::fprintf(stderr, "recomp_bench: the module was not made from this workload image\n");
    return 1;
  }
  arm::bindModule();
  const u64 left0 = arm::g_stats.interpretedInstructions;
  if (!timeEngine("compiled", rounds, want, tCompiled)) return 1;
  const u64 left = (arm::g_stats.interpretedInstructions - left0) / kRepeats;
  const size_t functions = arm::linkedFunctionCount();
  arm::unloadModule();

  double tQemu = 0, tStartup = 0;
  if (!timeQemu("recomp_bench", rounds, want, tQemu, tStartup)) return 1;

  const double mips = double(steps) / 1e6;
  std::printf(
      "recomp_bench: %u rounds, %llu ARM instructions, checksum %08X (all agree); module of "
      "%u functions, %llu instructions a run left to the interpreter\n",
      rounds, static_cast<unsigned long long>(steps), want, u32(functions),
      static_cast<unsigned long long>(left));
  std::printf("  %-12s %10s %14s %12s\n", "", "time (s)", "M instr/s", "vs native");
  const auto row = [&](const char* name, double t) {
    std::printf("  %-12s %10.3f %14.1f %11.2fx\n", name, t, mips / t, t / tNative);
  };
  row("compiled", tCompiled);
  row("interpreter", tInterp);
  if (tQemu > 0) row("qemu-arm", tQemu);
  else std::printf("  %-12s %10s\n", "qemu-arm", "not installed");
  row("native", tNative);
  std::printf(
      "  compiled: %.2f of native speed (target at least 0.5); %.1fx faster than the "
      "interpreter",
      tNative / tCompiled, tInterp / tCompiled);
  if (tQemu > 0)
    std::printf(", %.1fx faster than qemu-arm (start-up of %.3f s subtracted)", tQemu / tCompiled,
                tStartup);
  std::printf("\n");
  return 0;
}
