#pragma once
// The importer's self-test: synthetic cartridge images imported and compared, without any game
// data.

#include <functional>
#include <string>
#include <vector>

#include "common.h"
#include "core/cart/import.h"

namespace cart {

// Empty when decompression, import and the refusal of encrypted images all work; else a short
// text naming the first failure. Works in userDir() / "selftest" and removes it again.
std::string selfTestImport();

// The import as the self-test calls it (the signature of cart::import).
using ImportFunction =
    std::function<bool(const fs::path& image, const ImportProgress& progress, Info& info,
                       std::string& error, const fs::path& destination, bool quiet)>;
// Test seam: the self-test with another import in place of cart::import, so that tests can
// show how each failure is reported.
std::string selfTestImportWith(const ImportFunction& importer);

// The self-test's 6000 bytes of code: mostly repetition at distance 300, fresh bytes sprinkled in.
std::vector<u8> selfTestCode();

// Reads a whole file in 4096-byte pieces; empty when it cannot be opened.
std::vector<u8> readTestFile(const fs::path& path);

}  // namespace cart
