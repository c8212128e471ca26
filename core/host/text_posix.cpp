/*
 * Converts between UTF-8 and wide text by hand, one code point per wchar_t, without the C locale.
 * Neither direction fails: what cannot be converted becomes U+FFFD.
 */
#include "core/host/text.h"

namespace host {

std::wstring utf8ToWide(const std::string& s) {
  std::wstring out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned c = p[i];
    // The lead byte's high bits give the length; a stray continuation byte or an impossible lead
    // gives 0.
    unsigned len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) {
      out.push_back(L'\xFFFD');
      i++;
      continue;
    }
    // Keeps the lead byte's payload bits: for length 3 the mask is 0x7F >> 3 = 0x0F.
    unsigned cp = len == 1 ? c : c & (0x7F >> len);
    bool ok = true;
    for (unsigned k = 1; k < len; k++) {
      if ((p[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    static const unsigned kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 would decode to 0, below the minimum 0x80), values past
    // Unicode's end and surrogates.
    if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
      out.push_back(L'\xFFFD');
      // Only one byte is skipped, so a valid character right after a broken lead survives: E2 41
      // gives U+FFFD and then A.
      i++;
      continue;
    }
    out.push_back(wchar_t(cp));
    i += len;
  }
  return out;
}

std::string wideToUtf8(const std::wstring& s) {
  std::string out;
  out.reserve(s.size());
  for (wchar_t wc : s) {
    auto cp = static_cast<unsigned long>(wc);
    // Surrogates and values past U+10FFFF have no UTF-8 form. A valid example is U+20AC, which
    // takes the three-byte branch and becomes E2 82 AC.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | cp >> 6));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | cp >> 12));
      out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | cp >> 18));
      out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace host
