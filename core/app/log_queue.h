#pragma once
// The log window's queue: every log line, from any thread, waits here as UTF-8 text until the
// window's timer takes it. The queue keeps the oldest lines up to its cap and then drops lines,
// saying so once in the text; the log file has them all.
#include <mutex>
#include <string>

#include "common.h"

namespace app {

// A line is still queued while the text is no longer than this (just under 256 KiB).
inline constexpr size_t kLogQueueCap = 262143;
// The line that takes the place of the dropped ones.
inline constexpr const char* kLogDroppedLine =
    "[more lines than the log window holds: the log file has them all]";
// The log window's text box holds at most this many characters.
inline constexpr size_t kLogBoxLimit = 8388608;

struct LogQueue {
  std::mutex lock;        // taken inside logf's own lock: never log while holding it
  std::string text;       // lines, each ending in "\r\n"
  bool dropping = false;  // lines were dropped since the window last took the text
};

// Queues a line; any thread. Never logs.
void queueLogLine(LogQueue& queue, const char* line);
// Takes the whole queued text, leaving the queue empty.
std::string takeLogText(LogQueue& queue);

// The number of characters to remove from the start of a text box holding boxLength characters
// before adding more, so that the box stays within limit and new lines keep showing: 0 when they
// fit; otherwise room for them and an eighth of the limit besides, at most the whole box.
size_t logBoxTrim(size_t boxLength, size_t adding, size_t limit = kLogBoxLimit);

}  // namespace app
