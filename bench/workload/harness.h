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

// Maps the workload's memory (once) and puts the image [begin, end) in place.
inline bool loadImage(const unsigned char* begin, const unsigned char* end) {
  const size_t size = size_t(end - begin);
  static const bool mapped = memory::init() && memory::map(kWorkloadBase, 0x00100000) &&
                             memory::map(kStackTop - kStackSize, kStackSize) &&
                             memory::map(kData, kWorkloadMemory);
  if (!mapped || size > 0x00100000) return false;
  std::memset(memory::ptr(kWorkloadBase), 0, 0x00100000);
  std::memcpy(memory::ptr(kWorkloadBase), begin, size);
  return memory::read<WorkloadHeader>(kWorkloadBase).magic == kWorkloadMagic;
}
inline bool loadImage() { return loadImage(workloadImage, workloadImageEnd); }

// No kernel number: the whole workload.
constexpr u32 kAll = ~0u;

// The same C built natively (the whole workload or one kernel); its checksum is the reference.
inline double timeNative(u32 rounds, u32& want, u32 kernel = kAll) {
  std::vector<u8> native(kWorkloadMemory);
  double best = 1e30;
  for (int r = 0; r < kRepeats; r++) {
    const double t0 = now();
    want = kernel == kAll ? workloadRun(native.data(), rounds)
                          : workloadKernel(native.data(), rounds, kernel);
    best = std::min(best, now() - t0);
  }
  return best;
}

#ifdef WORKLOAD_QEMU
// Runs an image under qemu-arm; the checksum it printed, or false.
inline bool qemu(const char* elf, u32 rounds, u32 kernel, u32& sum) {
  std::string cmd = std::string("\"") + WORKLOAD_QEMU + "\" -cpu arm11mpcore \"" + elf + "\" " +
                    std::to_string(rounds);
  if (kernel != kAll) cmd += " " + std::to_string(kernel);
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
inline bool timeQemu(const char* program, const char* elf, u32 rounds, u32 kernel, u32 want,
                     double& time, double& startup) {
  time = startup = 0;
#ifdef WORKLOAD_QEMU
  double tEmpty = 1e30, tFull = 1e30;
  for (int r = 0; r < kRepeats; r++) {
    u32 sum = 0, empty = 0;
    double t0 = now();
    if (!qemu(elf, 0, kernel, empty)) {
      std::fprintf(stderr, "%s: qemu-arm did not run the image\n", program);
      return false;
    }
    tEmpty = std::min(tEmpty, now() - t0);
    t0 = now();
    if (!qemu(elf, rounds, kernel, sum)) {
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
  (void)program, (void)elf, (void)rounds, (void)kernel, (void)want;
#endif
  return true;
}

// The whole workload of the clang ARM image.
inline bool timeQemu(const char* program, u32 rounds, u32 want, double& time, double& startup) {
#ifdef WORKLOAD_ELF
  return timeQemu(program, WORKLOAD_ELF, rounds, kAll, want, time, startup);
#else
  return timeQemu(program, "", rounds, kAll, want, time, startup);
#endif
}

}  // namespace workload
