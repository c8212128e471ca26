#pragma once
// Replacing a file whole: the new contents go to a temporary file beside it, which is renamed
// over the old one only once every byte is written, so a failed write leaves the old file (or
// none) and never a part of the new one.

#include "common.h"

#include <cstdio>
#include <functional>

// Writes the file at path through write(file), which returns false on a failed write. The
// temporary is path with ".tmp" appended; it is removed again on any failure. Returns true
// when the whole new file is in place.
bool replaceFile(const fs::path& path, const std::function<bool(std::FILE*)>& write);
