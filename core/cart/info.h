#pragma once
// The summary of one imported game: its image's headers, what the import computed, and what
// game.ini holds.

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

}  // namespace cart
