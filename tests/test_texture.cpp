// Texture decoding against an independent tiler and per-format decoder written here, ETC1 against
// hand-made blocks, and the decoded-texture cache: hits, re-hashing, trimming and its order.
#include "core/pica/texture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/memory.h"
#include "core/pica/renderer_services.h"
#include "tests/helpers.h"

namespace {

using namespace pica;

// The budget is read once per process: 1 MiB for the trimming tests.
const bool kBudgetSet = [] {
  testutil::setEnv("TQ_TEXTURE_BUDGET_MB", "1");
  return true;
}();

constexpr u32 kBase = 0x10000000;
constexpr u32 kArena = 0x800000;  // 8 MiB mapped at kBase

const u32 kBpp[14] = {32, 24, 16, 16, 16, 16, 16, 8, 8, 8, 4, 4, 4, 8};

u32 px(u32 r, u32 g, u32 b, u32 a) { return r | g << 8 | b << 16 | a << 24; }
u32 x5(u32 v) { return v << 3 | v >> 2; }

// What a texel's raw bits (little-endian value of bpp bits) decode to.
u32 expectedTexel(u32 format, u32 v) {
  switch (format) {
    case 0:
      return px(v >> 24, v >> 16 & 255, v >> 8 & 255, v & 255);
    case 1:
      return px(v >> 16, v >> 8 & 255, v & 255, 255);
    case 2:
      return px(x5(v >> 11), x5(v >> 6 & 31), x5(v >> 1 & 31), (v & 1) * 255);
    case 3:
      return px(x5(v >> 11), (v >> 5 & 63) << 2 | (v >> 5 & 63) >> 4, x5(v & 31), 255);
    case 4:
      return px((v >> 12) * 17, (v >> 8 & 15) * 17, (v >> 4 & 15) * 17, (v & 15) * 17);
    case 5:
      return px(v >> 8, v >> 8, v >> 8, v & 255);
    case 6:
      return px(v >> 8, v & 255, 0, 255);
    case 7:
      return px(v, v, v, 255);
    case 8:
      return px(0, 0, 0, v);
    case 9:
      return px((v >> 4) * 17, (v >> 4) * 17, (v >> 4) * 17, (v & 15) * 17);
    case 10:
      return px(v * 17, v * 17, v * 17, 255);
    case 11:
      return px(0, 0, 0, v * 17);
  }
  return 0;
}

// Bit interleaving inside an 8 x 8 tile: x to bits 0, 2, 4; y to bits 1, 3, 5.
u32 interleave(u32 x, u32 y) {
  u32 out = 0;
  for (u32 b = 0; b < 3; b++) out |= (x >> b & 1) << (2 * b) | (y >> b & 1) << (2 * b + 1);
  return out;
}

// Stores texel raw values (one per pixel, row-major) into memory in the tiled layout.
void tile(std::vector<u8>& memoryBytes, const std::vector<u32>& raw, u32 width, u32 height,
          u32 format) {
  const u32 bpp = kBpp[format];
  for (u32 y = 0; y < height; y++)
    for (u32 x = 0; x < width; x++) {
      const u64 index = u64(y / 8) * 8 * width + u64(x / 8) * 64 + interleave(x % 8, y % 8);
      const u32 v = raw[y * width + x];
      if (bpp == 4) {
        u8& byte = memoryBytes[index / 2];
        byte = index % 2 ? u8((byte & 0x0F) | v << 4) : u8((byte & 0xF0) | v);
      } else {
        for (u32 i = 0; i < bpp / 8; i++) memoryBytes[index * bpp / 8 + i] = u8(v >> (8 * i));
      }
    }
}

class Texture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory::init());
    memory::unmapAll();
    clearTextureCache();
    ASSERT_TRUE(memory::map(kBase, kArena));
  }
  void TearDown() override { clearTextureCache(); }

  void put(u32 address, const std::vector<u8>& bytes) {
    std::memcpy(memory::ptr(address), bytes.data(), bytes.size());
  }
  // Advances the cache's frame to the next value with frame % 60 == phase.
  void advanceTo(u32 phase) {
    do trimTextureCache();
    while (g_cacheFrame % 60 != phase);
  }
};

TEST_F(Texture, EveryTiledFormatAgainstTheTiler) {
  std::mt19937 rng(7);
  const u32 sizes[][2] = {{8, 8}, {16, 8}, {8, 32}, {24, 40}, {64, 16}, {12, 10}, {4, 4}};
  for (u32 format = 0; format < 12; format++) {
    for (auto [w, h] : sizes) {
      SCOPED_TRACE(testing::Message() << "format " << format << " " << w << "x" << h);
      const u32 bpp = kBpp[format];
      std::vector<u32> raw(size_t(w) * h);
      for (u32& v : raw) v = bpp == 32 ? u32(rng()) : u32(rng()) & ((1u << bpp) - 1);
      std::vector<u8> bytes(textureReadSize(format, w, h), 0);
      tile(bytes, raw, w, h, format);
      const u32 address = kBase + 0x1000 * (format + 1) * 16;
      put(address, bytes);
      const DecodedTexture* t = decodeTexture(address, w, h, format);
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(t->width, w);
      ASSERT_EQ(t->height, h);
      ASSERT_EQ(t->pixels.size(), size_t(w) * h);
      // Read each pixel's raw bits back from the tiled bytes: with a width that is not a
      // multiple of 8, rows of tiles overlap and a later texel may have replaced an earlier one.
      for (u32 i = 0; i < w * h; i++) {
        const u32 x = i % w, y = i / w;
        const u64 index = u64(y / 8) * 8 * w + u64(x / 8) * 64 + interleave(x % 8, y % 8);
        u32 v = 0;
        if (bpp == 4) {
          v = bytes[index / 2] >> (index % 2 ? 4 : 0) & 15;
        } else {
          for (u32 k = 0; k < bpp / 8; k++) v |= u32(bytes[index * bpp / 8 + k]) << (8 * k);
        }
        if (w % 8 == 0) {
          ASSERT_EQ(v, raw[i]);
        }
        ASSERT_EQ(t->pixels[i], expectedTexel(format, v))
            << "pixel (" << x << ", " << y << ") raw " << std::hex << v;
      }
    }
  }
}

TEST_F(Texture, HandPickedTexels) {
  // RGB565 0xF800 at texel 0 is opaque red.
  std::vector<u8> bytes(128, 0);
  bytes[0] = 0x00, bytes[1] = 0xF8;
  put(kBase, bytes);
  const DecodedTexture* t = decodeTexture(kBase, 8, 8, 3);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->pixels[0], 0xFF0000FFu);
  // I8: texel index 3 is pixel (1, 1) and texel 16 is pixel (4, 0).
  std::vector<u8> i8(64, 0);
  i8[3] = 0x33, i8[16] = 0x16;
  put(kBase + 0x1000, i8);
  t = decodeTexture(kBase + 0x1000, 8, 8, 7);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->pixels[1 * 8 + 1], 0xFF333333u);
  EXPECT_EQ(t->pixels[0 * 8 + 4], 0xFF161616u);
  // I4: the even texel takes the low nibble.
  std::vector<u8> i4(32, 0);
  i4[0] = 0xA5;
  put(kBase + 0x2000, i4);
  t = decodeTexture(kBase + 0x2000, 8, 8, 10);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->pixels[0], 0xFF555555u);  // texel 0: 5 x 17
  EXPECT_EQ(t->pixels[1], 0xFFAAAAAAu);  // texel 1 is pixel (1, 0): 10 x 17
}

TEST_F(Texture, SizesAndFormatsRefused) {
  EXPECT_NE(decodeTexture(kBase, 1024, 1024, 0), nullptr);  // 4 MiB, inside the arena
  EXPECT_EQ(decodeTexture(kBase, 1025, 8, 0), nullptr);
  EXPECT_EQ(decodeTexture(kBase, 0, 8, 0), nullptr);
  EXPECT_EQ(decodeTexture(kBase, 8, 0, 0), nullptr);
  EXPECT_EQ(decodeTexture(kBase, 8, 8, 14), nullptr);
  EXPECT_EQ(textureByteSize(14, 8, 8), 0u);
  EXPECT_EQ(textureByteSize(0, 1024, 1024), 0x400000u);
  EXPECT_EQ(textureByteSize(10, 8, 8), 32u);
  EXPECT_EQ(textureByteSize(13, 12, 8), 96u);
}

TEST_F(Texture, UnmappedPagesAreRefused) {
  // The last byte lies past the arena.
  EXPECT_EQ(decodeTexture(kBase + kArena - 0x100, 16, 8, 0), nullptr);
  EXPECT_NE(decodeTexture(kBase + kArena - 0x200, 16, 8, 0), nullptr);
  // A hole in the middle: first and last bytes are mapped, one page between them is not.
  memory::unmapAll();
  ASSERT_TRUE(memory::map(kBase, 0x1000));
  ASSERT_TRUE(memory::map(kBase + 0x2000, 0x1000));
  EXPECT_EQ(decodeTexture(kBase + 0x800, 64, 32, 0), nullptr);  // [0x800, 0x2800)
  ASSERT_TRUE(memory::map(kBase + 0x1000, 0x1000));
  EXPECT_NE(decodeTexture(kBase + 0x800, 64, 32, 0), nullptr);
  // Near the top of the address space the range must not wrap.
  ASSERT_TRUE(memory::map(0xFFFFF000, 0x1000));
  EXPECT_NE(decodeTexture(0xFFFFFF00, 8, 8, 0), nullptr);
  EXPECT_EQ(decodeTexture(0xFFFFFF00, 16, 8, 0), nullptr);
}

TEST_F(Texture, PartTilesReadTheirWholeTiles) {
  // 12 x 10 RGBA8: 480 bytes by width x height, but the tiles reach 8 x 12 x 4 + 2 x 64 x 4.
  EXPECT_EQ(textureByteSize(0, 12, 10), 480u);
  EXPECT_EQ(textureReadSize(0, 12, 10), u64(8 * 12 + 128) * 4);
  EXPECT_EQ(textureReadSize(0, 16, 16), 1024u);
  EXPECT_EQ(textureReadSize(10, 12, 8), 64u);
  EXPECT_EQ(textureReadSize(12, 12, 8), 48u);  // ETC reads whole tiles only
  // Mapped for width x height but not for the tail of the last tile: refused.
  const u32 address = kBase + kArena - 480;
  EXPECT_EQ(decodeTexture(address, 12, 10, 0), nullptr);
  EXPECT_NE(decodeTexture(kBase + kArena - 896, 12, 10, 0), nullptr);
}

// ---- ETC1 ----

// Individual mode, no flip: sub-block colours (15, 8, 0) and (0, 4, 15) x 17, tables 0 and 7.
// Pixel (0, 0): both index bits set (-8); pixel (3, 3): low bit only (+183); others +2 / +47.
constexpr u64 kBlockIndividual = 0xF0840F1C00018001ull;
// Differential, flipped: base (16, 31, 0) and differences (-4, +3, -1): (132, 255, 0) and
// (99, 16, 255); tables 3 (+13) on top, 5 (+24) below.
constexpr u64 kBlockDifferential = 0x84FB077700000000ull;

void expectIndividualBlock(const DecodedTexture& t, u32 x0, u32 y0, u32 alphaOf00, u32 alpha) {
  for (u32 y = 0; y < 4; y++)
    for (u32 x = 0; x < 4; x++) {
      u32 e = x < 2 ? px(255, 138, 2, alpha) : px(47, 115, 255, alpha);
      if (x == 0 && y == 0) e = px(247, 128, 0, alphaOf00);
      if (x == 3 && y == 3) e = px(183, 251, 255, alpha);
      EXPECT_EQ(t.pixels[(y0 + y) * t.width + x0 + x], e) << x << ", " << y;
    }
}

void putU64(std::vector<u8>& b, size_t at, u64 v) {
  for (int i = 0; i < 8; i++) b[at + i] = u8(v >> (8 * i));
}

TEST_F(Texture, Etc1HandMadeBlocks) {
  std::vector<u8> bytes(32, 0);
  putU64(bytes, 0, kBlockIndividual);    // top left
  putU64(bytes, 8, kBlockDifferential);  // top right
  put(kBase, bytes);                     // bottom blocks: all zero
  const DecodedTexture* t = decodeTexture(kBase, 8, 8, 12);
  ASSERT_NE(t, nullptr);
  expectIndividualBlock(*t, 0, 0, 255, 255);
  for (u32 y = 0; y < 4; y++)
    for (u32 x = 4; x < 8; x++)
      EXPECT_EQ(t->pixels[y * 8 + x], y < 2 ? px(145, 255, 13, 255) : px(123, 40, 255, 255));
  // The zero block: colour 0 with +2.
  for (u32 y = 4; y < 8; y++)
    for (u32 x = 0; x < 8; x++) EXPECT_EQ(t->pixels[y * 8 + x], px(2, 2, 2, 255));
}

TEST_F(Texture, Etc1A4AlphaAndTileOrder) {
  // ETC1A4: 8 alpha bytes then the colour block. Only the lowest nibble set: pixel (0, 0).
  std::vector<u8> bytes(64, 0);
  putU64(bytes, 0, 0xF);
  putU64(bytes, 8, kBlockIndividual);
  put(kBase, bytes);
  const DecodedTexture* t = decodeTexture(kBase, 8, 8, 13);
  ASSERT_NE(t, nullptr);
  expectIndividualBlock(*t, 0, 0, 255, 0);
  // Alpha nibble of pixel (x, y) at bit 4 (4x + y): (1, 2) is nibble 6.
  putU64(bytes, 0, u64(0x9) << 24);
  put(kBase, bytes);
  invalidateRange(kBase, 64);
  t = decodeTexture(kBase, 8, 8, 13);
  EXPECT_EQ(t->pixels[2 * 8 + 1] >> 24, 0x99u);
  EXPECT_EQ(t->pixels[0] >> 24, 0u);

  // 16 x 16 ETC1: tiles row-major; each tile's first block made distinct by its red.
  std::vector<u8> tiles(4 * 32, 0);
  for (u32 n = 0; n < 4; n++) putU64(tiles, n * 32, u64(n + 1) << 60);  // red (n + 1) x 17 + 2
  put(kBase + 0x1000, tiles);
  t = decodeTexture(kBase + 0x1000, 16, 16, 12);
  ASSERT_NE(t, nullptr);
  const u32 origin[4][2] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};
  for (u32 n = 0; n < 4; n++)
    EXPECT_EQ(t->pixels[origin[n][1] * 16 + origin[n][0] + 1] & 0xFF, (n + 1) * 17 + 2) << n;

  // 12 x 8 ETC1: one tile; columns 8 to 11 stay 0.
  put(kBase + 0x2000, std::vector<u8>(48, 0xFF));
  t = decodeTexture(kBase + 0x2000, 12, 8, 12);
  ASSERT_NE(t, nullptr);
  for (u32 y = 0; y < 8; y++)
    for (u32 x = 0; x < 12; x++)
      if (x >= 8) {
        EXPECT_EQ(t->pixels[y * 12 + x], 0u);
      } else {
        EXPECT_NE(t->pixels[y * 12 + x], 0u);
      }
}

// ---- The cache ----

TEST_F(Texture, HitsRehashAndSerials) {
  std::vector<u8> bytes(256, 0x11);
  put(kBase, bytes);
  DecodedTexture* a = decodeTexture(kBase, 8, 8, 0);
  ASSERT_NE(a, nullptr);
  const u64 serial = a->serial;
  EXPECT_EQ(g_decodedBytes, 256u);

  // A write nobody reports is not seen within the frame: one hash per frame.
  memory::write<u8>(kBase + 3, 0x22);
  EXPECT_EQ(decodeTexture(kBase, 8, 8, 0), a);
  EXPECT_EQ(a->serial, serial);

  // Marked dirty: hashed again and, as the bytes changed, decoded again.
  invalidateRange(kBase + 255, 1);
  EXPECT_EQ(decodeTexture(kBase, 8, 8, 0), a);
  EXPECT_GT(a->serial, serial);
  EXPECT_EQ(a->pixels[0] & 0xFF, 0x22u);
  const u64 serial2 = a->serial;

  // Marked dirty without a change: hashed, not decoded.
  markTexturesDirty(kBase, 4);
  decodeTexture(kBase, 8, 8, 0);
  EXPECT_EQ(a->serial, serial2);

  // The next frame hashes again on its own.
  memory::write<u8>(kBase + 3, 0x33);
  trimTextureCache();
  decodeTexture(kBase, 8, 8, 0);
  EXPECT_GT(a->serial, serial2);

  // Ranges that only touch the texture's ends are outside it.
  TextureCacheEntry& e = g_textureCache.begin()->second;
  const u64 frame = e.hashedFrame;
  markTexturesDirty(kBase + 256, 16);
  markTexturesDirty(kBase - 16, 16);
  EXPECT_EQ(e.hashedFrame, frame);
  markTexturesDirty(kBase - 16, 17);
  EXPECT_EQ(e.hashedFrame, ~u64(0));

  // Same address as another format or size: separate entries.
  decodeTexture(kBase, 8, 8, 7);
  decodeTexture(kBase, 16, 8, 7);
  EXPECT_EQ(g_textureCache.size(), 3u);
  EXPECT_EQ(g_decodedBytes, 256u + 256u + 512u);

  const u64 evictions = g_textureEvictions;
  clearTextureCache();
  EXPECT_TRUE(g_textureCache.empty());
  EXPECT_EQ(g_decodedBytes, 0u);
  EXPECT_EQ(g_textureEvictions, evictions);
}

TEST_F(Texture, DirtyRangeAtTheTopOfTheAddressSpace) {
  ASSERT_TRUE(memory::map(0xFFFFF000, 0x1000));
  ASSERT_NE(decodeTexture(0xFFFFFF00, 8, 8, 0), nullptr);
  TextureCacheEntry& e = g_textureCache.begin()->second;
  // [0xFFFFF000, 2^32): the end does not wrap to 0.
  markTexturesDirty(0xFFFFF000, 0x1000);
  EXPECT_EQ(e.hashedFrame, ~u64(0));
}

TEST_F(Texture, UnusedEntriesExpire) {
  advanceTo(40);
  const u64 used = g_cacheFrame;
  ASSERT_NE(decodeTexture(kBase, 8, 8, 0), nullptr);
  while (g_cacheFrame < used + 600) trimTextureCache();  // last trim: used + 560
  trimTextureCache();
  while (g_cacheFrame % 60 != 0) trimTextureCache();  // the trim at used + 620
  EXPECT_EQ(g_textureCache.size(), 0u);
}

TEST_F(Texture, ExpiryEdge) {
  // Used at frame 100 (of this process's counter, relative): kept at +560, removed at +620.
  advanceTo(40);
  const u64 used = g_cacheFrame;  // 60k + 40
  ASSERT_NE(decodeTexture(kBase, 8, 8, 0), nullptr);
  const u64 evictions = g_textureEvictions;
  while (g_cacheFrame < used + 560) trimTextureCache();
  EXPECT_EQ(g_textureCache.size(), 1u);  // used + 600 is not below used + 560
  while (g_cacheFrame < used + 620) trimTextureCache();
  EXPECT_EQ(g_textureCache.size(), 0u);
  EXPECT_EQ(g_textureEvictions, evictions + 1);
}

TEST_F(Texture, ExactlySixHundredFramesIsKept) {
  // An entry used at a frame that is a multiple of 60 meets a trim exactly 600 frames later.
  advanceTo(0);
  const u64 used = g_cacheFrame;
  ASSERT_NE(decodeTexture(kBase, 8, 8, 0), nullptr);
  while (g_cacheFrame < used + 600) trimTextureCache();
  EXPECT_EQ(g_textureCache.size(), 1u);
  while (g_cacheFrame < used + 660) trimTextureCache();
  EXPECT_EQ(g_textureCache.size(), 0u);
}

TEST_F(Texture, BudgetTrimOrder) {
  ASSERT_EQ(textureBudget(), 1u << 20);
  // Frames: A used 200 frames before the trim, B 61, C 30. Over the 1 MiB budget by A's size.
  advanceTo(40);
  const u32 a = kBase, b = kBase + 0x40000, c = kBase + 0x80000;
  ASSERT_NE(decodeTexture(a, 256, 128, 0), nullptr);  // 128 KiB
  const u64 start = g_cacheFrame;
  while (g_cacheFrame < start + 139) trimTextureCache();
  ASSERT_NE(decodeTexture(b, 256, 128, 0), nullptr);  // 128 KiB
  while (g_cacheFrame < start + 170) trimTextureCache();
  ASSERT_NE(decodeTexture(c, 512, 448, 0), nullptr);  // 896 KiB
  EXPECT_EQ(g_decodedBytes, 1152u << 10);
  while (g_cacheFrame < start + 200) trimTextureCache();
  ASSERT_EQ(g_cacheFrame % 60, 0u);
  EXPECT_EQ(g_textureCache.count(textureKey(a, 256, 128, 0)), 0u);
  EXPECT_EQ(g_textureCache.count(textureKey(b, 256, 128, 0)), 1u);
  EXPECT_EQ(g_textureCache.count(textureKey(c, 512, 448, 0)), 1u);
  EXPECT_EQ(g_decodedBytes, 1024u << 10);

  // Equal ages: the smaller key goes first. B and a new D, both older than a second.
  clearTextureCache();
  advanceTo(40);
  const u32 d = kBase + 0x20000;
  decodeTexture(b, 256, 128, 0);
  decodeTexture(d, 256, 128, 0);
  decodeTexture(c, 512, 448, 0);
  const u64 t0 = g_cacheFrame;
  while (g_cacheFrame < t0 + 80) trimTextureCache();
  decodeTexture(c, 512, 448, 0);  // C keeps being used
  while (g_cacheFrame < t0 + 140) trimTextureCache();
  EXPECT_EQ(g_textureCache.count(textureKey(d, 256, 128, 0)), 0u);
  EXPECT_EQ(g_textureCache.count(textureKey(b, 256, 128, 0)), 1u);

  // A texture used within the last second is never evicted for the budget.
  clearTextureCache();
  advanceTo(30);
  ASSERT_NE(decodeTexture(kBase, 1024, 512, 0), nullptr);  // 2 MiB
  advanceTo(0);
  EXPECT_EQ(g_textureCache.size(), 1u);
}

TEST(TextureBudget, FromTheEnvironmentAndTheMachine) {
  std::string problem;
  EXPECT_EQ(textureBudgetFor("64", 0, problem), 64ull << 20);
  EXPECT_EQ(textureBudgetFor("0", 0, problem), 0u);
  EXPECT_TRUE(problem.empty());
  EXPECT_EQ(textureBudgetFor(nullptr, 4ull << 30, problem), 0x10000000u);
  EXPECT_EQ(textureBudgetFor(nullptr, 0x120000000ull, problem), 0x10000000u);
  EXPECT_EQ(textureBudgetFor(nullptr, 0x120000001ull, problem), 0x40000000u);
  EXPECT_EQ(textureBudgetFor(nullptr, 0, problem), 0x40000000u);
  EXPECT_TRUE(problem.empty());
  // Too large to shift into bytes: refused, never wrapped or widened.
  EXPECT_EQ(textureBudgetFor("99999999999999999999999", 0, problem), 0x40000000u);
  EXPECT_EQ(problem,
            "gpu: TQ_TEXTURE_BUDGET_MB=\"99999999999999999999999\" is more mebibytes than a 64-bit "
            "byte count holds; ignored");
  problem.clear();
  EXPECT_EQ(textureBudgetFor("17592186044416", 4ull << 30, problem), 0x10000000u);
  EXPECT_FALSE(problem.empty());
  problem.clear();
  EXPECT_EQ(textureBudgetFor("17592186044415", 0, problem), 17592186044415ull << 20);
  EXPECT_TRUE(problem.empty());
  EXPECT_EQ(textureBudgetFor("12MB", 8ull << 30, problem), 0x40000000u);
  EXPECT_EQ(problem,
            "gpu: TQ_TEXTURE_BUDGET_MB=\"12MB\" is not a whole number of mebibytes; ignored");
}

}  // namespace
