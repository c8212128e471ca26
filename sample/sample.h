#pragma once
// The sample game (sample/game/): ARMv6K code of our own, built at build time, and the cartridge
// image that carries it under the supported game's product code. Tests, benchmarks and the
// demo run it; it holds no game data.
#include <string>
#include <vector>

#include "core/cart/imagebuilder.h"

namespace sample {

// The sample game's code.bin as it was built.
std::vector<u8> code();

// The image description for a code.bin that starts with the sample's layout words; false with
// a reason when the code does not.
bool imageSpec(const std::vector<u8>& code, cart::ImageSpec& spec, std::string& error);

// The whole cartridge image of the sample game.
cart::BuiltImage image();

}  // namespace sample
