/* A CPU-heavy workload of our own (CRC-32, sorting, a float matrix product, a prime sieve, and
   call-heavy kernels), built for ARMv6K by clang and by GCC, ARM and Thumb, and natively by clang,
   so that the interpreter, qemu-arm, compiled code and the host can be timed on the very same C. */
#ifndef BENCH_WORKLOAD_H
#define BENCH_WORKLOAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of scratch memory the workload needs (the caller's, any alignment of 8). */
enum { kWorkloadMemory = 0x20000 };

/* The kernels, named in order by WORKLOAD_KERNEL_NAMES. */
enum { kWorkloadKernels = 9 };
#define WORKLOAD_KERNEL_NAMES                                                                   \
  {                                                                                             \
    "crc32", "sort", "matrix", "sieve", "sort-callback", "fn-table", "leaf-calls", "recursion", \
        "switch"                                                                                \
  }

/* Runs every kernel `rounds` times over `memory` and returns a checksum of all results. The
   checksum depends only on `rounds`, so every build of the same C must return the same one. */
uint32_t workloadRun(uint8_t* memory, uint32_t rounds);
/* Runs kernel number `kernel` alone `rounds` times (with the seeds workloadRun gives it); 0 for a
   kernel that does not exist. */
uint32_t workloadKernel(uint8_t* memory, uint32_t rounds, uint32_t kernel);

/* The ARM image starts with this record (loaded at kWorkloadBase). */
typedef struct {
  uint32_t magic;
  uint32_t run;    /* address of workloadRun (bit 0: Thumb) */
  uint32_t kernel; /* address of workloadKernel (bit 0: Thumb) */
} WorkloadHeader;

enum { kWorkloadMagic = 0x4B524F57, kWorkloadBase = 0x00100000 };

#ifdef __cplusplus
}
#endif
#endif
