/*
 * Runs cart::import on built images against real folders and checks the game folder it leaves, the
 * sentence it fails with, and the folders beside it. A successful run fills game.partial, flushes
 * it, moves an earlier game to game.old, renames the staging folder to game and then clears the
 * old one, with game.lock held against a second import. Tests compare snapshots taken before and
 * after a run to show that a failure changed nothing. The seams in cart::ImportOptions for
 * flushing, renaming and removing let a test fail or stop the run at a chosen step. The last tests
 * start import_child as a second process to meet the lock from outside.
 */
#include <gtest/gtest.h>

#include "tests/helpers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves the declaration of environ to the program. startImport hands it to posix_spawn, so
// the child runs with this process's environment.
extern char** environ;
#endif

#include "cart_helpers.h"
#include "core/cart/image.h"
#include "core/cart/info.h"
#include "core/game.h"
#include "core/host/lock.h"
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

// Calls the overload without seams. Tests that must watch or break a flush, rename or removal fill
// a cart::ImportOptions and call cart::import themselves.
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
    // The value carries over from one stage to the next, so progress may not fall back to zero
    // when the copying starts.
    EXPECT_GE(done, lastDone);
    lastDone = done;
    lastTotal = total;
    // Records a stage only when it changes, which turns many calls into the list of stages in
    // order. A stage that came back later would show up as an extra entry.
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    return true;
  });
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(stages, (std::vector<std::string>{"Checking the game code", "Copying the game files"}));
  // Done counts the bytes of the ExeFS files and of level 3. The total comes from the two region
  // lengths in the partition header, in units of 512 bytes, which also cover headers, hash levels
  // and padding. The last done value is therefore not expected to equal the total.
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
  // This image has no logo entry, so no logo.bin may appear.
  // AllTenExeFsEntriesAreCheckedAndOnlyKnownNamesWritten covers an image that has one.
  EXPECT_FALSE(fs::exists(g / "logo.bin"));
  EXPECT_FALSE(fs::exists(dir / "game.partial"));

  u8 digest[32];
  // The hash is taken over spec.code, the same bytes code.bin must hold, and not over the entry as
  // the ExeFS stores it.
  std::string sha = hex(sha256(digest, spec.code.data(), spec.code.size()), 32);
  std::string prefix = game::kProductPrefix;
  // Sixteen hexadecimal digits, padded with zeros, and the closing zero byte need 17 characters.
  char title[17];
  std::snprintf(title, sizeof title, "%016llX", static_cast<unsigned long long>(game::kTitleId));
  // Compared as one text, so the order of the 17 keys is fixed along with their values, and fields
  // that are empty or zero must still be written. The P that ends the product code is what gives
  // region=Europe.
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
  // Without the outer header the partition starts at the beginning of the file, while its offsets
  // count units of 512 << 1 = 1024 bytes. Reading code.bin back correctly needs both to be
  // handled.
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
  // The entry is stored as it is, so the import has to copy it instead of running the
  // decompressor, and code.bin must still equal spec.code.
  spec.compressCode = false;
  fs::path image = writeImage(dir, cart::buildImage(spec).bytes);
  auto r = importInto(image, dir / "game");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(cart::readTestFile(dir / "game" / "code.bin"), spec.code);
  // Taken after the good import. Returning false from the progress callback must end the second
  // run before the swap, so the same snapshot has to come out again.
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
  // Used as the trace label, so a failing case can be found in the test output.
  const char* name;
  // Alters the description, and the builder then makes an image from it with matching checksums.
  // An empty function is skipped, which the cases that use {} for bytes rely on in the same way.
  std::function<void(cart::ImageSpec&)> spec;    // before building
  // Alters finished bytes, so the checksums stored over them stop matching unless the case calls
  // cart::rehashHeaders afterwards.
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
         // This byte belongs to the master hash, which the RomFS header checksum covers too.
         // Rehashing the headers makes that first check pass, so the fault surfaces one step
         // later, when level 1 is compared with the master hash.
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
         // contentFlags = 0 leaves the bit for unencrypted content clear, and scrambling the 2048
         // bytes at the extended header breaks its hash. The two together mean encrypted. The
         // first case has the same hash mismatch without the claim and gets the sentence about
         // damage instead.
         for (size_t i = 0; i < 2048; i++) b.bytes[b.exheaderOffset + i] ^= u8(i * 7 + 1);
       },
       "This cartridge image is encrypted. Corvala reads decrypted images only: please open a "
       "decrypted dump of "
       "your own cartridge."},
      {"bad compressed code",
       [](cart::ImageSpec& s) {
         // The footer gives L = 56 and H = 8 in a 64-byte entry, so 48 stream bytes follow an
         // 8-byte prefix. Read from the back, the first flag byte 0x80 announces a reference, and
         // its bytes 0x80 0x80 give distance 0x080 + 3 = 131 when nothing has been written yet.
         // The entry's checksum is right, so the decompressor is reached.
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
         // From here on the cases change header fields and then call cart::rehashHeaders. The
         // checksums pass, and the import has to judge the value itself instead of stopping at a
         // mismatch.
         b.bytes[b.romfsOffset] = 'X';
         cart::rehashHeaders(b);
       },
       "The RomFS of the game is missing or damaged."},
      {"huge block size", none,
       [](cart::BuiltImage& b) {
         // 0x4C holds the level 3 block size as a power of two, so 62 stands for blocks of 2^62
         // bytes. It must be refused before a buffer of that size is asked for.
         b.bytes[b.romfsOffset + 0x4C] = 62;
         cart::rehashHeaders(b);
       },
       "The RomFS hash tree is damaged."},
      {"level 3 size wraps", none,
       [](cart::BuiltImage& b) {
         // 0x44 holds the 64-bit size of level 3. The value is 2^64 - 101, and rounding it up to
         // whole blocks of 4096 bytes, for example, would wrap to 0 and look like an empty level.
         put64(b.bytes, b.romfsOffset + 0x44, ~u64(0) - 100);
         cart::rehashHeaders(b);
       },
       "The RomFS hash tree is damaged."},
      {"level 2 too big", none,
       [](cart::BuiltImage& b) {
         // 0x2C holds the size of level 2. The value is 256 MiB and one byte, 268435457.
         put64(b.bytes, b.romfsOffset + 0x2C, (u64(256) << 20) + 1);
         cart::rehashHeaders(b);
       },
       "The RomFS hash tree is damaged."},
      {"master hash too big", none,
       [](cart::BuiltImage& b) {
         // 0x08 holds the length of the master hash. 0x10001 is 65537, one byte more than 64 KiB.
         put32(b.bytes, b.romfsOffset + 0x08, 0x10001);
         cart::rehashHeaders(b);
       },
       "The RomFS hash tree is damaged."},
      {"ExeFS file too big", none,
       [](cart::BuiltImage& b) {
         // ExeFS entries take 16 bytes: a name of 8, then the offset at +8 and the size at +12.
         // Starting at 16 selects the second entry, icon, and gives it a size 16 bytes short of 4
         // GiB.
         put32(b.bytes, b.exefsOffset + 16 + 12, 0xFFFFFFF0u);
         cart::rehashHeaders(b);
       },
       "The ExeFS file icon is larger than any game file can be: the image is damaged."},
      {"ExeFS file past the end", none,
       [](cart::BuiltImage& b) {
         // Moves the offset of the icon to just below 2 GiB and leaves its size alone. The size
         // check passes, and the failure comes from reading past the end of the file.
         put32(b.bytes, b.exefsOffset + 16 + 8, 0x7FFFFFF0u);
         cart::rehashHeaders(b);
       },
       "The ExeFS file icon could not be read."},
  };

  fs::path dir = scratch();
  cart::ImageSpec good = goodSpec();
  // Gives the earlier game a name of its own, so a damaged image that still got through would
  // change the extended header and game.ini and show up in the snapshot.
  good.appName = "Earlier";
  fs::path goodImage = writeImage(dir, cart::buildImage(good).bytes, "earlier.3ds");
  auto first = importInto(goodImage, dir / "game");
  ASSERT_TRUE(first.ok) << first.error;
  const auto before = snapshot(dir / "game");
  // Six files: exheader, code, icon, banner, romfs and game.ini. The count keeps the later
  // comparisons from holding between two empty snapshots.
  ASSERT_EQ(before.size(), 6u);

  // The cases share one earlier game and do not restore it, so a change slipped in by one case
  // also fails those after it.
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
    // A failure has to come before the swap begins, so the old game may not have been moved aside
    // even for a while and left there.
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
  // Appending an empty path adds the trailing separator, and the filename of such a path is empty.
  // Building the staging name from it directly would give .partial inside the game folder instead
  // of game.partial beside it.
  r = importInto(dir / "a.3ds", (dir / "game") / "");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(readText(dir / "game" / "game.ini").find("appName=First\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "game.partial"));
}

// When the new folder cannot be put in place, the old game stays where it was (or, when even
// the move back fails, complete beside it, and the next import or the boot puts it back) and
// the staging folder goes.
TEST(Import, AFailedRenameKeepsTheOldGame) {
  struct Case {
    const char* name;
    const char* failFrom;  // renames from a folder of this name fail
    const char* failTo;    // and renames to a folder of this name
    bool oldAtDest;        // the old game is afterwards at the destination, else in game.old
  };
  const fs::path dir = scratch();
  // The seam below captures both names by reference, so assigning them switches the fault between
  // runs while options stays the same. An empty string matches no folder name here and so turns
  // the fault off.
  const char* failFrom = "";
  const char* failTo = "";
  cart::ImportOptions options;
  options.destination = dir / "game";
  options.renameFolder = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (from.filename() == failFrom || to.filename() == failTo) {
      // Sets the error and touches nothing, as a rename refused by the system would. The import
      // sees its failure through ec, not through an exception.
      ec = std::make_error_code(std::errc::permission_denied);
      return;
    }
    fs::rename(from, to, ec);
  };
  // The three cases expect the same sentence. When the move back fails as well, the reason
  // reported is still that of the move into place.
  const std::string why = "The game files could not be moved into place: " +
                          std::make_error_code(std::errc::permission_denied).message();

  cart::ImageSpec a = goodSpec();
  a.appName = "First";
  cart::ImageSpec b = goodSpec();
  b.appName = "Second";
  const fs::path first = writeImage(dir, cart::buildImage(a).bytes, "a.3ds");
  const fs::path second = writeImage(dir, cart::buildImage(b).bytes, "b.3ds");
  // In the first case game goes to game.old, the staging folder cannot move, and the way back
  // succeeds. In the second the first rename fails, so nothing has moved. In the third every
  // rename to game fails, the new folder's and the old one's return alike, and the old game stays
  // in game.old.
  for (const Case& c :
       {Case{"into place", "game.partial", "", true}, Case{"aside", "game", "", true},
        Case{"into place and back", "", "game", false}}) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The folders a case leaves would otherwise decide how the next one starts, so the three names
    // are cleared first.
    for (const char* f : {"game", "game.partial", "game.old"}) fs::remove_all(dir / f, ec);
    failFrom = failTo = "";
    ASSERT_TRUE(importInto(first, dir / "game").ok);
    const auto old = snapshot(dir / "game");
    failFrom = c.failFrom;
    failTo = c.failTo;
    Imported r;
    r.ok = cart::import(second, r.info, r.error, options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, why);
    EXPECT_EQ(snapshot(dir / (c.oldAtDest ? "game" : "game.old")), old);
    EXPECT_EQ(fs::exists(dir / "game.old"), !c.oldAtDest);
    EXPECT_FALSE(fs::exists(dir / "game.partial"));
    if (!c.oldAtDest) {
      // Puts game.old back under its own name, as at a boot. The snapshot taken before the failed
      // import shows that the old game came through both moves complete.
      EXPECT_TRUE(cart::recoverGameFolder(dir / "game"));
      EXPECT_EQ(snapshot(dir / "game"), old);
      EXPECT_FALSE(fs::exists(dir / "game.old"));
    }
    // The next import goes through.
    failFrom = failTo = "";
    r.ok = cart::import(second, r.info, r.error, options);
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
    // An import writes no subfolders, so sub marks the folder as someone else's. The second case
    // depends on it: code.bin is a name the import itself uses, and
    // LeftoversWithoutGameIniAreReplaced shows that a folder of such files alone is replaced even
    // without game.ini.
    fs::create_directories(c.folder / "sub");
    // Covers the parent folder, so anything created beside docs would be noticed as well as a
    // change inside it.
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
  // The code entry, these seven, logo and other add up to ten entries, the number an ExeFS header
  // has room for. Sizes from 100 to 700 bytes make a skipped or doubly counted entry change the
  // sum below.
  for (int i = 1; i <= 7; i++)
    spec.exefsFiles.push_back({"x" + std::to_string(i), std::vector<u8>(100 * i, u8(i))});
  spec.exefsFiles.push_back({"logo", std::vector<u8>(777, 'L')});
  spec.exefsFiles.push_back({"other", std::vector<u8>(555, 'O')});  // entry 9
  cart::BuiltImage img = cart::buildImage(spec);
  ASSERT_EQ(img.exefsFiles.size(), 10u);
  u64 lastDone = 0;
  auto r = importInto(writeImage(dir, img.bytes), dir / "game",
                      [&](u64 done, u64, const std::string& stage) {
                        // Keeps the value of the checking stage only, because copying the RomFS
                        // goes on raising done afterwards.
                        if (stage == "Checking the game code") lastDone = done;
                        return true;
                      });
  ASSERT_TRUE(r.ok) << r.error;
  u64 sum = 0;
  for (auto& f : img.exefsFiles) sum += f.second;
  // The sum includes x1 to x7 and other, which are read and checked although no file is written
  // for them.
  EXPECT_EQ(lastDone, sum);
  // spec.exefsFiles does not count the code entry, so logo has index 7 there. In img.exefsFiles,
  // where the code comes first, other has index 9.
  EXPECT_EQ(cart::readTestFile(dir / "game" / "logo.bin"), spec.exefsFiles[7].second);
  std::error_code ec;
  size_t files = 0;
  for (auto& e : fs::directory_iterator(dir / "game", ec)) (void)e, files++;
  EXPECT_EQ(files, 5u);  // exheader, code, logo, romfs, game.ini

  // Damages an entry whose content the import would not write out. It must fail all the same,
  // since its checksum belongs to the image.
  img.bytes[img.exefsFiles[9].first + 10] ^= 1;
  auto bad = importInto(writeImage(dir, img.bytes), dir / "game");
  EXPECT_EQ(bad.error, "The ExeFS file other does not match its checksum.");
}

TEST(Import, AnExeFsHashRegionOfNoBytesIsADamagedHeader) {
  fs::path dir = scratch();
  cart::BuiltImage img = cart::buildImage(goodSpec());
  // 0x1A8 holds how much of the ExeFS its header hash covers. If a length of zero meant that there
  // is nothing to check, the byte flipped on the next line would pass unnoticed.
  put32(img.bytes, img.ncchOffset + 0x1A8, 0);
  img.bytes[img.exefsOffset + 0xA0] ^= 1;  // reserved bytes: only the header hash covers them
  auto r = importInto(writeImage(dir, img.bytes), dir / "game");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "The ExeFS header does not match its checksum: the image is damaged.");
  EXPECT_FALSE(fs::exists(dir / "game.partial"));
}

TEST(Import, RefusesAFileAsDestination) {
  fs::path dir = scratch();
  fs::path image = writeImage(dir, cart::buildImage(goodSpec()).bytes);
  // Something other than a folder already has the destination's name. Reading it back at the end
  // shows that the import neither overwrote the file nor moved it aside.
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
  // Replacing game must act on the link itself. Following it while the old game is removed would
  // empty the folder it points to.
  fs::create_directory_symlink(dir / "elsewhere", dir / "game");
  auto r = importInto(image, dir / "game");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(fs::is_symlink(dir / "game"));
  // Both imports read the same image file, so even the source line of game.ini agrees and the new
  // folder can be compared with the target's snapshot.
  EXPECT_EQ(snapshot(dir / "game"), target);
  EXPECT_EQ(snapshot(dir / "elsewhere"), target);
  // A link to a folder of the user's is refused like the folder itself.
  ASSERT_TRUE(cart::writeWholeFile(dir / "elsewhere" / "diary.txt", "x", 1));
  // By now game is a real folder, not a link, so removing it leaves elsewhere and its diary.txt in
  // place for the second link.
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
  // A simple generator in wrapping 32-bit arithmetic, of which the top byte is kept. Its varied
  // bytes make a run written twice, left out or put in the wrong place show up, which a constant
  // filling would hide.
  for (auto& b : big) b = u8((x = x * 1664525u + 1013904223u) >> 24);
  // Block sizes of 512 bytes, 4 KiB and 8 MiB.
  for (unsigned power : {9u, 12u, 23u}) {
    SCOPED_TRACE(power);
    cart::ImageSpec spec = goodSpec();
    spec.level3 = cart::buildRomfsLevel3({{"big.bin", big}});
    spec.romfsBlockPower = power;
    cart::BuiltImage img = cart::buildImage(spec);
    u64 calls = 0;
    auto r = importInto(writeImage(dir, img.bytes), dir / "game",
                        [&](u64, u64, const std::string& stage) {
                          // The comparison adds 1 for a call in the copying stage and 0 for one in
                          // the checking stage.
                          calls += stage == "Copying the game files";
                          return true;
                        });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.info.romfsSize, spec.level3.size());
    EXPECT_EQ(r.info.romfsFiles, 1u);
    EXPECT_EQ(cart::readTestFile(dir / "game" / "romfs.bin"), spec.level3);
    // Level 3 is a little over 9 MiB. Runs of 4 MiB give 4 + 4 + the rest, three calls. Blocks of
    // 8 MiB are larger than a run and go singly, 8 + the rest, two calls.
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
  // A table entry is 32 fixed bytes and the name in UTF-16, padded to a multiple of 4: 36 bytes
  // for "a", 36 for "bb", 40 for "ccc". The count comes out right only when the walk steps by
  // these differing lengths.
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
  // 0x20 in the level 3 header is the length of the file table, and 31 is one byte short of an
  // entry's fixed part. The field is changed before the image is built, so the hashes match and
  // the import succeeds with a count of 0.
  put32(spec.level3, 0x20, 31);
  auto r = importInto(writeImage(dir, cart::buildImage(spec).bytes), dir / "game");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.info.romfsFiles, 0u);
}

}  // namespace

namespace {

// Stands for the process dying at the point where a seam throws it: the import does not handle
// it, so it leaves whatever was on the disk at that moment, and only what the system does for a
// dead process (closing its files, letting go of its lock) happens.
struct Killed {};

// Keeps the descriptions next to the image files, because expectOneCompleteGame compares a folder
// with the content its game was built from.
struct TwoGames {
  fs::path dir;
  cart::ImageSpec first, second;
  fs::path firstImage, secondImage;
};

// With romfsBytes = 0 the two games differ in their name alone. A size gives them different RomFS
// contents too, so files mixed from both would be noticed, and makes an import take longer.
TwoGames twoGames(size_t romfsBytes = 0) {
  TwoGames g;
  g.dir = scratch();
  g.first = goodSpec();
  g.first.appName = "First";
  g.second = goodSpec();
  g.second.appName = "Second";
  if (romfsBytes) {
    g.first.level3 = cart::buildRomfsLevel3({{"a.bin", std::vector<u8>(romfsBytes, 1)}});
    g.second.level3 = cart::buildRomfsLevel3({{"b.bin", std::vector<u8>(romfsBytes, 2)}});
  }
  g.firstImage = writeImage(g.dir, cart::buildImage(g.first).bytes, "first.3ds");
  g.secondImage = writeImage(g.dir, cart::buildImage(g.second).bytes, "second.3ds");
  return g;
}

// The folder holds exactly one complete game, of these two, and nothing of the other.
void expectOneCompleteGame(const fs::path& folder, const TwoGames& g) {
  const std::string ini = readText(folder / "game.ini");
  const bool first = ini.find("appName=First\n") != std::string::npos;
  const bool second = ini.find("appName=Second\n") != std::string::npos;
  // Exactly one name must be found: both missing and both present make the two flags equal. As an
  // ASSERT in a helper it ends this function only, and the calling test goes on.
  ASSERT_NE(first, second) << ini;
  const cart::ImageSpec& spec = first ? g.first : g.second;
  EXPECT_EQ(cart::readTestFile(folder / "romfs.bin"), spec.level3);
  EXPECT_EQ(cart::readTestFile(folder / "code.bin"), spec.code);
  // The built image is not kept in TwoGames, so it is built again for its extended header. This
  // relies on the builder giving the same bytes for the same description.
  EXPECT_EQ(cart::readTestFile(folder / "exheader.bin"), cart::buildImage(spec).exheader);
}

TEST(ImportStopped, KilledPartWayTheNextImportAndTheBootRecover) {
  struct Case {
    const char* name;
    // Installs the seam that throws. When it is null the test takes the one of cases[1], so the
    // boot case dies at the same rename as the case before it.
    std::function<void(cart::ImportOptions&)> killAt;
    bool oldAside;  // afterwards the old game stands only in game.old
    bool boot;      // the boot's recovery runs before the next import
  };
  const std::vector<Case> cases = {
      {"while the new game is flushed",
       [](cart::ImportOptions& o) {
         // Flushing comes before both renames, so a stop here leaves the old game at its place and
         // a partly finished game.partial beside it.
         o.syncPath = [](const fs::path& p, std::error_code&) {
           if (p.filename() == "romfs.bin") throw Killed{};
         };
       },
       false, false},
      {"between the two final renames",
       [](cart::ImportOptions& o) {
         // The first rename, game to game.old, is carried out. The throw comes at the second one,
         // which leaves no folder named game at all.
         o.renameFolder = [](const fs::path& from, const fs::path& to, std::error_code& ec) {
           if (from.filename() == "game.partial") throw Killed{};
           fs::rename(from, to, ec);
         };
       },
       true, false},
      {"between the two final renames, then the boot", nullptr, true, true},
      {"while the old game is removed, after its game.ini",
       [](cart::ImportOptions& o) {
         o.removeFolder = [](const fs::path& p, std::error_code& ec) {
           // A request to remove game.old while there is none passes through to remove_all. The
           // stop is meant for the removal after the swap, when the old game really stands there.
           if (p.filename() == "game.old" && fs::exists(p)) {
             // Leaves the old folder half removed and without game.ini, while the new game is
             // already in place. The next import has to recognise these remains as its own, or it
             // would refuse to clear them.
             fs::remove(p / "game.ini", ec);
             fs::remove(p / "romfs.bin", ec);
             throw Killed{};
           }
           fs::remove_all(p, ec);
         };
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoGames g = twoGames();
    const fs::path game = g.dir / "game";
    ASSERT_TRUE(importInto(g.firstImage, game).ok);
    const auto old = snapshot(game);
    cart::ImportOptions killed;
    killed.destination = game;
    (c.killAt ? c.killAt : cases[1].killAt)(killed);
    cart::Info info;
    std::string error;
    EXPECT_THROW(cart::import(g.secondImage, info, error, killed), Killed);
    // In the last case the folder found here is already the new game; in the first it is still the
    // old one.
    EXPECT_EQ(fs::exists(game), !c.oldAside);
    if (c.oldAside) {
      // The only whole game at this moment is the one in game.old, so it must be untouched for the
      // recovery to be worth anything.
      EXPECT_EQ(snapshot(g.dir / "game.old"), old);
    }
    if (c.boot) {
      EXPECT_TRUE(cart::recoverGameFolder(game));
      EXPECT_EQ(snapshot(game), old);
      EXPECT_FALSE(fs::exists(g.dir / "game.old"));
    }
    // The next import starts from whatever the stopped one left: a staging folder, an old folder,
    // or both. It has to get past them without help and clear them away.
    auto r = importInto(g.secondImage, game);
    ASSERT_TRUE(r.ok) << r.error;
    expectOneCompleteGame(game, g);
    EXPECT_NE(readText(game / "game.ini").find("appName=Second\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(g.dir / "game.partial"));
    EXPECT_FALSE(fs::exists(g.dir / "game.old"));
  }
}

TEST(ImportStopped, RecoverGameFolderPutsBackOnlyACompleteOldGame) {
  TwoGames g = twoGames();
  const fs::path game = g.dir / "game", old = g.dir / "game.old";
  ASSERT_TRUE(importInto(g.firstImage, game).ok);
  const auto before = snapshot(game);
  EXPECT_FALSE(cart::recoverGameFolder(game));  // nothing to do
  EXPECT_FALSE(cart::recoverGameFolder(""));
  // Makes by hand the state of an import that stopped between its two renames.
  fs::rename(game, old);
  {
    // The inner block limits the lock's life. It must be released at the closing brace, as the
    // recovery right after it is expected to succeed.
    host::FileLock running;  // an import is at work: leave its folders alone
    std::error_code ec;
    ASSERT_EQ(running.lock(g.dir / "game.lock", false, ec), host::FileLock::Result::Locked);
    EXPECT_FALSE(cart::recoverGameFolder(game));
    EXPECT_FALSE(fs::exists(game));
  }
  EXPECT_TRUE(cart::recoverGameFolder(game));
  EXPECT_EQ(snapshot(game), before);
  fs::rename(game, old);
  // Without game.ini the old folder can no longer be taken for a complete game, so it is not put
  // back and game stays absent.
  fs::remove(old / "game.ini");
  EXPECT_FALSE(cart::recoverGameFolder(game));
  EXPECT_FALSE(fs::exists(game));
}

// What an import stopped part-way leaves is its own, with or without game.ini: a game folder
// that lost it, and leftover staging and old folders.
TEST(ImportStopped, LeftoversWithoutGameIniAreReplaced) {
  TwoGames g = twoGames();
  const fs::path game = g.dir / "game";
  ASSERT_TRUE(importInto(g.firstImage, game).ok);
  // The folder keeps its other files, all under names an import writes. That is what separates it
  // from the folders of NeverDeletesAFolderThatIsNotAGameFolder, which are refused.
  fs::remove(game / "game.ini");
  fs::create_directories(g.dir / "game.partial");
  fs::create_directories(g.dir / "game.old");
  ASSERT_TRUE(cart::writeWholeFile(g.dir / "game.partial" / "code.bin", "c", 1));
  ASSERT_TRUE(cart::writeWholeFile(g.dir / "game.old" / "romfs.bin", "r", 1));
  auto r = importInto(g.secondImage, game);
  ASSERT_TRUE(r.ok) << r.error;
  expectOneCompleteGame(game, g);
  EXPECT_FALSE(fs::exists(g.dir / "game.partial"));
  EXPECT_FALSE(fs::exists(g.dir / "game.old"));
}

TEST(Import, EveryFileReachesTheDiskBeforeTheSwap) {
  TwoGames g = twoGames();
  const fs::path game = g.dir / "game";
  ASSERT_TRUE(importInto(g.firstImage, game).ok);
  std::vector<std::string> events;
  // Captured by reference, so setting it later makes the same seam fail for one file. While it is
  // empty no flush fails.
  const char* failOn = "";
  cart::ImportOptions o;
  o.destination = game;
  o.syncPath = [&](const fs::path& p, std::error_code& ec) {
    // The seam replaces the real flush: it notes the name and, where wanted, reports an error. The
    // order of the calls is what the test checks, not the state of the disk.
    events.push_back("sync " + host::pathToUtf8(p.filename()));
    if (p.filename() == failOn) ec = std::make_error_code(std::errc::io_error);
  };
  o.renameFolder = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
    events.push_back("rename " + host::pathToUtf8(from.filename()));
    fs::rename(from, to, ec);
  };
  Imported r;
  r.ok = cart::import(g.secondImage, r.info, r.error, o);
  ASSERT_TRUE(r.ok) << r.error;
  const std::string parent = host::pathToUtf8(g.dir.filename());
  // The files come first with game.ini last, then the staging folder that lists them. Only then do
  // the renames follow, and the parent is flushed at the end because it holds the renamed entries.
  // Swapping earlier could leave, after a power loss, a game folder whose files are not all on the
  // disk.
  EXPECT_EQ(events, (std::vector<std::string>{"sync exheader.bin", "sync code.bin", "sync icon.bin",
                                              "sync banner.bin", "sync romfs.bin", "sync game.ini",
                                              "sync game.partial", "rename game",
                                              "rename game.partial", "sync " + parent}));
  // A file the system cannot flush fails the import before anything is swapped.
  const auto before = snapshot(game);
  // Imports the first game this time while the second stands in the folder, so a swap that took
  // place despite the error would change the snapshot.
  failOn = "code.bin";
  r.ok = cart::import(g.firstImage, r.info, r.error, o);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Could not write code.bin into the folder " +
                         host::pathToUtf8(g.dir / "game.partial") + ": " +
                         std::make_error_code(std::errc::io_error).message());
  EXPECT_EQ(snapshot(game), before);
  EXPECT_FALSE(fs::exists(g.dir / "game.partial"));
}

TEST(Import, AnythingButAFileIsRefusedAsTheImage) {
  fs::path dir = scratch();
  struct Case {
    fs::path path;
    const char* what;
  };
  std::vector<Case> cases = {{dir / "folder.3ds", "a folder"}};
  fs::create_directories(cases[0].path);
#ifndef _WIN32
  // The kind of file has to be found out before anything opens it, or the test would hang here
  // instead of failing.
  cases.push_back({dir / "pipe.3ds", "a pipe (FIFO)"});  // opening it would wait for a writer
  ASSERT_EQ(mkfifo(cases[1].path.c_str(), 0600), 0);
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string want =
        "The path " + host::pathToUtf8(c.path) + " is " + c.what + ", not a cartridge image file.";
    auto r = importInto(c.path, dir / "game");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, want);
    cart::Info info;
    std::string error;
    // Inspecting an image is a separate way in and must refuse the same paths with the same
    // sentence.
    EXPECT_FALSE(cart::inspectImage(c.path, info, error));
    EXPECT_EQ(error, want);
  }
  EXPECT_FALSE(fs::exists(dir / "game"));
  EXPECT_FALSE(fs::exists(dir / "game.partial"));
}

TEST(Import, DestinationsThatNameNoFolderAreRefusedBeforeAnyWork) {
  fs::path dir = scratch();
  fs::path image = writeImage(dir, cart::buildImage(goodSpec()).bytes);
  auto empty = importInto(image, "");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.error, "No destination folder was given for the import.");
  // Adding the suffixes to an empty path would name .partial and .lock in the current folder.
  // Their absence shows that the refusal came before any staging or locking.
  EXPECT_FALSE(fs::exists(fs::current_path() / ".partial"));
  EXPECT_FALSE(fs::exists(fs::current_path() / ".lock"));
  // A root path has no last name to build the staging, old and lock names from, and nothing can be
  // renamed into its place.
  auto root = importInto(image, dir.root_path());
  EXPECT_FALSE(root.ok);
  EXPECT_EQ(root.error.rfind("The destination ", 0), 0u) << root.error;
  EXPECT_NE(root.error.find(" cannot hold a game folder."), std::string::npos) << root.error;
  // An image that would fail anyway is not read first.
  auto both = importInto(dir / "missing.3ds", "");
  EXPECT_EQ(both.error, empty.error);
}

#ifndef _WIN32
// Folders the system refuses to use, and why, in the system's words.
TEST(Import, UnusableDestinationsNameTheFolderAndTheReason) {
  fs::path dir = scratch();
  fs::path image = writeImage(dir, cart::buildImage(goodSpec()).bytes);
  // The two links point at each other, so resolving either of them ends in the system's error for
  // too many links.
  fs::create_directory_symlink(dir / "loop2", dir / "loop");
  fs::create_directory_symlink(dir / "loop", dir / "loop2");
  // Common file systems allow 255 bytes for one name, so 300 characters fail as soon as the system
  // is asked about the path.
  const fs::path longName = dir / std::string(300, 'n');
  struct Case {
    fs::path dest;
    std::errc why;
  };
  for (const Case& c : {Case{dir / "loop", std::errc::too_many_symbolic_link_levels},
                        Case{longName, std::errc::filename_too_long}}) {
    auto r = importInto(image, c.dest);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Corvala cannot use the folder " + host::pathToUtf8(c.dest) + ": " +
                           std::make_error_code(c.why).message());
  }
}

// A folder without write access, also for root: the import runs in a child process that gives
// up root first.
TEST(Import, AReadOnlyDestinationSaysWhichFolderAndWhy) {
  // The process id keeps runs at the same time apart. The remove_all that follows clears what an
  // earlier run with the same id may have left.
  const fs::path dir = fs::temp_directory_path() / ("corvala-ro-" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir / "ro");
  const std::vector<u8> bytes = cart::buildImage(goodSpec()).bytes;
  ASSERT_TRUE(cart::writeWholeFile(dir / "image.3ds", bytes.data(), bytes.size()));
  // The child may run as another user, so others need to be able to enter the folder and read the
  // image. Otherwise the import would fail at the image and not at the destination.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir / "image.3ds", fs::perms::owner_read | fs::perms::owner_write |
                                         fs::perms::group_read | fs::perms::others_read);
  // Nobody has write permission here, the owner included, so the import cannot create its staging
  // or lock file in it.
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  // Carries the error text from the child to the parent, since the child's own variables are out
  // of reach after the fork.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    // Root would pass the permission check, so the child gives it up. The group has to change
    // first, because after setuid the process no longer has the right to do it. Exit code 2 keeps
    // a failure here apart from the refused import, which gives 1.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    cart::Info info;
    std::string error;
    const bool ok = cart::import(dir / "image.3ds", {}, info, error, dir / "ro" / "game", true);
    if (write(fds[1], error.data(), error.size()) < 0) _exit(3);
    // Leaves without running exit handlers or flushing buffers copied from the parent, so the
    // child does not print or finish the test program's work a second time.
    _exit(ok ? 0 : 1);
  }
  // The parent must close its own copy of the write end. While it stays open, read would wait for
  // more data instead of returning 0 after the child is gone.
  close(fds[1]);
  std::string error;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) error.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(error, "Could not write into the folder " + host::pathToUtf8(dir / "ro") + ": " +
                       std::make_error_code(std::errc::permission_denied).message());
  EXPECT_TRUE(fs::is_empty(dir / "ro"));
  // Gives the owner write permission back, so that remove_all could also delete something an
  // import had wrongly left inside.
  fs::permissions(dir / "ro", fs::perms::owner_all);
  fs::remove_all(dir, ec);
}
#endif

#ifndef _WIN32
// A full disk is reported with the system's reason (the write that fails may be the close).
TEST(Import, AFullDiskGivesTheSystemsReason) {
  std::error_code ec;
  const std::vector<u8> bytes(100000, 7);
  // 100000 bytes are enough to reach the device during the write, while a single byte may wait in
  // a buffer until the file is closed. The reason has to arrive in ec by either way.
  EXPECT_FALSE(cart::writeWholeFile("/dev/full", bytes.data(), bytes.size(), ec));
  EXPECT_EQ(ec, std::make_error_code(std::errc::no_space_on_device)) << ec.message();
  EXPECT_FALSE(cart::writeWholeFile("/dev/full", "x", 1, ec));
  EXPECT_EQ(ec, std::make_error_code(std::errc::no_space_on_device)) << ec.message();
}
#endif

TEST(Import, TextFromTheImageCannotAddLinesToGameIni) {
  fs::path dir = scratch();
  cart::ImageSpec spec = goodSpec();
  // The two line feeds would start lines of their own in game.ini, and a forged productCode
  // further down would win, since the last value of a key counts. Line feed, carriage return and
  // escape are each expected to turn into one question mark.
  spec.plainRegion = "[CTR_SDK-1\nproductCode=EVIL\ntitleId=1\r\x1b]";
  spec.appName = "Te\nst";
  fs::path image = writeImage(dir, cart::buildImage(spec).bytes);
  cart::Info probed;
  std::string error;
  ASSERT_TRUE(cart::inspectImage(image, probed, error)) << error;
  EXPECT_EQ(probed.sdkVersion, "CTR_SDK-1?productCode=EVIL?titleId=1??");
  auto r = importInto(image, dir / "game");
  ASSERT_TRUE(r.ok) << r.error;
  const std::string ini = readText(dir / "game" / "game.ini");
  // Counting line feeds and keys separately catches both an added line and a repeated key, which
  // would raise the first number but not the second.
  EXPECT_EQ(std::count(ini.begin(), ini.end(), '\n'), 17);
  const auto keys = cart::parseIni(ini);
  EXPECT_EQ(keys.size(), 17u);
  EXPECT_EQ(keys.at("productCode"), spec.productCode);
  EXPECT_EQ(keys.at("appName"), "Te?st");
  EXPECT_EQ(keys.at("sdkVersion"), "CTR_SDK-1?productCode=EVIL?titleId=1??");
  // A line feed in the image's own path cannot add one either.
  std::string line;
  cart::appendIniLine("source", "a\nproductCode=EVIL", line);
  EXPECT_EQ(line, "source=a?productCode=EVIL\n");
}

TEST(ImportLock, ASecondImportIntoTheSameFolderIsRefusedWhileTheFirstRuns) {
  TwoGames g = twoGames();
  const fs::path game = g.dir / "game";
  const std::string busy = "Another import into the folder " + host::pathToUtf8(game) +
                           " is running. Wait until it has finished, then try again.";
  // The second starts while the first reports progress.
  Imported inner{true, "", {}};
  bool started = false;
  auto outer = importInto(g.firstImage, game, [&](u64, u64, const std::string&) {
    if (!started) {
      // Set before the nested call and tested on later reports, so the second import is tried
      // once. It runs inside the callback of the first, in the same process and thread, so the
      // lock must also keep out its own process.
      started = true;
      inner = importInto(g.secondImage, game);
    }
    return true;
  });
  ASSERT_TRUE(outer.ok) << outer.error;
  EXPECT_FALSE(inner.ok);
  EXPECT_EQ(inner.error, busy);
  expectOneCompleteGame(game, g);
  EXPECT_NE(readText(game / "game.ini").find("appName=First\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(g.dir / "game.partial"));
  // Another destination is not held up.
  EXPECT_TRUE(importInto(g.secondImage, g.dir / "other").ok);
}

// The second process of these tests (tests/import_child.cpp): imports an image into a folder
// and writes "0" or "1 " and the error into a result file.
struct Child {
#ifdef _WIN32
  // Stays null when the process could not be started, which waitFor turns into -1.
  HANDLE process = nullptr;
#else
  // -1 stands for a child that was not started. waitFor must test for it, because waitpid(-1)
  // would wait for whichever child ends next.
  pid_t pid = -1;
#endif
};

Child startImport(const fs::path& image, const fs::path& folder, const fs::path& result) {
  Child c;
#ifdef _WIN32
  // The paths are quoted because CreateProcessW takes one command line, in which a space would
  // otherwise split an argument. It may also write into that buffer, so a string that can be
  // changed is passed.
  std::wstring cmd = L"\"" + (exeDir() / "import_child.exe").wstring() + L"\"";
  for (const fs::path* p : {&image, &folder, &result}) cmd += L" \"" + p->wstring() + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    // The thread handle is not needed and is closed at once. The process handle passes to Child
    // and is closed by waitFor.
    CloseHandle(pi.hThread);
    c.process = pi.hProcess;
  }
#else
  const std::string program = (exeDir() / "import_child").string();
  std::vector<std::string> args = {program, image.string(), folder.string(), result.string()};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so that vector must not change or go away before
  // posix_spawn returns. The null added next ends the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawn returns an error number and may leave pid undefined on failure, so it is set back
  // to -1 here.
  if (posix_spawn(&c.pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) c.pid = -1;
#endif
  return c;
}

// Returns the exit code, or -1 when the child did not start or, on POSIX, was ended by a signal.
// Call it once for a started child: it closes the handle or collects the process, after which
// neither may be used again.
int waitFor(Child c) {
#ifdef _WIN32
  if (!c.process) return -1;
  WaitForSingleObject(c.process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(c.process, &code);
  CloseHandle(c.process);
  return int(code);
#else
  int status = 0;
  if (c.pid < 0 || waitpid(c.pid, &status, 0) != c.pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
#endif
}

TEST(ImportLock, AnotherProcessHoldingTheFolderMakesTheImportRefuse) {
  TwoGames g = twoGames();
  const fs::path game = g.dir / "game";
  host::FileLock held;
  std::error_code ec;
  // The test holds the lock itself, so the child meets it for certain and the outcome does not
  // depend on timing.
  ASSERT_EQ(held.lock(g.dir / "game.lock", false, ec), host::FileLock::Result::Locked);
  EXPECT_EQ(waitFor(startImport(g.firstImage, game, g.dir / "result.txt")), 1);
  EXPECT_EQ(readText(g.dir / "result.txt"), "1 Another import into the folder " +
                                                host::pathToUtf8(game) +
                                                " is running. Wait until it has finished, then "
                                                "try again.");
  EXPECT_FALSE(fs::exists(game));
  // The same command is then repeated with the lock released. Its success shows that the lock
  // alone had stood in the way.
  held.unlock();
  EXPECT_EQ(waitFor(startImport(g.firstImage, game, g.dir / "result.txt")), 0);
  EXPECT_EQ(readText(g.dir / "result.txt"), "0");
  expectOneCompleteGame(game, g);
}

// Two real processes import two games into one folder at once: whichever way they meet, the
// folder ends up holding one complete game, and each process says truly how it went.
TEST(ImportLock, TwoProcessesImportingAtOnceLeaveOneCompleteGame) {
  // 3 MiB of RomFS data make the imports long enough for the two processes to have a chance of
  // overlapping.
  TwoGames g = twoGames(3 << 20);
  const fs::path game = g.dir / "game";
  const std::string busy = "1 Another import into the folder " + host::pathToUtf8(game) +
                           " is running. Wait until it has finished, then try again.";
  // The first round imports into an empty place, the later ones replace the game left by the round
  // before. Repeating also gives the processes several chances to meet in different ways.
  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE(round);
    Child a = startImport(g.firstImage, game, g.dir / "a.txt");
    // Started without waiting for the first, and with a result file of its own so that the two
    // answers cannot overwrite each other.
    Child b = startImport(g.secondImage, game, g.dir / "b.txt");
    const int codeA = waitFor(a), codeB = waitFor(b);
    const std::string resultA = readText(g.dir / "a.txt"), resultB = readText(g.dir / "b.txt");
    for (auto [code, result] : {std::pair{codeA, resultA}, std::pair{codeB, resultB}}) {
      // Exit code and text must agree, and being busy is the one accepted reason for a failure. An
      // error from the other process's half-finished folders would show up here.
      EXPECT_TRUE((code == 0 && result == "0") || (code == 1 && result == busy))
          << code << " " << result;
    }
    // Both may succeed when one gets the lock after the other has finished, but they cannot both
    // be refused: a refusal means that the other one held the lock.
    EXPECT_TRUE(codeA == 0 || codeB == 0);
    expectOneCompleteGame(game, g);
    // With two successes either game may have been written last, so the name is checked only when
    // one of the processes was refused.
    if (codeA != codeB) {  // one refused: the other's game stands
      EXPECT_NE(
          readText(game / "game.ini").find(codeA == 0 ? "appName=First\n" : "appName=Second\n"),
          std::string::npos);
    }
    EXPECT_FALSE(fs::exists(g.dir / "game.partial"));
    EXPECT_FALSE(fs::exists(g.dir / "game.old"));
  }
}

}  // namespace
