// Decoder throughput: the interpreter decodes every instruction it runs, so this is a cost
// paid per interpreted instruction. Prints nanoseconds per decode for ARM and Thumb.
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/arm/decoder.h"

int main() {
  // A fixed pseudo-random mix (xorshift) half of which is common data-processing and load/store.
  std::vector<u32> words(1 << 16);
  u32 x = 0x9E3779B9;
  for (size_t k = 0; k < words.size(); ++k) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    words[k] =
        (k & 1) ? (x & 0x0FFFFFFF) | 0xE0000000 : (x & 0x07FFFFFF) | 0xE0000000 | ((x & 1) << 26);
  }
  const int rounds = 64;
  u32 sink = 0;
  for (int thumb = 0; thumb < 2; ++thumb) {
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
      for (size_t k = 0; k < words.size(); ++k) {
        const arm::Instr i = thumb
                                 ? arm::decodeThumb(u16(words[k]), u16(words[k] >> 16), u32(k * 2))
                                 : arm::decodeArm(words[k], u32(k * 4));
        sink += u32(i.op) + i.value + i.rd;
      }
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %.2f ns per decode\n", thumb ? "thumb" : "arm",
                ns / (double(rounds) * double(words.size())));
  }
  std::printf("(checksum %08x)\n", sink);
  return 0;
}
