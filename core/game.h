#pragma once
// The one game Corvala plays: how its cartridge and its code are recognised. Every value here is
// a placeholder until the real ones are filled in from a dump of the game; everything that
// recognises the game (import, self-test, patches, Game Information) reads them from here only.

#include "common.h"

namespace game {

// The first 9 characters of the product code; the 10th (the region letter) is not checked, so
// every regional edition is accepted.
inline constexpr char kProductPrefix[] = "CTR-P-AFW";
static_assert(sizeof(kProductPrefix) == 10, "the prefix is 9 characters");

// The program id of the NCCH.
inline constexpr u64 kTitleId = 0x0004000000F3A500ull;

// SHA-256 of the decompressed code (code.bin) in the two builds the program knows, as 64
// upper-case hex digits.
inline constexpr const char* kKnownBuildDigests[2] = {
    "0000000000000000000000000000000000000000000000000000000000000001",
    "0000000000000000000000000000000000000000000000000000000000000002",
};

// The names the two known builds are shown with, in the order of kKnownBuildDigests.
inline constexpr const char* kKnownBuildNames[2] = {"European", "American"};

// The game as the About window names it, and what the program is not.
inline constexpr wchar_t kGameName[] = L"Fenwaring / Brindlewick (3DS cartridge)";
inline constexpr wchar_t kDisclaimer[] =
    L"Corvala contains no game files. It is not affiliated with or endorsed by Nintendo or by "
    L"the game's developer.";

// SHA-256 of the code bytes the 60 FPS patch checks before it writes its replacement: the
// kFps60CheckWords words at kFps60CheckAddr of the unpatched code.
inline constexpr const char* kFps60CheckDigest =
    "0000000000000000000000000000000000000000000000000000000000000003";
inline constexpr u32 kFps60CheckAddr = 0x117C88;
inline constexpr u32 kFps60CheckWords = 12;
// The words the 60 FPS patch replaces, {address, replacement}: cmp r1, r0 and adc r4, r0, #0
// make the frame limiter wait for every VBlank.
inline constexpr u32 kFps60Words[2][2] = {{0x117CA0, 0xE1510000}, {0x117CA4, 0xE2A04000}};

}  // namespace game
