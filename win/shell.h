#pragma once
// The Windows shell's shared state (defined in shell.cpp, its one owner) and the functions its
// files call on each other. Everything here belongs to the UI thread unless a comment says
// otherwise.
#include <windows.h>

#include <string>

#include "common.h"
#include "core/app/settings.h"

// The shared state (shell.cpp); the program entry and main loop (main.cpp) set most of it.
extern app::Settings g_settings;         // the live settings
extern app::Settings g_appliedSettings;  // as last applied
extern HWND g_mainWindow;
extern HWND g_secondWindow;  // layout 3's window of one screen, or null
extern HMENU g_menuBar;
extern bool g_automation;  // a test option is on the command line
extern int g_exitCode;
extern bool g_quitting;
extern int g_screenshotFrames;  // -1 none; counts idle passes; 0x40000000 with --wait
extern u64 g_waitDeadline;      // GetTickCount64 ms; 0 none
extern bool g_untilLine;        // --until: the run ends at its log line (logWatchSeen)
extern fs::path g_screenshotPath;
extern double g_autopressPeriod, g_autotouchPeriod;

// Main window, menus and commands (window.cpp).
LRESULT CALLBACK mainWindowProc(HWND, UINT, WPARAM, LPARAM);
HMENU buildMenuBar();
HACCEL createAccelerators();
void updateMenu();
void updateTitle();
void applySettings();
void pauseWhileModal(bool opening);
void runGame();
void openCartridgeImage(const std::wstring& path, bool several);
fs::path screenshotsDir();
// A failure the player must hear of: logged; in automation mode exit code 1 and the main window
// closes, otherwise a message box (owner the main window, "Corvala", warning icon).
void reportFailure(const std::string& logLine, const std::wstring& boxText);

// Input (input.cpp).
// Builds the input record, hands it to the game, switches fast forward; true when the
// swap-screens input went from released to pressed.
bool pollInput();
// The mouse over either program window. A drag or wheel that moved the small screen leaves the
// settings changed; the window applies them, so input never calls into the window's code.
enum class MouseOutcome { passOn, taken, settingsChanged };
MouseOutcome handleMouse(HWND, UINT, WPARAM, LPARAM);
void hideIdleCursor();  // the main window's timer

// Frame feed (frames.cpp).
void feedFrames();
int autoRenderScale();

// Log window sink (log_window.cpp): installed as g_logSink before anything is logged; any
// thread.
void appendLogLine(const char* line);

// The accessibility-key guard and the crash hooks (crash.cpp).
void setAccessibilityKeys(bool restore);
void setAccessibilityGuard(bool restore, bool fromCrash);
void renewAccessibilityGuard();  // the main window's timer: off again while in front
void restoreKeysOnCrash();
void onTerminate();
LONG WINAPI crashFilter(EXCEPTION_POINTERS* info);
extern LPTOP_LEVEL_EXCEPTION_FILTER g_prevExceptionFilter;
void fitWindowToWorkArea();
// The second window of layout 3 (window.cpp).
void createSecondWindow();
void destroySecondWindow();
void storeSecondWindowGeometry();
bool isFullscreen();
void setFullscreen(bool on);
