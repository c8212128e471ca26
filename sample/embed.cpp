// The sample game's code.bin, linked in as it was built.
__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    ".global sampleCode\n"
    "sampleCode:\n"
    ".incbin \"" SAMPLE_CODE
    "\"\n"
    ".global sampleCodeEnd\n"
    "sampleCodeEnd:\n"
    ".byte 0\n"
    ".text\n");
