#pragma once
// fs:USER: the game's archives (its RomFS, save data, extra data, the SD card), its files and
// directories; and the save data's folders on disk. Every archive but the RomFS is a folder
// under kernel::userFolder(). Game thread only.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/kernel/ipc.h"

namespace kernel {

constexpr u32 ResultFsNotFound = 0xC8804470;
constexpr u32 ResultFsReadOnly = 0xC8804464;
constexpr u32 ResultFsArchiveNotFound = 0xC8804465;
constexpr u32 ResultFsHostFailure = 0xC8804471;
constexpr u32 ResultFsExtDataNotFound = 0xC8804478;
constexpr u32 ResultFsDirectoryExists = 0xC82044B9;
constexpr u32 ResultFsFileExists = 0xC82044BE;
constexpr u32 ResultFsNotFormatted = 0xC8A04554;
constexpr u32 ResultFsBadPath = 0xE0E046BE;
// A file would grow past its archive's size (or kMaxFileSize), or the archive holds as many
// files or folders as it may.
constexpr u32 ResultFsNoSpace = 0xC86044CD;
// The game holds as many open files (or directories) as it may: the kernel's own answer for a
// resource at its limit.
constexpr u32 ResultFsTooManyOpen = 0xC860180C;

// The largest file of an archive that announces no size of its own (extra data, the SD card).
constexpr u64 kMaxFileSize = u64(256) << 20;
// The SD card, and all extra data together, hold at most this many bytes in files, and this
// many files and this many folders.
constexpr u64 kMaxAreaBytes = u64(1) << 30;
constexpr u64 kMaxAreaEntries = 65536;
// The largest save data a game may format, in bytes and in files or directories.
constexpr u64 kMaxSaveSize = u64(1) << 30;
constexpr u32 kMaxSaveEntries = 65536;
// Open files, and open directories, a game may hold at once.
constexpr int kMaxOpenFiles = 256;
constexpr int kMaxOpenDirectories = 256;
// The copies of earlier saves formatting keeps (the newest).
constexpr int kKeptFormatCopies = 3;
// Paths in requests are read up to this many bytes.
constexpr u32 kMaxPathBytes = 4096;

// A path as a request carries it: type 1 empty, 2 binary, 3 ASCII, 4 UTF-16.
struct FsPath {
  u32 type = 1;
  std::vector<u8> bytes;
};

// The path as UTF-8 text: ASCII without its zero bytes, UTF-16 up to its first zero unit;
// empty for the other types.
std::string pathText(const FsPath& path);
// True when a component of a game path may name a file on every host system: not "..", no
// separator, colon, control character or any of <>"|?*, no trailing dot or space, and no
// device name of Windows (CON, NUL, AUX, PRN, CONIN$, CONOUT$, COM0-9, LPT0-9 and COM or LPT
// with a superscript 1, 2 or 3; with or without an extension).
bool safeComponent(const std::string& component);
// The host path of a game path below root; false when the path is refused. An empty, binary
// or all-separator path resolves to root itself.
bool resolvePath(const fs::path& root, const FsPath& path, fs::path& out);

std::shared_ptr<Service> makeFs();
// At shutdown, before the services go: a clean stop (or the game ending its process) puts the
// save files the game still has open in the save, as a commit does; a failed game's unfinished
// writes are dropped.
void stopSaveData();
// Called at each step of putting save files in place ("journal in place" once the commit's
// journal is, "file in place" after each file) when set; tests stop the program there.
extern void (*g_saveStepHook)(const char* step);

// Save data on disk.

// The running title's save folder (save or save/TITLE under the user folder), settled at the
// first call with an empty cache and kept in it.
fs::path saveFolder(fs::path& savePath);
// Opens a host file, waiting up to about a second while another program holds it.
std::FILE* openWithRetry(const fs::path& path, const char* mode);
// The 16-byte formatted marker: total bytes, directories, files, duplicate flag.
struct SaveFormatInfo {
  u32 totalSize = 0, directories = 0, files = 0, duplicate = 0;
};
struct SaveStore;
// FormatSaveData's disk work: closes the save's open files, sets the old data aside (keeping the
// newest kKeptFormatCopies copies), makes an empty data folder and writes the marker. The
// result for the game.
u32 formatSaveData(SaveStore& store, u32 blocks, u32 directories, u32 files, u8 duplicate);
// GetFormatInfo's disk work: the marker's values, or ResultFsNotFormatted.
u32 getFormatInfo(fs::path& savePath, SaveFormatInfo& info);
// The folder of one extra-data archive: extdata/HIGHLOW.
fs::path extDataFolder(u32 low, u32 high);
struct Space;
// Create and remove one extra-data folder, kept within the extra data's space; the result.
u32 createExtSaveData(Space& space, u32 low, u32 high);
void deleteExtSaveData(Space& space, u32 low, u32 high);

// Writes the bytes to path whole through replaceFile (core/util/replace_file.h); when an old
// file is there, tries again for about a second while it fails (another program may hold
// it). False when the new file is not in place.
bool replaceFileBytes(const fs::path& path, const void* data, size_t size);

}  // namespace kernel
