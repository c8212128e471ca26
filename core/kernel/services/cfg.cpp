// cfg:u: the system configuration the game reads (region, model, configuration blocks).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/kernel/boot.h"
#include "core/kernel/options.h"
#include "core/kernel/services/services.h"
#include "core/memory.h"

namespace kernel {

namespace {

// Block 0x00050005: the stereo camera's eight floats.
constexpr u32 kStereoCameraBlock[8] = {0x42780000, 0x43908000, 0x4299999A, 0x423851EC,
                                       0x41200000, 0x40A00000, 0x425E51EC, 0x41AC8F5C};

// The language matters only in the default case: region 2 with language 3 gives 78, with any other
// language 110, while region 1 gives 49 whatever the language.
u8 countryCode(u8 region, u8 language) {
  switch (region) {
    case 0:
      return 1;
    case 1:
      return 49;
    case 5:
      return 136;
    default:
      return language == 3 ? 78 : 110;
  }
}

struct Cfg : Service {
  using Service::Service;
  void handleRequest(Request& request) override;
  const char* commandName(u32 id) const override;

  void getConfigInfoBlk2(Request& request);
  void secureInfoGetRegion(Request& request);
  void genHashConsoleUnique(Request& request);
  void getRegionCanadaUsa(Request& request);
  void getSystemModel(Request& request);
  void get2dsFlag(Request& request);
};

void Cfg::getConfigInfoBlk2(Request& request) {
  u32* buf = request.commandBuffer;
  // All three are read before the reply reuses the command buffer.
  const u32 size = buf[1], block = buf[2], address = buf[4];
  if (!checkGameBuffer(*this, request, address, size)) return;
  u8* out = memory::ptr(address);
  // The whole buffer is cleared first, so bytes a case does not set, and blocks it does not know,
  // read as zero.
  std::memset(out, 0, size);
  switch (block) {
    case 0x00050005:
      // The block holds 32 bytes; a request for 16 gets the first four floats.
      std::memcpy(out, kStereoCameraBlock, std::min<u32>(size, 32));
      break;
    case 0x00070001:
      if (size >= 1) out[0] = 1;
      break;
    case 0x000A0000: {
      const char name[] = "Player";
      // UTF-16 with the low byte first; the high bytes are already zero. Only whole characters are
      // written: a size of 5 gets "Pl", since the third needs 6 bytes.
      for (u32 i = 0; i < 6; ++i)
        if (size >= 2 * i + 2) out[2 * i] = u8(name[i]);
      break;
    }
    case 0x000A0001:
      if (size >= 1) out[0] = 1;
      if (size >= 2) out[1] = 1;
      break;
    case 0x000A0002:
      if (size >= 1) out[0] = g_consoleLanguage;
      break;
    case 0x000B0000:
      // Both bytes lie at the end of a four-byte block, so a shorter request gets zeros only.
      if (size >= 4) {
        out[2] = 2;
        out[3] = countryCode(g_options.region, g_consoleLanguage);
      }
      break;
    case 0x000D0000:
      if (size >= 4) std::memset(out, 0x7F, 4);
      break;
    // An unknown block is logged, yet the game still gets success and a zeroed buffer.
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "cfg config block 0x%08X", block);
      logMissing(text);
    }
  }
  reply(request, 1, 2, 0);
  // Descriptor of the mapped buffer, with the size from bit 4 up: 0x20 bytes give 0x20C.
  buf[2] = size << 4 | 0xC;
  buf[3] = address;
}

// Answers success and one value word.
void replyValue(Request& request, u32 value) {
  reply(request, 2, 0, 0);
  request.commandBuffer[2] = value;
}

void Cfg::secureInfoGetRegion(Request& request) { replyValue(request, g_options.region); }

void Cfg::genHashConsoleUnique(Request& request) {
  reply(request, 3, 0, 0);
  // Fixed values, so the hash is the same on every call and every run.
  request.commandBuffer[2] = 0x12345678;
  request.commandBuffer[3] = 0x9ABCDEF0;
}

void Cfg::getRegionCanadaUsa(Request& request) {
  // Tells region 1 from all others.
  replyValue(request, g_options.region == 1 ? 1 : 0);
}

void Cfg::getSystemModel(Request& request) { replyValue(request, 0); }

void Cfg::get2dsFlag(Request& request) { replyValue(request, 1); }

constexpr Command<Cfg> kCfgCommands[] = {
    {0x0001, "GetConfigInfoBlk2", &Cfg::getConfigInfoBlk2},
    {0x0002, "SecureInfoGetRegion", &Cfg::secureInfoGetRegion},
    {0x0003, "GenHashConsoleUnique", &Cfg::genHashConsoleUnique},
    {0x0004, "GetRegionCanadaUSA", &Cfg::getRegionCanadaUsa},
    {0x0005, "GetSystemModel", &Cfg::getSystemModel},
    {0x0006, "Get2DSFlag", &Cfg::get2dsFlag},
};
// Two rows with the same id do not compile.
static_assert(uniqueCommandIds(kCfgCommands));

void Cfg::handleRequest(Request& request) {
  if (!dispatchCommand(*this, kCfgCommands, request)) replyUnknown(request, 1);
}

const char* Cfg::commandName(u32 id) const { return commandNameIn(kCfgCommands, id); }

}  // namespace

// Cfg holds no state of its own: region and language are read from the globals at each request, so
// changes there show in the next answer.
std::shared_ptr<Service> makeCfg(const std::string& name) { return std::make_shared<Cfg>(name); }

}  // namespace kernel
