#include "core/host/path.h"

#include "core/host/host.h"

namespace host {

// Linux file names are bytes; UTF-8 by convention, so they pass unchanged.
std::filesystem::path pathFromUtf8(const std::string& text) { return std::filesystem::path(text); }

std::string pathToUtf8(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path pathFromWide(const std::wstring& text) {
  return std::filesystem::path(wideToUtf8(text));
}

}  // namespace host
