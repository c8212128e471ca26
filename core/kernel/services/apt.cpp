// APT:U: the applet manager as the one running application sees it. The home menu wakes the
// game once it enables itself; no other applet exists.
#include <cstdio>

#include "core/host/host.h"
#include "core/host/path.h"
#include "core/kernel/boot.h"
#include "core/kernel/services/services.h"
#include "core/memory.h"

namespace kernel {

namespace {

struct AptState {
  std::shared_ptr<Mutex> lock = makeMutex("APT lock");
  std::shared_ptr<Event> notificationEvent = makeEvent(ResetType::OneShot, "APT notification");
  std::shared_ptr<Event> parameterEvent = makeEvent(ResetType::OneShot, "APT parameter");
  u8 parameterPending = 0;
  u32 parameterSender = 0;
  u32 parameterSignal = 0;
  u32 appId = 0x300;
  u32 cpuTimeLimit = 0;
  std::shared_ptr<SharedMemory> sharedFont;
};

std::unique_ptr<AptState> g_apt;

struct Apt : Service {
  using Service::Service;
  void handleRequest(Request& request) override;
  void parameter(Request& request, bool take);
  void sharedFont(Request& request);
};

void Apt::parameter(Request& request, bool take) {
  u32* buf = request.commandBuffer;
  const u32 id = commandId(request);
  if (!g_apt->parameterPending) {
    buf[0] = id << 16 | 0x40;
    buf[1] = ResultNoParameter;
    return;
  }
  const u32 size = buf[2];
  buf[0] = id << 16 | 0x104;
  buf[1] = 0;
  buf[2] = g_apt->parameterSender;
  buf[3] = g_apt->parameterSignal;
  buf[4] = 0;
  buf[5] = 0x10;
  buf[6] = 0;
  buf[7] = size << 14 | 2;
  buf[8] = staticBuffer0(request);
  if (take) g_apt->parameterPending = 0;
}

void Apt::sharedFont(Request& request) {
  if (refuseForHandles(request, 1)) return;
  u32* buf = request.commandBuffer;
  if (!g_apt->sharedFont) {
    auto block = makeSharedMemory(kSharedFontSize, "shared font");
    const u32 address = allocLinear(kSharedFontSize, 0x1000);
    if (address == 0) {
      // No room: the game gets an error rather than a block nobody can place.
      log("apt: no room in the linear heap for the system font (%X bytes)", kSharedFontSize);
      buf[0] = 0x00440040;
      buf[1] = ResultOutOfMemory;
      return;
    }
    block->address = address;
    const fs::path path = userFolder() / "shared_font.bin";
    if (std::FILE* f = host::openFile(path, "rb")) {
      const size_t n = std::fread(memory::ptr(address), 1, kSharedFontSize, f);
      std::fclose(f);
      log("apt: system font from shared_font.bin (%zu bytes)", n);
    } else {
      logMissing(("system font (" + host::pathToUtf8(path) +
                  " from the player's own 3DS); the block is empty")
                     .c_str());
    }
    memory::write<u32>(address, 2);
    g_apt->sharedFont = block;
  }
  buf[0] = 0x00440082;
  buf[1] = 0;
  buf[2] = g_apt->sharedFont->address;
  buf[3] = 0;
  buf[4] = addHandle(g_apt->sharedFont);
}

void Apt::handleRequest(Request& request) {
  u32* buf = request.commandBuffer;
  AptState& s = *g_apt;
  switch (commandId(request)) {
    case 0x0001:
      if (refuseForHandles(request, 1)) return;
      buf[0] = 0x000100C2;
      buf[1] = 0;
      buf[2] = 0;
      buf[3] = 0;
      buf[4] = 0;
      buf[5] = addHandle(s.lock);
      return;
    case 0x0002:
      if (refuseForHandles(request, 2)) return;
      s.appId = buf[1];
      buf[0] = 0x00020043;
      buf[1] = 0;
      buf[2] = 0x04000000;
      buf[3] = addHandle(s.notificationEvent);
      buf[4] = addHandle(s.parameterEvent);
      return;
    case 0x0003:
      buf[0] = 0x00030040;
      buf[1] = 0;
      if (!s.parameterPending) {
        s.parameterPending = 1;
        s.parameterSender = 0x101;
        s.parameterSignal = 1;
        s.parameterEvent->signal();
      }
      return;
    case 0x0006:
      buf[0] = 0x000601C0;
      buf[1] = 0;
      buf[2] = u32(g_titleId);
      buf[3] = u32(g_titleId >> 32);
      buf[4] = 1;
      buf[5] = 1;
      buf[6] = 1;
      buf[7] = 0;
      return;
    case 0x0009: {
      const u32 app = buf[1];
      buf[0] = 0x00090080;
      buf[1] = 0;
      buf[2] = (app == 0x101 || app == s.appId) ? 1 : 0;
      return;
    }
    case 0x000B:
      buf[0] = 0x000B0080;
      buf[1] = 0;
      buf[2] = 0;
      return;
    case 0x000C:
      buf[0] = 0x000C0040;
      buf[1] = 0;
      return;
    case 0x000D:
      parameter(request, true);
      return;
    case 0x000E:
      parameter(request, false);
      return;
    case 0x000F:
      s.parameterPending = 0;
      buf[0] = 0x000F0080;
      buf[1] = 0;
      buf[2] = 1;
      return;
    case 0x0043:
      buf[0] = 0x00430040;
      buf[1] = 0;
      return;
    case 0x0044:
      sharedFont(request);
      return;
    case 0x004B: {
      const u32 size = buf[3];
      buf[0] = 0x004B0082;
      buf[1] = 0;
      buf[2] = 0;
      buf[3] = size << 14 | 2;
      buf[4] = staticBuffer0(request);
      return;
    }
    case 0x004F:
      s.cpuTimeLimit = buf[2];
      buf[0] = 0x004F0040;
      buf[1] = 0;
      return;
    case 0x0050:
      buf[0] = 0x00500080;
      buf[1] = 0;
      buf[2] = s.cpuTimeLimit;
      return;
    default:
      replyUnknown(request, 1);
  }
}

}  // namespace

std::shared_ptr<Service> makeApt(const std::string& name) {
  g_apt.reset();
  g_apt = std::make_unique<AptState>();
  return std::make_shared<Apt>(name);
}

}  // namespace kernel
