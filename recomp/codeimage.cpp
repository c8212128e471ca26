/*
 * Reads files into memory and lays the game's code out as one flat byte image addressed from the
 * text segment. loadCodeImage fetches both inputs through readWholeFile, for which an empty result
 * stands for a missing, unreadable or empty file alike, then takes the segment addresses from the
 * header, checks them, and only then fills in the hash and the image.
 */
#include "recomp/codeimage.h"

#include <cstdio>

#include "core/arm/engine.h"
#include "core/host/host.h"

std::vector<u8> readWholeFile(const fs::path& path) {
  std::vector<u8> data;
  std::FILE* f = host::openFile(path, "rb");
  if (!f) return data;
  u8 chunk[65536];
  for (;;) {
    size_t n = std::fread(chunk, 1, sizeof chunk, f);
    data.insert(data.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  // The error flag must be read while the stream is still open. A partial read is dropped whole,
  // so it cannot pass for a shorter file.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) data.clear();
  return data;
}

bool loadCodeImage(CodeImage& out, const fs::path& codePath, const fs::path& exheaderPath,
                   std::string& error) {
  std::vector<u8> code = readWholeFile(codePath);
  std::vector<u8> exheader = readWholeFile(exheaderPath);
  if (code.empty() || exheader.size() < 64) {
    error = "code.bin or exheader.bin is missing. Import the game first.";
    return false;
  }
  const u8* h = exheader.data();
  out.textAddr = rd32(h + 0x10);
  out.textSize = rd32(h + 0x18);
  out.rodataAddr = rd32(h + 0x20);
  out.rodataSize = rd32(h + 0x28);
  out.dataAddr = rd32(h + 0x30);
  out.dataSize = rd32(h + 0x38);
  const u64 textPages = rd32(h + 0x14), rodataPages = rd32(h + 0x24);

  // Checked in 64 bits: a wrapped sum would otherwise pass the layout test and leave the
  // segments pointing anywhere.
  const u64 rodataStart = u64(out.textAddr) + textPages * 4096;
  const u64 dataStart = rodataStart + rodataPages * 4096;
  if (rodataStart != out.rodataAddr || dataStart != out.dataAddr) {
    error = "The segments are not laid out one after the other.";
    return false;
  }
  // With text at 0x100000, two text pages, one rodata page and 0x800 bytes of data this gives
  // 0x3000 + 0x800 = 0x3800.
  const u64 size = dataStart - out.textAddr + out.dataSize;
  if (out.textSize > textPages * 4096 || out.rodataSize > rodataPages * 4096 ||
      u64(out.textAddr) + size > (1ull << 32) || size > kMaxCodeImage) {
    error = "The game's code layout in exheader.bin is damaged. Import the game again.";
    return false;
  }

  // Hashed before the resize, so that the hash covers the bytes of the file and not the zeros
  // added behind them.
  out.codeHash = arm::codeFileHash(code.data(), code.size());
  code.resize(size_t(size));
  out.image = std::move(code);
  return true;
}
