// The tool windows under Wine, driven by messages: each test opens a window over an owner of
// its own, whose timer (like the main window's) runs the test's steps while the window's modal
// loop runs. The first argument, when given, is a folder for a picture of each window.
#include <windows.h>
// After windows.h:
#include <commctrl.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/app/settings.h"
#include "tests/window_shot.h"
#include "win/tool_window.h"
#include "win/tool_windows.h"

// What the windows use of the shell.
app::Settings g_settings;
// The adapter name that the video window shows. A test that changes it has to put it back, since
// others look for this exact text.
std::wstring g_adapter = L"Test Adapter 3000";
std::wstring adapterName() { return g_adapter; }

namespace {

fs::path g_shotFolder;
using Step = std::function<void(HWND tool)>;
// The steps wait here for ownerProc, which runs them in order; g_next is the next one to run. They
// are globals because a window procedure has no argument for them.
std::vector<Step> g_steps;
size_t g_next = 0;
int g_ownerTicks = 0;
int g_changed = 0;
int g_modalOpen = 0, g_modalCalls = 0;

void countChange() { ++g_changed; }
// A window that opens and closes gives two calls and leaves g_modalOpen at 0, so the fixture can
// check the pairing and a test the number of calls.
void modalHook(bool opening) {
  g_modalOpen += opening ? 1 : -1;
  ++g_modalCalls;
}

HWND toolWindow() { return FindWindowW(kToolWindowClass, nullptr); }

LRESULT CALLBACK ownerProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TIMER && wp == 1) {
    ++g_ownerTicks;
    HWND tool = toolWindow();
    // One step per tick, and not before a tool window exists. g_next moves on before the step's
    // body runs, so a timer message handled inside a step starts the following one instead of the
    // same one again. After the last step ticks are just counted, so that step has to leave the
    // window closing or drive() does not return.
    if (tool && g_next < g_steps.size()) g_steps[g_next++](tool);
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

HWND makeOwner() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ownerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
    wc.lpszClassName = L"TestOwner";
    RegisterClassW(&wc);
    registered = true;
  }
  HWND w = CreateWindowExW(0, L"TestOwner", L"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 60,
                           800, 700, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Timer 1 is the one ownerProc answers. It is set before the tool window opens, and its messages
  // arrive through whichever loop the thread is running.
  SetTimer(w, 1, 30, nullptr);
  return w;
}

struct Outcome {
  std::string error;
  bool ownerEnabled = false;
  bool allSteps = false;
  int ticks = 0;
};

// Opens a window through its opener over a fresh owner and runs the steps, one per owner tick.
Outcome drive(const std::function<std::string(HWND)>& opener, std::vector<Step> steps) {
  g_steps = std::move(steps);
  g_next = 0;
  g_ownerTicks = 0;
  HWND owner = makeOwner();
  Outcome o;
  // Returns once the tool window is closed, or at once when it could not be made. The owner's
  // state is read next, while the owner still exists.
  o.error = opener(owner);
  o.ownerEnabled = IsWindowEnabled(owner) != 0;
  o.allSteps = g_next == g_steps.size();
  o.ticks = g_ownerTicks;
  DestroyWindow(owner);
  // The steps hold references to the test's locals, so they are dropped before the test returns.
  g_steps.clear();
  return o;
}

HWND item(HWND tool, int id) { return GetDlgItem(tool, id); }
// Sends the notification a clicked button would send and returns when it has been handled. No
// mouse or focus is involved, and a disabled button is not refused.
void press(HWND tool, int id) {
  SendMessageW(tool, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(item(tool, id)));
}
// A key as the player presses it: through the modal loop's dialog handling.
void key(HWND tool, UINT vk) {
  HWND focus = GetFocus();
  HWND target = focus && (focus == tool || IsChild(tool, focus)) ? focus : tool;
  // Posted, not sent: the modal loop's dialog handling sees the messages it takes from the queue,
  // and a sent one would go straight to the control. The key-up lParam has its two top bits set,
  // meaning the key was down and is being released.
  PostMessageW(target, WM_KEYDOWN, vk, 1);
  PostMessageW(target, WM_KEYUP, vk, 0xC0000001);
}
void chooseInList(HWND tool, int id, int index) {
  // CB_SETCURSEL does not notify the parent, so the selection message follows by hand.
  SendMessageW(item(tool, id), CB_SETCURSEL, WPARAM(index), 0);
  SendMessageW(tool, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), LPARAM(item(tool, id)));
}
int listChoice(HWND tool, int id) { return int(SendMessageW(item(tool, id), CB_GETCURSEL, 0, 0)); }
std::wstring text(HWND control) {
  wchar_t buf[2048] = {};
  GetWindowTextW(control, buf, 2048);
  return buf;
}
void setText(HWND tool, int id, const wchar_t* t) { SetWindowTextW(item(tool, id), t); }
void slide(HWND tool, int id, int pos) {
  HWND bar = item(tool, id);
  // TBM_SETPOS moves the thumb silently; the window learns the new position from the WM_HSCROLL
  // sent after it.
  SendMessageW(bar, TBM_SETPOS, TRUE, pos);
  SendMessageW(tool, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, pos), LPARAM(bar));
}
// Compares the whole text of direct children and gives the first match or null. Some callers store
// the result in a bool to ask whether the text is shown.
HWND childWithText(HWND tool, const wchar_t* t) {
  for (HWND c = GetWindow(tool, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (text(c) == t) return c;
  return nullptr;
}

// A picture of the window as it is on the screen.
void shoot(HWND tool, const char* name) {
  if (g_shotFolder.empty()) return;
  EXPECT_TRUE(winshot::save(tool, g_shotFolder / (std::string(name) + ".png"))) << name;
}

class ToolWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    app::resetSettings(g_settings);
    app::setSettingsReadOnly(true);
    g_settingsChanged = countChange;
    g_modalHook = modalHook;
    g_changed = 0;
    g_modalOpen = g_modalCalls = 0;
  }
  void TearDown() override {
    // Checked after each test, so that a window left open or an unmatched hook call is reported by
    // the test that caused it.
    EXPECT_EQ(g_modalOpen, 0) << "the pause hook calls do not pair up";
    EXPECT_EQ(toolWindow(), nullptr) << "a tool window was left behind";
  }
};

// --- The framework ---

// A window whose buttons are chosen by the test; it records its commands.
struct TestWindow : ToolWindow {
  std::vector<int> commands;
  bool defaultEnabled = true, cancelIsDefault = false, failBuild = false, badControl = false;
  bool okBeforeReturn = true;
  bool build() override {
    addLabel(L"Test", 10, 10, 100, 16);
    if (failBuild) return false;
    // The class does not exist, so this creation fails while build goes on and returns true.
    // controlsOk() then tells of it inside build, and run() is expected to turn it into an error.
    if (badControl) addControl(L"NoSuchClass", L"", 5, 0, 0, 10, 10, 0);
    okBeforeReturn = controlsOk();
    HWND ok =
        addButton(L"Go", 100, 10, 40, 76, 24, cancelIsDefault ? BS_PUSHBUTTON : BS_DEFPUSHBUTTON);
    EnableWindow(ok, defaultEnabled);
    addButton(L"Cancel", IDCANCEL, 100, 40, 76, 24,
              cancelIsDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    return true;
  }
  // Cancel does not arrive here: the cases below expect an empty list after it.
  void command(int id, int) override { commands.push_back(id); }
};

TEST_F(ToolWindows, EnterEscAndTheCloseBox) {
  struct Case {
    const char* name;
    bool defaultEnabled, cancelIsDefault;
    std::vector<Step> steps;
    std::vector<int> commands;
  };
  const Step enter = [](HWND t) { key(t, VK_RETURN); };
  const Step done = [](HWND t) { SendMessageW(t, WM_CLOSE, 0, 0); };
  const Case cases[] = {
      {"enter presses the default button", true, false, {enter, enter, done}, {100, 100}},
      {"enter with the default disabled does nothing", false, false, {enter, done}, {}},
      {"enter with cancel the default closes", true, true, {enter}, {}},
      {"esc closes without a command", true, false, {[](HWND t) { key(t, VK_ESCAPE); }}, {}},
      {"the cancel button closes", true, false, {[](HWND t) { press(t, IDCANCEL); }}, {}},
      {"the close box closes",
       true,
       false,
       {[](HWND t) { PostMessageW(t, WM_SYSCOMMAND, SC_CLOSE, 0); }},
       {}},
  };
  for (const Case& c : cases) {
    TestWindow w;
    w.defaultEnabled = c.defaultEnabled;
    w.cancelIsDefault = c.cancelIsDefault;
    bool sawOwnerDisabled = false;
    std::vector<Step> steps;
    // A first step put in front of the case's own: the owner must be disabled while the window is
    // open and enabled again after run() returns.
    steps.push_back([&](HWND t) { sawOwnerDisabled = !IsWindowEnabled(GetWindow(t, GW_OWNER)); });
    for (const Step& s : c.steps) steps.push_back(s);
    const Outcome o = drive([&](HWND owner) { return w.run(owner, L"Test", 200, 80); }, steps);
    EXPECT_EQ(o.error, "") << c.name;
    EXPECT_TRUE(o.allSteps) << c.name;
    EXPECT_TRUE(sawOwnerDisabled) << c.name;
    EXPECT_TRUE(o.ownerEnabled) << c.name;
    EXPECT_EQ(w.commands, c.commands) << c.name;
    EXPECT_EQ(w.hwnd, nullptr) << c.name;
  }
  // Six cases, one opening and one closing call each.
  EXPECT_EQ(g_modalCalls, 12);
}

TEST_F(ToolWindows, TheOwnersTimerRunsWhileAWindowIsOpen) {
  TestWindow w;
  // Five idle steps and the cancel take six ticks of the owner's timer, delivered while the tool
  // window's own loop runs.
  std::vector<Step> wait(5, [](HWND) {});
  wait.push_back([](HWND t) { press(t, IDCANCEL); });
  const Outcome o = drive([&](HWND owner) { return w.run(owner, L"Test", 200, 80); }, wait);
  EXPECT_TRUE(o.allSteps);
  EXPECT_GE(o.ticks, 6);
}

TEST_F(ToolWindows, AQuitEndsTheWindowAndIsPostedAgain) {
  TestWindow w;
  const Outcome o = drive([&](HWND owner) { return w.run(owner, L"Test", 200, 80); },
                          {[](HWND) { PostQuitMessage(7); }});
  EXPECT_EQ(o.error, "");
  EXPECT_TRUE(o.ownerEnabled);
  MSG m;
  bool quit = false;
  // The modal loop ends on the quit and must post it again for the loop outside. Draining the
  // queue also keeps the quit from ending the window of the next test.
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
    if (m.message == WM_QUIT) {
      quit = true;
      EXPECT_EQ(m.wParam, 7u);
    }
  EXPECT_TRUE(quit);
}

TEST_F(ToolWindows, AWindowThatCannotBeMadeSaysSo) {
  // The owner is gone: the window cannot be created.
  HWND gone = makeOwner();
  DestroyWindow(gone);
  TestWindow w;
  const std::string error = w.run(gone, L"Test", 200, 80);
  // 1400 is ERROR_INVALID_WINDOW_HANDLE. The creation fails before the pause hook is called, hence
  // no calls.
  EXPECT_EQ(error, "The \"Test\" window could not be opened (Windows error 1400).");
  EXPECT_EQ(g_modalCalls, 0);
  // build fails after making a control: nothing is left, the owner is enabled, the pause ends.
  TestWindow f;
  f.failBuild = true;
  const Outcome o = drive([&](HWND owner) { return f.run(owner, L"Broken", 200, 80); }, {});
  EXPECT_EQ(o.error, "The \"Broken\" window could not be opened.");
  EXPECT_TRUE(o.ownerEnabled);
  EXPECT_EQ(f.hwnd, nullptr);
  // The pause had begun when build failed and had to be ended: two calls. The next failure brings
  // the total to 4, as the counter is not reset in between.
  EXPECT_EQ(g_modalCalls, 2);
  // A control that cannot be made fails the window even when build goes on.
  TestWindow b;
  b.badControl = true;
  const Outcome ob = drive([&](HWND owner) { return b.run(owner, L"Bad", 200, 80); }, {});
  EXPECT_EQ(ob.error.rfind("The \"Bad\" window could not be opened (Windows error 14", 0), 0u)
      << ob.error;  // 1407 on Windows, 1411 under Wine
  EXPECT_FALSE(b.okBeforeReturn);
  EXPECT_TRUE(ob.ownerEnabled);
  EXPECT_EQ(g_modalCalls, 4);
}

TEST_F(ToolWindows, SizeAndCentreOverTheOwner) {
  TestWindow w;
  RECT client = {}, outer = {}, owner = {};
  const Outcome o = drive([&](HWND ow) { return w.run(ow, L"Test", 200, 80); }, {[&](HWND t) {
                            GetClientRect(t, &client);
                            GetWindowRect(t, &outer);
                            GetWindowRect(GetWindow(t, GW_OWNER), &owner);
                            press(t, IDCANCEL);
                          }});
  EXPECT_TRUE(o.allSteps);
  EXPECT_EQ(client.right, 200);
  EXPECT_EQ(client.bottom, 80);
  // The gap on the left minus the gap on the right. It is 0 when centred and 1 either way when the
  // widths differ by an odd number: 800 and 217 leave 583, split as 291 and 292.
  const int dx = (outer.left - owner.left) - (owner.right - outer.right);
  const int dy = (outer.top - owner.top) - (owner.bottom - outer.bottom);
  EXPECT_LE(std::abs(dx), 1);
  EXPECT_LE(std::abs(dy), 1);
}

// --- The settings windows ---

void sendKey(WORD vk) {
  // Injected input goes to the window with the focus and also changes the key state, unlike the
  // posted messages of key(). It arrives some time later, so the callers put waitSteps after it.
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

// Idle owner ticks: four of them give a key about 120 ms to arrive, at the owner's 30 ms timer.
std::vector<Step> waitSteps(int n) {
  return std::vector<Step>(size_t(n), [](HWND) {});
}
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ToolWindows, VideoOkWritesTheSettingsBounded) {
  g_settings.windowWidth = 800;
  std::wstring help;
  bool graphics = false;
  const Outcome o =
      drive(showVideoConfig, {[&](HWND t) {
              shoot(t, "video");
              graphics = childWithText(t, L"Graphics: Test Adapter 3000");
              chooseInList(t, 103, 1);
              // The help text is found as the next sibling of the graphics label, so a control
              // inserted between the two would break this lookup.
              help = text(GetWindow(childWithText(t, L"Graphics: Test Adapter 3000"), GW_HWNDNEXT));
              chooseInList(t, 105, 3);
              setText(t, 111, L"50");
              // Twenty digits are more than 64 bits hold, and the value must not wrap: the height
              // ends at the upper bound 16384, while the 50 above rises to the lower bound 200.
              setText(t, 112, L"99999999999999999999");
              key(t, VK_RETURN);  // OK is the default button
            }});
  EXPECT_EQ(o.error, "");
  EXPECT_TRUE(o.allSteps);
  EXPECT_TRUE(o.ownerEnabled);
  EXPECT_TRUE(graphics);
  EXPECT_EQ(help.rfind(L"Keep shows the screens", 0), 0u) << narrow(help);
  EXPECT_EQ(g_settings.fit, 1);
  EXPECT_EQ(g_settings.renderScale, 3);
  EXPECT_EQ(g_settings.windowWidth, 200);
  EXPECT_EQ(g_settings.windowHeight, 16384);
  EXPECT_EQ(g_changed, 1);
}

TEST_F(ToolWindows, VideoBoundsTheAdaptersName) {
  g_adapter = std::wstring(300, L'W');
  std::wstring shown;
  const Outcome o = drive(showVideoConfig, {[&](HWND t) {
                            shoot(t, "video-long-adapter");
                            shown = text(GetWindow(item(t, 112), GW_HWNDNEXT));
                            key(t, VK_ESCAPE);
                          }});
  // Put back before the checks, because other tests find the label by the default name.
  g_adapter = L"Test Adapter 3000";
  EXPECT_TRUE(o.allSteps);
  EXPECT_EQ(shown, L"Graphics: " + std::wstring(117, L'W') + L"...");
}

TEST_F(ToolWindows, VideoDefaultsThenEscChangesNothing) {
  g_settings.fit = 2;
  g_settings.windowWidth = 1000;
  int shownFit = -1;
  std::wstring shownWidth, focusHelp;
  const Outcome o = drive(
      showVideoConfig, {[&](HWND t) {
        SetFocus(item(t, 112));
        focusHelp = text(GetWindow(childWithText(t, L"Graphics: Test Adapter 3000"), GW_HWNDNEXT));
        // Defaults refill the controls and leave g_settings alone, so Esc afterwards keeps fit 2
        // and width 1000.
        press(t, 102);
        shownFit = listChoice(t, 103);
        shownWidth = text(item(t, 111));
        key(t, VK_ESCAPE);
      }});
  EXPECT_TRUE(o.allSteps);
  EXPECT_TRUE(o.ownerEnabled);
  EXPECT_EQ(shownFit, 0);
  EXPECT_EQ(shownWidth, L"800");
  EXPECT_EQ(focusHelp.rfind(L"The size of the window's picture area.", 0), 0u) << narrow(focusHelp);
  EXPECT_EQ(g_settings.fit, 2);
  EXPECT_EQ(g_settings.windowWidth, 1000);
  EXPECT_EQ(g_changed, 0);
}

TEST_F(ToolWindows, VideoApplyKeepsTheWindowOpen) {
  bool open = false;
  const Outcome o = drive(showVideoConfig, {[&](HWND t) {
                                              chooseInList(t, 104, 3);
                                              press(t, 101);
                                            },
                                            [&](HWND t) {
                                              // This step runs only if a tool window is still
                                              // there, so reaching it shows that Apply did not
                                              // close the window.
                                              open = true;
                                              press(t, IDCANCEL);
                                            }});
  EXPECT_TRUE(open && o.allSteps);
  EXPECT_EQ(g_settings.smoothing, 3);
  EXPECT_EQ(g_changed, 1);
}

TEST_F(ToolWindows, LayoutShowsAndAppliesTheChoices) {
  // The list shows entry 1 for a gap of 12, and OK then writes that entry's own value, 8, although
  // the test does not touch the list.
  g_settings.gap = 12;
  g_settings.smallSize = 0.3f;
  g_settings.layout = 0;
  int gapShown = -1;
  std::wstring percent, slid;
  bool enabled[6] = {};
  const Outcome o = drive(showLayoutConfig, {[&](HWND t) {
                            shoot(t, "layout");
                            gapShown = listChoice(t, 104);
                            percent = text(GetWindow(item(t, 113), GW_HWNDNEXT));
                            chooseInList(t, 103, 3);
                            // Layout 3 turns off the first four of these and leaves 110 and 108
                            // on. The slider 113 is among those off, yet slide() moves it by
                            // messages and the value is stored all the same.
                            const int ids[6] = {104, 105, 113, 109, 110, 108};
                            for (int i = 0; i < 6; ++i)
                              enabled[i] = IsWindowEnabled(item(t, ids[i]));
                            slide(t, 113, 45);
                            slid = text(GetWindow(item(t, 113), GW_HWNDNEXT));
                            press(t, 100);
                          }});
  EXPECT_TRUE(o.allSteps);
  EXPECT_TRUE(o.ownerEnabled);
  EXPECT_EQ(gapShown, 1);
  EXPECT_EQ(percent, L"30 %");
  EXPECT_EQ(slid, L"45 %");
  const bool want[6] = {false, false, false, false, true, true};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(enabled[i], want[i]) << i;
  EXPECT_EQ(g_settings.layout, 3);
  EXPECT_EQ(g_settings.gap, 8);
  EXPECT_FLOAT_EQ(g_settings.smallSize, 0.45f);
  EXPECT_EQ(g_changed, 1);
}

// The slider writes g_settings.volume while the window is open. Closing it without OK must bring
// back 70 and report no change, also after the defaults were pressed; OK keeps 40 and reports one
// change.
TEST_F(ToolWindows, SoundChangesLiveAndPutsBackUnlessOk) {
  struct Case {
    const char* name;
    Step end;
    s32 volume;
    int changed;
  };
  const Case cases[] = {
      {"close box", [](HWND t) { PostMessageW(t, WM_CLOSE, 0, 0); }, 70, 0},
      {"default then cancel",
       [](HWND t) {
         press(t, 102);
         press(t, IDCANCEL);
       },
       70, 0},
      {"ok", [](HWND t) { press(t, 100); }, 40, 1},
  };
  for (const Case& c : cases) {
    g_settings.volume = 70;
    g_changed = 0;
    s32 live = -1;
    std::wstring label;
    const Outcome o = drive(showSoundConfig, {[&](HWND t) {
                                                shoot(t, "sound");
                                                slide(t, 113, 40);
                                                live = g_settings.volume;
                                                label = text(GetWindow(item(t, 113), GW_HWNDNEXT));
                                              },
                                              c.end});
    EXPECT_TRUE(o.allSteps) << c.name;
    EXPECT_TRUE(o.ownerEnabled) << c.name;
    EXPECT_EQ(live, 40) << c.name;
    EXPECT_EQ(label, L"40 %") << c.name;
    EXPECT_EQ(g_settings.volume, c.volume) << c.name;
    EXPECT_EQ(g_changed, c.changed) << c.name;
  }
}

TEST_F(ToolWindows, ControllerCapturesAKeyAndOkKeepsIt) {
  // The virtual keys of Space and Enter. A slot's button has the id 200 plus the slot number and
  // shows the key's name.
  g_settings.keys[app::kSlotA] = 0x20;
  g_settings.keys[app::kSlotStart] = 0x0D;
  std::wstring before, during, after, start;
  bool noZl = false;
  const Outcome o = drive(showControllerConfig,
                          std::vector<Step>{[&](HWND t) {
                                              shoot(t, "controller");
                                              before = text(item(t, 200));
                                              noZl = item(t, 206) == nullptr;
                                              // Starts the capture. The key comes in a later step,
                                              // when the modal loop is running again and can
                                              // receive it.
                                              press(t, 200);
                                              during = text(GetWindow(item(t, 108), GW_HWNDPREV));
                                            },
                                            [&](HWND) { sendKey('K'); }} +
                              waitSteps(4) +
                              std::vector<Step>{[&](HWND t) {
                                                  after = text(item(t, 200));
                                                  // Enter as the new Start key: the window stays
                                                  // open.
                                                  press(t, 200 + app::kSlotStart);
                                                },
                                                [&](HWND) { sendKey(VK_RETURN); }} +
                              waitSteps(4) + std::vector<Step>{[&](HWND t) {
                                start = text(item(t, 200 + app::kSlotStart));
                                press(t, 100);
                              }});
  EXPECT_TRUE(o.allSteps);
  EXPECT_TRUE(o.ownerEnabled);
  EXPECT_TRUE(noZl);
  EXPECT_EQ(before, L"Space");
  EXPECT_EQ(after, L"K");
  EXPECT_EQ(start, L"Enter");
  EXPECT_EQ(g_settings.keys[app::kSlotA], 'K');
  EXPECT_EQ(g_settings.keys[app::kSlotStart], 0x0D);
  EXPECT_EQ(g_changed, 1);
  (void)during;
}

TEST_F(ToolWindows, ControllerEscCancelsTheCaptureAndDefaultsThenCancelKeepsTheKeys) {
  g_settings.keys[app::kSlotA] = 'Z';
  std::wstring afterEsc, afterDefaults;
  bool open = false;
  const Outcome o =
      drive(showControllerConfig,
            std::vector<Step>{[&](HWND t) { press(t, 200); }, [&](HWND) { sendKey(VK_ESCAPE); }} +
                waitSteps(4) + std::vector<Step>{[&](HWND t) {
                  // Reached only if Esc ended the capture and not the window. The slot still shows
                  // Z, and Defaults then shows Space without touching g_settings.
                  open = true;
                  afterEsc = text(item(t, 200));
                  press(t, 102);
                  afterDefaults = text(item(t, 200));
                  press(t, IDCANCEL);
                }});
  EXPECT_TRUE(o.allSteps);
  EXPECT_TRUE(open);
  EXPECT_EQ(afterEsc, L"Z");
  EXPECT_EQ(afterDefaults, L"Space");
  EXPECT_EQ(g_settings.keys[app::kSlotA], 'Z');
  EXPECT_EQ(g_changed, 0);
}

TEST_F(ToolWindows, KeyboardLayoutShowsTheBindings) {
  g_settings.keys[app::kSlotA] = 0;
  // 0x70 is F1, so 12 more is F13. The 0 above means no key and shows as (none).
  g_settings.keys[app::kSlotB] = 0x70 + 12;  // F13
  bool none = false, f13 = false;
  const Outcome o = drive(showKeyboardLayout, {[&](HWND t) {
                            shoot(t, "keyboard");
                            none = childWithText(t, L"(none)");
                            f13 = childWithText(t, L"F13");
                            key(t, VK_RETURN);  // Close is the default
                          }});
  EXPECT_TRUE(o.allSteps);
  EXPECT_TRUE(o.ownerEnabled);
  EXPECT_TRUE(none);
  EXPECT_TRUE(f13);
}

// --- The information windows ---

TEST_F(ToolWindows, AboutNamesTheProgram) {
  bool name = false;
  const Outcome o = drive(showAbout, {[&](HWND t) {
                            shoot(t, "about");
                            name = childWithText(t, L"Corvala 1.0.0");
                            key(t, VK_ESCAPE);
                          }});
  EXPECT_TRUE(o.allSteps);
  EXPECT_TRUE(o.ownerEnabled);
  EXPECT_TRUE(name);
}

TEST_F(ToolWindows, GameInformationBoundsTheGamesTexts) {
  const fs::path game = fs::path("userdata") / "game";
  std::error_code ec;
  // The folder is relative to the working directory and may remain from a stopped run; the first
  // window needs it gone to show the text for no game.
  fs::remove_all(game, ec);
  std::wstring empty, full;
  drive(showGameInformation, {[&](HWND t) {
          empty = text(item(t, 111));
          press(t, IDCANCEL);
        }});
  EXPECT_EQ(empty, L"No game imported yet. Use File > Open Cartridge Image...");
  fs::create_directories(game);
  std::FILE* f = std::fopen((game / "game.ini").string().c_str(), "wb");
  ASSERT_TRUE(f);
  // The long values test the cuts and the sizes the rounding: 1023 bytes print as 0 KB and 1572864
  // bytes, which is 1.5 MB, as 1 MB, since the fraction is dropped.
  std::fprintf(f,
               "source=C:\\Users\\Player\\Games\\%s\\Fenwaring.3ds\nproductCode=CTR-P-AFWP\n"
               "region=Europe\ntitleId=0004000000F3A500\nappName=%s\nsdkVersion=%s\n"
               "codeSha256=%s\ncodeSize=1023\ntextAddr=1048576\ntextSize=2097152\n"
               "roSize=524288\ndataSize=65536\nbssSize=131072\nromfsFiles=3\nromfsSize=1572864\n",
               std::string(300, 'd').c_str(), std::string(400, 'N').c_str(),
               std::string(400, 'S').c_str(), std::string(64, 'A').c_str());
  std::fclose(f);
  for (const char* name : {"code.bin", "romfs.bin"})
    std::fclose(std::fopen((game / name).string().c_str(), "wb"));
  const Outcome o = drive(showGameInformation, {[&](HWND t) {
                            shoot(t, "gameinfo");
                            full = text(item(t, 111));
                            key(t, VK_RETURN);
                          }});
  fs::remove_all(game, ec);
  EXPECT_TRUE(o.allSteps);
  EXPECT_TRUE(o.ownerEnabled);
  EXPECT_LE(full.size(), 1023u);
  // The name is cut and ends in dots, so that the text stays within 1023 characters and its last
  // line, checked below, is still complete. The path keeps its end, the file name, although one of
  // its folders is 300 characters long.
  EXPECT_NE(full.find(L"NNN...\r\nSDK: SSS"), std::wstring::npos) << narrow(full);
  EXPECT_NE(full.find(L"Code: 0 KB"), std::wstring::npos);
  EXPECT_NE(full.find(L"a version not tested yet"), std::wstring::npos);
  EXPECT_NE(full.find(L"\\Fenwaring.3ds"), std::wstring::npos);
  EXPECT_EQ(full.substr(full.size() - 21), L"\r\nGame files: 3, 1 MB");
}

std::vector<std::string> g_logLines;
void collectLine(const char* line) { g_logLines.emplace_back(line); }

TEST_F(ToolWindows, SelfTestShowsBothResults) {
  std::wstring shown;
  g_logLines.clear();
  // The sink is a plain function without a context argument, so the lines go to a global list. It
  // is removed again before the checks.
  g_logSink = collectLine;
  const Outcome o = drive(showSelfTest, {[&](HWND t) {
                            shoot(t, "selftest");
                            shown = text(item(t, 111));
                            key(t, VK_ESCAPE);
                          }});
  g_logSink = nullptr;
  EXPECT_TRUE(o.allSteps);
  EXPECT_TRUE(o.ownerEnabled);
  EXPECT_EQ(shown, L"SHA-256: passed\r\nTest images, import: passed\r\n");
  // Each self-test's line once.
  ASSERT_EQ(g_logLines.size(), 2u);
  EXPECT_EQ(g_logLines[0].rfind("self-test: imported ", 0), 0u) << g_logLines[0];
  EXPECT_EQ(g_logLines[1], "self-test: SHA-256 passed, import passed");
}

// Run by tests/window_test.sh with the system at 144 dpi.
TEST_F(ToolWindows, At144DpiEverythingScalesByOneAndAHalf) {
  if (GetDpiForSystem() != 144) GTEST_SKIP() << "the system is at " << GetDpiForSystem() << " dpi";
  RECT client = {}, list = {};
  LOGFONTW used = {};
  const Outcome o =
      drive(showVideoConfig, {[&](HWND t) {
              shoot(t, "video-144dpi");
              GetClientRect(t, &client);
              GetWindowRect(item(t, 103), &list);
              MapWindowPoints(nullptr, t, reinterpret_cast<POINT*>(&list), 2);
              GetObjectW(HFONT(SendMessageW(item(t, 103), WM_GETFONT, 0, 0)), sizeof used, &used);
              key(t, VK_ESCAPE);
            }});
  EXPECT_TRUE(o.allSteps);
  // These are 1.5 times the sizes at 96 dpi: 400 by 310 gives 600 by 465, and a list at 160, 28
  // comes to 240, 42. A width of 215 gives 322.5, rounded up to 323.
  EXPECT_EQ(client.right, 600);
  EXPECT_EQ(client.bottom, 465);
  EXPECT_EQ(list.left, 240);
  EXPECT_EQ(list.top, 42);
  EXPECT_EQ(list.right - list.left, 323);  // 215 x 1.5 rounded
  NONCLIENTMETRICSW m = {};
  m.cbSize = sizeof m;
  ASSERT_TRUE(SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, m.cbSize, &m, 0, 144));
  EXPECT_EQ(used.lfHeight, m.lfMessageFont.lfHeight);
  NONCLIENTMETRICSW m96 = m;
  ASSERT_TRUE(SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, m.cbSize, &m96, 0, 96));
  // If the font had the same height at 96 and 144 dpi, the comparison above would prove nothing.
  EXPECT_NE(m.lfMessageFont.lfHeight, m96.lfMessageFont.lfHeight);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // As the program's manifest asks: the windows follow the owner's DPI.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // InitGoogleTest has taken its own flags out of argv, so what is left at index 1 is the folder.
  if (argc > 1) {
    g_shotFolder = fs::path(argv[1]);
    std::error_code ec;
    fs::create_directories(g_shotFolder, ec);
  }
  // ICC_BAR_CLASSES includes the trackbar. The classes must be registered before a window makes
  // such a control.
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  return RUN_ALL_TESTS();
}
