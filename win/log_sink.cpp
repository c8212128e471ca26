// The log window's sink: every log line also goes into the window's pending text, which the
// window takes when it is open. Called inside logf's lock, from any thread; never logs.
#include <mutex>
#include <string>

#include "win/shell.h"

namespace {

std::mutex g_logWindowLock;
std::string g_pendingText;

}  // namespace

void appendLogLine(const char* line) {
  std::lock_guard<std::mutex> lock(g_logWindowLock);
  if (g_pendingText.size() > 262143) return;
  g_pendingText += line;
  g_pendingText += "\r\n";
}
