#pragma once
// The automatic internal resolution: the smallest whole factor at which the game's pictures are
// not enlarged on screen, changed only after the wanted size has rested for half a second.
#include "common.h"

namespace app {

// One screen as shown in a window: its drawn size and its own width (400 top, 320 bottom).
struct ShownScreen {
  f32 w = 0, h = 0;
  int nativeWidth = 400;
  bool visible = false;
};

// The largest magnification of the shown screens, at least 1.
f32 wantedMagnification(const ShownScreen* screens, int count);

class RenderScalePicker {
 public:
  // The factor to draw at now: the setting when it is 1..6; else (automatic) the factor for
  // the magnification m, held while m has changed within the last 0.5 s; 1 when the picture
  // is drawn on the processor. nowNs: steady-clock nanoseconds.
  int pick(int renderScale, f32 m, s64 nowNs, bool software);
  int autoScale() const { return autoScale_; }

 private:
  int autoScale_ = 0;
  f32 wanted_ = 0;
  s64 wantedSince_ = 0;
};

}  // namespace app
