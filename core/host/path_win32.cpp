/*
 * Goes through UTF-16, the native form of Windows paths, so no conversion here depends on the
 * active code page.
 */
#include "core/host/path.h"

#include "core/host/host.h"

namespace host {

std::filesystem::path pathFromUtf8(const std::string& text) {
  return std::filesystem::path(utf8ToWide(text));
}

std::string pathToUtf8(const std::filesystem::path& path) { return wideToUtf8(path.wstring()); }

std::filesystem::path pathFromWide(const std::wstring& text) { return std::filesystem::path(text); }

std::wstring argumentText(const std::string& bytes) { return utf8ToWide(bytes); }

}  // namespace host
