#pragma once
// The base of every dialog of the program: a small modal window built in code (no dialog
// resources), sized and centred over its owner in the owner's DPI, with the system's message
// font. While it runs, the owner is disabled and the thread's other messages (the main window's
// timer among them) keep being dispatched; the owner is enabled again however the window ends.
#include <windows.h>

#include <string>

// Set by the shell at start: pauses the game while a tool window is open (true on opening,
// false on closing; the calls always pair up).
extern void (*g_modalHook)(bool opening);
// Set by the shell at start to applySettings; when unset a change is only saved.
extern void (*g_settingsChanged)();

// Tells the shell that g_settings changed: the hook, or a plain save without one.
void settingsChanged();

class ToolWindow {
 public:
  HWND hwnd = nullptr;
  HFONT font = nullptr;
  HWND owner = nullptr;  // disabled while this window is open; null once enabled again
  int dpi = 96;

  ToolWindow() = default;
  ToolWindow(const ToolWindow&) = delete;
  ToolWindow& operator=(const ToolWindow&) = delete;
  virtual ~ToolWindow() {}

  // Creates the window with the given client size (96-dpi units) over owner (or none), runs it
  // modally and returns when it is gone. Returns an empty text when the window ran; otherwise
  // one sentence telling why it could not be opened: then no window or control is left, the
  // owner is enabled and the game no longer paused for it.
  std::string run(HWND ownerWindow, const wchar_t* caption, int width, int height);
  // Enables the owner again, then destroys the window; the modal loop ends.
  void close();

  // Scales a 96-dpi coordinate or size to this window's DPI.
  int scale(int value) const { return MulDiv(value, dpi, 96); }

  // Control factories: a child of the window at (x, y, w, h) in 96-dpi units, with the
  // window's font. Each returns the control, or null when it could not be made (then build
  // should return false; run also notices it).
  HWND addControl(const wchar_t* className, const wchar_t* text, int id, int x, int y, int w, int h,
                  DWORD style, DWORD exStyle = 0);
  HWND addLabel(const wchar_t* text, int x, int y, int w, int h);
  HWND addGroup(const wchar_t* text, int x, int y, int w, int h);
  HWND addButton(const wchar_t* text, int id, int x, int y, int w, int h, DWORD style);
  HWND addCheck(const wchar_t* text, int id, int x, int y, int w, bool checked);
  HWND addDropList(int id, int x, int y, int w, int h);  // h includes the dropped list
  HWND addEdit(const wchar_t* text, int id, int x, int y, int w, int h, DWORD extraStyle);

  // True while every control asked for so far was made: a window that starts a job checks it
  // first, as a window whose control failed is destroyed when build returns.
  bool controlsOk() const { return hwnd && !controlFailed_; }

  // Routes the window's messages to the subclass (the window class's procedure).
  static LRESULT CALLBACK windowProc(HWND, UINT, WPARAM, LPARAM);

 protected:
  // Creates the controls. False when the window cannot work (a control or a resource could
  // not be made); then no job may have been started, and run destroys the window and reports
  // the failure.
  virtual bool build() = 0;
  // WM_COMMAND of a control (never for Cancel, Esc or the close box, which close the window).
  virtual void command(int id, int code) {
    (void)id;
    (void)code;
  }
  // Sees every message first; true means handled, with *result returned.
  virtual bool message(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
    (void)msg;
    (void)wp;
    (void)lp;
    (void)result;
    return false;
  }

 private:
  void enableOwner();
  void destroy();
  bool ownFont_ = false;
  bool controlFailed_ = false;
  DWORD controlError_ = 0;
};

// The class name of every tool window ("CorvalaTool"): tests find the open one by it.
extern const wchar_t kToolWindowClass[];
