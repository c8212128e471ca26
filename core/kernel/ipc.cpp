#include "core/kernel/ipc.h"

#include <cstdio>

namespace kernel {

namespace {

// The two ports. Until the service manager and the error port have their own classes they
// answer every command as unknown.
std::shared_ptr<Service> g_srvPort;
std::shared_ptr<Service> g_errPort;

}  // namespace

void Service::handleRequest(Request& request) { replyUnknown(request, 1); }

void Service::replyUnknown(Request& request, u32 count) {
  u32* buf = request.commandBuffer;
  const u32 header = buf[0];
  char text[128];
  std::snprintf(text, sizeof text, "%s command 0x%04X (header %08X)", name.c_str(), header >> 16,
                header);
  logMissing(text);
  for (int i = 1; i < 16; ++i) buf[i] = 0;
  buf[0] = (header >> 16) << 16 | (count & 0x3F) << 6;
}

std::shared_ptr<Session> openSession(std::shared_ptr<Service> service) {
  return std::make_shared<Session>(std::move(service));
}

std::shared_ptr<Session> connectToPort(const std::string& name) {
  if (name == "err:f") {
    if (!g_errPort) g_errPort = std::make_shared<Service>("err:f");
    return openSession(g_errPort);
  }
  if (name == "srv:") {
    if (!g_srvPort) g_srvPort = std::make_shared<Service>("srv:");
    return openSession(g_srvPort);
  }
  return nullptr;
}

void resetPorts() {
  g_srvPort.reset();
  g_errPort.reset();
}

}  // namespace kernel
