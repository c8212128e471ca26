#pragma once
// The presenter: both screen pictures drawn into the main window (and the second window).
#include <windows.h>

#include <string>

#include "common.h"
#include "core/view/layout.h"

using view::LayoutRects;
using view::ScreenRect;

bool startPresenter(HWND mainWindow);
void stopPresenter();
bool presenterIsSoftware();
// The graphics card the screens are drawn with, as the Video window names it.
std::wstring adapterName();
bool attachSecondWindow(HWND window);
void detachSecondWindow();
void resizeTarget(HWND window, int width, int height);
void uploadScreen(int slot, const u32* pixels, int width, int height);
void presentScreens();
LayoutRects mainScreenRects();
ScreenRect secondScreenRect();
bool saveScreenshot(const fs::path& path);
