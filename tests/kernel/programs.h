#pragma once
// The ARM test programs of tests/kernel/programs.S: an image for 0x00100000 that starts with
// a table of entry addresses.
#include <gtest/gtest.h>

#include <cstring>

#include "core/memory.h"

extern "C" const unsigned char kernelPrograms[], kernelProgramsEnd[];

namespace programs {

constexpr u32 kBase = 0x00100000;
enum : u32 {
  kEventMain = 0,
  kSpinCounter,
  kSleepCounter,
  kReadZero,
  kTrapArm,
  kTrapThumb,
  kBreakCall,
};

inline void load() {
  const size_t size = size_t(kernelProgramsEnd - kernelPrograms);
  ASSERT_TRUE(memory::map(kBase, u32(size)));
  std::memcpy(memory::ptr(kBase), kernelPrograms, size);
}

// The entry key of a program (bit 0 set for Thumb).
inline u32 entry(u32 index) { return memory::read<u32>(kBase + index * 4); }

}  // namespace programs
