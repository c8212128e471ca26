// Interpreted instructions per second: the fixture image's bitwise CRC-32 over 64 KiB of game
// memory, run with a plain loop over arm::step. Prints the rate; asserts nothing.
#include <chrono>
#include <cstdio>

#include "core/arm/engine.h"
#include "runner.h"

int main() {
  arm::readEnvironmentOptions();
  if (!interp::loadImage()) {
    std::fprintf(stderr, "interp_bench: could not set up the game address space\n");
    return 1;
  }
  const ImageHeader h = interp::header();
  constexpr u32 kSize = 0x10000;
  for (u32 i = 0; i < kSize; i++) memory::write<u8>(interp::kData + i, u8(i * 7 + (i >> 8)));
  const u32 want = crc32Buffer(memory::ptr(interp::kData), kSize);

  u64 steps = 0;
  double seconds = 0;
  int rounds = 0;
  const auto start = std::chrono::steady_clock::now();
  while (seconds < 2.0 || rounds < 3) {
    arm::Cpu c;
    const u64 n = interp::call(c, h.crc32, interp::kData, kSize);
    if (!n || c.r[0] != want) {
      std::fprintf(stderr, "interp_bench: the interpreted CRC-32 is wrong (%08X, want %08X)\n",
                   c.r[0], want);
      return 1;
    }
    steps += n;
    rounds++;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::printf("interp_bench: %llu instructions in %.3f s: %.1f million instructions per second\n",
              static_cast<unsigned long long>(steps), seconds, double(steps) / seconds / 1e6);
  return 0;
}
