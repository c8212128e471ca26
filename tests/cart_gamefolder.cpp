/*
 * Checks the command-line jobs that import, inspect and self-test a cartridge image, and the game
 * folder that an import fills. A typical test writes a synthetic image, passes arguments to run,
 * then compares the exit code, the logged lines and the files on disk. The log is gathered in one
 * shared list, so jobs have to run one after another. The fixture empties the game folder around
 * each test; files placed beside the program are outside it, and the test that makes them removes
 * them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "cart_helpers.h"
#include "core/app/oneshot.h"
#include "core/cart/image.h"
#include "core/cart/info.h"

using namespace carttest;

namespace {

// Filled by sink while a job runs. run clears it first, so a job's lines never include those of
// the job before.
std::vector<std::string> g_lines;
void sink(const char* line) { g_lines.emplace_back(line); }

// What one job left behind: ran is runOneShotJob's own answer, and code stays -1 if the job never
// sets it.
struct Job {
  bool ran;
  int code;
  std::vector<std::string> lines;
};

// Runs the arguments as one job and catches its log. The sink is installed just for the call, so
// what a test logs between jobs is not collected; the lines are copied out because the next run
// clears the shared list.
Job run(std::vector<std::wstring> args) {
  g_lines.clear();
  g_logSink = sink;
  Job j;
  j.code = -1;
  j.ran = cart::runOneShotJob(args, j.code);
  g_logSink = nullptr;
  j.lines = g_lines;
  return j;
}

// Goes through UTF-8, so it suits names that are valid Unicode. The Linux names that are not UTF-8
// are passed with host::argumentText instead.
std::wstring w(const fs::path& p) { return widen(host::pathToUtf8(p)); }

// An import left by one test would make isGameImported true in the next, so the game folder goes
// both before and after each test.
class GameFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    // With the error code a folder that cannot be removed does not throw here.
    fs::remove_all(gameDir(), ec);
  }
  void TearDown() override { SetUp(); }
};

// Two of the three files are not enough, and an empty game.ini completes the set. A failed load
// leaves the caller's info alone ("kept" survives); a successful one replaces it, so a name absent
// from the file becomes empty.
TEST_F(GameFolder, ImportedMeansAllThreeFiles) {
  EXPECT_FALSE(cart::isGameImported());
  cart::Info info;
  info.appName = "kept";
  EXPECT_FALSE(cart::loadGameInfo(info));
  EXPECT_EQ(info.appName, "kept");
  fs::create_directories(gameDir() / "romfs.bin");  // a directory counts
  ASSERT_TRUE(cart::writeWholeFile(gameDir() / "code.bin", "c", 1));
  EXPECT_FALSE(cart::isGameImported());
  ASSERT_TRUE(cart::writeWholeFile(gameDir() / "game.ini", "", 0));
  EXPECT_TRUE(cart::isGameImported());
  EXPECT_TRUE(cart::loadGameInfo(info));
  EXPECT_EQ(info.appName, "");
}

// A round trip: the import writes game.ini and loadGameInfo reads it back into an info that
// already holds an old value.
TEST_F(GameFolder, LoadGameInfoReadsWhatTheImportWrote) {
  fs::path dir = scratch();
  fs::path image = writeImage(dir, cart::buildImage(goodSpec()).bytes);
  // The single logged line shows that --import ran and the --selftest after it did not: one job
  // per command line.
  auto job = run({L"--import", w(image), L"--selftest"});
  ASSERT_TRUE(job.ran);
  ASSERT_EQ(job.code, 0);
  ASSERT_EQ(job.lines.size(), 1u);
  EXPECT_EQ(
      job.lines[0].rfind("Imported " + std::string(game::kProductPrefix) + "P (Europe), code ", 0),
      0u);
  // The destination is named in the line for --import-to, not for a plain --import.
  EXPECT_EQ(job.lines[0].find(" into "), std::string::npos);
  cart::Info info;
  // A stale value, to show that loading clears what the import left empty.
  info.makerCode = "old";
  ASSERT_TRUE(cart::loadGameInfo(info));
  EXPECT_EQ(info.source, image);
  EXPECT_EQ(info.makerCode, "");
  EXPECT_EQ(info.titleId, game::kTitleId);
  EXPECT_EQ(info.appName, "TestApp");
  EXPECT_EQ(info.codeSize, 6000u);
  EXPECT_EQ(info.textAddr, 0x00100000u);
  // The size is more than the 5000 + 7000 bytes of the two files from goodSpec, as the container's
  // own tables count too.
  EXPECT_EQ(info.romfsSize, 12144u);
  EXPECT_EQ(info.romfsFiles, 2u);
  // 32 bytes of SHA-256 as hex digits, two for each byte.
  EXPECT_EQ(info.codeSha256.size(), 64u);
  EXPECT_EQ(info.fileSize, fs::file_size(image));
}

TEST_F(GameFolder, GameIniEdgeCases) {
  fs::create_directories(gameDir());
  ASSERT_TRUE(cart::writeWholeFile(gameDir() / "code.bin", "c", 1));
  ASSERT_TRUE(cart::writeWholeFile(gameDir() / "romfs.bin", "r", 1));
  // Each call starts from a fresh info, so no value carries over from the text before. The checks
  // are EXPECT because ASSERT cannot be used in a function that returns a value.
  auto load = [](const std::string& text) {
    EXPECT_TRUE(cart::writeWholeFile(gameDir() / "game.ini", text.data(), text.size()));
    cart::Info info;
    EXPECT_TRUE(cart::loadGameInfo(info));
    return info;
  };
  // A carriage return stays in a text value but does not spoil a number. 4294967296 is 2^32, one
  // past the largest 32-bit value, and gives 0. The title id is read as hex: 1F is 31, and G1
  // below gives 0.
  cart::Info a = load("productCode=ABC\r\ncodeSize=77\r\ntextAddr=4294967296\ntitleId=1F\n");
  EXPECT_EQ(a.productCode, "ABC\r");
  EXPECT_EQ(a.codeSize, 77u);
  EXPECT_EQ(a.textAddr, 0u);
  EXPECT_EQ(a.titleId, 31u);
  EXPECT_EQ(load("titleId=G1\n").titleId, 0u);
  std::string big = "appName=x\n";
  // Pads the text with one long line without "=" to exactly 1048576 bytes, which is still read.
  // With one byte more the load succeeds but the name is empty.
  big.resize(1048576, 'y');
  EXPECT_EQ(load(big).appName, "x");
  big.push_back('y');
  EXPECT_EQ(load(big).appName, "");
}

TEST_F(GameFolder, SelfTestPasses) {
  auto job = run({L"--selftest"});
  ASSERT_TRUE(job.ran);
  EXPECT_EQ(job.code, 0);
  ASSERT_FALSE(job.lines.empty());
  EXPECT_EQ(job.lines.back(), "self-test: SHA-256 passed, import passed");
  // One quiet import line first, though two of its images import the game.
  ASSERT_EQ(job.lines.size(), 2u);
  EXPECT_EQ(job.lines[0].rfind("self-test: imported ", 0), 0u) << job.lines[0];
  // The self-test works in a folder of its own and has to take it away, also when it passes.
  EXPECT_FALSE(fs::exists(userDir() / "selftest"));
}

// Each failure of the import self-test is named, the first failing case ends it, and its
// scratch folder goes on every path. The import is wrapped to fail in each way in turn.
TEST_F(GameFolder, SelfTestNamesTheFirstFailure) {
  using Tamper =
      std::function<bool(int call, const fs::path& dest, cart::Info& info, std::string& error)>;
  // The true import of the image the self-test has just written, for the cases that spoil its
  // result afterwards or pass it on.
  auto real = [](const fs::path& dest, cart::Info& info, std::string& error) {
    return cart::import(userDir() / "selftest" / "test.3ds", {}, info, error, dest, true);
  };
  // The file still exists but holds one byte, so a check for mere presence would not notice.
  auto overwrite = [](const fs::path& file) { EXPECT_TRUE(cart::writeWholeFile(file, "x", 1)); };
  // calls is how many imports the self-test makes before it stops; result is its failure text,
  // empty for a pass.
  struct Case {
    const char* name;
    Tamper tamper;  // stands in for the import
    int calls;
    std::string result;
  };
  // Calls count from 0: the decrypted image, the decrypted image flagged as encrypted, then the
  // encrypted one, which has to be refused. A failure on the first image therefore expects 1 call,
  // one on the second 2, and one on the third 3.
  const std::vector<Case> cases = {
      {"all pass",
       [&](int, const fs::path& d, cart::Info& i, std::string& e) { return real(d, i, e); }, 3, ""},
      {"first import fails",
       [&](int, const fs::path&, cart::Info&, std::string& e) {
         e = "The disk is full.";
         return false;
       },
       1, "import (decrypted image): The disk is full."},
      {"first import reports another file count",
       [&](int, const fs::path& d, cart::Info& i, std::string& e) {
         bool ok = real(d, i, e);
         // The files on disk stay right and only the reported count is wrong, so this reaches the
         // check of the information and not those of the contents.
         i.romfsFiles = 3;
         return ok;
       },
       1, "imported information (decrypted image)"},
      {"first import writes other code",
       [&](int, const fs::path& d, cart::Info& i, std::string& e) {
         bool ok = real(d, i, e);
         overwrite(d / "code.bin");
         return ok;
       },
       1, "imported code (decrypted image)"},
      {"first import writes other game files",
       [&](int, const fs::path& d, cart::Info& i, std::string& e) {
         bool ok = real(d, i, e);
         overwrite(d / "romfs.bin");
         return ok;
       },
       1, "imported game files (decrypted image)"},
      {"first import writes another icon",
       [&](int, const fs::path& d, cart::Info& i, std::string& e) {
         bool ok = real(d, i, e);
         overwrite(d / "icon.bin");
         return ok;
       },
       1, "imported icon (decrypted image)"},
      {"second import fails",
       [&](int n, const fs::path& d, cart::Info& i, std::string& e) {
         bool ok = real(d, i, e);
         // The import itself went through; the wrapper turns its answer into a failure, and the
         // sentence must come back behind the name of the second image.
         if (n == 1) e = "This cartridge image is encrypted. Nope.";
         return ok && n != 1;
       },
       2,
       "import (decrypted image flagged as encrypted): This cartridge image is encrypted. Nope."},
      {"encrypted image imported",
       [&](int n, const fs::path& d, cart::Info& i, std::string& e) {
         // The real import is called first in every round, so the earlier images import as usual
         // and just the refusal of the third is turned into success.
         return real(d, i, e) || n == 2;
       },
       3, "an encrypted image was imported"},
      {"encrypted image refused with another sentence",
       [&](int n, const fs::path& d, cart::Info& i, std::string& e) {
         bool ok = real(d, i, e);
         // Still a refusal, but for another reason: the self-test has to look at the sentence and
         // not only at the failure.
         if (n == 2) e = "The file could not be opened.";
         return ok;
       },
       3, "encrypted image: The file could not be opened."},
      {"refusal removed the game folder",
       [&](int n, const fs::path& d, cart::Info& i, std::string& e) {
         bool ok = real(d, i, e);
         // By the third call the folder holds the game of the second, and a refused import must
         // leave that in place. Losing it is reported with the same text as a changed file.
         if (n == 2) fs::remove_all(d);
         return ok;
       },
       3, "encrypted image: files were written"},
      {"refusal changed the game code",
       [&](int n, const fs::path& d, cart::Info& i, std::string& e) {
         bool ok = real(d, i, e);
         if (n == 2) overwrite(d / "code.bin");
         return ok;
       },
       3, "encrypted image: files were written"},
      {"refusal left a staging folder",
       [&](int n, const fs::path& d, cart::Info& i, std::string& e) {
         bool ok = real(d, i, e);
         // The name is the destination with ".partial" appended, so it lies beside the game folder
         // and a look inside that folder would miss it.
         if (n == 2) fs::create_directories(fs::path(d.string() + ".partial"));
         return ok;
       },
       3, "encrypted image: files were written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    const std::string result = cart::selfTestImportWith(
        [&](const fs::path& image, const cart::ImportProgress&, cart::Info& info,
            std::string& error, const fs::path& dest, bool quiet) {
          EXPECT_EQ(image, userDir() / "selftest" / "test.3ds");
          EXPECT_EQ(dest, userDir() / "selftest" / "game");
          EXPECT_TRUE(quiet);
          // Hands over the number before counting up, so the tamper sees 0 for the first import
          // while calls ends as the total.
          return c.tamper(calls++, dest, info, error);
        });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(calls, c.calls);
    EXPECT_FALSE(fs::exists(userDir() / "selftest"));
  }
}

TEST_F(GameFolder, InspectJob) {
  fs::path dir = scratch();
  cart::ImageSpec spec = goodSpec();
  // The brackets are not part of what the inspect line prints after "sdk".
  spec.plainRegion = "[CTR_SDK-2_0]";
  auto ok = run({L"--inspect", w(writeImage(dir, cart::buildImage(spec).bytes))});
  EXPECT_EQ(ok.code, 0);
  ASSERT_EQ(ok.lines.size(), 1u);
  // 16 hex digits and the terminating zero.
  char title[17];
  std::snprintf(title, sizeof title, "%016llX", static_cast<unsigned long long>(game::kTitleId));
  EXPECT_EQ(ok.lines[0], "inspect: " + spec.productCode + " Europe title " + title +
                             " version 2 encrypted 0 seed 0 method 0 sdk CTR_SDK-2_0");
  // Text from the image cannot split the line.
  spec.plainRegion = "[CTR_SDK-3\ninspect: forged line\r]";
  auto forged = run({L"--inspect", w(writeImage(dir, cart::buildImage(spec).bytes))});
  ASSERT_EQ(forged.lines.size(), 1u);
  // The newline and the carriage return each come out as "?", which keeps the line count at one.
  EXPECT_NE(forged.lines[0].find(" sdk CTR_SDK-3?inspect: forged line?"), std::string::npos)
      << forged.lines[0];
  struct Case {
    fs::path image;
    std::string line;
  };
  std::vector<u8> enc = cart::buildImage(goodSpec()).bytes;
  // With these two bytes changed the image is reported as encrypted. Inspecting still ends with 0,
  // as it describes an image and does not import it.
  enc[0x4000 + 0x18F] = 0;
  enc[0x4000 + 0x200] ^= 1;
  auto encJob = run({L"--inspect", w(writeImage(dir, enc, "enc.3ds"))});
  EXPECT_EQ(encJob.code, 0);
  ASSERT_EQ(encJob.lines.size(), 1u);
  EXPECT_NE(encJob.lines[0].find(" encrypted 1 seed 0 "), std::string::npos) << encJob.lines[0];
  for (const Case& c :
       {Case{writeImage(dir, std::vector<u8>(511, 0), "small.3ds"),
             "inspect failed: The file is too small to be a 3DS cartridge image."},
        Case{dir / "missing.3ds", "inspect failed: The file could not be opened."}}) {
    auto job = run({L"--inspect", w(c.image)});
    EXPECT_EQ(job.code, 1);
    EXPECT_EQ(job.lines, std::vector<std::string>{c.line});
  }
}

// The snapshot is of the parent folder, so it would also show a staging folder left beside
// Documents. The same image then goes into a folder that does not exist yet, which proves that the
// refusal was about the folder.
TEST_F(GameFolder, ImportToAFolderThatHoldsAUsersFileRefuses) {
  fs::path dir = scratch();
  fs::path image = writeImage(dir, cart::buildImage(goodSpec()).bytes);
  fs::create_directories(dir / "Documents");
  ASSERT_TRUE(cart::writeWholeFile(dir / "Documents" / "letter.txt", "dear", 4));
  auto before = snapshot(dir);
  auto job = run({L"--import-to", w(image), w(dir / "Documents")});
  EXPECT_TRUE(job.ran);
  EXPECT_EQ(job.code, 1);
  ASSERT_EQ(job.lines.size(), 1u);
  EXPECT_EQ(job.lines[0].rfind("import failed: The folder ", 0), 0u) << job.lines[0];
  EXPECT_EQ(snapshot(dir), before);
  auto good = run({L"--import-to", w(image), w(dir / "New")});
  EXPECT_EQ(good.code, 0);
  ASSERT_EQ(good.lines.size(), 1u);
  EXPECT_NE(good.lines[0].find(" into " + narrow(w(dir / "New"))), std::string::npos);
}

// Names outside ASCII, as players have them: the image, the destination, a user's file in the
// way, and an image beside the program.
TEST_F(GameFolder, PathsWithNamesBeyondAscii) {
  fs::path dir = scratch();
  // Built from UTF-8 explicitly, since on Windows a path made from a plain char string is read in
  // the system's code page.
  const fs::path image = dir / host::pathFromUtf8("Spiel-\xC3\xA4\xE2\x82\xAC.3ds");
  const std::vector<u8> bytes = cart::buildImage(goodSpec()).bytes;
  ASSERT_TRUE(cart::writeWholeFile(image, bytes.data(), bytes.size()));
  const fs::path dest = dir / host::pathFromUtf8("Zi\xC3\xABl \xE6\xB8\xB8\xE6\x88\x8F");
  auto to = run({L"--import-to", w(image), w(dest)});
  EXPECT_EQ(to.code, 0);
  ASSERT_EQ(to.lines.size(), 1u);
  EXPECT_NE(to.lines[0].find(" into " + host::pathToUtf8(dest)), std::string::npos) << to.lines[0];
  EXPECT_EQ(readText(dest / "game.ini").rfind("source=" + host::pathToUtf8(image) + "\n", 0), 0u);

  // The first job wrote to its own destination; loadGameInfo reads the game folder, so the image
  // is imported there as well.
  auto into = run({L"--import", w(image)});
  EXPECT_EQ(into.code, 0);
  cart::Info info;
  ASSERT_TRUE(cart::loadGameInfo(info));
  EXPECT_EQ(info.source, image);

  // A user's file with such a name makes the folder the user's.
  const fs::path mine = dir / "mine";
  fs::create_directories(mine);
  // The literal is split because the "c" that follows is a hex digit and would otherwise become
  // part of the escape before it.
  ASSERT_TRUE(cart::writeWholeFile(mine / host::pathFromUtf8("Br\xC3\xBC"
                                                             "cke.txt"),
                                   "x", 1));
  auto before = snapshot(mine);
  auto refused = run({L"--import-to", w(image), w(mine)});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(snapshot(mine), before);
#ifndef _WIN32
  // Linux names need not be UTF-8 at all.
  const fs::path odd = dir / "odd";
  fs::create_directories(odd);
  ASSERT_TRUE(cart::writeWholeFile(odd / "caf\xE9.txt", "x", 1));
  EXPECT_EQ(run({L"--import-to", w(image), w(odd)}).code, 1);
  EXPECT_TRUE(fs::exists(odd / "caf\xE9.txt"));
#endif

#ifndef _WIN32
  // Command-line arguments are bytes on Linux: names that are not UTF-8 reach the file system
  // unchanged, both the image and the destination.
  const fs::path oddImage = dir / "caf\xE9.3ds";
  ASSERT_TRUE(cart::writeWholeFile(oddImage, bytes.data(), bytes.size()));
  const fs::path oddDest = dir / "spiel\xFF";
  // argumentText carries the raw bytes through the wide string, where w would have to treat them
  // as UTF-8.
  auto bytesJob = run({L"--import-to", host::argumentText(oddImage.string()),
                       host::argumentText(oddDest.string())});
  EXPECT_EQ(bytesJob.code, 0) << (bytesJob.lines.empty() ? "" : bytesJob.lines[0]);
  EXPECT_TRUE(fs::exists(oddDest / "game.ini"));
  EXPECT_EQ(readText(oddDest / "game.ini").rfind("source=" + oddImage.string() + "\n", 0), 0u);
  // The name that would appear if the invalid byte had been replaced by U+FFFD on the way.
  EXPECT_FALSE(fs::exists(dir / host::pathFromUtf8("spiel\xEF\xBF\xBD")));
  // Valid two-byte and four-byte characters, an encoded surrogate and a sequence cut off at the
  // end all have to return as the same bytes.
  EXPECT_EQ(host::pathFromWide(host::argumentText("a\xC3\xA9\xED\xA0\x80\xF0\x9F\x98\x80\xC3")),
            fs::path("a\xC3\xA9\xED\xA0\x80\xF0\x9F\x98\x80\xC3"));
  EXPECT_EQ(host::argumentText("\xC3\xA9"), L"\u00E9");
#endif

  const fs::path beside = exeDir() / host::pathFromUtf8("Jeu-\xC3\xA9t\xC3\xA9.3DS");
  ASSERT_TRUE(cart::writeWholeFile(beside, "x", 1));
  int count = 0;
  // One byte of content is enough: the search goes by the name, here with an upper-case extension.
  EXPECT_EQ(cart::findCartImage(&count), beside);
  EXPECT_EQ(count, 1);
  std::error_code ec;
  // TearDown does not clean the program's folder, and a file left here would change the count in
  // the test that looks for the one image.
  fs::remove(beside, ec);
}

TEST_F(GameFolder, OptionsAreWalkedWithTheirValues) {
  // Option names are case-sensitive, so --IMPORT starts nothing either.
  Job none = run({L"--fit", L"--selftest", L"--IMPORT", L"x"});
  EXPECT_FALSE(none.ran);                // --selftest is --fit's value
  EXPECT_FALSE(run({L"--import"}).ran);  // value missing
  EXPECT_FALSE(run({L"--import-to", L"a"}).ran);
  Job j = run({L"--size", L"1", L"--inspect", L"--mute", L"--inspect", L"nothing.3ds"});
  EXPECT_TRUE(j.ran);  // --inspect is --size's second value; the later --inspect runs
  EXPECT_EQ(j.code, 1);
  EXPECT_EQ(j.lines, std::vector<std::string>{"inspect failed: The file could not be opened."});
}

TEST_F(GameFolder, FindsTheOneImageBesideTheProgram) {
  std::vector<fs::path> made;
  // The path is noted before the write, so the clean-up at the end covers it even if the write
  // fails halfway.
  auto make = [&](const char* name) {
    made.push_back(exeDir() / name);
    ASSERT_TRUE(cart::writeWholeFile(made.back(), "x", 1));
  };
  // Starts at -1 to show that the count is also set when nothing is found.
  int count = -1;
  EXPECT_TRUE(cart::findCartImage(&count).empty());
  EXPECT_EQ(count, 0);
  make("Game.3DS");
  // A folder with an image's extension is not counted.
  fs::create_directories(exeDir() / "folder.cci");
  made.push_back(exeDir() / "folder.cci");
  EXPECT_EQ(cart::findCartImage(&count), exeDir() / "Game.3DS");
  EXPECT_EQ(count, 1);
  make("other.cxi");
  // With two candidates none is chosen; the count tells this case from finding nothing. The count
  // may also be left out by passing null.
  EXPECT_TRUE(cart::findCartImage(&count).empty());
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(cart::findCartImage(nullptr).empty());
  std::error_code ec;
  for (auto& p : made) fs::remove_all(p, ec);
}

}  // namespace
