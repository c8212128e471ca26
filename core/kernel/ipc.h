#pragma once
// The kernel side of IPC: a session links a handle to a service, and a request is one
// command in the calling thread's command buffer.
#include <memory>
#include <string>

#include "core/kernel/kernel.h"

namespace kernel {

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

std::shared_ptr<Session> openSession(std::shared_ptr<Service> service);
// A new session to the port's service, or null for a name no service answers.
std::shared_ptr<Session> connectToPort(const std::string& name);
// Drops the port services (at shutdown).
void resetPorts();

}  // namespace kernel
