#pragma once
// The compiler processes of a build: their job, their environment, how many run at once, words
// for their exit codes and the one line a failed compile's output comes down to.

#include <string>
#include <vector>

#include "common.h"
#include "core/host/child.h"

// The variables the compiler never sees: they could redirect its includes, libraries or output.
extern const char* const kDroppedVariables[26];
// The program's environment without them, made on first use.
const host::ChildEnvironment* compilerEnvironment();

// The job holding every compiler of one build; null on failure with the reason in why.
host::ChildGroup* createCompilerJob(std::string& why);
// Starts the compiler, its output going to outputFile; null with a sentence in error.
host::Child* startCompiler(host::ChildGroup* job, const fs::path& program,
                           const std::string& arguments, const fs::path& workingFolder,
                           const fs::path& outputFile, std::string& error);

// How many compilers may run at once: TQ_BUILD_JOBS when above 0, else the smaller of the
// processors and one per 400 MiB of available memory (1 when the memory is unknown).
unsigned buildJobCount();
unsigned jobCountFor(const char* setting, bool memoryKnown, u64 availableMemory,
                     unsigned processors);
unsigned logicalProcessorCount();

std::string exitCodeText(u32 code);
// Logs the first 30 lines of the output and returns its first line with "error:", else its
// first non-empty line, else the exit code's words with a full stop.
std::string compilerOutputReport(const std::string& what, const fs::path& outputFile, u32 code);
