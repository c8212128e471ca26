// Times the import of a synthetic image with a large RomFS (default 256 MiB of game files):
//   import_bench [MiB]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/cart/imagebuilder.h"
#include "core/cart/import.h"
#include "core/cart/selftest.h"

int main(int argc, char** argv) {
  const u64 mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  std::vector<u8> data(mib << 20);
  u32 x = 7;
  // A linear congruential generator that wraps modulo 2^32; the top byte is taken because the low
  // bits of such a sequence repeat after short periods.
  for (auto& b : data) b = u8((x = x * 1664525u + 1013904223u) >> 24);
  cart::ImageSpec spec;
  spec.code = cart::selfTestCode();
  // The data is moved, not copied, so that a large image is not held in memory once more.
  spec.level3 = cart::buildRomfsLevel3({{"data.bin", std::move(data)}});
  const fs::path dir = userDir() / "import-bench";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  {
    // The block frees the built image as soon as it is on disk, before the import is timed.
    cart::BuiltImage img = cart::buildImage(spec);
    if (!cart::writeWholeFile(dir / "image.3ds", img.bytes.data(), img.bytes.size())) return 1;
  }
  // Clearing alone would keep the capacity, so shrink_to_fit asks for the RomFS memory to be given
  // back too.
  spec.level3.clear();
  spec.level3.shrink_to_fit();
  cart::Info info;
  std::string error;
  auto t0 = std::chrono::steady_clock::now();
  bool ok = cart::import(dir / "image.3ds", {}, info, error, dir / "game", true);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Runs after the time is taken and before the result is looked at, so a failed import has its
  // folder removed too.
  fs::remove_all(dir, ec);
  if (!ok) {
    std::printf("import failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("import of %llu MiB of game files: %.2f s, %.0f MiB/s\n",
              static_cast<unsigned long long>(mib), s, double(mib) / s);
  return 0;
}
