/*
 * Turns PNG files back into 32-bit pixels and reports what is wrong with them as gtest failures.
 * In the zlib path the bytes of a file are split into chunks with their checksums compared, then
 * the IDAT data is joined, inflated and unfiltered row by row, each row needing the one above it.
 * The libpng path starts from a file name and leaves those steps to the library. Both return an
 * empty vector when they give up.
 */
#pragma once
// Test oracles for PNG files: zlib with the standard unfiltering (every build, also under
// Wine), and libpng where the build has it (TQ_HAVE_LIBPNG).
#include <gtest/gtest.h>
#include <zlib.h>
#ifdef TQ_HAVE_LIBPNG
#include <png.h>
#endif

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common.h"

namespace pngoracle {

inline std::vector<u8> readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline u32 be32(const u8* p) {
  return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | u32(p[3]);
}

struct Chunk {
  std::string type;
  std::vector<u8> data;
};

// Splits a PNG file into chunks, checking the signature and every CRC with zlib's crc32.
inline std::vector<Chunk> chunks(const std::vector<u8>& file) {
  std::vector<Chunk> out;
  const u8 sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_TRUE(file.size() >= 8 && std::equal(sig, sig + 8, file.begin()));
  size_t at = 8;
  while (at + 12 <= file.size()) {
    u32 len = be32(&file[at]);
    // A length that runs past the end stops the walk, and the size check after the loop then
    // fails.
    if (at + 12 + len > file.size()) break;
    Chunk c{std::string(file.begin() + long(at + 4), file.begin() + long(at + 8)),
            std::vector<u8>(file.begin() + long(at + 8), file.begin() + long(at + 8 + len))};
    // The CRC covers type and data but not the length field, hence len + 4 bytes from at + 4.
    uLong crc = crc32(0, &file[at + 4], uInt(len + 4));
    EXPECT_EQ(crc, be32(&file[at + 8 + len])) << c.type;
    out.push_back(std::move(c));
    at += 12 + len;
  }
  EXPECT_EQ(at, file.size());
  return out;
}

// One zlib stream may be cut at any byte between IDAT chunks, so the parts must be joined in file
// order before inflating.
inline std::vector<u8> zlibStream(const std::vector<Chunk>& cs) {
  std::vector<u8> z;
  for (const auto& c : cs)
    if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
  return z;
}

// Decodes our PNG files with zlib and the standard unfiltering: checks the zlib wrapper
// (including Adler-32) through zlib and gives RGBA pixels.
inline std::vector<u32> decodeWithZlib(const std::vector<u8>& file, int& width, int& height,
                                       int& colourType) {
  auto cs = chunks(file);
  EXPECT_GE(cs.size(), 3u);
  EXPECT_EQ(cs.front().type, "IHDR");
  EXPECT_EQ(cs.back().type, "IEND");
  EXPECT_TRUE(cs.back().data.empty());
  const auto& h = cs.front().data;
  EXPECT_EQ(h.size(), 13u);
  width = int(be32(&h[0]));
  height = int(be32(&h[4]));
  colourType = h[9];
  EXPECT_EQ(h[8], 8);
  EXPECT_EQ(h[10], 0);
  EXPECT_EQ(h[11], 0);
  EXPECT_EQ(h[12], 0);
  const int bpp = colourType == 6 ? 4 : 3;
  const size_t rowSize = size_t(width) * size_t(bpp);
  // Each row carries one filter byte in front: 2 x 2 RGB needs 2 * (6 + 1) = 14 bytes.
  std::vector<u8> raw(size_t(height) * (rowSize + 1));
  auto z = zlibStream(cs);
  uLongf rawLen = uLongf(raw.size());
  EXPECT_EQ(uncompress(raw.data(), &rawLen, z.data(), uLong(z.size())), Z_OK);
  EXPECT_EQ(rawLen, raw.size());

  std::vector<u32> pixels(size_t(width) * size_t(height));
  std::vector<u8> prev(rowSize, 0), cur(rowSize);
  for (int y = 0; y < height; y++) {
    const u8* src = &raw[size_t(y) * (rowSize + 1)];
    int filter = src[0];
    for (size_t i = 0; i < rowSize; i++) {
      // a is the same channel one pixel to the left, b above and c above left; outside the image
      // they count as 0.
      int a = i >= size_t(bpp) ? cur[i - size_t(bpp)] : 0, b = prev[i],
          c = i >= size_t(bpp) ? prev[i - size_t(bpp)] : 0;
      int pred = 0;
      switch (filter) {
        case 0:
          pred = 0;
          break;
        case 1:
          pred = a;
          break;
        case 2:
          pred = b;
          break;
        case 3:
          pred = (a + b) / 2;
          break;
        case 4: {
          // Paeth picks the neighbour closest to a + b - c, ties going to a and then b: 10, 20 and
          // 12 give 18, so b wins.
          int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
          pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
          break;
        }
        default:
          ADD_FAILURE() << "filter " << filter;
          return {};
      }
      // The sum wraps modulo 256: 250 + 10 gives 4.
      cur[i] = u8(src[1 + i] + pred);
    }
    for (int x = 0; x < width; x++) {
      const u8* p = &cur[size_t(x) * size_t(bpp)];
      pixels[size_t(y) * size_t(width) + size_t(x)] =
          u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | (bpp == 4 ? u32(p[3]) << 24 : 0xFF000000u);
    }
    std::swap(prev, cur);
  }
  return pixels;
}

#ifdef TQ_HAVE_LIBPNG
// width and height are set only on success.
inline std::vector<u32> decodeWithLibpng(const fs::path& path, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.string().c_str())) {
    ADD_FAILURE() << image.message;
    return {};
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<u32> pixels(size_t(image.width) * image.height);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << image.message;
    return {};
  }
  width = int(image.width);
  height = int(image.height);
  return pixels;
}
#endif

}  // namespace pngoracle
