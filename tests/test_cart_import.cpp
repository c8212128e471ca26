#include <gtest/gtest.h>

#include "tests/helpers.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include "cart_helpers.h"
#include "core/cart/info.h"
#include "core/game.h"
#include "core/util/sha256.h"

using namespace carttest;

namespace {

using testutil::put32;
using testutil::put64;

struct Imported {
  bool ok;
  std::string error;
  cart::Info info;
};

Imported importInto(const fs::path& image, const fs::path& dest,
                    const cart::ImportProgress& progress = {}) {
  Imported r;
  r.ok = cart::import(image, progress, r.info, r.error, dest, false);
  return r;
}

TEST(Import, WritesTheGameFolder) {
  fs::path dir = scratch();
  cart::ImageSpec spec = goodSpec();
  cart::BuiltImage img = cart::buildImage(spec);
  fs::path image = writeImage(dir, img.bytes);
  std::vector<std::string> stages;
  u64 lastDone = 0, lastTotal = 0;
  auto r = importInto(image, dir / "game", [&](u64 done, u64 total, const std::string& stage) {
    EXPECT_GE(done, lastDone);
    lastDone = done;
    lastTotal = total;
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    return true;
  });
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(stages, (std::vector<std::string>{"Checking the game code", "Copying the game files"}));
  u64 exefsFiles = 0;
  for (auto& f : img.exefsFiles) exefsFiles += f.second;
  EXPECT_EQ(lastDone, exefsFiles + spec.level3.size());
  EXPECT_EQ(lastTotal, rd32(img.bytes.data() + img.ncchOffset + 0x1A4) * 512ull +
                           rd32(img.bytes.data() + img.ncchOffset + 0x1B4) * 512ull);

  fs::path g = dir / "game";
  EXPECT_EQ(cart::readTestFile(g / "code.bin"), spec.code);
  EXPECT_EQ(cart::readTestFile(g / "romfs.bin"), spec.level3);
  EXPECT_EQ(cart::readTestFile(g / "icon.bin"), spec.exefsFiles[0].second);
  EXPECT_EQ(cart::readTestFile(g / "banner.bin"), spec.exefsFiles[1].second);
  EXPECT_EQ(cart::readTestFile(g / "exheader.bin"), img.exheader);
  EXPECT_FALSE(fs::exists(g / "logo.bin"));
  EXPECT_FALSE(fs::exists(dir / "game.partial"));

  u8 digest[32];
  std::string sha = hex(sha256(digest, spec.code.data(), spec.code.size()), 32);
  std::string prefix = game::kProductPrefix;
  char title[17];
  std::snprintf(title, sizeof title, "%016llX", static_cast<unsigned long long>(game::kTitleId));
  std::string want = "source=" + narrow(image.wstring()) + "\nproductCode=" + prefix +
                     "P\nregion=Europe\ntitleId=" + title +
                     "\nappName=TestApp\nsdkVersion=\ncodeSize=6000\n"
                     "codeSha256=" +
                     sha +
                     "\nknownBuild=0\ntextAddr=1048576\ntextSize=4096\nroSize=0\ndataSize=0\n"
                     "bssSize=0\nromfsSize=12144\nromfsFiles=2\nfileSize=" +
                     std::to_string(img.bytes.size()) + "\n";
  EXPECT_EQ(readText(g / "game.ini"), want);
  EXPECT_EQ(r.info.codeSha256, sha);
  EXPECT_EQ(r.info.romfsFiles, 2u);
}

TEST(Import, BareNcchWithPlainRegionAndBigMediaUnit) {
  fs::path dir = scratch();
  cart::ImageSpec spec = goodSpec();
  spec.ncsd = false;
  spec.mediaUnitExponent = 1;
  spec.plainRegion = "xx[SDK+X:CTR_SDK-9_9_9]";
  fs::path image = writeImage(dir, cart::buildImage(spec).bytes, "image.cxi");
  auto r = importInto(image, dir / "game");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.info.sdkVersion, "CTR_SDK-9_9_9");
  EXPECT_EQ(cart::readTestFile(dir / "game" / "code.bin"), spec.code);
}

TEST(Import, UncompressedCodeAndStoppedProgress) {
  fs::path dir = scratch();
  cart::ImageSpec spec = goodSpec();
  spec.compressCode = false;
  fs::path image = writeImage(dir, cart::buildImage(spec).bytes);
  auto r = importInto(image, dir / "game");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(cart::readTestFile(dir / "game" / "code.bin"), spec.code);
  auto before = snapshot(dir / "game");
  auto stopped =
      importInto(image, dir / "game", [](u64, u64, const std::string&) { return false; });
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.error, "The import was stopped.");
  EXPECT_EQ(snapshot(dir / "game"), before);
  EXPECT_FALSE(fs::exists(dir / "game.partial"));
}

// Each damaged image fails with its sentence, leaves no staging folder, and leaves the game
// folder of an earlier import as it was.
struct Damage {
  const char* name;
  std::function<void(cart::ImageSpec&)> spec;    // before building
  std::function<void(cart::BuiltImage&)> bytes;  // after building
  std::string message;
};

TEST(Import, DamagedImagesFailAndChangeNothing) {
  const std::string prefix = game::kProductPrefix;
  auto none = [](cart::ImageSpec&) {};
  std::vector<Damage> cases = {
      {"extended header", none, [](cart::BuiltImage& b) { b.bytes[b.exheaderOffset + 0x40] ^= 1; },
       "The extended header does not match its checksum. The image is damaged, or it is encrypted "
       "although it "
       "says it is not."},
      {"extended header size", none,
       [](cart::BuiltImage& b) { put32(b.bytes, b.ncchOffset + 0x180, 0x200); },
       "The extended header of the game has an unexpected size."},
      {"ExeFS header", none, [](cart::BuiltImage& b) { b.bytes[b.exefsOffset + 0xA0] ^= 1; },
       "The ExeFS header does not match its checksum: the image is damaged."},
      {".code", none, [](cart::BuiltImage& b) { b.bytes[b.exefsFiles[0].first + 5] ^= 1; },
       "The ExeFS file .code does not match its checksum."},
      {"icon", none, [](cart::BuiltImage& b) { b.bytes[b.exefsFiles[1].first + 100] ^= 1; },
       "The ExeFS file icon does not match its checksum."},
      {"RomFS header", none, [](cart::BuiltImage& b) { b.bytes[b.romfsOffset + 0x58] ^= 1; },
       "The RomFS header does not match its checksum: the image is damaged."},
      {"master hash", none,
       [](cart::BuiltImage& b) {
         b.bytes[b.romfsOffset + 0x60] ^= 1;
         cart::rehashHeaders(b);
       },
       "The RomFS (level 1) does not match its checksum: the image is damaged."},
      {"level 1", none,
       [](cart::BuiltImage& b) { b.bytes[b.romfsOffset + b.romfs.level1Offset + 3] ^= 1; },
       "The RomFS (level 1) does not match its checksum: the image is damaged."},
      {"level 2", none,
       [](cart::BuiltImage& b) { b.bytes[b.romfsOffset + b.romfs.level2Offset + 40] ^= 1; },
       "The RomFS (level 2) does not match its checksum: the image is damaged."},
      {"level 3", none,
       [](cart::BuiltImage& b) { b.bytes[b.romfsOffset + b.romfs.level3Offset + 9000] ^= 1; },
       "The RomFS (game files) does not match its checksum: the image is damaged."},
      {"level 3 padding", none,
       [](cart::BuiltImage& b) { b.bytes[b.romfsOffset + b.romfs.level3Offset + 12144 + 7] ^= 1; },
       "The RomFS (game files) does not match its checksum: the image is damaged."},
      {"truncated", none, [](cart::BuiltImage& b) { b.bytes.pop_back(); },
       "The cartridge image is shorter than its header says. The dump may be incomplete."},
      {"511 bytes", none, [](cart::BuiltImage& b) { b.bytes.resize(511); },
       "The file is too small to be a 3DS cartridge image."},
      {"another game",
       [](cart::ImageSpec& s) { s.productCode = "CTR-P-XYZJ"; },
       {},
       "This image is CTR-P-XYZJ (Japan), not Fenwaring / Brindlewick. Corvala is made for that "
       "game only."},
      {"8-character product code",
       [&](cart::ImageSpec& s) { s.productCode = prefix.substr(0, 8); },
       {},
       "This image is " + prefix.substr(0, 8) +
           " (Unknown), not Fenwaring / Brindlewick. Corvala is made for "
           "that game only."},
      {"encrypted", [](cart::ImageSpec& s) { s.contentFlags = 0; },
       [](cart::BuiltImage& b) {
         for (size_t i = 0; i < 2048; i++) b.bytes[b.exheaderOffset + i] ^= u8(i * 7 + 1);
       },
       "This cartridge image is encrypted. Corvala reads decrypted images only: please open a "
       "decrypted dump of "
       "your own cartridge."},
      {"bad compressed code",
       [](cart::ImageSpec& s) {
         std::vector<u8> bad(64, 0x80);  // back references from nowhere
         put32(bad, 56, 56 | 0x08000000u);
         put32(bad, 60, 1000);
         s.storedCodeOverride = bad;
       },
       {},
       "The game code could not be decompressed."},
      {"no code",
       [](cart::ImageSpec& s) {
         s.storedCodeOverride = {};
         s.code = {};
         s.compressCode = false;
       },
       {},
       "The image holds no game code."},
      {"IVFC magic", none,
       [](cart::BuiltImage& b) {
         b.bytes[b.romfsOffset] = 'X';
         cart::rehashHeaders(b);
       },
       "The RomFS of the game is missing or damaged."},
      {"huge block size", none,
       [](cart::BuiltImage& b) {
         b.bytes[b.romfsOffset + 0x4C] = 62;
         cart::rehashHeaders(b);
       },
       "The RomFS hash tree is damaged."},
      {"level 3 size wraps", none,
       [](cart::BuiltImage& b) {
         put64(b.bytes, b.romfsOffset + 0x44, ~u64(0) - 100);
         cart::rehashHeaders(b);
       },
       "The RomFS hash tree is damaged."},
      {"level 2 too big", none,
       [](cart::BuiltImage& b) {
         put64(b.bytes, b.romfsOffset + 0x2C, (u64(256) << 20) + 1);
         cart::rehashHeaders(b);
       },
       "The RomFS hash tree is damaged."},
      {"master hash too big", none,
       [](cart::BuiltImage& b) {
         put32(b.bytes, b.romfsOffset + 0x08, 0x10001);
         cart::rehashHeaders(b);
       },
       "The RomFS hash tree is damaged."},
      {"ExeFS file too big", none,
       [](cart::BuiltImage& b) {
         put32(b.bytes, b.exefsOffset + 16 + 12, 0xFFFFFFF0u);
         cart::rehashHeaders(b);
       },
       "The ExeFS file icon is larger than any game file can be: the image is damaged."},
      {"ExeFS file past the end", none,
       [](cart::BuiltImage& b) {
         put32(b.bytes, b.exefsOffset + 16 + 8, 0x7FFFFFF0u);
         cart::rehashHeaders(b);
       },
       "The ExeFS file icon could not be read."},
  };

  fs::path dir = scratch();
  cart::ImageSpec good = goodSpec();
  good.appName = "Earlier";
  fs::path goodImage = writeImage(dir, cart::buildImage(good).bytes, "earlier.3ds");
  auto first = importInto(goodImage, dir / "game");
  ASSERT_TRUE(first.ok) << first.error;
  const auto before = snapshot(dir / "game");
  ASSERT_EQ(before.size(), 6u);

  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    cart::ImageSpec spec = goodSpec();
    if (d.spec) d.spec(spec);
    cart::BuiltImage img = cart::buildImage(spec);
    if (d.bytes) d.bytes(img);
    fs::path image = writeImage(dir, img.bytes);
    auto r = importInto(image, dir / "game");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, d.message);
    EXPECT_FALSE(fs::exists(dir / "game.partial"));
    EXPECT_FALSE(fs::exists(dir / "game.old"));
    EXPECT_EQ(snapshot(dir / "game"), before);
  }
}

TEST(Import, ReplacesAnOldGameOnlyOnceTheNewOneIsComplete) {
  fs::path dir = scratch();
  cart::ImageSpec a = goodSpec();
  a.appName = "First";
  cart::ImageSpec b = goodSpec();
  b.appName = "Second";
  ASSERT_TRUE(importInto(writeImage(dir, cart::buildImage(a).bytes, "a.3ds"), dir / "game").ok);
  auto r = importInto(writeImage(dir, cart::buildImage(b).bytes, "b.3ds"), dir / "game");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(readText(dir / "game" / "game.ini").find("appName=Second\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "game.old"));
  EXPECT_FALSE(fs::exists(dir / "game.partial"));
  // A leftover staging folder of an interrupted import is cleared; a trailing separator on the
  // destination names the same folder.
  fs::create_directories(dir / "game.partial");
  ASSERT_TRUE(cart::writeWholeFile(dir / "game.partial" / "code.bin", "x", 1));
  r = importInto(dir / "a.3ds", (dir / "game") / "");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(readText(dir / "game" / "game.ini").find("appName=First\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "game.partial"));
}

// When the new folder cannot be put in place, the old game stays where it was (or, when even
// the move back fails, complete beside it) and the new one stays in the staging folder.
TEST(Import, AFailedRenameKeepsTheOldGame) {
  struct Case {
    const char* name;
    const char* failFrom;  // renames from a folder of this name fail
    const char* failTo;    // and renames to a folder of this name
    bool oldAtDest;        // the old game is afterwards at the destination, else in game.old
  };
  static const char* s_failFrom = "";
  static const char* s_failTo = "";
  static const auto s_rename = cart::testseam::g_renameFolder;
  struct Restore {
    ~Restore() { cart::testseam::g_renameFolder = s_rename; }
  } restore;
  cart::testseam::g_renameFolder = [](const fs::path& from, const fs::path& to,
                                      std::error_code& ec) {
    if (from.filename() == s_failFrom || to.filename() == s_failTo) {
      ec = std::make_error_code(std::errc::permission_denied);
      return;
    }
    s_rename(from, to, ec);
  };
  const std::string why = "The game files could not be moved into place: " +
                          std::make_error_code(std::errc::permission_denied).message();

  fs::path dir = scratch();
  cart::ImageSpec a = goodSpec();
  a.appName = "First";
  cart::ImageSpec b = goodSpec();
  b.appName = "Second";
  const fs::path first = writeImage(dir, cart::buildImage(a).bytes, "a.3ds");
  const fs::path second = writeImage(dir, cart::buildImage(b).bytes, "b.3ds");
  for (const Case& c :
       {Case{"into place", "game.partial", "", true}, Case{"aside", "game", "", true},
        Case{"into place and back", "", "game", false}}) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    for (const char* f : {"game", "game.partial", "game.old"}) fs::remove_all(dir / f, ec);
    s_failFrom = s_failTo = "";
    ASSERT_TRUE(importInto(first, dir / "game").ok);
    const auto old = snapshot(dir / "game");
    s_failFrom = c.failFrom;
    s_failTo = c.failTo;
    auto r = importInto(second, dir / "game");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, why);
    EXPECT_EQ(snapshot(dir / (c.oldAtDest ? "game" : "game.old")), old);
    EXPECT_EQ(fs::exists(dir / "game.old"), !c.oldAtDest);
    EXPECT_NE(readText(dir / "game.partial" / "game.ini").find("appName=Second\n"),
              std::string::npos);
    // The next import clears the staging folder and goes through.
    s_failFrom = s_failTo = "";
    r = importInto(second, dir / "game");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(readText(dir / "game" / "game.ini").find("appName=Second\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "game.partial"));
  }
}

TEST(Import, NeverDeletesAFolderThatIsNotAGameFolder) {
  fs::path dir = scratch();
  fs::path image = writeImage(dir, cart::buildImage(goodSpec()).bytes);
  struct Case {
    const char* name;
    fs::path folder;  // where the user's file lies
    const char* file;
  };
  for (const Case& c : {Case{"destination", dir / "docs", "notes.txt"},
                        Case{"destination without game.ini", dir / "docs", "code.bin"},
                        Case{"staging folder", dir / "docs.partial", "mine.txt"},
                        Case{"aside folder", dir / "docs.old", "mine.txt"}}) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(dir / "docs", ec);
    fs::remove_all(dir / "docs.partial", ec);
    fs::remove_all(dir / "docs.old", ec);
    fs::create_directories(c.folder);
    ASSERT_TRUE(cart::writeWholeFile(c.folder / c.file, "keep", 4));
    fs::create_directories(c.folder / "sub");
    auto before = snapshot(dir);
    auto r = importInto(image, dir / "docs");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("The folder "), std::string::npos) << r.error;
    EXPECT_EQ(snapshot(dir), before);
  }
  // An empty folder is fine.
  std::error_code ec;
  fs::remove_all(dir / "docs.old", ec);
  fs::create_directories(dir / "empty");
  auto r = importInto(image, dir / "empty");
  EXPECT_TRUE(r.ok) << r.error;
}

TEST(Import, AllTenExeFsEntriesAreCheckedAndOnlyKnownNamesWritten) {
  fs::path dir = scratch();
  cart::ImageSpec spec = goodSpec();
  spec.exefsFiles.clear();
  for (int i = 1; i <= 7; i++)
    spec.exefsFiles.push_back({"x" + std::to_string(i), std::vector<u8>(100 * i, u8(i))});
  spec.exefsFiles.push_back({"logo", std::vector<u8>(777, 'L')});
  spec.exefsFiles.push_back({"other", std::vector<u8>(555, 'O')});  // entry 9
  cart::BuiltImage img = cart::buildImage(spec);
  ASSERT_EQ(img.exefsFiles.size(), 10u);
  u64 lastDone = 0;
  auto r = importInto(writeImage(dir, img.bytes), dir / "game",
                      [&](u64 done, u64, const std::string& stage) {
                        if (stage == "Checking the game code") lastDone = done;
                        return true;
                      });
  ASSERT_TRUE(r.ok) << r.error;
  u64 sum = 0;
  for (auto& f : img.exefsFiles) sum += f.second;
  EXPECT_EQ(lastDone, sum);
  EXPECT_EQ(cart::readTestFile(dir / "game" / "logo.bin"), spec.exefsFiles[7].second);
  std::error_code ec;
  size_t files = 0;
  for (auto& e : fs::directory_iterator(dir / "game", ec)) (void)e, files++;
  EXPECT_EQ(files, 5u);  // exheader, code, logo, romfs, game.ini

  img.bytes[img.exefsFiles[9].first + 10] ^= 1;
  auto bad = importInto(writeImage(dir, img.bytes), dir / "game");
  EXPECT_EQ(bad.error, "The ExeFS file other does not match its checksum.");
}

TEST(Import, ExeFsWithoutAHashRegionSkipsTheHeaderCheck) {
  fs::path dir = scratch();
  cart::BuiltImage img = cart::buildImage(goodSpec());
  put32(img.bytes, img.ncchOffset + 0x1A8, 0);
  img.bytes[img.exefsOffset + 0xA0] ^= 1;  // reserved bytes: only the header hash covers them
  auto r = importInto(writeImage(dir, img.bytes), dir / "game");
  EXPECT_TRUE(r.ok) << r.error;
}

TEST(Import, RefusesAFileAsDestination) {
  fs::path dir = scratch();
  fs::path image = writeImage(dir, cart::buildImage(goodSpec()).bytes);
  ASSERT_TRUE(cart::writeWholeFile(dir / "game", "mine", 4));
  auto r = importInto(image, dir / "game");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error,
            "The destination " + narrow((dir / "game").wstring()) + " is a file, not a folder.");
  EXPECT_EQ(readText(dir / "game"), "mine");
  EXPECT_FALSE(fs::exists(dir / "game.partial"));
}

#ifndef _WIN32
TEST(Import, ALinkedGameFolderIsReplacedByTheNewFolderAndItsTargetKept) {
  fs::path dir = scratch();
  fs::path image = writeImage(dir, cart::buildImage(goodSpec()).bytes);
  ASSERT_TRUE(importInto(image, dir / "elsewhere").ok);
  auto target = snapshot(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "game");
  auto r = importInto(image, dir / "game");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(fs::is_symlink(dir / "game"));
  EXPECT_EQ(snapshot(dir / "game"), target);
  EXPECT_EQ(snapshot(dir / "elsewhere"), target);
  // A link to a folder of the user's is refused like the folder itself.
  ASSERT_TRUE(cart::writeWholeFile(dir / "elsewhere" / "diary.txt", "x", 1));
  fs::remove_all(dir / "game");
  fs::create_directory_symlink(dir / "elsewhere", dir / "game");
  EXPECT_FALSE(importInto(image, dir / "game").ok);
  EXPECT_TRUE(fs::is_symlink(dir / "game"));
}
#endif

TEST(Import, LargeRomfsInRunsAndBlocksOfEverySize) {
  // 9 MiB of level 3 crosses the 4 MiB runs of 4 KiB blocks, takes 8 MiB blocks one at a time,
  // and ends inside a block either way.
  fs::path dir = scratch();
  std::vector<u8> big(9 * 1048576 + 123);
  u32 x = 1;
  for (auto& b : big) b = u8((x = x * 1664525u + 1013904223u) >> 24);
  for (unsigned power : {9u, 12u, 23u}) {
    SCOPED_TRACE(power);
    cart::ImageSpec spec = goodSpec();
    spec.level3 = cart::buildRomfsLevel3({{"big.bin", big}});
    spec.romfsBlockPower = power;
    cart::BuiltImage img = cart::buildImage(spec);
    u64 calls = 0;
    auto r = importInto(writeImage(dir, img.bytes), dir / "game",
                        [&](u64, u64, const std::string& stage) {
                          calls += stage == "Copying the game files";
                          return true;
                        });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.info.romfsSize, spec.level3.size());
    EXPECT_EQ(r.info.romfsFiles, 1u);
    EXPECT_EQ(cart::readTestFile(dir / "game" / "romfs.bin"), spec.level3);
    EXPECT_EQ(calls, power == 23 ? 2u : 3u);  // runs of up to 4 MiB, or one 8 MiB block each
    // A damaged byte in the last, partial block is still found.
    img.bytes[img.romfsOffset + img.romfs.level3Offset + spec.level3.size() - 1] ^= 1;
    auto bad = importInto(writeImage(dir, img.bytes), dir / "game");
    EXPECT_EQ(bad.error,
              "The RomFS (game files) does not match its checksum: the image is damaged.");
  }
}

TEST(Import, RomfsFileCountWalksTheTable) {
  fs::path dir = scratch();
  struct Case {
    std::vector<cart::RomfsFile> files;
    u32 want;
  };
  for (const Case& c : {Case{{{"abcde", std::vector<u8>(10, 1)}}, 1},
                        Case{{{"a", {1}}, {"bb", {2}}, {"ccc", {3}}}, 3}}) {
    cart::ImageSpec spec = goodSpec();
    spec.level3 = cart::buildRomfsLevel3(c.files);
    auto r = importInto(writeImage(dir, cart::buildImage(spec).bytes), dir / "game");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.info.romfsFiles, c.want);
  }
  // A table of 31 bytes counts nothing.
  cart::ImageSpec spec = goodSpec();
  spec.level3 = cart::buildRomfsLevel3({{"a", {1}}});
  put32(spec.level3, 0x20, 31);
  auto r = importInto(writeImage(dir, cart::buildImage(spec).bytes), dir / "game");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.info.romfsFiles, 0u);
}

}  // namespace
