#pragma once
// The summary of one imported game: its image's headers, what the import computed, and what
// game.ini holds.

#include <map>
#include <string>

#include "common.h"

namespace cart {

struct Info {
  fs::path source;
  u64 fileSize = 0;
  std::string productCode;
  std::string makerCode;
  u64 titleId = 0;
  u16 version = 0;
  bool encrypted = false;
  bool seed = false;
  u32 cryptoMethod = 0;
  std::string sdkVersion;
  std::string region;
  std::string appName;
  u32 textAddr = 0;
  u32 textSize = 0;
  u32 roSize = 0;
  u32 dataSize = 0;
  u32 bssSize = 0;
  u64 codeSize = 0;
  u64 romfsSize = 0;
  u32 romfsFiles = 0;
  std::string codeSha256;
  bool knownBuild = false;

  Info() = default;
  Info(const Info&) = default;
  Info(Info&&) = default;
  Info& operator=(const Info&) = default;
  Info& operator=(Info&&) = default;
  ~Info();
};

// Region names for the letters C to Z (the 10th character of the product code minus 'C');
// null entries read "Unknown".
extern const char* const kRegionNames[24];

// The region named by a product code's 10th character, "Unknown" when there is none.
std::string regionName(const std::string& productCode);

// True when game.ini, code.bin and romfs.bin all exist in the game folder.
bool isGameImported();

// Reads game.ini of the game folder into info. False (info untouched) only when no game is
// imported; a game.ini that cannot be read gives a blank record and true.
bool loadGameInfo(Info& info);

// Parses game.ini text: key=value lines split at line feeds; later keys replace earlier ones.
std::map<std::string, std::string> parseIni(const std::string& text);

// The value of key as a decimal number, 0 when missing; digits are taken up to the first
// non-digit, and a value too large for 64 bits reads as 0.
u64 iniNumber(const std::map<std::string, std::string>& keys, const std::string& key);

// Text as the image or a path holds it, with every control character but NUL (which ends text
// anyway) replaced by '?', so that it can neither split a log line nor add a line to game.ini.
std::string cleanText(std::string text);

// Appends "key=value\n", the whole line cut to at most 511 bytes (it always ends in its line
// feed); the value is taken up to its first NUL, its control characters replaced (cleanText).
void appendIniLine(const char* key, const std::string& value, std::string& text);

// The 17 lines of game.ini for info.
std::string gameIniText(const Info& info);

}  // namespace cart
