// Prints how fast the sample game's frames run on the kernel and its services (interpreted, no
// pacing): frames a second and the share of real time one emulated second takes; and how long the
// frame feed's picture of both screens takes (readScreen, as the runner calls it each frame).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/cart/import.h"
#include "core/kernel/boot.h"
#include "core/kernel/kernel.h"
#include "core/kernel/runner.h"
#include "core/kernel/screens.h"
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
  constexpr int kPictures = 500;
  std::vector<u32> top, bottom;
  int w = 0, h = 0;
  double best = 1e30;
  for (int i = 0; i < kPictures; ++i) {
    const auto p0 = std::chrono::steady_clock::now();
    readScreen(0, top, w, h);
    readScreen(1, bottom, w, h);
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count());
  }
  kernel::shutdown();
  std::printf("sample game: %d frames in %.3f s, %.0f frames a second (%.2f%% of real time)\n",
              kFrames, seconds, kFrames / seconds, seconds * 100 * 60 / kFrames);
  std::printf("frame feed: a picture of both screens in %.1f us (best of %d)\n", best * 1e6,
              kPictures);
  std::error_code ec;
  fs::remove_all(folder.parent_path(), ec);
  return 0;
}
