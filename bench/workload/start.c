/* The ARM image's start: the header the benchmark reads and the entry qemu-arm runs (Linux user
   mode): `image.elf ROUNDS [KERNEL]` runs the workload (or only kernel number KERNEL) and writes
   its checksum as eight hexadecimal digits to standard output. The run-time helpers clang may call
   come from the interpreter fixture's rtlib.c. */

#include "workload.h"

__attribute__((section(".header"), used)) const WorkloadHeader kWorkloadHeader = {
    kWorkloadMagic, (uint32_t)(uintptr_t)workloadRun, (uint32_t)(uintptr_t)workloadKernel};

static uint8_t gMemory[kWorkloadMemory] __attribute__((aligned(8)));

/* Thumb code keeps r7 for its frames; the system call is ARM code there. */
#if defined(__thumb__)
__attribute__((target("arm"), noinline))
#endif
static long
sys(long n, long a, long b, long c) {
  register long r0 __asm__("r0") = a;
  register long r1 __asm__("r1") = b;
  register long r2 __asm__("r2") = c;
  register long r7 __asm__("r7") = n;
  __asm__ volatile("svc 0" : "+r"(r0) : "r"(r1), "r"(r2), "r"(r7) : "memory");
  return r0;
}

static uint32_t number(const uint32_t* sp, uint32_t k, uint32_t otherwise) {
  if (sp[0] <= k) return otherwise;
  const char* p = (const char*)(uintptr_t)sp[1 + k];
  uint32_t n = 0;
  while (*p >= '0' && *p <= '9') n = n * 10 + (uint32_t)(*p++ - '0');
  return n;
}

__attribute__((noreturn, used)) void startMain(const uint32_t* sp) {
  const uint32_t rounds = number(sp, 1, 1), kernel = number(sp, 2, ~0u);
  const uint32_t sum =
      kernel == ~0u ? workloadRun(gMemory, rounds) : workloadKernel(gMemory, rounds, kernel);
  char text[9];
  for (int k = 0; k < 8; k++) text[k] = "0123456789abcdef"[(sum >> (28 - 4 * k)) & 15];
  text[8] = '\n';
  sys(4, 1, (long)text, 9); /* write */
  sys(1, 0, 0, 0);          /* exit */
  for (;;) {
  }
}

/* The kernel leaves argc, argv... at sp. */
__attribute__((naked, noreturn)) void _start(void) { __asm__("mov r0, sp\n\tbl startMain\n"); }
