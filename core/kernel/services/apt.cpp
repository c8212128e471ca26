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

// What the APT sessions share. There is a single parameter slot: parameterPending tells whether
// the sender and signal beside it are valid.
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
  const char* commandName(u32 id) const override;
  void parameter(Request& request, bool take);

  void getLockHandle(Request& request);
  void initialize(Request& request);
  void enable(Request& request);
  void getAppletInfo(Request& request);
  void isRegistered(Request& request);
  void inquireNotification(Request& request);
  void acknowledge(Request& request);
  void receiveParameter(Request& request) { parameter(request, true); }
  void glanceParameter(Request& request) { parameter(request, false); }
  void cancelParameter(Request& request);
  void getSharedFont(Request& request);
  void appletUtility(Request& request);
  void setCpuTimeLimit(Request& request);
  void getCpuTimeLimit(Request& request);
};

// Receive and Glance give the same answer; only Receive (`take`) empties the slot, so a glanced
// parameter can still be received afterwards.
void Apt::parameter(Request& request, bool take) {
  u32* buf = request.commandBuffer;
  if (!g_apt->parameterPending) {
    reply(request, 1, 0, ResultNoParameter);
    return;
  }
  // Read before the answer overwrites buf[2] with the sender.
  const u32 size = buf[2];
  reply(request, 4, 4, 0);
  buf[2] = g_apt->parameterSender;
  buf[3] = g_apt->parameterSignal;
  buf[4] = 0;
  buf[5] = 0x10;
  buf[6] = 0;
  // Static buffer descriptor with the size from bit 14 up: a size of 0x1000 gives 0x04000002.
  buf[7] = size << 14 | 2;
  buf[8] = staticBuffer0(request);
  if (take) g_apt->parameterPending = 0;
}

void Apt::getSharedFont(Request& request) {
  if (refuseForHandles(request, 1)) return;
  u32* buf = request.commandBuffer;
  // The block is built on the first request; later ones get a new handle to the same block. After
  // a failed allocation sharedFont stays null, so the next request tries again.
  if (!g_apt->sharedFont) {
    auto block = makeSharedMemory(kSharedFontSize, "shared font");
    const u32 address = allocLinear(kSharedFontSize, 0x1000);
    if (address == 0) {
      // No room: the game gets an error rather than a block nobody can place.
      log("apt: no room in the linear heap for the system font (%X bytes)", kSharedFontSize);
      reply(request, 1, 0, ResultOutOfMemory);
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
    // Written after the file is read, so it replaces the file's first word, and is there even when
    // no file was found.
    memory::write<u32>(address, 2);
    // Kept only once its address and contents are set.
    g_apt->sharedFont = block;
  }
  reply(request, 2, 2, 0);
  buf[2] = g_apt->sharedFont->address;
  // Handle descriptor for one handle; the handle follows it.
  buf[3] = 0;
  buf[4] = addHandle(g_apt->sharedFont);
}

void Apt::getLockHandle(Request& request) {
  // Checked before the reply is begun, so a refused request creates no handle.
  if (refuseForHandles(request, 1)) return;
  u32* buf = request.commandBuffer;
  reply(request, 3, 2, 0);
  buf[2] = 0;
  buf[3] = 0;
  buf[4] = 0;
  buf[5] = addHandle(g_apt->lock);
}

void Apt::initialize(Request& request) {
  if (refuseForHandles(request, 2)) return;
  u32* buf = request.commandBuffer;
  // Remembered so that isRegistered can recognise the game by its own id; until then 0x300 stands
  // in. It has to be read before the reply puts the result code in buf[1].
  g_apt->appId = buf[1];
  reply(request, 1, 3, 0);
  // Handle descriptor for two handles: the count less one, from bit 26 up.
  buf[2] = 0x04000000;
  buf[3] = addHandle(g_apt->notificationEvent);
  buf[4] = addHandle(g_apt->parameterEvent);
}

// The home menu answers at once: the wake-up parameter is posted.
void Apt::enable(Request& request) {
  AptState& s = *g_apt;
  reply(request, 1, 0, 0);
  // A parameter still waiting is neither replaced nor signalled again. Once it has been received
  // or cancelled, another Enable posts a new one.
  if (!s.parameterPending) {
    s.parameterPending = 1;
    s.parameterSender = 0x101;
    s.parameterSignal = 1;
    s.parameterEvent->signal();
  }
}

void Apt::getAppletInfo(Request& request) {
  u32* buf = request.commandBuffer;
  reply(request, 7, 0, 0);
  // The 64-bit title id goes out low word first: 0x0004000000123400 becomes 0x00123400, then
  // 0x00040000.
  buf[2] = u32(g_titleId);
  buf[3] = u32(g_titleId >> 32);
  buf[4] = 1;
  buf[5] = 1;
  buf[6] = 1;
  buf[7] = 0;
}

void Apt::isRegistered(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 app = buf[1];
  reply(request, 2, 0, 0);
  // Only the home menu's id, the one enable posts as sender, and the game's own count as
  // registered.
  buf[2] = (app == 0x101 || app == g_apt->appId) ? 1 : 0;
}

void Apt::inquireNotification(Request& request) {
  reply(request, 2, 0, 0);
  request.commandBuffer[2] = 0;
}

// Commands that change nothing: success alone.
void Apt::acknowledge(Request& request) { reply(request, 1, 0, 0); }

void Apt::cancelParameter(Request& request) {
  // Empties the slot and answers 1, whether or not a parameter was waiting.
  g_apt->parameterPending = 0;
  reply(request, 2, 0, 0);
  request.commandBuffer[2] = 1;
}

void Apt::appletUtility(Request& request) {
  u32* buf = request.commandBuffer;
  // Taken from the request before buf[3] becomes the descriptor.
  const u32 size = buf[3];
  reply(request, 2, 2, 0);
  buf[2] = 0;
  buf[3] = size << 14 | 2;
  buf[4] = staticBuffer0(request);
}

void Apt::setCpuTimeLimit(Request& request) {
  // Kept only for getCpuTimeLimit to hand back; it does not change how threads are scheduled.
  g_apt->cpuTimeLimit = request.commandBuffer[2];
  reply(request, 1, 0, 0);
}

void Apt::getCpuTimeLimit(Request& request) {
  reply(request, 2, 0, 0);
  request.commandBuffer[2] = g_apt->cpuTimeLimit;
}

// Maps command ids to handlers and to the names commandName returns. A new command needs its row
// here, and several ids may share a handler, as the two that use acknowledge do.
constexpr Command<Apt> kAptCommands[] = {
    {0x0001, "GetLockHandle", &Apt::getLockHandle},
    {0x0002, "Initialize", &Apt::initialize},
    {0x0003, "Enable", &Apt::enable},
    {0x0006, "GetAppletInfo", &Apt::getAppletInfo},
    {0x0009, "IsRegistered", &Apt::isRegistered},
    {0x000B, "InquireNotification", &Apt::inquireNotification},
    {0x000C, "SendParameter", &Apt::acknowledge},
    {0x000D, "ReceiveParameter", &Apt::receiveParameter},
    {0x000E, "GlanceParameter", &Apt::glanceParameter},
    {0x000F, "CancelParameter", &Apt::cancelParameter},
    {0x0043, "NotifyToWait", &Apt::acknowledge},
    {0x0044, "GetSharedFont", &Apt::getSharedFont},
    {0x004B, "AppletUtility", &Apt::appletUtility},
    {0x004F, "SetApplicationCpuTimeLimit", &Apt::setCpuTimeLimit},
    {0x0050, "GetApplicationCpuTimeLimit", &Apt::getCpuTimeLimit},
};
// A duplicated id fails the build instead of hiding one of its handlers.
static_assert(uniqueCommandIds(kAptCommands));

void Apt::handleRequest(Request& request) {
  // Ids without a row are answered by replyUnknown.
  if (!dispatchCommand(*this, kAptCommands, request)) replyUnknown(request, 1);
}

const char* Apt::commandName(u32 id) const { return commandNameIn(kAptCommands, id); }

}  // namespace

std::shared_ptr<Service> makeApt(const std::string& name) {
  // The old state goes before the new one is made, so a pending parameter, the app id or the font
  // block of an earlier game does not carry over.
  g_apt.reset();
  g_apt = std::make_unique<AptState>();
  return std::make_shared<Apt>(name);
}

}  // namespace kernel
