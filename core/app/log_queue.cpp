/*
 * Writers append lines to one string under the queue's lock, and the reader swaps that string out
 * whole.
 */
#include "core/app/log_queue.h"

namespace app {

void queueLogLine(LogQueue& queue, const char* line) {
  std::lock_guard<std::mutex> hold(queue.lock);
  if (queue.text.size() > kLogQueueCap) {
    if (!queue.dropping) {
      queue.dropping = true;
      queue.text += kLogDroppedLine;
      queue.text += "\r\n";
    }
    return;
  }
  queue.text += line;
  queue.text += "\r\n";
}

std::string takeLogText(LogQueue& queue) {
  std::string out;
  std::lock_guard<std::mutex> hold(queue.lock);
  out.swap(queue.text);
  queue.dropping = false;
  return out;
}

size_t logBoxTrim(size_t boxLength, size_t adding, size_t limit) {
  if (adding <= limit && boxLength <= limit - adding) return 0;
  // Subtracting from limit first keeps the sum from wrapping. With limit 800, boxLength 750 and
  // adding 100, over is 50, want is 150, and 600 characters stay.
  const size_t over = adding > limit ? boxLength : boxLength - (limit - adding);
  const size_t want = over + limit / 8;
  return want < boxLength ? want : boxLength;
}

}  // namespace app
