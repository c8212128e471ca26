#include "core/host/path.h"

#include "core/host/host.h"

namespace host {

// Linux file names are bytes; UTF-8 by convention, so they pass unchanged.
std::filesystem::path pathFromUtf8(const std::string& text) { return std::filesystem::path(text); }

std::string pathToUtf8(const std::filesystem::path& path) { return path.string(); }

namespace {

// The length of the valid UTF-8 character at p (1 to 4), or 0.
size_t utf8Length(const unsigned char* p, size_t left, unsigned& cp) {
  const unsigned c = p[0];
  const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || len > left) return 0;
  cp = len == 1 ? c : c & (0x7F >> len);
  for (size_t k = 1; k < len; k++) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[k] & 0x3F);
  }
  static const unsigned kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0;
  return len;
}

}  // namespace

std::wstring argumentText(const std::string& bytes) {
  std::wstring out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size();) {
    unsigned cp = 0;
    const size_t len = utf8Length(p + i, bytes.size() - i, cp);
    if (len == 0) {
      out.push_back(wchar_t(0xDC00 + p[i]));
      i++;
    } else {
      out.push_back(wchar_t(cp));
      i += len;
    }
  }
  return out;
}

std::filesystem::path pathFromWide(const std::wstring& text) {
  // Carried bytes go back as they came; everything else is UTF-8.
  std::string bytes;
  std::wstring run;
  for (wchar_t wc : text) {
    const auto cp = static_cast<unsigned long>(wc);
    if (cp >= 0xDC80 && cp <= 0xDCFF) {
      bytes += wideToUtf8(run);
      run.clear();
      bytes.push_back(char(cp - 0xDC00));
    } else {
      run.push_back(wc);
    }
  }
  bytes += wideToUtf8(run);
  return std::filesystem::path(bytes);
}

}  // namespace host
