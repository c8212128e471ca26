/*
 * Builds the kit record once from the built-in file table and derives a hash from its flags,
 * version text and files. That hash goes into the module's file name, so modules made with
 * different kits normally get different names.
 */
#include "core/module/kit.h"

#include <cstdio>

#include "core/host/host.h"

namespace {

constexpr char kModuleFlags[] =
    "-std=gnu++20 -O1 -DNDEBUG -w -fwrapv -ffp-contract=off -DTQ_GAME_MODULE";
// Names this version of the kit; changing it changes every kit hash.
constexpr char kKitVersion[] = "5f1c0e7a9b2d4c6e8a0b3d5f7e9c1a2b4d6f8e0a1c3e5b7d9f2a4c6e8b0d1f3a";
constexpr u32 kKitHashStart = 0x6B17C0DEu;

void fnv32(u32& h, const void* data, size_t size) {
  const u8* p = static_cast<const u8*>(data);
  for (size_t i = 0; i < size; i++) {
    h ^= p[i];
    h *= 16777619u;
  }
}

Kit makeKitInfo() {
  Kit kit;
  kit.flags = kModuleFlags;
  for (size_t i = 0; i < kKitSourceCount; i++) {
    const KitSource& s = kKitSources[i];
    kit.files.push_back(
        {s.path, std::string(reinterpret_cast<const char*>(s.data), s.size), u64(s.size)});
  }
  kit.hash = kitHash(kit.flags, kit.files);
  return kit;
}

}  // namespace

u32 kitHash(const std::string& flags, const std::vector<KitFile>& files) {
  u32 h = kKitHashStart;
  // The terminating zero is hashed too and marks where the flags end, so characters cannot move
  // between neighbouring strings unnoticed.
  fnv32(h, flags.c_str(), flags.size() + 1);
  fnv32(h, kKitVersion, sizeof kKitVersion);
  for (const KitFile& f : files) {
    fnv32(h, f.path.c_str(), f.path.size() + 1);
    // Low byte first whatever the host's byte order: length 0x1234 gives 34 12 00 00.
    const u8 len[4] = {u8(f.length), u8(f.length >> 8), u8(f.length >> 16), u8(f.length >> 24)};
    fnv32(h, len, 4);
    fnv32(h, f.text.data(), f.text.size());
  }
  return h;
}

const Kit& kitInfo() {
  static const Kit kit = makeKitInfo();
  return kit;
}

std::string moduleFileName(u64 madeFrom) {
  char name[64];
  std::snprintf(name, sizeof name, "game-%016llX-%08X%s", (unsigned long long)madeFrom,
                kitInfo().hash, host::kLibraryExtension);
  return name;
}

fs::path recompDir(const fs::path& gameFolder) {
  std::error_code ec;
  fs::path p = fs::absolute(gameFolder, ec);
  if (ec) p = gameFolder;
  p = p.lexically_normal();
  // "/games/a/" has an empty file name and its parent is "/games/a"; without this step recomp
  // would land inside the game folder.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();  // a trailing separator
  return p.parent_path() / "recomp";
}
