// The workload's ARM image, linked into the benchmark as it was built.
#define WORKLOAD_STR2(x) #x
#define WORKLOAD_STR(x) WORKLOAD_STR2(x)

__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    ".global workloadImage\n"
    "workloadImage:\n"
    ".incbin \"" WORKLOAD_IMAGE
    "\"\n"
    ".global workloadImageEnd\n"
    "workloadImageEnd:\n"
    ".byte 0\n"
    ".text\n");
