// Stand-ins for the tool windows, which are built in a later step: a note for the player in
// place of each settings window, and the import without its progress window.
#include "win/tool_windows.h"

#include "core/cart/import.h"
#include "core/cart/info.h"
#include "core/host/path.h"
#include "win/shell.h"

namespace {

void notYet(HWND owner, const wchar_t* name) {
  if (g_automation) return;
  pauseWhileModal(true);
  const std::wstring text =
      std::wstring(L"The ") + name + L" window is not part of this build yet.";
  MessageBoxW(owner, text.c_str(), L"Corvala", MB_OK | MB_ICONINFORMATION);
  pauseWhileModal(false);
}

}  // namespace

void showVideoConfig(HWND owner) { notYet(owner, L"Video Config"); }
void showLayoutConfig(HWND owner) { notYet(owner, L"Screen Layout Config"); }
void showSoundConfig(HWND owner) { notYet(owner, L"Sound Config"); }
void showControllerConfig(HWND owner) { notYet(owner, L"Controller Config"); }
void showKeyboardLayout(HWND owner) { notYet(owner, L"Keyboard Layout"); }
void showAbout(HWND owner) { notYet(owner, L"About Corvala"); }
void showGameInformation(HWND owner) { notYet(owner, L"Game Information"); }
void showSelfTest(HWND owner) { notYet(owner, L"Self-Test"); }
void toggleLogWindow() { notYet(g_mainWindow, L"Log"); }

bool runImportWindow(HWND owner, const std::wstring& image) {
  cart::Info info;
  std::string error;
  if (cart::import(host::pathFromWide(image), cart::ImportProgress(), info, error, gameDir(),
                   false))
    return true;
  logf("import failed: %s", error.c_str());
  if (!g_automation)
    MessageBoxW(owner, widen(error).c_str(), L"Import failed", MB_OK | MB_ICONWARNING);
  return false;
}
