// The shell's shared state, owned here: the program's entry, the windows, the input and the frame
// feed all read and change it on the UI thread through win/shell.h.
#include "win/shell.h"

app::Settings g_settings;
app::Settings g_appliedSettings;
HWND g_mainWindow = nullptr;
HWND g_secondWindow = nullptr;
HMENU g_menuBar = nullptr;
bool g_automation = false;
int g_exitCode = 0;
bool g_quitting = false;
int g_screenshotFrames = -1;
u64 g_waitDeadline = 0;
bool g_untilLine = false;
fs::path g_screenshotPath;
double g_autopressPeriod = 0, g_autotouchPeriod = 0;
