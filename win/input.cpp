// Input: keyboard and XInput pads polled once per idle pass, the mouse as the touch screen (and
// Ctrl + drag for the small screen), and the cursor hidden over the game at rest.
#include <windows.h>
// After windows.h:
#include <xinput.h>

#include <algorithm>
#include <chrono>

#include "core/app/input.h"
#include "core/app/options.h"
#include "core/kernel/pad_state.h"
#include "core/kernel/runner.h"
#include "win/presenter.h"
#include "win/shell.h"

namespace {

// Gathers input along two paths that meet in the touch state. handleMouse turns window messages
// into a touch, a drag of the small screen or a cursor change, while pollInput reads keys and
// pads, adds the stored touch and publishes the pad state. hideIdleCursor sets g_cursorHidden, and
// the WM_SETCURSOR branch keeps the cursor hidden until it moves.
bool g_touching = false;
u16 g_touchX = 0, g_touchY = 0;
// The key states of the previous poll, so that only changes are acted on.
bool g_lastSwapKey = false, g_lastFastKey = false;
int g_dragMode = 0;  // 0 none, 1 move, 2 resize
int g_dragStartX = 0, g_dragStartY = 0;
// The small screen's place when the drag began. Moves are measured from it, so rounding does not
// add up from one message to the next.
f32 g_dragRectX = 0, g_dragRectY = 0, g_dragRectH = 0;
bool g_cursorHidden = false;
// No real cursor position, so the first WM_SETCURSOR counts as a move.
POINT g_lastCursorPos = {LONG_MIN, LONG_MIN};
u64 g_lastCursorMove = 0;

double secondsNow() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

app::Automation& automation() {
  // Built on the first call, so the two periods must be set before the first poll.
  static app::Automation a(g_autopressPeriod, g_autotouchPeriod);
  return a;
}

bool inside(const ScreenRect& r, f32 x, f32 y) {
  // The right and bottom edges are outside, so rectangles that touch never share a point.
  return r.visible && x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

// The small screen of layout 2 in the main window, or null.
const ScreenRect* smallScreen(HWND window, const LayoutRects& rects) {
  if (window != g_mainWindow || g_settings.layout != 2) return nullptr;
  const ScreenRect& r = rects.smallIsBottom ? rects.bottom : rects.top;
  return r.visible ? &r : nullptr;
}

bool ctrlHeld() { return GetKeyState(VK_CONTROL) < 0; }

// The main window, or the second window of layout 3: the keyboard and the idle cursor work over
// either (clicking the bottom screen in the second window brings it to the front).
bool isProgramWindow(HWND w) { return w && (w == g_mainWindow || w == g_secondWindow); }

void touchFromMouse(HWND window, int x, int y, bool buttonDown) {
  ScreenRect r;
  if (window == g_mainWindow) r = mainScreenRects().bottom;
  else if (window && window == g_secondWindow && !g_settings.swapScreens)
    r = secondScreenRect();  // it shows the bottom screen
  else return;
  if (buttonDown) {
    int tx, ty;
    // A press outside the bottom screen starts no touch.
    if (view::windowToTouch(r, f32(x), f32(y), tx, ty)) {
      g_touching = true;
      g_touchX = u16(tx);
      g_touchY = u16(ty);
      // Capture keeps moves and the release coming to this window when the mouse leaves it.
      SetCapture(window);
    }
    return;
  }
  // Only a touch that began in this window is followed.
  if (g_touching && GetCapture() == window && r.visible)
    app::followTouch(r.x, r.y, r.w, r.h, f32(x), f32(y), g_touchX, g_touchY);
}

void redraw() {
  feedFrames();
  presentScreens();
}

}  // namespace

bool pollInput() {
  app::RawInput in;
  // GetAsyncKeyState reports keys whichever program has the focus, so they are read only while one
  // of our windows is in front.
  in.keyboard = isProgramWindow(GetForegroundWindow());
  if (in.keyboard) {
    for (int i = 0; i < app::kKeySlots; ++i) {
      const int key = g_settings.keys[i];
      if (key > 0 && key < 255) in.keys[i] = (GetAsyncKeyState(key) & 0x8000) != 0;
    }
  }
  if (g_settings.useXInput) {
    for (DWORD pad = 0; pad < 4; ++pad) {
      XINPUT_STATE st = {};
      if (XInputGetState(pad, &st) != ERROR_SUCCESS) continue;
      // The first connected pad supplies buttons, triggers and stick; from the others only the
      // left thumb button counts.
      if (!in.gamepad) {
        in.gamepad = true;
        in.padButtons = st.Gamepad.wButtons;
        in.leftTrigger = st.Gamepad.bLeftTrigger;
        in.rightTrigger = st.Gamepad.bRightTrigger;
        in.stickX = st.Gamepad.sThumbLX;
        in.stickY = st.Gamepad.sThumbLY;
      }
      if (st.Gamepad.wButtons & XINPUT_GAMEPAD_LEFT_THUMB) in.leftThumbOnAnyPad = true;
    }
  }
  in.touching = g_touching;
  in.touchX = g_touchX;
  in.touchY = g_touchY;
  app::PadInput out = app::mapInput(in, g_settings.useXInput);
  automation().apply(out.pad, secondsNow());
  setPadState(out.pad);
  // The runner is told only when the state changes, not on every poll.
  if (out.fastForward != g_lastFastKey) {
    g_lastFastKey = out.fastForward;
    setFastForward(out.fastForward);
  }
  // True only on the poll where the key goes down, so holding it swaps once.
  const bool swapPressed = out.swapScreens && !g_lastSwapKey;
  g_lastSwapKey = out.swapScreens;
  return swapPressed;
}

MouseOutcome handleMouse(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The cast through short keeps the sign: with the mouse captured, a point left of the window
  // arrives as 0xFFFB and must become -5.
  const int x = short(LOWORD(lParam)), y = short(HIWORD(lParam));
  switch (msg) {
    case WM_SETCURSOR: {
      if (LOWORD(lParam) != HTCLIENT) return MouseOutcome::passOn;
      POINT p;
      GetCursorPos(&p);
      // This message can arrive without any movement, so the position is compared before the idle
      // time starts again.
      if (p.x != g_lastCursorPos.x || p.y != g_lastCursorPos.y) {
        g_lastCursorPos = p;
        g_lastCursorMove = GetTickCount64();
        g_cursorHidden = false;
      } else if (g_cursorHidden) {
        SetCursor(nullptr);
        return MouseOutcome::taken;
      }
      POINT c = p;
      ScreenToClient(window, &c);
      const LayoutRects rects = mainScreenRects();
      const ScreenRect* small = smallScreen(window, rects);
      if (small && ctrlHeld() && inside(*small, f32(c.x), f32(c.y))) {
        SetCursor(LoadCursorW(nullptr,
                              view::inResizeCorner(*small, c.x, c.y) ? IDC_SIZENWSE : IDC_SIZEALL));
        return MouseOutcome::taken;
      }
      return MouseOutcome::passOn;
    }
    case WM_LBUTTONDOWN: {
      const LayoutRects rects = mainScreenRects();
      const ScreenRect* small = smallScreen(window, rects);
      if (small && ctrlHeld() && inside(*small, f32(x), f32(y))) {
        g_dragMode = view::inResizeCorner(*small, x, y) ? 2 : 1;
        g_dragStartX = x;
        g_dragStartY = y;
        g_dragRectX = small->x;
        g_dragRectY = small->y;
        g_dragRectH = small->h;
        SetCapture(window);
      } else {
        touchFromMouse(window, x, y, true);
      }
      return MouseOutcome::taken;
    }
    case WM_MOUSEMOVE: {
      if (g_dragMode != 0) {
        const LayoutRects rects = mainScreenRects();
        if (g_dragMode == 2) {
          if (rects.area.h > 0) {
            // A screen 200 high pulled down by 40 in an area 600 high gives 240 / 600 = 0.4. The
            // area check above prevents a division by zero.
            g_settings.smallSize =
                std::clamp((f32(y - g_dragStartY) + g_dragRectH) / rects.area.h, 0.15f, 0.7f);
            g_settings.smallCorner = 8;
            // Stores the top left corner from the start of the drag, so resizing leaves that
            // corner in place.
            view::windowToUnit(rects, g_dragRectX, g_dragRectY, g_settings.smallX,
                               g_settings.smallY);
          }
        } else {
          g_settings.smallCorner = 8;
          view::windowToUnit(rects, f32(x) + g_dragRectX - f32(g_dragStartX),
                             f32(y) + g_dragRectY - f32(g_dragStartY), g_settings.smallX,
                             g_settings.smallY);
        }
        redraw();
      } else {
        touchFromMouse(window, x, y, false);
      }
      return MouseOutcome::taken;
    }
    case WM_LBUTTONUP:
      // The caller hears of changed settings once, at the release; during the drag the settings
      // change in place and are only redrawn.
      if (g_dragMode != 0) {
        g_dragMode = 0;
        g_touching = false;
        ReleaseCapture();
        return MouseOutcome::settingsChanged;
      }
      g_touching = false;
      ReleaseCapture();
      return MouseOutcome::taken;
    case WM_MOUSEWHEEL: {
      POINT p = {x, y};
      // Wheel messages carry screen coordinates, unlike the button and move messages.
      ScreenToClient(window, &p);
      const LayoutRects rects = mainScreenRects();
      const ScreenRect* small = smallScreen(window, rects);
      if (!small || !ctrlHeld() || !inside(*small, f32(p.x), f32(p.y))) return MouseOutcome::passOn;
      // The second factor is 1 / 1.1, so one step up and one down cancel out unless the limits cut
      // in.
      const f32 k = GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? 1.1f : 0.9090909f;
      g_settings.smallSize = std::clamp(g_settings.smallSize * k, 0.15f, 0.7f);
      return MouseOutcome::settingsChanged;
    }
    default:
      return MouseOutcome::passOn;
  }
}

void hideIdleCursor() {
  // Waits for two seconds without movement and never hides the cursor during a drag.
  if (g_cursorHidden || GetTickCount64() - g_lastCursorMove <= 1999 || g_dragMode != 0) return;
  POINT p;
  if (!GetCursorPos(&p)) return;
  const HWND under = WindowFromPoint(p);
  if (!isProgramWindow(under) || !isProgramWindow(GetForegroundWindow())) return;
  // Over the title bar or borders the cursor stays visible.
  if (SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)) != HTCLIENT) return;
  g_cursorHidden = true;
  SetCursor(nullptr);
}
