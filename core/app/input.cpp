/*
 * Folds one pass of raw keyboard, gamepad and mouse state into a single pad record, keeping
 * nothing between calls. Buttons from keyboard and gamepad add up, while the circle pad takes one
 * source: the stick once it leaves its dead zone, otherwise the keys.
 */
#include "core/app/input.h"

#include <algorithm>
#include <cmath>

namespace app {

namespace {

struct SlotBit {
  int slot;
  u32 bit;
};
const SlotBit kSlotBits[] = {
    {kSlotA, 1u << 0},  {kSlotB, 1u << 1},    {kSlotX, 1u << 10},    {kSlotY, 1u << 11},
    {kSlotL, 1u << 9},  {kSlotR, 1u << 8},    {kSlotStart, 1u << 3}, {kSlotSelect, 1u << 2},
    {kSlotUp, 1u << 6}, {kSlotDown, 1u << 7}, {kSlotLeft, 1u << 5},  {kSlotRight, 1u << 4},
};

// The face buttons by position, as on a 3DS.
struct PadBit {
  u16 xinput;
  u32 bit;
};
const PadBit kPadBits[] = {
    {kXB, 1u << 0},
    {kXA, 1u << 1},
    {kXY, 1u << 10},
    {kXX, 1u << 11},
    {kXLeftShoulder, 1u << 9},
    {kXRightShoulder, 1u << 8},
    {kXDpadUp, 1u << 6},
    {kXDpadDown, 1u << 7},
    {kXDpadLeft, 1u << 5},
    {kXDpadRight, 1u << 4},
    {kXStart, 1u << 3},
    {kXBack, 1u << 2},
};

}  // namespace

PadInput mapInput(const RawInput& in, bool useXInput) {
  PadInput out;
  f32 x = 0, y = 0;
  if (in.keyboard) {
    for (const SlotBit& sb : kSlotBits)
      if (in.keys[sb.slot]) out.pad.buttons |= sb.bit;
    x = f32(in.keys[kSlotCircleRight]) - f32(in.keys[kSlotCircleLeft]);
    y = f32(in.keys[kSlotCircleUp]) - f32(in.keys[kSlotCircleDown]);
    // Keeps a diagonal at length 1: each axis ends as 110 rather than 156.
    if (x != 0 && y != 0) {
      x *= 0.70710677f;
      y *= 0.70710677f;
    }
    out.swapScreens = in.keys[kSlotSwapScreens];
  }
  if (useXInput && in.gamepad) {
    for (const PadBit& pb : kPadBits)
      if (in.padButtons & pb.xinput) out.pad.buttons |= pb.bit;
    if (in.leftTrigger > 100) out.pad.buttons |= 1u << 9;
    if (in.rightTrigger > 100) out.pad.buttons |= 1u << 8;
    if (in.padButtons & kXRightThumb) out.swapScreens = true;
    // A radial dead zone of 0.24; the full range starts at its edge.
    const f32 sx = f32(in.stickX) / 32767.0f, sy = f32(in.stickY) / 32767.0f;
    const f32 m = std::sqrt(sx * sx + sy * sy);
    if (m > 0.24f) {
      // Keeps the direction and caps the length at 1: a stick at 0.62 to the right gives 0.38 /
      // 0.76 = 0.5, so circleX is 78.
      const f32 k = std::min((m - 0.24f) / 0.76f, 1.0f) / m;
      x = sx * k;
      y = sy * k;
    }
  }
  out.pad.circleX = s16(std::lround(std::clamp(x, -1.0f, 1.0f) * 156.0f));
  out.pad.circleY = s16(std::lround(std::clamp(y, -1.0f, 1.0f) * 156.0f));
  out.fastForward =
      (in.keyboard && in.keys[kSlotFastForward]) || (useXInput && in.leftThumbOnAnyPad);
  if (in.touching) {
    out.pad.touching = 1;
    out.pad.touchX = in.touchX;
    out.pad.touchY = in.touchY;
  }
  return out;
}

void followTouch(f32 x0, f32 y0, f32 w, f32 h, f32 x, f32 y, u16& touchX, u16& touchY) {
  // Written as negations so that NaN is refused too; the touch then stays where it was.
  if (!(w > 0) || !(h > 0)) return;
  const f32 fx = (x - x0) / w * 320.0f, fy = (y - y0) / h * 240.0f;
  // Clamping comes before the cast, as converting a float outside the range of u16 is undefined.
  // With x0 = 100 and w = 640, x = 420 gives 160 and x = 740 gives 319.
  touchX = u16(std::clamp(fx, 0.0f, 319.0f));
  touchY = u16(std::clamp(fy, 0.0f, 239.0f));
}

}  // namespace app
