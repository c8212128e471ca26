// The settings windows: Video, Screen Layout, Sound, Controller and Keyboard Layout.
#include "core/app/tool_model.h"
#include "win/shell.h"
#include "win/tool_window.h"
#include "win/tool_windows.h"

namespace {

// Until each window is built here: a window that says so.
class PendingWindow : public ToolWindow {
  bool build() override {
    return addLabel(L"This window is not part of this build yet.", 16, 16, 300, 16) &&
           addButton(L"Close", IDCANCEL, 240, 48, 76, 24, BS_DEFPUSHBUTTON);
  }
};

std::string pending(HWND owner, const wchar_t* caption) {
  PendingWindow w;
  return w.run(owner, caption, 330, 84);
}

}  // namespace

std::string showVideoConfig(HWND owner) { return pending(owner, L"Video Config"); }
std::string showLayoutConfig(HWND owner) { return pending(owner, L"Screen Layout Config"); }
std::string showSoundConfig(HWND owner) { return pending(owner, L"Sound Config"); }
std::string showControllerConfig(HWND owner) { return pending(owner, L"Controller Config"); }
std::string showKeyboardLayout(HWND owner) { return pending(owner, L"Keyboard Layout"); }
std::wstring keyName(int vk) { return app::fixedKeyName(vk); }
std::wstring gamepadStatusText() { return app::gamepadStatus(-1); }
