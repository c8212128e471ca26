#pragma once
// Imports a decrypted cartridge image of the supported game into a game folder, checking every
// hash the image carries.

#include <functional>
#include <string>

#include "common.h"
#include "core/cart/info.h"

namespace cart {

// Progress: bytes done and total, and the stage; returning false stops the import.
using ImportProgress = std::function<bool(u64 done, u64 total, const std::string& stage)>;

// Puts a folder in place of another (a rename); sets ec when it could not.
using RenameFolder =
    std::function<void(const fs::path& from, const fs::path& to, std::error_code& ec)>;

struct ImportOptions {
  fs::path destination;
  ImportProgress progress;  // may be empty
  bool quiet = false;       // only changes the log line
  // Test seam: the folder renames that put the new game folder in place and the old one aside
  // and back; empty means the file system's own rename.
  RenameFolder renameFolder;
};

// Imports the image into options.destination through a staging folder (destination +
// ".partial"). True: the game folder stands at the destination and info describes it. False:
// error holds one sentence for the player; the destination is as it was and no staging folder
// is left. A destination (or staging folder) that holds anything an import does not write is
// never deleted: the import is refused instead.
bool import(const fs::path& image, Info& info, std::string& error, const ImportOptions& options);

// The same with the options spelled out.
bool import(const fs::path& image, const ImportProgress& progress, Info& info, std::string& error,
            const fs::path& destination, bool quiet);

// Writes length bytes to a new file; true only when the open, every write and the close worked.
bool writeWholeFile(const fs::path& path, const void* bytes, u64 length);

// True when dir is missing, empty, or holds only files an import writes (and game.ini, when
// needIni is set). Such a folder may be replaced; anything else belongs to the user.
bool isReplaceableGameFolder(const fs::path& dir, bool needIni);

// Bounds on sizes the image chooses, so that a damaged image cannot ask for unbounded memory:
// the largest ExeFS file, the largest RomFS block and the largest hash level (levels 1 and 2
// are held in memory; a 4 GiB RomFS in 4 KiB blocks needs a 32 MiB level 2).
inline constexpr u64 kMaxExeFsFile = u64(256) << 20;
inline constexpr unsigned kMaxBlockPower = 27;  // 128 MiB
inline constexpr u64 kMaxHashLevel = u64(256) << 20;

}  // namespace cart
