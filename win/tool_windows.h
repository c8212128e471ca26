#pragma once
// The tool windows the menus open. Until their windows are built, the settings windows say so
// and the import runs without a progress window.
#include <windows.h>

#include <string>

void showVideoConfig(HWND owner);
void showLayoutConfig(HWND owner);
void showSoundConfig(HWND owner);
void showControllerConfig(HWND owner);
void showKeyboardLayout(HWND owner);
void showAbout(HWND owner);
void showGameInformation(HWND owner);
void showSelfTest(HWND owner);
// Builds the game module of the game folder; false with the reason in error (empty when the
// build was cancelled).
bool runBuildWindow(HWND owner, const std::wstring& gameFolder, std::string& error);
// Imports the image into the game folder; false (after telling the player) on failure.
bool runImportWindow(HWND owner, const std::wstring& image);
