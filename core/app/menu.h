#pragma once
// The main window's menu bar as data, the marks the game state and the settings put on it, and
// the commands that only change settings. The Windows shell builds its menus from this.
#include <string>
#include <vector>

#include "common.h"
#include "core/app/settings.h"

namespace app {

// Command ids.
enum Command : int {
  kCmdOpen = 1000,
  kCmdRun = 1001,
  kCmdPause = 1002,
  kCmdReset = 1003,
  kCmdStop = 1004,
  kCmdScreenshot = 1005,
  kCmdExit = 1006,
  kCmdScreenshotsFolder = 1007,
  kCmdUserFolder = 1008,
  kCmdVideo = 1009,
  kCmdLayoutWindow = 1010,
  kCmdControls = 1011,
  kCmdSound = 1012,
  kCmdFullscreen = 1013,
  kCmdSwap = 1014,
  kCmdSmallBorder = 1015,
  kCmdGameInfo = 1016,
  kCmdLogWindow = 1017,
  kCmdSelfTest = 1018,
  kCmdKeyboard = 1019,
  kCmdAbout = 1020,
  kCmdFps60 = 1021,
  kCmdLayout0 = 1100,
  kCmdCorner0 = 1110,
  kCmdSmallSize0 = 1130,
  kCmdGap0 = 1140,
  kCmdFit0 = 1150,
  kCmdSmoothing0 = 1160,
  kCmdScale0 = 1170,
  kCmdSize1 = 1200,
  kCmdOtherSize = 1299,
};

// One row of the menu tree, in order: a popup opens a submenu that an End row closes.
struct MenuRow {
  enum Kind { Popup, Item, Separator, End } kind;
  const wchar_t* text;  // Popup and Item ("\t" before the accelerator text)
  int id;               // Item
};
const std::vector<MenuRow>& menuRows();

// What updateMenu sets on an item.
struct MenuMark {
  int id;
  bool grayed = false;
  bool checked = false;
  std::wstring text;  // empty: the text stays
};
// gameState: 0 not imported, 1 imported, 2 running, 3 paused.
std::vector<MenuMark> menuMarks(const Settings& s, int gameState, bool fullscreen);

// The layout's base client size, one pixel per screen unit.
void baseWindowSize(const Settings& s, int& width, int& height);
// Switches to layout n; outside fullscreen the window keeps its scale. True when it changed.
bool switchLayout(Settings& s, int layout, bool fullscreen);
// What a settings command (View menu) changes; false for other ids.
bool applySettingsCommand(Settings& s, int id, bool fullscreen);

}  // namespace app
