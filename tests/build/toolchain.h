#pragma once
// The toolchain a test's module build uses: on Windows (under Wine) the toolchain folder beside
// the test program, with the stand-in clang++.exe (built into the program's folder) and the
// other files a toolchain must have; elsewhere the system's clang++.

#include <fstream>
#include <iterator>
#include <string>

#include "common.h"
#include "recomp/toolchain.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace buildtest {

inline bool prepareToolchain() {
#ifdef _WIN32
  const auto slurp = [](const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  const auto touch = [](const fs::path& p, const std::string& text = "") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  const fs::path tc = exeDir() / "toolchain";
  const fs::path compiler = tc / "bin" / "clang++.exe";
  // The stand-in of this build (tests running at once may be using the one there).
  const std::string standin = slurp(exeDir() / "standin_clang.exe");
  if (standin.empty()) return false;
  if (slurp(compiler) == standin) return true;
  touch(tc / "bin" / "clang-14.exe");
  std::error_code listing, ec;
  for (const std::string& f : requiredToolchainFiles(tc, listing))
    if (f != "bin/clang++.exe") touch(tc / f);
  const fs::path temp = tc / "bin" / ("clang++." + std::to_string(GetCurrentProcessId()));
  touch(temp, standin);
  fs::rename(temp, compiler, ec);
  return slurp(compiler) == standin;
#else
  unsetenv("TQ_TOOLCHAIN");
  return true;
#endif
}

}  // namespace buildtest
