// The workload of bench/workload timed as recompiled code, kernel by kernel, for its four ARMv6K
// builds (clang and GCC, ARM and Thumb): each image recompiled into a game module at build time
// (cmake/game_module.cmake) and run through the engine, beside the same C built natively by clang
// -O2 and the same image under qemu-arm (ARM11 MPCore, user mode) where installed; the compiled and
// native runs alternate, so a busy machine slows both alike. Also the whole workload in the
// interpreter (through the engine, as a game thread runs it without a module), which counts the
// instructions a run executes, and the share of them that ran compiled. Prints times and ratios;
// fails only when a checksum differs. The targets: compiled code at least half the native speed on
// every kernel, 2.5 times qemu-arm's on the whole workload, and at least 99% of the executed
// instructions compiled. Optional arguments: the number of rounds (default 40) and one build to
// time alone (clang-arm, gcc-arm, clang-thumb or gcc-thumb).
#include "common.h"
#include "core/arm/engine.h"
#include "core/arm/interpreter.h"
#include "core/patches.h"
#include "harness.h"

#define RB_STR2(x) #x
#define RB_STR(x) RB_STR2(x)
#define RB_EMBED(sym, file)                                                            \
  __asm__(".section .rodata\n.balign 16\n.global " #sym "\n" #sym ":\n.incbin \"" file \
          "\"\n.global " #sym "_end\n" #sym "_end:\n.byte 0\n.text\n");                \
  extern "C" const unsigned char sym[], sym##_end[];
RB_EMBED(rb_image, WORKLOAD_IMAGE)
RB_EMBED(rb_image_gcc, WORKLOAD_IMAGE_GCC)
RB_EMBED(rb_image_thumb, WORKLOAD_IMAGE_THUMB)
RB_EMBED(rb_image_gcc_thumb, WORKLOAD_IMAGE_GCC_THUMB)

namespace {

using namespace workload;

constexpr u32 kKitHash = 0x7E57C0DE;  // the kit hash the modules were compiled with
constexpr u32 kQemuRounds = 5;
const char* const kKernelNames[] = WORKLOAD_KERNEL_NAMES;

struct Build {
  const char* id;
  const char* name;
  const unsigned char *begin, *end;
  const char* elf;
  const char* module;
};
const Build kBuilds[] = {
    {"clang-arm", "clang ARM", rb_image, rb_image_end, WORKLOAD_IMAGE_ELF, "recomp_bench_image"},
    {"gcc-arm", "GCC ARM", rb_image_gcc, rb_image_gcc_end, WORKLOAD_IMAGE_GCC_ELF,
     "recomp_bench_image_gcc"},
    {"clang-thumb", "clang Thumb", rb_image_thumb, rb_image_thumb_end, WORKLOAD_IMAGE_THUMB_ELF,
     "recomp_bench_image_thumb"},
    {"gcc-thumb", "GCC Thumb", rb_image_gcc_thumb, rb_image_gcc_thumb_end,
     WORKLOAD_IMAGE_GCC_THUMB_ELF, "recomp_bench_image_gcc_thumb"},
};

bool g_faulted = false;
void onFault(arm::Cpu& c, const arm::Instr&, u32 addr, const char* why) {
  std::fprintf(stderr, "recomp_bench: a fault at %08X: %s\n", addr, why);
  g_faulted = true;
  c.r[15] = kReturn;  // ends the run
  c.thumb = false;
}

// The workload (or one kernel) through the engine: compiled when a module is loaded, else
// interpreted.
bool run(u32 rounds, u32 kernel, u32& sum) {
  arm::Cpu c;
  c.r[0] = kData;
  c.r[1] = rounds;
  c.r[2] = kernel;
  c.r[13] = kStackTop;
  c.r[14] = kReturn;
  g_faulted = false;
  const WorkloadHeader h = memory::read<WorkloadHeader>(kWorkloadBase);
  arm::call(c, kernel == kAll ? h.run : h.kernel);
  if (arm::pcKey(c) != kReturn && !g_faulted) arm::interpretUntil(c, kReturn);
  sum = c.r[0];
  return !g_faulted;
}

// The timed compiled runs (a function of its own, so that a profiler can single them out).
__attribute__((noinline)) bool timedRun(u32 rounds, u32 kernel, u32& sum) {
  return run(rounds, kernel, sum);
}

bool check(const char* what, const char* build, u32 sum, u32 want) {
  if (sum == want) return true;
  std::fprintf(stderr, "recomp_bench: %s (%s) checksum %08X, native %08X\n", what, build, sum,
               want);
  return false;
}

// Best of kRepeats of the engine's run and the native one, taken in turns.
bool timeBoth(const Build& b, u32 rounds, u32 kernel, double& engine, double& native, u32& want) {
  engine = native = 1e30;
  std::vector<u8> memory(kWorkloadMemory);
  const char* what = kernel == kAll ? "the whole workload" : kKernelNames[kernel];
  for (int r = 0; r < kRepeats; r++) {
    u32 sum = 0;
    double t0 = now();
    want = kernel == kAll ? workloadRun(memory.data(), rounds)
                          : workloadKernel(memory.data(), rounds, kernel);
    native = std::min(native, now() - t0);
    t0 = now();
    if (!timedRun(rounds, kernel, sum)) return false;
    engine = std::min(engine, now() - t0);
    if (!check(what, b.name, sum, want)) return false;
  }
  return true;
}

// One build: the interpreter's run, then the module's, kernel by kernel.
// The whole workload's ratios to native and to qemu-arm (0 without it) come back.
bool measure(const Build& b, u32 rounds, double& wholeRatio, double& wholeQemu) {
  if (!loadImage(b.begin, b.end)) {
    std::fprintf(stderr, "recomp_bench: could not load the %s image\n", b.name);
    return false;
  }
  u32 want = 0;
  const double tNative = timeNative(rounds, want);
  u32 sum = 0;
  const u64 steps0 = arm::g_stats.interpretedInstructions;
  double t0 = now();
  if (!run(rounds, kAll, sum) || !check("the interpreter", b.name, sum, want)) return false;
  const double tInterp = now() - t0;
  const u64 steps = arm::g_stats.interpretedInstructions - steps0;

  std::string error;
  if (!arm::loadModule(exeDir() / (std::string(b.module) + RECOMP_MODULE_EXT), kKitHash, error)) {
    std::fprintf(stderr, "recomp_bench: %s\n", error.c_str());
    return false;
  }
  if (!arm::matchFunctions(arm::codeFileHash(b.begin, size_t(b.end - b.begin)) ^
                           patches::tableId())) {
    std::fprintf(stderr, "recomp_bench: the %s module was not made from its image\n", b.name);
    return false;
  }
  arm::bindModule();
  const u64 left0 = arm::g_stats.interpretedInstructions;
  if (!run(rounds, kAll, sum) || !check("compiled", b.name, sum, want)) return false;
  const u64 left = arm::g_stats.interpretedInstructions - left0;

  std::printf(
      "\n%s: %u rounds, %llu ARM instructions; module of %u functions; %.2f%% of the executed "
      "instructions compiled (%llu interpreted)\n",
      b.name, rounds, static_cast<unsigned long long>(steps), u32(arm::linkedFunctionCount()),
      steps ? 100.0 * double(steps - left) / double(steps) : 100.0,
      static_cast<unsigned long long>(left));
  std::printf("  %-14s %10s %10s %10s %11s %11s\n", "kernel", "compiled", "native", "qemu-arm",
              "of native", "x qemu-arm");
  bool ok = true;
  for (u32 k = 0; k <= kWorkloadKernels && ok; k++) {
    const u32 kernel = k == kWorkloadKernels ? kAll : k;
    double tc = 0, tn = 0, tq = 0, startup = 0;
    u32 w = 0;
    if (!timeBoth(b, rounds, kernel, tc, tn, w)) {
      ok = false;
      break;
    }
    // qemu-arm runs kQemuRounds times as many rounds, so that its start-up, measured apart and
    // subtracted, is small beside the run; its time is then taken for `rounds`.
    std::vector<u8> scratch(kWorkloadMemory);
    const u32 qemuWant = kernel == kAll
                             ? workloadRun(scratch.data(), rounds * kQemuRounds)
                             : workloadKernel(scratch.data(), rounds * kQemuRounds, kernel);
    if (!timeQemu("recomp_bench", b.elf, rounds * kQemuRounds, kernel, qemuWant, tq, startup)) {
      ok = false;
      break;
    }
    tq /= kQemuRounds;
    const char* name = kernel == kAll ? "whole" : kKernelNames[k];
    std::printf("  %-14s %9.2fms %9.2fms", name, 1e3 * tc, 1e3 * tn);
    if (tq > 0) std::printf(" %9.2fms", 1e3 * tq);
    else std::printf(" %10s", "-");
    std::printf(" %11.2f", tn / tc);
    if (tq > 0) std::printf(" %10.1fx", tq / tc);
    std::printf("\n");
    if (kernel == kAll) {
      wholeRatio = tn / tc;
      wholeQemu = tq > 0 ? tq / tc : 0;
    }
  }
  arm::unloadModule();
  if (!ok) return false;
  std::printf("  %-14s %9.2fms %9.2fms %10s %11.3f\n", "interpreted", 1e3 * tInterp, 1e3 * tNative,
              "", tNative / tInterp);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const u32 rounds = argc > 1 ? u32(std::strtoul(argv[1], nullptr, 10)) : 40;
  const char* only = argc > 2 ? argv[2] : nullptr;
  if (rounds == 0 || argc > 3) {
    std::fprintf(stderr,
                 "usage: recomp_bench [rounds, at least 1] "
                 "[clang-arm | gcc-arm | clang-thumb | gcc-thumb]\n");
    return 2;
  }
  arm::g_env.fault = onFault;
  std::printf("recomp_bench: the workload, compiled against native (clang -O2) and qemu-arm%s\n",
#ifdef WORKLOAD_QEMU
              ""
#else
              " (not installed)"
#endif
  );
  double worst = 1e30, worstQemu = 1e30;
  for (const Build& b : kBuilds) {
    if (only && std::strcmp(only, b.id) != 0) continue;
    double ratio = 0, qemu = 0;
    if (!measure(b, rounds, ratio, qemu)) return 1;
    worst = std::min(worst, ratio);
    worstQemu = std::min(worstQemu, qemu);
  }
  if (worst > 1e29) {
    std::fprintf(stderr, "recomp_bench: no build is called %s\n", only);
    return 2;
  }
  std::printf("\nwhole workload, the slowest build: %.2f of native (target at least 0.5)", worst);
  if (worstQemu > 0) std::printf(", %.1fx qemu-arm (target at least 2.5)", worstQemu);
  std::printf("\n");
  return 0;
}
