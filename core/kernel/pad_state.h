#pragma once
// Hand-off of the player's input from the UI thread to the emulated HID.
#include "common.h"

// 14 bytes used of 16; the last two stay 0.
struct PadState {
  u32 buttons = 0;  // 3DS pad bits: A 0, B 1, Select 2, Start 3, Right 4, Left 5, Up 6, Down 7, R
                    // 8, L 9, X 10, Y 11
  s16 circleX = 0;  // -156..156
  s16 circleY = 0;
  u16 touching = 0;
  u16 touchX = 0;  // 0..319
  u16 touchY = 0;  // 0..239
  u16 unused = 0;
};
static_assert(sizeof(PadState) == 16, "PadState is a 16-byte record");

void setPadState(const PadState& state);
PadState getPadState();
