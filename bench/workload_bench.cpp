// The workload of bench/workload (its clang ARM build) timed three
// ways in one run: its ARMv6K image in the interpreter (a plain loop over arm::step), the same
// image under qemu-arm (-cpu arm11mpcore, user mode) where installed, and the same C compiled
// natively. Prints times, ARM instructions per second and the ratios; asserts only that all
// three compute the same checksum. Optional argument: the number of rounds (default 40).
#include "core/arm/engine.h"
#include "core/arm/interpreter.h"
#include "harness.h"

namespace {

using namespace workload;

bool g_faulted = false;
void onFault(arm::Cpu&, const arm::Instr&, u32 addr, const char* why) {
  std::fprintf(stderr, "workload_bench: the interpreter faulted at %08X: %s\n", addr, why);
  g_faulted = true;
}

// Runs workloadRun in the interpreter; false when it faulted.
bool interpret(u32 rounds, u32& sum, u64& steps) {
  arm::Cpu c;
  c.r[0] = kData;
  c.r[1] = rounds;
  c.r[13] = kStackTop;
  c.r[14] = kReturn;
  const u32 key = memory::read<WorkloadHeader>(kWorkloadBase).run;
  c.r[15] = key & ~1u;
  c.thumb = key & 1;
  arm::g_env.fault = onFault;
  g_faulted = false;
  u64 n = 0;
  while (arm::pcKey(c) != kReturn && !g_faulted) {
    arm::step(c);
    n++;
  }
  sum = c.r[0];
  steps = n;
  return !g_faulted;
}

}  // namespace

int main(int argc, char** argv) {
  const u32 rounds = argc > 1 ? u32(std::strtoul(argv[1], nullptr, 10)) : 40;
  if (rounds == 0) {
    std::fprintf(stderr, "usage: workload_bench [rounds, at least 1]\n");
    return 2;
  }
  if (!loadImage()) {
    std::fprintf(stderr, "workload_bench: could not load the workload image\n");
    return 1;
  }

  // Native first: its checksum is the reference.
  u32 want = 0;
  const double tNative = timeNative(rounds, want);

  double tInterp = 1e30;
  u64 steps = 0;
  for (int r = 0; r < kRepeats; r++) {
    u32 sum = 0;
    const double t0 = now();
    if (!interpret(rounds, sum, steps)) return 1;
    tInterp = std::min(tInterp, now() - t0);
    if (sum != want) {
      std::fprintf(stderr, "workload_bench: interpreter checksum %08X, native %08X\n", sum, want);
      return 1;
    }
  }

  double tQemu = 0, tStartup = 0;
  if (!timeQemu("workload_bench", rounds, want, tQemu, tStartup)) return 1;

  const double mips = double(steps) / 1e6;
  std::printf("workload_bench: %u rounds, %llu ARM instructions, checksum %08X (all agree)\n",
              rounds, (unsigned long long)steps, want);
  std::printf("  %-12s %10s %14s %12s\n", "", "time (s)", "M instr/s", "vs native");
  std::printf("  %-12s %10.3f %14.1f %11.1fx\n", "interpreter", tInterp, mips / tInterp,
              tInterp / tNative);
  if (tQemu > 0)
    std::printf("  %-12s %10.3f %14.1f %11.1fx   (start-up of %.3f s subtracted)\n", "qemu-arm",
                tQemu, mips / tQemu, tQemu / tNative, tStartup);
  else std::printf("  %-12s %10s\n", "qemu-arm", "not installed");
  std::printf("  %-12s %10.3f %14.1f %11.1fx   (ARM instructions per native second)\n", "native",
              tNative, mips / tNative, 1.0);
  if (tQemu > 0) std::printf("  interpreter / qemu-arm: %.1fx the time\n", tInterp / tQemu);
  return 0;
}
