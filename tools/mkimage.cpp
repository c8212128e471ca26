// Writes a synthetic cartridge image of the supported game, made entirely here (no game data):
//   mkimage OUTPUT [--cxi] [--encrypted] [--product CODE] [--stored-code]
//   mkimage --sample OUTPUT
// --cxi writes a bare NCCH instead of a whole cartridge; --encrypted clears the no-crypto flag
// and scrambles the extended header, as an encrypted dump would look; --product sets the
// product code (another game's, for example); --stored-code writes only the compressed
// ".code" file as the image stores it. --sample writes the image of the sample game
// (sample/game/), which boots and runs.

#include <cstdio>
#include <cstring>
#include <string>

#include "core/cart/imagebuilder.h"
#include "core/cart/import.h"
#include "core/cart/selftest.h"
#include "sample/sample.h"

int main(int argc, char** argv) {
  if (argc == 3 && !std::strcmp(argv[1], "--sample")) {
    const cart::BuiltImage image = sample::image();
    if (!cart::writeWholeFile(fs::path(argv[2]), image.bytes.data(), image.bytes.size())) {
      std::fprintf(stderr, "mkimage: could not write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: mkimage OUTPUT [--cxi] [--encrypted] [--product CODE] [--stored-code]\n"
                 "       mkimage --sample OUTPUT\n");
    return 1;
  }
  cart::ImageSpec spec;
  bool encrypted = false, storedCode = false;
  for (int i = 2; i < argc; i++) {
    if (!std::strcmp(argv[i], "--cxi")) spec.ncsd = false;
    else if (!std::strcmp(argv[i], "--encrypted")) encrypted = true;
    else if (!std::strcmp(argv[i], "--product") && i + 1 < argc) spec.productCode = argv[++i];
    else if (!std::strcmp(argv[i], "--stored-code")) storedCode = true;
    else {
      std::fprintf(stderr, "mkimage: unknown argument %s\n", argv[i]);
      return 1;
    }
  }
  spec.code = cart::selfTestCode();
  spec.plainRegion = "[SDK+Corvala:CTR_SDK-11_4_0_200_none]";
  spec.exefsFiles = {{"icon", std::vector<u8>(14016, 'Z')}, {"banner", std::vector<u8>(1000, 'B')}};
  spec.level3 = cart::buildRomfsLevel3(
      {{"a.bin", std::vector<u8>(5000, 0x01)}, {"bb.bin", std::vector<u8>(7000, 0x02)}});
  cart::BuiltImage image = cart::buildImage(spec);
  if (encrypted) {
    image.bytes[image.ncchOffset + 0x18F] = 0;
    for (size_t i = 0; i < 2048; i++)
      image.bytes[image.exheaderOffset + i] ^= u8((i * 29 + 0x3B) | 1);
  }
  const std::vector<u8>& out = storedCode ? image.storedCode : image.bytes;
  if (!cart::writeWholeFile(fs::path(argv[1]), out.data(), out.size())) {
    std::fprintf(stderr, "mkimage: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
