/*
 * Keeps the newest pad state behind a mutex: the setter copies field by field, leaving `unused` at
 * 0, and the getter returns a whole copy.
 */
#include "core/kernel/pad_state.h"

#include <mutex>

namespace {
std::mutex g_padLock;
PadState g_pad;
}  // namespace

void setPadState(const PadState& state) {
  std::lock_guard<std::mutex> guard(g_padLock);
  g_pad.buttons = state.buttons;
  g_pad.circleX = state.circleX;
  g_pad.circleY = state.circleY;
  g_pad.touching = state.touching;
  g_pad.touchX = state.touchX;
  g_pad.touchY = state.touchY;
}

PadState getPadState() {
  std::lock_guard<std::mutex> guard(g_padLock);
  return g_pad;
}
