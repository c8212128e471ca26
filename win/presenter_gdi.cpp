// Stand-in presenter until the Direct3D 11 presenter arrives: composes the main window's
// picture on the processor (the screenshot composer) and copies it into the window with GDI.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/util/png.h"
#include "core/view/screenshot.h"
#include "win/presenter.h"
#include "win/shell.h"

namespace {

struct Picture {
  std::vector<u32> pixels;
  int width = 0, height = 0;
};

// Recursive because stopPresenter() calls detachSecondWindow() with the lock already held, and
// both take it.
std::recursive_mutex g_presenterLock;
HWND g_target = nullptr;
// Both window sizes stay at least 1 x 1: clientSize() clamps what it reads, and resizeTarget()
// drops zero or negative sizes, such as those a minimised window reports. The composers therefore
// get a real area.
int g_targetW = 1, g_targetH = 1;
HWND g_second = nullptr;
int g_secondW = 1, g_secondH = 1;
ScreenRect g_secondRect;
Picture g_screens[2];
// Refreshed by compose(), so mainScreenRects() describes the last composed picture and not a
// settings change made since.
LayoutRects g_mainRects;

// The main window's picture (bytes R, G, B, A), placed by the shared layout geometry.
std::vector<u32> compose(int W, int H) {
  const view::LayoutSettings layout = app::layoutSettings(g_settings);
  g_mainRects = view::layoutScreens(layout, f32(W), f32(H));
  // These views only borrow the pixels of g_screens, so callers hold g_presenterLock until the
  // composing is done. A slot with no upload yet goes in with width and height 0.
  const view::Picture top{g_screens[0].pixels.data(), g_screens[0].width, g_screens[0].height};
  const view::Picture bottom{g_screens[1].pixels.data(), g_screens[1].width, g_screens[1].height};
  return view::composeScreens(layout, g_settings.smallBorder, W, H, top, bottom);
}

// If the window can't be measured, w and h keep the values they had.
void clientSize(HWND window, int& w, int& h) {
  RECT rc;
  if (GetClientRect(window, &rc)) {
    w = std::max<LONG>(1, rc.right - rc.left);
    h = std::max<LONG>(1, rc.bottom - rc.top);
  }
}

// A composed picture (bytes R, G, B, A) copied into a window.
void show(HWND window, std::vector<u32>& frame, int W, int H) {
  // Swaps red and blue in place and keeps green and alpha: 0xFF112233 becomes 0xFF332211. The
  // frame is no longer R, G, B, A afterwards, so it can't be reused for a PNG.
  for (u32& c : frame)
    c = (c & 0xFF00FF00u) | (c & 0xFFu) << 16 | (c >> 16 & 0xFFu);  // GDI: B, G, R
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = W;
  bi.bmiHeader.biHeight = -H;  // top row first
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  if (HDC dc = GetDC(window)) {
    // One pixel of the frame goes to one pixel of the window, without scaling, so W and H must be
    // the size the frame was composed for. Rows of 32-bit pixels need no padding.
    SetDIBitsToDevice(dc, 0, 0, DWORD(W), DWORD(H), 0, 0, 0, UINT(H), frame.data(), &bi,
                      DIB_RGB_COLORS);
    ReleaseDC(window, dc);
  }
}

}  // namespace

bool startPresenter(HWND mainWindow) {
  g_target = mainWindow;
  clientSize(mainWindow, g_targetW, g_targetH);
  logf("video: stand-in presenter (GDI, no Direct3D 11 yet)");
  return true;
}

void stopPresenter() {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  // With no target, uploadScreen(), presentScreens() and saveScreenshot() return early, so late
  // calls after the stop do nothing.
  g_target = nullptr;
  detachSecondWindow();
  for (Picture& p : g_screens) p = Picture();
}

bool presenterIsSoftware() { return true; }

std::wstring adapterName() { return L"drawn by Windows (GDI, no graphics card)"; }

bool attachSecondWindow(HWND window) {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  if (!window) return false;
  g_second = window;
  clientSize(window, g_secondW, g_secondH);
  return true;
}

void detachSecondWindow() {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  g_second = nullptr;
  g_secondRect = ScreenRect();
}

void resizeTarget(HWND window, int width, int height) {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  if (width <= 0 || height <= 0) return;
  if (window == g_target) {
    g_targetW = width;
    g_targetH = height;
  } else if (window && window == g_second) {
    g_secondW = width;
    g_secondH = height;
  }
}

// Slot 0 is the top screen, slot 1 the bottom one. The pixels are copied row after row without
// gaps, so the caller may reuse its buffer at once; a bad argument leaves the previous picture in
// place.
void uploadScreen(int slot, const u32* pixels, int width, int height) {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  if (slot < 0 || slot > 1 || width <= 0 || height <= 0 || !pixels || !g_target) return;
  Picture& p = g_screens[slot];
  p.pixels.assign(pixels, pixels + size_t(width) * size_t(height));
  p.width = width;
  p.height = height;
}

void presentScreens() {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  if (!g_target) return;
  const int W = g_targetW, H = g_targetH;
  std::vector<u32> frame = compose(W, H);
  show(g_target, frame, W, H);
  if (g_second) {
    const view::LayoutSettings layout = app::layoutSettings(g_settings);
    // secondScreenRect() returns this until the next pass or until the window is detached.
    g_secondRect = view::fitScreen(layout, f32(g_secondW), f32(g_secondH));
    const view::Picture top{g_screens[0].pixels.data(), g_screens[0].width, g_screens[0].height};
    const view::Picture bottom{g_screens[1].pixels.data(), g_screens[1].width, g_screens[1].height};
    std::vector<u32> second = view::composeSecondWindow(layout, g_secondW, g_secondH, top, bottom);
    show(g_second, second, g_secondW, g_secondH);
  }
  // No vertical sync to pace the loop here: about 60 passes a second.
  Sleep(15);
}

LayoutRects mainScreenRects() {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  return g_mainRects;
}

ScreenRect secondScreenRect() {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  return g_secondRect;
}

// Composes afresh from the last uploaded screens at the main window's size, since show() would
// have swapped the colours. The second window's picture is not part of it.
bool saveScreenshot(const fs::path& path) {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  if (!g_target || path.empty()) return false;
  const std::vector<u32> frame = compose(g_targetW, g_targetH);
  return writePng(path, frame.data(), g_targetW, g_targetH);
}
