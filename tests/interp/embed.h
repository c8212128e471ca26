#pragma once
// The ARM fixture image (loaded at 0x00100000) and qemu-arm's records of it.

extern "C" const unsigned char interpImage[], interpImageEnd[];
extern "C" const unsigned char interpExpected[], interpExpectedEnd[];
extern const bool interpHasQemu;

constexpr unsigned kInterpImageBase = 0x00100000;
