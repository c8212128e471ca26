#pragma once
// Paths and file routines of the module build. Every file operation of the build goes through
// longPath, so that Windows paths past 260 characters work; every path shown to the player goes
// through pathText.

#include <string>
#include <vector>

#include "common.h"

// The long form of a Windows path text: text is the path as given, normal its absolute and
// lexically normal form with backslashes (empty when it could not be made). Reserve counts
// characters that file names made later inside the folder will add.
std::wstring longPathText(const std::wstring& text, const std::wstring& normal, size_t reserve = 0);
// The path to hand to the system: longPathText on Windows, the path itself elsewhere.
fs::path longPath(const fs::path& path, size_t reserve = 0);

// The whole file; false (bytes untouched) when it cannot be opened, or on a read error.
bool readFile(const fs::path& path, std::vector<u8>& bytes);
// Creates or truncates the file and writes the bytes; true when all were written and closed.
bool writeFile(const fs::path& path, const std::string& text);
// The path for messages: UTF-8, with backslashes on Windows.
std::string pathText(const fs::path& path);
// Sixteen upper-case hexadecimal digits.
std::string hex16(u64 value);
// Trusts a file a child process wrote: opens it for writing (waiting a while for a process that
// still holds it) and flushes it. False with the system's reason in why.
bool waitForFile(const fs::path& path, std::string& why);
// Moves from over to, replacing it. False with the system's reason in why.
bool moveIntoPlace(const fs::path& from, const fs::path& to, std::string& why);
