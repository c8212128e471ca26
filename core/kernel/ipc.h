#pragma once
// IPC: services, the sessions that lead to them, the request a service answers, the registry of
// service names, the two ports ("srv:" and "err:f") and the makers of the kernel objects the
// services hand out. Everything runs on the game thread inside SendSyncRequest.
#include <map>
#include <memory>
#include <string>

#include "core/kernel/kernel.h"

namespace kernel {

constexpr u32 ResultServiceNotFound = 0xD8E06406;

struct Request {
  u32* commandBuffer = nullptr;  // host address of the caller's TLS + 0x80 (64 words)
  Thread* caller = nullptr;
};

struct Service {
  explicit Service(std::string name) : name(std::move(name)) {}
  virtual ~Service() = default;
  // Answers the request in place. The base answers every command as unknown.
  virtual void handleRequest(Request& request);
  // Logs the command once as missing and answers success with `count` zero words.
  void replyUnknown(Request& request, u32 count);

  std::string name;
};

struct Session : Object {
  static constexpr u32 kKind = kKindSession;
  explicit Session(std::shared_ptr<Service> service)
      : Object(kKind, service ? service->name.c_str() : ""), service(std::move(service)) {}

  std::shared_ptr<Service> service;
};

// The names the game may ask srv: for; each answers at least as the quiet default.
constexpr int kServiceCount = 24;
extern const char* const kServiceNames[kServiceCount];
extern std::map<std::string, std::shared_ptr<Service>> g_services;

// Fills the registry (at boot): a quiet service under every name, then the real ones.
void registerServices();
// Empties the registry and drops both ports (at shutdown).
void resetServices();
// Drops only the two ports.
void resetPorts();

std::shared_ptr<Session> openSession(std::shared_ptr<Service> service);
// A new session to the port's service, or null for a name no service answers.
std::shared_ptr<Session> connectToPort(const std::string& name);

// Kernel objects the services hand out, each named after its role.
std::shared_ptr<SharedMemory> makeSharedMemory(u32 size, const char* name);
std::shared_ptr<Event> makeEvent(ResetType resetType, const char* name);
std::shared_ptr<Mutex> makeMutex(const char* name);
std::shared_ptr<Semaphore> makeSemaphore(s32 initial, s32 maximum, const char* name);

// Reply helpers.
inline u32 commandId(const Request& r) { return r.commandBuffer[0] >> 16; }
// For a command that hands the game `count` handles: true when the game's handle table has no
// room for them, after replying with the limit's result alone.
bool refuseForHandles(Request& r, u32 count);
inline void replyHeader(Request& r, u32 normal, u32 translate) {
  r.commandBuffer[0] = commandId(r) << 16 | (normal & 0x3F) << 6 | (translate & 0x3F);
}

// True when [address, address + size) lies wholly in mapped game memory. Otherwise the request
// is answered with ResultInvalidPointer, and a line naming the service, the command and the
// range is logged once per service and command.
bool checkGameBuffer(Service& service, Request& request, u32 address, u64 size);

// The game address of the caller's static buffer 0 (its TLS + 0x184).
u32 staticBuffer0(const Request& request);

// The quiet default service: what answers a service name without its own implementation.
std::shared_ptr<Service> makeQuiet(const std::string& name);

}  // namespace kernel
