/*
 * Keeps the settings as "key=value" lines and moves them between memory and settings.ini. Loading
 * starts from defaults, applies the file's lines with clamping, and remembers the resulting lines
 * in savedLines. Saving compares the current lines with savedLines to find what this copy changed,
 * lays those changes over the file as it is now, and replaces the file through a temporary one.
 * Both hold the same named mutex, so several running copies can share one file. The folder and the
 * read-only switch are plain globals without a lock.
 */
#include "core/app/settings.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/host/file.h"
#include "core/host/named_mutex.h"
#include "core/host/path.h"
#include "core/host/process.h"

namespace app {

namespace {

// Index i names the same slot here, in kSlotLabels and in Settings::keys. With "key" in front, the
// names are the keys of the settings file, so renaming one would orphan the player's saved
// binding.
const char* const kSlotNames[kKeySlots] = {
    "A",        "B",          "X",          "Y",           "L",           "R",          "ZL",
    "ZR",       "Start",      "Select",     "Up",          "Down",        "Left",       "Right",
    "CircleUp", "CircleDown", "CircleLeft", "CircleRight", "SwapScreens", "FastForward"};

const wchar_t* const kSlotLabels[kKeySlots] = {L"A",
                                               L"B",
                                               L"X",
                                               L"Y",
                                               L"L",
                                               L"R",
                                               L"ZL",
                                               L"ZR",
                                               L"Start",
                                               L"Select",
                                               L"D-Pad Up",
                                               L"D-Pad Down",
                                               L"D-Pad Left",
                                               L"D-Pad Right",
                                               L"Circle Pad Up",
                                               L"Circle Pad Down",
                                               L"Circle Pad Left",
                                               L"Circle Pad Right",
                                               L"Swap Screens",
                                               L"Fast Forward"};

fs::path g_folder;
bool g_readOnly = false;
// One flag for the whole process: later failures stay silent, whatever their reason.
std::atomic<bool> g_saveFailureLogged{false};

// The leading integer of text as atoi reads it (sign, digits), saturated to int's range
// instead of overflowing.
int readIntPrefix(const std::string& v) {
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  long long n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    n = n * 10 + (v[i] - '0');
    // Capping at INT_MAX + 1 after each digit keeps n * 10 from overflowing however long the
    // number is, and still lets -2147483648 come out exactly.
    if (n > 1LL + INT_MAX) n = 1LL + INT_MAX;
  }
  if (negative) n = -n;
  return int(std::clamp<long long>(n, INT_MIN, INT_MAX));
}

// The leading real number of text as atof reads it, in the "C" form whatever the locale; 0
// when there is none. Out of range: 0 for tiny magnitudes, infinity for huge ones.
double readRealPrefix(const std::string& v) {
  const char* p = v.data();
  const char* end = p + v.size();
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p < end && *p == '+') return 0;  // no second sign
  double d = 0;
  const auto r = std::from_chars(p, end, d, std::chars_format::general);
  if (r.ec == std::errc::invalid_argument) return 0;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves d unset when out of range, so the exponent's sign decides: "1e-400" gives
    // 0 and "1e400" infinity, which applyValue then clamps to the upper bound.
    const std::string part(p, r.ptr);
    const bool tiny = part.find("e-") != std::string::npos || part.find("E-") != std::string::npos;
    d = tiny ? 0.0 : HUGE_VAL;
  }
  // from_chars accepts "nan", and std::clamp would let it through because its comparisons are all
  // false.
  if (std::isnan(d)) d = 0;
  return negative ? -d : d;
}

void intLine(std::vector<std::string>& lines, const char* key, int value) {
  lines.push_back(std::string(key) + "=" + std::to_string(value));
}

void floatLine(std::vector<std::string>& lines, const char* key, float value, int decimals) {
  char buf[32];
  // to_chars writes a decimal point in any locale, which is the form readRealPrefix expects; 0.3
  // with three decimals becomes "0.300".
  const auto r =
      std::to_chars(buf, buf + sizeof buf, double(value), std::chars_format::fixed, decimals);
  lines.push_back(std::string(key) + "=" + std::string(buf, r.ptr));
}

// Independent of the locale, and well defined for bytes above 127, for which std::isspace would
// need a cast.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the value both as integer and as real, and the key decides which one counts. A value that
// is no number reads as 0 and is then clamped, so "windowWidth=abc" gives 200, and "volume=150"
// gives 100. Unknown keys are ignored.
void applyValue(Settings& s, const std::string& key, const std::string& value) {
  const int n = readIntPrefix(value);
  const double d = readRealPrefix(value);
  auto clampInt = [&](s32& field, int lo, int hi) { field = std::clamp(n, lo, hi); };
  auto clampReal = [&](f32& field, double lo, double hi) { field = f32(std::clamp(d, lo, hi)); };
  if (key == "windowWidth") clampInt(s.windowWidth, 200, 16384);
  else if (key == "windowHeight") clampInt(s.windowHeight, 120, 16384);
  else if (key == "smoothing") clampInt(s.smoothing, 0, 3);
  else if (key == "renderScale") clampInt(s.renderScale, 0, 6);
  else if (key == "layout") clampInt(s.layout, 0, 4);
  else if (key == "swapScreens") s.swapScreens = n != 0;
  else if (key == "fit") clampInt(s.fit, 0, 2);
  else if (key == "gap") clampInt(s.gap, 0, 240);
  else if (key == "smallCorner") clampInt(s.smallCorner, 0, 8);
  else if (key == "smallSize") clampReal(s.smallSize, 0.1, 0.9);
  else if (key == "smallX") clampReal(s.smallX, 0, 1);
  else if (key == "smallY") clampReal(s.smallY, 0, 1);
  else if (key == "smallBorder") s.smallBorder = n != 0;
  else if (key == "secondX") s.secondX = n;
  else if (key == "secondY") s.secondY = n;
  else if (key == "secondW") clampInt(s.secondW, 160, 16384);
  else if (key == "secondH") clampInt(s.secondH, 120, 16384);
  else if (key == "secondOnTop") s.secondOnTop = n != 0;
  else if (key == "volume") clampInt(s.volume, 0, 100);
  else if (key == "musicVolume") clampInt(s.musicVolume, 0, 100);
  else if (key == "effectsVolume") clampInt(s.effectsVolume, 0, 100);
  else if (key == "voiceVolume") clampInt(s.voiceVolume, 0, 100);
  else if (key == "useXInput") s.useXInput = n != 0;
  else if (key == "fps60") s.fps60 = n != 0;
  else if (key.size() > 3 && key.compare(0, 3, "key") == 0) {
    // Compares the whole rest of the key, so "keyL" sets slot L and cannot be mistaken for
    // "keyLeft". Key codes are stored without a range check.
    for (int i = 0; i < kKeySlots; ++i)
      if (key.compare(3, std::string::npos, kSlotNames[i]) == 0) s.keys[i] = n;
  }
}

void parseLine(const std::string& line, Settings& s) {
  // "key=value": the key is 1 to 63 bytes before the first "=", the value 1 to 63 bytes that
  // are not white space (a longer value is cut), after white space.
  const size_t eq = line.find('=');
  if (eq == 0 || eq == std::string::npos || eq > 63) return;
  size_t v = eq + 1;
  while (v < line.size() && isSpace(line[v])) ++v;
  size_t e = v;
  while (e < line.size() && !isSpace(line[e]) && e - v < 63) ++e;
  if (e == v) return;
  // "gap= 24 px" arrives here as "gap" and "24". In "gap =24" the key keeps its space and matches
  // nothing.
  applyValue(s, line.substr(0, eq), line.substr(v, e - v));
}

void logSaveFailure(const std::string& why) {
  // exchange sets the flag and returns its old value in one step, so with several threads failing
  // at once just one of them logs.
  if (g_saveFailureLogged.exchange(true)) return;
  logf("settings: %s could not be saved (%s); changes are kept for this run only",
       host::pathToUtf8(settingsFolder() / "settings.ini").c_str(), why.c_str());
}

}  // namespace

view::LayoutSettings layoutSettings(const Settings& s) {
  view::LayoutSettings l;
  l.layout = s.layout;
  l.swapScreens = s.swapScreens;
  l.fit = s.fit;
  l.gap = s.gap;
  l.smallCorner = s.smallCorner;
  l.smallSize = s.smallSize;
  l.smallX = s.smallX;
  l.smallY = s.smallY;
  return l;
}

// This replaces savedLines too, which is why loadSettings fills it again afterwards.
void resetSettings(Settings& s) { s = Settings(); }

// The slot must lie in 0 to kKeySlots - 1; neither function checks it.
const char* keySlotName(int slot) { return kSlotNames[slot]; }
const wchar_t* keySlotLabel(int slot) { return kSlotLabels[slot]; }

// The number and the order of the lines must not depend on the values, because saveSettings
// matches the current, saved and file versions by index. A new setting needs a line here and a
// branch in applyValue. The reserve of 44 covers 23 lines, 20 key slots and fps60.
std::vector<std::string> settingsLines(const Settings& s) {
  std::vector<std::string> l;
  l.reserve(44);
  intLine(l, "windowWidth", s.windowWidth);
  intLine(l, "windowHeight", s.windowHeight);
  intLine(l, "smoothing", s.smoothing);
  intLine(l, "renderScale", s.renderScale);
  intLine(l, "layout", s.layout);
  intLine(l, "swapScreens", s.swapScreens);
  intLine(l, "fit", s.fit);
  intLine(l, "gap", s.gap);
  intLine(l, "smallCorner", s.smallCorner);
  floatLine(l, "smallSize", s.smallSize, 3);
  floatLine(l, "smallX", s.smallX, 4);
  floatLine(l, "smallY", s.smallY, 4);
  intLine(l, "smallBorder", s.smallBorder);
  intLine(l, "secondX", s.secondX);
  intLine(l, "secondY", s.secondY);
  intLine(l, "secondW", s.secondW);
  intLine(l, "secondH", s.secondH);
  intLine(l, "secondOnTop", s.secondOnTop);
  intLine(l, "volume", s.volume);
  intLine(l, "musicVolume", s.musicVolume);
  intLine(l, "effectsVolume", s.effectsVolume);
  intLine(l, "voiceVolume", s.voiceVolume);
  intLine(l, "useXInput", s.useXInput);
  for (int i = 0; i < kKeySlots; ++i)
    intLine(l, (std::string("key") + kSlotNames[i]).c_str(), s.keys[i]);
  intLine(l, "fps60", s.fps60);
  return l;
}

// Changes just the fields that the text names, so the caller chooses what the others hold
// beforehand. When a key appears twice, the later line wins.
void parseSettingsText(const std::string& text, Settings& s) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An overlong line is skipped whole, not cut, so no shortened value gets in.
    if (line.size() <= kMaxSettingsLine) parseLine(line, s);
    start = end + 1;
  }
}

void setSettingsFolder(const fs::path& folder) { g_folder = folder; }
fs::path settingsFolder() { return g_folder.empty() ? userDir() : g_folder; }
void setSettingsReadOnly(bool on) { g_readOnly = on; }

bool readSettingsFile(Settings& s) {
  const fs::path file = settingsFolder() / "settings.ini";
  std::FILE* f = host::openFile(file, "rb");
  if (!f) {
    std::error_code ec;
    // A missing file counts as success with s unchanged, as on a first run. A file that exists but
    // cannot be opened gives false, so saveSettings does not overwrite settings it could not see.
    return fs::status(file, ec).type() == fs::file_type::not_found;
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  // A partial read is discarded before parsing, so s is untouched whenever the result is false.
  if (!ok) return false;
  parseSettingsText(text, s);
  return true;
}

void loadSettings(Settings& s) {
  resetSettings(s);
  {
    host::NamedMutex lock(L"CorvalaSettings", 2000);
    // The result is not needed here: without a readable file the defaults stay in force.
    readSettingsFile(s);
  }
  s.savedLines = settingsLines(s);
}

// Merges three versions line by line: savedLines, the current settings and the file. If this copy
// loaded volume=100 and gap=0 and then set gap to 8, while another copy saved volume=50, the file
// ends with volume=50 and gap=8. The file is rebuilt from settingsLines, so unknown keys and notes
// in it disappear. False means that nothing was stored, and savedLines then keeps its old content,
// so the changes are tried again at the next save.
bool saveSettings(Settings& s) {
  if (g_readOnly) return false;
  const std::vector<std::string> mine = settingsLines(s);
  const fs::path folder = settingsFolder();
  const fs::path target = folder / "settings.ini";
  // The process id keeps two copies of the program from writing to the same temporary file.
  const fs::path temp =
      folder / ("settings.ini." + std::to_string(host::currentProcessId()) + ".tmp");
  host::NamedMutex lock(L"CorvalaSettings", 2000);

  // A settings file the player made read-only stays as it is.
  std::error_code ec;
  const fs::file_status st = fs::status(target, ec);
  if (fs::exists(st) && (st.permissions() & fs::perms::owner_write) == fs::perms::none)
    return false;

  Settings disk;
  bool read = false;
  for (int attempt = 0; attempt < 6 && !read; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Starting from s gives keys that are absent from the file this copy's current values.
    disk = s;
    read = readSettingsFile(disk);
  }
  if (!read) {
    logSaveFailure("it could not be read");
    return false;
  }
  std::vector<std::string> merged = settingsLines(disk);
  // Without a matching baseline, as when the settings were not loaded first, there is no telling
  // what changed, so every line of this copy is written.
  const bool baseline = s.savedLines.size() == merged.size();
  for (size_t i = 0; i < merged.size(); ++i)
    if (!(baseline && mine[i] == s.savedLines[i])) merged[i] = mine[i];

  std::FILE* f = host::openFile(temp, "wb");
  if (!f) {
    logSaveFailure("no file can be written in its folder");
    return false;
  }
  bool ok = true;
  for (const std::string& line : merged) ok = std::fprintf(f, "%s\r\n", line.c_str()) > 0 && ok;
  ok = !std::ferror(f) && ok;
  // Buffered text may reach the disk only at fclose, so a full disk can show up here first. fclose
  // stands before "&& ok" so that the file is closed after an earlier error as well.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    fs::remove(temp, ec);
    logSaveFailure("writing it failed");
    return false;
  }
  bool renamed = false;
  // Replacing by rename leaves the old file intact until the new one is complete. The rename can
  // fail while another process has the target open, hence up to six tries with 10 ms between them.
  for (int attempt = 0; attempt < 6 && !renamed; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fs::rename(temp, target, ec);
    renamed = !ec;
  }
  if (!renamed) {
    // The message must be taken before fs::remove overwrites ec.
    const std::string why = "it could not be replaced: " + ec.message();
    fs::remove(temp, ec);
    logSaveFailure(why);
    return false;
  }
  // The baseline is this copy's own lines, not the merged ones. With the merged volume=50 stored
  // while s still holds 100, the next save would take 100 for a change and undo the other copy's
  // value.
  s.savedLines = mine;
  return true;
}

}  // namespace app
