// Replacing a file whole through a temporary beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/util/replace_file.h"

namespace {

fs::path scratch() {
  // Inside the build tree: other builds may run the same tests at the same time.
  fs::path dir = exeDir() / "replace-file-test-files";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool writes(std::FILE* f, const char* text) { return std::fputs(text, f) >= 0; }

TEST(ReplaceFile, WholeNewContentsOrTheOldFile) {
  const fs::path dir = scratch();
  const fs::path file = dir / "entries.txt";
  const fs::path temp = dir / "entries.txt.tmp";

  // A new file, then a replacement shorter than the old contents: nothing of them stays.
  EXPECT_TRUE(replaceFile(file, [](std::FILE* f) { return writes(f, "first, longer\n"); }));
  EXPECT_EQ(readText(file), "first, longer\n");
  EXPECT_TRUE(replaceFile(file, [](std::FILE* f) { return writes(f, "second\n"); }));
  EXPECT_EQ(readText(file), "second\n");

  // A write that fails half-way leaves the old file as it was and no temporary.
  EXPECT_FALSE(replaceFile(file, [](std::FILE* f) {
    writes(f, "part of it");
    return false;
  }));
  EXPECT_EQ(readText(file), "second\n");
  EXPECT_FALSE(fs::exists(temp));

  // A folder in the way of the temporary: nothing is written.
  fs::create_directories(temp);
  bool called = false;
  EXPECT_FALSE(replaceFile(file, [&](std::FILE*) { return called = true; }));
  EXPECT_FALSE(called);
  EXPECT_EQ(readText(file), "second\n");
  fs::remove(temp);

  // A missing folder: the call fails and makes nothing.
  EXPECT_FALSE(replaceFile(dir / "missing" / "x", [](std::FILE*) { return true; }));
  EXPECT_FALSE(fs::exists(dir / "missing"));

  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
