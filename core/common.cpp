#include "common.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/host/file.h"
#include "core/host/process.h"
#include "core/host/text.h"

void (*g_logSink)(const char* line) = nullptr;

namespace {

constexpr u64 kLogLimit = 33554432;  // 32 MiB

std::mutex g_logMutex;
std::FILE* g_logFile = nullptr;
u64 g_logBytes = 0;
std::string g_logWatch;
std::atomic<bool> g_logWatchSeen{false};

}  // namespace

void setLogWatch(const std::string& start) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_logWatch = start;
  g_logWatchSeen = false;
}

bool logWatchSeen() { return g_logWatchSeen.load(); }

void logf(const char* fmt, ...) {
  char line[2048];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  if (n < 0) line[0] = 0;

  std::lock_guard<std::mutex> lock(g_logMutex);
  // The first line of a run opens, and so empties, the file; a failed open is tried again later.
  if (!g_logFile) g_logFile = host::openFile(userDir() / "corvala.log", "w");
  if (g_logFile && g_logBytes < kLogLimit) {
    int w = std::fprintf(g_logFile, "%s\n", line);
    if (w > 0) g_logBytes += u64(w);
    if (g_logBytes >= kLogLimit) std::fputs("[log limit reached]\n", g_logFile);
    std::fflush(g_logFile);
  }
  host::debugOutput(line);
  host::debugOutput("\n");
  if (!g_logWatch.empty() && std::strncmp(line, g_logWatch.c_str(), g_logWatch.size()) == 0)
    g_logWatchSeen = true;
  if (g_logSink) g_logSink(line);
}

fs::path exeDir() { return host::programPath().parent_path(); }

fs::path userDir() {
  fs::path dir = exeDir() / "userdata";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::wstring widen(const std::string& s) {
  return s.empty() ? std::wstring() : host::utf8ToWide(s);
}

std::string narrow(const std::wstring& s) {
  return s.empty() ? std::string() : host::wideToUtf8(s);
}

std::string hex(const u8* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; i++) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}
