#pragma once
// The game's code as the recompiler sees it: text, rodata and data of code.bin laid out from
// the text segment's address, as the extended header places them, and the hash that names
// everything built from this code.

#include <string>
#include <vector>

#include "common.h"

struct CodeImage {
  u32 textAddr = 0, textSize = 0;
  u32 rodataAddr = 0, rodataSize = 0;
  u32 dataAddr = 0, dataSize = 0;
  // Byte i is the game's byte at textAddr + i: code.bin, then zeros up to the end of data.
  std::vector<u8> image;
  u64 codeHash = 0;  // arm::codeFileHash of the whole of code.bin

  // textAddr <= a < textAddr + textSize
  bool inText(u32 a) const { return a >= textAddr && u64(a) - textAddr < textSize; }
  // The count bytes from a all lie in the image.
  bool inImage(u32 a, u32 count) const {
    return a >= textAddr && u64(a) - textAddr + count <= image.size();
  }
  bool wordIn(u32 a) const { return inImage(a, 4); }
  // Callers check with inImage first.
  u32 word(u32 a) const { return rd32(&image[a - textAddr]); }
  u16 half(u32 a) const { return rd16(&image[a - textAddr]); }
  u8 byte(u32 a) const { return image[a - textAddr]; }
};

// The largest layout accepted: far beyond any game's code, small enough to hold in memory.
inline constexpr u64 kMaxCodeImage = 256ull << 20;

// Loads code.bin as the extended header lays it out. On failure returns false with a sentence
// for the player in error.
bool loadCodeImage(CodeImage& out, const fs::path& codePath, const fs::path& exheaderPath,
                   std::string& error);

// The whole file; empty when it cannot be opened or read.
std::vector<u8> readWholeFile(const fs::path& path);
