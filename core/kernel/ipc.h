#pragma once
// IPC: services, the sessions that lead to them, the request a service answers, the registry of
// service names, the two ports ("srv:" and "err:f") and the makers of the kernel objects the
// services hand out. Everything runs on the game thread inside SendSyncRequest.
#include <cstddef>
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
  // The name of a command the service answers, or null.
  virtual const char* commandName(u32 id) const;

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
// The header word of a reply: the command id in the top 16 bits, then the number of normal
// words (the result among them) in bits 6-11 and of translate words in bits 0-5.
constexpr u32 replyHeader(u32 command, u32 normal, u32 translate) {
  return command << 16 | (normal & 0x3F) << 6 | (translate & 0x3F);
}
inline void replyHeader(Request& r, u32 normal, u32 translate) {
  r.commandBuffer[0] = replyHeader(commandId(r), normal, translate);
}
// The header and the result word of a reply.
inline void reply(Request& r, u32 normal, u32 translate, u32 result) {
  replyHeader(r, normal, translate);
  r.commandBuffer[1] = result;
}

// One command a service answers: its id, its name and the member that answers it. Commands
// that share a handler each have their own entry; the handler reads the id from the request.
template <class S>
struct Command {
  u16 id;
  const char* name;
  void (S::*handler)(Request&);
};

// True when no two entries of the table share an id (checked where each table is made).
template <class S, std::size_t N>
constexpr bool uniqueCommandIds(const Command<S> (&table)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j)
      if (table[i].id == table[j].id) return false;
  return true;
}

// The table's entry for a command id, or null.
template <class S, std::size_t N>
const Command<S>* findCommand(const Command<S> (&table)[N], u32 id) {
  for (const Command<S>& c : table)
    if (c.id == id) return &c;
  return nullptr;
}

// The name of a command in the table, or null.
template <class S, std::size_t N>
const char* commandNameIn(const Command<S> (&table)[N], u32 id) {
  const Command<S>* c = findCommand(table, id);
  return c ? c->name : nullptr;
}

// Answers the request with the table's handler for its command; false (nothing answered) when
// the table has none.
template <class S, std::size_t N>
bool dispatchCommand(S& service, const Command<S> (&table)[N], Request& request) {
  const Command<S>* c = findCommand(table, commandId(request));
  if (!c) return false;
  (service.*(c->handler))(request);
  return true;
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
