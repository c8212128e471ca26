/*
 * Judges the PNG writer by independent decoders rather than by code of its own. Generated pixels
 * go to files in one test folder; their bytes are then decoded with zlib, and with libpng where it
 * is built in, or split into chunks to check the layout itself. Further tests pass bad arguments
 * and targets that cannot be written and look at what is left on disk. The last one compares the
 * checksum functions with zlib's.
 */
#include "core/util/png.h"

#include <gtest/gtest.h>

#include "tests/png_oracle.h"

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace pngoracle;

fs::path tempDir() {
  // Inside the build tree: other builds may run the same tests at the same time.
  fs::path d = exeDir() / "png-test-files";
  fs::create_directories(d);
  return d;
}

enum class Content { Random, Gradient, Flat, Stripes };

// Pixels hold red in the lowest byte and alpha in the highest. The same seed gives the same
// picture, so a failure can be repeated.
std::vector<u32> picture(int w, int h, Content content, bool alpha, u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u32> px(size_t(w) * size_t(h));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      u32 v = 0;
      switch (content) {
        case Content::Random:
          v = rng();
          break;
        case Content::Gradient:
          // Dividing by w keeps red below 255: at w = 64 the last column gives 63 * 255 / 64 =
          // 251. The alpha is the low byte of x ^ y, as the shift drops higher bits.
          v = u32(x * 255 / w) | u32(y * 255 / h) << 8 | u32((x + y) & 0xFF) << 16 |
              u32(x ^ y) << 24;
          break;
        case Content::Flat:
          v = 0x80336699;
          break;
        case Content::Stripes:
          v = ((x / 3 + y / 5) & 1) ? 0x11223344 : 0xFFEEDDCC;
          break;
      }
      if (!alpha) v |= 0xFF000000;
      px[size_t(y) * size_t(w) + size_t(x)] = v;
    }
  // Clearing bit 24 turns alpha 0xFF into 0xFE. Without it the 1x1 stripes picture, 0xFFEEDDCC,
  // would be opaque and the test could not expect colour type 6.
  if (alpha) px[px.size() / 2] &= 0xFEFFFFFF;  // at least one pixel not opaque
  return px;
}

TEST(Png, ReadsBackPixelForPixel) {
  struct Size {
    int w, h;
  } sizes[] = {{1, 1},    {1, 9},    {9, 1},     {3, 5},      {64, 64},
               {333, 17}, {17, 333}, {640, 480}, {2048, 2048}};
  const Content contents[] = {Content::Random, Content::Gradient, Content::Flat, Content::Stripes};
  fs::path path = tempDir() / "picture.png";
  u32 seed = 1;
  for (auto s : sizes)
    for (bool alpha : {false, true})
      for (Content content : contents) {
        // Only 2048x2048, 4194304 pixels, passes this bound; it skips two contents to save time.
        if (s.w * s.h > 1000000 && content != Content::Random && content != Content::Gradient)
          continue;
        auto px = picture(s.w, s.h, content, alpha, seed++);
        ASSERT_TRUE(writePng(path, px.data(), s.w, s.h));
        auto file = readFile(path);
        int w = 0, h = 0, type = 0;
        auto back = decodeWithZlib(file, w, h, type);
        ASSERT_EQ(w, s.w);
        ASSERT_EQ(h, s.h);
        // PNG colour type 6 is RGBA and 2 is RGB, which the writer must choose from the pixels, as
        // it is not told about alpha.
        EXPECT_EQ(type, alpha ? 6 : 2);
        ASSERT_TRUE(back == px) << s.w << "x" << s.h << " alpha " << alpha << " content "
                                << int(content);
#ifdef TQ_HAVE_LIBPNG
        back = decodeWithLibpng(path, w, h);
        ASSERT_EQ(w, s.w);
        ASSERT_EQ(h, s.h);
        ASSERT_TRUE(back == px) << "libpng: " << s.w << "x" << s.h << " alpha " << alpha
                                << " content " << int(content);
#endif
      }
  EXPECT_FALSE(fs::exists(fs::path(path) += ".tmp"));
}

TEST(Png, OneOpaquePixelIsRgbWithFilterNone) {
  fs::path path = tempDir() / "one.png";
  u32 px = 0xFF0000FF;
  ASSERT_TRUE(writePng(path, &px, 1, 1));
  auto cs = chunks(readFile(path));
  ASSERT_EQ(cs.size(), 3u);
  // Byte 9 of IHDR is the colour type, after four bytes each of width and height and one of bit
  // depth.
  EXPECT_EQ(cs[0].data[9], 2);
  auto z = zlibStream(cs);
  // A zlib stream has a two-byte header and a four-byte Adler-32 trailer, so anything shorter than
  // 6 is broken.
  ASSERT_GE(z.size(), 6u);
  EXPECT_EQ(z[0], 0x78);
  EXPECT_EQ(z[1], 0x9C);
  // Larger than the 4 bytes expected (filter type, red, green, blue), so a slightly longer row
  // shows up in len instead of failing in uncompress.
  u8 raw[8];
  uLongf len = sizeof raw;
  ASSERT_EQ(uncompress(raw, &len, z.data(), uLong(z.size())), Z_OK);
  ASSERT_EQ(len, 4u);
  EXPECT_EQ(std::vector<u8>(raw, raw + 4), (std::vector<u8>{0, 0xFF, 0, 0}));
}

TEST(Png, OneTranslucentPixelMakesRgba) {
  fs::path path = tempDir() / "alpha.png";
  std::vector<u32> px(100, 0xFF102030);
  px[57] = 0xFE102030;
  ASSERT_TRUE(writePng(path, px.data(), 10, 10));
  auto file = readFile(path);
  int w, h, type;
  EXPECT_EQ(decodeWithZlib(file, w, h, type), px);
  EXPECT_EQ(type, 6);
}

TEST(Png, BadArgumentsWriteNothing) {
  fs::path path = tempDir() / "bad.png";
  // A file left by an earlier run would make the exists check below fail.
  fs::remove(path);
  u32 px = 0;
  // The size must be refused before the pixels are read, since px is a single pixel. Even as RGB,
  // 1 x 0x40000000 takes 4 bytes a row with the filter byte: 0x100000000 in all, which would wrap
  // to 0 in 32 bits.
  struct Case {
    const u32* p;
    int w, h;
  } cases[] = {{&px, 0, 1},
               {&px, 1, 0},
               {&px, -1, 1},
               {&px, 1, -5},
               {nullptr, 1, 1},
               // 0xF0000000 bytes of filtered image are the limit.
               {&px, 0x7FFFFFFF, 0x7FFFFFFF},
               {&px, 1, 0x40000000}};
  for (const auto& c : cases) {
    EXPECT_FALSE(writePng(path, c.p, c.w, c.h)) << c.w << "x" << c.h;
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST(Png, IdatChunksHold65536Bytes) {
  // Random pictures are stored almost byte for byte; search for sizes whose zlib stream is
  // exactly 65536 and 65537 bytes long.
  fs::path path = tempDir() / "idat.png";
  bool found36 = false, found37 = false;
  for (int h = 1; h <= 4 && !(found36 && found37); h++)
    for (bool alpha : {false, true})
      for (int w = 65400 / (h * (alpha ? 4 : 3)); w < 65600 / (h * (alpha ? 4 : 3)); w++) {
        auto px = picture(w, h, Content::Random, alpha, u32(w * 8 + h));
        ASSERT_TRUE(writePng(path, px.data(), w, h));
        auto cs = chunks(readFile(path));
        size_t total = zlibStream(cs).size();
        if (total == 65536) {
          found36 = true;
          ASSERT_EQ(cs.size(), 3u);
          EXPECT_EQ(cs[1].data.size(), 65536u);
        } else if (total == 65537) {
          found37 = true;
          // One byte over the limit needs a second IDAT: IHDR, 65536 bytes, 1 byte, IEND.
          ASSERT_EQ(cs.size(), 4u);
          EXPECT_EQ(cs[1].data.size(), 65536u);
          EXPECT_EQ(cs[2].data.size(), 1u);
        } else {
          // The last IDAT sits at size - 2 and may be short, so only those before it must be full.
          // Adding 2 to i avoids an unsigned underflow.
          for (size_t i = 1; i + 2 < cs.size(); i++) EXPECT_EQ(cs[i].data.size(), 65536u);
        }
      }
  EXPECT_TRUE(found36);
  EXPECT_TRUE(found37);
}

TEST(Png, ReplacesAnExistingFile) {
  fs::path path = tempDir() / "replace.png";
  { std::ofstream(path, std::ios::binary) << std::string(100000, 'x'); }
  u32 px[4] = {0xFF000000, 0xFFFFFFFF, 0xFF0000FF, 0xFF00FF00};
  ASSERT_TRUE(writePng(path, px, 2, 2));
  int w, h, type;
  EXPECT_EQ(decodeWithZlib(readFile(path), w, h, type), std::vector<u32>(px, px + 4));
}

TEST(Png, FailedWriteKeepsTheOldFile) {
  // The target's folder is missing: nothing is written and nothing is left behind.
  fs::path missing = tempDir() / "no such folder" / "x.png";
  u32 px = 0xFFFFFFFF;
  EXPECT_FALSE(writePng(missing, &px, 1, 1));
  EXPECT_FALSE(fs::exists(missing.parent_path()));

  // The target is a folder that cannot be replaced: the write fails and the folder stays.
  fs::path dir = tempDir() / "a folder.png";
  // The inner folder keeps the target from being empty and shows afterwards that its contents
  // survived.
  fs::create_directories(dir / "inside");
  EXPECT_FALSE(writePng(dir, &px, 1, 1));
  EXPECT_TRUE(fs::is_directory(dir / "inside"));
  EXPECT_FALSE(fs::exists(fs::path(dir) += ".tmp"));
}

TEST(Png, ChecksumsMatchZlib) {
  std::mt19937 rng(5);
  // 5552 is the most bytes Adler-32 can sum in 32 bits before it must reduce, so the sizes step
  // across that edge; 0 must return the starting value.
  for (size_t n : {0u, 1u, 5551u, 5552u, 5553u, 100000u}) {
    std::vector<u8> data(n);
    // In the longest run each byte is at least 0xF0, which drives the sums close to their largest
    // values.
    for (auto& b : data) b = u8(rng() | (n == 100000 ? 0xF0 : 0));
    EXPECT_EQ(crc32Update(0, data.data(), n), crc32(0, data.data(), uInt(n))) << n;
    EXPECT_EQ(adler32Update(1, data.data(), n), adler32(1, data.data(), uInt(n))) << n;
  }
}

}  // namespace
