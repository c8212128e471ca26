#pragma once
// The automatic screenshot of --screenshot: both screens placed as the Windows program's main
// window shows them with fresh settings, changed only by --layout, --fit and --size.
#include <vector>

#include "common.h"
#include "core/app/options.h"

namespace app {

// A screen that has shown nothing yet (an empty picture) is black at its native size. False
// when the PNG could not be written.
bool saveScreens(const fs::path& path, const CommandLine& cl, const std::vector<u32>& top,
                 int topWidth, int topHeight, const std::vector<u32>& bottom, int bottomWidth,
                 int bottomHeight);

}  // namespace app
