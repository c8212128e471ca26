#include <gtest/gtest.h>

#include "tests/helpers.h"

#include <vector>

#include "core/cart/decompress.h"
#include "core/cart/imagebuilder.h"
#include "core/cart/selftest.h"

using cart::decodeCodeBin;

namespace {

using testutil::put32;

// A stream (as stored, front to back) followed by a footer with length L = stream + 8, H = 8.
std::vector<u8> withFooter(std::vector<u8> stream, u32 growth, u32 prefix = 0) {
  std::vector<u8> in(prefix, 0xEE);
  in.insert(in.end(), stream.begin(), stream.end());
  size_t n = in.size();
  in.resize(n + 8);
  put32(in, n, u32(stream.size() + 8) | 0x08000000u);
  put32(in, n + 4, growth);
  return in;
}

TEST(CodeDecoder, FooterChecks) {
  std::vector<u8> out;
  EXPECT_FALSE(decodeCodeBin(std::vector<u8>(7, 0), out));
  std::vector<u8> eight(8, 0);
  put32(eight, 0, 8 | 0x08000000u);
  ASSERT_TRUE(decodeCodeBin(eight, out));
  EXPECT_EQ(out, eight);
  put32(eight, 0, 8 | 0x07000000u);  // footer length 7
  EXPECT_FALSE(decodeCodeBin(eight, out));
  put32(eight, 0, 9 | 0x08000000u);  // L past the input
  EXPECT_FALSE(decodeCodeBin(eight, out));
  put32(eight, 0, 8 | 0x09000000u);  // H past the input
  EXPECT_FALSE(decodeCodeBin(eight, out));
}

TEST(CodeDecoder, ShortLengthDecodesNothing) {
  std::vector<u8> in = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  put32(in, 8, 4 | 0x08000000u);  // L = 4 < H = 8
  put32(in, 12, 5);
  std::vector<u8> out;
  ASSERT_TRUE(decodeCodeBin(in, out));
  std::vector<u8> want = in;
  want.resize(in.size() + 5, 0);
  EXPECT_EQ(out, want);
}

TEST(CodeDecoder, OverlappingBackReferenceRepeats) {
  // Built forward and reversed like the encoder: literals c, b, a (the data's last three bytes,
  // back to front), then a reference of 18 bytes at distance 3 (the flag's fourth bit).
  std::vector<u8> fwd = {0x10, 'c', 'b', 'a', (18 - 3) << 4, 0};
  std::vector<u8> stream(fwd.rbegin(), fwd.rend());
  std::vector<u8> in = withFooter(stream, 21 - 14);
  // Output = 14 + 7 = 21 bytes: 3 literals at the top, 18 repeated below them.
  std::vector<u8> out;
  ASSERT_TRUE(decodeCodeBin(in, out));
  ASSERT_EQ(out.size(), 21u);
  for (size_t i = 0; i < 21; i++) EXPECT_EQ(out[i], "abc"[i % 3]) << i;
}

TEST(CodeDecoder, ReferenceSourceAtOrPastTheEndFails) {
  // First token a reference at distance 3 when nothing is written: source = end - 1 + 3.
  std::vector<u8> fwd = {0x80, 0x00, 0x00};
  std::vector<u8> out;
  EXPECT_FALSE(decodeCodeBin(withFooter({fwd.rbegin(), fwd.rend()}, 10), out));
  // After three literals a reference at distance 3 copies from the output's last byte: fine.
  // After one literal it would copy from one byte past the end: fails.
  std::vector<u8> ok = {0x10, 'x', 'y', 'z', 0x00, 0x00};
  EXPECT_TRUE(decodeCodeBin(withFooter({ok.rbegin(), ok.rend()}, 6), out));
  std::vector<u8> bad = {0x40, 'x', 0x00, 0x00};
  EXPECT_FALSE(decodeCodeBin(withFooter({bad.rbegin(), bad.rend()}, 6), out));
}

TEST(CodeDecoder, WritingBelowTheOutputFails) {
  std::vector<u8> out;
  // A reference of 18 bytes with only 17 bytes of room below it.
  std::vector<u8> big = {0x80, 0xF0, 0x00};
  EXPECT_FALSE(decodeCodeBin(withFooter({big.rbegin(), big.rend()}, 6), out));  // output 11 + 6
}

TEST(CodeDecoder, FlagOnTheFirstStreamByteIsNotUsed) {
  // The stream's only byte would be a flag: nothing is decoded.
  std::vector<u8> in = withFooter({0xFF}, 3);
  std::vector<u8> out;
  ASSERT_TRUE(decodeCodeBin(in, out));
  EXPECT_EQ(out.size(), in.size() + 3);
}

TEST(CodeDecoder, GrowthBeyondTheBoundFails) {
  std::vector<u8> in = withFooter({}, 0xFFFFFFFFu);
  std::vector<u8> out;
  EXPECT_FALSE(decodeCodeBin(in, out));
}

TEST(CodeEncoder, RoundTripsTheSelfTestCode) {
  std::vector<u8> code = cart::selfTestCode();
  std::vector<u8> enc = cart::encodeCodeBin(code), out;
  ASSERT_LT(enc.size(), code.size());
  EXPECT_EQ(enc[enc.size() - 5], 8) << "footer length 8";
  EXPECT_EQ((enc[enc.size() - 8] | enc[enc.size() - 7] << 8 | enc[enc.size() - 6] << 16),
            int(enc.size()))
      << "no uncompressed prefix";
  ASSERT_TRUE(decodeCodeBin(enc, out));
  EXPECT_EQ(out, code);
}

TEST(CodeEncoder, RoundTripsAssortedData) {
  for (size_t len : {3u, 4u, 17u, 100u, 5000u}) {
    std::vector<u8> data(len);
    for (size_t i = 0; i < len; i++) data[i] = u8(i % 7 == 0 ? i * 13 : i / 5);
    std::vector<u8> enc = cart::encodeCodeBin(data), out;
    if (enc.size() > data.size()) continue;  // incompressible: not a valid code file
    ASSERT_TRUE(decodeCodeBin(enc, out)) << len;
    EXPECT_EQ(out, data) << len;
  }
}

}  // namespace
