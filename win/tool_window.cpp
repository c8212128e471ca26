// The tool window base: window class, DPI scaling, font, the modal loop and message routing.
#include "win/tool_window.h"

#include "win/shell.h"

// Runs a subclass's window as a modal dialog. ToolWindow::run creates it hidden and centred on its
// owner, pauses the game through g_modalHook, lets build add the controls, disables the owner and
// pumps messages until hwnd turns null. windowProc ties the Windows handle to the object, offers
// messages to the subclass first and turns the remaining WM_COMMANDs into command or close.
// Clearing hwnd on WM_NCDESTROY is what ends the loop, and the owner is enabled before the window
// disappears.
void (*g_modalHook)(bool opening) = nullptr;
void (*g_settingsChanged)() = nullptr;
const wchar_t kToolWindowClass[] = L"CorvalaTool";

namespace {

bool g_classRegistered = false;

std::string windowsError(DWORD error) { return " (Windows error " + std::to_string(error) + ")."; }

// The enabled default push button among the window's children; the last one wins.
HWND findDefaultButton(HWND window) {
  HWND found = nullptr;
  for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t cls[16] = {};
    GetClassNameW(c, cls, 16);
    if (lstrcmpiW(cls, L"BUTTON") != 0) continue;
    // The low four bits of a button's style are its type, so this is a comparison and not a flag
    // test.
    if ((GetWindowLongW(c, GWL_STYLE) & 0xF) != BS_DEFPUSHBUTTON || !IsWindowEnabled(c)) continue;
    found = c;
  }
  return found;
}

}  // namespace

void settingsChanged() {
  if (g_settingsChanged) g_settingsChanged();
  else app::saveSettings(g_settings);
}

void ToolWindow::enableOwner() {
  if (!owner) return;
  // Works once: close, WM_DESTROY, run and its Cleanup may all come here, and clearing owner turns
  // the later calls into no-ops.
  EnableWindow(owner, TRUE);
  owner = nullptr;
}

void ToolWindow::destroy() {
  // DestroyWindow returns after WM_NCDESTROY was handled, so hwnd is already null here and a
  // second destroy does nothing.
  if (hwnd) DestroyWindow(hwnd);  // WM_NCDESTROY clears hwnd
}

void ToolWindow::close() {
  enableOwner();  // first, so that Windows activates the owner rather than another program
  destroy();
}

std::string ToolWindow::run(HWND ownerWindow, const wchar_t* caption, int width, int height) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const std::string name = "The \"" + narrow(caption) + "\" window could not be opened";
  if (!g_classRegistered) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Windows takes a system colour index plus one in place of a brush, so that zero can still
    // mean no brush.
    wc.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
    wc.lpszClassName = kToolWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return name + windowsError(GetLastError());
    g_classRegistered = true;
  }
  if (ownerWindow && !IsWindow(ownerWindow))
    return name + windowsError(ERROR_INVALID_WINDOW_HANDLE);
  dpi = ownerWindow ? int(GetDpiForWindow(ownerWindow)) : 96;
  if (dpi <= 0) dpi = 96;
  const DWORD style = WS_POPUP | WS_BORDER | WS_SYSMENU | WS_DLGFRAME;
  const DWORD exStyle = WS_EX_DLGMODALFRAME;
  // The size asked for is the client area; the frame is added afterwards. At 144 dpi a width of
  // 400 becomes 600 before the frame.
  RECT outer = {0, 0, scale(width), scale(height)};
  AdjustWindowRectExForDpi(&outer, style, FALSE, exStyle, UINT(dpi));
  const int w = outer.right - outer.left, h = outer.bottom - outer.top;
  RECT o = {};
  if (ownerWindow) GetWindowRect(ownerWindow, &o);
  const int x = o.left + (o.right - o.left - w) / 2;
  const int y = o.top + (o.bottom - o.top - h) / 2;
  controlFailed_ = false;
  // Passing this lets windowProc link the object and set hwnd during WM_NCCREATE, before this call
  // returns.
  if (!CreateWindowExW(exStyle, kToolWindowClass, caption, style, x, y, w, h, ownerWindow, nullptr,
                       instance, this))
    return name + windowsError(GetLastError());

  NONCLIENTMETRICSW ncm = {};
  ncm.cbSize = sizeof ncm;
  if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, ncm.cbSize, &ncm, 0, UINT(dpi)) ||
      SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, ncm.cbSize, &ncm, 0))
    font = CreateFontIndirectW(&ncm.lfMessageFont);
  // Only a font created here may be deleted; the stock font belongs to the system.
  ownFont_ = font != nullptr;
  if (!font) font = HFONT(GetStockObject(DEFAULT_GUI_FONT));

  // From here every way out enables the owner, destroys what is left of the window, frees the
  // font and ends the pause, in that order, whatever build or a message handler does.
  struct Cleanup {
    ToolWindow& w;
    ~Cleanup() {
      w.enableOwner();
      w.destroy();
      if (w.ownFont_) DeleteObject(w.font);
      w.font = nullptr;
      w.ownFont_ = false;
      if (g_modalHook) g_modalHook(false);
    }
  };
  // The returns above come before the pause, so they owe no closing call; from here Cleanup makes
  // it.
  if (g_modalHook) g_modalHook(true);
  Cleanup cleanup{*this};

  const bool built = build();
  // A control that failed counts even when build returned true. hwnd is null if the window was
  // destroyed during build.
  if (!built || controlFailed_ || !hwnd) {
    const DWORD error = controlError_;
    return name + (error ? windowsError(error) : std::string("."));
  }
  // Set only now: after a failed build there is no disabled owner to undo, and enableOwner must
  // not enable a window that run never disabled.
  owner = ownerWindow;
  if (owner) EnableWindow(owner, FALSE);
  ShowWindow(hwnd, SW_SHOW);

  MSG msg = {};
  BOOL got = 1;
  // hwnd is tested before each wait, so the message that destroyed the window also ends the loop
  // instead of blocking in GetMessageW.
  while (hwnd) {
    got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    // Supplies Tab, arrow, Enter and Esc handling, which a window of an ordinary class does not
    // get by itself.
    if (!IsDialogMessageW(hwnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The window is still there only if WM_QUIT or a GetMessageW error broke the loop.
  if (hwnd) {
    enableOwner();
    destroy();
    // The main loop must see the quit as well.
    if (got == 0) PostQuitMessage(int(msg.wParam));
  }
  // The owner may itself have been destroyed by a message dispatched in the loop.
  if (ownerWindow && IsWindow(ownerWindow)) {
    enableOwner();
    SetForegroundWindow(ownerWindow);
  }
  return std::string();
}

HWND ToolWindow::addControl(const wchar_t* className, const wchar_t* text, int id, int x, int y,
                            int w, int h, DWORD style, DWORD exStyle) {
  if (!hwnd) return nullptr;
  HWND c = CreateWindowExW(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, scale(x),
                           scale(y), scale(w), scale(h), hwnd, HMENU(INT_PTR(id)),
                           GetModuleHandleW(nullptr), nullptr);
  if (!c) {
    // Keeps the code of the first failure, the one run reports; later failures do not replace it.
    if (!controlFailed_) controlError_ = GetLastError();
    controlFailed_ = true;
    return nullptr;
  }
  // The control does not own the font, which is why Cleanup destroys the window before deleting
  // it.
  SendMessageW(c, WM_SETFONT, WPARAM(font), TRUE);
  return c;
}

HWND ToolWindow::addLabel(const wchar_t* text, int x, int y, int w, int h) {
  return addControl(L"STATIC", text, -1, x, y, w, h, 0);
}

HWND ToolWindow::addGroup(const wchar_t* text, int x, int y, int w, int h) {
  return addControl(L"BUTTON", text, -1, x, y, w, h, BS_GROUPBOX);
}

HWND ToolWindow::addButton(const wchar_t* text, int id, int x, int y, int w, int h, DWORD style) {
  // Only the low byte is taken, which holds the button type; higher bits such as BS_MULTILINE are
  // dropped.
  return addControl(L"BUTTON", text, id, x, y, w, h, (style & 0xFF) | WS_TABSTOP);
}

HWND ToolWindow::addCheck(const wchar_t* text, int id, int x, int y, int w, bool checked) {
  HWND c = addControl(L"BUTTON", text, id, x, y, w, 20, BS_AUTOCHECKBOX | WS_TABSTOP);
  if (c) SendMessageW(c, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  return c;
}

HWND ToolWindow::addDropList(int id, int x, int y, int w, int h) {
  return addControl(L"COMBOBOX", L"", id, x, y, w, h, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP);
}

HWND ToolWindow::addEdit(const wchar_t* text, int id, int x, int y, int w, int h,
                         DWORD extraStyle) {
  // A single-line field scrolls sideways as text grows; a multi-line one without this style wraps
  // instead.
  const DWORD scroll = (extraStyle & ES_MULTILINE) ? 0 : ES_AUTOHSCROLL;
  return addControl(L"EDIT", text, id, x, y, w, h, extraStyle | WS_TABSTOP | scroll,
                    WS_EX_CLIENTEDGE);
}

LRESULT CALLBACK ToolWindow::windowProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* w = static_cast<ToolWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(w));
    if (w) w->hwnd = window;
  }
  auto* w = reinterpret_cast<ToolWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages can come before WM_NCCREATE has stored the object, or after WM_NCDESTROY has cut
  // the link.
  if (!w) return DefWindowProcW(window, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    // The object may outlive its window: it must not be reached through it any more.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    LRESULT result = 0;
    if (!w->message(msg, wp, lp, &result)) result = DefWindowProcW(window, msg, wp, lp);
    // Cleared after message has run, so the subclass can still use hwnd while it handles this last
    // message.
    w->hwnd = nullptr;
    return result;
  }
  // Covers a window destroyed by some way other than close, which would leave the owner disabled.
  if (msg == WM_DESTROY) w->enableOwner();
  LRESULT result = 0;
  if (w->message(msg, wp, lp, &result)) return result;
  if (msg == WM_CLOSE || (msg == WM_COMMAND && LOWORD(wp) == IDCANCEL)) {
    w->close();
    return 0;
  }
  if (msg == WM_COMMAND) {
    int id = LOWORD(wp);
    // IsDialogMessageW sends Enter as IDOK with a zero lp when no control has that id; a click on
    // a real OK button carries its handle and goes straight to command.
    if (id == IDOK && lp == 0) {
      // Enter: the enabled default push button, if any.
      HWND def = findDefaultButton(window);
      if (!def) return 0;
      id = GetDlgCtrlID(def);
      if (id == IDCANCEL) {
        w->close();
        return 0;
      }
    }
    w->command(id, HIWORD(wp));
    return 0;
  }
  return DefWindowProcW(window, msg, wp, lp);
}
