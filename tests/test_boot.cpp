// Boot from a game folder: the code layout, region and language, the fixed memory, and the
// sample game run end to end on the kernel and its services.
// The boot deletes a module that fails its SHA-256 stamp before it loads it (a test module that
// leaves a file when loaded shows it was never loaded).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/app/options.h"
#include "core/arm/engine.h"
#include "core/host/host.h"
#include "core/host/path.h"
#include "core/kernel/boot.h"
#include "core/kernel/kernel.h"
#include "core/kernel/options.h"
#include "core/kernel/pad_state.h"
#include "core/kernel/runner.h"
#include "core/memory.h"
#include "core/module/buildfiles.h"
#include "core/module/kit.h"
#include "core/patches.h"
#include "core/util/sha256.h"
#include "recomp/build.h"
#include "tests/game_folder.h"
#include "tests/kernel_seam.h"

namespace {

using namespace kernel;

constexpr char kLayoutError[] = "The game's code does not fit the layout its header gives.";

class Boot : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::startCollecting();
    g_options = Options{};
    setPadState(PadState{});
  }
  void TearDown() override {
    shutdown();
    g_logSink = nullptr;
    g_options = Options{};
    setPadState(PadState{});
  }
  // Each test has a folder of its own: ctest runs the tests of this program side by side.
  static fs::path folderName() {
    return fs::path("game-") += ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  bool bootGame(const folder::Game& g, std::string& error) {
    return boot(folder::write(folderName(), g), error);
  }
  // Runs `frames` frames; false when the kernel stopped.
  static bool frames(int n) {
    for (int i = 0; i < n; ++i)
      if (!run(runner::kFrameTicks)) return false;
    return true;
  }
  // Index of the first log line that contains text, or -1.
  static int lineOf(const std::string& text) {
    auto& lines = testutil::logLines();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) return int(i);
    return -1;
  }
};

TEST_F(Boot, SampleGameLogsInOrderAndEndsCleanly) {
  folder::Game g;
  std::string error;
  ASSERT_TRUE(bootGame(g, error)) << error;
  ASSERT_TRUE(frames(130));
  const char* order[] = {
      "kernel: game loaded, code 00100000..",
      "game: sample game starting",
      "srv: the game opened cfg:u",
      "game: region 2, language 1, player Player",
      "srv: the game opened APT:U",
      "game: woken by applet 00000101, signal 1",
      "srv: the game opened hid:USER",
      "game: running",
      "game: frame 60",
      "game: frame 120",
  };
  int previous = -1;
  for (const char* line : order) {
    const int at = lineOf(line);
    EXPECT_GT(at, previous) << line;
    previous = at;
  }
  EXPECT_FALSE(seam::logged("missing: "));
  EXPECT_FALSE(seam::logged("kernel: stopped"));
  EXPECT_FALSE(seam::logged("button A"));
  shutdown();
  EXPECT_EQ(g_state, nullptr);
}

// The automation press reaches the game through the input snapshot and HID.
TEST_F(Boot, AutopressReachesTheSampleGame) {
  const app::CommandLine cl = app::readCommandLine({L"--autopress", L"1"});
  ASSERT_EQ(cl.autopressPeriod, 1.0);
  app::Automation automation(cl.autopressPeriod, cl.autotouchPeriod);
  folder::Game g;
  std::string error;
  ASSERT_TRUE(bootGame(g, error)) << error;
  ASSERT_TRUE(frames(10));
  EXPECT_FALSE(seam::logged("game: button A"));
  for (int frame = 0; frame < 70; ++frame) {
    PadState pad;
    automation.apply(pad, frame / 60.0);
    setPadState(pad);
    ASSERT_TRUE(frames(1));
  }
  // Pressed at 0 s and again at 1 s.
  EXPECT_EQ(seam::loggedCount("game: button A pressed at frame"), 2);
}

TEST_F(Boot, LanguageAndRegionFromTheProductCode) {
  struct Case {
    const char* letter;  // the tenth character, or "" for a 9-character code
    u8 language;
    u8 wantRegion, wantLanguage;
    const char* name;
  };
  const Case cases[] = {
      {"E", 3, 1, 1, "American"}, {"E", 2, 1, 2, "American"}, {"E", 0, 1, 1, "American"},
      {"E", 5, 1, 5, "American"}, {"J", 3, 0, 0, "Japanese"}, {"K", 1, 5, 11, "Korean"},
      {"P", 3, 2, 3, "European"}, {"", 4, 2, 4, "European"},
  };
  for (const Case& k : cases) {
    folder::Game g;
    g.productCode = std::string(game::kProductPrefix) + k.letter;
    g_options.language = k.language;
    std::string error;
    ASSERT_TRUE(bootGame(g, error)) << error;
    EXPECT_EQ(g_options.region, k.wantRegion) << g.productCode;
    EXPECT_EQ(g_consoleLanguage, k.wantLanguage) << g.productCode << " " << int(k.language);
    char line[64];
    std::snprintf(line, sizeof line, "kernel: %s console, language %u", k.name,
                  unsigned(k.wantLanguage));
    EXPECT_TRUE(seam::logged(line)) << line;
  }
}

TEST_F(Boot, MissingFilesAndShortHeader) {
  folder::Game g;
  std::string error;
  g.exheader.resize(1023);
  EXPECT_FALSE(bootGame(g, error));
  EXPECT_EQ(error, "code.bin or exheader.bin is missing. Import the game first.");
  g.exheader.resize(1024);
  error.clear();
  EXPECT_TRUE(bootGame(g, error)) << error;
  g.code.clear();
  EXPECT_FALSE(bootGame(g, error));
  EXPECT_EQ(error, "code.bin or exheader.bin is missing. Import the game first.");
}

// Headers whose layout cannot hold the code fail with the boot's sentence, never a fault.
TEST_F(Boot, BadCodeLayoutsAreRefused) {
  const folder::Game good;
  const u32 text = good.get32(0x10), data = good.get32(0x30);
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, u32>> words;  // exheader offset, value
    size_t codeSize;                            // 0: the sample's own
  };
  const Case cases[] = {
      {"code far past the data", {}, size_t(data - text) + 0x3000},
      {"code past the mapped pages", {{0x38, 0x10}, {0x3C, 0}}, size_t(data - text) + 0x1008},
      {"data below the text", {{0x30, text - 0x1000}}, 0},
      {"read-only data inside the text", {{0x20, text}}, 0},
      {"text at page 0", {{0x10, 0}}, 0},
      {"text not page aligned", {{0x10, text + 4}}, 0},
      {"data and bss wrap past 4 GiB", {{0x30, 0xFFFFF000}, {0x38, 0x2000}}, 0},
      {"bss reaching into the stack", {{0x3C, 0x10000000}}, 0},
      {"bss past 4 GiB", {{0x3C, 0xFFFFFFFF}}, 0},
      {"no stack", {{0x1C, 0}}, 0},
      {"a stack of 2 GiB", {{0x1C, 0x80000000}}, 0},
      {"a stack of 4 GiB less a byte", {{0x1C, 0xFFFFFFFF}}, 0},
  };
  for (const Case& k : cases) {
    folder::Game g;
    for (auto& w : k.words) g.put32(w.first, w.second);
    if (k.codeSize) g.code.resize(k.codeSize, 0xAB);
    std::string error;
    EXPECT_FALSE(bootGame(g, error)) << k.what;
    EXPECT_EQ(error, kLayoutError) << k.what;
  }
  // The edge the check allows: code.bin may end inside the page after the data.
  folder::Game edge;
  edge.put32(0x38, 0x1000);
  edge.put32(0x3C, 0x1000);
  edge.code.resize(size_t(data - text) + 0x2000, 0);
  std::string error;
  EXPECT_TRUE(bootGame(edge, error)) << error;
}

TEST_F(Boot, FixedMemoryAfterBoot) {
  folder::Game g;
  g.exheader[0x20F] = 0x31;
  const u64 title = 0x0004000000ABCD00ull;
  for (int i = 0; i < 8; ++i) g.exheader[0x200 + i] = u8(title >> (8 * i));
  std::string error;
  ASSERT_TRUE(bootGame(g, error)) << error;
  EXPECT_EQ(g_titleId, title);
  EXPECT_EQ(g_codeAddr, 0x00100000u);
  EXPECT_EQ(g_codeSize, u32(g.code.size()));
  EXPECT_EQ(std::memcmp(memory::ptr(0x00100000), g.code.data(), g.code.size()), 0);
  ASSERT_EQ(g_state->threads.size(), 1u);
  EXPECT_EQ(g_state->threads[0]->priority, 0x31);
  EXPECT_EQ(g_state->threads[0]->name, "main");
  EXPECT_TRUE(seam::logged("main thread priority 49"));
  // Configuration memory and the shared page.
  EXPECT_EQ(memory::read<u8>(0x1FF80001), 0x00);
  EXPECT_EQ(memory::read<u8>(0x1FF80002), 0x37);
  EXPECT_EQ(memory::read<u32>(0x1FF80040), 0x04000000u);
  EXPECT_EQ(memory::read<u16>(0x1FF81004), 0x0101u);
  EXPECT_EQ(memory::read<u8>(0x1FF81085), 0x5F);
  EXPECT_EQ(memory::read<u32>(0x1FF81000), 1u);
  EXPECT_EQ(memory::read<u64>(0x1FF81040), 3155673600000ull);
  EXPECT_EQ(memory::read<u64>(0x1FF81050), kTicksPerSecond);
  // The stack, VRAM, DSP memory and thread-local storage are there.
  for (u32 a : {0x0FFFC000u, 0x0FFFFFFCu, 0x1F000000u, 0x1F5FFFFFu, 0x1FF7FFFFu, 0x1FF89FFFu})
    EXPECT_TRUE(memory::isMapped(a)) << std::hex << a;
  EXPECT_EQ(toVirtual(0x20001000), 0x14001000u);
  EXPECT_EQ(toVirtual(0x18000010), 0x1F000010u);
  EXPECT_EQ(toVirtual(0x1FF00010), 0x1FF00010u);
  EXPECT_EQ(toVirtual(0x10000000), 0u);
  EXPECT_EQ(allocLinear(0x1000, 0x1000), 0x14000000u);
  EXPECT_EQ(allocLinear(0x3000, 0x1000), 0x14001000u);
  EXPECT_TRUE(freeLinear(0x14000000));
  EXPECT_EQ(allocLinear(0x2000, 0x1000), 0x14004000u);
  EXPECT_EQ(userFolder(), fs::absolute(folderName()).lexically_normal().parent_path());
  g_options.dataFolder = "elsewhere";
  EXPECT_EQ(userFolder(), fs::path("elsewhere"));
}

TEST_F(Boot, MissingModuleRunsInTheInterpreter) {
  folder::Game g;
  std::string error;
  ASSERT_TRUE(bootGame(g, error)) << error;
  EXPECT_TRUE(seam::logged("kernel: no game module for this version of the game yet (game-"));
  EXPECT_TRUE(seam::logged("); everything runs in the interpreter (slow)"));
}

// A module file named for this code in the recomp folder beside the game folder, with the
// SHA-256 stamp the build writes beside it (of `stamped`, the module's own bytes when empty).
fs::path placeModule(const fs::path& dir, const folder::Game& g, const char* from,
                     const std::string& stamped = "", bool stamp = true) {
  const u64 madeFrom = arm::codeFileHash(g.code.data(), g.code.size()) ^ patches::tableId();
  const std::string name = moduleFileName(madeFrom);
  const fs::path recomp = recompDir(dir);
  fs::create_directories(recomp);
  const fs::path module = recomp / name;
  std::error_code ec;
  fs::remove(module, ec);  // mingw's copy_file does not overwrite
  fs::remove(moduleHashPath(module), ec);
  fs::copy_file(from, module);
  if (!stamp) return module;
  std::vector<u8> bytes;
  if (stamped.empty()) {
    EXPECT_TRUE(readFile(module, bytes));
  } else {
    bytes.assign(stamped.begin(), stamped.end());
  }
  u8 digest[32];
  sha256(digest, bytes.data(), bytes.size());
  std::string text;
  for (u8 b : digest) text += formatString("%02x", b);
  text += "  " + name + "\n";
  EXPECT_TRUE(cart::writeWholeFile(moduleHashPath(module), text.data(), text.size()));
  return module;
}

// The module named for this code is the one boot tries; one made with another kit is refused
// with its reason and the game runs interpreted.
TEST_F(Boot, ModuleOfAnotherKitIsRefused) {
  folder::Game g;
  // A folder of its own, so the other tests never see this module.
  const fs::path dir = folder::write(folderName() / "game", g);
  const fs::path module = placeModule(dir, g, BOOT_TEST_MODULE);
  std::string error;
  ASSERT_TRUE(boot(dir, error)) << error;
  EXPECT_TRUE(seam::logged("kernel: " + host::pathToUtf8(module.filename()) +
                           " was compiled with another kit; everything runs in the interpreter "
                           "(slow)"));
  ASSERT_TRUE(frames(5));
  EXPECT_TRUE(seam::logged("game: running"));
  shutdown();
  std::error_code ec;
  fs::remove_all(recompDir(dir), ec);
}

// A module whose bytes are not the ones its stamp names is never loaded (loading runs its code):
// the boot deletes it with its stamp, says so, and the game runs in the interpreter. The module
// used here leaves a file behind whenever it is loaded.
TEST_F(Boot, ModuleFailingItsStampIsRefusedBeforeLoading) {
  folder::Game g;
  const fs::path dir = folder::write(folderName() / "game", g);
  const fs::path mark = "module-was-loaded";
  struct Case {
    const char* name;
    std::string stamped;  // empty: the module's own bytes
    bool stamp;
    bool changed;  // a byte appended to the module after it was stamped
    bool loads;
  } cases[] = {
      {"stamp of its own bytes", "", true, false, true},
      {"stamp of other bytes", "other bytes", true, false, false},
      {"no stamp", "", false, false, false},
      {"module changed after its stamp", "", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::startCollecting();
    std::error_code ec;
    fs::remove(mark, ec);
    const fs::path module = placeModule(dir, g, BOOT_MARKER_MODULE, c.stamped, c.stamp);
    if (c.changed) {
      std::FILE* f = host::openFile(module, "ab");
      ASSERT_NE(f, nullptr);
      std::fputc(0, f);
      std::fclose(f);
    }
    const std::string name = host::pathToUtf8(module.filename());
    std::string error;
    ASSERT_TRUE(boot(dir, error)) << error;
    EXPECT_EQ(fs::exists(mark), c.loads);
    EXPECT_EQ(fs::exists(module), c.loads);
    EXPECT_EQ(fs::exists(moduleHashPath(module)), c.loads);
    // Stamped right, it is loaded and then refused for its test kit.
    EXPECT_EQ(seam::logged("kernel: " + name + " was compiled with another kit"), c.loads);
    EXPECT_EQ(seam::logged("kernel: " + name +
                           " does not match its SHA-256 stamp and was deleted; everything runs "
                           "in the interpreter (slow)"),
              !c.loads);
    ASSERT_TRUE(frames(5));
    EXPECT_TRUE(seam::logged("game: running"));
    shutdown();
    arm::unloadModule();
  }
  std::error_code ec;
  fs::remove_all(recompDir(dir), ec);
  fs::remove(mark, ec);
}

// A game folder an import left beside itself (stopped between its final renames) is put back
// before the boot reads it.
TEST_F(Boot, GameFolderLeftByAStoppedImportIsPutBack) {
  folder::Game g;
  const fs::path dir = folderName() / "game";
  std::error_code ec;
  fs::remove_all(folderName(), ec);
  fs::path old = dir;
  old += ".old";
  folder::write(old, g);
  ASSERT_TRUE(cart::writeWholeFile(old / "romfs.bin", "romfs", 5));  // a complete game folder
  std::string error;
  ASSERT_TRUE(boot(dir, error)) << error;
  EXPECT_TRUE(fs::exists(dir / "code.bin"));
  EXPECT_TRUE(seam::logged("Put the game folder "));
}

}  // namespace
