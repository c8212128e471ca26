// Pictures of test windows as the screen shows them (Windows builds). Under Wine a window draws
// into pixels of its own, which reach the X display only when its process next waits, so a
// picture is taken once the screen shows what the window has drawn: waited for, not slept for.
#pragma once
#include <windows.h>

#include <vector>

#include "common.h"
#include "core/util/png.h"

namespace winshot {

// The pixels of a device context's rectangle, as RGBA.
inline std::vector<u32> grab(HDC from, int x, int y, int w, int h) {
  HDC mem = CreateCompatibleDC(from);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(from, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, w, h, from, x, y, SRCCOPY);
  GdiFlush();
  std::vector<u32> px(size_t(w) * size_t(h));
  const u32* src = static_cast<const u32*>(bits);
  for (size_t i = 0; i < px.size(); ++i) {  // BGRX to RGBA
    const u32 v = src[i];
    px[i] = 0xFF000000u | ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
  }
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  return px;
}

// The window as it draws itself (under Wine its own pixels, which the screen shows later), and as
// the screen shows it.
inline std::vector<u32> drawn(HWND w, int width, int height) {
  HDC dc = GetWindowDC(w);
  std::vector<u32> px = grab(dc, 0, 0, width, height);
  ReleaseDC(w, dc);
  return px;
}
inline std::vector<u32> shown(const RECT& r) {
  HDC screen = GetDC(nullptr);
  std::vector<u32> px = grab(screen, r.left, r.top, r.right - r.left, r.bottom - r.top);
  ReleaseDC(nullptr, screen);
  return px;
}

// Waits (up to a minute, for a busy machine) until the screen shows the window as it has drawn
// itself, then saves that picture. Waits without taking messages, so that a caller inside a
// message handler sees none run meanwhile.
inline bool save(HWND w, const fs::path& file) {
  RedrawWindow(w, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  RECT r;
  if (!GetWindowRect(w, &r)) return false;
  const int width = r.right - r.left, height = r.bottom - r.top;
  std::vector<u32> px;
  bool same = false;
  for (const ULONGLONG end = GetTickCount64() + 60000; !same && GetTickCount64() < end;) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);  // Wine draws out here
    px = shown(r);
    same = px == drawn(w, width, height);
    if (!same) Sleep(20);
  }
  return same && writePng(file, px.data(), width, height);
}

}  // namespace winshot
