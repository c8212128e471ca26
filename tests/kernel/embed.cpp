// The kernel's ARM test programs, linked into the test as they were built.
#define KPROG_STR2(x) #x
#define KPROG_STR(x) KPROG_STR2(x)

__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    ".global kernelPrograms\n"
    "kernelPrograms:\n"
    ".incbin \"" KERNEL_PROGRAMS
    "\"\n"
    ".global kernelProgramsEnd\n"
    "kernelProgramsEnd:\n"
    ".byte 0\n"
    ".text\n");
