#pragma once
// The PC's input as the 3DS's: keyboard key slots and an XInput gamepad into pad buttons and
// the circle pad, the mouse's touch, and the shell's own inputs (swap screens, fast forward).
#include "common.h"
#include "core/app/settings.h"
#include "core/kernel/pad_state.h"

namespace app {

// XInput's button bits (XINPUT_GAMEPAD_*).
enum : u16 {
  kXDpadUp = 0x0001,
  kXDpadDown = 0x0002,
  kXDpadLeft = 0x0004,
  kXDpadRight = 0x0008,
  kXStart = 0x0010,
  kXBack = 0x0020,
  kXLeftThumb = 0x0040,
  kXRightThumb = 0x0080,
  kXLeftShoulder = 0x0100,
  kXRightShoulder = 0x0200,
  kXA = 0x1000,
  kXB = 0x2000,
  kXX = 0x4000,
  kXY = 0x8000,
};

// One pass's raw input.
struct RawInput {
  bool keyboard = false;      // a program window is in front: the keys count
  bool keys[kKeySlots] = {};  // slot pressed (its key bound and down)
  bool gamepad = false;       // a pad answered (the lowest-numbered one)
  u16 padButtons = 0;         // its XInput buttons
  u8 leftTrigger = 0, rightTrigger = 0;
  s16 stickX = 0, stickY = 0;      // its left stick
  bool leftThumbOnAnyPad = false;  // LEFT_THUMB held on any pad
  bool touching = false;           // the mouse's touch
  u16 touchX = 0, touchY = 0;
};

struct PadInput {
  PadState pad;
  bool swapScreens = false;  // the swap-screens input
  bool fastForward = false;  // the fast-forward input
};

// The record for the HID service (automation presses not included); useXInput: the gamepad counts.
PadInput mapInput(const RawInput& in, bool useXInput);

// A touch that follows the held mouse: the point in the screen rectangle (x0, y0, w, h) as a
// bottom-screen pixel, kept on the screen's edge when the mouse leaves it.
void followTouch(f32 x0, f32 y0, f32 w, f32 h, f32 x, f32 y, u16& touchX, u16& touchY);

}  // namespace app
