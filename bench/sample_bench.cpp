// Prints how fast the sample game's frames run on the kernel and its services (interpreted, no
// pacing): frames a second and the share of real time one emulated second takes.
#include <chrono>
#include <cstdio>

#include "core/cart/import.h"
#include "core/kernel/boot.h"
#include "core/kernel/kernel.h"
#include "core/kernel/runner.h"
#include "sample/sample.h"

int main() {
  cart::ImageSpec spec;
  std::string error;
  const std::vector<u8> code = sample::code();
  if (!sample::imageSpec(code, spec, error)) {
    std::printf("sample_bench: %s\n", error.c_str());
    return 1;
  }
  const std::vector<u8> exheader = cart::buildImage(spec).exheader;
  const fs::path folder = fs::temp_directory_path() / "corvala-sample-bench" / "game";
  fs::create_directories(folder);
  const std::string ini = "productCode=" + spec.productCode + "\n";
  if (!cart::writeWholeFile(folder / "code.bin", code.data(), code.size()) ||
      !cart::writeWholeFile(folder / "exheader.bin", exheader.data(), exheader.size()) ||
      !cart::writeWholeFile(folder / "game.ini", ini.data(), ini.size()) ||
      !kernel::boot(folder, error)) {
    std::printf("sample_bench: %s\n",
                error.empty() ? "could not write the game folder" : error.c_str());
    return 1;
  }
  constexpr int kFrames = 6000;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i)
    if (!kernel::run(runner::kFrameTicks)) break;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  kernel::shutdown();
  std::printf("sample game: %d frames in %.3f s, %.0f frames a second (%.2f%% of real time)\n",
              kFrames, seconds, kFrames / seconds, seconds * 100 * 60 / kFrames);
  std::error_code ec;
  fs::remove_all(folder.parent_path(), ec);
  return 0;
}
