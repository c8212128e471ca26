// Texture decoding and the decoded-texture cache. A texture is hashed at most once per frame
// unless a write marks it dirty, and decoded only when its bytes changed.
#include "core/pica/texture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/host/host.h"
#include "core/host/path.h"
#include "core/memory.h"
#include "core/pica/queue.h"
#include "core/pica/renderer_services.h"
#include "core/util/png.h"
#include "core/util/switches.h"

namespace pica {

// unordered_map leaves its elements where they are when it rehashes, so a pointer decodeTexture
// returned into one entry outlives the insertion of others; only erasing that entry ends it.
std::unordered_map<TextureKey, TextureCacheEntry> g_textureCache = [] {
  std::unordered_map<TextureKey, TextureCacheEntry> m;
  m.max_load_factor(1.0f);
  return m;
}();
u64 g_cacheFrame = 0;
u64 g_decodeSerial = 0;
// decodeTexture, removeEntry and clearTextureCache keep this equal to the pixel bytes held by the
// entries. The trim compares it with the budget, so code that resizes or drops pixels must adjust
// it too.
u64 g_decodedBytes = 0;
u64 g_textureEvictions = 0;

namespace {

// Indexed by format. For the last two it is an average: a 4 x 4 block of 8 bytes gives 4 bits per
// pixel, and one of 16 bytes gives 8.
constexpr u32 kBitsPerPixel[kTextureFormatCount] = {32, 24, 16, 16, 16, 16, 16,
                                                    8,  8,  8,  4,  4,  4,  8};
constexpr u32 kEtc1 = 12, kEtc1A4 = 13;
constexpr u32 kMaxSide = 1024;

// Position of texel i of a tile (Morton order: x in bits 0, 2, 4; y in bits 1, 3, 5).
struct TileOrder {
  u8 x[64], y[64];
  constexpr TileOrder() : x(), y() {
    for (u32 i = 0; i < 64; i++) {
      // Texel 39 is 100111 in binary: bits 0, 2 and 4 give x = 3, and bits 1, 3 and 5 give y = 5.
      x[i] = u8((i & 1) | (i >> 1 & 2) | (i >> 2 & 4));
      y[i] = u8((i >> 1 & 1) | (i >> 2 & 2) | (i >> 3 & 4));
    }
  }
};
constexpr TileOrder kTile;

// The top bits are repeated at the bottom so the full range is reached: 31 becomes 248 | 7 = 255,
// while 0 stays 0.
u32 expand5(u32 v) { return v << 3 | v >> 2; }
u32 expand6(u32 v) { return v << 2 | v >> 4; }
u32 rgba(u32 r, u32 g, u32 b, u32 a) { return r | g << 8 | b << 16 | a << 24; }
u32 grey(u32 i, u32 a) { return rgba(i, i, i, a); }

// The index counts texels in stored (tile) order, not by row. The format is a template argument,
// so its branch is picked at compile time and not once per texel.
template <u32 Format>
inline u32 texel(const u8* data, u64 index) {
  if constexpr (Format == 0) {
    const u8* p = data + index * 4;
    return rgba(p[3], p[2], p[1], p[0]);
  } else if constexpr (Format == 1) {
    const u8* p = data + index * 3;
    return rgba(p[2], p[1], p[0], 255);
  } else if constexpr (Format >= 2 && Format <= 6) {
    const u32 v = rd16(data + index * 2);
    if constexpr (Format == 2)
      return rgba(expand5(v >> 11 & 31), expand5(v >> 6 & 31), expand5(v >> 1 & 31),
                  v & 1 ? 255 : 0);
    if constexpr (Format == 3)
      return rgba(expand5(v >> 11 & 31), expand6(v >> 5 & 63), expand5(v & 31), 255);
    if constexpr (Format == 4)
      return rgba((v >> 12 & 15) * 17, (v >> 8 & 15) * 17, (v >> 4 & 15) * 17, (v & 15) * 17);
    if constexpr (Format == 5) return grey(v >> 8, v & 0xFF);
    if constexpr (Format == 6) return rgba(v >> 8, v & 0xFF, 0, 255);
  } else if constexpr (Format >= 7 && Format <= 9) {
    const u32 v = data[index];
    if constexpr (Format == 7) return grey(v, 255);
    if constexpr (Format == 8) return rgba(0, 0, 0, v);
    if constexpr (Format == 9) return grey((v >> 4) * 17, (v & 15) * 17);
  } else {
    // Two texels share a byte, the even index in the low half. Multiplying by 17 spreads 0..15
    // over 0..255.
    const u32 v = (data[index >> 1] >> (index & 1 ? 4 : 0) & 15) * 17;
    if constexpr (Format == 10) return grey(v, 255);
    if constexpr (Format == 11) return rgba(0, 0, 0, v);
  }
  return 0;
}

template <u32 Format>
void convertTiled(const u8* data, u32 width, u32 height, u32* out) {
  for (u32 ty = 0; ty * 8 < height; ty++) {
    for (u32 tx = 0; tx * 8 < width; tx++) {
      // A row of tiles advances by 8 x width texels even when width is not a multiple of 8. At
      // width 12 the step is 96 texels although the two tiles of the row span 128.
      const u64 base = u64(ty) * 8 * width + u64(tx) * 64;
      u32* tileOut = out + size_t(ty) * 8 * width + size_t(tx) * 8;
      // Tiles wholly inside the picture skip the test per texel. At the right and bottom edges the
      // test is needed, because out has room for width x height pixels only.
      if (tx * 8 + 8 <= width && ty * 8 + 8 <= height) {
        for (u32 i = 0; i < 64; i++)
          tileOut[size_t(kTile.y[i]) * width + kTile.x[i]] = texel<Format>(data, base + i);
      } else {
        for (u32 i = 0; i < 64; i++) {
          if (tx * 8 + kTile.x[i] < width && ty * 8 + kTile.y[i] < height)
            tileOut[size_t(kTile.y[i]) * width + kTile.x[i]] = texel<Format>(data, base + i);
        }
      }
    }
  }
}

constexpr s32 kEtcModifiers[8][2] = {{2, 8},   {5, 17},  {9, 29},   {13, 42},
                                     {18, 60}, {24, 80}, {33, 106}, {47, 183}};

u8 clampByte(s32 v) { return u8(v < 0 ? 0 : v > 255 ? 255 : v); }

// One 4 x 4 block into out (row stride in pixels).
void decodeEtcBlock(u64 block, u64 alpha, bool hasAlpha, u32* out, u32 stride) {
  // flip splits the block into top and bottom halves instead of left and right ones. differential
  // says whether the second base colour is stored as an offset from the first or on its own.
  const bool flip = block >> 32 & 1, differential = block >> 33 & 1;
  const u32 table[2] = {u32(block >> 37 & 7), u32(block >> 34 & 7)};
  s32 base[2][3];
  for (int c = 0; c < 3; c++) {
    const int shift = 59 - 8 * c;  // red bits 56-63, green 48-55, blue 40-47
    if (differential) {
      const u32 v = u32(block >> shift & 31);
      // Shifting up and back down extends the sign of the 3-bit offset: 7 becomes -1 and 5 becomes
      // -3, giving a range of -4..3.
      const s32 d = s32(u32(block >> (shift - 3) & 7) << 29) >> 29;
      base[0][c] = s32(expand5(v));
      // The mask wraps the sum within 5 bits, so 31 + 1 becomes 0 and expand5 still yields a value
      // that fits a byte.
      base[1][c] = s32(expand5(u32(s32(v) + d) & 31));
    } else {
      base[0][c] = s32((block >> (shift + 1) & 15) * 17);
      base[1][c] = s32((block >> (shift - 3) & 15) * 17);
    }
  }
  for (u32 x = 0; x < 4; x++) {
    for (u32 y = 0; y < 4; y++) {
      // Texels are numbered down the columns, so x = 1, y = 2 is bit 6. Bits 0-15 choose the size
      // of the modifier and bits 16-31 its sign; alpha uses the same numbering with 4 bits per
      // texel.
      const u32 bit = 4 * x + y;
      const u32 sub = (flip ? y >= 2 : x >= 2) ? 1 : 0;
      s32 m = kEtcModifiers[table[sub]][block >> bit & 1];
      if (block >> (bit + 16) & 1) m = -m;
      const u32 a = hasAlpha ? u32(alpha >> (4 * bit) & 15) * 17 : 255;
      out[y * stride + x] = rgba(clampByte(base[sub][0] + m), clampByte(base[sub][1] + m),
                                 clampByte(base[sub][2] + m), a);
    }
  }
}

// Works in whole 8 x 8 tiles: a side that is not a multiple of 8 is rounded down, and the pixels
// past it are not written. decodeTexture has zeroed them beforehand.
void convertEtc(const u8* data, u32 width, u32 height, bool hasAlpha, u32* out) {
  const u32 blockBytes = hasAlpha ? 16 : 8;
  const u32 tilesX = width / 8, tilesY = height / 8;
  for (u32 ty = 0; ty < tilesY; ty++) {
    for (u32 tx = 0; tx < tilesX; tx++) {
      const u8* tile = data + (size_t(ty) * tilesX + tx) * 4 * blockBytes;
      // The four blocks of a tile go top left, top right, bottom left, bottom right. With alpha,
      // its 8 bytes come before the 8 colour bytes.
      for (u32 b = 0; b < 4; b++) {
        const u8* p = tile + b * blockBytes;
        const u64 alpha = hasAlpha ? rd64(p) : 0;
        const u64 colour = rd64(hasAlpha ? p + 8 : p);
        const u32 x = tx * 8 + (b & 1) * 4, y = ty * 8 + (b >> 1) * 4;
        decodeEtcBlock(colour, alpha, hasAlpha, out + size_t(y) * width + x, width);
      }
    }
  }
}

// Textures refused for unmapped memory are logged once each (up to a limit).
std::unordered_set<TextureKey> g_refusedLogged;

// The size must be subtracted and removeTexture called while the entry still exists. The iterator
// is invalid afterwards, so a loop has to step past it first.
void removeEntry(std::unordered_map<TextureKey, TextureCacheEntry>::iterator it) {
  g_decodedBytes -= u64(it->second.decoded.pixels.size()) * 4;
  g_textureEvictions++;
  removeTexture(&it->second.decoded);
  g_textureCache.erase(it);
}

}  // namespace

u32 textureByteSize(u32 format, u32 width, u32 height) {
  if (format >= kTextureFormatCount) return 0;
  const u64 bytes = u64(width) * height * kBitsPerPixel[format] >> 3;
  // A size beyond 32 bits is held at the maximum instead of being cut down to a small, plausible
  // number.
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(bytes);
}

u64 textureReadSize(u32 format, u32 width, u32 height) {
  if (format >= kTextureFormatCount) return 0;
  const u64 plain = u64(width) * height * kBitsPerPixel[format] >> 3;
  // Block formats are read in whole tiles only, so the plain size covers them. Zero sides must
  // leave here because height - 1 and width - 1 would wrap around.
  if (format == kEtc1 || format == kEtc1A4 || width == 0 || height == 0) return plain;
  // The last tile row starts at 8 x width texels per row of tiles; each tile holds 64.
  const u64 texels = u64((height - 1) / 8) * 8 * width + (u64((width - 1) / 8) + 1) * 64;
  // For 12 x 12 at 16 bits the plain size is 288 bytes, but the last row of tiles starts at texel
  // 96 and spans 128, so 224 texels or 448 bytes are read.
  return std::max(plain, (texels * kBitsPerPixel[format] + 7) >> 3);
}

// The format is turned into a template argument once per texture. An unknown format leaves the
// pixels untouched.
void convertTexture(const u8* data, u32 width, u32 height, u32 format, u32* pixels) {
  switch (format) {
    case 0:
      return convertTiled<0>(data, width, height, pixels);
    case 1:
      return convertTiled<1>(data, width, height, pixels);
    case 2:
      return convertTiled<2>(data, width, height, pixels);
    case 3:
      return convertTiled<3>(data, width, height, pixels);
    case 4:
      return convertTiled<4>(data, width, height, pixels);
    case 5:
      return convertTiled<5>(data, width, height, pixels);
    case 6:
      return convertTiled<6>(data, width, height, pixels);
    case 7:
      return convertTiled<7>(data, width, height, pixels);
    case 8:
      return convertTiled<8>(data, width, height, pixels);
    case 9:
      return convertTiled<9>(data, width, height, pixels);
    case 10:
      return convertTiled<10>(data, width, height, pixels);
    case 11:
      return convertTiled<11>(data, width, height, pixels);
    case kEtc1:
      return convertEtc(data, width, height, false, pixels);
    case kEtc1A4:
      return convertEtc(data, width, height, true, pixels);
    default:
      return;
  }
}

u64 textureContentHash(const u8* data, u64 size) {
  constexpr u64 kPrime = 0x100000001B3ull;
  u64 h = 0x9E3779B97F4A7C15ull ^ size;
  u64 i = 0;
  for (; i + 8 <= size; i += 8) {
    h ^= rd64(data + i);
    h *= kPrime;
    // Multiplication carries changes only towards higher bits; this folds the high bits back down
    // so that they affect the low ones as well.
    h ^= h >> 29;
  }
  for (; i < size; i++) {
    h ^= data[i];
    h *= kPrime;
  }
  return h;
}

DecodedTexture* decodeTexture(u32 address, u32 width, u32 height, u32 format) {
  // The side limit also keeps the key unambiguous: height ends at bit 18 and width at bit 30, so
  // no field overlaps another and different textures get different keys.
  if (format >= kTextureFormatCount || width < 1 || width > kMaxSide || height < 1 ||
      height > kMaxSide)
    return nullptr;
  const TextureKey key = textureKey(address, width, height, format);
  // Every page the decoding reads must be mapped, including the tail of partly covered tiles.
  const u64 bytes = textureReadSize(format, width, height);
  if (!memory::isRangeMapped(address, bytes)) {
    // The set stops growing at 256 keys, and insert reports true only for a key it did not hold,
    // so a texture drawn every frame does not flood the log.
    if (g_refusedLogged.size() < 256 && g_refusedLogged.insert(key).second)
      logf(
          "gpu: texture at %08X (%ux%u, format %u, %llu bytes) is not all in mapped memory; "
          "the draw goes without it",
          address, width, height, format, static_cast<unsigned long long>(bytes));
    return nullptr;
  }

  // A first use creates an empty entry here. Its empty pixels make both early returns below fail,
  // so it is decoded whatever its hash is.
  TextureCacheEntry& e = g_textureCache[key];
  e.address = address;
  e.bytes = u32(bytes);
  e.lastUsedFrame = g_cacheFrame;
  DecodedTexture& t = e.decoded;
  // Already hashed in this frame, so the memory is not read again. markTexturesDirty defeats this
  // shortcut by resetting hashedFrame.
  if (e.hashedFrame == g_cacheFrame && !t.pixels.empty()) return &t;

  const u8* data = memory::ptr(address);
  const u64 hash = textureContentHash(data, bytes);
  e.hashedFrame = g_cacheFrame;
  // The bytes are unchanged, so the pixels and the serial stay as they are.
  if (hash == e.contentHash && !t.pixels.empty()) return &t;

  e.contentHash = hash;
  t.width = width;
  t.height = height;
  t.serial = ++g_decodeSerial;
  const size_t count = size_t(width) * height;
  // Must come before assign, while pixels still has its old size. A texture decoded again under
  // the same key has the same size, so the total does not change.
  g_decodedBytes = g_decodedBytes - u64(t.pixels.size()) * 4 + u64(count) * 4;
  t.pixels.assign(count, 0);
  convertTexture(data, width, height, format, t.pixels.data());
  dumpTexture(t, address, format);
  return &t;
}

void dumpTexture(const DecodedTexture& texture, u32 address, u32 format) {
  // The initializer runs on the first call only, so the switch is read and the folder made once
  // per process.
  static const std::optional<fs::path> folder = []() -> std::optional<fs::path> {
    const char* text = switchText(Switch::TexDump);
    if (!text) return std::nullopt;
    // Made here, so a folder that does not exist yet does not silently swallow every dump.
    const fs::path path = host::pathFromUtf8(text);
    std::error_code error;
    fs::create_directories(path, error);
    if (error)
      logf("gpu: TQ_TEXDUMP folder %s cannot be made (%s); no texture will be dumped", text,
           error.message().c_str());
    return path;
  }();
  if (!folder) return;
  char name[64];
  std::snprintf(name, sizeof name, "%08X_%ux%u_f%u.png", address, texture.width, texture.height,
                format);
  const fs::path path = *folder / name;
  // A file that can be opened counts as already dumped, even one left by an earlier run, so
  // changed contents at the same address do not replace it.
  if (std::FILE* f = host::openFile(path, "rb")) {
    std::fclose(f);
    return;
  }
  writePng(path, texture.pixels.data(), int(texture.width), int(texture.height));
}

void markTexturesDirty(u32 start, u32 length) {
  // In 64 bits, so a range that ends at the top of the address space does not wrap to 0.
  const u64 end = u64(start) + length;
  // Both ranges exclude their end: for an entry of 0x100 bytes at 0x1000, a write starting at
  // 0x1100 does not touch it. The pixels are kept, so if the new hash matches, nothing is decoded.
  for (auto& [key, e] : g_textureCache)
    if (e.address < end && start < u64(e.address) + e.bytes) e.hashedFrame = ~u64(0);
}

void invalidateRange(u32 start, u32 length) {
  markTexturesDirty(start, length);
  rendererCpuWrote(start, length);
}

void trimTextureCache() {
  g_cacheFrame++;
  if (g_cacheFrame % 60 == 0) {
    // Removing entries ends the pointers decodeTexture gave out, so the queued draws are flushed
    // first.
    flushDraws();
    struct Candidate {
      u64 lastUsed;
      TextureKey key;
    };
    std::vector<Candidate> candidates;
    for (auto it = g_textureCache.begin(); it != g_textureCache.end();) {
      const u64 last = it->second.lastUsedFrame;
      // Entries idle for more than 600 frames go whatever the budget. At frame 1200, one last used
      // in frame 599 is removed and one from frame 600 stays.
      if (last + 600 < g_cacheFrame) {
        // The postfix step moves the iterator on before removeEntry erases the element it pointed
        // to.
        removeEntry(it++);
        continue;
      }
      // Only entries idle for more than 60 frames can be given up for the budget; recently used
      // ones stay even when the total remains above it.
      if (last + 60 < g_cacheFrame) candidates.push_back({last, it->first});
      ++it;
    }
    const u64 budget = textureBudget();
    if (g_decodedBytes > budget) {
      // Longest unused first. The key breaks ties, so the choice does not depend on the map's
      // iteration order.
      std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.lastUsed != b.lastUsed ? a.lastUsed < b.lastUsed : a.key < b.key;
      });
      for (const Candidate& c : candidates) {
        if (g_decodedBytes <= budget) break;
        auto it = g_textureCache.find(c.key);
        if (it != g_textureCache.end()) removeEntry(it);
      }
    }
  }
  endFrame(g_decodedBytes, g_textureCache.size(), g_textureEvictions);
}

void clearTextureCache() {
  for (auto& [key, e] : g_textureCache) removeTexture(&e.decoded);
  g_textureCache.clear();
  g_decodedBytes = 0;
}

}  // namespace pica
