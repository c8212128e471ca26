#pragma once
// The command line's one-shot jobs (--import, --import-to, --inspect, --selftest), shared by
// every front end of the program. They report through the log and their exit code only.

#include <string>
#include <vector>

namespace cart {

// Walks the arguments (the program's name not included) as the command line is read: options
// compared whole and case-sensitively, values consumed, an option without all its values skipped.
// The first one-shot option with its values runs; then exitCode holds 0 (success) or 1 and the
// result is true. False when there is none (exitCode untouched).
bool runOneShotJob(const std::vector<std::wstring>& args, int& exitCode);

}  // namespace cart
