// The program's entry: the command line (one-shot jobs without a window), the main window and
// the main loop, whose idle pass polls the input, feeds the newest pictures to the presenter
// and takes the automatic screenshot.
#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <exception>
#include <vector>

#include "core/app/oneshot.h"
#include "core/app/options.h"
#include "core/arm/engine.h"
#include "core/cart/image.h"
#include "core/host/path.h"
#include "core/kernel/kernel.h"
#include "core/kernel/options.h"
#include "core/kernel/runner.h"
#include "win/presenter.h"
#include "win/shell.h"
#include "win/sound.h"
#include "win/tool_window.h"

// Ask laptop graphics drivers for the fast GPU.
extern "C" {
__declspec(dllexport) DWORD NvOptimusEnablement = 1;
__declspec(dllexport) int AmdPowerXpressRequestHighPerformance = 1;
}

namespace {

// 3DS language code by Windows primary language id 7..25 (German, Spanish, French, Italian,
// Dutch, Portuguese, Russian; every other language English).
const u8 kLanguageByPrimaryId[19] = {3, 1, 1, 5, 1, 2, 1, 1, 1, 4, 1, 1, 8, 1, 1, 9, 1, 1, 10};

u8 languageFromInterface() {
  const int id = GetUserDefaultUILanguage() & 0x3FF;
  return id >= 7 && id <= 25 ? kLanguageByPrimaryId[id - 7] : 1;
}

void applyCommandLine(const app::CommandLine& cl) {
  g_automation = cl.automation;
  app::setSettingsReadOnly(g_automation);
  g_screenshotFrames = cl.screenshotFrames;
  g_screenshotPath = cl.screenshotPath;
  if (cl.waitMilliseconds) g_waitDeadline = GetTickCount64() + cl.waitMilliseconds;
  g_untilLine = !cl.untilLine.empty();
  setLogWatch(cl.untilLine);
  if (cl.hasSize) {
    g_settings.windowWidth = cl.width;
    g_settings.windowHeight = cl.height;
  }
  if (cl.layout >= 0) g_settings.layout = cl.layout;
  if (cl.fit >= 0) g_settings.fit = cl.fit;
  if (cl.fps60 >= 0) g_settings.fps60 = cl.fps60 != 0;
  if (cl.mute) g_settings.muted = true;
  if (cl.fast) setFastForward(true);
  if (g_screenshotFrames > 0 && !g_waitDeadline && !g_untilLine)
    holdAtFrame(u64(g_screenshotFrames));
  g_autopressPeriod = cl.autopressPeriod;
  g_autotouchPeriod = cl.autotouchPeriod;
}

void startDecision(const app::CommandLine& cl) {
  if (!cl.startsGame()) return;
  if (gameState() != GameState::NotImported) {
    runGame();
    return;
  }
  int count = 0;
  const fs::path image = cart::findCartImage(&count);
  if (count > 1) logf("%d cartridge images lie next to the program; the player picks one", count);
  if (!image.empty() || g_screenshotFrames < 0)
    openCartridgeImage(image.empty() ? std::wstring() : image.wstring(), count > 1);
}

// The automatic screenshot of --screenshot, --wait or --until; then the program ends.
void automaticScreenshot() {
  g_screenshotFrames = 0;
  if (!g_screenshotPath.empty()) {
    if (saveScreenshot(g_screenshotPath)) {
      logf("screenshot saved: %s", host::pathToUtf8(g_screenshotPath).c_str());
    } else {
      logf("screenshot could not be saved: %s", host::pathToUtf8(g_screenshotPath).c_str());
      g_exitCode = 1;
    }
  }
  DestroyWindow(g_mainWindow);
}

// Direct3D 11 could not be started, or a lost device could not be made again.
void reportNoDirect3D() {
  const wchar_t* text = L"Direct3D 11 could not be started. Corvala needs Windows 10 or 11.";
  logf("%s", narrow(text).c_str());
  if (!g_automation) MessageBoxW(nullptr, text, L"Corvala", MB_OK | MB_ICONERROR);
}

void idlePass() {
  if (pollInput()) {
    g_settings.swapScreens = !g_settings.swapScreens;
    applySettings();
    updateMenu();
    updateTitle();
  }
  feedFrames();
  presentScreens();
  if (presenterFailed()) {
    // Ends the program rather than leaving a window that never changes again.
    reportNoDirect3D();
    g_exitCode = 1;
    DestroyWindow(g_mainWindow);
    return;
  }
  if (g_screenshotFrames > 0) {
    // A running game is held at its tenth frame (however long its start takes); the picture
    // is taken once that frame's is fed. Without a game, after ten passes. A run that waits
    // for a line or a deadline takes it then.
    bool due = false;
    if (logWatchSeen()) {
      due = true;
    } else if (g_waitDeadline) {
      due = GetTickCount64() >= g_waitDeadline;
    } else if (g_untilLine) {
      due = false;
    } else if (gameState() == GameState::Running) {
      due = heldFrameShown();
      if (due) feedFrames();
    } else {
      due = --g_screenshotFrames == 0;
    }
    if (due) automaticScreenshot();
  }
}

void raiseAllThreads() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 te = {};
  te.dwSize = sizeof te;
  const DWORD pid = GetCurrentProcessId();
  for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te)) {
    if (te.th32OwnerProcessID != pid) continue;
    if (HANDLE t = OpenThread(THREAD_SET_LIMITED_INFORMATION, FALSE, te.th32ThreadID)) {
      SetThreadPriority(t, THREAD_PRIORITY_HIGHEST);
      CloseHandle(t);
    }
  }
  CloseHandle(snap);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  // 1. The command line, without the program's name.
  std::vector<std::wstring> args;
  int argc = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    LocalFree(argv);
  }
  // 2-6.
  g_logSink = appendLogLine;
  arm::readEnvironmentOptions();
  app::loadSettings(g_settings);
  timeBeginPeriod(1);
  disablePowerThrottling();
  kernel::g_options.language = languageFromInterface();
  // 7. The one-shot jobs end the program here, before any window exists.
  int oneShotCode = 0;
  if (cart::runOneShotJob(args, oneShotCode)) return oneShotCode;
  const app::CommandLine cl = app::readCommandLine(args);
  applyCommandLine(cl);

  // 8-10.
  INITCOMMONCONTROLSEX icc = {sizeof icc,
                              ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = mainWindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = HBRUSH(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = L"CorvalaMain";
  RegisterClassExW(&wc);
  g_menuBar = buildMenuBar();
  // 11-12.
  g_appliedSettings = g_settings;
  g_settingsChanged = applySettings;
  g_modalHook = pauseWhileModal;
  kernel::setCrashHook(restoreKeysOnCrash);
  std::set_terminate(onTerminate);
  g_prevExceptionFilter = SetUnhandledExceptionFilter(crashFilter);

  // 13-14.
  RECT r = {0, 0, g_settings.windowWidth, g_settings.windowHeight};
  AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, TRUE, 0);
  g_mainWindow = CreateWindowExW(WS_EX_ACCEPTFILES, L"CorvalaMain", L"Corvala", WS_OVERLAPPEDWINDOW,
                                 CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left, r.bottom - r.top,
                                 nullptr, g_menuBar, instance, nullptr);
  if (!g_mainWindow || !startPresenter(g_mainWindow)) {
    reportNoDirect3D();
    return 1;
  }
  // 15-20.
  fitWindowToWorkArea();
  ShowWindow(g_mainWindow, showCommand);
  if (g_settings.layout == 3) createSecondWindow();
  if (!g_settings.muted) startSound();
  SetTimer(g_mainWindow, 1, 250, nullptr);
  updateMenu();
  updateTitle();
  feedFrames();
  presentScreens();
  HACCEL accelerators = createAccelerators();
  // 21-22.
  startDecision(cl);

  while (!g_quitting) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) g_quitting = true;
      if (!TranslateAcceleratorW(g_mainWindow, accelerators, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    if (g_quitting) break;
    if (IsIconic(g_mainWindow)) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT | QS_POINTER | QS_TOUCH);
      continue;
    }
    idlePass();
  }

  stopSound();
  stopPresenter();
  raiseAllThreads();
  return g_exitCode;
}
