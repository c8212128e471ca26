/*
 * Converts between UTF-8 and UTF-16 with the Win32 calls, each run twice: once to measure, once to
 * fill.
 */
#include "core/host/text.h"

#include <windows.h>

namespace host {

std::wstring utf8ToWide(const std::string& s) {
  // The API treats a length of 0 as an error, so empty text is answered here.
  if (s.empty()) return {};
  // With an explicit length no terminator is counted, so n is exactly the size of the result.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
  return out;
}

std::string wideToUtf8(const std::wstring& s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace host
