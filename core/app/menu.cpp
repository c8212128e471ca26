/*
 * Builds the menu bar once as a flat list of rows, then works out from the settings and the game
 * state how the items look and what a chosen command changes. Command ids tie the parts together:
 * a group of choices takes consecutive ids from a base, so id minus base is the setting's value or
 * an index into a table of values. The rows, the marks and the command ranges therefore have to
 * agree on the order and the size of each group. The layout's base size links the window size
 * items with the layout switch.
 */
#include "core/app/menu.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

namespace app {

namespace {

using R = MenuRow;

// Popups nest, so each Popup row needs its own End row; a missing one would put the following
// menus inside the open submenu. The first list ends with the Small Screen popup still open, and
// the loops below fill and close it.
std::vector<MenuRow> makeRows() {
  std::vector<MenuRow> r = {
      {R::Popup, L"&File", 0},
      {R::Item, L"&Open Cartridge Image...\tCtrl+O", kCmdOpen},
      {R::Separator, nullptr, 0},
      {R::Item, L"Save &Screenshot\tF12", kCmdScreenshot},
      {R::Item, L"Open Screens&hots Folder", kCmdScreenshotsFolder},
      {R::Item, L"Open &User Data Folder (saves, settings)", kCmdUserFolder},
      {R::Separator, nullptr, 0},
      {R::Item, L"E&xit\tAlt+F4", kCmdExit},
      {R::End, nullptr, 0},
      {R::Popup, L"&Game", 0},
      {R::Item, L"&Run\tF5", kCmdRun},
      {R::Item, L"&Pause\tPause", kCmdPause},
      {R::Item, L"R&eset\tCtrl+R", kCmdReset},
      {R::Item, L"&Stop", kCmdStop},
      {R::Separator, nullptr, 0},
      {R::Item, L"&60 FPS", kCmdFps60},
      {R::End, nullptr, 0},
      {R::Popup, L"&View", 0},
      {R::Item, L"&Fullscreen\tF11 / Alt+Enter", kCmdFullscreen},
      {R::Separator, nullptr, 0},
      {R::Popup, L"Screen &Layout", 0},
      {R::Item, L"&Stacked (top above bottom)", kCmdLayout0},
      {R::Item, L"Side by s&ide (top left, bottom right)", kCmdLayout0 + 1},
      {R::Item, L"&Large top screen, small bottom screen", kCmdLayout0 + 2},
      {R::Item, L"Bottom screen in its &own window", kCmdLayout0 + 3},
      {R::Item, L"Si&ngle screen", kCmdLayout0 + 4},
      {R::End, nullptr, 0},
      {R::Item, L"S&wap Screens\tTab", kCmdSwap},
      {R::Popup, L"S&mall Screen", 0},
  };
  // The position in this list is the value stored in smallCorner, so reordering the texts would
  // change the meaning of saved settings. Index 8 is the dragged position.
  const wchar_t* corners[] = {
      L"Top left",      L"Top centre",   L"Top right",
      L"Middle left",   L"Middle right", L"Bottom left",
      L"Bottom centre", L"Bottom right", L"Where I dragged it (Ctrl + drag)"};
  for (int i = 0; i < 9; ++i) r.push_back({R::Item, corners[i], kCmdCorner0 + i});
  r.push_back({R::Separator, nullptr, 0});
  const wchar_t* sizes[] = {L"Size: small", L"Size: medium", L"Size: large", L"Size: very large"};
  for (int i = 0; i < 4; ++i) r.push_back({R::Item, sizes[i], kCmdSmallSize0 + i});
  r.push_back({R::Separator, nullptr, 0});
  r.push_back({R::Item, L"Thin frame around it", kCmdSmallBorder});
  r.push_back({R::End, nullptr, 0});
  r.push_back({R::Popup, L"Screen &Gap", 0});
  const wchar_t* gaps[] = {L"None", L"Small", L"Large"};
  for (int i = 0; i < 3; ++i) r.push_back({R::Item, gaps[i], kCmdGap0 + i});
  r.push_back({R::End, nullptr, 0});
  r.push_back({R::Separator, nullptr, 0});
  r.push_back({R::Popup, L"Picture S&hape", 0});
  const wchar_t* fits[] = {L"&Keep 3DS proportions", L"&Stretch to window",
                           L"&Whole multiples (pixel perfect)"};
  for (int i = 0; i < 3; ++i) r.push_back({R::Item, fits[i], kCmdFit0 + i});
  r.push_back({R::End, nullptr, 0});
  r.push_back({R::Popup, L"Pixel S&moothing", 0});
  const wchar_t* smooth[] = {L"Off (sharp pixels)", L"Light", L"Middle", L"Strong"};
  for (int i = 0; i < 4; ++i) r.push_back({R::Item, smooth[i], kCmdSmoothing0 + i});
  r.push_back({R::End, nullptr, 0});
  r.push_back({R::Popup, L"Internal &Resolution", 0});
  const wchar_t* scales[] = {L"Fit the window",   L"1 x (400 x 240)",  L"2 x (800 x 480)",
                             L"3 x (1200 x 720)", L"4 x (1600 x 960)", L"5 x (2000 x 1200)",
                             L"6 x (2400 x 1440)"};
  for (int i = 0; i < 7; ++i) r.push_back({R::Item, scales[i], kCmdScale0 + i});
  r.push_back({R::End, nullptr, 0});
  r.push_back({R::Popup, L"Window Si&ze", 0});
  // These texts stay empty here because the pixel sizes depend on the current layout; menuMarks
  // supplies them.
  for (int i = 0; i < 5; ++i) r.push_back({R::Item, L"", kCmdSize1 + i});
  r.push_back({R::Separator, nullptr, 0});
  r.push_back({R::Item, L"Other Size...", kCmdOtherSize});
  r.push_back({R::End, nullptr, 0});
  r.push_back({R::End, nullptr, 0});  // View
  const std::vector<MenuRow> rest = {
      {R::Popup, L"&Config", 0},
      {R::Item, L"&Video...", kCmdVideo},
      {R::Item, L"Screen &Layout...", kCmdLayoutWindow},
      {R::Item, L"&Sound...", kCmdSound},
      {R::Item, L"&Controls...", kCmdControls},
      {R::End, nullptr, 0},
      {R::Popup, L"&Tools", 0},
      {R::Item, L"&Game Information...", kCmdGameInfo},
      {R::Item, L"&Log Window", kCmdLogWindow},
      {R::End, nullptr, 0},
      {R::Popup, L"&Help", 0},
      {R::Item, L"&Keyboard Layout...", kCmdKeyboard},
      {R::Separator, nullptr, 0},
      {R::Item, L"&About Corvala...", kCmdAbout},
      {R::End, nullptr, 0},
  };
  r.insert(r.end(), rest.begin(), rest.end());
  return r;
}

// Indexed by the item's offset in its group, in the order of the texts in makeRows.
// applySettingsCommand reads the values from here, while menuMarks compares against them or
// repeats them.
const f32 kSmallSizes[4] = {0.2f, 0.3f, 0.4f, 0.5f};
const int kGaps[3] = {0, 8, 24};

}  // namespace

const std::vector<MenuRow>& menuRows() {
  static const std::vector<MenuRow> rows = makeRows();
  return rows;
}

void baseWindowSize(const Settings& s, int& width, int& height) {
  view::layoutWindowSize(layoutSettings(s), width, height);
}

// Returns a full set of marks for the items that depend on state, computed afresh from the
// arguments, so a caller needs no memory of earlier marks. Items without a mark, such as the
// folder commands, are not touched by the result.
std::vector<MenuMark> menuMarks(const Settings& s, int state, bool fullscreen) {
  std::vector<MenuMark> m;
  auto mark = [&](int id, bool grayed, bool checked) {
    MenuMark k;
    k.id = id;
    k.grayed = grayed;
    k.checked = checked;
    m.push_back(k);
  };
  const bool active = state == 2 || state == 3;
  // Run is available when a game is imported but not running (1) and when it is paused (3), where
  // it serves to resume.
  mark(kCmdRun, state != 1 && state != 3, false);
  mark(kCmdPause, !active, state == 3);
  mark(kCmdReset, !active, false);
  mark(kCmdStop, !active, false);
  mark(kCmdFps60, false, s.fps60);
  mark(kCmdFullscreen, false, fullscreen);
  mark(kCmdSwap, false, s.swapScreens);
  // Corner, size and frame matter to layout 2 alone, and the gap to layouts 0 and 1. In other
  // layouts these items are grayed but still show their stored choice.
  const bool small = s.layout == 2;
  const bool gapped = s.layout == 0 || s.layout == 1;
  mark(kCmdSmallBorder, !small, s.smallBorder);
  for (int i = 0; i < 5; ++i) mark(kCmdLayout0 + i, false, s.layout == i);
  for (int i = 0; i < 9; ++i) mark(kCmdCorner0 + i, !small, s.smallCorner == i);
  // The tolerance absorbs float rounding and the three decimals of the settings file. A
  // hand-written 0.25 lies 0.05 from its neighbours, so no size is ticked.
  for (int i = 0; i < 4; ++i)
    mark(kCmdSmallSize0 + i, !small, std::fabs(s.smallSize - kSmallSizes[i]) <= 0.01f);
  // The settings file may hold any gap from 0 to 240; a value other than 8 or 24, say 10, shows as
  // None.
  const int gapItem = s.gap == 24 ? 2 : s.gap == 8 ? 1 : 0;
  for (int i = 0; i < 3; ++i) mark(kCmdGap0 + i, !gapped, gapItem == i);
  for (int i = 0; i < 3; ++i) mark(kCmdFit0 + i, false, s.fit == i);
  for (int i = 0; i < 4; ++i) mark(kCmdSmoothing0 + i, false, s.smoothing == i);
  for (int i = 0; i < 7; ++i) mark(kCmdScale0 + i, false, s.renderScale == i);
  int w, h;
  baseWindowSize(s, w, h);
  bool any = false;
  for (int k = 1; k <= 5; ++k) {
    // Both sides must match the same multiple. If the base were 400 x 480, a window of 800 x 960
    // would tick 2 x, and 800 x 900 would tick Other Size instead.
    const bool checked = s.windowWidth == k * w && s.windowHeight == k * h;
    any = any || checked;
    mark(kCmdSize1 + k - 1, false, checked);
    wchar_t text[64];
    std::swprintf(text, 64, L"%d x  (%d x %d)", k, k * w, k * h);
    // The text goes onto the mark that was just pushed, so this has to follow the mark call
    // directly.
    m.back().text = text;
  }
  mark(kCmdOtherSize, false, !any);
  return m;
}

// Carries the window's scale over to the new layout as a whole factor of at least 1. If the old
// base were 400 x 480 and the window 900 x 1000, the scales would be 2.25 and 2.08; the smaller
// rounds to 2, and the window becomes twice the new base.
bool switchLayout(Settings& s, int layout, bool fullscreen) {
  if (layout == s.layout) return false;
  int w0, h0, w1, h1;
  // The old base has to be measured before s.layout changes, since baseWindowSize reads the layout
  // from s.
  baseWindowSize(s, w0, h0);
  s.layout = layout;
  baseWindowSize(s, w1, h1);
  if (!fullscreen) {
    const f32 scale = std::min(f32(s.windowWidth) / f32(w0), f32(s.windowHeight) / f32(h0));
    const int k = std::max(1, int(std::roundf(scale)));
    s.windowWidth = k * w1;
    s.windowHeight = k * h1;
  }
  return true;
}

// True means that the id belongs to a settings command, not that a value changed: choosing the
// current layout again also gives true. The upper bounds repeat the item counts of makeRows and
// keep the table indexes in range.
bool applySettingsCommand(Settings& s, int id, bool fullscreen) {
  if (id >= kCmdLayout0 && id <= kCmdLayout0 + 4) {
    switchLayout(s, id - kCmdLayout0, fullscreen);
  } else if (id >= kCmdCorner0 && id <= kCmdCorner0 + 8) {
    s.smallCorner = id - kCmdCorner0;
  } else if (id >= kCmdSmallSize0 && id <= kCmdSmallSize0 + 3) {
    s.smallSize = kSmallSizes[id - kCmdSmallSize0];
  } else if (id >= kCmdGap0 && id <= kCmdGap0 + 2) {
    s.gap = kGaps[id - kCmdGap0];
  } else if (id >= kCmdFit0 && id <= kCmdFit0 + 2) {
    s.fit = id - kCmdFit0;
  } else if (id >= kCmdSmoothing0 && id <= kCmdSmoothing0 + 3) {
    s.smoothing = id - kCmdSmoothing0;
  } else if (id >= kCmdScale0 && id <= kCmdScale0 + 6) {
    s.renderScale = id - kCmdScale0;
  } else if (id >= kCmdSize1 && id <= kCmdSize1 + 4) {
    int w, h;
    baseWindowSize(s, w, h);
    // The offset is zero-based while the factor starts at 1, so id 1202 sets three times the base
    // size.
    s.windowWidth = (id - kCmdSize1 + 1) * w;
    s.windowHeight = (id - kCmdSize1 + 1) * h;
  } else if (id == kCmdSwap) {
    s.swapScreens = !s.swapScreens;
  } else if (id == kCmdSmallBorder) {
    s.smallBorder = !s.smallBorder;
  } else {
    return false;
  }
  return true;
}

}  // namespace app
