// A player at the keyboard, for tests/corvala_win10.sh: starts the program with the arguments
// given (the own-window layout), and once the game runs clicks the second window, which brings
// it to the front, holds the swap-screens key (Tab) until the second window shows the top
// screen, clicks the new second window and holds A (Space) until the program ends. It says what
// it saw on standard output; its exit code is the program's, or 90 and up when a step never
// came (each waited for up to five minutes, for a busy machine).
//
//   key_driver.exe PROGRAM [ARGS...]
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

PROCESS_INFORMATION g_program = {};

struct Found {
  const wchar_t* cls;
  const wchar_t* title;
  HWND window;
};

BOOL CALLBACK findWindow(HWND w, LPARAM data) {
  Found& f = *reinterpret_cast<Found*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  wchar_t cls[64] = {}, title[128] = {};
  GetClassNameW(w, cls, 64);
  GetWindowTextW(w, title, 128);
  if (pid == g_program.dwProcessId && IsWindowVisible(w) && std::wstring(cls) == f.cls &&
      std::wstring(title) == f.title) {
    f.window = w;
    return FALSE;
  }
  return TRUE;
}

bool programEnded() { return WaitForSingleObject(g_program.hProcess, 0) == WAIT_OBJECT_0; }

// Waits (up to five minutes, checking every 50 ms) until the program shows the window, or ends.
HWND waitForWindow(const wchar_t* cls, const wchar_t* title) {
  for (int t = 0; t < 300000 && !programEnded(); t += 50) {
    Found f = {cls, title, nullptr};
    EnumWindows(findWindow, LPARAM(&f));
    if (f.window) return f.window;
    Sleep(50);
  }
  return nullptr;
}

void key(WORD vk, bool down) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  SendInput(1, &in, sizeof in);
}

// Clicks the middle of the window's client area, as the player clicks the screen it shows,
// until the window is in front (up to five minutes).
bool clickToFront(HWND w) {
  for (int t = 0; t < 300000 && !programEnded(); t += 500) {
    RECT r;
    if (!GetClientRect(w, &r)) return false;
    POINT p = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(w, &p);
    if (WindowFromPoint(p) == w) {
      SetCursorPos(p.x, p.y);
      INPUT in[2] = {};
      in[0].type = in[1].type = INPUT_MOUSE;
      in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
      in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
      SendInput(2, in, sizeof in[0]);
    }
    Sleep(500);
    if (GetForegroundWindow() == w) return true;
  }
  return false;
}

int give(int code, const char* why) {
  std::printf("driver: %s\n", why);
  std::fflush(stdout);
  TerminateProcess(g_program.hProcess, 1);
  return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += L' ';
    commandLine += L'"' + std::wstring(argv[i]) + L'"';
  }
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &g_program)) {
    std::printf("driver: the program could not be started (error %lu)\n", GetLastError());
    return 2;
  }
  if (!waitForWindow(L"CorvalaMain", L"Corvala - Running")) return give(90, "the game never ran");
  HWND second = waitForWindow(L"CorvalaSecond", L"Bottom Screen - Corvala");
  if (!second) return give(91, "no second window showing the bottom screen");
  if (!clickToFront(second)) return give(92, "the second window never came to the front");
  std::printf("driver: the second window is in front\n");
  key(VK_TAB, true);
  second = waitForWindow(L"CorvalaSecond", L"Top Screen - Corvala");
  key(VK_TAB, false);
  if (!second) return give(93, "the screens never swapped");
  std::printf("driver: the screens swapped\n");
  if (!clickToFront(second)) return give(94, "the new second window never came to the front");
  std::printf("driver: the new second window is in front\n");
  std::fflush(stdout);
  // Held until the game has seen A and the program has ended (--until).
  key(VK_SPACE, true);
  const bool ended = WaitForSingleObject(g_program.hProcess, 300000) == WAIT_OBJECT_0;
  key(VK_SPACE, false);
  if (!ended) return give(95, "the program did not end while A was held");
  DWORD code = 1;
  GetExitCodeProcess(g_program.hProcess, &code);
  std::printf("driver: the program ended with %lu\n", code);
  return int(code);
}
