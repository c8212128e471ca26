#pragma once
// The backward LZ format of compressed 3DS game code (ExeFS ".code").

#include <vector>

#include "common.h"

namespace cart {

// Decoded code larger than this is refused: real game code is a few MiB, and the footer's
// growth field alone could otherwise ask for 4 GiB more.
inline constexpr u64 kMaxDecodedCode = u64(256) << 20;

// Decodes input into output (resized to the input's size plus the footer's growth). False for a
// malformed input, which includes a stream that does not decode to exactly the bytes from its
// own start to the output's end, or whose copies reach into the uncompressed part before it;
// the output must then not be used. Never reads or writes outside either buffer.
bool decodeCodeBin(const std::vector<u8>& input, std::vector<u8>& output);

}  // namespace cart
