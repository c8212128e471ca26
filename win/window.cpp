// The main window: its menus, accelerators and commands, and the functions that keep the
// menus, the title, the windows and the game in line with the settings and the game state.
#include <windows.h>
// After windows.h:
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/app/menu.h"
#include "core/app/screenshot_name.h"
#include "core/cart/import.h"
#include "core/cart/info.h"
#include "core/host/path.h"
#include "core/kernel/options.h"
#include "core/kernel/runner.h"
#include "recomp/build.h"
#include "win/log_window.h"
#include "win/presenter.h"
#include "win/shell.h"
#include "win/tool_windows.h"

namespace {

// Handles the main window and the second window of layout 3, from menus, shortcuts and fullscreen
// to opening a cartridge image, importing it, building its module and starting the game. Menu
// picks and accelerators arrive in mainWindowProc as WM_COMMAND and go to command, which acts on
// the game, opens a tool window or edits g_settings. applySettings compares g_settings with
// g_appliedSettings to see which windows to rebuild or resize. Several calls run nested message
// loops, so g_quitting is checked after them before the window is used again.
int g_modalDepth = 0;
// Records that the pause was made for a modal window, so a game the player had paused stays paused
// when the window closes.
bool g_pausedByModal = false;
bool g_fullscreen = false;
// Written on entering fullscreen and read on leaving it; it holds nothing useful before the first
// entry.
WINDOWPLACEMENT g_savedPlacement = {};

int state() { return int(gameState()); }

// A tool window that cannot be opened is logged and, outside automation mode, told.
void openToolWindow(std::string (*opener)(HWND)) {
  const std::string error = opener(g_mainWindow);
  if (error.empty()) return;
  logf("%s", error.c_str());
  if (!g_automation)
    MessageBoxW(g_mainWindow, widen(error).c_str(), L"Corvala", MB_OK | MB_ICONWARNING);
}

void saveScreenshotCommand() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  const std::string base =
      app::screenshotBaseName({t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond});
  const fs::path folder = screenshotsDir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  // An error from creating the folder is not checked above; a name that cannot be claimed comes
  // back as an empty path.
  const fs::path path = app::claimScreenshotPath(folder, base);
  if (!path.empty() && saveScreenshot(path)) {
    logf("screenshot saved: %s", host::pathToUtf8(path).c_str());
    return;
  }
  if (!path.empty()) fs::remove(path, ec);  // the claimed name, still empty
  const fs::path shown = path.empty() ? folder / host::pathFromUtf8(base + ".png") : path;
  logf("screenshot could not be saved: %s", host::pathToUtf8(shown).c_str());
}

void openFolder(const fs::path& folder) {
  std::error_code ec;
  // Made first so that there is something to open before any file has been written there.
  fs::create_directories(folder, ec);
  ShellExecuteW(g_mainWindow, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void command(int id) {
  using namespace app;
  switch (id) {
    case kCmdOpen:
      openCartridgeImage(L"", false);
      break;
    case kCmdRun:
      // Run doubles as resume. Otherwise runGame decides, and it acts only in the Imported state,
      // so F5 during a running game does nothing.
      if (gameState() == GameState::Paused) setPaused(false);
      else runGame();
      break;
    case kCmdPause:
      setPaused(gameState() != GameState::Paused);
      break;
    case kCmdReset:
      if (state() >= 2) logf("game reset (Game > Reset)");
      // Must come before runGame, which returns at once unless the state is Imported.
      stopGame();
      runGame();
      break;
    case kCmdStop:
      if (state() >= 2) logf("game stopped (Game > Stop)");
      stopGame();
      break;
    case kCmdScreenshot:
      saveScreenshotCommand();
      break;
    case kCmdScreenshotsFolder:
      openFolder(screenshotsDir());
      break;
    case kCmdUserFolder:
      openFolder(userDir());
      break;
    case kCmdVideo:
    case kCmdOtherSize:
      openToolWindow(showVideoConfig);
      break;
    case kCmdLayoutWindow:
      openToolWindow(showLayoutConfig);
      break;
    case kCmdControls:
      openToolWindow(showControllerConfig);
      break;
    case kCmdSound:
      openToolWindow(showSoundConfig);
      break;
    case kCmdFullscreen:
      // The menu mark follows from mainWindowProc, which refreshes the menu after a command.
      setFullscreen(!g_fullscreen);
      break;
    case kCmdGameInfo:
      openToolWindow(showGameInformation);
      break;
    case kCmdLogWindow: {
      std::string error;
      if (!toggleLogWindow(g_mainWindow, error)) {
        logf("log window: %s", error.c_str());
        if (!g_automation)
          MessageBoxW(g_mainWindow, widen(error).c_str(), L"Corvala", MB_OK | MB_ICONWARNING);
      }
      break;
    }
    case kCmdSelfTest:
      openToolWindow(showSelfTest);
      break;
    case kCmdKeyboard:
      openToolWindow(showKeyboardLayout);
      break;
    case kCmdAbout:
      openToolWindow(showAbout);
      break;
    case kCmdFps60:
      // Goes round applySettings because no window depends on this setting. runGame passes it to
      // setPatch again before a start.
      g_settings.fps60 = !g_settings.fps60;
      app::saveSettings(g_settings);
      setPatch(g_settings.fps60);
      updateMenu();
      break;
    default:
      if (app::applySettingsCommand(g_settings, id, g_fullscreen)) applySettings();
      break;
  }
}

// True when the mouse input took the message.
bool takeMouse(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const MouseOutcome outcome = handleMouse(hwnd, msg, wParam, lParam);
  if (outcome == MouseOutcome::settingsChanged) applySettings();
  // A settings change counts as taken too, so the window procedure stops there.
  return outcome != MouseOutcome::passOn;
}

}  // namespace

fs::path screenshotsDir() {
  // A data folder given in the options takes the place of the user folder for screenshots.
  const fs::path base =
      kernel::g_options.dataFolder.empty() ? userDir() : kernel::g_options.dataFolder;
  return base / "screenshots";
}

HMENU buildMenuBar() {
  HMENU bar = CreateMenu();
  // The rows are a flat list and this stack gives them depth: Popup pushes a submenu, End pops it,
  // and items go to the menu on top. For Popup, Item, End the depth runs 2, 2, 1. The rows must
  // balance, since one End too many would pop the bar itself and leave back() on an empty stack.
  std::vector<HMENU> stack = {bar};
  for (const app::MenuRow& r : app::menuRows()) {
    switch (r.kind) {
      case app::MenuRow::Popup: {
        HMENU sub = CreatePopupMenu();
        AppendMenuW(stack.back(), MF_POPUP | MF_STRING, UINT_PTR(sub), r.text);
        stack.push_back(sub);
        break;
      }
      case app::MenuRow::Item: {
        AppendMenuW(stack.back(), MF_STRING, UINT_PTR(r.id), r.text);
        // The choices of one setting show a radio mark.
        if (r.id >= app::kCmdLayout0 && r.id < app::kCmdSize1) {
          // This depends on the ids from kCmdLayout0 up to, but not including, kCmdSize1 being one
          // run of such choices. Only the shape of the mark is set here, with the text left alone;
          // updateMenu decides which item is marked.
          MENUITEMINFOW mi = {};
          mi.cbSize = sizeof mi;
          mi.fMask = MIIM_FTYPE;
          mi.fType = MFT_STRING | MFT_RADIOCHECK;
          SetMenuItemInfoW(stack.back(), UINT(r.id), FALSE, &mi);
        }
        break;
      }
      case app::MenuRow::Separator:
        AppendMenuW(stack.back(), MF_SEPARATOR, 0, nullptr);
        break;
      case app::MenuRow::End:
        stack.pop_back();
        break;
    }
  }
  return bar;
}

HACCEL createAccelerators() {
  // An accelerator fires only for exactly the modifiers it names, so F5 with Shift held needs a
  // row of its own.
  const BYTE v = FVIRTKEY, c = FVIRTKEY | FCONTROL, a = FVIRTKEY | FALT, s = FVIRTKEY | FSHIFT;
  ACCEL table[] = {
      {c, 'O', app::kCmdOpen},
      {v, VK_F5, app::kCmdRun},
      {v, VK_PAUSE, app::kCmdPause},
      {c, 'R', app::kCmdReset},
      {v, VK_F12, app::kCmdScreenshot},
      {a, VK_RETURN, app::kCmdFullscreen},
      {v, VK_F11, app::kCmdFullscreen},
      // Shift is a game key by default: these work while it is held.
      {s, VK_F5, app::kCmdRun},
      {s, VK_PAUSE, app::kCmdPause},
      {s, VK_F12, app::kCmdScreenshot},
      {BYTE(a | FSHIFT), VK_RETURN, app::kCmdFullscreen},
      {s, VK_F11, app::kCmdFullscreen},
  };
  return CreateAcceleratorTableW(table, int(sizeof table / sizeof table[0]));
}

void updateMenu() {
  if (!g_menuBar) return;
  // Looking items up by command id also searches the submenus, so the bar's handle is enough. The
  // bar stays valid in fullscreen, when it is merely detached from the window. The text is changed
  // before the other two calls because ModifyMenuW replaces the item's state, which would undo the
  // graying and the check mark.
  for (const app::MenuMark& m : app::menuMarks(g_settings, state(), g_fullscreen)) {
    if (!m.text.empty())
      ModifyMenuW(g_menuBar, UINT(m.id), MF_BYCOMMAND | MF_STRING, UINT_PTR(m.id), m.text.c_str());
    EnableMenuItem(g_menuBar, UINT(m.id), MF_BYCOMMAND | (m.grayed ? MF_GRAYED : MF_ENABLED));
    CheckMenuItem(g_menuBar, UINT(m.id), MF_BYCOMMAND | (m.checked ? MF_CHECKED : MF_UNCHECKED));
  }
  if (g_mainWindow) DrawMenuBar(g_mainWindow);
}

void updateTitle() {
  if (!g_mainWindow) return;
  std::wstring title = L"Corvala";
  switch (gameState()) {
    case GameState::NotImported:
      title += L" - No game imported (File > Open Cartridge Image...)";
      break;
    case GameState::Running:
      title += L" - Running";
      break;
    case GameState::Paused:
      title += L" - Paused";
      break;
    default:
      break;
  }
  wchar_t current[257] = {};
  GetWindowTextW(g_mainWindow, current, 257);
  // The timer comes here on each tick, so the title is written only when it differs and Windows
  // does not repaint the caption for nothing.
  if (title != current) SetWindowTextW(g_mainWindow, title.c_str());
}

void applySettings() {
  app::saveSettings(g_settings);
  // The second window exists exactly in layout 3; its title and owner follow the settings.
  if (g_secondWindow &&
      (g_settings.layout != 3 || g_settings.swapScreens != g_appliedSettings.swapScreens ||
       g_settings.secondOnTop != g_appliedSettings.secondOnTop))
    destroySecondWindow();
  // Does nothing while the window still exists. After the teardown above, the new window reads the
  // place and size the old one stored in g_settings while being destroyed.
  if (g_settings.layout == 3) createSecondWindow();
  if (g_settings.windowWidth != g_appliedSettings.windowWidth ||
      g_settings.windowHeight != g_appliedSettings.windowHeight)
    fitWindowToWorkArea();
  // Copied after the comparisons, which need the old values, and after the second window has
  // stored its geometry.
  g_appliedSettings = g_settings;
  updateMenu();
  feedFrames();
  presentScreens();
}

void pauseWhileModal(bool opening) {
  if (opening) {
    // Calls may nest. The first opening takes the depth from 0 to 1 and pauses a running game; a
    // second makes it 2 and changes nothing. Closing goes 2 to 1, then 1 to 0, and only that last
    // step resumes.
    if (g_modalDepth++ == 0 && gameState() == GameState::Running) {
      setPaused(true);
      g_pausedByModal = true;
    }
  } else if (g_modalDepth > 0) {
    if (g_modalDepth-- == 1 && g_pausedByModal) {
      g_pausedByModal = false;
      setPaused(false);
    }
  }
  updateTitle();
  updateMenu();
}

void reportFailure(const std::string& logLine, const std::wstring& boxText) {
  logf("%s", logLine.c_str());
  if (g_automation) {
    g_exitCode = 1;
    // Posted rather than sent, so the caller finishes its work before the window is destroyed.
    if (g_mainWindow) PostMessageW(g_mainWindow, WM_CLOSE, 0, 0);
    return;
  }
  MessageBoxW(g_mainWindow, boxText.c_str(), L"Corvala", MB_OK | MB_ICONWARNING);
}

void runGame() {
  if (g_quitting || gameState() != GameState::Imported) return;
  if (!isModuleReady(gameDir())) {
    const u64 start = GetTickCount64();
    std::string error;
    const bool built = runBuildWindow(g_mainWindow, gameDir().wstring(), error);
    // The build wait dispatches messages, so the main window may have been destroyed in the
    // meantime.
    if (g_quitting) return;
    // Time spent building does not count against the deadline: one at 10000 ms with a 4000 ms
    // build moves to 14000. Zero means no deadline and has to stay zero.
    if (g_waitDeadline) g_waitDeadline += GetTickCount64() - start;
    if (!built) {
      // An empty error means the build was cancelled, which is no failure to report.
      if (!error.empty())
        reportFailure("build failed: " + error,
                      L"The game could not be prepared for this PC.\n\n" + widen(error) +
                          L"\n\nDetails are in the log (Tools > Log Window). Game > Run (F5) "
                          L"tries again.");
      return;
    }
  }
  // Set before each start, so the game begins with the current choice.
  setPatch(g_settings.fps60);
  std::string error;
  if (!startGame(error)) reportFailure("the game could not be started: " + error, widen(error));
  updateTitle();
  updateMenu();
}

void openCartridgeImage(const std::wstring& given, bool several) {
  std::wstring path = given;
  if (path.empty()) {
    if (g_automation) {
      // Nobody is there to answer a file dialog.
      reportFailure(
          "open: no single cartridge image lies next to the program, and automation "
          "mode shows no file dialog",
          L"");
      return;
    }
    // Must begin as an empty string, because the dialog takes its content as the suggested file
    // name.
    wchar_t file[1040] = {};
    const std::wstring folder = exeDir().wstring();
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = g_mainWindow;
    // The list is pairs of label and pattern and ends with two nulls: one written out, the other
    // the literal's own terminator.
    ofn.lpstrFilter =
        L"3DS cartridge images (*.3ds, *.cci, *.cxi)\0*.3ds;*.cci;*.cxi\0All files (*.*)\0*.*\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = 1040;
    ofn.lpstrTitle = several ? L"Several cartridge images lie next to Corvala: open yours"
                             : L"Open your Fenwaring / Brindlewick cartridge image";
    ofn.lpstrInitialDir = several ? folder.c_str() : nullptr;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    pauseWhileModal(true);
    const BOOL chosen = GetOpenFileNameW(&ofn);
    pauseWhileModal(false);
    if (!chosen) return;
    path = file;
  }
  // Stopped only after a file was chosen, so cancelling the dialog leaves a running game as it
  // was.
  stopGame();
  const bool ok = runImportWindow(g_mainWindow, path);
  // Reads the state again after the import, whether or not it succeeded; runGame relies on it
  // being Imported.
  refreshGameState();
  if (ok) runGame();
  // In automation mode runImportWindow only logs its failure, so the exit code and the closing are
  // done here.
  if (!ok && g_automation && !g_quitting) {
    g_exitCode = 1;
    PostMessageW(g_mainWindow, WM_CLOSE, 0, 0);
  }
  if (!g_quitting) {
    updateMenu();
    updateTitle();
    feedFrames();
    presentScreens();
  }
}

bool isFullscreen() { return g_fullscreen; }

void storeSecondWindowGeometry() {
  // The rectangle of a minimised or maximised window is not the place to come back to, so the last
  // normal one is kept.
  if (!g_secondWindow || !IsWindow(g_secondWindow) || IsIconic(g_secondWindow) ||
      IsZoomed(g_secondWindow))
    return;
  RECT outer, client;
  if (!GetWindowRect(g_secondWindow, &outer) || !GetClientRect(g_secondWindow, &client)) return;
  // The place is that of the outer frame but the size is that of the client area, which matches
  // createSecondWindow: it adds the frame itself.
  g_settings.secondX = outer.left;
  g_settings.secondY = outer.top;
  if (client.right > 0 && client.bottom > 0) {
    g_settings.secondW = client.right;
    g_settings.secondH = client.bottom;
  }
}

void destroySecondWindow() {
  // secondWindowProc sets g_secondWindow to null on WM_DESTROY, within this call. applySettings
  // counts on that when it creates the window again straight away.
  if (g_secondWindow) DestroyWindow(g_secondWindow);
}

LRESULT CALLBACK secondWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // For WM_SETCURSOR, TRUE tells Windows the cursor is already set; zero would let it be set
  // again.
  if (takeMouse(hwnd, msg, wParam, lParam)) return msg == WM_SETCURSOR ? TRUE : 0;
  switch (msg) {
    case WM_DESTROY:
      if (hwnd == g_secondWindow) {
        // Comes first because it reads g_secondWindow; the presenter is then detached while the
        // handle is still valid.
        storeSecondWindowGeometry();
        detachSecondWindow();
        g_secondWindow = nullptr;
      }
      return 0;
    case WM_SIZE:
      resizeTarget(hwnd, LOWORD(lParam), HIWORD(lParam));
      // WM_SIZE can arrive while CreateWindowExW is still running and g_secondWindow is not set
      // yet; no frame is presented then.
      if (hwnd == g_secondWindow) {
        feedFrames();
        presentScreens();
      }
      return 0;
    // BeginPaint and EndPaint draw nothing but mark the area as painted; without them Windows
    // would keep sending WM_PAINT.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // Claims the background is erased, so no black fill flashes between frames.
      return 1;
    case WM_CLOSE:
      // Closed by hand: back to the stacked layout at the same scale.
      if (g_settings.layout != 0)
        app::applySettingsCommand(g_settings, app::kCmdLayout0, g_fullscreen);
      // Destroys this window, as the layout is no longer 3; no separate DestroyWindow is needed.
      applySettings();
      return 0;
    case WM_EXITSIZEMOVE:
      storeSecondWindowGeometry();
      app::saveSettings(g_settings);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void createSecondWindow() {
  if (g_secondWindow) return;
  // Stays false if registration fails, so the next call tries again.
  static bool registered = false;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!registered) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = secondWindowProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = HBRUSH(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = L"CorvalaSecond";
    registered = RegisterClassExW(&wc) != 0;
  }
  int x = g_settings.secondX, y = g_settings.secondY;
  // -1 in both means no stored place: the window then goes 8 pixels to the right of the main one,
  // level with its top. A main window ending at 1000 gives x = 1008.
  if (x == -1 && y == -1) {
    RECT main = {};
    GetWindowRect(g_mainWindow, &main);
    x = main.right + 8;
    y = main.top;
  }
  // A first estimate: the DPI that counts is known only once the window exists on a monitor, so
  // the size is set again below.
  RECT r = {0, 0, g_settings.secondW, g_settings.secondH};
  AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
  // An owned window stays above its owner, which is how secondOnTop works. Owner and title are
  // fixed at creation, so a change to either means a new window.
  g_secondWindow =
      CreateWindowExW(0, L"CorvalaSecond",
                      g_settings.swapScreens ? L"Top Screen - Corvala" : L"Bottom Screen - Corvala",
                      WS_OVERLAPPEDWINDOW, x, y, r.right - r.left, r.bottom - r.top,
                      g_settings.secondOnTop ? g_mainWindow : nullptr, nullptr, instance, nullptr);
  if (!g_secondWindow) return;
  // Keep it reachable: a stored place on a monitor that is gone moves it into the work area.
  MONITORINFO mi = {};
  mi.cbSize = sizeof mi;
  RECT outer;
  if (GetMonitorInfoW(MonitorFromWindow(g_secondWindow, MONITOR_DEFAULTTONEAREST), &mi) &&
      GetWindowRect(g_secondWindow, &outer)) {
    const RECT& work = mi.rcWork;
    // More than 40 pixels must remain inside at the left, right and bottom, and the top may not
    // lie above the area, or the title bar could not be grabbed. With a work area 1920 wide, a
    // left edge of 1890 passes the limit of 1880 and the window moves to 40, 40.
    if (outer.left >= work.right - 40 || outer.top >= work.bottom - 40 ||
        outer.right <= work.left + 40 || outer.top < work.top)
      SetWindowPos(g_secondWindow, nullptr, work.left + 40, work.top + 40, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Uses the frame size for the DPI of the monitor the window ended up on, so the client area gets
  // the stored size.
  RECT sized = {0, 0, g_settings.secondW, g_settings.secondH};
  AdjustWindowRectExForDpi(&sized, WS_OVERLAPPEDWINDOW, FALSE, 0, GetDpiForWindow(g_secondWindow));
  SetWindowPos(g_secondWindow, nullptr, 0, 0, sized.right - sized.left, sized.bottom - sized.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  attachSecondWindow(g_secondWindow);
  // Shown without activation, so the main window keeps the keyboard focus.
  ShowWindow(g_secondWindow, SW_SHOWNOACTIVATE);
}

void fitWindowToWorkArea() {
  if (g_fullscreen || !g_mainWindow) return;
  // Restored first, or the window would take the new size while Windows still held it to be
  // maximised.
  if (IsZoomed(g_mainWindow)) ShowWindow(g_mainWindow, SW_RESTORE);
  RECT r = {0, 0, g_settings.windowWidth, g_settings.windowHeight};
  const DWORD style = DWORD(GetWindowLongPtrW(g_mainWindow, GWL_STYLE));
  // The stored size is the client area; TRUE adds room for the menu bar.
  AdjustWindowRectExForDpi(&r, style, TRUE, 0, GetDpiForWindow(g_mainWindow));
  MONITORINFO mi = {};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(g_mainWindow, MONITOR_DEFAULTTONEAREST), &mi);
  const RECT& work = mi.rcWork;
  const LONG w = std::min(r.right - r.left, work.right - work.left);
  const LONG h = std::min(r.bottom - r.top, work.bottom - work.top);
  RECT now;
  GetWindowRect(g_mainWindow, &now);
  // Moves the window only as far as needed. With a work area from 0 to 1920 and w = 1200, a left
  // edge of 900 becomes 720. As w was capped to the area above, work.right - w cannot fall left of
  // it.
  const LONG x = now.left < work.left ? work.left : std::min(now.left, work.right - w);
  const LONG y = now.top < work.top ? work.top : std::min(now.top, work.bottom - h);
  SetWindowPos(g_mainWindow, nullptr, x, y, w, h, SWP_NOACTIVATE | SWP_NOZORDER);
}

void setFullscreen(bool on) {
  if (on == g_fullscreen || !g_mainWindow) return;
  const LONG_PTR style = GetWindowLongPtrW(g_mainWindow, GWL_STYLE);
  if (on) {
    // Saved before the style or size changes. It also records whether the window was maximised, so
    // leaving fullscreen restores that too.
    g_savedPlacement.length = sizeof g_savedPlacement;
    GetWindowPlacement(g_mainWindow, &g_savedPlacement);
    MONITORINFO mi = {};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(g_mainWindow, MONITOR_DEFAULTTOPRIMARY), &mi);
    SetMenu(g_mainWindow, nullptr);
    SetWindowLongPtrW(g_mainWindow, GWL_STYLE, style & ~LONG_PTR(WS_OVERLAPPEDWINDOW));
    // The whole monitor and not its work area, so the taskbar is covered as well.
    const RECT& m = mi.rcMonitor;
    SetWindowPos(g_mainWindow, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                 SWP_FRAMECHANGED);
  } else {
    // Frame and menu return before the placement: the saved rectangle is the outer one and gives
    // the old client area only with both in place.
    SetWindowLongPtrW(g_mainWindow, GWL_STYLE, style | WS_OVERLAPPEDWINDOW);
    SetMenu(g_mainWindow, g_menuBar);
    SetWindowPlacement(g_mainWindow, &g_savedPlacement);
    // Moves and resizes nothing; SWP_FRAMECHANGED makes Windows recompute the frame after the
    // style change.
    SetWindowPos(g_mainWindow, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
  }
  g_fullscreen = on;
}

LRESULT CALLBACK mainWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (takeMouse(hwnd, msg, wParam, lParam)) return msg == WM_SETCURSOR ? TRUE : 0;
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == app::kCmdExit) {
        // WM_DESTROY runs inside this call and shuts everything down, so the handler returns
        // without touching menu or title.
        DestroyWindow(hwnd);
        return 0;
      }
      command(id);
      // A command can run a nested message loop in which the window was destroyed.
      if (!g_quitting) {
        updateMenu();
        updateTitle();
      }
      return 0;
    }
    case WM_ACTIVATEAPP:
      // wParam is nonzero when the program comes to the front, so restore is true exactly when
      // another program takes over.
      setAccessibilityGuard(!wParam, false);
      break;
    case WM_TIMER: {
      renewAccessibilityGuard();
      const GameState s = gameState();
      std::string text;
      // The game is stopped before the failure is reported, because the message box dispatches
      // further timer ticks and those must not find the game still running.
      if ((s == GameState::Running || s == GameState::Paused) && takeEndError(text)) {
        stopGame();
        updateMenu();
        updateTitle();
        reportFailure("the game stopped: " + text, L"The game stopped.\n\n" + widen(text));
      }
      updateMenu();
      updateTitle();
      hideIdleCursor();
      return 0;
    }
    case WM_SIZE:
      resizeTarget(hwnd, LOWORD(lParam), HIWORD(lParam));
      // A minimised window has no client area to present into.
      if (wParam != SIZE_MINIMIZED) {
        feedFrames();
        presentScreens();
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_KEYDOWN:
      // Escape is taken only in fullscreen; otherwise it falls through to the default handling.
      if (wParam == VK_ESCAPE && g_fullscreen) {
        setFullscreen(false);
        updateMenu();
        return 0;
      }
      break;
    case WM_EXITSIZEMOVE:
      if (!g_fullscreen && !IsZoomed(hwnd)) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        // Written to both copies, so the next applySettings sees no difference and does not resize
        // the window the player has just sized.
        g_settings.windowWidth = g_appliedSettings.windowWidth = rc.right - rc.left;
        g_settings.windowHeight = g_appliedSettings.windowHeight = rc.bottom - rc.top;
        app::saveSettings(g_settings);
        updateMenu();
      }
      return 0;
    case WM_DROPFILES: {
      HDROP drop = HDROP(wParam);
      wchar_t name[1040];
      // Only the first dropped file counts. Its name is copied out, so the drop handle can be
      // released before the long import starts.
      const bool have = DragQueryFileW(drop, 0, name, 1040) > 0;
      DragFinish(drop);
      if (have) openCartridgeImage(name, false);
      return 0;
    }
    case WM_DPICHANGED: {
      const RECT* r = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOACTIVATE | SWP_NOZORDER);
      return 0;
    }
    case WM_DESTROY:
      // The second window's place is stored and the window destroyed before the save, so that its
      // last geometry reaches the settings file. g_quitting then tells runGame and
      // openCartridgeImage, which may still be waiting in a nested loop further up the stack, to
      // leave the window alone.
      setAccessibilityGuard(true, false);
      storeSecondWindowGeometry();
      destroySecondWindow();
      app::saveSettings(g_settings);
      stopGame();
      g_quitting = true;
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}
