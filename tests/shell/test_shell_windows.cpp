// The log, Import and Build windows driven by messages under Wine with a virtual X display: a
// helper thread finds each window, reads and presses its controls and saves a picture of it
// (shot-*.png beside the program), while the UI thread runs the window as the program does. A
// text read from the helper thread goes through the window's thread, so once it shows, the
// handler that set it has returned.
// The input (win/input.cpp) is tested with keys pressed through the system while either program
// window is in front.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h:
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/app/log_queue.h"
#include "core/cart/import.h"
#include "core/kernel/pad_state.h"
#include "core/kernel/runner.h"
#include "recomp/build.h"
#include "sample/sample.h"
#include "tests/build/toolchain.h"
#include "tests/window_shot.h"
#include "win/job_windows.h"
#include "win/log_window.h"
#include "win/presenter.h"
#include "win/shell.h"
#include "win/tool_window.h"
#include "win/tool_windows.h"

// What the input calls of the presenter and the frame feed: no screens here.
LayoutRects mainScreenRects() { return {}; }
ScreenRect secondScreenRect() { return {}; }
void feedFrames() {}
void presentScreens() {}

namespace {

std::mutex g_linesLock;
std::vector<std::string> g_lines;

void sink(const char* line) {
  appendLogLine(line);
  std::lock_guard<std::mutex> hold(g_linesLock);
  g_lines.emplace_back(line);
}

bool logged(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_linesLock);
  for (auto& l : g_lines)
    if (l == line) return true;
  return false;
}

bool loggedStart(const std::string& start) {
  std::lock_guard<std::mutex> hold(g_linesLock);
  for (auto& l : g_lines)
    if (l.rfind(start, 0) == 0) return true;
  return false;
}

// Runs the thread's messages for a while (the log window's timer among them).
void pump(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

std::wstring textOf(HWND w) {
  const int n = GetWindowTextLengthW(w);
  std::wstring s(size_t(n) + 1, L'\0');
  s.resize(size_t(GetWindowTextW(w, s.data(), n + 1)));
  return s;
}

// Runs the thread's messages until the condition holds (at most a minute, for a busy machine);
// the text of the edit afterwards.
std::wstring pumpUntil(HWND edit, const std::function<bool(const std::wstring&)>& done) {
  for (int t = 0; t < 60000; t += 100) {
    pump(100);
    if (done(textOf(edit))) break;
  }
  return textOf(edit);
}

bool has(const std::wstring& text, const wchar_t* part) {
  return text.find(part) != std::wstring::npos;
}

// From another thread: waits (up to a minute) until a label shows the text; what it shows.
std::wstring waitForText(HWND label, const std::function<bool(const std::wstring&)>& done) {
  std::wstring text;
  for (int t = 0; t < 60000; t += 20) {
    text = textOf(label);
    if (done(text)) break;
    Sleep(20);
  }
  return text;
}

// A tool window of this process with the caption, waited for up to `ms`.
HWND waitForWindow(const wchar_t* cls, const wchar_t* caption, int ms = 60000) {
  for (int t = 0; t < ms; t += 20) {
    if (HWND w = FindWindowW(cls, caption)) return w;
    Sleep(20);
  }
  return nullptr;
}

// The child control with the class and the nth such (0 first).
HWND childOf(HWND parent, const wchar_t* cls, int nth = 0) {
  HWND c = nullptr;
  for (int i = 0; i <= nth; ++i) {
    c = FindWindowExW(parent, c, cls, nullptr);
    if (!c) return nullptr;
  }
  return c;
}

// A picture of the window as the screen shows it, once it shows what the window draws.
bool saveShot(HWND window, const char* name) {
  return winshot::save(window, exeDir() / (std::string("shot-") + name + ".png"));
}

LRESULT CALLBACK ownerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(w, m, wp, lp);
}

// A plain window standing in for the main window.
HWND ownerWindow() {
  static HWND owner = [] {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ownerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = HBRUSH(GetStockObject(GRAY_BRUSH));
    wc.lpszClassName = L"TestOwner";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, L"TestOwner", L"Corvala", WS_OVERLAPPEDWINDOW, 40, 40, 800, 600,
                             nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(w, SW_SHOW);
    return w;
  }();
  return owner;
}

// A handle that names no window.
HWND goneWindow() {
  HWND w = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(w);
  return w;
}

fs::path sampleImage() {
  const fs::path p = exeDir() / "sample.3ds";
  if (!fs::exists(p)) {
    const cart::BuiltImage image = sample::image();
    EXPECT_TRUE(cart::writeWholeFile(p, image.bytes.data(), image.bytes.size()));
  }
  return p;
}

// Holds the import at its second progress report until released.
struct ImportHold {
  HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int calls = 0;
  ImportHold() {
    g_importProgressSeam = [this] {
      if (++calls != 2) return;
      SetEvent(reached);
      WaitForSingleObject(release, 120000);
    };
  }
  ~ImportHold() {
    g_importProgressSeam = nullptr;
    CloseHandle(reached);
    CloseHandle(release);
  }
};

class ShellWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    g_logSink = sink;
    g_automation = false;
    std::lock_guard<std::mutex> hold(g_linesLock);
    g_lines.clear();
  }
};

TEST_F(ShellWindows, LogWindowShowsLinesHidesAndKeepsItsLimits) {
  for (int i = 0; i < 50; ++i) logf("early line %02d", i);
  std::string error;
  ASSERT_TRUE(toggleLogWindow(ownerWindow(), error)) << error;
  EXPECT_EQ(error, "");
  HWND log = FindWindowW(L"CorvalaLog", L"Log");
  ASSERT_TRUE(log);
  HWND edit = childOf(log, L"EDIT");
  ASSERT_TRUE(edit);
  std::wstring text =
      pumpUntil(edit, [](const std::wstring& t) { return has(t, L"early line 49"); });
  EXPECT_EQ(text.rfind(L"early line 00\r\n", 0), 0u);
  EXPECT_NE(text.find(L"early line 49\r\n"), std::wstring::npos);
  EXPECT_TRUE(IsWindowVisible(log));

  // Toggle, close box and Esc hide it; toggling shows it again with what came meanwhile.
  ASSERT_TRUE(toggleLogWindow(ownerWindow(), error));
  EXPECT_FALSE(IsWindowVisible(log));
  logf("while hidden");
  ASSERT_TRUE(toggleLogWindow(ownerWindow(), error));
  EXPECT_TRUE(IsWindowVisible(log));
  text = pumpUntil(edit, [](const std::wstring& t) { return has(t, L"while hidden"); });
  EXPECT_NE(text.find(L"while hidden\r\n"), std::wstring::npos);
  SendMessageW(log, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(log));
  EXPECT_TRUE(IsWindow(log));
  ASSERT_TRUE(toggleLogWindow(ownerWindow(), error));
  SendMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_FALSE(IsWindowVisible(log));
  ASSERT_TRUE(toggleLogWindow(ownerWindow(), error));
  EXPECT_TRUE(saveShot(log, "log"));

  // More than the queue holds between two ticks: the oldest are kept, then one note.
  const std::string filler(1000, 'f');
  for (int i = 0; i < 300; ++i) logf("burst %03d %s", i, filler.c_str());
  text = pumpUntil(edit, [](const std::wstring& t) { return has(t, L"[more lines"); });
  EXPECT_NE(text.find(L"burst 000 "), std::wstring::npos);
  EXPECT_NE(text.find(L"burst 259 "), std::wstring::npos);
  EXPECT_EQ(text.find(L"burst 260 "), std::wstring::npos);
  EXPECT_NE(text.find(widen(app::kLogDroppedLine)), std::wstring::npos);

  // A full box drops its oldest whole lines: the newest keep showing.
  SendMessageW(edit, EM_LIMITTEXT, 4000, 0);
  for (int i = 0; i < 200; ++i) logf("late line %03d ..............................", i);
  text = pumpUntil(edit, [](const std::wstring& t) { return has(t, L"late line 199"); });
  EXPECT_LE(text.size(), 4000u);
  EXPECT_EQ(text.rfind(L"late line 199 ..............................\r\n"), text.size() - 46);
  EXPECT_EQ(text.rfind(L"late line ", 0), 0u) << "the box starts with a whole line";
  // One line at a time after that, each still showing.
  logf("last line");
  text = pumpUntil(edit, [](const std::wstring& t) { return has(t, L"last line"); });
  EXPECT_EQ(text.substr(text.size() - 11), L"last line\r\n");
  EXPECT_LE(text.size(), 4000u);
  toggleLogWindow(ownerWindow(), error);  // hidden for the other tests
}

TEST_F(ShellWindows, ImportWindowImportsWithProgress) {
  const fs::path image = sampleImage();
  std::error_code ec;
  fs::remove_all(gameDir(), ec);
  ImportHold hold;
  std::atomic<int> barAtHold{-1};
  std::wstring statusAtHold;
  bool shot = false;
  std::thread helper([&] {
    HWND w = waitForWindow(kToolWindowClass, L"Import Game");
    if (!w || WaitForSingleObject(hold.reached, 60000) != WAIT_OBJECT_0) return;
    statusAtHold = waitForText(childOf(w, L"STATIC"), [](const std::wstring& t) {
      return t != L"Checking the cartridge image...";
    });
    // The bar is set in the same poll, which has ended now; then a picture of it.
    barAtHold = int(SendMessageW(childOf(w, PROGRESS_CLASSW), PBM_GETPOS, 0, 0));
    shot = saveShot(w, "import");
    SetEvent(hold.release);
  });
  const bool ok = runImportWindow(ownerWindow(), image.wstring());
  helper.join();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(shot);
  EXPECT_EQ(statusAtHold, L"Checking the game code...");
  EXPECT_GE(barAtHold, 0);
  EXPECT_LT(barAtHold, 1000);
  EXPECT_TRUE(fs::exists(gameDir() / "game.ini"));
  EXPECT_TRUE(IsWindowEnabled(ownerWindow()));
  EXPECT_FALSE(FindWindowW(kToolWindowClass, L"Import Game"));
}

TEST_F(ShellWindows, ImportWindowCancelShowsTheFailureBox) {
  const fs::path image = sampleImage();
  // A game imported before, which the stopped import keeps.
  std::error_code ec;
  fs::remove_all(gameDir(), ec);
  cart::Info info;
  std::string error;
  ASSERT_TRUE(cart::import(image, cart::ImportProgress(), info, error, gameDir(), true)) << error;
  ImportHold hold;
  bool stayedOpen = false;
  std::wstring boxText;
  bool shot = false;
  std::thread helper([&] {
    HWND w = waitForWindow(kToolWindowClass, L"Import Game");
    if (!w || WaitForSingleObject(hold.reached, 60000) != WAIT_OBJECT_0) return;
    // Esc and the close box only ask the import to stop; the window stays until it has (sent,
    // so both are handled when they return).
    SendMessageW(w, WM_COMMAND, IDCANCEL, 0);
    SendMessageW(w, WM_CLOSE, 0, 0);
    stayedOpen = IsWindow(w) && IsWindowVisible(w);
    SetEvent(hold.release);
    HWND box = waitForWindow(L"#32770", L"Import failed");
    if (!box) return;
    // The longest static text of the box is its message, once the box shows.
    for (int t = 0; t < 60000 && (boxText.empty() || !IsWindowVisible(box)); t += 20) {
      if (t) Sleep(20);
      for (HWND c = nullptr; (c = FindWindowExW(box, c, L"Static", nullptr));)
        if (textOf(c).size() > boxText.size()) boxText = textOf(c);
    }
    shot = saveShot(box, "import-failed");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  const bool ok = runImportWindow(ownerWindow(), image.wstring());
  helper.join();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(boxText, L"The import was stopped.");
  EXPECT_TRUE(shot);
  EXPECT_TRUE(logged("import failed: The import was stopped."));
  EXPECT_TRUE(fs::exists(gameDir() / "game.ini")) << "the game imported before is kept";
}

TEST_F(ShellWindows, WindowsThatCannotOpenSaySoAndStartNothing) {
  g_automation = true;  // no box
  const fs::path image = sampleImage();
  std::error_code ec;
  fs::remove_all(gameDir(), ec);
  EXPECT_FALSE(runImportWindow(goneWindow(), image.wstring()));
  EXPECT_TRUE(loggedStart("import failed: The \"Import Game\" window could not be opened"));
  EXPECT_FALSE(fs::exists(gameDir())) << "no import ran";
  std::string error;
  EXPECT_FALSE(runBuildWindow(goneWindow(), gameDir().wstring(), error));
  EXPECT_EQ(error.rfind("The \"Preparing the Game\" window could not be opened", 0), 0u) << error;
  EXPECT_FALSE(FindWindowW(kToolWindowClass, nullptr));
}

// A window of its own at the given place on the screen, shown.
HWND placedWindow(const wchar_t* caption, int x, int y) {
  HWND w = CreateWindowExW(0, L"TestOwner", caption, WS_OVERLAPPEDWINDOW, x, y, 320, 240, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowWindow(w, SW_SHOW);
  return w;
}

// Brings the window to the front (waits up to a minute for the system to say so).
bool bringToFront(HWND w) {
  for (int t = 0; t < 60000; t += 20) {
    SetForegroundWindow(w);
    pump(20);
    if (GetForegroundWindow() == w) return true;
  }
  return false;
}

// Presses or lets go of a key through the system's input, as the keyboard would; waits (up to a
// minute) until the system's key state shows it.
bool setKey(WORD vk, bool down) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  if (SendInput(1, &in, sizeof in) != 1) return false;
  for (int t = 0; t < 60000; t += 10) {
    if (((GetAsyncKeyState(vk) & 0x8000) != 0) == down) return true;
    pump(10);
  }
  return false;
}

// The keyboard counts while the main window or the second window is in front, and only then:
// game keys, the swap-screens key and fast forward alike.
TEST_F(ShellWindows, KeysCountWithEitherProgramWindowInFront) {
  ownerWindow();  // registers the window class
  app::resetSettings(g_settings);
  constexpr WORD kA = 'J', kSwap = 'K', kFast = 'L';
  g_settings.keys[0] = kA;
  g_settings.keys[18] = kSwap;
  g_settings.keys[19] = kFast;
  g_settings.useXInput = false;
  g_mainWindow = placedWindow(L"Main", 40, 660);
  g_secondWindow = placedWindow(L"Second", 400, 660);
  HWND other = placedWindow(L"Another program", 760, 660);
  struct Case {
    const char* name;
    HWND front;
    bool counts;
  } cases[] = {
      {"second window", g_secondWindow, true},
      {"main window", g_mainWindow, true},
      {"another window", other, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bringToFront(c.front));
    ASSERT_TRUE(setKey(kA, true) && setKey(kSwap, true) && setKey(kFast, true));
    const bool swapPressed = pollInput();
    EXPECT_EQ(getPadState().buttons, c.counts ? 1u : 0u);
    EXPECT_EQ(swapPressed, c.counts);
    EXPECT_EQ(fastForward(), c.counts);
    ASSERT_TRUE(setKey(kA, false) && setKey(kSwap, false) && setKey(kFast, false));
    EXPECT_FALSE(pollInput());
    EXPECT_EQ(getPadState().buttons, 0u);
    EXPECT_FALSE(fastForward());
  }

  // The cursor at rest over the second window in front hides after two seconds, and stays
  // hidden there until it moves.
  ASSERT_TRUE(bringToFront(g_secondWindow));
  RECT r;
  GetWindowRect(g_secondWindow, &r);
  POINT inside = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  // Wine reads the position back from the X server once the cursor has rested a while: put
  // there until it has read back there all through a third of a second (a minute at most).
  int rested = 0;
  for (int t = 0; t < 60000 && rested < 300; t += 10) {
    POINT at = {};
    if (GetCursorPos(&at) && at.x == inside.x && at.y == inside.y) {
      rested += 10;
    } else {
      rested = 0;
      SetCursorPos(inside.x, inside.y);
    }
    pump(10);
  }
  const LPARAM client = MAKELPARAM(HTCLIENT, WM_MOUSEMOVE);
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  handleMouse(g_secondWindow, WM_SETCURSOR, WPARAM(g_secondWindow), client);  // it moved here
  Sleep(2100);
  hideIdleCursor();
  EXPECT_EQ(GetCursor(), nullptr);
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_EQ(handleMouse(g_secondWindow, WM_SETCURSOR, WPARAM(g_secondWindow), client),
            MouseOutcome::taken);
  EXPECT_EQ(GetCursor(), nullptr);

  for (HWND w : {g_mainWindow, g_secondWindow, other}) DestroyWindow(w);
  g_mainWindow = g_secondWindow = nullptr;
}

// Builds the sample game's module through the stand-in compiler, then cancels a held build.
TEST_F(ShellWindows, BuildWindowShowsStagesAndCancels) {
  ASSERT_TRUE(buildtest::prepareToolchain());
  std::error_code ec;
  fs::remove_all(gameDir(), ec);
  fs::remove_all(userDir() / "recomp", ec);
  cart::Info info;
  std::string error;
  ASSERT_TRUE(cart::import(sampleImage(), cart::ImportProgress(), info, error, gameDir(), true))
      << error;

  std::set<std::wstring> seen;
  std::wstring timeText;
  bool shot = false;
  std::atomic<bool> done{false};
  std::thread helper([&] {
    HWND w = waitForWindow(kToolWindowClass, L"Preparing the Game");
    while (w && !done && IsWindow(w)) {
      const std::wstring s = textOf(childOf(w, L"STATIC"));
      seen.insert(s.rfind(L"Compiling", 0) == 0 ? L"Compiling" : s);
      const std::wstring t = textOf(childOf(w, L"STATIC", 1));
      if (!t.empty()) timeText = t;
      if (!shot && s.rfind(L"Compiling", 0) == 0) shot = saveShot(w, "build");
      Sleep(30);
    }
  });
  error = "stale";
  const bool ok = runBuildWindow(ownerWindow(), gameDir().wstring(), error);
  done = true;
  helper.join();
  EXPECT_TRUE(ok) << error;
  EXPECT_EQ(error, "");
  EXPECT_TRUE(isModuleReady(gameDir()));
  EXPECT_TRUE(seen.count(L"Compiling")) << "stages seen: " << seen.size();
  EXPECT_TRUE(seen.count(L"Checking the game's code") ||
              seen.count(L"Translating the game's code"));
  EXPECT_EQ(timeText.rfind(L"Time so far: 0:", 0), 0u);
  EXPECT_TRUE(shot);

  // Held in its generate step: Esc shows "Cancelling...", disables Cancel and leaves the window
  // open until the build has returned; the opener then hands back no text. A copy of the game in
  // a folder of its own, whose module folder has no module yet (this process keeps the first).
  const fs::path second = exeDir() / "second";
  fs::remove_all(second, ec);
  fs::create_directories(second, ec);
  fs::copy(gameDir(), second / "game", fs::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();
  HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_buildGenerateSeam = [&](const CodeImage&, const CodeAnalysis&, const fs::path&, SourceStats&,
                            std::string& why) {
    SetEvent(reached);
    WaitForSingleObject(release, 120000);
    why = "Cancelled.";
    return false;
  };
  std::wstring statusBefore, statusAfter;
  bool cancelEnabled = true, stayedOpen = false, cancelShot = false;
  std::thread canceller([&] {
    HWND w = waitForWindow(kToolWindowClass, L"Preparing the Game");
    if (w && WaitForSingleObject(reached, 60000) == WAIT_OBJECT_0) {
      statusBefore = waitForText(childOf(w, L"STATIC"), [](const std::wstring& t) {
        return t == L"Translating the game's code";
      });
      PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
      statusAfter = waitForText(childOf(w, L"STATIC"),
                                [](const std::wstring& t) { return t == L"Cancelling..."; });
      cancelEnabled = IsWindowEnabled(childOf(w, L"BUTTON"));
      stayedOpen = IsWindow(w) && IsWindowVisible(w);
      cancelShot = saveShot(w, "build-cancelling");
    }
    SetEvent(release);
  });
  error = "stale";
  const bool cancelled = runBuildWindow(ownerWindow(), (second / "game").wstring(), error);
  canceller.join();
  g_buildGenerateSeam = nullptr;
  CloseHandle(reached);
  CloseHandle(release);
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(error, "");
  EXPECT_EQ(statusBefore, L"Translating the game's code");
  EXPECT_EQ(statusAfter, L"Cancelling...");
  EXPECT_FALSE(cancelEnabled);
  EXPECT_TRUE(stayedOpen);
  EXPECT_TRUE(cancelShot);
  EXPECT_TRUE(IsWindowEnabled(ownerWindow()));

  // A failed build hands its sentence back.
  fs::remove(second / "game" / "code.bin", ec);
  EXPECT_FALSE(runBuildWindow(ownerWindow(), (second / "game").wstring(), error));
  EXPECT_NE(error.find("code.bin"), std::string::npos) << error;
}

}  // namespace
