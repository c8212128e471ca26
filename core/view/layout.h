#pragma once
// Where the two game screens (top 400 x 240, bottom 320 x 240) sit in a window, for every
// screen layout and picture shape. Shared by both front ends: the Windows presenter, mouse and
// menus, and the screenshots of the command-line program. Pure functions, no state.
#include "common.h"

namespace view {

// The layout part of the player's settings, with the defaults of a fresh settings file.
struct LayoutSettings {
  int layout = 0;  // 0 stacked, 1 side by side, 2 large and small, 3 own window, 4 single
  bool swapScreens = false;
  int fit = 0;          // 0 keep proportions, 1 stretch, 2 whole multiples
  int gap = 0;          // screen units, 0..240
  int smallCorner = 7;  // 0..7 corners and edges, 8 or more: where it was dragged
  f32 smallSize = 0.3f;
  f32 smallX = 0.7f;
  f32 smallY = 0.7f;
};

// One screen's place in a window (client pixels, origin top left); all zero when not shown.
struct ScreenRect {
  f32 x = 0, y = 0, w = 0, h = 0;
  bool visible = false;
};

struct LayoutRects {
  ScreenRect top;
  ScreenRect bottom;
  ScreenRect area;  // layout 2: the large screen, in which the small one may be dragged
  bool smallIsBottom = false;
};

// The main window's rectangles.
LayoutRects layoutScreens(const LayoutSettings& s, f32 width, f32 height);
// The second window's screen: the bottom one, or the top one when swapped.
ScreenRect fitScreen(const LayoutSettings& s, f32 width, f32 height);
// The layout's base client size, one pixel per screen unit.
void layoutWindowSize(const LayoutSettings& s, int& width, int& height);
// A window point inside the rectangle as a touch position (0..319, 0..239).
bool windowToTouch(const ScreenRect& r, f32 x, f32 y, int& touchX, int& touchY);
// A window point as a fraction of the large screen in layout 2; unchanged outputs otherwise.
void windowToUnit(const LayoutRects& rects, f32 x, f32 y, f32& unitX, f32& unitY);
// The point lies in the rectangle's bottom-right resize corner.
bool inResizeCorner(const ScreenRect& r, int x, int y);

}  // namespace view
