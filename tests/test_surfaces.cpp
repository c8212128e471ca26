// Surfaces on a stand-in card: pixel conversions and layouts, the memory-valid bookkeeping, the
// coherence operations, transfers, copies and fills, and a model of which copy of every byte is
// newest, checked against game memory after random sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "core/memory.h"
#include "tests/helpers.h"
#include "tests/surface_model.h"
#include "win/d3d11/card_textures.h"
#include "win/d3d11/surfaces.h"

namespace {

using namespace pica;
using testutil::loggedCount;

constexpr u32 kBase = 0x18000000;
// 32 KiB is enough for the small pictures. Tests with whole framebuffers unmap it and map 1 MiB
// instead.
constexpr u32 kSpaceSize = 0x8000;

// The card as plain arrays of texels, one per Surface, with the transfer pass worked out the
// way the pixel shader does it.
struct FakeTexture {
  // Sizes are in card texels, that is pixels times the Surface's scale. Rows follow each other
  // without padding, and at() does not check its arguments.
  u32 width = 0, height = 0;
  std::vector<u32> texels;
  u32& at(u32 x, u32 y) { return texels[size_t(y) * width + x]; }
};

// Stands in for the graphics card behind SurfaceSet. Pictures are plain arrays, so a test can read
// or change any texel directly, and the counters show which route the set chose.
class FakeCard : public SurfaceCard {
 public:
  // These two make the matching calls fail as a card can, to test that the set keeps its state
  // consistent.
  bool failMake = false;
  bool failMap = false;
  int maps = 0, writes = 0, copies = 0, regionCopies = 0, transfers = 0, packs = 0;
  // Textures made and not yet released. Tests use it to find leaks after evictions, scale changes
  // and whole model runs.
  std::set<void*> live;

  // Valid only between makeTextures and releaseTextures, while card points to a FakeTexture.
  static FakeTexture& tex(Surface& s) { return *static_cast<FakeTexture*>(s.card); }

  bool makeTextures(Surface& s) override {
    if (failMake) return false;
    auto* t = new FakeTexture;
    t->width = s.width * u32(s.scale);
    t->height = s.height * u32(s.scale);
    // A recognisable filler instead of zero, so reading a picture that was never loaded does not
    // look like correct black.
    t->texels.assign(size_t(t->width) * t->height, 0xDEADBEEF);
    s.card = t;
    live.insert(t);
    return true;
  }
  void releaseTextures(Surface& s) override {
    live.erase(s.card);
    delete static_cast<FakeTexture*>(s.card);
    s.card = nullptr;
  }
  void packPlanes(Surface&) override { ++packs; }
  // The pitch is returned in texels, not bytes. A failed map is still counted, so maps means
  // attempts.
  const u32* mapPicture(Surface& s, u32& pitch) override {
    ++maps;
    if (failMap) return nullptr;
    pitch = tex(s).width;
    return tex(s).texels.data();
  }
  void unmapPicture(Surface&) override {}
  // Takes as many texels as the texture holds, so the caller must have enlarged the picture to the
  // Surface's scale already.
  void writePicture(Surface& s, const u32* texels) override {
    ++writes;
    std::copy(texels, texels + tex(s).texels.size(), tex(s).texels.begin());
  }
  void clearColour(Surface& s, u32 rgba) override {
    std::fill(tex(s).texels.begin(), tex(s).texels.end(), rgba);
  }
  void clearDepth(Surface& s, double depth, u8 stencil) override {
    // Turns a depth of 0 to 1 into 24 bits, rounding to nearest so that a value divided by
    // 16777215 comes back exactly. The stencil goes into the top byte, the same packing as
    // depthFromGame gives.
    const u32 d = u32(depth * 16777215.0 + 0.5);
    std::fill(tex(s).texels.begin(), tex(s).texels.end(), d | u32(stencil) << 24);
  }
  void copyPicture(Surface& a, Surface& b) override {
    ++copies;
    // Replaces all texels but not the width and height, so both pictures must have the same size.
    tex(b).texels = tex(a).texels;
  }
  // Positions and sizes are card texels. The caller has to multiply by the scale first.
  void copyRegion(Surface& a, Surface& b, u32 sx, u32 sy, u32 w, u32 h, u32 dx, u32 dy) override {
    ++regionCopies;
    for (u32 y = 0; y < h; ++y)
      for (u32 x = 0; x < w; ++x) tex(b).at(dx + x, dy + y) = tex(a).at(sx + x, sy + y);
  }
  // Works out each output texel from one source texel, or from the average of several when the
  // picture is halved.
  void transfer(Surface& a, Surface& b, const TransferPass& p) override {
    ++transfers;
    FakeTexture& src = tex(a);
    FakeTexture& dst = tex(b);
    // The pass gives its size in pixels, and the output's scale turns it into texels.
    const u32 w = p.width * u32(b.scale), h = p.height * u32(b.scale);
    // Reads outside the source give 0, as a Direct3D texture load does, instead of running past
    // the array.
    auto texel = [&](u32 x, u32 y) { return x < src.width && y < src.height ? src.at(x, y) : 0; };
    for (u32 y = 0; y < h && y < dst.height; ++y) {
      for (u32 x = 0; x < w && x < dst.width; ++x) {
        // A nonzero flipHeight reads the rows from the bottom. With 480, output row 0 takes row
        // 479, and only then is the row doubled for halving.
        const u32 sy = p.flipHeight ? p.flipHeight - 1 - y : y;
        const u32 x0 = x << p.halveX, y0 = sy << p.halveY;
        // One sample without halving, two neighbours when only the width is halved, and a 2 x 2
        // block when both are.
        std::vector<u32> got{texel(x0, y0)};
        if (p.halveX) got.push_back(texel(x0 + 1, y0));
        if (p.halveY) got.push_back(texel(x0, y0 + 1)), got.push_back(texel(x0 + 1, y0 + 1));
        u32 out = 0;
        for (int c = 0; c < 4; ++c) {
          u32 sum = 0;
          for (u32 v : got) sum += (v >> (8 * c)) & 255;
          // Each channel is averaged alone, and adding half the count rounds to nearest: four
          // samples with the sum 6 give (6 + 2) / 4 = 2.
          out |= ((sum + u32(got.size()) / 2) / u32(got.size())) << (8 * c);
        }
        if (p.forceAlpha) out |= 0xFF000000u;
        dst.at(x, y) = out;
      }
    }
  }
};

// Mapped memory belongs to the whole program, so every test starts from a fresh zeroed range and
// takes it away again at the end.
class Surfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory::init());
    // Clears whatever an earlier test left mapped, so the addresses below are free.
    memory::unmapAll();
    ASSERT_TRUE(memory::map(kBase, kSpaceSize));
    std::memset(memory::ptr(kBase), 0, kSpaceSize);
  }
  void TearDown() override { memory::unmapAll(); }

  // Draws one colour over a rectangle of pixels on the card, as a draw call does.
  void draw(Surface& s, u32 x0, u32 y0, u32 w, u32 h, u32 texel) {
    // The upload comes first: the rectangle may cover only part of the Surface, and the rest must
    // hold what memory holds.
    set.upload(s);
    const u32 n = u32(s.scale);
    for (u32 y = y0 * n; y < (y0 + h) * n; ++y)
      for (u32 x = x0 * n; x < (x0 + w) * n; ++x) FakeCard::tex(s).at(x, y) = texel;
    // Claims the whole Surface, not just the rectangle. This marks the card's copy as newer and
    // makes others over the same bytes outdated.
    set.claimRange({&s}, s.address, u32(s.end()));
  }

  // Declared before the set, so it is built first and destroyed last, and outlives the set that
  // calls it.
  FakeCard card;
  SurfaceSet set{card};
};

// ---- conversions and layouts ----

TEST(PixelFormats, BytesPerPixelAndLayoutCodes) {
  // The same number means different sizes for colour and depth: format 0 has 4 bytes as colour and
  // 2 as depth.
  const struct {
    u32 format;
    bool depth;
    u32 bpp;
  } sizes[] = {{0, false, 4}, {1, false, 3}, {2, false, 2}, {3, false, 2}, {4, false, 2},
               {7, false, 2}, {0, true, 2},  {1, true, 3},  {2, true, 3},  {3, true, 4}};
  for (auto& c : sizes) EXPECT_EQ(surfaceBytesPerPixel(c.format, c.depth), c.bpp) << c.format;
  // Formats 2 and 3 change places in the layout codes, so RGB565 is format 3 but code 2. Formats 5
  // and 6 fall back to code 0.
  const u32 codes[] = {0, 1, 3, 2, 4, 0, 0};
  for (u32 f = 0; f < 7; ++f) EXPECT_EQ(layoutCodeOf(f), codes[f]) << f;
  // The opposite mapping is checked only for codes 0 to 4, the ones that name a colour layout.
  for (u32 code = 0; code < 5; ++code) EXPECT_EQ(layoutCodeOf(picaFormatOf(code)), code);
}

TEST(PixelFormats, EveryColourFormatRoundTrips) {
  // Game -> card -> game keeps every value of the 16-bit formats and the byte formats.
  for (u32 code = 2; code <= 4; ++code) {
    // All 65536 values are tried, so no rounding error in widening and narrowing a channel can
    // hide.
    for (u32 v = 0; v < 0x10000; ++v) {
      const u8 in[2] = {u8(v), u8(v >> 8)};
      u8 out[2];
      colourToGame(code, colourFromGame(code, in), out);
      ASSERT_EQ(out[0] | out[1] << 8, int(v)) << code;
    }
  }
  std::mt19937 rng(1);
  for (int i = 0; i < 100000; ++i) {
    const u32 v = rng();
    u8 in[4], out[4];
    std::memcpy(in, &v, 4);
    colourToGame(0, colourFromGame(0, in), out);
    ASSERT_EQ(std::memcmp(in, out, 4), 0);
    colourToGame(1, colourFromGame(1, in), out);
    // Code 1 has three bytes per pixel, so the fourth byte is not compared.
    ASSERT_EQ(std::memcmp(in, out, 3), 0);
  }
  // Card -> game -> card keeps what the format can hold.
  for (u32 code = 0; code <= 4; ++code) {
    for (int i = 0; i < 10000; ++i) {
      // A random card colour usually loses bits in a smaller format, so the colours themselves are
      // not compared. Instead the packed bytes must stay the same when unpacked and packed once
      // more.
      const u32 rgba = rng();
      u8 bytes[4];
      colourToGame(code, rgba, bytes);
      const u32 back = colourFromGame(code, bytes);
      u8 again[4];
      colourToGame(code, back, again);
      ASSERT_EQ(std::memcmp(bytes, again, surfaceBytesPerPixel(picaFormatOf(code), false)), 0);
    }
  }
}

TEST(PixelFormats, ColourCases) {
  const struct {
    u32 code;
    u32 game;  // little-endian bytes of the pixel
    // The card keeps red in the lowest byte and alpha in the highest. Four-bit channels widen by
    // 17, so 0x1234 gives red 1 as 0x11 and alpha 4 as 0x44.
    u32 card;
  } cases[] = {
      {0, 0x11223344, 0x44332211},  // bytes A B G R
      {1, 0x112233, 0xFF332211},    // bytes B G R
      {2, 0xF800, 0xFF0000FF},      // red
      {2, 0x07E0, 0xFF00FF00},      // green, six bits
      {3, 0xF800, 0x000000FF},      // alpha bit clear
      {3, 0x003F, 0xFFFF0000},      // blue 31, alpha
      {3, 0x0040, 0x00000800},      // green 1 becomes 8
      {4, 0x1234, 0x44332211},
  };
  for (auto& c : cases) {
    u8 in[4];
    std::memcpy(in, &c.game, 4);
    EXPECT_EQ(colourFromGame(c.code, in), c.card) << c.code << " " << std::hex << c.game;
  }
  u8 out[2];
  // The one-bit alpha is the lowest bit of the pixel and turns on at half: 127 gives 0 and 128
  // gives 1.
  colourToGame(3, 0x7FFFFFFF, out);
  EXPECT_EQ(out[0] & 1, 0);  // alpha 127
  colourToGame(3, 0x80FFFFFF, out);
  EXPECT_EQ(out[0] & 1, 1);  // alpha 128
}

TEST(PixelFormats, DepthRoundTrips) {
  const u8 d16[2] = {0x34, 0x12};
  // A 16-bit depth is placed in the upper bits of the 24, so 0x1234 becomes 0x123400 and shifting
  // it back loses nothing.
  EXPECT_EQ(depthFromGame(2, d16), 0x123400u);
  u8 out[4];
  depthToGame(2, 0x123400, out);
  EXPECT_EQ(out[0] | out[1] << 8, 0x1234);
  std::mt19937 rng(2);
  // Covers the sizes of 2, 3 and 4 bytes. In the last one the stencil byte must survive too.
  for (u32 bpp = 2; bpp <= 4; ++bpp) {
    for (int i = 0; i < 10000; ++i) {
      const u32 v = rng();
      u8 in[4], back[4];
      std::memcpy(in, &v, 4);
      depthToGame(bpp, depthFromGame(bpp, in), back);
      ASSERT_EQ(std::memcmp(in, back, bpp), 0) << bpp;
    }
  }
  const u8 d24[3] = {1, 2, 3};
  EXPECT_EQ(depthFromGame(3, d24), 0x030201u);  // stencil 0
}

TEST(PixelLayout, TiledOffsets) {
  // Inside an 8 x 8 tile the bits of x and y alternate, x first: x = 7 gives 1 + 4 + 16 = 21 and y
  // = 7 gives 2 + 8 + 32 = 42. Tiles follow row by row, so at width 24 pixel (9, 9) lies after 3 +
  // 1 tiles: 192 + 64 + 3.
  const struct {
    u32 x, y, width, index;
  } cases[] = {
      {0, 0, 8, 0},
      {1, 0, 8, 1},
      {2, 0, 8, 4},
      {7, 0, 8, 21},
      {0, 1, 8, 2},
      {0, 7, 8, 42},
      {7, 7, 8, 63},
      {8, 0, 16, 64},
      {0, 8, 16, 128},
      {15, 15, 16, 255},
      {9, 9, 24, 64 + 192 + 3},
      {15, 19, 16, 351},  // the last pixel of 16 x 20 passes 320
  };
  for (auto& c : cases) EXPECT_EQ(tiledPixelIndex(c.x, c.y, c.width), c.index) << c.x << "," << c.y;
  // Whole tiles: every index once.
  for (u32 w : {8u, 16u, 64u})
    for (u32 h : {8u, 24u}) {
      std::vector<int> seen(w * h);
      for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
          const u32 i = tiledPixelIndex(x, y, w);
          // Must stop the test here, as a larger index would write past seen.
          ASSERT_LT(i, w * h);
          ++seen[i];
        }
      // Exactly one hit for each index means no two pixels share bytes and none is left out.
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), int(w * h));
    }
}

// ---- bookkeeping ----

TEST_F(Surfaces, FindMakesOneSurfacePerDescription) {
  Surface* a = set.findSurface(kBase, 16, 16, 0, false, false);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->bytes, 16u * 16 * 4);
  // A new Surface has no picture yet. It counts as stale until upload loads it from memory.
  EXPECT_TRUE(a->stale);
  EXPECT_EQ(set.findSurface(kBase, 16, 16, 0, false, false), a);
  // The same address and size in another format is a second Surface. Both may exist over the same
  // bytes, which is why the coherence rules are needed.
  Surface* b = set.findSurface(kBase, 16, 16, 3, false, false);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(set.findSurface(kBase, 8, 8, 1, true, false)->bytes, 8u * 8 * 3);
  card.failMake = true;
  EXPECT_EQ(set.findSurface(kBase + 0x1000, 8, 8, 0, false, false), nullptr);
  // The refused Surface must not stay in the list, so the count is still the three made before.
  EXPECT_EQ(set.surfaces().size(), 3u);
}

TEST_F(Surfaces, RefusedShapes) {
  // Tiled pictures that are not whole tiles would put pixels past their bytes.
  EXPECT_EQ(set.findSurface(kBase, 16, 20, 0, false, false), nullptr);
  EXPECT_EQ(set.findSurface(kBase, 12, 8, 0, false, false), nullptr);
  // The same 16 x 20 picture is fine when linear, because its rows simply follow each other.
  EXPECT_NE(set.findSurface(kBase, 16, 20, 0, false, true), nullptr);
  // Empty, crossing 2^32 or ending at it.
  EXPECT_EQ(set.findSurface(kBase, 0, 8, 0, false, true), nullptr);
  // 16 x 16 x 4 is 0x400 bytes from 0xFFFFFF00, which crosses 2^32. The 8 x 8 picture in the next
  // check ends exactly there and is refused too.
  EXPECT_EQ(set.findSurface(0xFFFFFF00u, 16, 16, 0, false, false), nullptr);
  EXPECT_EQ(set.findSurface(0xFFFFFF00u, 8, 8, 0, false, false), nullptr);
  // The size is 0x3FFF80004 bytes. Cut to 32 bits it would be 0xFFF80004 and seem to fit, so the
  // check has to be made in 64 bits.
  EXPECT_EQ(set.findSurface(0x10, 0xFFFF, 0xFFFF, 0, false, true), nullptr);
  // Ends at 0xFFFFFF00, below the limit. Nothing is mapped there, so findSurface looks only at the
  // shape and not at the memory.
  EXPECT_NE(set.findSurface(0xFFFFFE00u, 8, 8, 0, false, false), nullptr);
}

TEST_F(Surfaces, EvictionReadsTheOldestBack) {
  Surface* first = set.findSurface(kBase, 8, 8, 0, false, false);
  draw(*first, 0, 0, 8, 8, 0x11223344);
  // Fills the list up to its limit. An 8 x 8 RGBA8 picture takes 0x100 bytes, so these are
  // neighbours that do not overlap the first.
  for (u32 i = 1; i < SurfaceSet::kMaxSurfaces; ++i)
    ASSERT_NE(set.findSurface(kBase + 0x100 * i, 8, 8, 0, false, false), nullptr);
  // Reaching the limit evicts nothing, so the drawn picture is still only on the card.
  EXPECT_EQ(memory::read<u32>(kBase), 0u);
  ASSERT_NE(set.findSurface(kBase + 0x4000, 8, 8, 0, false, false), nullptr);
  EXPECT_EQ(set.surfaces().size(), SurfaceSet::kMaxSurfaces);
  // The oldest picture was drawn on and never read back, so evicting it without a readback would
  // lose the drawing. Memory has the bytes in the opposite order to the card.
  EXPECT_EQ(memory::read<u32>(kBase), 0x44332211u);
  // The evicted textures must be released as well as dropped from the list.
  EXPECT_EQ(card.live.size(), SurfaceSet::kMaxSurfaces);
}

TEST_F(Surfaces, AScaleChangeReadsEveryPictureBackFirst) {
  Surface* s = set.findSurface(kBase, 8, 8, 0, false, true);
  draw(*s, 0, 0, 8, 8, 0x0A0B0C0D);
  // Asking for the current scale reports no change and keeps the Surfaces.
  EXPECT_FALSE(set.changeScale(1));
  EXPECT_EQ(set.surfaces().size(), 1u);
  // Textures are sized by the scale, so none can be kept. Each picture is written to memory first
  // and all are then released.
  EXPECT_TRUE(set.changeScale(2));
  EXPECT_TRUE(set.surfaces().empty());
  EXPECT_TRUE(card.live.empty());
  EXPECT_EQ(memory::read<u32>(kBase + 60), 0x0D0C0B0Au);
  EXPECT_EQ(set.findSurface(kBase, 8, 8, 0, false, true)->scale, 2);
}

TEST_F(Surfaces, ValidRangesMerge) {
  Surface* s = set.findSurface(kBase, 64, 8, 0, false, true);
  // Ranges are half open and stay sorted. [100, 200) touches both neighbours and joins them into
  // [50, 260), [120, 150) touches neither and goes between them, and an empty range adds nothing.
  const struct {
    std::vector<ByteRange> before;
    ByteRange add;
    std::vector<ByteRange> after;
  } cases[] = {
      {{{50, 100}, {200, 260}}, {100, 200}, {{50, 260}}},
      {{{50, 100}, {200, 260}}, {120, 150}, {{50, 100}, {120, 150}, {200, 260}}},
      {{{50, 100}}, {10, 20}, {{10, 20}, {50, 100}}},
      {{{50, 100}}, {60, 60}, {{50, 100}}},
      {{}, {70, 70}, {}},
  };
  for (auto& c : cases) {
    s->validRanges.clear();
    for (auto& r : c.before) s->validRanges.push_back({kBase + r.start, kBase + r.end});
    // Set by hand to show that addValidRange works the flag out again: with no range left it must
    // drop to 0.
    s->partlyWritten = 1;
    set.addValidRange(*s, kBase + c.add.start, kBase + c.add.end);
    ASSERT_EQ(s->validRanges.size(), c.after.size());
    for (size_t i = 0; i < c.after.size(); ++i) {
      EXPECT_EQ(s->validRanges[i].start - kBase, c.after[i].start);
      EXPECT_EQ(s->validRanges[i].end - kBase, c.after[i].end);
    }
    if (c.before.empty()) {
      EXPECT_EQ(s->partlyWritten, 0);
    }
  }
}

TEST_F(Surfaces, ReadbackKeepsTheCardNewerMarkWhenNothingWasCopied) {
  Surface* s = set.findSurface(kBase, 8, 8, 0, false, false);
  draw(*s, 0, 0, 8, 8, 0x01020304);
  card.failMap = true;
  // Clearing the mark after a failed map would leave memory counting as current, and the drawing
  // would be lost.
  set.readback(*s);
  EXPECT_TRUE(s->cardNewer);
  card.failMap = false;
  // Memory under the Surface is taken away: nothing can be written, the picture stays.
  memory::unmapAll();
  set.readback(*s);
  EXPECT_TRUE(s->cardNewer);
  ASSERT_TRUE(memory::map(kBase, kSpaceSize));
  // With memory mapped again the same call succeeds, which shows that the earlier failures kept
  // enough to try again.
  set.readback(*s);
  EXPECT_FALSE(s->cardNewer);
  EXPECT_FALSE(s->stale);
  EXPECT_EQ(memory::read<u32>(kBase), 0x04030201u);
  // Every page is checked, not only the first and last byte.
  memory::unmapAll();
  ASSERT_TRUE(memory::map(kBase, 0x1000));
  // Leaves a hole of one page in the middle of the next Surface while its first and last bytes are
  // mapped.
  ASSERT_TRUE(memory::map(kBase + 0x2000, 0x1000));
  Surface* big = set.findSurface(kBase, 64, 48, 0, false, true);  // 0x3000 bytes
  draw(*big, 0, 0, 64, 48, 0x05060708);
  set.readback(*big);
  EXPECT_TRUE(big->cardNewer);
}

TEST_F(Surfaces, ScaledReadbackTakesTheTopLeftTexel) {
  // Must come before findSurface, as a Surface takes its scale when it is made.
  set.scale = 3;
  Surface* s = set.findSurface(kBase, 8, 8, 0, false, true);
  // Clears the stale mark first. The texels are then set by hand and claimed, the same order as in
  // draw().
  set.upload(*s);
  auto& t = FakeCard::tex(*s);
  for (u32 y = 0; y < 24; ++y)
    for (u32 x = 0; x < 24; ++x) t.at(x, y) = (x % 3 == 0 && y % 3 == 0) ? x << 8 | y : 0xFFFFFFFF;
  set.claimRange({s}, s->address, u32(s->end()));
  set.readback(*s);
  for (u32 y = 0; y < 8; ++y)
    for (u32 x = 0; x < 8; ++x) {
      u8 b[4];
      // Only the top left texel of each 3 x 3 block carries its own coordinates, the others are
      // white. Pixel (2, 1) must come from texel (6, 3), that is 0x603, so averaging or another
      // corner would show.
      colourToGame(0, (x * 3) << 8 | y * 3, b);
      ASSERT_EQ(std::memcmp(memory::ptr(kBase + (y * 8 + x) * 4), b, 4), 0);
    }
}

TEST_F(Surfaces, UploadConvertsTiledMemoryAndScales) {
  set.scale = 2;
  // Makes one pixel red, the one at index 2 of the tile, and all others black.
  for (u32 i = 0; i < 64; ++i) memory::write<u16>(kBase + i * 2, u16(0xF800 * (i == 2)));
  Surface* s = set.findSurface(kBase, 8, 8, 3, false, false);  // RGB565
  set.upload(*s);
  EXPECT_FALSE(s->stale);
  auto& t = FakeCard::tex(*s);
  // Index 2 of a tile is pixel (0, 1).
  EXPECT_EQ(t.at(0, 2), 0xFF0000FFu);
  // Each pixel fills a 2 x 2 block at scale 2, so pixel (0, 1) covers texels (0, 2) to (1, 3).
  EXPECT_EQ(t.at(1, 3), 0xFF0000FFu);
  EXPECT_EQ(t.at(0, 0), 0xFF000000u);
  EXPECT_EQ(set.cpuWork.count("upload 18000000 00080008 00000000"), 1u);
}

TEST_F(Surfaces, ReadbackLeavesMemoryValidBytes) {
  Surface* s = set.findSurface(kBase, 16, 8, 0, false, true);
  draw(*s, 0, 0, 16, 8, 0xAABBCCDD);
  // The processor changes the first half of the 512 bytes after the draw, so memory is newer there
  // and the card in the rest.
  std::memset(memory::ptr(kBase), 0x5A, 256);
  set.cpuWrote(kBase, 256);
  EXPECT_TRUE(s->partlyWritten);
  // Only the written bytes: nothing to read back.
  set.readbackRange(kBase, 256);
  // Memory is already newest in the range asked for, so nothing is copied and the mark has to stay
  // for the other half.
  EXPECT_TRUE(s->cardNewer);
  // Four bytes further the range reaches pixels that only the card has. The whole Surface is then
  // read back, except for the bytes the processor wrote.
  set.readbackRange(kBase, 260);
  EXPECT_FALSE(s->cardNewer);
  EXPECT_EQ(memory::read<u32>(kBase), 0x5A5A5A5Au);
  EXPECT_EQ(memory::read<u32>(kBase + 256), 0xDDCCBBAAu);
  EXPECT_EQ(s->validRanges.size(), 1u);  // memory stays newer there
}

TEST_F(Surfaces, CoherenceOperations) {
  Surface* s = set.findSurface(kBase, 8, 8, 0, false, false);
  set.readbackRange(kBase + 0x4000, 0x100);  // nothing there
  // A readback of a range without Surfaces must not touch the card at all, since mapping can make
  // the processor wait.
  EXPECT_EQ(card.maps, 0);
  draw(*s, 0, 0, 8, 8, 0x12345678);
  // Overwriting exactly the Surface drops its picture unread.
  set.rangeOverwritten(kBase, 256);
  EXPECT_FALSE(s->cardNewer);
  EXPECT_TRUE(s->stale);
  set.readbackRange(kBase, 256);
  // The dropped picture must not be written over the new bytes later, so this readback finds
  // nothing to do.
  EXPECT_EQ(card.maps, 0);
  // A processor write far below 2^32 into a range that wraps is clipped in 64 bits.
  set.cpuWrote(0xFFFFFF00u, 0x200);
  set.rangeOverwritten(0xFFFFFF00u, 0x200);
  set.readbackRange(0xFFFFFF00u, 0x200);
  EXPECT_TRUE(s->validRanges.empty());
  // Fills repeated on the card only for stale Surfaces that take the width.
  Surface* rgb565 = set.findSurface(kBase + 0x100, 8, 8, 3, false, false);
  // A fill of four-byte values over both Surfaces. Only the RGBA8 one can repeat it as a clear;
  // the RGB565 one has to stay stale and be loaded from memory later.
  set.cpuFilled(kBase, kBase + 0x200, 0x11223344, 2);
  EXPECT_FALSE(s->stale);
  EXPECT_EQ(FakeCard::tex(*s).at(3, 3), 0x44332211u);
  EXPECT_TRUE(rgb565->stale);
  EXPECT_FALSE(set.textureSurface(kBase + 0x100, 8, 8));
  // Of the three Surfaces here only the tiled RGBA8 one can serve as a texture. The RGB565 one and
  // the linear one are turned down.
  EXPECT_TRUE(set.textureSurface(kBase, 8, 8));
  set.findSurface(kBase + 0x200, 8, 8, 0, false, true);
  EXPECT_FALSE(set.textureSurface(kBase + 0x200, 8, 8));
}

TEST_F(Surfaces, RaggedTiledPicturesNeverPassTheirBytes) {
  // Made by hand (findSurface refuses them): 16 x 20 tiled, whose last tile row is cut short.
  Surface s;
  s.address = kBase + 0x100, s.width = 16, s.height = 20, s.format = 0, s.linear = 0;
  // 1280 bytes hold 320 pixels, but the tiled position of the last one is 351. Such pixels have to
  // be skipped when copying in either direction.
  s.bytes = 16 * 20 * 4;
  ASSERT_TRUE(card.makeTextures(s));
  std::fill(FakeCard::tex(s).texels.begin(), FakeCard::tex(s).texels.end(), 0x01010101);
  // Surrounds the picture with a known byte, so that a write before or after its bytes is seen.
  std::memset(memory::ptr(kBase), 0xEE, 0x1000);
  s.cardNewer = 1;
  set.readback(s);
  for (u32 i = 0; i < 0x100; ++i) ASSERT_EQ(memory::ptr(kBase)[i], 0xEE) << i;
  for (u32 i = 0x100 + s.bytes; i < 0x1000; ++i) ASSERT_EQ(memory::ptr(kBase)[i], 0xEE) << i;
  s.stale = 1;
  set.upload(s);  // reads only inside the bytes (the sanitizers watch the buffer)
  // The set never listed this Surface, so the test releases its textures itself.
  card.releaseTextures(s);
}

TEST_F(Surfaces, DepthAtFeatureLevel10) {
  testutil::startCollecting();
  // Switches the set to the case in which depth buffers can be neither loaded nor read back.
  set.depthReadback = false;
  Surface* s = set.findSurface(kBase, 8, 8, 3, true, false);
  // A uniform depth buffer is loaded by a clear; another is not loaded at all.
  for (u32 i = 0; i < 64; ++i) memory::write<u32>(kBase + i * 4, 0x80123456);
  set.upload(*s);
  // 0x80 is the stencil and 0x123456 the depth. The value passes through a fraction in clearDepth
  // and must come back to the bit.
  EXPECT_EQ(FakeCard::tex(*s).at(5, 5), 0x80123456u);
  EXPECT_EQ(card.writes, 0);
  // One different value ends the uniform case, so a clear can no longer stand for the whole
  // buffer.
  memory::write<u32>(kBase, 0);
  set.cpuWrote(kBase, 4);
  set.upload(*s);
  set.cpuWrote(kBase, 4);
  // Loaded a second time after another write, to check that the message is logged once and not for
  // each upload.
  set.upload(*s);
  EXPECT_EQ(loggedCount("gpu: a depth buffer from memory is not loaded at feature level 10_0"), 1);
  // Never read back: the card keeps its mark.
  set.claimRange({s}, s->address, u32(s->end()));
  set.readbackRange(kBase, 256);
  set.readbackRange(kBase, 256);
  EXPECT_TRUE(s->cardNewer);
  // The refusal comes before any mapping. The kept mark records that memory is still older than
  // the card.
  EXPECT_EQ(card.maps, 0);
  EXPECT_EQ(loggedCount("gpu: depth buffers are not read back at feature level 10_0"), 1);
  testutil::stopCollecting();
}

TEST_F(Surfaces, ReadbackKindsAreCounted) {
  Surface* a = set.findSurface(kBase, 8, 8, 0, false, false);
  draw(*a, 0, 0, 8, 8, 1);
  Surface* b = set.findSurface(kBase, 8, 8, 3, false, false);  // over the same memory
  // Loading b needs current memory, but the newest pixels there are still a's on the card. They
  // are read back first and counted under that cause.
  set.upload(*b);
  EXPECT_EQ(set.cpuWork.count("readback before an upload 18000000 00080008 00000000"), 1u);
  // b has two bytes per pixel, so its claim covers only the first 128 of a's 256 bytes and makes a
  // partly outdated.
  draw(*b, 0, 0, 8, 8, 2);
  draw(*a, 0, 0, 8, 8, 3);  // a has b's claim over it: what b holds goes first
  EXPECT_EQ(
      set.cpuWork.count("readback of what is over a stale picture 18000000 00080008 00000000"), 1u);
  set.readbackRange(kBase, 4);
  EXPECT_EQ(set.cpuWork.count("readback for the CPU 18000000 00080008 00000000"), 1u);
  // The name of the cause is put back after each counted readback, so a later one is not counted
  // under the wrong cause.
  EXPECT_STREQ(set.readbackKind, "readback");
}

TEST_F(Surfaces, Fills) {
  Surface* rgb8 = set.findSurface(kBase, 8, 8, 1, false, false);
  // The last argument selects the width of the value: 0 for two bytes, 1 for three and 2 for four.
  // A four-byte pattern cannot be a clear of a three-byte format, so the fill is left to the
  // processor and counted.
  EXPECT_FALSE(set.fillOnCard(kBase, kBase + 192, 0x11223344, 2));
  EXPECT_EQ(set.cpuWork.count("fill 18000000 180000C0 030000C0"), 1u);
  EXPECT_TRUE(set.fillOnCard(kBase, kBase + 192, 0x112233, 1));
  EXPECT_EQ(FakeCard::tex(*rgb8).at(0, 0), 0xFF332211u);
  EXPECT_TRUE(rgb8->cardNewer);
  Surface* d16 = set.findSurface(kBase + 0x400, 8, 8, 0, true, false);
  EXPECT_TRUE(set.fillOnCard(kBase + 0x400, kBase + 0x480, 0xFFFF, 0));
  // The fill value becomes a fraction for clearDepth: 0xFFFF is 1.0 and so all 24 bits are set,
  // not only the upper 16.
  EXPECT_EQ(FakeCard::tex(*d16).at(0, 0), 0xFFFFFFu);
  EXPECT_FALSE(set.fillOnCard(kBase + 0x400, kBase + 0x480, 0xFFFF, 2));
  // Nothing was found at this address, so the fill is refused and no Surface is made for it.
  EXPECT_FALSE(set.fillOnCard(kBase + 0x2000, kBase + 0x2080, 0, 0));
  EXPECT_EQ(set.cpuWork.count("fill 18002000 18002080 FFFFFFFF"), 1u);
  // A shadow map cleared by a fill drops its planes: they are neither packed over the clear nor
  // drawn on as if they held it.
  Surface* map = set.findSurface(kBase + 0x1000, 8, 8, 0, false, false);
  // Set by hand, as if the map had just been drawn and its planes still waited to be packed into
  // the picture.
  map->planesCurrent = map->packPending = 1;
  EXPECT_TRUE(set.fillOnCard(kBase + 0x1000, kBase + 0x1100, 0xFFFFFFFF, 2));
  EXPECT_FALSE(map->planesCurrent);
  EXPECT_FALSE(map->packPending);
  // Would pack the old planes over the cleared picture if the pending mark had survived the fill.
  set.flushPlanes(*map);
  EXPECT_EQ(card.packs, 0);
}

TEST_F(Surfaces, TransferSizes) {
  const u32 rgba8ToRgb565 = 0x2000 | 2;  // input linear RGBA8, output tiled RGB565
  // 400 x 240 output word: scaling 1 gives 200 x 240, scaling 2 200 x 120.
  memory::unmapAll();
  // The source alone takes 400 x 240 x 4 = 384000 bytes, more than the fixture's usual range.
  ASSERT_TRUE(memory::map(kBase, 0x100000));
  Surface* big = set.findSurface(kBase, 400, 240, 0, false, true);
  ASSERT_NE(big, nullptr);
  // Height in the upper half and width in the lower, giving 0x00F00190, the form in which the work
  // counters show it.
  const u32 size = 240u << 16 | 400u;
  // Scaling sits from bit 24 up: 1 halves the width, 2 halves both. The output word still names
  // the size before halving.
  ASSERT_TRUE(set.transferOnCard(kBase, kBase + 0x80000, size, size, 1u << 24 | rgba8ToRgb565));
  EXPECT_NE(set.findSurface(kBase + 0x80000, 200, 240, 3, false, false), nullptr);
  // findSurface would have made a missing output by itself. The unchanged count of two proves that
  // the transfer had already made this one.
  EXPECT_EQ(set.surfaces().size(), 2u);
  ASSERT_TRUE(set.transferOnCard(kBase, kBase + 0x80000, size, size, 2u << 24 | rgba8ToRgb565));
  Surface* half = set.findSurface(kBase + 0x80000, 200, 120, 3, false, false);
  // The smaller output at the same address has another description, so it is a third Surface
  // beside the first output.
  EXPECT_EQ(set.surfaces().size(), 3u);
  // RGB565 output forces alpha.
  EXPECT_EQ(FakeCard::tex(*half).at(5, 5) >> 24, 0xFFu);
  EXPECT_TRUE(half->cardNewer);
  // Texture-copy flag and formats above 4 are refused.
  EXPECT_FALSE(set.transferOnCard(kBase, kBase + 0x80000, size, size, 8));
  // 0x5000 asks for output format 5, for which there is no layout code to convert to.
  EXPECT_FALSE(set.transferOnCard(kBase, kBase + 0x80000, size, size, 0x5000));
  // A tiled output that is not whole tiles stays on the processor.
  const u32 odd = 20u << 16 | 16u;
  // 20 lines are two and a half rows of tiles, a shape findSurface refuses, so the caller has to
  // do this transfer itself.
  EXPECT_FALSE(set.transferOnCard(kBase, kBase + 0x90000, odd, odd, rgba8ToRgb565));
  // No source in mapped memory.
  EXPECT_FALSE(set.transferOnCard(0x30000000, kBase, size, size, 2));
  EXPECT_EQ(set.cpuWork.count("transfer: no source surface 30000000 00F00190 00000002"), 1u);
}

TEST_F(Surfaces, OverlappingCopiesNeverTakeTheWholePicture) {
  Surface* src = set.findSurface(kBase, 8, 8, 0, false, false);
  draw(*src, 0, 0, 8, 8, 0x01010101);
  // The 256 bytes are exactly one whole 8 x 8 RGBA8 picture, so the set can copy the texture in
  // one step.
  EXPECT_TRUE(set.copyOnCard(kBase, kBase + 0x100, 256, 16, 16));
  EXPECT_EQ(card.copies, 1);
  // Source and destination share 0x80 bytes. A whole picture copy would ignore the order in which
  // such a copy overwrites its own source, so it is refused and counted.
  EXPECT_FALSE(set.copyOnCard(kBase, kBase + 0x80, 256, 16, 16));
  EXPECT_EQ(card.copies, 1);
  EXPECT_EQ(set.cpuWork.count("copy: no source surface 18000000 00000010 00000100"), 1u);
}

TEST_F(Surfaces, CopyKeepsRangesUntilTheyAreCovered) {
  Surface* src = set.findSurface(kBase, 8, 8, 0, false, true);
  draw(*src, 0, 0, 8, 8, 0x22222222);
  Surface* dst = set.findSurface(kBase + 0x400, 8, 8, 0, false, true);
  draw(*dst, 0, 0, 8, 8, 0x33333333);
  // The processor writes two separate rows of the destination, which gives two ranges where memory
  // is newer than the card.
  set.cpuWrote(kBase + 0x400, 32);       // row 0
  set.cpuWrote(kBase + 0x400 + 64, 32);  // row 2
  // Row 0 copied: row 2's range stays.
  ASSERT_TRUE(set.copyOnCard(kBase, kBase + 0x400, 32, 2, 2));
  EXPECT_FALSE(dst->validRanges.empty());
  ASSERT_TRUE(set.copyOnCard(kBase + 64, kBase + 0x400 + 64, 32, 2, 2));
  EXPECT_TRUE(dst->validRanges.empty());
  // Once the copies have covered every range, the record of what was written must be emptied with
  // them.
  EXPECT_TRUE(dst->written.empty());
}

TEST_F(Surfaces, WorkReport) {
  set.noteCpuWork("fill", 1, 2, 3);
  set.noteCpuWork("fill", 1, 2, 3);
  set.noteCpuWork("upload", 1, 2, 3);
  set.noteCpuWork("copy: no source surface", 1, 2, 3);
  std::string text;
  // Lines come with the highest count first. At equal counts upload stays ahead of copy, which was
  // noted later.
  set.cpuWorkReport(text);
  EXPECT_EQ(text,
            "GPU work done on the CPU (readbacks 0.0 s, uploads 0.0 s):\n"
            "  2x fill 00000001 00000002 00000003\n"
            "  1x upload 00000001 00000002 00000003\n"
            "  1x copy: no source surface 00000001 00000002 00000003\n");
}

TEST_F(Surfaces, ScreenSource) {
  memory::unmapAll();
  ASSERT_TRUE(memory::map(kBase, 0x100000));
  Surface* s = set.findSurface(kBase, 240, 800, 0, false, true);
  set.upload(*s);
  EXPECT_EQ(set.screenSource(kBase, 960, 0, 400), s);
  EXPECT_EQ(set.screenSource(kBase + 960 * 400, 960, 0, 400), s);
  // Four bytes on is the middle of a line, so no whole row of the Surface matches the screen's
  // lines.
  EXPECT_EQ(set.screenSource(kBase + 4, 960, 0, 400), nullptr);
  EXPECT_EQ(set.screenSource(kBase + 960 * 401, 960, 0, 400), nullptr);
  EXPECT_EQ(set.screenSource(kBase, 960, 2, 400), nullptr);
  set.cpuWrote(kBase + 960 * 500, 4);
  EXPECT_EQ(set.screenSource(kBase, 960, 0, 400), nullptr);  // stale
}

// ---- texture views and samplers ----

TEST(Samplers, KeysAndAddressing) {
  // The filter flag is bit 0, the first wrap mode starts at bit 1 and the second at bit 4, with
  // the border colour from bit 8: 2 << 1 | 1 = 5. The fields do not overlap, so different samplers
  // get different keys.
  EXPECT_EQ(samplerKey(2, 3, 0x11223344, true), 5u | 3u << 4 | u64(0x11223344) << 8);
  EXPECT_EQ(samplerKey(1, 1, 0, false), samplerKey(1, 1, 0, false));
  EXPECT_NE(samplerKey(1, 1, 0, false), samplerKey(1, 1, 0, true));
  EXPECT_NE(samplerKey(1, 2, 0, false), samplerKey(2, 1, 0, false));
  const TextureAddress modes[] = {
      TextureAddress::Clamp, TextureAddress::Border, TextureAddress::Wrap, TextureAddress::Mirror,
      TextureAddress::Clamp, TextureAddress::Border, TextureAddress::Wrap, TextureAddress::Wrap};
  // Only the lowest three bits choose the mode, so 8 to 15 repeat 0 to 7.
  for (u32 w = 0; w < 16; ++w) EXPECT_EQ(textureAddressOf(w), modes[w & 7]) << w;
}

TEST(CardTextureMap, SizesAndSerials) {
  EXPECT_EQ(mipChainBytes(1, 1), 4u);
  EXPECT_EQ(mipChainBytes(4, 4), (16u + 4 + 1) * 4);
  // Each level halves both sides but not below 1, and a texel takes four bytes: 16 + 4 + 2 + 1 =
  // 23 texels, 92 bytes.
  EXPECT_EQ(mipChainBytes(8, 2), (16u + 4 + 2 + 1) * 4);  // 8x2, 4x1, 2x1, 1x1
  // A card that only counts calls. Addresses inside slots serve as distinct texture handles and
  // are never read through.
  struct Card : TextureCard {
    int made = 0, loads = 0, released = 0;
    bool refuse = false;
    char slots[16] = {};
    void* makeTexture(u32, u32) override {
      if (refuse) return nullptr;
      return &slots[made++];
    }
    void loadTexture(void*, const u32*, u32, u32) override { ++loads; }
    void releaseTexture(void*) override { ++released; }
  } card;
  {
    // Lives in its own block so that its destructor has run before the released count is checked.
    CardTextures textures(card);
    const u32 pixels[64] = {};
    int a = 0, b = 0;
    // The address of a is just the key. The serial tells whether the pixels have changed since the
    // last load.
    ASSERT_NE(textures.textureFor(&a, 4, 4, 1, pixels), nullptr);
    textures.textureFor(&a, 4, 4, 1, pixels);
    EXPECT_EQ(card.loads, 1);  // the same serial: not loaded again
    textures.textureFor(&a, 4, 4, 2, pixels);
    EXPECT_EQ(card.loads, 2);
    textures.textureFor(&b, 8, 2, 1, pixels);
    EXPECT_EQ(textures.totalBytes(), mipChainBytes(4, 4) + mipChainBytes(8, 2));
    // Another size: a new texture, loaded even with the same serial.
    textures.textureFor(&a, 8, 8, 2, pixels);
    EXPECT_EQ(card.made, 3);
    EXPECT_EQ(card.loads, 4);
    // The 4 x 4 texture that was replaced must leave the total, or the count would grow with each
    // change of size.
    EXPECT_EQ(textures.totalBytes(), mipChainBytes(8, 8) + mipChainBytes(8, 2));
    int never = 0;
    // Removing a key that was never loaded must change nothing.
    textures.remove(&never);
    EXPECT_EQ(textures.count(), 2u);
    textures.remove(&b);
    EXPECT_EQ(textures.totalBytes(), mipChainBytes(8, 8));
    card.refuse = true;
    EXPECT_EQ(textures.textureFor(&b, 2, 2, 1, pixels), nullptr);
    // A texture the card refused has to leave no entry and no bytes behind.
    EXPECT_EQ(textures.totalBytes(), mipChainBytes(8, 8));
  }
  // One release for the replaced texture, one for the removed one and one from the destructor: as
  // many as were made.
  EXPECT_EQ(card.released, 3);
}

TEST_F(Surfaces, SampledPictures) {
  Surface* picture = set.findSurface(kBase, 8, 8, 0, false, false);
  // A linear Surface of the same place and size, to check that sampling picks the tiled one.
  set.findSurface(kBase, 8, 8, 0, false, true);
  EXPECT_EQ(set.sampledSurface(kBase, 8, 8, nullptr), picture);
  EXPECT_FALSE(picture->stale);                                  // brought up to date
  // A draw cannot sample the picture it is drawing to, so the current target is never returned.
  EXPECT_EQ(set.sampledSurface(kBase, 8, 8, picture), nullptr);  // its own target: blank
  EXPECT_EQ(set.sampledSurface(kBase, 16, 8, nullptr), nullptr);
}

// ---- screen pictures ----

// Staging copies as arrays; the upright pass and the sideways copy as the card does them.
class FakeScreens : public ScreenCard {
 public:
  // Chooses between the two paths, which must give the same pixels.
  bool upright = true;
  bool failMap = false;
  int made = 0, released = 0, uprightAsked = 0;
  struct Copy {
    u32 w = 0, h = 0;
    std::vector<u32> texels;
  };
  // Two copies for each screen, so one can be read while the other receives the new picture.
  Copy staging[2][2];
  u32 outW[2] = {}, outH[2] = {};

  bool uprightUsable() override {
    ++uprightAsked;
    return upright;
  }
  void releaseScreen(int) override { ++released; }
  // w and h are the size of the upright picture, sw and sh that of the copy that can be read,
  // which depends on the path. New copies start as zeros.
  bool makeScreen(int screen, bool, u32 w, u32 h, u32 sw, u32 sh) override {
    ++made;
    outW[screen] = w, outH[screen] = h;
    for (Copy& c : staging[screen]) c.w = sw, c.h = sh, c.texels.assign(size_t(sw) * sh, 0);
    return true;
  }
  // On the upright path the copy has the output's shape. Otherwise it keeps the framebuffer's
  // rows, starting at line first, and alpha is left as it was.
  void copyScreen(int screen, int slot, Surface& source, bool up, u32 first, u32 lines) override {
    Copy& c = staging[screen][slot];
    FakeTexture& t = FakeCard::tex(source);
    if (up) {
      // Output (x, y) is the texel at column (240 x scale - 1 - y), row first + x; alpha 1.
      for (u32 y = 0; y < c.h; ++y)
        for (u32 x = 0; x < c.w; ++x)
          c.texels[size_t(y) * c.w + x] = t.at(outH[screen] - 1 - y, first + x) | 0xFF000000u;
    } else {
      for (u32 i = 0; i < lines; ++i)
        for (u32 j = 0; j < c.w; ++j) c.texels[size_t(i) * c.w + j] = t.at(j, first + i);
    }
  }
  const u32* mapScreen(int screen, int slot, u32& pitch) override {
    if (failMap) return nullptr;
    pitch = staging[screen][slot].w;
    return staging[screen][slot].texels.data();
  }
  void unmapScreen(int, int) override {}
};

class ScreenPictures : public Surfaces {
 protected:
  void SetUp() override {
    Surfaces::SetUp();
    // A framebuffer of 400 lines takes 384000 bytes, so the small range of the base class is
    // replaced by 1 MiB.
    memory::unmapAll();
    ASSERT_TRUE(memory::map(kBase, 0x100000));
  }
  // A framebuffer of lines x 240 RGBA8 whose texel at (column c, line l) is l << 8 | c, drawn.
  Surface* framebuffer(u32 address, u32 lines) {
    Surface* s = set.findSurface(address, 240, lines, 0, false, true);
    // Without this the Surface would be stale, and a later upload would overwrite the texels set
    // here.
    set.upload(*s);
    auto& t = FakeCard::tex(*s);
    // Dividing by the scale gives all texels of one pixel the same value, so the expected colours
    // do not depend on the scale.
    for (u32 y = 0; y < t.height; ++y)
      for (u32 x = 0; x < t.width; ++x) t.at(x, y) = (y / u32(s->scale)) << 8 | x / u32(s->scale);
    set.claimRange({s}, s->address, u32(s->end()));
    return s;
  }
  bool picture(int screen, u32 address, u32 lines) {
    return set.screenPicture(screens, screen, address, 960, 0, lines, pixels, width, height);
  }
  FakeScreens screens;
  std::vector<u32> pixels;
  int width = 0, height = 0;
};

TEST_F(ScreenPictures, BothScreensUprightOnBothPaths) {
  for (bool upright : {true, false}) {
    SCOPED_TRACE(upright);
    screens.upright = upright;
    // Drops the Surfaces before the scale is set, because their textures keep the size they were
    // made with.
    set.clear();
    set.scale = 2;
    framebuffer(kBase, 400);
    framebuffer(kBase + 0x80000, 320);
    for (int screen = 0; screen < 2; ++screen) {
      const u32 lines = screen == 0 ? 400 : 320;
      ASSERT_TRUE(set.screenPicture(screens, screen, screen == 0 ? kBase : kBase + 0x80000, 960, 0,
                                    lines, pixels, width, height));
      EXPECT_EQ(width, int(lines * 2));
      EXPECT_EQ(height, 480);
      // The first pixel of each line at the bottom, lines from left to right, opaque.
      EXPECT_EQ(pixels[size_t(479) * width + 0], 0xFF000000u);
      // The top row shows the last column of the framebuffer, 239 = 0xEF. The turned picture
      // therefore starts at the end of each line.
      EXPECT_EQ(pixels[size_t(0) * width + 0], 0xFF0000EFu);
      // Line lines - 1 starts at texel 2 x (lines - 1) at scale 2. For 400 lines the value is 399
      // << 8 = 0x18F00.
      EXPECT_EQ(pixels[size_t(479) * width + 2 * (lines - 1)], 0xFF000000u | (lines - 1) << 8);
    }
    set.releaseScreens(screens);
  }
}

TEST_F(ScreenPictures, OneCallLateAndNeverAnOldPicture) {
  Surface* s = framebuffer(kBase, 400);
  ASSERT_TRUE(picture(0, kBase, 400));
  EXPECT_EQ(pixels[0], 0xFF0000EFu);  // the first call shows its own copy
  FakeCard::tex(*s).at(239, 0) = 0x11;
  set.claimRange({s}, s->address, u32(s->end()));
  ASSERT_TRUE(picture(0, kBase, 400));
  // Later calls show the copy the call before asked for, so the card has had time to finish it.
  // The new value appears in the next call.
  EXPECT_EQ(pixels[0], 0xFF0000EFu);  // a call late
  ASSERT_TRUE(picture(0, kBase, 400));
  EXPECT_EQ(pixels[0], 0xFF000011u);
  // A refusal (stale picture) forgets both copies.
  set.readbackRange(kBase, 4);
  set.cpuWrote(kBase, 4);
  // The processor wrote into the framebuffer, so the picture is stale and refused. A copy kept
  // from before could otherwise show up after the reload.
  EXPECT_FALSE(picture(0, kBase, 400));
  set.upload(*s);
  FakeCard::tex(*s).at(239, 0) = 0x22;
  ASSERT_TRUE(picture(0, kBase, 400));
  // Shown at once and not a call late: with both copies forgotten this counts as a first call
  // again.
  EXPECT_EQ(pixels[0], 0xFF000022u);
  // Another source (a later Surface) starts afresh too.
  Surface* other = framebuffer(kBase + 960 * 400, 400);
  FakeCard::tex(*other).at(239, 0) = 0x33;
  ASSERT_TRUE(picture(0, kBase + 960 * 400, 400));
  EXPECT_EQ(pixels[0], 0xFF000033u);
  // A failed map refuses and forgets.
  screens.failMap = true;
  EXPECT_FALSE(picture(0, kBase + 960 * 400, 400));
  screens.failMap = false;
  // Changed after the failed call, so the old 0x33 would show if a copy had been kept.
  FakeCard::tex(*other).at(239, 0) = 0x44;
  ASSERT_TRUE(picture(0, kBase + 960 * 400, 400));
  EXPECT_EQ(pixels[0], 0xFF000044u);
  // The answer about the upright pass is remembered and not asked for in every frame.
  EXPECT_EQ(screens.uprightAsked, 1);
  // Only screens 0 and 1 exist. A larger index is refused before it can reach the arrays.
  EXPECT_FALSE(picture(2, kBase, 400));
  set.releaseScreens(screens);
}

TEST_F(ScreenPictures, ScaleChangeRemakesTheCopies) {
  framebuffer(kBase, 400);
  ASSERT_TRUE(picture(0, kBase, 400));
  EXPECT_EQ(width, 400);
  set.clear();
  set.scale = 3;
  framebuffer(kBase, 400);
  ASSERT_TRUE(picture(0, kBase, 400));
  // 400 lines at scale 3 no longer fit the first copies, so these are released and made again: two
  // made, one released.
  EXPECT_EQ(width, 1200);
  EXPECT_EQ(height, 720);
  EXPECT_EQ(screens.made, 2);
  EXPECT_EQ(screens.released, 1);
  set.releaseScreens(screens);
}

TEST_F(Surfaces, ModelOfTheNewestCopy) {
  // Long enough to meet the rare orders: a copy into a partly outdated picture, copied pixels
  // inside memory-valid ranges, evictions and scale changes.
  for (u32 seed = 1; seed <= 4000; ++seed) {
    // A new card and model for every seed, so no state passes from one sequence to the next.
    FakeCard fake;
    CoherenceModel model(fake, kBase, seed);
    std::string problem;
    // Runs 80 random steps. On a mismatch run returns false and describes it in problem.
    ASSERT_TRUE(model.run(80, problem)) << "seed " << seed << ": " << problem;
    // The model is still alive here, so run itself has to leave every texture released.
    ASSERT_TRUE(fake.live.empty()) << "seed " << seed;
  }
}

}  // namespace
