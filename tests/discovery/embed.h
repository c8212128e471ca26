#pragma once
// The discovery fixture (code.bin of an ELF linked at 0x00100000) and `llvm-nm -n --special-syms`
// of that ELF.

extern "C" const unsigned char discoveryCode[], discoveryCodeEnd[];
extern "C" const char discoverySymbols[], discoverySymbolsEnd[];
// `llvm-nm -n --special-syms` of the sample game's ELF (its code.bin is sample::code()).
extern "C" const char sampleSymbols[], sampleSymbolsEnd[];
