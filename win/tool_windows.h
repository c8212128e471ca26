#pragma once
// The tool windows the menus open. Each opener runs its window modally over the owner and
// returns an empty text, or one sentence telling why the window could not be opened.
#include <windows.h>

#include <string>

std::string showVideoConfig(HWND owner);
std::string showLayoutConfig(HWND owner);
std::string showSoundConfig(HWND owner);
std::string showControllerConfig(HWND owner);
std::string showKeyboardLayout(HWND owner);
std::string showAbout(HWND owner);
std::string showGameInformation(HWND owner);
std::string showSelfTest(HWND owner);
// Builds the game module of the game folder; false with the reason in error (empty when the
// build was cancelled).
bool runBuildWindow(HWND owner, const std::wstring& gameFolder, std::string& error);
// Imports the image into the game folder; false (after telling the player) on failure.
bool runImportWindow(HWND owner, const std::wstring& image);

// The text a key's virtual-key code is shown with ("(none)" for 0).
std::wstring keyName(int vk);
// Whether an XInput gamepad answers, as the Controller window shows it.
std::wstring gamepadStatusText();
