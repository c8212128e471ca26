// The kit the program carries: its files byte for byte, its hash, and the module's name and folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/host/library.h"
#include "core/module/kit.h"

namespace {

// Opens in binary mode so that no line ending is translated and the comparison is byte for byte. A
// file that can't be opened gives an empty string, which the caller has to check.
std::string sourceFile(const std::string& rel) {
  std::ifstream f(fs::path(CORVALA_SOURCE_DIR) / rel, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Kit, MadeOnceWithTheTenFilesInOrder) {
  const Kit& kit = kitInfo();
  // Equal addresses show that a second call returns the same object and not an equal copy.
  EXPECT_EQ(&kitInfo(), &kit);
  const char* paths[] = {"common.h",
                         "core/arm/cpu.h",
                         "core/arm/decoder.h",
                         "core/arm/engine.h",
                         "core/arm/interpreter.h",
                         "core/arm/module.h",
                         "core/arm/module.cpp",
                         "core/arm/rt.h",
                         "core/memory.h",
                         "core/patches.h"};
  // Must stop the test on failure, as the loop below indexes files 0 to 9.
  ASSERT_EQ(kit.files.size(), 10u);
  for (size_t i = 0; i < 10; i++) {
    EXPECT_EQ(kit.files[i].path, paths[i]);
    std::string text = sourceFile(paths[i]);
    // Without this check, an unreadable source file would match an empty kit text.
    ASSERT_FALSE(text.empty()) << paths[i];
    EXPECT_EQ(kit.files[i].text, text) << paths[i];
    EXPECT_EQ(kit.files[i].length, text.size());
  }
  EXPECT_EQ(kit.flags,
            "-std=gnu++20 -O1 -DNDEBUG -w -fwrapv -ffp-contract=off "
            "-DTQ_GAME_MODULE");
}

TEST(Kit, HashCoversFlagsPathsLengthsTextsAndOrder) {
  const Kit& kit = kitInfo();
  EXPECT_EQ(kitHash(kit.flags, kit.files), kit.hash);
  struct Change {
    const char* what;
    void (*apply)(std::string& flags, std::vector<KitFile>& files);
  };
  const Change changes[] = {
      {"a flag", [](std::string& f, std::vector<KitFile>&) { f += " -O2"; }},
      {"a path", [](std::string&, std::vector<KitFile>& k) { k[2].path = "core/arm/decoder2.h"; }},
      {"a byte of a text",
       [](std::string&, std::vector<KitFile>& k) { k[7].text[k[7].text.size() / 2] ^= 1; }},
      {"a text's end",
       [](std::string&, std::vector<KitFile>& k) {
         // Text and length change together, so the record still agrees with itself.
         k[9].text += "\n";
         k[9].length++;
       }},
      {"the order", [](std::string&, std::vector<KitFile>& k) { std::swap(k[3], k[4]); }},
      {"a file moved between texts",
       [](std::string&, std::vector<KitFile>& k) {
         // The same bytes in all, one byte moved from one file to the next.
         k[0].text += k[1].text[0];
         // The lengths follow the byte, so the joined texts and their total size stay the same.
         // Only the boundary between the files differs, and the hash has to notice that.
         k[0].length++;
         k[1].text.erase(0, 1);
         k[1].length--;
       }},
  };
  for (const Change& c : changes) {
    // Each change works on fresh copies, so changes don't add up and the shared kit stays as it
    // was.
    std::string flags = kit.flags;
    std::vector<KitFile> files = kit.files;
    c.apply(flags, files);
    EXPECT_NE(kitHash(flags, files), kit.hash) << c.what;
  }
}

TEST(Kit, ModuleFileName) {
  // Eight hex digits, padded with zeros, and the terminator.
  char hash[9];
  std::snprintf(hash, sizeof hash, "%08X", kitInfo().hash);
  EXPECT_EQ(moduleFileName(0),
            "game-0000000000000000-" + std::string(hash) + host::kLibraryExtension);
  // The id is written as 16 upper-case hex digits, with leading zeros kept: here the first digit
  // is 0.
  EXPECT_EQ(moduleFileName(0x0123456789ABCDEFull),
            "game-0123456789ABCDEF-" + std::string(hash) + host::kLibraryExtension);
#ifdef _WIN32
  EXPECT_STREQ(host::kLibraryExtension, ".dll");
#endif
}

TEST(Kit, RecompDirIsBesideTheGameFolder) {
  fs::path base = fs::absolute("kitdirs").lexically_normal();
  fs::path expected = base / "user" / "recomp";
  EXPECT_EQ(recompDir(base / "user" / "game"), expected);
  // A trailing separator leaves the path with an empty last element, so its plain parent would be
  // the game folder itself and recomp would land inside it.
  EXPECT_EQ(
      recompDir((base / "user" / "game").string() + std::string(1, fs::path::preferred_separator)),
      expected);
  // Paths compare element by element, so "x/.." has to be folded away for this to equal the
  // expected path.
  EXPECT_EQ(recompDir(base / "user" / "x" / ".." / "game"), expected);
  EXPECT_EQ(recompDir("game"), fs::current_path() / "recomp")
      << "a relative folder is taken from the current one";
}

}  // namespace
