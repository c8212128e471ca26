#pragma once
// Paths to and from text, the same on every system. fs::path's own conversions between wide
// and narrow text follow the C locale on Linux, where they throw for any name that is not
// ASCII; these never throw. On Windows the wide text is the path itself.

#include <filesystem>
#include <string>

namespace host {

// The path named by UTF-8 text, and a path as UTF-8 text (on Linux its bytes as they are).
std::filesystem::path pathFromUtf8(const std::string& text);
std::string pathToUtf8(const std::filesystem::path& path);
// The path named by wide text (a command-line argument).
std::filesystem::path pathFromWide(const std::wstring& text);
// A command-line argument as the system passed it (bytes on Linux, UTF-8 elsewhere) as wide
// text from which pathFromWide makes exactly the file name it spells. Linux names need not be
// UTF-8: a byte that is not part of a valid UTF-8 character is carried as U+DC00 + byte, a code
// point that no valid text holds.
std::wstring argumentText(const std::string& bytes);

}  // namespace host
