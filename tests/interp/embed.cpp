// The fixture image and qemu's records, linked into the program as they were built.
#include "embed.h"

#define INTERP_STR2(x) #x
#define INTERP_STR(x) INTERP_STR2(x)

__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    ".global interpImage\n"
    "interpImage:\n"
    ".incbin \"" INTERP_IMAGE
    "\"\n"
    ".global interpImageEnd\n"
    "interpImageEnd:\n"
    ".balign 16\n"
    ".global interpExpected\n"
    "interpExpected:\n"
    ".incbin \"" INTERP_EXPECTED
    "\"\n"
    ".global interpExpectedEnd\n"
    "interpExpectedEnd:\n"
    ".byte 0\n"
    ".text\n");

const bool interpHasQemu = INTERP_HAS_QEMU != 0;
