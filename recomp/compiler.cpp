/*
 * Starts the compiler processes of a build and puts their results into words. A build makes one
 * job with createCompilerJob, asks buildJobCount how many compilers may run side by side, and
 * starts each with startCompiler, which sends the output to a file and hands over the reduced
 * environment. When a compile fails, compilerOutputReport reads that file back, logs its beginning
 * and picks one line for the player, falling back on exitCodeText when the file says nothing.
 */
#include "recomp/compiler.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/host/cpu.h"
#include "core/host/memory_info.h"
#include "core/module/buildfiles.h"
#include "core/util/switches.h"

// The length is written out in the header's declaration and in compilerEnvironment's call as well,
// so a new name means changing the number in three places.
const char* const kDroppedVariables[26] = {"CPATH",
                                           "C_INCLUDE_PATH",
                                           "CPLUS_INCLUDE_PATH",
                                           "OBJC_INCLUDE_PATH",
                                           "OBJCPLUS_INCLUDE_PATH",
                                           "LIBRARY_PATH",
                                           "COMPILER_PATH",
                                           "GCC_EXEC_PREFIX",
                                           "CCC_OVERRIDE_OPTIONS",
                                           "INCLUDE",
                                           "LIB",
                                           "LIBPATH",
                                           "CL",
                                           "_CL_",
                                           "LINK",
                                           "_LINK_",
                                           "LLD_REPRODUCE",
                                           "CC_PRINT_OPTIONS",
                                           "CC_PRINT_OPTIONS_FILE",
                                           "CC_PRINT_HEADERS",
                                           "CC_PRINT_HEADERS_FILE",
                                           "CC_LOG_DIAGNOSTICS",
                                           "CC_LOG_DIAGNOSTICS_FILE",
                                           "CC_PRINT_PROC_STAT",
                                           "CC_PRINT_PROC_STAT_FILE",
                                           "CC_PRINT_INTERNAL_STAT"};

const host::ChildEnvironment* compilerEnvironment() {
  // Made once, freed at exit.
  static const std::unique_ptr<host::ChildEnvironment, void (*)(host::ChildEnvironment*)> env(
      host::makeChildEnvironment(kDroppedVariables, 26), host::freeChildEnvironment);
  // The static pointer keeps ownership: callers borrow the environment and must not free it.
  return env.get();
}

host::ChildGroup* createCompilerJob(std::string& why) { return host::createChildGroup(why); }

host::Child* startCompiler(host::ChildGroup* job, const fs::path& program,
                           const std::string& arguments, const fs::path& workingFolder,
                           const fs::path& outputFile, std::string& error) {
  // Tells a bad output file from a compiler that did not start, since the two need different
  // sentences.
  host::StartFailure failure;
  std::string why;
  // The working folder as it is: a process's current folder takes no long-path form.
  host::Child* child = host::startChild(job, program, arguments, workingFolder,
                                        longPath(outputFile), compilerEnvironment(), failure, why);
  if (child) return child;
  if (failure == host::StartFailure::Output)
    error = "Could not write " + pathText(outputFile) + ".";
  else error = "Could not start the compiler " + pathText(program) + " (" + why + ").";
  return nullptr;
}

// A positive setting wins outright and is not capped by processors or memory; "0" or text without
// a number makes atoi return 0 and falls through to the calculation. With 3 GiB available,
// 3221225472 / 419430400 gives 7 slots: 16 processors then run 7 compilers, 4 processors run 4.
unsigned jobCountFor(const char* setting, bool memoryKnown, u64 availableMemory,
                     unsigned processors) {
  if (setting) {
    const int n = std::atoi(setting);
    if (n > 0) return unsigned(n);
  }
  const u64 slots = memoryKnown ? availableMemory / 419430400u : 1;
  // Less than one slot of memory still has to run one compiler, or the build would not advance.
  if (slots == 0) return 1;
  return unsigned(slots < processors ? slots : processors);
}

unsigned logicalProcessorCount() { return host::processorCounts().logical; }

unsigned buildJobCount() {
  u64 available = 0;
  const bool known = host::availableMemory(available);
  return jobCountFor(switchText(Switch::BuildJobs), known, available, logicalProcessorCount());
}

// Known codes get words with the number behind them, others only the number. The text carries no
// full stop, because callers set it inside longer sentences.
std::string exitCodeText(u32 code) {
  char text[128];
  const char* words = nullptr;
#ifdef _WIN32
  switch (code) {
    case 0xC0000017u:
    case 0xC000012Du:
      words = "the PC ran out of memory";
      break;
    case 0xC000007Bu:
    case 0xC000012Fu:
      words = "the compiler could not start, one of its files is damaged";
      break;
    case 0xC0000135u:
      words = "the compiler could not start, a DLL it needs is missing";
      break;
    case 0xC0000139u:
      words = "the compiler could not start, one of its DLLs is of another version";
      break;
    case 0xC0000142u:
      words = "the compiler could not start";
      break;
    default:
      // The remaining codes from 0xC0000000 up are Windows error statuses, which a process ends
      // with when an exception kills it; smaller ones are ordinary exit codes.
      if (code >= 0xC0000000u) words = "the compiler crashed";
  }
  if (words) std::snprintf(text, sizeof text, "%s (exit code 0x%08lX)", words, (unsigned long)code);
#else
  // A signal: the compiler's own (its keeper's exit code 128 + N) or the keeper's.
  unsigned signal = 0;
  // The high bit marks a signal that ended the keeper, with its number in the low byte. Otherwise
  // 129 to 192 stand for signals 1 to 64, so 139 becomes signal 11 and 137 becomes signal 9.
  if (code & 0x80000000u) signal = code & 0xFF;
  else if (code > 128 && code < 128 + 65) signal = code - 128;
  if (signal == 9) words = "the compiler was killed, perhaps the PC ran out of memory";
  else if (signal) words = "the compiler crashed";
  if (words) std::snprintf(text, sizeof text, "%s (signal %u)", words, signal);
#endif
  if (!words) std::snprintf(text, sizeof text, "exit code %lu", (unsigned long)code);
  return text;
}

// Walks the output once, line by line. The walk goes on past the logged lines, since the first
// real error may come after a long run of warnings.
std::string compilerOutputReport(const std::string& what, const fs::path& outputFile, u32 code) {
  std::vector<u8> bytes;
  // An unreadable output file counts as empty, which leads to the exit code's words at the end.
  if (!readFile(outputFile, bytes)) bytes.clear();
  const std::string output(bytes.begin(), bytes.end());
  logf("build: the compiler's output for %s (%s, in %s):", what.c_str(), exitCodeText(code).c_str(),
       pathText(outputFile).c_str());
  std::string fallback, errorLine;
  bool haveFallback = false, haveError = false;
  size_t at = 0;
  for (int line = 0; at < output.size(); line++) {
    size_t end = output.find('\n', at);
    std::string text = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // A last line without a newline moves the position to the end, which stops the loop.
    at = end == std::string::npos ? output.size() : end + 1;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (line < 30) logf("  %s", text.c_str());
    if (!haveFallback && !text.empty()) {
      fallback = text;
      haveFallback = true;
    }
    // Matches "fatal error:" too, as that contains the same text.
    if (!haveError && text.find("error:") != std::string::npos) {
      errorLine = text;
      haveError = true;
    }
  }
  if (haveError) return errorLine;
  if (haveFallback) return fallback;
  return exitCodeText(code) + ".";
}
