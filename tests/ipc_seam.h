#pragma once
// IPC from C++ game threads (tests/kernel_seam.h): the command buffer, requests on a session,
// and sessions to services through srv:.
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/kernel/ipc.h"
#include "tests/kernel_seam.h"

namespace ipc {

inline u32* cmd(arm::Cpu& c) { return reinterpret_cast<u32*>(memory::ptr(c.tls + 0x80)); }

// Writes the words into the command buffer and sends them; returns SendSyncRequest's r0.
inline u32 request(arm::Cpu& c, u32 session, std::initializer_list<u32> words) {
  u32* b = cmd(c);
  int i = 0;
  for (u32 w : words) b[i++] = w;
  return seam::svc(c, 0x32, {session});
}

// A session to the port (name written at seam::kData + 0xF000).
inline u32 connect(arm::Cpu& c, const char* port) {
  std::memset(memory::ptr(seam::kData + 0xF000), 0, 16);
  std::memcpy(memory::ptr(seam::kData + 0xF000), port, std::strlen(port));
  EXPECT_EQ(seam::svc(c, 0x2D, {0, seam::kData + 0xF000}), 0u) << port;
  return c.r[1];
}

// GetServiceHandle on srv: with the name's first 8 bytes and the given length; returns the
// reply's result, the handle in `handle`.
inline u32 getService(arm::Cpu& c, u32 srv, const std::string& name, u32 length, u32* handle) {
  u32 words[2] = {};
  std::memcpy(words, name.data(), std::min<size_t>(name.size(), 8));
  request(c, srv, {0x00050100, words[0], words[1], length, 0});
  if (handle) *handle = cmd(c)[3];
  return cmd(c)[1];
}

// A session to a registered service, asked through a fresh srv: session.
inline u32 open(arm::Cpu& c, const std::string& name) {
  const u32 srv = connect(c, "srv:");
  u32 handle = 0;
  EXPECT_EQ(getService(c, srv, name, u32(name.size()), &handle), 0u) << name;
  return handle;
}

}  // namespace ipc
