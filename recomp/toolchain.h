#pragma once
// Finding the clang toolchain and the checks before a build: the toolchain's files, the length
// of the build's paths and the free disk space. Each failed check gives one sentence.

#include <string>
#include <system_error>
#include <vector>

#include "common.h"

struct Toolchain {
  fs::path folder;    // holds bin/ with the compiler
  fs::path compiler;  // clang++ (.exe on Windows), for compiling and linking
  // What the compile stamps record of the compiler: its path and version, so that objects from
  // a replaced compiler are not reused.
  std::string identity;
};

// The file name of the compiler driver on this system.
extern const char kCompilerName[];

// folder/bin holds the compiler.
bool hasCompiler(const fs::path& folder);
// The highest N of the bin/clang-N.exe files (as text), or empty; ec reports the listing.
std::string toolchainVersion(const fs::path& folder, std::error_code& ec);
// The files a Windows module build needs, relative, '/'-separated; empty without a version.
std::vector<std::string> requiredToolchainFiles(const fs::path& folder, std::error_code& ec);

// Windows: the "toolchain" folder beside the program, else the greatest "llvm-mingw-*" folder in
// the program's folder, its "toolchain" or "_toolchain" folder, else TQ_TOOLCHAIN.
// Elsewhere: TQ_TOOLCHAIN, else the "toolchain" folder beside the program, else the system's
// clang++. False with the missing-compiler sentence.
bool findToolchain(Toolchain& out, std::string& error);
// The same search from another program folder.
bool findToolchainFrom(const fs::path& programFolder, Toolchain& out, std::string& error);

// The file check, the path-length check and the disk check, in that order; the first failure
// gives the error.
bool checkToolchain(const Toolchain& toolchain, const fs::path& buildFolder,
                    const fs::path& modulePath, std::string& error);
// The path-length check alone (Windows limits), with the program's folder given.
bool checkPathLengths(const fs::path& programFolder, const fs::path& toolchainFolder,
                      const std::vector<std::string>& files, const fs::path& buildFolder,
                      const fs::path& modulePath, std::string& error);
// The disk check alone: at least 500 MiB available.
constexpr u64 kBuildDiskSpace = 524288000;
bool enoughDiskSpace(u64 available, const fs::path& moduleFolder, std::string& error);
