#pragma once
// The importer's self-test: synthetic cartridge images imported and compared, without any game
// data.

#include <string>
#include <vector>

#include "common.h"

namespace cart {

// Empty when decompression, import and the refusal of encrypted images all work; else a short
// text naming the first failure. Works in userDir() / "selftest" and removes it again.
std::string selfTestImport();

// The self-test's 6000 bytes of code: mostly repetition at distance 300, fresh bytes sprinkled in.
std::vector<u8> selfTestCode();

// Reads a whole file in 4096-byte pieces; empty when it cannot be opened.
std::vector<u8> readTestFile(const fs::path& path);

}  // namespace cart
