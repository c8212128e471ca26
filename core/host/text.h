#pragma once
// UTF-8 and the system's wide text. Declarations name nothing of any OS.

#include <string>

namespace host {

// UTF-8 <-> the system's wide text (see widen/narrow in common.h).
std::wstring utf8ToWide(const std::string& s);
std::string wideToUtf8(const std::wstring& s);

}  // namespace host
