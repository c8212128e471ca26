#include "core/util/png.h"

#include "core/util/deflate.h"
#include "core/util/replace_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

struct CrcTable {
  u32 t[256];
  CrcTable() {
    for (u32 n = 0; n < 256; n++) {
      u32 c = n;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
  }
};

// Filtered bytes cost their magnitude as signed bytes.
inline u64 cost(u8 b) { return b < 128 ? b : 256u - b; }

inline u8 paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p;
  int pb = p > b ? p - b : b - p;
  int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return u8(a);
  if (pb <= pc) return u8(b);
  return u8(c);
}

// Chooses the cheapest of the five filters for one row and writes its type byte and bytes.
void filterRow(const u8* row, const u8* up, size_t size, int bpp, u8* scratch[5], u8* dst) {
  u64 costs[5] = {};
  for (size_t i = 0; i < size; i++) costs[0] += cost(row[i]);
  u8* s = scratch[1];
  for (size_t i = 0; i < size; i++) {
    u8 left = i >= size_t(bpp) ? row[i - size_t(bpp)] : 0;
    s[i] = u8(row[i] - left);
    costs[1] += cost(s[i]);
  }
  s = scratch[2];
  for (size_t i = 0; i < size; i++) {
    s[i] = u8(row[i] - up[i]);
    costs[2] += cost(s[i]);
  }
  s = scratch[3];
  for (size_t i = 0; i < size; i++) {
    int left = i >= size_t(bpp) ? row[i - size_t(bpp)] : 0;
    s[i] = u8(row[i] - ((left + up[i]) >> 1));
    costs[3] += cost(s[i]);
  }
  s = scratch[4];
  for (size_t i = 0; i < size; i++) {
    int left = 0, upLeft = 0;
    if (i >= size_t(bpp)) {
      left = row[i - size_t(bpp)];
      upLeft = up[i - size_t(bpp)];
    }
    s[i] = u8(row[i] - paeth(left, up[i], upLeft));
    costs[4] += cost(s[i]);
  }
  int best = 0;
  for (int f = 1; f < 5; f++)
    if (costs[f] < costs[best]) best = f;
  dst[0] = u8(best);
  std::memcpy(dst + 1, best == 0 ? row : scratch[best], size);
}

void appendChunk(std::vector<u8>& file, const char type[4], const u8* data, size_t size) {
  appendBE32(file, u32(size));
  size_t start = file.size();
  file.insert(file.end(), type, type + 4);
  if (size) file.insert(file.end(), data, data + size);
  appendBE32(file, crc32Update(0, file.data() + start, size + 4));
}

}  // namespace

void appendBE32(std::vector<u8>& v, u32 value) {
  u8 b[4] = {u8(value >> 24), u8(value >> 16), u8(value >> 8), u8(value)};
  v.insert(v.end(), b, b + 4);
}

u32 crc32Update(u32 crc, const u8* data, size_t size) {
  static const CrcTable table;
  crc = ~crc;
  for (size_t i = 0; i < size; i++) crc = table.t[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

u32 adler32Update(u32 adler, const u8* data, size_t size) {
  u32 a = adler & 0xFFFF, b = adler >> 16;
  while (size > 0) {
    size_t n = size < 5552 ? size : 5552;  // the largest run before the sums can overflow
    size -= n;
    for (; n > 0; n--) {
      a += *data++;
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return b << 16 | a;
}

bool writePng(const fs::path& path, const u32* pixels, int width, int height) {
  if (width <= 0 || height <= 0 || !pixels) return false;
  constexpr u64 kMaxFiltered = 0xF0000000;
  // Refuse what cannot fit even as RGB before reading any pixel.
  if (u64(height) * (u64(width) * 3 + 1) > kMaxFiltered) return false;
  const u64 count = u64(width) * u64(height);
  u32 all = 0xFFFFFFFF;
  for (u64 i = 0; i < count; i++) all &= pixels[i];
  const int channels = (all >> 24) == 0xFF ? 3 : 4;
  const u64 rowSize = u64(width) * u64(channels);
  const u64 filteredSize = u64(height) * (rowSize + 1);
  if (filteredSize > kMaxFiltered) return false;

  std::vector<u8> filtered(static_cast<size_t>(filteredSize));
  {
    std::vector<u8> rows(size_t(rowSize) * 2, 0), work(size_t(rowSize) * 4);
    u8* up = rows.data();
    u8* row = rows.data() + rowSize;
    u8* scratch[5] = {nullptr, work.data(), work.data() + rowSize, work.data() + 2 * rowSize,
                      work.data() + 3 * rowSize};
    for (u64 y = 0; y < u64(height); y++) {
      const u32* src = pixels + y * u64(width);
      u8* r = row;
      for (u64 x = 0; x < u64(width); x++) {
        u32 px = src[x];
        *r++ = u8(px);
        *r++ = u8(px >> 8);
        *r++ = u8(px >> 16);
        if (channels == 4) *r++ = u8(px >> 24);
      }
      filterRow(row, up, size_t(rowSize), channels, scratch, filtered.data() + y * (rowSize + 1));
      std::swap(row, up);
    }
  }

  std::vector<u8> zlib{0x78, 0x9C};
  if (!deflateCompress(zlib, filtered.data(), filtered.size())) return false;
  appendBE32(zlib, adler32Update(1, filtered.data(), filtered.size()));
  filtered = {};

  const size_t idats = (zlib.size() + 65535) / 65536;
  std::vector<u8> file;
  file.reserve(8 + 25 + zlib.size() + 12 * idats + 12);
  const u8 signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  file.insert(file.end(), signature, signature + 8);
  std::vector<u8> ihdr;
  appendBE32(ihdr, u32(width));
  appendBE32(ihdr, u32(height));
  const u8 rest[5] = {8, u8(channels == 4 ? 6 : 2), 0, 0, 0};
  ihdr.insert(ihdr.end(), rest, rest + 5);
  appendChunk(file, "IHDR", ihdr.data(), ihdr.size());
  for (size_t at = 0; at < zlib.size(); at += 65536)
    appendChunk(file, "IDAT", zlib.data() + at, std::min<size_t>(65536, zlib.size() - at));
  appendChunk(file, "IEND", nullptr, 0);
  return replaceFile(path, [&](std::FILE* f) {
    return std::fwrite(file.data(), 1, file.size(), f) == file.size();
  });
}
