// TQ_TEXDUMP: decoded textures written as PNG files, once per address, size and format. A
// program of its own, since the folder is read once per process.
// The dumps are read back with libpng.
#include <gtest/gtest.h>
#ifdef TQ_HAVE_LIBPNG
#include <png.h>
#endif

#include <cstdlib>
#include <fstream>
#include <vector>

#include "core/memory.h"
#include "core/pica/texture.h"
#include "core/util/png.h"
#include "tests/helpers.h"

namespace {

using namespace pica;

// Not there at the start: the first dump makes it.
const char kFolder[] = "texdump-files/dumps";

const bool kDumpSet = [] {
  testutil::setEnv("TQ_TEXDUMP", kFolder);
  return true;
}();

std::vector<u8> readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The pixels of a PNG file: libpng where it exists; elsewhere the file must be byte for byte
// what the PNG writer (tested against zlib on its own) makes of the expected pixels.
void expectPng(const fs::path& path, const std::vector<u32>& expected, int width, int height) {
#ifdef TQ_HAVE_LIBPNG
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.string().c_str())) << image.message;
  image.format = PNG_FORMAT_RGBA;
  std::vector<u32> pixels(size_t(image.width) * image.height);
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  EXPECT_EQ(int(image.width), width);
  EXPECT_EQ(int(image.height), height);
  EXPECT_EQ(pixels, expected);
#else
  const fs::path reference = path.parent_path() / "reference.png";
  ASSERT_TRUE(writePng(reference, expected.data(), width, height));
  EXPECT_EQ(readFile(path), readFile(reference));
  fs::remove(reference);
#endif
}

TEST(TexDump, DecodedTexturesBecomePngFiles) {
  fs::remove_all("texdump-files");
  ASSERT_TRUE(memory::init());
  memory::unmapAll();
  ASSERT_TRUE(memory::map(0x18000000, 0x10000));

  // 8 x 8 RGBA4: texel i is pixel (x, y) with i = Morton(x, y); give each pixel its own colour.
  std::vector<u32> expected(64);
  for (u32 y = 0; y < 8; y++)
    for (u32 x = 0; x < 8; x++) {
      u32 i = 0;
      for (u32 b = 0; b < 3; b++) i |= (x >> b & 1) << (2 * b) | (y >> b & 1) << (2 * b + 1);
      const u32 r = x, g = y, bl = (x + y) & 15, a = x == 3 && y == 5 ? 7 : 15;
      memory::write<u16>(0x18000000 + 2 * i, u16(r << 12 | g << 8 | bl << 4 | a));
      expected[y * 8 + x] = r * 17 | g * 17 << 8 | bl * 17 << 16 | a * 17 << 24;
    }
  const DecodedTexture* t = decodeTexture(0x18000000, 8, 8, 4);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->pixels, expected);
  const fs::path path = fs::path(kFolder) / "18000000_8x8_f4.png";
  ASSERT_TRUE(fs::exists(path));
  expectPng(path, expected, 8, 8);

  // Decoded again with other contents: the first dump stays.
  const std::vector<u8> first = readFile(path);
  memory::write<u16>(0x18000000, 0x0000);
  invalidateRange(0x18000000, 2);
  t = decodeTexture(0x18000000, 8, 8, 4);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->pixels[0], 0u);
  EXPECT_EQ(readFile(path), first);

  // Another format at the same address is a file of its own; the name follows the pattern.
  ASSERT_NE(decodeTexture(0x18000000, 16, 8, 7), nullptr);
  EXPECT_TRUE(fs::exists(fs::path(kFolder) / "18000000_16x8_f7.png"));
  clearTextureCache();
}

}  // namespace
