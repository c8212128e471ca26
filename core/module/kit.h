#pragma once
// The kit: the core runtime's headers and the module's side of the module interface, carried
// byte for byte inside the program, the flags every module source is compiled with, and the
// hash over both that every module is checked against.

#include <string>
#include <vector>

#include "common.h"

struct KitFile {
  std::string path;  // relative, '/'-separated
  std::string text;
  u64 length;
};

struct Kit {
  std::vector<KitFile> files;
  std::string flags;
  u32 hash;
};

// One row of the built-in file table (generated at build time from the source files).
struct KitSource {
  const char* path;
  const unsigned char* data;
  size_t size;
};
extern const KitSource kKitSources[];
extern const size_t kKitSourceCount;

// Made on first use, from any thread.
const Kit& kitInfo();
// The kit hash over the flags and the files' exact texts, in order (a 32-bit FNV-1a with the
// program's own start value and kit version).
u32 kitHash(const std::string& flags, const std::vector<KitFile>& files);
// "game-<madeFrom in 16 hex digits>-<kit hash in 8>" with the system's library extension.
std::string moduleFileName(u64 madeFrom);
// The folder "recomp" beside the game folder.
fs::path recompDir(const fs::path& gameFolder);
