#pragma once
// The player's choices (window, picture, layout, sound, keys) and settings.ini in the user
// folder: 44 lines "key=value" in a fixed order, CR LF line ends, numbers in the "C" form
// whatever the locale. Several copies of the program may run at once: reads and writes are
// serialised between processes, and a save keeps what another copy wrote for every value this
// copy has not changed since it last loaded or saved.
#include <string>
#include <vector>

#include "common.h"
#include "core/view/layout.h"

namespace app {

constexpr int kKeySlots = 20;

// Key slots, by index (the setting key is "key" + the slot's name).
enum KeySlot : int {
  kSlotA,
  kSlotB,
  kSlotX,
  kSlotY,
  kSlotL,
  kSlotR,
  kSlotZL,
  kSlotZR,
  kSlotStart,
  kSlotSelect,
  kSlotUp,
  kSlotDown,
  kSlotLeft,
  kSlotRight,
  kSlotCircleUp,
  kSlotCircleDown,
  kSlotCircleLeft,
  kSlotCircleRight,
  kSlotSwapScreens,
  kSlotFastForward,
};

struct Settings {
  s32 windowWidth = 800;  // main window client size
  s32 windowHeight = 960;
  s32 smoothing = 1;    // 0 sharp, 1 light, 2 middle, 3 strong
  s32 renderScale = 0;  // 0 fit the window, 1..6 fixed factor
  // The layout part, read by the screen layout geometry.
  s32 layout = 0;  // 0 stacked, 1 side by side, 2 large and small, 3 own window, 4 single
  bool swapScreens = false;
  s32 fit = 0;  // 0 keep proportions, 1 stretch, 2 whole multiples
  s32 gap = 0;
  s32 smallCorner = 7;  // 0..7, 8 dragged
  f32 smallSize = 0.3f;
  f32 smallX = 0.7f;
  f32 smallY = 0.7f;
  // The rest.
  bool smallBorder = true;
  s32 secondX = -1;  // -1 with secondY -1: beside the main window
  s32 secondY = -1;
  s32 secondW = 640;
  s32 secondH = 480;
  bool secondOnTop = true;
  s32 volume = 100;  // read by the sound thread (atomic 32-bit accesses)
  s32 musicVolume = 100;
  s32 effectsVolume = 100;
  s32 voiceVolume = 100;
  bool muted = false;  // --mute only; never in the file
  s32 keys[kKeySlots] = {0x20, 0x10, 0x52, 0x46, 0x51, 0x45, 0,    0,    0x0D, 0x08,
                         0x26, 0x28, 0x25, 0x27, 0x57, 0x53, 0x41, 0x44, 0x09, 0x43};
  bool useXInput = true;
  bool fps60 = true;
  // The merge's baseline: this record's lines as last loaded or saved.
  std::vector<std::string> savedLines;
};

// The layout part as the screen layout geometry reads it.
view::LayoutSettings layoutSettings(const Settings& s);

void resetSettings(Settings& s);
const char* keySlotName(int slot);      // "A" .. "FastForward"
const wchar_t* keySlotLabel(int slot);  // "A" .. "Fast Forward"; slot 0..19

// The 44 lines in file order, without line ends.
std::vector<std::string> settingsLines(const Settings& s);

// Overlays the values of settings.ini's text on the record: lines "key=value"; a line longer
// than kMaxSettingsLine bytes is dropped whole, unknown keys are ignored, a later line wins.
constexpr size_t kMaxSettingsLine = 159;
void parseSettingsText(const std::string& text, Settings& s);

// Where settings.ini lives: userDir() unless a test says otherwise.
void setSettingsFolder(const fs::path& folder);
fs::path settingsFolder();

// Overlays the file on the record. True when it was read or does not exist; false when it
// exists but cannot be read.
bool readSettingsFile(Settings& s);
// Defaults, then the file (under the lock between copies); savedLines = the result's lines.
void loadSettings(Settings& s);
// Merges with the file and replaces it through a temporary file; nothing at all in automation
// mode or when settings.ini is read-only. A save that fails is logged, once per process.
// True when the file now holds the merge.
bool saveSettings(Settings& s);

// Automation mode: nothing is ever written.
void setSettingsReadOnly(bool on);

}  // namespace app
