#pragma once
// The game memory of the emitter's differential test, shared by the program that writes the test
// module and by the test: read-only code and data whose bytes the emitter may fold into
// constants, then writable data that the random states' addresses point into.

#include "common.h"
#include "core/arm/cpu.h"

namespace emitcase {

constexpr u32 kText = 0x00100000;      // instructions and their literals
constexpr u32 kData = 0x00105000;      // writable: never folded
constexpr u32 kEnd = 0x00109000;       // end of the bytes a case may touch
constexpr u32 kCodeFrom = 0x00101000;  // instructions lie in [kCodeFrom, kCodeTo)
constexpr u32 kCodeTo = 0x00103000;
constexpr u32 kMapped = 0x00110000;  // mapped: [kText, kMapped)

inline u64 splitmix(u64& s) {
  u64 z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The bytes at [kText, kEnd): the same in every run.
inline void fillImage(u8* bytes) {
  u64 s = 0x1DEA5EEDull;
  for (u32 i = 0; i < kEnd - kText; i += 8) {
    const u64 v = splitmix(s);
    for (u32 k = 0; k < 8; k++) bytes[i + k] = u8(v >> (8 * k));
  }
}

// One statement of the test module, exported as the array emit_cases.
struct Case {
  u32 address;
  u32 word;  // Thumb: first halfword | second << 16
  u32 thumb;
  void (*fn)(arm::Cpu& c);
};

}  // namespace emitcase
