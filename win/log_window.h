#pragma once
// The log window: the program's log lines live in a read-only text box. Made on first use,
// afterwards only hidden and shown.
#include <windows.h>

#include <string>

// Makes and shows the window the first time, later hides or shows it. False with a sentence in
// error when the window could not be made (nothing of it is left then).
bool toggleLogWindow(HWND owner, std::string& error);
