#pragma once
// What the tool windows decide, apart from their controls: bounded texts, numbers typed by
// the player, the settings each window changes (and puts back), key names and the texts of
// the information windows. Portable, so that it is tested on every system.
#include <string>

#include "common.h"
#include "core/app/settings.h"

namespace cart {
struct Info;
}

namespace app {

// UTF-8 text of at most maxBytes bytes (maxBytes >= 3): a longer text is cut at a character
// boundary and ends with "..." so that the cut shows.
std::string boundText(const std::string& text, size_t maxBytes);
// The same for a path: the start and the end (the file name) are kept, "..." between them.
std::string boundPath(const std::string& text, size_t maxBytes);

// A number typed into an edit: the first 15 characters, read as an unsigned decimal integer
// (the digits up to the first other character; none reads 0; a value too large for the range
// reads as its top),
// clamped to lo..hi. Never overflows.
s32 parseClamped(const std::string& text, s32 lo, s32 hi);

// The Video window's controls; a list without a selection is -1.
struct VideoChoice {
  s32 fit = -1, smoothing = -1, renderScale = -1;
  std::string width, height;  // the picture-area edits' texts
};
VideoChoice videoChoiceOf(const Settings& s);
void applyVideoChoice(Settings& s, const VideoChoice& c);

// The Screen Layout window's controls; a list without a selection is -1.
struct LayoutChoice {
  s32 layout = -1, gapIndex = -1, smallCorner = -1;
  s32 sizePercent = 30;  // the trackbar, 15..70
  bool swapScreens = false, smallBorder = false, secondOnTop = false;
};
// The gap list's pixel values: "None", "Small", "Large".
constexpr s32 kGapPixels[3] = {0, 8, 24};
s32 gapIndexOf(s32 gap);
LayoutChoice layoutChoiceOf(const Settings& s);
void applyLayoutChoice(Settings& s, const LayoutChoice& c);
// Which layout-dependent controls the selected layout uses.
struct LayoutEnabling {
  bool gap, small, onTop;
};
LayoutEnabling layoutEnabling(s32 layout);

// The Sound window's live volume: the slider changes it at once; unless OK is pressed the end
// of the window puts back the volume it found. The volume is read by the sound thread, so it
// is written atomically.
class VolumeSession {
 public:
  explicit VolumeSession(Settings& s);
  void set(s32 volume);  // the slider moved (or Default), clamped to 0..100
  void ok();             // keep the current volume
  void end();            // the window is gone: restores unless kept
  s32 volume() const;

 private:
  Settings& s_;
  s32 old_;
  bool kept_ = false;
};

// The fixed name of a virtual-key code, or an empty text when only the keyboard driver can
// name it. Code 0 (an unbound slot) is "(none)".
std::wstring fixedKeyName(s32 vk);
// The captured key: the first code 8..254 whose "pressed since last asked" bit is set,
// skipping the sided-less Shift, Ctrl and Alt codes; -1 when none.
s32 capturedKey(const bool pressed[256]);
// The slots the key windows show (all but ZL and ZR), in order: the k-th shown slot.
constexpr s32 kShownKeySlots = 18;
s32 shownKeySlot(s32 k);
// "A gamepad is connected." and so on for the first answering pad (0..3), -1 for none.
std::wstring gamepadStatus(s32 pad);

// Self-test: "passed", or "FAILED (" + result + ")" with the result bounded.
std::string selfTestReading(const std::string& result);
// The window's text for the two results.
std::string selfTestText(const std::string& sha, const std::string& import);

// "the tested European build" when the digest is a known build's, else
// "a version not tested yet".
std::string buildText(const std::string& codeSha256);
// Game Information's text (UTF-8, CR LF lines, at most 1023 bytes); null: no game imported.
std::string gameInfoText(const cart::Info* info);

}  // namespace app
