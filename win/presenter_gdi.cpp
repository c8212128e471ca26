// Stand-in presenter until the Direct3D 11 presenter arrives: composes both screens on the
// processor (nearest texel, black around them) and copies the result into the window with GDI.
// Its screen placement stands in for the shared screen layout geometry.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/util/png.h"
#include "win/presenter.h"
#include "win/shell.h"

namespace {

struct Picture {
  std::vector<u32> pixels;
  int width = 0, height = 0;
};

std::recursive_mutex g_presenterLock;
HWND g_target = nullptr;
int g_targetW = 1, g_targetH = 1;
Picture g_screens[2];
LayoutRects g_mainRects;

// Scales a box of u x v units into a w x h window by the picture shape; the box's origin and
// scale.
void fitBox(int fit, f32 u, f32 v, f32 w, f32 h, f32& x0, f32& y0, f32& sx, f32& sy) {
  sx = w / u;
  sy = h / v;
  if (fit != 1) {
    f32 s = std::min(sx, sy);
    if (fit == 2 && s >= 1) s = std::floor(s);
    sx = sy = s;
  }
  x0 = std::roundf((w - u * sx) * 0.5f);
  y0 = std::roundf((h - v * sy) * 0.5f);
}

ScreenRect rect(f32 x, f32 y, f32 w, f32 h) {
  ScreenRect r{x, y, w, h, w > 0 && h > 0};
  return r;
}

LayoutRects layoutScreens(const app::Settings& s, f32 W, f32 H) {
  LayoutRects out;
  if (W <= 0 || H <= 0) return out;
  const f32 gap = f32(std::clamp(s.gap, 0, 240));
  const f32 w1 = s.swapScreens ? 320 : 400, w2 = s.swapScreens ? 400 : 320;
  ScreenRect first, second;
  f32 x0, y0, sx, sy;
  if (s.layout == 0) {
    fitBox(s.fit, 400, 480 + gap, W, H, x0, y0, sx, sy);
    first = rect(x0 + (400 - w1) * 0.5f * sx, y0, w1 * sx, 240 * sy);
    second = rect(x0 + (400 - w2) * 0.5f * sx, y0 + (240 + gap) * sy, w2 * sx, 240 * sy);
  } else if (s.layout == 1) {
    fitBox(s.fit, w1 + gap + w2, 240, W, H, x0, y0, sx, sy);
    first = rect(x0, y0, w1 * sx, 240 * sy);
    second = rect(x0 + (w1 + gap) * sx, y0, w2 * sx, 240 * sy);
  } else {
    fitBox(s.fit, w1, 240, W, H, x0, y0, sx, sy);
    first = rect(x0, y0, w1 * sx, 240 * sy);
    if (s.layout == 2) {
      out.area = first;
      const f32 size = std::clamp(s.smallSize, 0.1f, 0.9f);
      const f32 margin = std::roundf(std::min(first.w, first.h) * 0.02f);
      const f32 sh = std::roundf(size * first.h);
      const f32 sw = std::roundf((first.w / w1) / (first.h / 240) * (w2 * sh / 240));
      const f32 left = first.x + margin, right = first.x + first.w - margin - sw;
      const f32 cx = first.x + (first.w - sw) * 0.5f;
      const f32 top = first.y + margin, bottom = first.y + first.h - margin - sh;
      const f32 my = first.y + (first.h - sh) * 0.5f;
      const f32 xs[8] = {left, cx, right, left, right, left, cx, right};
      const f32 ys[8] = {top, top, top, my, my, bottom, bottom, bottom};
      f32 x, y;
      if (s.smallCorner >= 0 && s.smallCorner < 8) {
        x = xs[s.smallCorner];
        y = ys[s.smallCorner];
      } else {
        x = std::clamp(first.x + std::clamp(s.smallX, 0.0f, 1.0f) * first.w, first.x,
                       std::max(first.x, first.x + first.w - sw));
        y = std::clamp(first.y + std::clamp(s.smallY, 0.0f, 1.0f) * first.h, first.y,
                       std::max(first.y, first.y + first.h - sh));
      }
      second = rect(std::roundf(x), std::roundf(y), sw, sh);
      out.smallIsBottom = !s.swapScreens;
    }
  }
  out.top = s.swapScreens ? second : first;
  out.bottom = s.swapScreens ? first : second;
  return out;
}

// Nearest-texel copy of a picture into its rectangle; bgr: the bytes as GDI wants them.
void drawPicture(std::vector<u32>& frame, int W, int H, const ScreenRect& r, const Picture& p,
                 bool bgr) {
  if (!r.visible || p.width <= 0 || p.height <= 0) return;
  const int x0 = std::max(0, int(std::floor(r.x))), y0 = std::max(0, int(std::floor(r.y)));
  const int x1 = std::min(W, int(std::ceil(r.x + r.w))),
            y1 = std::min(H, int(std::ceil(r.y + r.h)));
  for (int y = y0; y < y1; ++y) {
    const int ty = std::clamp(int((y + 0.5f - r.y) / r.h * f32(p.height)), 0, p.height - 1);
    const u32* row = &p.pixels[size_t(ty) * size_t(p.width)];
    u32* out = &frame[size_t(y) * size_t(W)];
    for (int x = x0; x < x1; ++x) {
      const int tx = std::clamp(int((x + 0.5f - r.x) / r.w * f32(p.width)), 0, p.width - 1);
      u32 c = row[tx] | 0xFF000000u;
      if (bgr) c = (c & 0xFF00FF00u) | (c & 0xFFu) << 16 | (c >> 16 & 0xFFu);
      out[x] = c;
    }
  }
}

void fill(std::vector<u32>& frame, int W, int H, const ScreenRect& r, int t, u32 colour) {
  const int x0 = std::max(0, int(r.x) - t), y0 = std::max(0, int(r.y) - t);
  const int x1 = std::min(W, int(r.x + r.w) + t), y1 = std::min(H, int(r.y + r.h) + t);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) frame[size_t(y) * size_t(W) + size_t(x)] = colour;
}

std::vector<u32> compose(int W, int H, bool bgr) {
  std::vector<u32> frame(size_t(W) * size_t(H), 0xFF000000u);
  g_mainRects = layoutScreens(g_settings, f32(W), f32(H));
  const LayoutRects& r = g_mainRects;
  if (g_settings.layout == 2) {
    const ScreenRect& large = r.smallIsBottom ? r.top : r.bottom;
    const ScreenRect& small = r.smallIsBottom ? r.bottom : r.top;
    drawPicture(frame, W, H, large, g_screens[r.smallIsBottom ? 0 : 1], bgr);
    if (g_settings.smallBorder && small.visible)
      fill(frame, W, H, small, std::max(1, int(std::roundf(f32(std::min(W, H)) / 400))),
           bgr ? 0xFFD1D1DBu : 0xFFDBD1D1u);
    drawPicture(frame, W, H, small, g_screens[r.smallIsBottom ? 1 : 0], bgr);
  } else {
    drawPicture(frame, W, H, r.top, g_screens[0], bgr);
    drawPicture(frame, W, H, r.bottom, g_screens[1], bgr);
  }
  return frame;
}

}  // namespace

bool startPresenter(HWND mainWindow) {
  g_target = mainWindow;
  RECT rc;
  if (GetClientRect(mainWindow, &rc)) {
    g_targetW = std::max<LONG>(1, rc.right - rc.left);
    g_targetH = std::max<LONG>(1, rc.bottom - rc.top);
  }
  logf("video: stand-in presenter (GDI, no Direct3D 11 yet)");
  return true;
}

void stopPresenter() {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  g_target = nullptr;
  for (Picture& p : g_screens) p = Picture();
}

bool presenterIsSoftware() { return true; }

void resizeTarget(HWND window, int width, int height) {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  if (window != g_target || width <= 0 || height <= 0) return;
  g_targetW = width;
  g_targetH = height;
}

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
  const std::vector<u32> frame = compose(W, H, true);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = W;
  bi.bmiHeader.biHeight = -H;  // top row first
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  if (HDC dc = GetDC(g_target)) {
    SetDIBitsToDevice(dc, 0, 0, DWORD(W), DWORD(H), 0, 0, 0, UINT(H), frame.data(), &bi,
                      DIB_RGB_COLORS);
    ReleaseDC(g_target, dc);
  }
  // No vertical sync to pace the loop here: about 60 passes a second.
  Sleep(15);
}

LayoutRects mainScreenRects() {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  return g_mainRects;
}

ScreenRect secondScreenRect() { return ScreenRect(); }

bool saveScreenshot(const fs::path& path) {
  std::lock_guard<std::recursive_mutex> lock(g_presenterLock);
  if (!g_target || path.empty()) return false;
  const std::vector<u32> frame = compose(g_targetW, g_targetH, false);
  return writePng(path, frame.data(), g_targetW, g_targetH);
}
