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
// Acts on one path (removes a folder with everything in it, or flushes a file or folder to the
// disk); sets ec when it could not.
using PathStep = std::function<void(const fs::path& path, std::error_code& ec)>;

struct ImportOptions {
  fs::path destination;
  ImportProgress progress;  // may be empty
  bool quiet = false;       // only changes the log line
  bool silent = false;      // no log line at all (the self-test's later cases)
  // Test seams for the file-system steps around the final swap, each empty for the real one:
  // the folder renames that put the new game folder in place and the old one aside and back,
  // removing a leftover, staging or old game folder, and flushing a written file or folder.
  // Tests make them fail, or stop part-way as a killed process would.
  RenameFolder renameFolder;
  PathStep removeFolder;
  PathStep syncPath;
};

// Imports the image into options.destination through a staging folder (destination +
// ".partial"), holding the lock file destination + ".lock" throughout, so that a second import
// into the same folder is refused. True: the game folder stands at the destination and info
// describes it. False: error holds one sentence for the player; the destination is as it was
// and no staging folder is left. A destination (or staging folder) that holds anything an
// import does not write is never deleted: the import is refused instead. An earlier import
// that was stopped part-way is recovered first (see recoverGameFolder).
bool import(const fs::path& image, Info& info, std::string& error, const ImportOptions& options);

// For whoever reads the game folder (the boot): when an import was stopped between its two
// final renames, the destination is missing and the old game stands complete in
// destination + ".old"; this puts it back. Does nothing while an import into the destination
// runs. True when it put a folder back.
bool recoverGameFolder(const fs::path& destination);

// The same with the options spelled out.
bool import(const fs::path& image, const ImportProgress& progress, Info& info, std::string& error,
            const fs::path& destination, bool quiet);

// Writes length bytes to a new file; true only when the open, every write and the close worked.
// ec: the system's reason otherwise.
bool writeWholeFile(const fs::path& path, const void* bytes, u64 length);
bool writeWholeFile(const fs::path& path, const void* bytes, u64 length, std::error_code& ec);

// True when dir is missing, empty, or holds only files an import writes (with or without
// game.ini: an import stopped part-way leaves such folders). Such a folder may be replaced;
// anything else belongs to the user.
bool isReplaceableGameFolder(const fs::path& dir);

// Bounds on sizes the image chooses, so that a damaged image cannot ask for unbounded memory:
// the largest ExeFS file, the largest RomFS block and the largest hash level (levels 1 and 2
// are held in memory; a 4 GiB RomFS in 4 KiB blocks needs a 32 MiB level 2).
inline constexpr u64 kMaxExeFsFile = u64(256) << 20;
inline constexpr unsigned kMaxBlockPower = 27;  // 128 MiB
inline constexpr u64 kMaxHashLevel = u64(256) << 20;

}  // namespace cart
