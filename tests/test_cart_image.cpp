/*
 * Builds cartridge images in memory, alters single header fields or bytes, and checks what
 * cart::inspectImage reads from them or which sentence it fails with. Each image goes through
 * probe, which writes it to a scratch folder and hands back the result flag, the error and the
 * info together. The last two tests need no image: they call the region lookup and the key=value
 * text functions directly.
 */
#include <gtest/gtest.h>

#include "tests/helpers.h"

#include "cart_helpers.h"
#include "core/cart/image.h"
#include "core/cart/info.h"

using namespace carttest;

namespace {

using testutil::put32;

struct Probe {
  bool ok;
  std::string error;
  cart::Info info;
};

Probe probe(const std::vector<u8>& bytes) {
  fs::path dir = scratch();
  Probe p;
  p.ok = cart::inspectImage(writeImage(dir, bytes), p.info, p.error);
  return p;
}

TEST(ImageHeaders, ReadsAWholeCartridgeAndABarePartition) {
  for (bool ncsd : {true, false}) {
    cart::ImageSpec spec = goodSpec();
    spec.ncsd = ncsd;
    spec.version = 0x1234;
    spec.makerCode = "7Q";
    spec.cryptoMethod = 5;
    auto p = probe(cart::buildImage(spec).bytes);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.info.productCode, spec.productCode);
    EXPECT_EQ(p.info.region, "Europe");
    EXPECT_EQ(p.info.titleId, game::kTitleId);
    EXPECT_EQ(p.info.version, 0x1234);
    EXPECT_EQ(p.info.makerCode, "7Q");
    EXPECT_EQ(p.info.cryptoMethod, 5u);
    EXPECT_FALSE(p.info.encrypted);
  }
}

TEST(ImageHeaders, NcsdMediaUnitExponentPlacesThePartition) {
  cart::ImageSpec spec = goodSpec();
  spec.mediaUnitExponent = 1;
  cart::BuiltImage img = cart::buildImage(spec);
  // The field at 0x120 counts media units. Exponent 1 makes a unit 512 << 1 = 1024 bytes, so the
  // field times 1024 must give the builder's byte offset.
  EXPECT_EQ(rd32(img.bytes.data() + 0x120) * 1024ull, img.ncchOffset);
  EXPECT_TRUE(probe(img.bytes).ok);
}

TEST(ImageHeaders, Failures) {
  cart::BuiltImage img = cart::buildImage(goodSpec());
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    std::string message;
  };
  std::vector<u8> noPartition = img.bytes;
  // The partition's offset at 0x120 stays as it was; a length of zero at 0x124 alone makes it
  // count as absent.
  put32(noPartition, 0x124, 0);
  std::vector<u8> notCart(4096, 0);
  std::vector<u8> badNcch = img.bytes;
  // Breaks the partition's own magic while the outer header stays intact, so the message must
  // blame the partition and not the kind of file.
  badNcch[img.ncchOffset + 0x100] = 'X';
  std::vector<u8> exact = img.bytes;  // the RomFS ends exactly at the image's end
  std::vector<u8> oneMore = img.bytes;
  // 0x1B4 holds the RomFS length in media units. As the RomFS ends with the file, one more unit
  // reaches past the end.
  put32(oneMore, img.ncchOffset + 0x1B4, rd32(oneMore.data() + img.ncchOffset + 0x1B4) + 1);
  std::vector<u8> hugeOffset = img.bytes;  // offset x media unit would wrap 64 bits
  // Exponent 40 makes a unit 512 << 40 = 2^49 bytes.
  hugeOffset[img.ncchOffset + 0x18E] = 40;
  std::vector<Case> cases = {
      {"511 bytes", std::vector<u8>(img.bytes.begin(), img.bytes.begin() + 511),
       "The file is too small to be a 3DS cartridge image."},
      {"not a cartridge", notCart,
       "This is not a 3DS cartridge image (.3ds / .cci / .cxi). Dumps of other systems, or .cia "
       "installation "
       "packages, are not supported."},
      {"no partition", noPartition, "The cartridge image has no game partition."},
      {"bad partition", badNcch, "The game partition of the image is damaged."},
      {"RomFS one unit longer", oneMore,
       "The cartridge image is shorter than its header says. The dump may be incomplete."},
      {"huge media unit", hugeOffset,
       "The cartridge image is shorter than its header says. The dump may be incomplete."},
      {"exact", exact, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = probe(c.bytes);
    EXPECT_EQ(p.ok, c.message.empty());
    EXPECT_EQ(p.error, c.message);
  }
  cart::Info info;
  // Preset to show that a file that cannot be opened leaves the caller's info alone.
  info.appName = "untouched";
  std::string error;
  EXPECT_FALSE(cart::inspectImage(scratch() / "missing.3ds", info, error));
  EXPECT_EQ(error, "The file could not be opened.");
  EXPECT_EQ(info.appName, "untouched");
}

TEST(ImageHeaders, EncryptedFlagAndPlainImageDetection) {
  cart::ImageSpec spec = goodSpec();
  spec.contentFlags = 0x20;  // crypto on, seed
  cart::BuiltImage img = cart::buildImage(spec);
  auto plain = probe(img.bytes);
  ASSERT_TRUE(plain.ok);
  EXPECT_FALSE(plain.info.encrypted);  // the extended header matches its hash
  EXPECT_FALSE(plain.info.seed);
  std::vector<u8> scrambled = img.bytes;
  // One flipped byte breaks the hash, so now the header's claim of encryption is believed.
  scrambled[img.exheaderOffset + 3] ^= 0xFF;
  auto enc = probe(scrambled);
  EXPECT_TRUE(enc.info.encrypted);
  EXPECT_TRUE(enc.info.seed);
  std::vector<u8> otherSize = img.bytes;
  // A size other than 0x400 also keeps the header from counting as plain, though its bytes are
  // unchanged.
  put32(otherSize, img.ncchOffset + 0x180, 0x400 + 0x200);
  EXPECT_TRUE(probe(otherSize).info.encrypted);
}

TEST(ImageHeaders, SdkVersionFromThePlainRegion) {
  struct Case {
    std::string plain;
    size_t units;  // pad the plain region to this many 512-byte units
    std::string want;
  };
  // The text ends at the closing bracket or, without one, at the region's end: 512 - 2 leading
  // zeros - 9 characters = 501 zeros. A region of 127 units (65024 bytes) is searched, one of 128
  // (65536) gives an empty version.
  for (const Case& c :
       {Case{"ab[SDK+N:CTR_SDK-1_2_3]xx", 1, "CTR_SDK-1_2_3"},
        Case{std::string("\0\0CTR_SDK-7", 11), 1,
             std::string("CTR_SDK-7") + std::string(501, '\0')},
        Case{"[CTR_SDK-9_9]", 127, "CTR_SDK-9_9"}, Case{"[CTR_SDK-9_9]", 128, ""}}) {
    cart::ImageSpec spec = goodSpec();
    spec.plainRegion = c.plain;
    spec.plainRegion.resize(c.units * 512, '\0');
    auto p = probe(cart::buildImage(spec).bytes);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.info.sdkVersion, c.want);
  }
}

TEST(GameIni, RegionNames) {
  struct Case {
    const char* code;
    const char* region;
  };
  // The tenth character decides, with its case. CTR-P-ABC ends in C but has nine characters, so it
  // is Unknown and not China.
  for (const Case& c :
       {Case{"CTR-P-ABCJ", "Japan"}, Case{"CTR-P-ABCj", "Unknown"}, Case{"CTR-P-ABCE", "America"},
        Case{"CTR-P-ABCZ", "Europe (multi-language)"}, Case{"CTR-P-ABCC", "China"},
        Case{"CTR-P-ABCK", "Korea"}, Case{"CTR-P-ABCD", "Unknown"}, Case{"CTR-P-ABC", "Unknown"},
        Case{"CTR-P-ABC1", "Unknown"}})
    EXPECT_EQ(cart::regionName(c.code), c.region) << c.code;
}

TEST(GameIni, LinesAndNumbers) {
  // The first = splits a line, a repeated key keeps its last value, and the final line needs no
  // line feed. Negative, missing and overflowing numbers read as 0.
  auto keys = cart::parseIni(
      "a=b=c\n=empty\nnoequals\ncodeSize=1\ncodeSize=2\nn=123\r\nneg=-5\nbig="
      "99999999999999999999999\nlast=x");
  EXPECT_EQ(keys["a"], "b=c");
  EXPECT_EQ(keys[""], "empty");
  EXPECT_EQ(keys.count("noequals"), 0u);
  EXPECT_EQ(cart::iniNumber(keys, "codeSize"), 2u);
  EXPECT_EQ(cart::iniNumber(keys, "n"), 123u);
  EXPECT_EQ(cart::iniNumber(keys, "neg"), 0u);
  EXPECT_EQ(cart::iniNumber(keys, "missing"), 0u);
  EXPECT_EQ(cart::iniNumber(keys, "big"), 0u);
  EXPECT_EQ(keys["last"], "x");

  std::string text;
  cart::appendIniLine("source", std::string(600, 's'), text);
  cart::appendIniLine("productCode", std::string("AB\0CD", 5), text);
  // Lines are cut to 511 bytes with the line feed: "source=" (7) + 503 of the 600 characters + 1.
  // The second value stops at its zero byte: 12 + 2 + 1 = 15.
  ASSERT_EQ(text.size(), 511u + 15u);
  EXPECT_EQ(text[510], '\n');
  EXPECT_EQ(text.substr(511), "productCode=AB\n");
  EXPECT_EQ(cart::parseIni(text)["productCode"], "AB");
}

}  // namespace
