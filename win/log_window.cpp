// The log window. Every log line is queued by appendLogLine (g_logSink, any thread, inside
// logf's lock); the window's timer moves the queue into the text box five times a second, on
// the UI thread and outside the queue's lock. When the box is full its oldest lines go, so the
// newest always show.
#include "win/log_window.h"

#include <windows.h>
// After windows.h:
#include <commctrl.h>

#include "core/app/log_queue.h"
#include "win/shell.h"

namespace {

app::LogQueue g_logQueue;
HWND g_logWindow = nullptr;
HWND g_logEdit = nullptr;

std::string windowsError(const char* what) {
  return std::string(what) + " (Windows error " + std::to_string(GetLastError()) + ").";
}

// Start of the first whole line at or after index `from` of text (its length when none).
size_t nextLineStart(const std::wstring& text, size_t from) {
  if (from == 0) return 0;
  if (from >= text.size()) return text.size();
  if (from >= 2 && text[from - 2] == L'\r' && text[from - 1] == L'\n') return from;
  const size_t at = text.find(L"\r\n", from - 1);
  return at == std::wstring::npos ? text.size() : at + 2;
}

void moveQueuedText() {
  const std::string queued = app::takeLogText(g_logQueue);
  if (queued.empty() || !g_logEdit) return;
  std::wstring wide = widen(queued);
  const size_t limit = size_t(SendMessageW(g_logEdit, EM_GETLIMITTEXT, 0, 0));
  // More than the whole box takes: only its newest whole lines.
  if (wide.size() > limit) wide.erase(0, nextLineStart(wide, wide.size() - limit));
  size_t length = size_t(GetWindowTextLengthW(g_logEdit));
  if (const size_t trim = app::logBoxTrim(length, wide.size(), limit)) {
    std::wstring text(length + 1, L'\0');
    text.resize(size_t(GetWindowTextW(g_logEdit, text.data(), int(length + 1))));
    const size_t cut = nextLineStart(text, trim);
    SendMessageW(g_logEdit, EM_SETSEL, 0, LPARAM(cut));
    SendMessageW(g_logEdit, EM_REPLACESEL, FALSE, LPARAM(L""));
    length = size_t(GetWindowTextLengthW(g_logEdit));
  }
  SendMessageW(g_logEdit, EM_SETSEL, WPARAM(length), LPARAM(length));
  SendMessageW(g_logEdit, EM_REPLACESEL, FALSE, LPARAM(wide.c_str()));
}

LRESULT CALLBACK logEditProc(HWND edit, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  if (msg == WM_KEYDOWN && wp == VK_ESCAPE) {
    ShowWindow(g_logWindow, SW_HIDE);
    return 0;
  }
  return DefSubclassProc(edit, msg, wp, lp);
}

LRESULT CALLBACK logWindowProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      if (g_logEdit) MoveWindow(g_logEdit, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
      break;
    case WM_SETFOCUS:
      if (g_logEdit) SetFocus(g_logEdit);
      return 0;
    case WM_TIMER:
      moveQueuedText();
      return 0;
    case WM_CLOSE:
      ShowWindow(window, SW_HIDE);
      return 0;
    case WM_DESTROY:
      // With its owner at the program's end; a later toggle would make it afresh.
      if (window == g_logWindow) g_logWindow = g_logEdit = nullptr;
      break;
  }
  return DefWindowProcW(window, msg, wp, lp);
}

bool makeLogWindow(HWND owner, std::string& error) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = logWindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"CorvalaLog";
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    error = windowsError("The log window could not be made");
    return false;
  }
  HWND window =
      CreateWindowExW(WS_EX_TOOLWINDOW, L"CorvalaLog", L"Log", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                      CW_USEDEFAULT, 640, 360, owner, nullptr, instance, nullptr);
  if (!window) {
    error = windowsError("The log window could not be made");
    return false;
  }
  HWND edit = CreateWindowExW(
      0, L"EDIT", L"",
      WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE, 0, 0, 10,
      10, window, nullptr, instance, nullptr);
  if (!edit || !SetWindowSubclass(edit, logEditProc, 1, 0) || !SetTimer(window, 1, 200, nullptr)) {
    error = windowsError("The log window's text box could not be made");
    DestroyWindow(window);  // and its text box with it
    return false;
  }
  SendMessageW(edit, WM_SETFONT, WPARAM(GetStockObject(ANSI_FIXED_FONT)), TRUE);
  SendMessageW(edit, EM_LIMITTEXT, app::kLogBoxLimit, 0);
  g_logWindow = window;
  g_logEdit = edit;
  RECT client;
  GetClientRect(window, &client);
  MoveWindow(edit, 0, 0, client.right, client.bottom, TRUE);
  ShowWindow(window, SW_SHOW);
  return true;
}

}  // namespace

void appendLogLine(const char* line) { app::queueLogLine(g_logQueue, line); }

bool toggleLogWindow(HWND owner, std::string& error) {
  error.clear();
  if (!g_logWindow) return makeLogWindow(owner, error);
  ShowWindow(g_logWindow, IsWindowVisible(g_logWindow) ? SW_HIDE : SW_SHOW);
  return true;
}
