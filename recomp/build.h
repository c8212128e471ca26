#pragma once
// The module build: turns the imported game's code into the game module (a DLL on Windows, a
// shared library with hidden visibility elsewhere) beside the game folder, incrementally, with
// the compilers of one build in one job, serialised between running copies by a lock file.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "common.h"
#include "core/module/module_file.h"
#include "recomp/analysis.h"
#include "recomp/codeimage.h"

// Written by the build, read by the window at any time.
struct BuildProgress {
  std::atomic<s32> stage{0};  // 0 to 6, see buildStageText
  std::atomic<s32> done{0};   // files compiled so far (stage 4)
  std::atomic<s32> total{0};  // files in the build (stage 4)
};

// What the sources step reports.
struct SourceStats {
  u32 functions = 0;
  u32 instructions = 0;
  u32 files = 0;
};

// The step that writes the generated C++ sources (".cpp" files) into the build's "gen" folder.
// This is the seam where the C++ generator plugs in; tests feed hand-written sources through
// it. False with a sentence in error.
using GenerateSources =
    std::function<bool(const CodeImage& image, const CodeAnalysis& analysis,
                       const fs::path& genFolder, SourceStats& stats, std::string& error)>;

// Builds the module of the game in gameFolder unless a matching one is there. True when a
// module that moduleMatches accepts is in place; else false with one sentence in error.
// generate empty: the program's own generator.
bool buildGameModule(const fs::path& gameFolder, BuildProgress* progress,
                     const std::atomic<bool>* cancel, std::string& error,
                     const GenerateSources& generate = {});
std::string buildStageText(const BuildProgress& progress);

// Removes a build folder unless TQ_KEEP_GEN is "1".
void removeBuildFolder(const fs::path& folder);
// Removes every "build-<16 hex digits>" folder whose lock no running copy holds.
void removeStaleBuildFolders(const fs::path& moduleFolder);

// Writes the kit files into the folder; false with a sentence in error.
bool writeKit(const fs::path& kitFolder, std::string& error);

// One compile unit of a build.
struct SourceEntry {
  std::string source;  // relative to the build folder, '/'-separated
  std::string object;  // "obj/<stem>.o"
  std::string args;
  u64 stampHash;
};
std::string stampPath(const SourceEntry& e);
std::string outputPath(const SourceEntry& e);
// The sources of the build folder in build order ("gen/*.cpp" sorted, the kit's module.cpp last)
// with their stamp hashes, and which of them need compiling. False with a sentence in error.
bool listSources(const fs::path& buildFolder, const std::string& compilerIdentity,
                 std::vector<SourceEntry>& sources, std::vector<size_t>& toCompile,
                 std::string& error);
