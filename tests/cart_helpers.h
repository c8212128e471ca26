#pragma once
// Shared by the cartridge tests: a good synthetic image and small file helpers.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common.h"
#include "core/cart/imagebuilder.h"
#include "core/cart/import.h"
#include "core/cart/selftest.h"
#include "core/host/path.h"

namespace carttest {

inline cart::ImageSpec goodSpec() {
  cart::ImageSpec spec;
  spec.code = cart::selfTestCode();
  spec.exefsFiles = {{"icon", std::vector<u8>(14016, 'Z')}, {"banner", std::vector<u8>(999, 'B')}};
  spec.level3 = cart::buildRomfsLevel3(
      {{"a.bin", std::vector<u8>(5000, 1)}, {"bb.bin", std::vector<u8>(7000, 2)}});
  return spec;
}

// A fresh folder of the running test's own.
inline fs::path scratch() {
  const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = userDir() / (std::string("t-") + t->test_suite_name() + "-" + t->name());
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  return dir;
}

inline fs::path writeImage(const fs::path& dir, const std::vector<u8>& bytes,
                           const char* name = "image.3ds") {
  fs::path p = dir / name;
  EXPECT_TRUE(cart::writeWholeFile(p, bytes.data(), bytes.size()));
  return p;
}

inline std::string readText(const fs::path& p) {
  auto v = cart::readTestFile(p);
  return std::string(v.begin(), v.end());
}

// Every file under dir (relative name -> content), to show that a folder did not change.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir, ec))
    out[host::pathToUtf8(fs::relative(e.path(), dir))] =
        e.is_regular_file() ? readText(e.path()) : "<dir>";
  return out;
}

}  // namespace carttest
