#pragma once
// Facts about the one supported game build.

#include "common.h"

namespace game {

// The 60 FPS patch of the frame limiter: the checked window of the unpatched code and the two
// words it replaces (cmp r1, r0 and adc r4, r0, #0).
constexpr u32 kFps60CheckAddr = 0x117C88;
constexpr u32 kFps60CheckWords = 12;
// Placeholder: to be replaced by the SHA-256 of the 48 unpatched bytes at kFps60CheckAddr of the
// supported build's decompressed code. Until then the patch never applies.
constexpr u8 kFps60CheckSha256[32] = {};
constexpr u32 kFps60Words[2][2] = {{0x117CA0, 0xE1510000}, {0x117CA4, 0xE2A04000}};

}  // namespace game
