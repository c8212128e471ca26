/*
 * Converts between the Settings record and the values the tool windows hold, and builds the texts
 * they show. For video and layout, one function copies the record into a choice struct and its
 * counterpart forces each number back into range before storing it, so a missing selection or a
 * wild number never reaches the record. VolumeSession works differently: it writes to the record
 * at once and restores the old volume at the end unless ok() came first. The information texts
 * pass strings of unknown length through boundText or boundPath.
 */
#include "core/app/tool_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/cart/info.h"
#include "core/game.h"
#include "core/host/path.h"

namespace app {

namespace {

// The largest length <= n at which text can be cut without splitting a UTF-8 character.
size_t cutAt(const std::string& text, size_t n) {
  // Stepping back over continuation bytes (10xxxxxx) lands on a lead byte. With bytes 61 C3 A9 and
  // n = 2, text[2] is A9, so the cut moves to 1 and the whole two-byte character goes.
  n = std::min(n, text.size());
  while (n > 0 && n < text.size() && (u8(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// The first byte of the character that ends at or after position n (for a tail).
size_t tailFrom(const std::string& text, size_t n) {
  while (n < text.size() && (u8(text[n]) & 0xC0) == 0x80) ++n;
  // Moving forward can only shorten the tail, so the caller's byte limit still holds.
  return n;
}

// Both -1 (no selection) and an index past the list become 0, the first entry.
s32 clampedSelection(s32 sel, s32 count) { return sel >= 0 && sel < count ? sel : 0; }

}  // namespace

std::string boundText(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // Below three bytes not even the dots fit, so the result is empty.
  if (maxBytes < 3) return std::string();
  return text.substr(0, cutAt(text, maxBytes - 3)) + "...";
}

std::string boundPath(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  if (maxBytes < 3) return std::string();
  const size_t room = maxBytes - 3;
  // A third of the room goes to the start: with maxBytes 300, room is 297, the head gets at most
  // 99 and the tail 198. Bytes the head gives up at a character boundary pass to the tail.
  const size_t head = cutAt(text, room / 3);
  const size_t tail = tailFrom(text, text.size() - (room - head));
  return text.substr(0, head) + "..." + text.substr(tail);
}

s32 parseClamped(const std::string& text, s32 lo, s32 hi) {
  const size_t n = std::min<size_t>(text.size(), 15);
  s64 value = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') break;  // the digits before it count
    // 15 digits fit in 64 bits; the cap only keeps the value meaningful.
    value = std::min<s64>(value * 10 + (c - '0'), s64(1) << 40);
  }
  // Clamping happens in 64 bits, before the narrowing: the capped 2^40 becomes hi, whereas a
  // direct cast to 32 bits would give 0.
  return s32(std::clamp<s64>(value, lo, hi));
}

VideoChoice videoChoiceOf(const Settings& s) {
  VideoChoice c;
  c.fit = s.fit;
  c.smoothing = s.smoothing;
  c.renderScale = s.renderScale;
  c.width = std::to_string(s.windowWidth);
  c.height = std::to_string(s.windowHeight);
  return c;
}

// An empty width or height parses as 0 and so becomes the minimum, 200 or 120.
void applyVideoChoice(Settings& s, const VideoChoice& c) {
  s.fit = clampedSelection(c.fit, 3);
  s.smoothing = clampedSelection(c.smoothing, 4);
  s.renderScale = clampedSelection(c.renderScale, 7);
  s.windowWidth = parseClamped(c.width, 200, 16384);
  s.windowHeight = parseClamped(c.height, 120, 16384);
}

// Values between the list's entries are shown as the nearest lower nonzero one or as "Small": a
// stored 10 gives index 1, and applying the window then stores 8. Negative gaps show as "None".
s32 gapIndexOf(s32 gap) { return gap >= 24 ? 2 : gap > 0 ? 1 : 0; }

LayoutChoice layoutChoiceOf(const Settings& s) {
  LayoutChoice c;
  c.layout = s.layout;
  c.swapScreens = s.swapScreens;
  c.gapIndex = gapIndexOf(s.gap);
  c.smallCorner = s.smallCorner;
  // NaN or a stored value out of range shows at the nearest end of the trackbar.
  const float size = s.smallSize * 100.0f;
  // NaN fails both comparisons and ends at 15. The range test comes before lroundf, so only values
  // from 15 to 70 are ever converted to an integer.
  c.sizePercent = size >= 15.0f && size <= 70.0f ? s32(lroundf(size)) : size > 70.0f ? 70 : 15;
  c.smallBorder = s.smallBorder;
  c.secondOnTop = s.secondOnTop;
  return c;
}

void applyLayoutChoice(Settings& s, const LayoutChoice& c) {
  s.layout = clampedSelection(c.layout, 5);
  s.swapScreens = c.swapScreens;
  s.smallBorder = c.smallBorder;
  s.secondOnTop = c.secondOnTop;
  s.gap = kGapPixels[clampedSelection(c.gapIndex, 3)];
  s.smallCorner = clampedSelection(c.smallCorner, 9);
  s.smallSize = float(std::clamp(c.sizePercent, 15, 70)) / 100.0f;
}

// Layout 4, like any unknown number, enables none of the three.
LayoutEnabling layoutEnabling(s32 layout) {
  return {layout == 0 || layout == 1, layout == 2, layout == 3};
}

// The record is held by reference and must outlive the session. The volume to restore is taken
// here, before set() can change it.
VolumeSession::VolumeSession(Settings& s)
    : s_(s), old_(__atomic_load_n(&s.volume, __ATOMIC_RELAXED)) {}

void VolumeSession::set(s32 volume) {
  // Relaxed order is enough because this one value is shared by itself; no other data is published
  // with it.
  __atomic_store_n(&s_.volume, std::clamp(volume, 0, 100), __ATOMIC_RELAXED);
}

void VolumeSession::ok() { kept_ = true; }

void VolumeSession::end() {
  if (!kept_) __atomic_store_n(&s_.volume, old_, __ATOMIC_RELAXED);
  // The flag set by ok() also marks the restore as done, so a second end() cannot overwrite a
  // volume chosen later.
  kept_ = true;  // once
}

s32 VolumeSession::volume() const { return __atomic_load_n(&s_.volume, __ATOMIC_RELAXED); }

std::wstring fixedKeyName(s32 vk) {
  static const struct {
    s32 code;
    const wchar_t* text;
  } kNames[] = {
      {0x20, L"Space"},      {0x0D, L"Enter"},      {0x08, L"Backspace"},   {0x09, L"Tab"},
      {0x1B, L"Esc"},        {0x25, L"Left Arrow"}, {0x27, L"Right Arrow"}, {0x26, L"Up Arrow"},
      {0x28, L"Down Arrow"}, {0x10, L"Shift"},      {0xA0, L"Left Shift"},  {0xA1, L"Right Shift"},
      {0x11, L"Ctrl"},       {0xA2, L"Left Ctrl"},  {0xA3, L"Right Ctrl"},  {0x24, L"Home"},
      {0x21, L"Page Up"},    {0x12, L"Alt"},        {0xA4, L"Left Alt"},    {0xA5, L"Right Alt"},
      {0x14, L"Caps Lock"},  {0x2D, L"Insert"},     {0x2E, L"Delete"},      {0x23, L"End"},
      {0x22, L"Page Down"},
  };
  if (vk == 0) return L"(none)";
  for (const auto& n : kNames)
    if (n.code == vk) return n.text;
  // 0x70 is 112, giving F1, and 0x87 is 135, giving F24.
  if (vk >= 0x70 && vk <= 0x87) return L"F" + std::to_wstring(vk - 111);
  if (vk >= 0x60 && vk <= 0x69) return L"Num " + std::to_wstring(vk - 96);
  // For digits and capital letters the virtual-key code equals the character code, so it is used
  // as the text directly.
  if ((vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A)) return std::wstring(1, wchar_t(vk));
  return std::wstring();
}

s32 capturedKey(const bool pressed[256]) {
  for (s32 vk = 8; vk <= 254; ++vk) {
    // These codes are lower than 0xA0 to 0xA5, so without the skip the scan would stop here and
    // lose which side was pressed.
    if (vk == 0x10 || vk == 0x11 || vk == 0x12) continue;  // the sided codes come too
    if (pressed[vk]) return vk;
  }
  return -1;
}

// Steps over the two slots ZL and ZR: k = 5 stays 5 (R), k = 6 becomes 8 (Start) and k = 17
// becomes 19.
s32 shownKeySlot(s32 k) { return k < kSlotZL ? k : k + 2; }

std::wstring gamepadStatus(s32 pad) {
  if (pad < 0 || pad > 3) return L"No XInput gamepad is connected right now.";
  if (pad == 0) return L"A gamepad is connected.";
  return L"A gamepad is connected (as number " + std::to_wstring(pad + 1) + L").";
}

std::string selfTestReading(const std::string& result) {
  return result.empty() ? "passed" : "FAILED (" + boundText(result, 120) + ")";
}

std::string selfTestText(const std::string& sha, const std::string& import) {
  return "SHA-256: " + selfTestReading(sha) +
         "\r\nTest images, import: " + selfTestReading(import) + "\r\n";
}

std::string buildText(const std::string& codeSha256) {
  // Any other length goes straight to the untested answer. The comparison is exact, so the case of
  // the hex letters counts.
  if (codeSha256.size() == 64)
    for (int i = 0; i < 2; ++i)
      if (codeSha256 == game::kKnownBuildDigests[i])
        return std::string("the tested ") + game::kKnownBuildNames[i] + " build";
  return "a version not tested yet";
}

std::string gameInfoText(const cart::Info* info) {
  if (!info) return "No game imported yet. Use File > Open Cartridge Image...";
  const cart::Info& i = *info;
  // Every text from game.ini is bounded, so that the numbers after it always show.
  char head[200];
  std::snprintf(head, sizeof head,
                "\r\nTitle ID: %016llX\r\nProgram: ", static_cast<unsigned long long>(i.titleId));
  char code[512];
  // The temporary strings behind the c_str() calls live until the end of this statement, long
  // enough for snprintf, which cuts its output at the buffer's size.
  std::snprintf(code, sizeof code,
                "\r\n\r\nCode: %llu KB, SHA-256\r\n  %s\r\n  %s\r\n"
                "text 0x%08X (%u KB), rodata %u KB, data %u KB, bss %u KB\r\n\r\n"
                "Game files: %u, %llu MB",
                static_cast<unsigned long long>(i.codeSize / 1024),
                boundText(i.codeSha256, 64).c_str(), buildText(i.codeSha256).c_str(),
                unsigned(i.textAddr), unsigned(i.textSize / 1024), unsigned(i.roSize / 1024),
                unsigned(i.dataSize / 1024), unsigned(i.bssSize / 1024), unsigned(i.romfsFiles),
                static_cast<unsigned long long>(i.romfsSize / 1048576));
  std::string text = "Game: " + boundText(i.productCode, 32) + ", " + boundText(i.region, 32) +
                     head + boundText(i.appName, 64) + "\r\nSDK: " + boundText(i.sdkVersion, 64) +
                     "\r\nImported from: " + boundPath(host::pathToUtf8(i.source), 300) + code;
  return boundText(text, 1023);
}

}  // namespace app
