#pragma once
// What the presenter draws into a window, worked out without a graphics device: the rectangles
// in drawing order, the constant block of each draw, the small screen's frame and the rule for
// making a picture's mips. The Direct3D presenter only carries these out.
#include <vector>

#include "common.h"
#include "core/view/layout.h"

namespace view {

constexpr int kModeSolid = 4;  // drawing modes 0..3 are the smoothing modes

// One rectangle to draw: a screen's picture (slot 0 top, 1 bottom) or a solid colour.
struct PresentDraw {
  ScreenRect rect;
  int slot = -1;  // -1: solid colour
  int mode = 0;
  f32 color[4] = {0, 0, 0, 0};
};

// The constant block of one draw (80 bytes, the shader's layout).
struct PresentConstants {
  f32 dst[4];      // left, top, right, bottom in clip space
  f32 srcSize[4];  // picture width, height, 1/width, 1/height
  f32 scale[4];    // window pixels per picture pixel in x and y
  f32 color[4];
  s32 mode;
  s32 pad[3];
};
static_assert(sizeof(PresentConstants) == 80, "the shader's constant buffer is 80 bytes");

// Thickness in pixels of the small screen's frame in a width x height window.
int frameThickness(int width, int height);

// The smoothing setting as a drawing mode (0..3).
int smoothingMode(int smoothing);

// The main window's draws in order; rects receives the layout that was drawn.
std::vector<PresentDraw> mainWindowDraws(const LayoutSettings& s, bool smallBorder, int smoothing,
                                         int width, int height, LayoutRects& rects);

// The second window's one draw: the bottom screen, or the top one when swapped.
PresentDraw secondWindowDraw(const LayoutSettings& s, int smoothing, int width, int height);

// The constants of a draw into a width x height target; texWidth/texHeight 0 for a solid one.
PresentConstants presentConstants(const PresentDraw& d, int width, int height, int texWidth,
                                  int texHeight);

// Mips are made once per uploaded picture, only when it is drawn smaller than it is or with
// strong smoothing.
bool needsMips(bool mipsReady, int texWidth, int texHeight, const ScreenRect& r, int smoothing);

}  // namespace view
