// Stand-ins for the import, build and log windows, which are built in a later step: the import
// without its progress window, the build with a plain modal wait, a note in place of the log.
#include "win/tool_windows.h"

#include <atomic>
#include <thread>

#include "core/cart/import.h"
#include "core/cart/info.h"
#include "core/host/path.h"
#include "recomp/build.h"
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

bool runBuildWindow(HWND owner, const std::wstring& gameFolder, std::string& error) {
  BuildProgress progress;
  progress.stage = -1;
  std::atomic<bool> cancel{false}, finished{false};
  bool ok = false;
  std::thread worker([&] {
    try {
      ok = buildGameModule(host::pathFromWide(gameFolder), &progress, &cancel, error);
    } catch (const std::exception& e) {
      error = std::string("The build stopped: ") + e.what();
    } catch (...) {
      error = "The build stopped unexpectedly.";
    }
    finished.exchange(true);
  });
  // Modal over the owner: its messages keep flowing, its commands wait.
  if (owner) EnableWindow(owner, FALSE);
  bool quit = false;
  WPARAM quitCode = 0;
  std::string shown;
  for (;;) {
    const bool last = finished.load();
    const std::string text = buildStageText(progress);
    if (!text.empty() && text != shown) logf("build: %s", text.c_str());
    if (!text.empty()) shown = text;
    if (last) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quitCode = msg.wParam;
        cancel.exchange(true);
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  worker.join();
  if (owner && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (quit) PostQuitMessage(int(quitCode));
  if (!ok && cancel.load()) error.clear();
  return ok;
}
