#pragma once
// Helpers that several test programs share: little-endian fields in byte buffers, the log
// lines a test collects and the process environment.

#include <cstdlib>
#include <string>
#include <vector>

#include "common.h"

namespace testutil {

// Little-endian fields at a byte offset of a buffer (which must be large enough).
inline void put16(std::vector<u8>& b, u64 at, u16 v) {
  for (int i = 0; i < 2; i++) b[at + i] = u8(v >> (8 * i));
}
inline void put32(std::vector<u8>& b, u64 at, u32 v) {
  for (int i = 0; i < 4; i++) b[at + i] = u8(v >> (8 * i));
}
inline void put64(std::vector<u8>& b, u64 at, u64 v) {
  for (int i = 0; i < 8; i++) b[at + i] = u8(v >> (8 * i));
}

// Log lines, collected while g_logSink is collectLine.
inline std::vector<std::string>& logLines() {
  static std::vector<std::string> lines;
  return lines;
}
inline void collectLine(const char* line) { logLines().emplace_back(line); }
// Starts collecting afresh; stopCollecting() lets the log go to its usual places again.
inline void startCollecting() {
  logLines().clear();
  g_logSink = &collectLine;
}
inline void stopCollecting() { g_logSink = nullptr; }
// How many collected lines contain text.
inline int loggedCount(const std::string& text) {
  int n = 0;
  for (auto& l : logLines())
    if (l.find(text) != std::string::npos) ++n;
  return n;
}
inline bool logged(const std::string& text) { return loggedCount(text) > 0; }

// Sets an environment variable of this process; null removes it.
inline void setEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value) setenv(name, value, 1);
  else unsetenv(name);
#endif
}

}  // namespace testutil
