// The TQ_ switches: the table is whole and is what the README shows, the value is read from the
// environment at the moment of the call, and no other source reads a TQ_ variable itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/util/switches.h"
#include "helpers.h"

namespace fs = std::filesystem;
using testutil::setEnv;

namespace {

// The README's table, one row per switch in the order of the code's table.
std::string markdownTable() {
  std::string t =
      "| Switch | What it does | Values | Without it | Read |\n"
      "| --- | --- | --- | --- | --- |\n";
  for (size_t i = 0; i < kSwitchCount; i++) {
    const SwitchInfo& s = switchTable()[i];
    t += std::string("| `") + s.name + "` | " + s.use + " | " + s.values + " | " + s.unset + " | " +
         s.read + " |\n";
  }
  return t;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(Switches, TableIsWhole) {
  std::set<std::string> names;
  for (size_t i = 0; i < kSwitchCount; i++) {
    const SwitchInfo& s = switchTable()[i];
    EXPECT_EQ(size_t(s.id), i);
    EXPECT_EQ(&switchInfo(s.id), &s);
    EXPECT_EQ(std::string(s.name).rfind("TQ_", 0), 0u) << s.name;
    EXPECT_TRUE(names.insert(s.name).second) << s.name << " twice";
    for (const char* field : {s.use, s.values, s.unset, s.read}) {
      ASSERT_NE(field, nullptr) << s.name;
      EXPECT_NE(*field, '\0') << s.name;
      // A bar would split the README's table row.
      EXPECT_EQ(std::string(field).find('|'), std::string::npos) << s.name;
    }
  }
}

TEST(Switches, ValueIsTheEnvironmentsAtTheCall) {
  const char* name = switchInfo(Switch::GpuCost).name;
  setEnv(name, nullptr);
  EXPECT_EQ(switchText(Switch::GpuCost), nullptr);
  EXPECT_FALSE(switchSet(Switch::GpuCost));
  setEnv(name, "30");
  ASSERT_NE(switchText(Switch::GpuCost), nullptr);
  EXPECT_STREQ(switchText(Switch::GpuCost), "30");
  setEnv(name, "7");
  EXPECT_STREQ(switchText(Switch::GpuCost), "7");
#ifndef _WIN32
  // An empty value is set (Windows has no empty variables).
  setEnv(name, "");
  EXPECT_TRUE(switchSet(Switch::GpuCost));
  EXPECT_STREQ(switchText(Switch::GpuCost), "");
#else
  setEnv(name, "C:\\tools");
  EXPECT_STREQ(switchWideText(Switch::GpuCost), L"C:\\tools");
#endif
  setEnv(name, nullptr);
  EXPECT_FALSE(switchSet(Switch::GpuCost));
}

#ifdef CORVALA_SOURCE_DIR
TEST(Switches, ReadmeShowsTheTable) {
  const std::string readme = readText(fs::path(CORVALA_SOURCE_DIR) / "README.md");
  const std::string table = markdownTable();
  EXPECT_NE(readme.find(table), std::string::npos)
      << "README.md's switch table differs from core/util/switches.cpp; it should read:\n"
      << table;
}

TEST(Switches, NoOtherSourceReadsATqVariable) {
  const fs::path root = CORVALA_SOURCE_DIR;
  const fs::path own = root / "core" / "util" / "switches.cpp";
  for (const char* dir : {"core", "recomp", "win", "cli", "bench", "tools", "fuzz", "common.h"}) {
    const fs::path top = root / dir;
    std::vector<fs::path> files;
    if (fs::is_regular_file(top)) files.push_back(top);
    else
      for (const auto& e : fs::recursive_directory_iterator(top))
        if (e.is_regular_file()) files.push_back(e.path());
    for (const fs::path& f : files) {
      if (f == own || (f.extension() != ".cpp" && f.extension() != ".h")) continue;
      const std::string text = readText(f);
      for (const char* call : {"getenv(\"TQ_", "getenv(L\"TQ_", "GetEnvironmentVariableA(\"TQ_",
                               "GetEnvironmentVariableW(L\"TQ_"})
        EXPECT_EQ(text.find(call), std::string::npos) << f << " reads a switch itself";
    }
  }
}
#endif
