#pragma once
// The Import and Build windows (openers in tool_windows.h): what tests reach of them.
#include <functional>

#include "recomp/build.h"

// Test seam: when set, runs in the import's worker at every progress report, before cancel is
// looked at (a test holds the import there to cancel it).
extern std::function<void()> g_importProgressSeam;
// Test seam: when set, the Build window's build writes its sources with this step in place of
// the program's own generator (a test holds the build there to cancel it).
extern GenerateSources g_buildGenerateSeam;
