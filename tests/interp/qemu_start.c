/* Entry of the fixture image under qemu-arm: runs every group and writes the
   records to standard output, where the build collects them as the oracle. */
#include "fixture.h"

extern const Kernel tKernels[];
extern const uint32_t tKernelCount;
extern const uint32_t asm_table[], asm_table_end[];

static uint32_t buffer[1 << 20];

static long sys(long n, long a, long b, long c) {
  register long r0 __asm__("r0") = a;
  register long r1 __asm__("r1") = b;
  register long r2 __asm__("r2") = c;
  register long r7 __asm__("r7") = n;
  __asm__ volatile("svc 0" : "+r"(r0) : "r"(r1), "r"(r2), "r"(r7) : "memory");
  return r0;
}

void _start(void) {
  uint32_t n = 0;
  n += runGroup(cKernels, cKernelCount, kSeed, buffer + n);
  n += runGroup(tKernels, tKernelCount, kSeed, buffer + n);
  n += runGroup((const Kernel*)asm_table, (uint32_t)(asm_table_end - asm_table), kSeed, buffer + n);
  const char* p = (const char*)buffer;
  long left = (long)n * 4;
  while (left > 0) {
    long w = sys(4, 1, (long)p, left);
    if (w <= 0) sys(1, 2, 0, 0);
    p += w;
    left -= w;
  }
  sys(1, 0, 0, 0);
  for (;;) {
  }
}
