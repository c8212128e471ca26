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
  void getConfigInfoBlk2(Request& request);
};

void Cfg::getConfigInfoBlk2(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 size = buf[1], block = buf[2], address = buf[4];
  if (!checkGameBuffer(*this, request, address, size)) return;
  u8* out = memory::ptr(address);
  std::memset(out, 0, size);
  switch (block) {
    case 0x00050005:
      std::memcpy(out, kStereoCameraBlock, std::min<u32>(size, 32));
      break;
    case 0x00070001:
      if (size >= 1) out[0] = 1;
      break;
    case 0x000A0000: {
      const char name[] = "Player";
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
      if (size >= 4) {
        out[2] = 2;
        out[3] = countryCode(g_options.region, g_consoleLanguage);
      }
      break;
    case 0x000D0000:
      if (size >= 4) std::memset(out, 0x7F, 4);
      break;
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "cfg config block 0x%08X", block);
      logMissing(text);
    }
  }
  buf[0] = 0x00010042;
  buf[1] = 0;
  buf[2] = size << 4 | 0xC;
  buf[3] = address;
}

void Cfg::handleRequest(Request& request) {
  u32* buf = request.commandBuffer;
  switch (commandId(request)) {
    case 0x0001:
      getConfigInfoBlk2(request);
      return;
    case 0x0002:
      buf[0] = 0x00020080;
      buf[1] = 0;
      buf[2] = g_options.region;
      return;
    case 0x0003:
      buf[0] = 0x000300C0;
      buf[1] = 0;
      buf[2] = 0x12345678;
      buf[3] = 0x9ABCDEF0;
      return;
    case 0x0004:
      buf[0] = 0x00040080;
      buf[1] = 0;
      buf[2] = g_options.region == 1 ? 1 : 0;
      return;
    case 0x0005:
      buf[0] = 0x00050080;
      buf[1] = 0;
      buf[2] = 0;
      return;
    case 0x0006:
      buf[0] = 0x00060080;
      buf[1] = 0;
      buf[2] = 1;
      return;
    default:
      replyUnknown(request, 1);
  }
}

}  // namespace

std::shared_ptr<Service> makeCfg(const std::string& name) { return std::make_shared<Cfg>(name); }

}  // namespace kernel
