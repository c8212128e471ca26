#pragma once
// What the benchmarks of the workload share: the image in game memory, the native run and the
// qemu-arm run (start-up subtracted), each the best of kRepeats. Messages name the program.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "workload.h"

extern "C" const unsigned char workloadImage[], workloadImageEnd[];

namespace workload {

constexpr u32 kStackTop = 0x08000000, kStackSize = 0x00100000;
constexpr u32 kData = 0x20000000;
constexpr u32 kReturn = 0xFFFF0000;  // never executed: a run stops when r15 gets there
constexpr int kRepeats = 3;          // best of three against the noise of a shared machine

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline bool loadImage() {
  const size_t size = size_t(workloadImageEnd - workloadImage);
  if (!memory::init() || !memory::map(kWorkloadBase, 0x00100000) ||
      !memory::map(kStackTop - kStackSize, kStackSize) || !memory::map(kData, kWorkloadMemory))
    return false;
  if (size > 0x00100000) return false;
  std::memcpy(memory::ptr(kWorkloadBase), workloadImage, size);
  return memory::read<WorkloadHeader>(kWorkloadBase).magic == kWorkloadMagic;
}

// The same C built natively; its checksum is the reference.
inline double timeNative(u32 rounds, u32& want) {
  std::vector<u8> native(kWorkloadMemory);
  double best = 1e30;
  for (int r = 0; r < kRepeats; r++) {
    const double t0 = now();
    want = workloadRun(native.data(), rounds);
    best = std::min(best, now() - t0);
  }
  return best;
}

#ifdef WORKLOAD_QEMU
// Runs the image under qemu-arm; the checksum it printed, or false.
inline bool qemu(u32 rounds, u32& sum) {
  const std::string cmd = std::string("\"") + WORKLOAD_QEMU + "\" -cpu arm11mpcore \"" +
                          WORKLOAD_ELF + "\" " + std::to_string(rounds);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char line[32] = {};
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  const int status = pclose(p);
  if (!read || status != 0) return false;
  sum = u32(std::strtoul(line, nullptr, 16));
  return true;
}
#endif

// qemu-arm's time with the start-up of an empty run of the same image subtracted (0 where it is
// not installed) and that start-up; false when it failed or gave another checksum.
inline bool timeQemu(const char* program, u32 rounds, u32 want, double& time, double& startup) {
  time = startup = 0;
#ifdef WORKLOAD_QEMU
  double tEmpty = 1e30, tFull = 1e30;
  for (int r = 0; r < kRepeats; r++) {
    u32 sum = 0, empty = 0;
    double t0 = now();
    if (!qemu(0, empty)) {
      std::fprintf(stderr, "%s: qemu-arm did not run the image\n", program);
      return false;
    }
    tEmpty = std::min(tEmpty, now() - t0);
    t0 = now();
    if (!qemu(rounds, sum)) {
      std::fprintf(stderr, "%s: qemu-arm did not run the image\n", program);
      return false;
    }
    tFull = std::min(tFull, now() - t0);
    if (sum != want) {
      std::fprintf(stderr, "%s: qemu-arm checksum %08X, native %08X\n", program, sum, want);
      return false;
    }
  }
  time = std::max(tFull - tEmpty, 1e-6);
  startup = tEmpty;
#else
  (void)program, (void)rounds, (void)want;
#endif
  return true;
}

}  // namespace workload
