// The windows that only show text: About, Game Information and Self-Test.
#include "core/app/tool_model.h"
#include "core/cart/info.h"
#include "core/cart/selftest.h"
#include "core/game.h"
#include "core/util/sha256.h"
#include "win/shell.h"
#include "win/tool_window.h"
#include "win/tool_windows.h"

namespace {

// Shows fixed text in small windows derived from ToolWindow. Each build() gathers its text and
// adds the controls in an && chain, so the first control that fails stops the rest and makes
// build() return false. The show functions at the end create the window object on the stack, run
// it and hand back the string from run().
class AboutWindow : public ToolWindow {
  bool build() override {
    return addLabel(L"Corvala 1.0.0", 16, 14, 360, 16) &&
           addLabel((std::wstring(L"An unofficial native Windows port for your own copy of\n") +
                     game::kGameName + L".")
                        .c_str(),
                    16, 36, 360, 34) &&
           addLabel(game::kDisclaimer, 16, 76, 360, 34) &&
           addButton(L"OK", IDCANCEL, 300, 120, 76, 24, BS_DEFPUSHBUTTON);
  }
};

class GameInfoWindow : public ToolWindow {
  bool build() override {
    cart::Info info;
    // When loading fails, gameInfoText gets null instead of the unfilled info, and the window
    // still opens with the text for that case.
    const bool loaded = cart::loadGameInfo(info);
    const std::wstring text = widen(app::gameInfoText(loaded ? &info : nullptr));
    return addEdit(text.c_str(), 111, 10, 10, 440, 250, ES_MULTILINE | ES_READONLY | WS_VSCROLL) &&
           addButton(L"Close", IDCANCEL, 374, 270, 76, 24, BS_DEFPUSHBUTTON);
  }
};

class SelfTestWindow : public ToolWindow {
  bool build() override {
    // Both tests run inside build(), before the controls are added. An empty string means passed;
    // otherwise it holds the failure text, which goes to the log and the window.
    const std::string sha = sha256SelfTest();
    const std::string import = cart::selfTestImport();
    logf("self-test: SHA-256 %s, import %s", sha.empty() ? "passed" : sha.c_str(),
         import.empty() ? "passed" : import.c_str());
    const std::wstring text = widen(app::selfTestText(sha, import));
    return addEdit(text.c_str(), 111, 10, 10, 400, 80, ES_MULTILINE | ES_READONLY) &&
           addButton(L"Close", IDCANCEL, 334, 100, 76, 24, BS_DEFPUSHBUTTON);
  }
};

}  // namespace

std::string showAbout(HWND owner) {
  AboutWindow w;
  return w.run(owner, L"About Corvala", 390, 154);
}

std::string showGameInformation(HWND owner) {
  GameInfoWindow w;
  return w.run(owner, L"Game Information", 460, 304);
}

std::string showSelfTest(HWND owner) {
  SelfTestWindow w;
  return w.run(owner, L"Self-Test", 420, 134);
}
