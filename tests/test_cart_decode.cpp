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

// Three literals c, b, a (the data's last three bytes, back to front), then a reference of 18
// bytes at distance 3: built forward and reversed like the encoder; it decodes to 21 bytes.
std::vector<u8> abcStream() {
  std::vector<u8> fwd = {0x10, 'c', 'b', 'a', (18 - 3) << 4, 0};
  return std::vector<u8>(fwd.rbegin(), fwd.rend());
}

TEST(CodeDecoder, FooterChecks) {
  std::vector<u8> out;
  EXPECT_FALSE(decodeCodeBin(std::vector<u8>(7, 0), out));
  const std::vector<u8> good = withFooter(abcStream(), 21 - 14);
  ASSERT_TRUE(decodeCodeBin(good, out));
  struct Case {
    const char* name;
    u32 footer;
  };
  for (const Case& c :
       {Case{"footer length 7", 14 | 0x07000000u}, Case{"L past the input", 15 | 0x08000000u},
        Case{"H past the input", 14 | 0x0F000000u}}) {
    std::vector<u8> in = good;
    put32(in, in.size() - 8, c.footer);
    EXPECT_FALSE(decodeCodeBin(in, out)) << c.name;
  }
}

// A stream must decode to exactly the bytes between its start and the output's end, and its
// copies must stay there: anything else is damaged code, not code with zeros or stale bytes in it.
TEST(CodeDecoder, StreamsThatDoNotFillTheirOutputExactlyAreRefused) {
  std::vector<u8> out;
  std::vector<u8> eight(8, 0);  // an 8-byte input that is all footer: nothing decodes
  put32(eight, 0, 8 | 0x08000000u);
  std::vector<u8> shortL = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  put32(shortL, 8, 4 | 0x08000000u);  // L = 4 < H = 8: the stream ends before it starts
  put32(shortL, 12, 5);
  struct Case {
    const char* name;
    std::vector<u8> in;
  };
  for (const Case& c : {
           Case{"empty stream", eight},
           Case{"L below H", shortL},
           Case{"growth one byte more than the stream fills", withFooter(abcStream(), 21 - 14 + 1)},
           Case{"growth one byte less than the stream fills", withFooter(abcStream(), 21 - 14 - 1)},
           Case{"growth far beyond the stream", withFooter(abcStream(), 200u << 20)},
           Case{"a reference into the uncompressed part", withFooter(abcStream(), 21 - 14 - 1, 3)},
       })
    EXPECT_FALSE(decodeCodeBin(c.in, out)) << c.name;
  // The same stream with the right growth and an uncompressed prefix before it decodes.
  std::vector<u8> prefixed = withFooter(abcStream(), 21 - 14, 5);
  ASSERT_TRUE(decodeCodeBin(prefixed, out));
  ASSERT_EQ(out.size(), 26u);
  EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + 5), std::vector<u8>(5, 0xEE));
  for (size_t i = 5; i < 26; i++) EXPECT_EQ(out[i], "abc"[(i - 5) % 3]) << i;
}

TEST(CodeDecoder, OverlappingBackReferenceRepeats) {
  std::vector<u8> in = withFooter(abcStream(), 21 - 14);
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
  EXPECT_TRUE(decodeCodeBin(withFooter(abcStream(), 21 - 14), out));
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
  // One full group (three literals, five references of 18 at distance 3: 93 bytes), then one
  // more byte, the stream's first: read last, it would be a flag byte of references from
  // nowhere, but the stream's first byte is never used.
  std::vector<u8> fwd = {0x1F, 'c', 'b', 'a'};
  for (int i = 0; i < 5; i++) fwd.insert(fwd.end(), {(18 - 3) << 4, 0});
  fwd.push_back(0xFF);
  std::vector<u8> in = withFooter({fwd.rbegin(), fwd.rend()}, 93 - 23);
  std::vector<u8> out;
  ASSERT_TRUE(decodeCodeBin(in, out));
  ASSERT_EQ(out.size(), 93u);
  for (size_t i = 0; i < 93; i++) EXPECT_EQ(out[i], "abc"[i % 3]) << i;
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
