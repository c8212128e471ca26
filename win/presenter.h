#pragma once
// The presenter: both screen pictures drawn into the main window (and the second window).
#include <windows.h>

#include "common.h"

// A screen's place in a window (client pixels); all zero when not shown.
struct ScreenRect {
  f32 x = 0, y = 0, w = 0, h = 0;
  bool visible = false;
};
struct LayoutRects {
  ScreenRect top, bottom, area;
  bool smallIsBottom = false;
};

bool startPresenter(HWND mainWindow);
void stopPresenter();
bool presenterIsSoftware();
void resizeTarget(HWND window, int width, int height);
void uploadScreen(int slot, const u32* pixels, int width, int height);
void presentScreens();
LayoutRects mainScreenRects();
ScreenRect secondScreenRect();
bool saveScreenshot(const fs::path& path);
