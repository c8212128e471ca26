#pragma once
// Code discovery: finds the game's functions (ARM and Thumb) from the entry point, extra
// entries and pointer candidates, in up to three passes until the Thumb switch helpers it
// relies on are stable. Also the extra entries and a report for the recompiler's authors.

#include <string>
#include <vector>

#include "common.h"
#include "recomp/analysis.h"
#include "recomp/codeimage.h"

// The built-in extra entries of a known build of the game (address | Thumb bit), by code hash;
// empty for any other hash.
std::vector<u32> builtinEntries(u64 codeHash);

// The built-in entries and those of "entries-<hash>.txt" in the module folder, ascending, each
// once. Each record of the file is a hexadecimal key and a decimal count; the first malformed
// record ends the reading.
std::vector<u32> extraEntries(const fs::path& moduleFolder, u64 codeHash);
// The entries file's name for a code hash.
std::string entriesFileName(u64 codeHash);

// Fills every field of `analysis` but `extra`, which it reads. Cannot fail: problems are data.
void analyzeCode(CodeAnalysis& analysis, const CodeImage& image);

// The report and the function list ("%08X arm|thumb <instructions>[ pointer][ indirect]").
std::string discoveryReport(const CodeAnalysis& analysis);
std::string functionList(const CodeAnalysis& analysis);
