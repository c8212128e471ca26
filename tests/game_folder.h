#pragma once
// Game folders for boot and runner tests: the sample game's code, an extended header made by
// the image builder (changed by the test where it wants a bad one) and game.ini.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cart/imagebuilder.h"
#include "core/cart/import.h"
#include "sample/sample.h"

namespace folder {

struct Game {
  std::vector<u8> code = sample::code();
  std::vector<u8> exheader;
  std::string productCode;
  Game() {
    cart::ImageSpec spec;
    std::string error;
    EXPECT_TRUE(sample::imageSpec(code, spec, error)) << error;
    productCode = spec.productCode;
    exheader = cart::buildImage(spec).exheader;
  }
  void put32(size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) exheader[at + i] = u8(v >> (8 * i));
  }
  u32 get32(size_t at) const { return rd32(exheader.data() + at); }
};

// Writes the folder (emptied first) and returns it.
inline fs::path write(const fs::path& dir, const Game& g) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  EXPECT_TRUE(cart::writeWholeFile(dir / "code.bin", g.code.data(), g.code.size()));
  EXPECT_TRUE(cart::writeWholeFile(dir / "exheader.bin", g.exheader.data(), g.exheader.size()));
  const std::string ini = "productCode=" + g.productCode + "\n";
  EXPECT_TRUE(cart::writeWholeFile(dir / "game.ini", ini.data(), ini.size()));
  return dir;
}

}  // namespace folder
