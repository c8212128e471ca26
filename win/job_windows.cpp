// The Import and Build windows: each runs its job on a worker thread of its own, polls the
// worker's shared state every 100 ms, lets the player cancel, and closes itself when the worker
// ends. Closing the window (close box, Esc) only asks the worker to stop. A window that cannot
// be opened starts no worker and hands back a sentence, never a silent cancel.
#include "win/job_windows.h"

#include <windows.h>
// After windows.h:
#include <commctrl.h>

#include <chrono>
#include <exception>
#include <thread>

#include "core/app/jobs.h"
#include "core/app/tool_model.h"
#include "core/host/path.h"
#include "win/shell.h"
#include "win/tool_window.h"
#include "win/tool_windows.h"

std::function<void()> g_importProgressSeam;
GenerateSources g_buildGenerateSeam;

namespace {

constexpr int kCancelId = 502;
constexpr UINT_PTR kPollTimer = 7;

s64 nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string startFailure(const char* job, const char* why) {
  return std::string("The ") + job + " could not be started (" + why + ").";
}

// Sets a label's text only when it changes, so that it does not flicker.
void showText(HWND label, std::wstring& shown, const std::wstring& text) {
  if (text == shown) return;
  shown = text;
  SetWindowTextW(label, text.c_str());
}

void reportImportFailure(HWND owner, const std::string& error, bool box) {
  const std::string text = app::boundText(error, app::kMessageTextBytes);
  logf("import failed: %s", text.c_str());
  if (box && !g_automation)
    MessageBoxW(owner, widen(text).c_str(), L"Import failed", MB_OK | MB_ICONWARNING);
}

class ImportWindow : public ToolWindow {
 public:
  app::ImportJob job;
  std::thread worker;
  HWND bar = nullptr;
  HWND status = nullptr;
  std::wstring statusShown;
  std::string startError;  // the worker could not be started
  bool reported = false;   // the end was seen and any failure told

  ~ImportWindow() override {
    if (worker.joinable()) worker.join();
  }

 protected:
  bool build() override {
    statusShown = L"Checking the cartridge image...";
    status = addLabel(statusShown.c_str(), 12, 12, 396, 20);
    bar = addControl(PROGRESS_CLASSW, L"", -1, 12, 38, 396, 20, 0);
    HWND cancel = addButton(L"Cancel", kCancelId, 332, 70, 76, 24, BS_PUSHBUTTON);
    if (!status || !bar || !cancel || !controlsOk()) return false;
    SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
    if (!SetTimer(hwnd, kPollTimer, 100, nullptr)) {
      startError = startFailure("import", "no timer");
      return false;
    }
    try {
      worker = std::thread(app::importThread, std::ref(job));
    } catch (const std::exception& e) {
      startError = startFailure("import", e.what());
      return false;
    }
    return true;
  }

  void command(int id, int) override {
    if (id == kCancelId) job.cancel = true;
  }

  bool message(UINT msg, WPARAM wp, LPARAM, LRESULT* result) override {
    if (msg == WM_CLOSE || (msg == WM_COMMAND && LOWORD(wp) == IDCANCEL)) {
      job.cancel = true;  // the window stays until the import has ended
      *result = 0;
      return true;
    }
    if (msg == WM_TIMER && wp == kPollTimer) {
      poll();
      *result = 0;
      return true;
    }
    return false;
  }

 private:
  void poll() {
    SendMessageW(bar, PBM_SETPOS, WPARAM(app::importPermille(job.done, job.total)), 0);
    std::string stage, error;
    bool finished, success;
    {
      std::lock_guard<std::mutex> hold(job.lock);
      stage = job.stage;
      finished = job.finished;
      success = job.success;
      error = job.error;
    }
    if (!stage.empty())
      showText(status, statusShown, widen(app::boundText(stage, app::kLabelTextBytes) + "..."));
    if (!finished) return;
    KillTimer(hwnd, kPollTimer);
    reported = true;
    if (!success) reportImportFailure(hwnd, error, true);
    close();
  }
};

class BuildWindow : public ToolWindow {
 public:
  app::BuildJob job;
  std::thread worker;
  HWND bar = nullptr;
  HWND status = nullptr;
  HWND time = nullptr;
  HWND cancelButton = nullptr;
  std::wstring statusShown, timeShown;
  s64 start = 0;
  std::string startError;

  ~BuildWindow() override {
    if (!worker.joinable()) return;
    if (!job.finished) job.cancel = true;
    worker.join();
  }

 protected:
  bool build() override {
    start = nowNanoseconds();
    statusShown = widen(buildStageText(job.progress));
    timeShown = widen(app::buildTimeText(0));
    status = addLabel(statusShown.c_str(), 12, 12, 396, 20);
    time = addLabel(timeShown.c_str(), 12, 74, 300, 20);
    bar = addControl(PROGRESS_CLASSW, L"", -1, 12, 38, 396, 20, 0);
    cancelButton = addButton(L"Cancel", kCancelId, 332, 70, 76, 24, BS_PUSHBUTTON);
    if (!status || !time || !bar || !cancelButton || !controlsOk()) return false;
    SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
    if (!SetTimer(hwnd, kPollTimer, 100, nullptr)) {
      startError = startFailure("build", "no timer");
      return false;
    }
    try {
      worker = std::thread(app::buildThread, std::ref(job));
    } catch (const std::exception& e) {
      startError = startFailure("build", e.what());
      return false;
    }
    return true;
  }

  void command(int id, int) override {
    if (id == kCancelId) cancel();
  }

  bool message(UINT msg, WPARAM wp, LPARAM, LRESULT* result) override {
    if (msg == WM_CLOSE || (msg == WM_COMMAND && LOWORD(wp) == IDCANCEL)) {
      cancel();  // the window stays until the build has returned
      *result = 0;
      return true;
    }
    if (msg == WM_TIMER && wp == kPollTimer) {
      poll();
      *result = 0;
      return true;
    }
    return false;
  }

 private:
  void cancel() {
    if (job.cancel.exchange(true)) return;
    EnableWindow(cancelButton, FALSE);
    showText(status, statusShown, L"Cancelling...");
  }

  void poll() {
    if (job.finished) {
      KillTimer(hwnd, kPollTimer);
      close();
      return;
    }
    if (job.cancel) return;
    showText(status, statusShown, widen(buildStageText(job.progress)));
    showText(time, timeShown, widen(app::buildTimeText(nowNanoseconds() - start)));
    SendMessageW(bar, PBM_SETPOS, WPARAM(app::buildPermille(job.progress)), 0);
  }
};

}  // namespace

bool runImportWindow(HWND owner, const std::wstring& image) {
  ImportWindow w;
  w.job.image = host::pathFromWide(image);
  w.job.destination = gameDir();
  w.job.onProgress = g_importProgressSeam;
  std::string failure = w.run(owner, L"Import Game", 420, 104);
  // The import is not cancelled here: one that was under way when the program was asked to end
  // finishes and is kept.
  if (w.worker.joinable()) w.worker.join();
  if (!w.startError.empty()) failure = w.startError;
  if (!failure.empty()) {
    reportImportFailure(owner, failure, true);
    return false;
  }
  std::lock_guard<std::mutex> hold(w.job.lock);
  // Ended without its window (the program is ending): still logged, no box.
  if (!w.reported && !w.job.success) reportImportFailure(owner, w.job.error, false);
  return w.job.success;
}

bool runBuildWindow(HWND owner, const std::wstring& gameFolder, std::string& error) {
  BuildWindow w;
  w.job.gameFolder = host::pathFromWide(gameFolder);
  w.job.generate = g_buildGenerateSeam;
  std::string failure = w.run(owner, L"Preparing the Game", 420, 104);
  if (!w.job.finished) w.job.cancel = true;
  if (w.worker.joinable()) w.worker.join();
  if (!w.startError.empty()) failure = w.startError;
  if (!failure.empty()) {
    error = failure;
    return false;
  }
  const bool ok = app::buildOutcome(w.job, error);
  error = app::boundText(error, app::kMessageTextBytes);
  return ok;
}
