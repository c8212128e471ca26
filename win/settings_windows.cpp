// The settings windows: Video, Screen Layout, Sound, Controller and Keyboard Layout. What they
// decide lives in core/app/tool_model; here are the controls.
#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <xinput.h>

#include "core/app/tool_model.h"
#include "win/presenter.h"
#include "win/shell.h"
#include "win/tool_window.h"
#include "win/tool_windows.h"

namespace {

// The three list IDs must stay consecutive, because the Video window turns them into an index by
// subtraction. From kIdKey0 up, each key slot takes one ID, so a new ID must stay below 200.
enum : int {
  kIdOk = 100,
  kIdApply = 101,
  kIdDefaults = 102,
  kIdList1 = 103,
  kIdList2 = 104,
  kIdList3 = 105,
  kIdCheck1 = 108,
  kIdCheck2 = 109,
  kIdCheck3 = 110,
  kIdEdit1 = 111,
  kIdEdit2 = 112,
  kIdSlider = 113,
  kIdKey0 = 200,
};

// A null list is passed straight through, so callers can create and fill a list in one expression
// and test the result once.
HWND fillList(HWND list, std::initializer_list<const wchar_t*> items) {
  if (list)
    for (const wchar_t* item : items) SendMessageW(list, CB_ADDSTRING, 0, LPARAM(item));
  return list;
}

// Gives CB_ERR, which is -1, when no item is selected.
int selection(HWND list) { return int(SendMessageW(list, CB_GETCURSEL, 0, 0)); }
void select(HWND list, int index) { SendMessageW(list, CB_SETCURSEL, WPARAM(index), 0); }
bool checked(HWND check) { return SendMessageW(check, BM_GETCHECK, 0, 0) == BST_CHECKED; }
void setCheck(HWND check, bool on) {
  SendMessageW(check, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

std::string editText(HWND edit) {
  wchar_t text[16] = {};  // the first 15 characters are read
  GetWindowTextW(edit, text, 16);
  return narrow(text);
}

std::wstring percentText(int value) { return std::to_wstring(value) + L" %"; }

// x holds the left edges of the defaults, OK, Cancel and Apply buttons in that order. A negative
// fourth edge leaves Apply out, for windows that only save on OK. The first button that can't be
// created ends the chain with false.
bool addButtons(ToolWindow& w, int y, const int (&x)[4], const wchar_t* defaults) {
  return w.addButton(defaults, kIdDefaults, x[0], y, 76, 24, BS_PUSHBUTTON) &&
         w.addButton(L"OK", kIdOk, x[1], y, 76, 24, BS_DEFPUSHBUTTON) &&
         w.addButton(L"Cancel", IDCANCEL, x[2], y, 76, 24, BS_PUSHBUTTON) &&
         (x[3] < 0 || w.addButton(L"Apply", kIdApply, x[3], y, 76, 24, BS_PUSHBUTTON));
}

// A drop-down list with its label four units below the list's top.
HWND addLabelledList(ToolWindow& w, const wchar_t* label, int labelWidth, int id, int x, int y,
                     int width, std::initializer_list<const wchar_t*> items) {
  if (!w.addLabel(label, 22, y + 4, labelWidth, 16)) return nullptr;
  return fillList(w.addDropList(id, x, y, width, 240), items);
}

// --- Video ---

const wchar_t* const kVideoHelp[4] = {
    L"Keep shows the screens in their own shape with bars around them. Stretch fills the "
    L"window, whatever shape you drag it to. Whole multiples keeps every pixel the same size.",
    L"How soft the pixels look when the picture is enlarged. Off keeps them sharp, Light only "
    L"smooths the edges between them, Strong hides the steps.",
    L"How finely the game is drawn. Higher looks sharper and needs a stronger graphics card. Fit "
    L"the window picks what the window size needs, as far as this PC can draw it.",
    L"The size of the window's picture area. You can also drag the window to any size.",
};

// The controls themselves hold the pending choice. showSettings() fills them, apply() reads them
// back into g_settings, and nothing in between touches the settings, so closing without OK or
// Apply drops the edits.
class VideoWindow : public ToolWindow {
  HWND fit_ = nullptr, smoothing_ = nullptr, scale_ = nullptr;
  HWND width_ = nullptr, height_ = nullptr, help_ = nullptr;

  // Stops with false at the first control that can't be created, so the other methods can use the
  // handles without testing them. showSettings() comes last because it needs every control in
  // place.
  bool build() override {
    if (!addGroup(L"Picture", 10, 8, 380, 116)) return false;
    fit_ = addLabelledList(
        *this, L"Picture shape:", 130, kIdList1, 160, 28, 215,
        {L"Keep 3DS proportions", L"Stretch to window", L"Whole multiples (pixel perfect)"});
    smoothing_ = addLabelledList(*this, L"Pixel smoothing:", 130, kIdList2, 160, 58, 215,
                                 {L"Off (sharp pixels)", L"Light", L"Middle", L"Strong"});
    // The position in the list is the stored choice, here and in the other lists: entry 0 fits the
    // window and entry 2 is "2 x". Reordering the texts would change what a selection means to
    // app::applyVideoChoice().
    scale_ = addLabelledList(
        *this, L"Internal resolution:", 130, kIdList3, 160, 88, 215,
        {L"Fit the window", L"1 x (400 x 240)", L"2 x (800 x 480)", L"3 x (1200 x 720)",
         L"4 x (1600 x 960)", L"5 x (2000 x 1200)", L"6 x (2400 x 1440)"});
    if (!fit_ || !smoothing_ || !scale_ || !addGroup(L"Window", 10, 132, 380, 56) ||
        !addLabel(L"Picture area:", 22, 156, 130, 16))
      return false;
    // ES_NUMBER only filters typing. An empty field or pasted text still reaches
    // app::applyVideoChoice(), which is why width and height travel as text.
    width_ = addEdit(L"", kIdEdit1, 160, 152, 96, 22, ES_NUMBER);
    if (!width_ || !addLabel(L"x", 262, 156, 10, 16)) return false;
    height_ = addEdit(L"", kIdEdit2, 279, 152, 96, 22, ES_NUMBER);
    // The driver's name, one line: cut where it no longer fits, with "..." drawn there, and an
    // "&" in it shown as it is.
    const std::wstring graphics = L"Graphics: " + widen(app::boundText(narrow(adapterName()), 120));
    if (!height_ || !addControl(L"STATIC", graphics.c_str(), -1, 12, 196, 376, 16,
                                SS_LEFT | SS_ENDELLIPSIS | SS_NOPREFIX))
      return false;
    help_ = addLabel(L"Choices take effect with Apply or OK.", 12, 218, 376, 48);
    if (!help_ || !addButtons(*this, 276, {10, 150, 232, 314}, L"Defaults")) return false;
    showSettings(g_settings);
    return true;
  }

  // Takes the settings as a parameter so that Defaults can show a fresh set without storing it.
  void showSettings(const app::Settings& s) {
    const app::VideoChoice c = app::videoChoiceOf(s);
    select(fit_, c.fit);
    select(smoothing_, c.smoothing);
    select(scale_, c.renderScale);
    SetWindowTextW(width_, widen(c.width).c_str());
    SetWindowTextW(height_, widen(c.height).c_str());
  }

  void apply() {
    app::VideoChoice c;
    c.fit = selection(fit_);
    c.smoothing = selection(smoothing_);
    c.renderScale = selection(scale_);
    c.width = editText(width_);
    c.height = editText(height_);
    // g_settings has to hold the new values before settingsChanged() is told about them.
    app::applyVideoChoice(g_settings, c);
    settingsChanged();
  }

  void command(int id, int code) override {
    if (id == kIdOk) {
      apply();
      close();
    } else if (id == kIdApply) {
      apply();
    } else if (id == kIdDefaults) {
      // The defaults go into a temporary object and from there into the controls. g_settings
      // changes only when OK or Apply follows.
      app::Settings d;
      app::resetSettings(d);
      showSettings(d);
    } else if (id >= kIdList1 && id <= kIdList3 && code == CBN_SELCHANGE) {
      // kIdList1 picks text 0 and kIdList3 picks text 2; text 3 belongs to the two size fields.
      // Setting a selection from code sends no CBN_SELCHANGE, so the first hint about Apply and OK
      // stays until the user picks something.
      SetWindowTextW(help_, kVideoHelp[id - kIdList1]);
    } else if ((id == kIdEdit1 || id == kIdEdit2) && code == EN_SETFOCUS) {
      SetWindowTextW(help_, kVideoHelp[3]);
    }
  }
};

// --- Screen Layout ---

class LayoutWindow : public ToolWindow {
  HWND layout_ = nullptr, swap_ = nullptr, gap_ = nullptr, corner_ = nullptr;
  HWND size_ = nullptr, percent_ = nullptr, border_ = nullptr, onTop_ = nullptr;

  bool build() override {
    if (!addGroup(L"Screens", 10, 8, 400, 86)) return false;
    layout_ =
        addLabelledList(*this, L"Layout:", 110, kIdList1, 140, 28, 255,
                        {L"Stacked: top above bottom", L"Side by side: top left, bottom right",
                         L"Large top screen, small bottom screen",
                         L"Bottom screen in its own window", L"Single screen (Tab switches)"});
    swap_ = addCheck(L"Swap screens (the bottom screen takes the top screen's place)", kIdCheck1,
                     22, 60, 380, false);
    if (!layout_ || !swap_ || !addGroup(L"Stacked and side by side", 10, 100, 400, 52))
      return false;
    gap_ = addLabelledList(*this, L"Screen gap:", 110, kIdList2, 140, 118, 255,
                           {L"None", L"Small", L"Large"});
    if (!gap_ || !addGroup(L"Small screen", 10, 158, 400, 118)) return false;
    // The first eight entries are fixed places around the edge; the last one, index 8, stands for
    // the place the user dragged the screen to.
    corner_ =
        addLabelledList(*this, L"Position:", 110, kIdList3, 140, 178, 255,
                        {L"Top left", L"Top centre", L"Top right", L"Middle left", L"Middle right",
                         L"Bottom left", L"Bottom centre", L"Bottom right", L"Where I dragged it"});
    if (!corner_ || !addLabel(L"Size:", 22, 212, 110, 16)) return false;
    size_ =
        addControl(TRACKBAR_CLASSW, L"", kIdSlider, 136, 208, 210, 26, TBS_NOTICKS | WS_TABSTOP);
    percent_ = addLabel(L"", 352, 212, 50, 16);
    border_ = addCheck(L"Thin frame around it", kIdCheck2, 22, 244, 200, false);
    if (!size_ || !percent_ || !border_ ||
        !addLabel(L"Tip: hold Ctrl and drag the small screen to move it, Ctrl + mouse wheel "
                  L"to resize it.",
                  12, 282, 396, 32) ||
        !addGroup(L"Own window", 10, 322, 400, 46))
      return false;
    onTop_ = addCheck(L"Keep the second screen's window above the main window", kIdCheck3, 22, 340,
                      380, false);
    if (!onTop_ || !addButtons(*this, 380, {10, 170, 252, 334}, L"Defaults")) return false;
    // A trackbar clamps its position to its range. With 15 to 70 set before showSettings(), a
    // stored 80 would show, and read back in apply(), as 70.
    SendMessageW(size_, TBM_SETRANGE, FALSE, MAKELPARAM(15, 70));
    showSettings(g_settings);
    return true;
  }

  // Reads the position back from the slider, so the label shows the value after clamping, which is
  // also the one apply() stores.
  void showPercent() {
    SetWindowTextW(percent_, percentText(int(SendMessageW(size_, TBM_GETPOS, 0, 0))).c_str());
  }

  // Goes by the layout selected in the list, which may not be applied yet. Disabled controls keep
  // their values and apply() still reads them, so switching layouts back and forth loses nothing.
  void updateEnabling() {
    const app::LayoutEnabling e = app::layoutEnabling(selection(layout_));
    EnableWindow(gap_, e.gap);
    EnableWindow(corner_, e.small);
    EnableWindow(size_, e.small);
    EnableWindow(border_, e.small);
    EnableWindow(onTop_, e.onTop);
  }

  void showSettings(const app::Settings& s) {
    const app::LayoutChoice c = app::layoutChoiceOf(s);
    select(layout_, c.layout);
    setCheck(swap_, c.swapScreens);
    select(gap_, c.gapIndex);
    select(corner_, c.smallCorner);
    SendMessageW(size_, TBM_SETPOS, TRUE, c.sizePercent);
    setCheck(border_, c.smallBorder);
    setCheck(onTop_, c.secondOnTop);
    // Setting the slider and the list from code sends neither WM_HSCROLL nor CBN_SELCHANGE, so the
    // label and the enabling must be refreshed by hand, after the controls have their new values.
    showPercent();
    updateEnabling();
  }

  void apply() {
    app::LayoutChoice c;
    c.layout = selection(layout_);
    c.swapScreens = checked(swap_);
    c.gapIndex = selection(gap_);
    c.smallCorner = selection(corner_);
    c.sizePercent = int(SendMessageW(size_, TBM_GETPOS, 0, 0));
    c.smallBorder = checked(border_);
    c.secondOnTop = checked(onTop_);
    app::applyLayoutChoice(g_settings, c);
    settingsChanged();
  }

  void command(int id, int code) override {
    if (id == kIdOk) {
      apply();
      close();
    } else if (id == kIdApply) {
      apply();
    } else if (id == kIdDefaults) {
      app::Settings d;
      app::resetSettings(d);
      showSettings(d);
    } else if (id == kIdList1 && code == CBN_SELCHANGE) {
      updateEnabling();
    }
  }

  // A horizontal trackbar reports its moves to the parent as WM_HSCROLL, not as a command. Only
  // the label follows here; the size is stored in apply().
  bool message(UINT msg, WPARAM, LPARAM, LRESULT*) override {
    if (msg == WM_HSCROLL) showPercent();
    return false;
  }
};

// --- Sound ---

class AudioWindow : public ToolWindow {
 public:
  AudioWindow() : session_(g_settings) {}

 private:
  // Unlike the other windows, this one passes each slider move on at once through session_.set().
  // session_.ok() is called only for OK, while session_.end() is called on WM_DESTROY, however the
  // window was closed.
  app::VolumeSession session_;
  HWND slider_ = nullptr, label_ = nullptr;

  // Shows the session's volume rather than the slider's position, so session_.set() must come
  // first.
  void showVolume() { SetWindowTextW(label_, percentText(session_.volume()).c_str()); }

  bool build() override {
    if (!addGroup(L"Sound", 10, 8, 340, 58) || !addLabel(L"Volume:", 22, 34, 96, 16)) return false;
    slider_ =
        addControl(TRACKBAR_CLASSW, L"", kIdSlider, 120, 30, 176, 26, TBS_NOTICKS | WS_TABSTOP);
    label_ = addLabel(L"", 302, 34, 44, 16);
    if (!slider_ || !label_ || !addButtons(*this, 76, {10, 192, 274, -1}, L"Default")) return false;
    SendMessageW(slider_, TBM_SETRANGE, FALSE, MAKELPARAM(0, 100));
    // A click beside the slider's thumb, or Page Up and Page Down, moves the volume by 10.
    SendMessageW(slider_, TBM_SETPAGESIZE, 0, 10);
    SendMessageW(slider_, TBM_SETPOS, TRUE, session_.volume());
    showVolume();
    return true;
  }

  void command(int id, int) override {
    if (id == kIdOk) {
      session_.set(int(SendMessageW(slider_, TBM_GETPOS, 0, 0)));
      showVolume();
      // Runs before close(), so that it comes ahead of the session_.end() that WM_DESTROY brings.
      session_.ok();
      settingsChanged();
      close();
    } else if (id == kIdDefaults) {
      // Moving the slider from code sends no WM_HSCROLL, so the session and the label are updated
      // here as well.
      SendMessageW(slider_, TBM_SETPOS, TRUE, 100);
      session_.set(100);
      showVolume();
    }
  }

  bool message(UINT msg, WPARAM, LPARAM, LRESULT*) override {
    if (msg == WM_HSCROLL) {
      session_.set(int(SendMessageW(slider_, TBM_GETPOS, 0, 0)));
      showVolume();
    } else if (msg == WM_DESTROY) {
      session_.end();
    }
    return false;
  }
};

// --- Controller ---

const wchar_t kKeyHelp[] = L"Click a button, then press the new key.";

// A click on a key button starts a capture: timer 1 polls the keyboard every 16 ms until
// app::capturedKey() reports a key, which goes into working_. Key messages are swallowed from the
// click until that key is released. Timer 2 refreshes the gamepad line once a second. g_settings
// changes only on OK.
class ControllerWindow : public ToolWindow {
  // Indexed by key slot, not by place on screen. A slot that app::shownKeySlot() never returns has
  // no button and stays null.
  HWND keys_[app::kKeySlots] = {};
  HWND help_ = nullptr, xinput_ = nullptr, status_ = nullptr;
  // The key slot waiting for a key, or -1 when no capture is running.
  int capturing_ = -1;
  // Holds the code that key messages use: the right Ctrl key is polled as 0xA3 and kept as 0x10 +
  // 3 / 2 = 0x11. It is -1 when no release is awaited.
  int releasing_ = -1;  // the captured key, whose messages are not commands until it is up
  // The edited copy of the keys, with the slots that have no button included, so that OK can write
  // all of them back.
  s32 working_[app::kKeySlots] = {};

  bool build() override {
    for (int i = 0; i < app::kKeySlots; ++i) working_[i] = g_settings.keys[i];
    if (!addGroup(L"Keyboard", 10, 8, 440, 280)) return false;
    for (int k = 0; k < app::kShownKeySlots; ++k) {
      // Nine rows to a column, the second column 215 units to the right. For k = 10 the row is 1,
      // so the label lands at 237, 57 and the button at 335, 53.
      const int slot = app::shownKeySlot(k), r = k % 9, right = k >= 9 ? 215 : 0;
      if (!addLabel(app::keySlotLabel(slot), 22 + right, 32 + 25 * r, 96, 16)) return false;
      // The slot is part of the button's ID, and command() gets it back by subtracting kIdKey0.
      keys_[slot] = addButton(keyName(working_[slot]).c_str(), kIdKey0 + slot, 120 + right,
                              28 + 25 * r, 100, 23, BS_PUSHBUTTON);
      if (!keys_[slot]) return false;
    }
    help_ = addLabel(kKeyHelp, 22, 296, 420, 16);
    if (!help_ || !addGroup(L"Gamepad", 10, 316, 440, 64)) return false;
    xinput_ = addCheck(L"Use an XInput gamepad (Xbox-style; buttons by position, as on a 3DS)",
                       kIdCheck1, 22, 334, 420, g_settings.useXInput);
    status_ = addLabel(gamepadStatusText().c_str(), 22, 358, 420, 16);
    if (!xinput_ || !status_ || !SetTimer(hwnd, 2, 1000, nullptr)) return false;
    return addButtons(*this, 390, {10, 292, 374, -1}, L"Defaults");
  }

  // Leaves releasing_ alone, because the captured key is usually still down when the capture ends.
  void endCapture() {
    capturing_ = -1;
    KillTimer(hwnd, 1);
    SetWindowTextW(help_, kKeyHelp);
  }

  void command(int id, int) override {
    if (id >= kIdKey0 && id < kIdKey0 + app::kKeySlots) {
      capturing_ = id - kIdKey0;
      // A new capture replaces one still running or waiting for its release.
      releasing_ = -1;
      const std::wstring help =
          std::wstring(L"Press a key for ") + app::keySlotLabel(capturing_) + L"... (Esc cancels)";
      SetWindowTextW(help_, help.c_str());
      // Takes the focus off the clicked button, so that key messages come to this window, where
      // message() swallows them. Otherwise Space would click the button again.
      SetFocus(hwnd);
      // The low bit of GetAsyncKeyState() tells of a press since the previous call, so asking once
      // clears it. Starting at 8 leaves out the mouse buttons, so the click that began the capture
      // is not taken as the answer.
      for (int vk = 8; vk <= 254; ++vk) GetAsyncKeyState(vk);  // forget earlier presses
      // Without the timer nothing would poll for the key and the capture could not end, so it is
      // given up at once.
      if (!SetTimer(hwnd, 1, 16, nullptr)) endCapture();
    } else if (id == kIdOk) {
      for (int i = 0; i < app::kKeySlots; ++i) g_settings.keys[i] = working_[i];
      g_settings.useXInput = checked(xinput_);
      settingsChanged();
      close();
    } else if (id == kIdDefaults) {
      app::Settings d;
      app::resetSettings(d);
      for (int i = 0; i < app::kKeySlots; ++i) {
        working_[i] = d.keys[i];
        // Slots without a button get their default too, but have no text to update.
        if (keys_[i]) SetWindowTextW(keys_[i], keyName(working_[i]).c_str());
      }
    }
  }

  bool message(UINT msg, WPARAM wp, LPARAM, LRESULT* result) override {
    if (capturing_ >= 0 || releasing_ >= 0) {
      // The key being captured is the player's answer, not a command, until it is released:
      // Enter must not press OK, Esc must not close the window, Tab must not move the focus,
      // Alt must not open the window menu.
      if (msg == WM_GETDLGCODE) {
        *result = DLGC_WANTALLKEYS;
        return true;
      }
      // Once the focus is gone, the key's release is sent to another window. Waiting for it would
      // keep swallowing keys here after the user comes back.
      if (msg == WM_KILLFOCUS) releasing_ = -1;
      if (msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_CHAR || msg == WM_SYSKEYDOWN ||
          msg == WM_SYSKEYUP || msg == WM_SYSCHAR) {
        // The release itself is still swallowed; the first key message after it is handled
        // normally again.
        if ((msg == WM_KEYUP || msg == WM_SYSKEYUP) && int(wp) == releasing_) releasing_ = -1;
        return true;
      }
    }
    if (msg != WM_TIMER) return false;
    // Timer messages are not swallowed above, so the gamepad line keeps updating during a capture.
    if (wp == 2) {
      SetWindowTextW(status_, gamepadStatusText().c_str());
      return true;
    }
    // KillTimer() does not remove a WM_TIMER already in the queue, so one may still arrive after
    // the capture has ended. Without this test it would index working_ with -1.
    if (wp != 1 || capturing_ < 0) return false;
    bool pressed[256] = {};
    // The low bit also catches a key pressed and released between two polls, which the "down now"
    // bit would miss.
    for (int vk = 8; vk <= 254; ++vk) pressed[vk] = (GetAsyncKeyState(vk) & 1) != 0;
    const int vk = app::capturedKey(pressed);
    // No key yet: the capture goes on and the next tick polls again.
    if (vk < 0) return true;
    // Esc leaves the slot's old key in place, but it still goes through the release wait below, so
    // that its messages don't close the window.
    if (vk != VK_ESCAPE) {
      working_[capturing_] = vk;
      SetWindowTextW(keys_[capturing_], keyName(vk).c_str());
    }
    // Key messages name Shift, Ctrl and Alt without their side.
    releasing_ = vk >= 0xA0 && vk <= 0xA5 ? 0x10 + (vk - 0xA0) / 2 : vk;
    // Comes last because it resets capturing_, which the lines above use as an index.
    endCapture();
    return true;
  }
};

// --- Keyboard Layout ---

class KeysWindow : public ToolWindow {
  // Shows the keys as they are in g_settings at the moment of opening; nothing here can be edited.
  // The columns follow the Controller window, with rows 24 units apart: k = 10 puts its label at
  // 237, 54 and its key name at 341, 54.
  bool build() override {
    if (!addGroup(L"Keyboard", 10, 8, 440, 270)) return false;
    for (int k = 0; k < app::kShownKeySlots; ++k) {
      const int slot = app::shownKeySlot(k), r = k % 9, right = k >= 9 ? 215 : 0;
      if (!addLabel(app::keySlotLabel(slot), 22 + right, 30 + 24 * r, 100, 16) ||
          !addLabel(keyName(g_settings.keys[slot]).c_str(), 126 + right, 30 + 24 * r, 100, 16))
        return false;
    }
    return addLabel(
               L"Mouse: click the bottom screen to touch it. Ctrl + drag moves the small "
               L"screen, Ctrl + wheel resizes it.",
               12, 284, 436, 32) &&
           addLabel(
               L"Program: F5 run (also after a pause), Pause pause, Ctrl+R reset, F12 "
               L"screenshot, F11 or Alt+Enter fullscreen (Esc leaves it), Ctrl+O open "
               L"image.",
               12, 318, 436, 48) &&
           addButton(L"Close", IDCANCEL, 374, 370, 76, 24, BS_DEFPUSHBUTTON);
  }
};

}  // namespace

// Tries three sources in turn: the fixed names, the keyboard driver's name and finally the bare
// code, so the result is never empty.
std::wstring keyName(int vk) {
  std::wstring name = app::fixedKeyName(vk);
  if (!name.empty()) return name;
  wchar_t text[64] = {};
  // GetKeyNameTextW() expects the scan code where a key message's lParam has it, from bit 16 up.
  // The A key, scan code 0x1E, becomes 0x1E0000.
  const LONG scan = LONG(MapVirtualKeyW(UINT(vk), MAPVK_VK_TO_VSC)) << 16;
  if (GetKeyNameTextW(scan, text, 64) > 0) return text;
  // A key the driver has no name for still shows which one it is.
  wchar_t code[16];
  // The mask limits the number to four hex digits, so the text has at most 10 characters and fits
  // the buffer. Code 0x97 gives "Key 0x97".
  wsprintfW(code, L"Key 0x%02X", unsigned(vk) & 0xFFFFu);
  return code;
}

// XInput knows four pads, numbered 0 to 3. The first one that answers is reported and the rest are
// not asked; -1 stands for no pad. It is called again every second while the Controller window is
// open, so a pad plugged in later shows up.
std::wstring gamepadStatusText() {
  for (DWORD pad = 0; pad < 4; ++pad) {
    XINPUT_STATE state = {};
    if (XInputGetState(pad, &state) == ERROR_SUCCESS) return app::gamepadStatus(int(pad));
  }
  return app::gamepadStatus(-1);
}

// The size leaves a margin of 10 around what build() places: the groups end at 10 + 380 = 390 of
// 400, the buttons at 276 + 24 = 300 of 310. The windows below follow the same sum, so moving
// their last row means changing the height here too.
std::string showVideoConfig(HWND owner) {
  VideoWindow w;
  return w.run(owner, L"Video Config", 400, 310);
}

std::string showLayoutConfig(HWND owner) {
  LayoutWindow w;
  return w.run(owner, L"Screen Layout Config", 420, 414);
}

// The window object, and the volume session in it, lives on the stack for one run(), so each
// opening starts from the current g_settings.
std::string showSoundConfig(HWND owner) {
  AudioWindow w;
  return w.run(owner, L"Sound Config", 360, 110);
}

std::string showControllerConfig(HWND owner) {
  ControllerWindow w;
  return w.run(owner, L"Controller Config", 460, 424);
}

std::string showKeyboardLayout(HWND owner) {
  KeysWindow w;
  return w.run(owner, L"Keyboard Layout", 460, 404);
}
