/*
 * Builds a complete cartridge image in memory from an ImageSpec. buildImage makes the extended
 * header, the ExeFS with its code file, and the RomFS hash tree, joins them into an NCCH
 * partition, and puts an NCSD header in front if asked. Each part is padded to the media unit,
 * because the headers store positions and sizes as unit counts. Absolute offsets are kept in
 * BuiltImage, and rehashHeaders uses them to fill in the digests last, so it can run again after
 * the bytes change.
 */
#include "core/cart/imagebuilder.h"

#include <algorithm>
#include <cstring>

#include "core/util/sha256.h"

namespace cart {

namespace {

// The wr helpers store little-endian and don't grow the vector: the caller must have sized it to
// hold the whole value.
void wr16(std::vector<u8>& b, size_t at, u16 v) {
  b[at] = u8(v);
  b[at + 1] = u8(v >> 8);
}
void wr32(std::vector<u8>& b, size_t at, u32 v) {
  for (int i = 0; i < 4; i++) b[at + i] = u8(v >> (8 * i));
}
void wr64(std::vector<u8>& b, size_t at, u64 v) {
  for (int i = 0; i < 8; i++) b[at + i] = u8(v >> (8 * i));
}
// Cuts text that is too long and writes no terminator. Shorter text leaves the rest of the field
// as it was, zero in a fresh buffer.
void putText(std::vector<u8>& b, size_t at, const std::string& s, size_t width) {
  std::memcpy(b.data() + at, s.data(), std::min(s.size(), width));
}
// A size that is already a multiple stays as it is: 512 stays 512, while 513 becomes 1024.
void padTo(std::vector<u8>& b, size_t multiple) {
  b.resize((b.size() + multiple - 1) / multiple * multiple, 0);
}
u64 alignUp(u64 x, u64 a) { return (x + a - 1) / a * a; }

}  // namespace

// The inverse of decodeCodeBin. It walks the data from the end and takes the longest match at each
// step, writing the stream in the order the decoder reads it and reversing it at the end. For 21
// equal bytes it emits a flag byte 0x10, three literals and one copy of 18, so 6 bytes plus the
// footer.
std::vector<u8> encodeCodeBin(const std::vector<u8>& data) {
  const size_t len = data.size();
  std::vector<u8> stream;
  size_t p = len;
  while (p > 0) {
    size_t flagAt = stream.size();
    stream.push_back(0);
    for (int j = 0; j < 8 && p > 0; j++) {
      size_t bestLen = 0, bestDist = 0;
      // The decoder has only the bytes above p at this point, so a match may not reach further
      // than this.
      size_t done = len - p;
      if (done >= 3) {
        // Distances are stored less 3 in 12 bits, which gives 4095 + 3 = 4098. Lengths are stored
        // less 3 in 4 bits, which gives 15 + 3 = 18.
        size_t maxDist = std::min<size_t>(done, 4098);
        size_t maxLen = std::min<size_t>(p, 18);
        for (size_t d = 3; d <= maxDist; d++) {
          // The match may be longer than its distance, since the decoder copies byte by byte and
          // can read what it has just written.
          size_t n = 0;
          while (n < maxLen && data[p - 1 - n] == data[p - 1 - n + d]) n++;
          if (n > bestLen) {
            bestLen = n;
            bestDist = d;
            if (n == maxLen) break;
          }
        }
      }
      if (bestLen >= 3) {
        // The byte with the length goes first because the decoder reads it first. Length 5 at
        // distance 300 gives 0x21 and then 0x29.
        stream.push_back(u8((bestLen - 3) << 4 | (bestDist - 3) >> 8));
        stream.push_back(u8((bestDist - 3) & 0xFF));
        stream[flagAt] |= u8(0x80 >> j);
        p -= bestLen;
      } else {
        stream.push_back(data[p - 1]);
        p -= 1;
      }
    }
  }
  // The decoder reads from the end towards the start, so the first flag byte must come last, just
  // before the footer.
  std::reverse(stream.begin(), stream.end());
  u32 total = u32(stream.size() + 8);
  stream.resize(stream.size() + 8);
  // The top byte is the footer's own length, 8. The lower 24 bits hold the compressed size with
  // the footer, so the total must fit in them.
  wr32(stream, stream.size() - 8, total | 0x08000000u);
  // The growth is the decoded size less the stored size. It wraps if the stream came out larger
  // than the data, a result buildImage throws away.
  wr32(stream, stream.size() - 4, u32(len - total));
  return stream;
}

// Index must be 0 to 9. The 512-byte header holds the entries from its start and the digests from
// its end backwards: file 0 at 0x1E0, file 1 at 0x1C0.
void addExeFsFile(std::vector<u8>& exefs, int index, const std::string& name,
                  const std::vector<u8>& data) {
  if (exefs.size() < 512) exefs.resize(512, 0);
  size_t entry = 16 * size_t(index);
  putText(exefs, entry, name, 8);
  // Taken before the data is appended, so it is the file's start, counted from the end of the
  // header. The size below leaves out the padding.
  wr32(exefs, entry + 8, u32(exefs.size() - 512));
  wr32(exefs, entry + 12, u32(data.size()));
  sha256(exefs.data() + 0x1E0 - 32 * index, data.data(), data.size());
  exefs.insert(exefs.end(), data.begin(), data.end());
  padTo(exefs, 512);
}

// Gives 32 bytes for each block: 10000 bytes in blocks of 4096 make three digests, 96 bytes. An
// empty level gives an empty result.
std::vector<u8> hashLevel(const std::vector<u8>& level, u64 blockSize) {
  std::vector<u8> out, block(blockSize);
  for (size_t at = 0; at < level.size(); at += blockSize) {
    size_t n = std::min<size_t>(blockSize, level.size() - at);
    std::memcpy(block.data(), level.data() + at, n);
    // The buffer is reused, so a short last block would otherwise be hashed with the tail of the
    // block before it.
    std::fill(block.begin() + n, block.end(), 0);
    u8 digest[32];
    sha256(digest, block.data(), block.size());
    out.insert(out.end(), digest, digest + 32);
  }
  return out;
}

// Lays out a 0x28-byte header, the file entries and then the contents. The first loop works out
// the data offsets that the second must reproduce, so both round up to 16 bytes.
std::vector<u8> buildRomfsLevel3(const std::vector<RomfsFile>& files) {
  std::vector<u8> table;
  u64 dataOffset = 0;
  for (const RomfsFile& f : files) {
    size_t at = table.size();
    size_t nameBytes = f.name.size() * 2;
    // An entry is 32 bytes plus the name at two bytes a character, rounded up to 4: five
    // characters take 32 + 12 = 44 bytes.
    table.resize(at + 32 + alignUp(nameBytes, 4), 0);
    wr64(table, at + 0x08, dataOffset);
    wr64(table, at + 0x10, f.data.size());
    wr32(table, at + 0x1C, u32(nameBytes));
    // Each byte of the name becomes one 16-bit unit, which is right for ASCII names only.
    for (size_t i = 0; i < f.name.size(); i++) wr16(table, at + 0x20 + 2 * i, u8(f.name[i]));
    dataOffset = alignUp(dataOffset + f.data.size(), 16);
  }
  std::vector<u8> level3(0x28, 0);
  // For one entry of 44 bytes, 0x28 + 44 is 84, so the contents start at 96. This start is a
  // multiple of 16, so padding the whole vector also aligns each file.
  u32 fileData = u32(alignUp(0x28 + table.size(), 16));
  wr32(level3, 0x00, 0x28);
  wr32(level3, 0x1C, 0x28);
  wr32(level3, 0x20, u32(table.size()));
  wr32(level3, 0x24, fileData);
  level3.insert(level3.end(), table.begin(), table.end());
  level3.resize(fileData, 0);
  for (const RomfsFile& f : files) {
    level3.insert(level3.end(), f.data.begin(), f.data.end());
    padTo(level3, 16);
  }
  return level3;
}

// Hashes from the bottom up: level 2 covers level 3, level 1 covers level 2, and the master hashes
// cover level 1. In the image the data of level 3 comes first, after the master hashes, then level
// 1 and level 2.
Romfs buildRomfs(const std::vector<u8>& level3, unsigned blockPower) {
  Romfs r;
  const u64 B = u64(1) << blockPower;
  r.level2 = hashLevel(level3, B);
  r.level1 = hashLevel(r.level2, B);
  std::vector<u8> master = hashLevel(r.level1, B);
  r.level3Offset = alignUp(0x60 + master.size(), B);
  r.level1Offset = alignUp(r.level3Offset + level3.size(), B);
  r.level2Offset = alignUp(r.level1Offset + r.level1.size(), B);
  // The gaps are zero and each level starts on a block boundary, so hashing whole blocks of the
  // image gives the same digests as hashLevel's zero-filled last block.
  r.bytes.assign(alignUp(r.level2Offset + r.level2.size(), B), 0);
  std::vector<u8>& b = r.bytes;
  std::memcpy(b.data(), "IVFC", 4);
  wr32(b, 0x04, 0x10000);
  wr32(b, 0x08, u32(master.size()));
  wr64(b, 0x14, r.level1.size());
  // The block size is stored as its power of two: 12 stands for 4096.
  wr32(b, 0x1C, blockPower);
  wr64(b, 0x2C, r.level2.size());
  wr32(b, 0x34, blockPower);
  wr64(b, 0x44, level3.size());
  wr32(b, 0x4C, blockPower);
  wr32(b, 0x54, 0x5C);
  std::copy(master.begin(), master.end(), b.begin() + 0x60);
  std::copy(level3.begin(), level3.end(), b.begin() + r.level3Offset);
  std::copy(r.level1.begin(), r.level1.end(), b.begin() + r.level1Offset);
  std::copy(r.level2.begin(), r.level2.end(), b.begin() + r.level2Offset);
  return r;
}

BuiltImage buildImage(const ImageSpec& spec) {
  BuiltImage img;
  const u64 unit = u64(512) << (spec.mediaUnitExponent & 63);
  img.mediaUnit = unit;

  std::vector<u8>& ex = img.exheader;
  ex.assign(2048, 0);
  putText(ex, 0x00, spec.appName, 8);
  // An address of 0 means next to the segment before it, on a new page: text at 0x100000 with size
  // 0x1234 puts the read-only data at 0x102000.
  const u32 roAddr = spec.roAddr ? spec.roAddr : u32(spec.textAddr + alignUp(spec.textSize, 4096));
  const u32 dataAddr = spec.dataAddr ? spec.dataAddr : u32(roAddr + alignUp(spec.roSize, 4096));
  wr32(ex, 0x10, spec.textAddr);
  // Each segment records its whole pages as well as its exact size in bytes: 0x1234 bytes are 2
  // pages.
  wr32(ex, 0x14, u32(alignUp(spec.textSize, 4096) / 4096));
  wr32(ex, 0x18, spec.textSize);
  wr32(ex, 0x1C, spec.stackSize);
  wr32(ex, 0x20, roAddr);
  wr32(ex, 0x24, u32(alignUp(spec.roSize, 4096) / 4096));
  wr32(ex, 0x28, spec.roSize);
  wr32(ex, 0x30, dataAddr);
  wr32(ex, 0x34, u32(alignUp(spec.dataSize, 4096) / 4096));
  wr32(ex, 0x38, spec.dataSize);
  wr32(ex, 0x3C, spec.bssSize);
  wr64(ex, 0x200, spec.titleId);
  ex[0x20F] = spec.mainPriority;

  // The override is stored as given, and compressCode then only sets the flag, so the flag and the
  // bytes can be made to disagree.
  if (!spec.storedCodeOverride.empty()) {
    img.storedCode = spec.storedCodeOverride;
    img.codeCompressed = spec.compressCode;
  } else if (spec.compressCode) {
    img.storedCode = encodeCodeBin(spec.code);
    // Compression is kept only if it doesn't make the code larger; otherwise the plain code is
    // stored and the flag says so.
    img.codeCompressed = img.storedCode.size() <= spec.code.size();
    if (!img.codeCompressed) img.storedCode = spec.code;
  } else {
    img.storedCode = spec.code;
  }
  // Must be set before the extended header is copied into the partition below.
  ex[0x0D] = img.codeCompressed ? 1 : 0;

  std::vector<u8> exefs;
  addExeFsFile(exefs, 0, ".code", img.storedCode);
  // The header has ten entries and the code takes the first, so files past the ninth are left out.
  for (size_t i = 0; i < spec.exefsFiles.size() && i < 9; i++)
    addExeFsFile(exefs, int(i + 1), spec.exefsFiles[i].first, spec.exefsFiles[i].second);
  padTo(exefs, unit);

  img.romfs = buildRomfs(spec.level3, spec.romfsBlockPower);
  std::vector<u8> romfs = img.romfs.bytes;
  padTo(romfs, unit);

  // NCCH: header, extended header, optional plain region, ExeFS, RomFS.
  std::vector<u8> ncch(0xA00, 0);
  for (int i = 0; i < 256; i++) ncch[i] = u8(3 + 7 * i);
  std::memcpy(ncch.data() + 0x100, "NCCH", 4);
  std::copy(ex.begin(), ex.end(), ncch.begin() + 0x200);
  padTo(ncch, unit);
  if (!spec.plainRegion.empty()) {
    // The start is noted before the insert and the length after the padding, so both divide evenly
    // by the unit.
    u64 at = ncch.size();
    ncch.insert(ncch.end(), spec.plainRegion.begin(), spec.plainRegion.end());
    padTo(ncch, unit);
    wr32(ncch, 0x190, u32(at / unit));
    wr32(ncch, 0x194, u32((ncch.size() - at) / unit));
  }
  u64 exefsAt = ncch.size();
  ncch.insert(ncch.end(), exefs.begin(), exefs.end());
  // The RomFS starts on a 4096-byte boundary, or on a media unit if that is larger.
  ncch.resize(alignUp(ncch.size(), std::max<u64>(4096, unit)), 0);
  u64 romfsAt = ncch.size();
  ncch.insert(ncch.end(), romfs.begin(), romfs.end());

  wr32(ncch, 0x104, u32(ncch.size() / unit));
  wr64(ncch, 0x108, spec.titleId);
  putText(ncch, 0x110, spec.makerCode, 2);
  wr16(ncch, 0x112, spec.version);
  wr64(ncch, 0x118, spec.titleId);
  putText(ncch, 0x150, spec.productCode, 16);
  // Only the first 1024 of the 2048 bytes are declared, and rehashHeaders covers the same 1024.
  wr32(ncch, 0x180, 1024);
  ncch[0x18B] = spec.cryptoMethod;
  ncch[0x18C] = 1;
  ncch[0x18D] = 3;
  ncch[0x18E] = spec.mediaUnitExponent;
  ncch[0x18F] = spec.contentFlags;
  wr32(ncch, 0x1A0, u32(exefsAt / unit));
  wr32(ncch, 0x1A4, u32(exefs.size() / unit));
  wr32(ncch, 0x1A8, u32(std::max<u64>(512, unit) / unit));
  wr32(ncch, 0x1B0, u32(romfsAt / unit));
  wr32(ncch, 0x1B4, u32(romfs.size() / unit));
  wr32(ncch, 0x1B8, u32(std::max<u64>(512, unit) / unit));

  if (spec.ncsd) {
    // The partition sits at 16 KiB (32 media units of 512 bytes at exponent 0).
    const u64 ncsdUnit = unit;
    img.ncchOffset = alignUp(0x4000, ncsdUnit);
    img.bytes.assign(img.ncchOffset, 0);
    std::memcpy(img.bytes.data() + 0x100, "NCSD", 4);
    wr32(img.bytes, 0x120, u32(img.ncchOffset / ncsdUnit));
    wr32(img.bytes, 0x124, u32(ncch.size() / ncsdUnit));
    img.bytes[0x18E] = spec.mediaUnitExponent;
  }
  img.bytes.insert(img.bytes.end(), ncch.begin(), ncch.end());
  img.exheaderOffset = img.ncchOffset + 0x200;
  img.exefsOffset = img.ncchOffset + exefsAt;
  img.romfsOffset = img.ncchOffset + romfsAt;
  for (int i = 0; i < 10; i++) {
    const u8* e = exefs.data() + 16 * i;
    // A slot whose name starts with a zero byte is unused.
    if (e[0] == 0) continue;
    img.exefsFiles.emplace_back(img.exefsOffset + 512 + rd32(e + 8), rd32(e + 12));
  }
  // Comes last, since it hashes the finished bytes and reads region sizes from the header written
  // above.
  rehashHeaders(img);
  return img;
}

// The digests lie in the partition header, outside the ranges they cover, so their order doesn't
// matter and repeated calls give the same result.
void rehashHeaders(BuiltImage& img) {
  u8* n = img.bytes.data() + img.ncchOffset;
  const u8* base = img.bytes.data();
  sha256(n + 0x160, base + img.exheaderOffset, 1024);
  u64 exefsHash = rd32(n + 0x1A8) * img.mediaUnit;
  u64 romfsHash = rd32(n + 0x1B8) * img.mediaUnit;
  // Caps the range at the 512-byte ExeFS header even if one media unit is larger. The RomFS range
  // is hashed at the full size the header gives.
  sha256(n + 0x1C0, base + img.exefsOffset, std::min<u64>(exefsHash, 512));
  sha256(n + 0x1E0, base + img.romfsOffset, romfsHash);
}

}  // namespace cart
