#include <cstring>
#include <string>

#include "sample/game/chime.h"
#include "sample/sample.h"

extern "C" const unsigned char sampleCode[], sampleCodeEnd[];

namespace sample {

std::vector<u8> code() { return std::vector<u8>(sampleCode, sampleCodeEnd); }

bool imageSpec(const std::vector<u8>& code, cart::ImageSpec& spec, std::string& error) {
  // start.S: a branch, "CVSL", then the end of the code, read-only data start and end, data start
  // and end, bss end and the stack size.
  constexpr u32 kBase = 0x00100000;
  if (code.size() < 36 || std::memcmp(code.data() + 4, "CVSL", 4) != 0) {
    error = "the code does not start with the sample's layout words";
    return false;
  }
  u32 w[7];
  for (int i = 0; i < 7; ++i) w[i] = rd32(code.data() + 8 + 4 * i);
  const u32 textEnd = w[0], roStart = w[1], roEnd = w[2], dataStart = w[3], dataEnd = w[4],
            bssEnd = w[5];
  if (!(kBase <= textEnd && textEnd <= roStart && roStart <= roEnd && roEnd <= dataStart &&
        dataStart <= dataEnd && dataEnd <= bssEnd)) {
    error = "the sample's layout words are out of order";
    return false;
  }
  spec.appName = "Sample";
  spec.textAddr = kBase;
  spec.textSize = textEnd - kBase;
  spec.roAddr = roStart;
  spec.roSize = roEnd - roStart;
  spec.dataAddr = dataStart;
  spec.dataSize = dataEnd - dataStart;
  spec.bssSize = bssEnd - dataEnd;
  spec.stackSize = w[6];
  spec.code = code;
  spec.plainRegion = "[SDK+Corvala:CTR_SDK-Corvala_sample]";
  const std::string readme = "Corvala sample RomFS: this text comes from readme.txt.\n";
  // The looping chime the game plays: its ADPCM coefficients, then its frames.
  std::vector<u8> chime;
  for (s16 c : kChimeCoefficients) {
    chime.push_back(u8(c));
    chime.push_back(u8(u16(c) >> 8));
  }
  chime.insert(chime.end(), kChime, kChime + CHIME_BYTES);
  spec.level3 = cart::buildRomfsLevel3(
      {{"readme.txt", std::vector<u8>(readme.begin(), readme.end())}, {"sound.adpcm", chime}});
  return true;
}

cart::BuiltImage image() {
  cart::ImageSpec spec;
  std::string error;
  imageSpec(code(), spec, error);
  return cart::buildImage(spec);
}

}  // namespace sample
