// The discovery fixture's code.bin and llvm-nm's symbol list of it, and the sample game's list,
// linked in as they were built.
#include "embed.h"

__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    ".global discoveryCode\n"
    "discoveryCode:\n"
    ".incbin \"" DISCOVERY_CODE
    "\"\n"
    ".global discoveryCodeEnd\n"
    "discoveryCodeEnd:\n"
    ".global discoverySymbols\n"
    "discoverySymbols:\n"
    ".incbin \"" DISCOVERY_SYMBOLS
    "\"\n"
    ".global discoverySymbolsEnd\n"
    "discoverySymbolsEnd:\n"
    ".byte 0\n"
    ".global sampleSymbols\n"
    "sampleSymbols:\n"
    ".incbin \"" SAMPLE_SYMBOLS
    "\"\n"
    ".global sampleSymbolsEnd\n"
    "sampleSymbolsEnd:\n"
    ".byte 0\n"
    ".text\n");
