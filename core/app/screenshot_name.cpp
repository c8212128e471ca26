/*
 * Formats a time into a base name and reserves a free file for it, trying up to 99 names.
 */
#include "core/app/screenshot_name.h"

#include <cstdio>

#include "core/host/file.h"
#include "core/host/path.h"

namespace app {

std::string screenshotBaseName(const LocalTime& t) {
  char name[64];
  std::snprintf(name, sizeof name, "Corvala-%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return name;
}

fs::path claimScreenshotPath(const fs::path& folder, const std::string& baseName) {
  for (int i = 1; i <= 99; ++i) {
    const std::string name =
        i == 1 ? baseName + ".png" : baseName + "-" + std::to_string(i) + ".png";
    const fs::path path = folder / host::pathFromUtf8(name);
    std::error_code ec;
    if (host::createNewFile(path, ec)) return path;
    // Only a taken name is worth another try; other errors, such as a missing folder, end the
    // search.
    if (ec != std::errc::file_exists) return {};
  }
  return {};
}

}  // namespace app
