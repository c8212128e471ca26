// The IPC framework: the registry, the ports srv: and err:f, the quiet default service and the
// reply conventions every service follows.
#include "core/kernel/ipc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "core/kernel/services/dsp.h"
#include "core/kernel/services/gsp.h"
#include "core/kernel/services/services.h"
#include "core/memory.h"

namespace kernel {

// Requests arrive through sessions and are answered in place: a handler reads its arguments from
// the caller's command buffer, then writes the reply over the same words. registerServices fills
// the registry, where srv: looks up a name and hands back a handle to a new session; the two ports
// stay outside it and are made on first connection. Services with a command table route by the id
// in word 0, and an id without an entry ends in replyUnknown, which logs it and still reports
// success.
const char* const kServiceNames[kServiceCount] = {
    "APT:U",    "ac:u",     "boss:U",  "cam:u",    "cecd:u",   "cfg:u",  "dlp:FKCL", "dlp:SRVR",
    "dsp::DSP", "frd:u",    "fs:USER", "gsp::Gpu", "hid:USER", "http:C", "mic:u",    "ndm:u",
    "news:u",   "nwm::UDS", "ptm:u",   "soc:U",    "ssl:C",    "y2r:u",  "ldr:ro",   "ir:USER",
};

std::map<std::string, std::shared_ptr<Service>> g_services;

namespace {

// Bad game buffers already reported, by service and command.
std::set<std::string> g_badBuffers;

struct Srv : Service {
  using Service::Service;
  void handleRequest(Request& request) override;
  const char* commandName(u32 id) const override;
  void acknowledge(Request& request);
  void enableNotification(Request& request);
  void getServiceHandle(Request& request);
  void receiveNotification(Request& request);

  std::shared_ptr<Semaphore> notification;
};

struct ErrF : Service {
  using Service::Service;
  void handleRequest(Request& request) override;
  const char* commandName(u32 id) const override;
  void throwFatalError(Request& request);
};

struct Quiet : Service {
  Quiet(const std::string& name, std::vector<u16> quiet)
      : Service(name), quietCommands(std::move(quiet)) {}
  void handleRequest(Request& request) override;
  std::vector<u16> quietCommands;
};

// These references keep one instance of each port for all connections. After resetPorts the next
// connection makes a new one, while a session still open keeps the old one alive.
std::shared_ptr<Srv> g_srvPort;
std::shared_ptr<ErrF> g_errPort;

void Srv::getServiceHandle(Request& request) {
  u32* buf = request.commandBuffer;
  char text[9] = {};
  // The name fills words 1 and 2, so a length above 8 is cut to 8. For "fs:USER" with length 7,
  // all 8 bytes are copied and the first 7 kept.
  const u32 length = std::min<u32>(buf[3], 8);
  std::memcpy(text, &buf[1], 8);
  const std::string name(text, length);
  // Placed after the copy, because a refusal writes its result over word 1, where the name starts.
  if (refuseForHandles(request, 1)) return;
  auto it = g_services.find(name);
  if (it == g_services.end() || !it->second) {
    logMissing(("service " + name).c_str());
    reply(request, 1, 0, ResultServiceNotFound);
    return;
  }
  log("srv: the game opened %s", name.c_str());
  const u32 handle = addHandle(openSession(it->second));
  reply(request, 1, 2, 0);
  // The two translate words counted in the header, which is 0x0005 << 16 | 1 << 6 | 2 =
  // 0x00050042. The handle is not 0, since room for it was checked above.
  buf[2] = 0;
  buf[3] = handle;
}

// RegisterClient, Subscribe and Unsubscribe: success alone.
void Srv::acknowledge(Request& request) { reply(request, 1, 0, 0); }

void Srv::enableNotification(Request& request) {
  if (refuseForHandles(request, 1)) return;
  if (!notification) notification = makeSemaphore(0, 64, "srv notification");
  u32* buf = request.commandBuffer;
  reply(request, 1, 2, 0);
  buf[2] = 0;
  buf[3] = addHandle(notification);
}

void Srv::receiveNotification(Request& request) {
  reply(request, 2, 0, 0);
  request.commandBuffer[2] = 0;
}

constexpr Command<Srv> kSrvCommands[] = {
    {0x0001, "RegisterClient", &Srv::acknowledge},
    {0x0002, "EnableNotification", &Srv::enableNotification},
    {0x0005, "GetServiceHandle", &Srv::getServiceHandle},
    {0x0009, "Subscribe", &Srv::acknowledge},
    {0x000A, "Unsubscribe", &Srv::acknowledge},
    {0x000B, "ReceiveNotification", &Srv::receiveNotification},
};
// findCommand returns the first match, so a second entry with the same id would never be reached.
static_assert(uniqueCommandIds(kSrvCommands));

void Srv::handleRequest(Request& request) {
  if (!dispatchCommand(*this, kSrvCommands, request)) replyUnknown(request, 1);
}

const char* Srv::commandName(u32 id) const { return commandNameIn(kSrvCommands, id); }

void ErrF::throwFatalError(Request& request) {
  u32* buf = request.commandBuffer;
  char reason[128];
  // Formatted before the reply, which overwrites word 1 and with it the type.
  std::snprintf(reason, sizeof reason,
                "the game reported a fatal error (type %u, result %08X, pc %08X)", buf[1] & 0xFF,
                buf[2], buf[3]);
  reply(request, 1, 0, 0);
  // Stops the kernel; the calling thread never runs again.
  stop(reason);
}

constexpr Command<ErrF> kErrFCommands[] = {
    {0x0001, "ThrowFatalError", &ErrF::throwFatalError},
};

void ErrF::handleRequest(Request& request) {
  if (!dispatchCommand(*this, kErrFCommands, request)) replyUnknown(request, 1);
}

const char* ErrF::commandName(u32 id) const { return commandNameIn(kErrFCommands, id); }

void Quiet::handleRequest(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 id = commandId(request);
  for (u16 quiet : quietCommands) {
    if (quiet != id) continue;
    // Clears old arguments so that they can't be taken for results, though the header counts the
    // result word alone.
    for (int i = 2; i <= 7; ++i) buf[i] = 0;
    buf[0] = replyHeader(id, 1, 0);
    buf[1] = 0;
    return;
  }
  // Has its own branch because its reply counts two normal words; replyUnknown(request, 1) would
  // count one and log the command as missing.
  if (name == "dlp:SRVR" && id == 0x000E) {
    reply(request, 2, 0, 0);
    buf[2] = 0;
    return;
  }
  replyUnknown(request, 1);
}

}  // namespace

void Service::handleRequest(Request& request) { replyUnknown(request, 1); }

const char* Service::commandName(u32) const { return nullptr; }

// `count` goes into the header only and includes the result word; words 1 to 15 are zeroed
// whatever it is. A request header of 0x00060042 with count 1 becomes 0x00060040. The logged text
// holds the whole header, so the same command with another header is logged again.
void Service::replyUnknown(Request& request, u32 count) {
  u32* buf = request.commandBuffer;
  const u32 header = buf[0];
  char text[128];
  std::snprintf(text, sizeof text, "%s command 0x%04X (header %08X)", name.c_str(), header >> 16,
                header);
  logMissing(text);
  for (int i = 1; i < 16; ++i) buf[i] = 0;
  buf[0] = replyHeader(header >> 16, count, 0);
}

std::shared_ptr<Service> makeQuiet(const std::string& name) {
  std::vector<u16> quiet;
  if (name == "ndm:u") quiet = {1, 2, 3, 4, 6, 7, 8, 0x14};
  return std::make_shared<Quiet>(name, std::move(quiet));
}

void registerServices() {
  g_services.clear();
  g_badBuffers.clear();
  // Must come before the real services, which replace these entries; in the other order the quiet
  // ones would win.
  for (const char* name : kServiceNames) g_services[name] = makeQuiet(name);
  // The real services, in this order: the makers of gsp::Gpu, hid:USER and dsp::DSP start
  // their timers, and the timers fire in the order they were made.
  g_services["APT:U"] = makeApt("APT:U");
  g_services["fs:USER"] = makeFs();
  g_services["gsp::Gpu"] = makeGsp();
  g_services["hid:USER"] = makeHid();
  g_services["dsp::DSP"] = makeDsp();
  g_services["cfg:u"] = makeCfg("cfg:u");
}

void resetServices() {
  g_services.clear();
  g_badBuffers.clear();
  resetPorts();
}

void resetPorts() {
  g_srvPort.reset();
  g_errPort.reset();
}

std::shared_ptr<Session> openSession(std::shared_ptr<Service> service) {
  return std::make_shared<Session>(std::move(service));
}

bool refuseForHandles(Request& r, u32 count) {
  if (handleRoom(count)) return false;
  noteHandleLimit();
  // Counts the result alone, so no handle is announced to the game; a handler that gets true must
  // return and leave the reply as it is.
  replyHeader(r, 1, 0);
  r.commandBuffer[1] = ResultLimitReached;
  return true;
}

std::shared_ptr<Session> connectToPort(const std::string& name) {
  if (name == "err:f") {
    if (!g_errPort) g_errPort = std::make_shared<ErrF>("err:f");
    return openSession(g_errPort);
  }
  if (name == "srv:") {
    if (!g_srvPort) g_srvPort = std::make_shared<Srv>("srv:");
    return openSession(g_srvPort);
  }
  return nullptr;
}

std::shared_ptr<SharedMemory> makeSharedMemory(u32 size, const char* name) {
  return std::make_shared<SharedMemory>(size, name);
}

std::shared_ptr<Event> makeEvent(ResetType resetType, const char* name) {
  return std::make_shared<Event>(resetType, name);
}

std::shared_ptr<Mutex> makeMutex(const char* name) { return std::make_shared<Mutex>(name); }

std::shared_ptr<Semaphore> makeSemaphore(s32 initial, s32 maximum, const char* name) {
  return std::make_shared<Semaphore>(initial, maximum, name);
}

bool checkGameBuffer(Service& service, Request& request, u32 address, u64 size) {
  if (memory::isRangeMapped(address, size)) return true;
  u32* buf = request.commandBuffer;
  const u32 id = commandId(request);
  char key[96];
  std::snprintf(key, sizeof key, "%s %04X", service.name.c_str(), id);
  // Keyed by service and command, without the address, so a later bad address in the same command
  // is refused with no new line.
  if (g_badBuffers.insert(key).second)
    log("kernel: %s command 0x%04X gave a buffer outside the game's memory (%08X, %llu bytes); "
        "answered with an error",
        service.name.c_str(), id, address, static_cast<unsigned long long>(size));
  buf[0] = replyHeader(id, 1, 0);
  buf[1] = ResultInvalidPointer;
  return false;
}

u32 staticBuffer0(const Request& request) {
  if (!request.caller) return 0;
  // The command buffer ends at TLS + 0x80 + 64 * 4 = TLS + 0x180, so this is the second word past
  // it. Only that word is checked here, not the memory it points to.
  const u32 at = request.caller->cpu.tls + 0x184;
  if (!memory::isRangeMapped(at, 4)) return 0;
  return memory::read<u32>(at);
}

}  // namespace kernel
