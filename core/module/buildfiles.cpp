/*
 * Turns paths into a form that Windows accepts beyond its usual length limit, and does the build's
 * file reads, writes, flushes and moves through it. The file routines report failure by their
 * return value, and the last two also pass on a reason in why.
 */
#include "core/module/buildfiles.h"

#include <cstdio>

#include "core/host/file.h"
#include "core/host/file_ops.h"
#include "core/host/path.h"

std::wstring longPathText(const std::wstring& text, const std::wstring& normal, size_t reserve) {
  // Text that already has the prefix skips the length test; its slashes are turned because Windows
  // does not convert them after \\?\.
  if (text.size() > 3 && text.compare(0, 4, L"\\\\?\\") == 0) {
    std::wstring s = text;
    for (wchar_t& c : s)
      if (c == L'/') c = L'\\';
    return s;
  }
  // With reserve 7 a normal form of 240 characters keeps the given text; with 8 it gets the
  // prefix.
  if (normal.empty() || normal.size() + reserve <= 247) return text;
  // \\server\share becomes \\?\UNC\server\share, so the two leading backslashes are dropped.
  if (normal.size() >= 2 && normal[0] == L'\\' && normal[1] == L'\\')
    return L"\\\\?\\UNC\\" + normal.substr(2);
  return L"\\\\?\\" + normal;
}

fs::path longPath(const fs::path& path, size_t reserve) {
#ifdef _WIN32
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  std::wstring normal;
  if (!ec) normal = abs.lexically_normal().make_preferred().wstring();
  return fs::path(longPathText(path.wstring(), normal, reserve));
#else
  (void)reserve;  // no length limit here
  return path;
#endif
}

bool readFile(const fs::path& path, std::vector<u8>& bytes) {
  std::FILE* f = host::openFile(longPath(path), "rb");
  if (!f) return false;
  bytes.clear();
  u8 chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool writeFile(const fs::path& path, const std::string& text) {
  std::FILE* f = host::openFile(longPath(path), "wb");
  if (!f) return false;
  const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose runs first so that the file is closed even after a short write; its result counts
  // because buffered bytes may fail only then.
  return std::fclose(f) == 0 && wrote;
}

std::string pathText(const fs::path& path) {
  std::string s = host::pathToUtf8(path);
#ifdef _WIN32
  for (char& c : s)
    if (c == '/') c = '\\';
#endif
  return s;
}

std::string hex16(u64 value) {
  char s[17];
  std::snprintf(s, sizeof s, "%016llX", static_cast<unsigned long long>(value));
  return s;
}

bool waitForFile(const fs::path& path, std::string& why) {
  return host::flushWrittenFile(longPath(path), why);
}

bool moveIntoPlace(const fs::path& from, const fs::path& to, std::string& why) {
  return host::moveReplacing(longPath(from), longPath(to), why);
}
