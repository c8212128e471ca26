// The kernel's log lines and its record of what the game asked for that is missing.
#include "core/kernel/kernel.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

namespace kernel {

void log(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  logf("%s", text);
}

void logMissing(const char* text) {
  if (!g_state) return;
  int& count = g_state->missing[text];
  if (count == 0) log("missing: %s", text);
  // A game may ask in a loop for as long as it runs: the count stops at its largest value.
  if (count < INT_MAX) ++count;
}

}  // namespace kernel
