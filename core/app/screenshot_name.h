#pragma once
// Screenshot file names: "Corvala-YYYYMMDD-hhmmss.png", then "-2" to "-99" before ".png" when
// taken. A name is claimed by creating its file exclusively, so no screenshot ever replaces a
// file, also one another copy of the program writes at the same moment.
#include "common.h"

namespace app {

struct LocalTime {
  int year, month, day, hour, minute, second;
};

std::string screenshotBaseName(const LocalTime& t);

// Claims the first free name in folder (an empty file is left there for the caller to
// replace); empty when none of the 99 names is free or the folder cannot be written.
fs::path claimScreenshotPath(const fs::path& folder, const std::string& baseName);

}  // namespace app
