#pragma once
// Builds complete, hash-correct cartridge images in memory: NCSD (or a bare NCCH) with the
// extended header, an ExeFS whose ".code" may be compressed, and a RomFS with its IVFC hash
// tree. Used by the importer's self-test, the tests and the image tool; everything it writes is
// made up here, no game data is involved.

#include <string>
#include <utility>
#include <vector>

#include "common.h"
#include "core/game.h"

namespace cart {

// Encodes data in the backward LZ format of compressed code, with no uncompressed prefix
// (distances 3 to 4098, lengths 3 to 18; the longest match wins, the nearer one on ties).
// The result may be larger than the data when it does not compress.
std::vector<u8> encodeCodeBin(const std::vector<u8>& data);

// Adds file `index` to an ExeFS image (created as a 512-byte header when empty): name, offset
// and size in the header, its SHA-256 at 0x1E0 - 32 * index; the data is appended and the whole
// padded with zeros to a multiple of 512 bytes.
void addExeFsFile(std::vector<u8>& exefs, int index, const std::string& name,
                  const std::vector<u8>& data);

// The SHA-256 of each block of level (4096 bytes unless given), the last block padded with
// zeros.
std::vector<u8> hashLevel(const std::vector<u8>& level, u64 blockSize = 4096);

// A RomFS level 3 with only a file metadata table: a 40-byte header, one entry per file (name
// in UTF-16), then the files' data, each padded to 16 bytes.
struct RomfsFile {
  std::string name;  // ASCII
  std::vector<u8> data;
};
std::vector<u8> buildRomfsLevel3(const std::vector<RomfsFile>& files);

// A whole RomFS region: IVFC header, master hash, then levels 3, 1 and 2, each at the next
// block boundary, the whole padded to a whole block. All three levels use blocks of
// 1 << blockPower bytes (4096 by default). Offsets count from the region's start.
struct Romfs {
  std::vector<u8> bytes;
  std::vector<u8> level1, level2;
  u64 level3Offset = 0, level1Offset = 0, level2Offset = 0;
};
Romfs buildRomfs(const std::vector<u8>& level3, unsigned blockPower = 12);

// What goes into an image. The defaults describe the supported game, region Europe.
struct ImageSpec {
  std::string productCode = std::string(game::kProductPrefix) + "P";
  u64 titleId = game::kTitleId;
  std::string makerCode = "01";
  u16 version = 2;
  u8 contentFlags = 0x04;  // no crypto
  u8 cryptoMethod = 0;
  u8 mediaUnitExponent = 0;
  bool ncsd = true;         // false: a bare NCCH (.cxi)
  std::string plainRegion;  // when not empty, a plain region holding this text
  // Extended header.
  std::string appName = "TestApp";
  u32 textAddr = 0x00100000, textSize = 4096, roSize = 0, dataSize = 0, bssSize = 0;
  // 0: the page after the part before (read-only data after the text, data after that).
  u32 roAddr = 0, dataAddr = 0;
  u32 stackSize = 0x4000;
  u8 mainPriority = 0x30;
  // ExeFS: ".code" first, then the other files in order.
  std::vector<u8> code;                // the decompressed code
  bool compressCode = true;            // falls back to stored when compression does not shrink it
  std::vector<u8> storedCodeOverride;  // when not empty: the ".code" bytes exactly as stored
  std::vector<std::pair<std::string, std::vector<u8>>> exefsFiles;
  // RomFS level 3 (romfs.bin) and the hash tree's block size as a power of two.
  std::vector<u8> level3;
  unsigned romfsBlockPower = 12;
};

struct BuiltImage {
  std::vector<u8> bytes;
  u64 ncchOffset = 0;  // everything below is absolute in bytes
  u64 exheaderOffset = 0;
  u64 exefsOffset = 0;
  u64 romfsOffset = 0;
  u64 mediaUnit = 512;
  bool codeCompressed = false;
  std::vector<u8> exheader;  // 2048 bytes
  std::vector<u8> storedCode;
  Romfs romfs;
  // Absolute position and size of each ExeFS file, in entry order.
  std::vector<std::pair<u64, u64>> exefsFiles;
};

BuiltImage buildImage(const ImageSpec& spec);

// Recomputes every NCCH-level hash after a test changed the bytes on purpose: the extended
// header's, the ExeFS header's and the first 512 RomFS bytes'.
void rehashHeaders(BuiltImage& image);

}  // namespace cart
