// fs:USER: archives, the files and directories opened in them, and the paths that name them.
// Every archive but the RomFS is a host folder; game paths are resolved below it one component
// at a time, and a component no host system could take safely refuses the whole path.
#include "core/kernel/services/fs.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "core/host/file.h"
#include "core/host/file_ops.h"
#include "core/host/host.h"
#include "core/host/path.h"
#include "core/kernel/boot.h"
#include "core/kernel/services/fs_save.h"
#include "core/kernel/services/services.h"
#include "core/memory.h"

namespace kernel {

namespace {

constexpr u32 kRomfsId = 3;
constexpr u32 kRomfsId2 = 0x2345678E;
constexpr u32 kSaveDataId = 4;
constexpr u32 kSdmcId = 9;
// One listed entry in the game's memory: the name's 261 UTF-16 units fill 522 bytes from offset 0,
// two flag bytes sit at 0x21C and 0x21E, and the 64-bit size at 0x220 ends the entry at 0x228.
constexpr u32 kDirectoryEntrySize = 0x228;
constexpr u32 kDirectoryNameUnits = 261;

// Open files and directories of the game, against kMaxOpenFiles and kMaxOpenDirectories.
int g_openFiles = 0;
// Both counts follow the lifetime of the service objects: constructors add and destructors
// subtract. A Close command does not lower them; the last reference to the object going away does.
int g_openDirectories = 0;
// The save data of the running boot, for stopSaveData.
std::weak_ptr<SaveStore> g_liveStore;

// What a game's archive handle stands for. Space and save data are held by shared pointer, so
// every record of one area counts against the same totals, and a file opened through a record can
// outlive it.
struct ArchiveRecord {
  u32 id = 0;
  bool romfs = false;
  fs::path root;
  u64 maxFile = kMaxFileSize;       // the largest file it may hold
  std::shared_ptr<Space> space;     // what it holds in all (none for the RomFS)
  std::shared_ptr<SaveStore> save;  // the save data's open files (save data only)
};

// The service session itself. It keeps the open archives by handle and makes the save store and
// the two space counts only when an archive or a command first needs them.
struct Fs : Service {
  Fs() : Service("fs:USER") {}
  void handleRequest(Request& request) override;
  const char* commandName(u32 id) const override;
  // The save data, started (a stopped commit finished) at the first use of a boot.
  SaveStore& saveStore();
  Space& sdSpace();
  Space& extSpace();

  std::map<u64, ArchiveRecord> archives;
  // Counts up and is not reused, so a handle kept after CloseArchive cannot name an archive opened
  // later. Zero is not given out.
  u64 nextArchiveHandle = 1;
  fs::path savePath;
  std::shared_ptr<SaveStore> store;
  std::shared_ptr<Space> sd, ext;

  // On false the callers return at once without a reply of their own, so a refused buffer must
  // already have been dealt with by checkGameBuffer.
  bool copyPath(Request& request, u32 type, u32 size, u32 address, FsPath& out);
  // Takes the two command words of a handle, low word first. The pointer goes into the map and
  // stays valid until that handle is erased; an unknown handle gives null.
  const ArchiveRecord* archive(const u32* words) const;
  void openFile(Request& request, bool direct);

  // The commands.
  void acknowledge(Request& request);
  void answerOne(Request& request);
  void openFile(Request& request) { openFile(request, false); }
  void openFileDirectly(Request& request) { openFile(request, true); }
  void changePath(Request& request);
  void openDirectory(Request& request);
  void openArchiveCommand(Request& request);
  void controlArchive(Request& request);
  void closeArchive(Request& request);
  void archiveResource(Request& request);
  void getProgramLaunchInfo(Request& request);
  void getFormatInfoCommand(Request& request);
  void formatSaveDataCommand(Request& request);
  void createExtSaveDataCommand(Request& request);
  void deleteExtSaveDataCommand(Request& request);
  void getPriority(Request& request);
  void getMediaType(Request& request);
};

// One open file. Its bytes come either from `file`, which it owns and closes, or from `saved`,
// which is shared by the sessions that have the same save file open; openArchiveFile sets one of
// them, not both.
struct FileService : Service {
  explicit FileService(std::string name) : Service(std::move(name)) { ++g_openFiles; }
  ~FileService() override {
    if (file) std::fclose(file);
    --g_openFiles;
  }
  void handleRequest(Request& request) override;
  const char* commandName(u32 id) const override;
  u64 size() const;
  // The stream reads and writes go to; null (with the result in `result`) when there is none.
  std::FILE* stream(u32& result);
  void read(Request& request);
  void write(Request& request);
  void getSize(Request& request);
  void setSize(Request& request);
  void close(Request& request);
  void flush(Request& request);
  void getPriority(Request& request);

  std::FILE* file = nullptr;        // outside the save data
  std::shared_ptr<SaveFile> saved;  // in the save data
  // The length size() answers with when hostSize is false, as for the RomFS; otherwise the length
  // is asked of the host or taken from `saved`.
  u64 fixedSize = 0;
  bool readOnly = true;
  bool hostSize = true;
  u64 maxFile = kMaxFileSize;
  std::shared_ptr<Space> space;
};

struct DirectoryEntry {
  std::u16string name;
  bool folder = false;
  u64 size = 0;
};

// A listing taken whole when the directory is opened. Entries made or deleted afterwards do not
// change it, and `position` moves forward through it from one Read to the next.
struct DirectoryService : Service {
  DirectoryService() : Service("directory") { ++g_openDirectories; }
  ~DirectoryService() override { --g_openDirectories; }
  void handleRequest(Request& request) override;
  const char* commandName(u32 id) const override;
  void read(Request& request);
  void close(Request& request);

  std::vector<DirectoryEntry> entries;
  u64 position = 0;
};

// Low word first: {0x10, 0x1} gives 0x100000010. Each word is widened before the shift, because
// shifting a 32-bit value by 32 is undefined.
u64 word64(const u32* words) { return u64(words[0]) | u64(words[1]) << 32; }

// Encodes one code point as one to four bytes. U+20AC takes the three-byte branch and gives E2 82
// AC. Surrogates are not checked here; pathText replaces them before it calls.
void appendUtf8(std::string& out, u32 cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// A host file name as UTF-16 units.
std::u16string utf16Name(const fs::path& name) {
  // Where wchar_t has 32 bits, a character above U+FFFF arrives as one value and is split into a
  // pair: U+1F600 becomes D83D DE00. Where it has 16 bits the pair is already there, and each half
  // passes through the else branch.
  const std::wstring wide = widen(host::pathToUtf8(name));
  std::u16string out;
  for (wchar_t w : wide) {
    const u32 cp = u32(w);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

// Windows takes these names as devices in any folder and in any letter case, so opening one would
// not reach a file. Trailing spaces are cut first because Windows ignores them too.
bool isDeviceName(std::string base) {
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = char(std::toupper(u8(c)));
  if (base == "CON" || base == "NUL" || base == "AUX" || base == "PRN" || base == "CONIN$" ||
      base == "CONOUT$")
    return true;
  if (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0) return false;
  // A match on the three-letter prefix proves the string has at least three characters, so substr
  // cannot throw. Plain "COM" leaves an empty rest and is not a device.
  const std::string n = base.substr(3);
  // COM0 to COM9 and COM with a superscript 1, 2 or 3 (U+00B9, U+00B2, U+00B3), LPT alike.
  return (n.size() == 1 && n[0] >= '0' && n[0] <= '9') || n == "\xC2\xB9" || n == "\xC2\xB2" ||
         n == "\xC2\xB3";
}

// pathText gives no text for a type 2 path, so its first three words are logged in hex instead. A
// word the path is too short to hold shows as 0: with 8 bytes, the third is 00000000.
std::string logPathText(const FsPath& path) {
  if (path.type != 2) return pathText(path);
  u32 w[3] = {};
  for (size_t i = 0; i < 3; ++i)
    if (path.bytes.size() >= 4 * (i + 1)) w[i] = rd32(path.bytes.data() + 4 * i);
  char text[64];
  std::snprintf(text, sizeof text, "binary %08X %08X %08X", w[0], w[1], w[2]);
  return text;
}

void logOpen(const char* command, u32 archiveId, const FsPath& path, u32 result) {
  log("fs: %s archive 0x%X '%s' -> %08X", command, archiveId, logPathText(path).c_str(), result);
}

// Fills record for archive id and checks that the archive can be opened; the result.
u32 openArchive(Fs& fs, u32 id, const std::vector<u8>& pathBytes, ArchiveRecord& record) {
  record = ArchiveRecord{};
  record.id = id;
  std::error_code ec;
  switch (id) {
    case kRomfsId:
    case kRomfsId2:
      record.romfs = true;
      return 0;
    case kSaveDataId: {
      // The store is started before the test for "formatted", so that test sees the folder after
      // any stopped commit has been finished.
      SaveStore& store = fs.saveStore();
      record.root = store.data;
      if (!fs::exists(store.folder / "formatted", ec) || ec) return ResultFsNotFormatted;
      // The size and counts the game formatted the save with bound all it holds.
      record.save = store.shared_from_this();
      record.space = store.space;
      // No limit for a single file here: the save's own Space is what bounds it.
      record.maxFile = ~u64(0);
      fs::create_directories(record.root, ec);
      return 0;
    }
    case 6:
    case 7: {
      // The id of the extra data lies at byte offsets 4 and 8 of the binary path. A path too short
      // for a word gives 0 for it, so nothing is read past the end of the bytes.
      const u32 low = pathBytes.size() >= 8 ? rd32(pathBytes.data() + 4) : 0;
      const u32 high = pathBytes.size() >= 12 ? rd32(pathBytes.data() + 8) : 0;
      record.root = extDataFolder(low, high);
      // A missing extra data folder is an error the game can see, while the SD card's root below
      // is simply created.
      if (!fs::is_directory(record.root, ec)) return ResultFsExtDataNotFound;
      // Called for its effect: it makes fs.ext if this is the first use. Without it the record
      // could get a null space, which later code dereferences.
      fs.extSpace();
      record.space = fs.ext;
      return 0;
    }
    case kSdmcId:
      record.root = userFolder() / "sdmc";
      fs::create_directories(record.root, ec);
      fs.sdSpace();
      record.space = fs.sd;
      return 0;
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "fs:USER archive 0x%X", id);
      logMissing(text);
      return ResultFsArchiveNotFound;
    }
  }
}

// Opens a file of the archive into a new session in out; the result.
u32 openArchiveFile(const ArchiveRecord& record, const FsPath& path, u32 flags,
                    std::shared_ptr<Session>& out) {
  // Tested before anything on the host is touched, so an open refused for the count does not leave
  // a newly created file behind. The message is logged once per run of the program, the refusal is
  // returned each time.
  if (g_openFiles >= kMaxOpenFiles) {
    static bool logged = false;
    if (!logged)
      log("fs: the game holds %d open files, the most it may; it must close one to open another",
          kMaxOpenFiles);
    logged = true;
    return ResultFsTooManyOpen;
  }
  if (record.romfs) {
    std::FILE* f = host::openFile(gameFolder() / "romfs.bin", "rb");
    if (!f) return ResultFsNotFound;
    auto file = std::make_shared<FileService>("file romfs");
    file->file = f;
    u64 size = 0;
    host::fileLength(f, size);
    file->fixedSize = size;
    file->readOnly = true;
    // The length measured here answers every later size(), so reads of the RomFS do not ask the
    // host for it again.
    file->hostSize = false;
    out = openSession(file);
    return 0;
  }
  fs::path resolved;
  if (!resolvePath(record.root, path, resolved)) return ResultFsBadPath;
  // Bit 1 asks for writing and bit 2 for creating, independently. Flags 6 create and write; flags
  // 4 create a missing file but open it read-only; flags 1 need an existing file.
  const bool write = flags & 2, create = flags & 4;
  std::shared_ptr<SaveFile> saved;
  std::FILE* f = nullptr;
  // Save files go through the SaveStore, which shares one SaveFile between sessions and keeps
  // unfinished writes out of the save. No host stream is opened for them here, so `f` stays null.
  if (record.save) {
    const u32 result = record.save->open(resolved, create, saved);
    if (result != 0) return result;
  } else {
    std::error_code ec;
    if (!fs::is_regular_file(resolved, ec)) {
      if (!create) return ResultFsNotFound;
      // Creating a file does not create the folders above it; a missing parent refuses the open.
      if (!fs::is_directory(resolved.parent_path(), ec)) return ResultFsHostFailure;
      // Asks for room for no bytes and one more file. The space is set for every archive but the
      // RomFS, which has returned by now.
      if (!record.space->fits(0, 1)) return ResultFsNoSpace;
      std::FILE* made = host::openFile(resolved, "ab");  // never truncates what may appear
      if (!made) return ResultFsHostFailure;
      std::fclose(made);
      // Counted as soon as the file exists, before it is opened again, so the count holds even if
      // that second open fails.
      record.space->files += 1;
    }
    // Both modes need an existing file and neither truncates it, so opening for writing keeps the
    // old content.
    f = host::openFile(resolved, write ? "r+b" : "rb");
    if (!f) return ResultFsNotFound;
  }
  auto file = std::make_shared<FileService>("file " + pathText(path));
  file->file = f;
  file->saved = std::move(saved);
  file->readOnly = !write;
  file->hostSize = true;
  file->maxFile = record.maxFile;
  file->space = record.space;
  out = openSession(file);
  return 0;
}

// Copies the path out of the game's memory, at most kMaxPathBytes of it. A size of 0 succeeds with
// no bytes and does not look at the address; resolvePath then takes such a path as the archive's
// root.
bool Fs::copyPath(Request& request, u32 type, u32 size, u32 address, FsPath& out) {
  out.type = type;
  const u32 n = std::min(size, kMaxPathBytes);
  out.bytes.clear();
  if (n == 0) return true;
  // The range must be checked before memory::ptr is used on it, and with the clipped length, the
  // one that is really copied.
  if (!checkGameBuffer(*this, request, address, n)) return false;
  out.bytes.assign(memory::ptr(address), memory::ptr(address) + n);
  return true;
}

const ArchiveRecord* Fs::archive(const u32* words) const {
  auto it = archives.find(word64(words));
  return it == archives.end() ? nullptr : &it->second;
}

void Fs::openArchiveCommand(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 id = buf[1];
  FsPath path;
  if (!copyPath(request, 2, buf[3], buf[5], path)) return;
  ArchiveRecord record;
  const u32 result = openArchive(*this, id, path.bytes, record);
  log("fs: OpenArchive 0x%X -> %08X", id, result);
  if (result != 0) {
    reply(request, 1, 0, result);
    return;
  }
  const u64 handle = nextArchiveHandle++;
  archives[handle] = record;
  // The first number given to reply counts the result word and the plain words after it: 3 here
  // for the result and the two handle halves, 1 where only a result is sent.
  reply(request, 3, 0, 0);
  buf[2] = u32(handle);
  buf[3] = u32(handle >> 32);
}

// The direct form opens the archive into a local record that gets no handle and is gone on return.
// That works because the new file takes its own references to the space and the save file.
void Fs::openFile(Request& request, bool direct) {
  u32* buf = request.commandBuffer;
  FsPath path;
  u32 result = 0, archiveId = 0;
  std::shared_ptr<Session> session;
  if (direct) {
    FsPath archivePath;
    if (!copyPath(request, buf[3], buf[4], buf[10], archivePath)) return;
    ArchiveRecord record;
    archiveId = buf[2];
    const u32 flags = buf[7];
    result = openArchive(*this, archiveId, archivePath.bytes, record);
    if (result == 0) {
      // The second path is copied only once the archive has opened, so an archive error is
      // answered without looking at the file path's buffer.
      if (!copyPath(request, buf[5], buf[6], buf[12], path)) return;
      result = openArchiveFile(record, path, flags, session);
    }
  } else {
    const ArchiveRecord* record = archive(&buf[2]);
    if (!record) {
      reply(request, 1, 0, ResultFsArchiveNotFound);
      return;
    }
    const u32 flags = buf[6];
    if (!copyPath(request, buf[4], buf[5], buf[9], path)) return;
    archiveId = record->id;
    result = openArchiveFile(*record, path, flags, session);
  }
  logOpen(direct ? "OpenFileDirectly" : "OpenFile", archiveId, path, result);
  if (result != 0) {
    reply(request, 1, 0, result);
    return;
  }
  reply(request, 1, 2, 0);
  buf[2] = 0x10;
  buf[3] = addHandle(session);
}

// DeleteFile, DeleteDirectory, DeleteDirectoryRecursively, CreateFile and CreateDirectory.
void Fs::changePath(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 id = commandId(request);
  const ArchiveRecord* record = archive(&buf[2]);
  // Hides the free function of the same name, so that each refusal below is a single return
  // statement; the qualified call inside is what reaches the real one.
  auto reply = [&](u32 result) { kernel::reply(request, 1, 0, result); };
  if (!record || record->romfs) return reply(ResultFsBadPath);
  // Where the path's address lies depends on the words before it: CreateFile carries a 64-bit size
  // in words 7 and 8, which pushes its address to word 10; CreateDirectory has it in word 8 and
  // the deletes in word 7.
  const u32 address = id == 0x0808 ? buf[10] : id == 0x0809 ? buf[8] : buf[7];
  FsPath path;
  if (!copyPath(request, buf[4], buf[5], address, path)) return;
  fs::path resolved;
  // The archive's root itself is never created or deleted: one bad path would wipe a save.
  if (!resolvePath(record->root, path, resolved) || resolved == record->root)
    return reply(ResultFsBadPath);
  // Non-null here: openArchive sets a space for each archive it opens except the RomFS, which was
  // refused above.
  Space& space = *record->space;
  std::error_code ec;
  // A save file the game has open is not removed: on Windows it could not be, and elsewhere
  // its later writes would bring it back.
  if ((id == 0x0804 || id == 0x0806 || id == 0x0807) && record->save &&
      record->save->isOpen(resolved, id != 0x0804)) {
    log("fs: %s is not removed while the game has it (or a file in it) open",
        pathText(path).c_str());
    return reply(ResultFsHostFailure);
  }
  switch (id) {
    case 0x0804:
    case 0x0806: {
      // The status of the path itself, not of a link's target, so a link to a folder counts as a
      // file here and only the link is removed.
      const fs::file_status status = fs::symlink_status(resolved, ec);
      // Measured before the removal, since afterwards nothing is left to measure. A total of one
      // entry for a folder means just the folder itself, so it is empty.
      const Space before = usageOf(resolved);
      const bool folder = fs::is_directory(status);
      // DeleteFile and DeleteDirectory take a file or an empty folder.
      const bool removed =
          (!folder || before.files + before.folders == 1) && fs::remove(resolved, ec);
      if (removed) space.remove(before);
      if (id == 0x0804) return reply(removed ? 0 : ResultFsNotFound);
      return reply(0);
    }
    case 0x0807: {
      const Space before = usageOf(resolved);
      fs::remove_all(resolved, ec);
      // What went is the usage before less the usage after. If 5 files were there and 2 could not
      // be removed, 3 are taken off the total. The copy is needed because remove subtracts in
      // place.
      Space gone = before;
      gone.remove(usageOf(resolved));  // what could not be removed still counts
      space.remove(gone);
      return reply(0);
    }
    case 0x0808: {
      const u64 size = word64(&buf[7]);
      // Looks at the path without following links, so a link whose target is missing still counts
      // as existing and is not written through.
      if (fs::exists(fs::symlink_status(resolved, ec))) return reply(ResultFsFileExists);
      if (size > record->maxFile || !space.fits(size, 1)) return reply(ResultFsNoSpace);
      // In the save the file is made beside it and appears whole.
      const fs::path made = record->save ? record->save->pending / "new" : resolved;
      if (record->save) fs::create_directories(record->save->pending, ec);
      // Truncates, so a "new" left in the pending folder by an interrupted creation does not carry
      // its content into this file.
      std::FILE* f = host::openFile(made, "wb");
      if (!f) return reply(ResultFsHostFailure);
      const bool sized = size == 0 || host::setFileLength(f, size);
      // Closing can report a write error that was held back until then, so its result counts. It
      // also has to come before the move, because Windows does not normally rename an open file.
      const bool closed = std::fclose(f) == 0;
      std::string why;
      const bool placed = sized && closed &&
                          (made == resolved || (fs::is_directory(resolved.parent_path(), ec) &&
                                                host::moveReplacing(made, resolved, why)));
      // Outside the save `made` is the target itself. Deleting it is right even then, because the
      // test above found nothing at that path before this command created it.
      if (!placed) fs::remove(made, ec);  // no half-made file left behind
      if (record->save) record->save->tidy();
      if (!placed) return reply(ResultFsHostFailure);
      // The totals change only once the file is in its place with its full length, so the failures
      // above need nothing undone.
      space.bytes += size;
      space.files += 1;
      return reply(0);
    }
    case 0x0809:
      if (fs::exists(fs::symlink_status(resolved, ec))) return reply(ResultFsDirectoryExists);
      if (!space.fits(0, 0, 1)) return reply(ResultFsNoSpace);
      // Makes one level only. A missing parent sets `ec` and is answered as a host failure.
      fs::create_directory(resolved, ec);
      if (ec) return reply(ResultFsHostFailure);
      space.folders += 1;
      return reply(0);
  }
}

void Fs::openDirectory(Request& request) {
  u32* buf = request.commandBuffer;
  const ArchiveRecord* record = archive(&buf[1]);
  auto fail = [&] { reply(request, 1, 0, ResultFsHostFailure); };
  if (!record || record->romfs) return fail();
  FsPath path;
  if (!copyPath(request, buf[3], buf[4], buf[6], path)) return;
  fs::path resolved;
  std::error_code ec;
  if (!resolvePath(record->root, path, resolved) || !fs::is_directory(resolved, ec)) return fail();
  // Must come before the service is made, because its constructor already raises the count.
  if (g_openDirectories >= kMaxOpenDirectories) {
    static bool logged = false;
    if (!logged)
      log("fs: the game holds %d open directories, the most it may; it must close one to open "
          "another",
          kMaxOpenDirectories);
    logged = true;
    reply(request, 1, 0, ResultFsTooManyOpen);
    return;
  }
  auto directory = std::make_shared<DirectoryService>();
  for (fs::directory_iterator it(resolved, ec), end; !ec && it != end; it.increment(ec)) {
    DirectoryEntry entry;
    entry.name = utf16Name(it->path().filename());
    // A separate error code for each entry: the loop stops when `ec` is set, and one entry whose
    // type or size cannot be read must not end the listing. Such a size is given as 0.
    std::error_code e;
    entry.folder = it->is_directory(e);
    if (!entry.folder) {
      const u64 size = it->file_size(e);
      entry.size = e ? 0 : size;
      // A save file being written has the size the game gave it.
      if (record->save) record->save->openSize(it->path(), entry.size);
    }
    directory->entries.push_back(std::move(entry));
  }
  reply(request, 1, 2, 0);
  buf[2] = 0x10;
  buf[3] = addHandle(openSession(directory));
}

// GetSdmcArchiveResource and GetArchiveResource.
void Fs::archiveResource(Request& request) {
  u32* buf = request.commandBuffer;
  // Both commands get these same fixed numbers; the host's disk is not asked and the space counts
  // play no part.
  reply(request, 5, 0, 0);
  buf[2] = 512;
  buf[3] = 0x8000;
  buf[4] = 0x80000;
  buf[5] = 0x80000;
}

// The three paths are filled in before start() runs. The global pointer is weak, so it does not
// keep the store alive once the service and the records and files using it are gone.
SaveStore& Fs::saveStore() {
  if (!store) {
    store = std::make_shared<SaveStore>();
    store->folder = saveFolder(savePath);
    store->data = store->folder / "data";
    store->pending = store->folder / "pending";
    store->start();
    g_liveStore = store;
  }
  return *store;
}

// The SD card and the extra data are counted at their first use of a boot.
Space& Fs::sdSpace() {
  // Walking the host folder is done once; afterwards the commands that create, delete, write and
  // resize keep the total current. Files put there from outside during the run are not seen by it.
  if (!sd) {
    sd = std::make_shared<Space>(usageBelow(userFolder() / "sdmc"));
    sd->maxBytes = kMaxAreaBytes;
    sd->maxFiles = sd->maxFolders = kMaxAreaEntries;
  }
  return *sd;
}

// One total for everything below "extdata", so all extra data archives share a single limit rather
// than having one each.
Space& Fs::extSpace() {
  if (!ext) {
    ext = std::make_shared<Space>(usageBelow(userFolder() / "extdata"));
    ext->maxBytes = kMaxAreaBytes;
    ext->maxFiles = ext->maxFolders = kMaxAreaEntries;
  }
  return *ext;
}

void Fs::acknowledge(Request& request) { reply(request, 1, 0, 0); }

// IsSdmcDetected, IsSdmcWritable and CardSlotIsInserted: yes.
void Fs::answerOne(Request& request) {
  reply(request, 2, 0, 0);
  request.commandBuffer[2] = 1;
}

// Only action 0 does anything. For an archive with no save data, or a handle that is not open,
// there is nothing to commit and the answer is 0.
void Fs::controlArchive(Request& request) {
  u32* buf = request.commandBuffer;
  u32 result = 0;
  if (buf[3] == 0) {
    const ArchiveRecord* record = archive(&buf[1]);
    // The save's changed files reach it all at once.
    if (record && record->save && !record->save->commit()) result = ResultFsHostFailure;
    log("fs: archive 0x%X committed", record ? record->id : 0);
  }
  reply(request, 1, 0, result);
}

// Files and directories opened through the archive stay usable, since they hold what they need
// themselves. Erasing an unknown handle does nothing.
void Fs::closeArchive(Request& request) {
  archives.erase(word64(&request.commandBuffer[1]));
  reply(request, 1, 0, 0);
}

void Fs::getProgramLaunchInfo(Request& request) {
  u32* buf = request.commandBuffer;
  reply(request, 5, 0, 0);
  buf[2] = u32(g_titleId);
  buf[3] = u32(g_titleId >> 32);
  buf[4] = 2;  // game card
  buf[5] = 0;
}

// A failed lookup sends the result alone; the four values follow only when they were found.
void Fs::getFormatInfoCommand(Request& request) {
  u32* buf = request.commandBuffer;
  SaveFormatInfo info;
  const u32 result = getFormatInfo(savePath, info);
  if (result != 0) {
    reply(request, 1, 0, result);
    return;
  }
  reply(request, 5, 0, 0);
  buf[2] = info.totalSize;
  buf[3] = info.directories;
  buf[4] = info.files;
  buf[5] = info.duplicate;
}

void Fs::formatSaveDataCommand(Request& request) {
  u32* buf = request.commandBuffer;
  // The argument words are read and the format is done before reply runs, so the answer cannot
  // overwrite words that are still needed. Only the low byte of word 9 is passed on.
  reply(request, 1, 0, formatSaveData(saveStore(), buf[4], buf[5], buf[6], u8(buf[9])));
}

void Fs::createExtSaveDataCommand(Request& request) {
  u32* buf = request.commandBuffer;
  // extSpace() is evaluated before the folder is made, so a first count is of the state before the
  // change. The delete command below relies on the same order.
  reply(request, 1, 0, createExtSaveData(extSpace(), buf[2], buf[3]));
}

void Fs::deleteExtSaveDataCommand(Request& request) {
  u32* buf = request.commandBuffer;
  deleteExtSaveData(extSpace(), buf[2], buf[3]);
  reply(request, 1, 0, 0);
}

// SetPriority is only acknowledged and stores nothing, so the answer is always 0.
void Fs::getPriority(Request& request) {
  reply(request, 2, 0, 0);
  request.commandBuffer[2] = 0;
}

void Fs::getMediaType(Request& request) {
  reply(request, 2, 0, 0);
  request.commandBuffer[2] = 2;  // game card
}

// Dispatch and command names both come from this table. The type of its function field picks the
// one-argument openFile from the two overloads. Five ids lead to changePath, which tells them
// apart by the id, so a new id given to it needs a case there.
constexpr Command<Fs> kFsCommands[] = {
    {0x0801, "Initialize", &Fs::acknowledge},
    {0x0802, "OpenFile", &Fs::openFile},
    {0x0803, "OpenFileDirectly", &Fs::openFileDirectly},
    {0x0804, "DeleteFile", &Fs::changePath},
    {0x0806, "DeleteDirectory", &Fs::changePath},
    {0x0807, "DeleteDirectoryRecursively", &Fs::changePath},
    {0x0808, "CreateFile", &Fs::changePath},
    {0x0809, "CreateDirectory", &Fs::changePath},
    {0x080B, "OpenDirectory", &Fs::openDirectory},
    {0x080C, "OpenArchive", &Fs::openArchiveCommand},
    {0x080D, "ControlArchive", &Fs::controlArchive},
    {0x080E, "CloseArchive", &Fs::closeArchive},
    {0x0814, "GetSdmcArchiveResource", &Fs::archiveResource},
    {0x0817, "IsSdmcDetected", &Fs::answerOne},
    {0x0818, "IsSdmcWritable", &Fs::answerOne},
    {0x0821, "CardSlotIsInserted", &Fs::answerOne},
    {0x082F, "GetProgramLaunchInfo", &Fs::getProgramLaunchInfo},
    {0x0845, "GetFormatInfo", &Fs::getFormatInfoCommand},
    {0x0849, "GetArchiveResource", &Fs::archiveResource},
    {0x084C, "FormatSaveData", &Fs::formatSaveDataCommand},
    {0x0851, "CreateExtSaveData", &Fs::createExtSaveDataCommand},
    {0x0852, "DeleteExtSaveData", &Fs::deleteExtSaveDataCommand},
    {0x0861, "InitializeWithSdkVersion", &Fs::acknowledge},
    {0x0862, "SetPriority", &Fs::acknowledge},
    {0x0863, "GetPriority", &Fs::getPriority},
    {0x0868, "GetMediaType", &Fs::getMediaType},
};
static_assert(uniqueCommandIds(kFsCommands));

void Fs::handleRequest(Request& request) {
  if (!dispatchCommand(*this, kFsCommands, request)) replyUnknown(request, 1);
}

const char* Fs::commandName(u32 id) const { return commandNameIn(kFsCommands, id); }

// For a save file the shared length is used, so a session sees at once what another session wrote
// to the same file. If the host cannot tell the length, it counts as 0.
u64 FileService::size() const {
  if (saved) return saved->size;
  if (!hostSize) return fixedSize;
  u64 n = 0;
  return host::fileLength(file, n) ? n : 0;
}

// Outside the save data `result` is left as it was, because openArchiveFile only makes such a
// service once its stream is open.
std::FILE* FileService::stream(u32& result) {
  if (!saved) return file;
  // The file belonged to data that a format has since dropped. Reads, writes and resizes through
  // this session all fail from then on, and the message appears once for each such file.
  if (saved->gone) {
    if (!saved->goneLogged)
      log("fs: %s: the save data was formatted since it was opened", name.c_str());
    saved->goneLogged = true;
    result = ResultFsNotFound;
    return nullptr;
  }
  if (!saved->file) result = ResultFsHostFailure;
  return saved->file;
}

void FileService::write(Request& request) {
  u32* buf = request.commandBuffer;
  const u64 offset = word64(&buf[1]);
  const u32 size = buf[3], address = buf[6];
  auto refuse = [&](u32 result) { reply(request, 2, 0, result); };
  if (readOnly) return refuse(ResultFsReadOnly);
  // Files stay within their archive's size, so a game cannot fill the player's disk.
  if (offset > maxFile || size > maxFile - offset) return refuse(ResultFsNoSpace);
  u32 result = 0;
  std::FILE* f = stream(result);
  if (!f) return refuse(result);
  // The sum cannot wrap, because the check above has kept offset plus size within maxFile.
  const u64 before = this->size(), end = offset + size;
  // Only growth needs room. With 100 bytes in the file, 50 written at offset 80 end at 130, so
  // room for 30 is asked; a write inside the file passes even when the space is full.
  if (space && end > before && !space->fits(end - before)) return refuse(ResultFsNoSpace);
  if (size > 0 && !checkGameBuffer(*this, request, address, size)) return;
  if (saved && size > 0) {
    // The copy must exist before the first byte is written, so that the file in the save stays
    // whole. It can replace the stream, which is why `f` is taken again below.
    if (!saved->store->makeCopy(*saved)) return refuse(ResultFsHostFailure);
    f = saved->file;
  }
  size_t written = 0;
  if (size > 0 && host::seekFile(f, offset))
    written = std::fwrite(memory::ptr(address), 1, size, f);
  // Flushed at once so that a full disk shows in this command's answer, and so that the length
  // asked of the host below covers the new bytes.
  const bool flushed = size == 0 || std::fflush(f) == 0;
  u64 after = before;
  if (saved) {
    // Only bytes that were really written extend the file: with 100 before, 20 written at offset
    // 10 leave 100, and 50 at offset 80 make 130.
    if (written > 0) saved->size = after = std::max(before, offset + written);
  } else {
    after = this->size();
  }
  // Charged by the growth that happened, not by the size asked for, so a short write does not use
  // up room it never took.
  if (space && after > before) space->bytes += after - before;
  reply(request, 2, 2, written == size && flushed ? 0 : ResultFsHostFailure);
  buf[2] = u32(written);
  buf[3] = size << 4 | 0xA;
  buf[4] = address;
}

void FileService::setSize(Request& request) {
  u32* buf = request.commandBuffer;
  const u64 n = word64(&buf[1]);
  u32 result = 0;
  if (!readOnly) {
    std::FILE* f = stream(result);
    const u64 before = f ? this->size() : 0;
    // The order of this chain matters. With no stream, `result` is already set; then room is
    // checked, then the copy is made, and only then is the length changed, on saved->file since
    // makeCopy may have replaced it.
    if (!f) {
    } else if (n > maxFile || (space && n > before && !space->fits(n - before))) {
      result = ResultFsNoSpace;
    } else if (saved && !saved->store->makeCopy(*saved)) {
      result = ResultFsHostFailure;
    } else if (!host::setFileLength(saved ? saved->file : f, n)) {
      result = ResultFsHostFailure;
    } else {
      if (saved) saved->size = n;
      if (space && n > before) space->bytes += n - before;
      // Shrinking gives the room back: from 1000 bytes to 400 returns 600, with no change to the
      // number of files or folders.
      if (space && n < before) space->remove(Space{before - n, 0, 0});
    }
  }
  reply(request, 1, 0, result);
}

void FileService::read(Request& request) {
  u32* buf = request.commandBuffer;
  const u64 offset = word64(&buf[1]);
  const u32 size = buf[3], address = buf[5];
  u32 result = 0;
  std::FILE* f = stream(result);
  if (!f) {
    reply(request, 1, 0, result);
    return;
  }
  const u64 total = this->size();
  u64 n = 0, count = 0;
  // Reading past the end is not an error. With 100 bytes in the file, 64 asked at offset 90 give
  // 10, and an offset of 100 or more gives 0. The order of the tests keeps the subtraction from
  // wrapping.
  if (offset < total) n = std::min<u64>(size, total - offset);
  if (n > 0) {
    // Only the bytes that will be filled are checked, so a game may ask for more than is left
    // without the whole range being tested.
    if (!checkGameBuffer(*this, request, address, n)) return;
    // The seek is needed even for consecutive reads: sessions on one save file share its stream,
    // and C requires a repositioning between writing and reading on such a stream.
    if (host::seekFile(f, offset)) count = std::fread(memory::ptr(address), 1, n, f);
  }
  reply(request, 2, 2, 0);
  // This word carries the size that was asked for; how much was read is in the word before it.
  buf[2] = u32(count);
  buf[3] = size << 4 | 0xC;
  buf[4] = address;
}

void FileService::getSize(Request& request) {
  const u64 n = size();
  reply(request, 3, 0, 0);
  request.commandBuffer[2] = u32(n);
  request.commandBuffer[3] = u32(n >> 32);
}

void FileService::close(Request& request) {
  // A writer closing a save file puts what was written in the save, whole (a reader's close
  // leaves another session's writes where they are).
  u32 result = 0;
  // After a format the file must not be published, or the old content would come back into the new
  // save.
  if (saved && !readOnly && !saved->gone && !saved->store->publish(*saved))
    result = ResultFsHostFailure;
  // Only flushed: the destructor closes the stream, when the last reference to the session's
  // service is gone.
  if (file) std::fflush(file);
  reply(request, 1, 0, result);
}

// Flush, and SetPriority, which flushes as well.
void FileService::flush(Request& request) {
  // A save file is not put in the save by this; that takes a writer's Close or a commit.
  if (file) std::fflush(file);
  if (saved && saved->file) std::fflush(saved->file);
  reply(request, 1, 0, 0);
}

void FileService::getPriority(Request& request) {
  reply(request, 2, 0, 0);
  request.commandBuffer[2] = 0;
}

// These ids overlap with those of fs:USER but mean other things: 0x0802 is OpenFile there and Read
// here. The session a request arrives on decides which table is used.
constexpr Command<FileService> kFileCommands[] = {
    {0x0802, "Read", &FileService::read},
    {0x0803, "Write", &FileService::write},
    {0x0804, "GetSize", &FileService::getSize},
    {0x0805, "SetSize", &FileService::setSize},
    {0x0808, "Close", &FileService::close},
    {0x0809, "Flush", &FileService::flush},
    {0x080A, "SetPriority", &FileService::flush},
    {0x080B, "GetPriority", &FileService::getPriority},
};
static_assert(uniqueCommandIds(kFileCommands));

void FileService::handleRequest(Request& request) {
  if (!dispatchCommand(*this, kFileCommands, request)) replyUnknown(request, 1);
}

const char* FileService::commandName(u32 id) const { return commandNameIn(kFileCommands, id); }

void DirectoryService::read(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 count = buf[1], address = buf[3];
  // `position` cannot pass the number of entries, since it moves by at most this `n`, so the
  // subtraction does not wrap. At the end `n` is 0, and that count tells the game there is no
  // more.
  const u64 n = std::min<u64>(count, entries.size() - position);
  // The whole range is checked once before any entry is written, so a refused buffer leaves
  // `position` where it was and no entry is skipped.
  if (n > 0 && !checkGameBuffer(*this, request, address, n * kDirectoryEntrySize)) return;
  for (u64 i = 0; i < n; ++i) {
    const DirectoryEntry& e = entries[position++];
    u8* p = memory::ptr(u32(address + i * kDirectoryEntrySize));
    // Clears what the fields below do not set. It also ends the name with zeros: even 261 units
    // stop at 0x20A, short of the first flag at 0x21C.
    std::memset(p, 0, kDirectoryEntrySize);
    const size_t units = std::min<size_t>(e.name.size(), kDirectoryNameUnits);
    for (size_t u = 0; u < units; ++u) {
      // Written byte by byte, low byte first, so the game's layout does not depend on the host's
      // byte order. The size below is done the same way.
      p[2 * u] = u8(e.name[u]);
      p[2 * u + 1] = u8(e.name[u] >> 8);
    }
    p[0x21C] = e.folder ? 1 : 0;
    p[0x21E] = e.folder ? 0 : 1;
    const u64 size = e.folder ? 0 : e.size;
    for (int b = 0; b < 8; ++b) p[0x220 + b] = u8(size >> (8 * b));
  }
  reply(request, 2, 2, 0);
  buf[2] = u32(n);
  // Built from the count asked for; the number of entries delivered is in the word before it.
  buf[3] = (count * kDirectoryEntrySize) << 4 | 0xC;
  buf[4] = address;
}

// The listing stays until the last handle to it is closed.
void DirectoryService::close(Request& request) { reply(request, 1, 0, 0); }

constexpr Command<DirectoryService> kDirectoryCommands[] = {
    {0x0801, "Read", &DirectoryService::read},
    {0x0802, "Close", &DirectoryService::close},
};
static_assert(uniqueCommandIds(kDirectoryCommands));

void DirectoryService::handleRequest(Request& request) {
  if (!dispatchCommand(*this, kDirectoryCommands, request)) replyUnknown(request, 1);
}

const char* DirectoryService::commandName(u32 id) const {
  return commandNameIn(kDirectoryCommands, id);
}

}  // namespace

// Turns a path into UTF-8. Type 3 is taken byte by byte with zero bytes left out wherever they
// are; type 4 is UTF-16 and stops at its first zero unit, ignoring an odd last byte. Other types
// give an empty text, which resolvePath treats as the root.
std::string pathText(const FsPath& path) {
  std::string text;
  if (path.type == 3) {
    for (u8 b : path.bytes)
      if (b != 0) text += char(b);
  } else if (path.type == 4) {
    for (size_t i = 0; i + 1 < path.bytes.size(); i += 2) {
      u32 unit = rd16(path.bytes.data() + i);
      if (unit == 0) break;
      // Joins a surrogate pair if the second half is there: D83D and DE00 give 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600. The index then moves past the second half as well.
      if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < path.bytes.size()) {
        const u32 low = rd16(path.bytes.data() + i + 2);
        if (low >= 0xDC00 && low < 0xE000) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      // Replaced with U+FFFD so that the text stays valid UTF-8.
      if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;  // an unpaired surrogate
      appendUtf8(text, unit);
    }
  }
  return text;
}

// The rules are those of the strictest host, so a name is accepted or refused alike on all of
// them. Bytes from 0x80 up pass, which lets names in other scripts through.
bool safeComponent(const std::string& c) {
  if (c.empty() || c == "..") return false;
  for (char ch : c) {
    const u8 b = u8(ch);
    if (b < 0x20 || b == 0x7F) return false;
    // strchr would also match a zero byte, the end of its list, but the control character test
    // above has already refused that. The colon matters on Windows, where it can name a drive or a
    // stream within a file.
    if (std::strchr("/\\:<>\"|?*", ch)) return false;
  }
  // Windows drops trailing dots and spaces, so "save." and "save" would be one file there and two
  // elsewhere.
  if (c.back() == '.' || c.back() == ' ') return false;
  // Only the part before the first dot is tested, because "con.txt" is still the device on
  // Windows.
  return !isDeviceName(c.substr(0, c.find('.')));
}

// Works on the text alone and does not look at the disk. Empty parts and "." are skipped, so
// "/a//b/." gives a/b below the root, while ".." refuses the path rather than going up. `out` is
// set only on success.
bool resolvePath(const fs::path& root, const FsPath& path, fs::path& out) {
  const std::string text = pathText(path);
  fs::path result = root;
  size_t start = 0;
  for (;;) {
    const size_t slash = text.find('/', start);
    const std::string component =
        text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!component.empty() && component != ".") {
      if (!safeComponent(component)) return false;
      // A checked component holds no separator or colon, so appending it cannot replace the root
      // the way an absolute path would.
      result /= host::pathFromUtf8(component);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // Belt and braces: whatever the components were, the result lies below the root.
  const fs::path relative = result.lexically_normal().lexically_relative(root.lexically_normal());
  // The root itself comes out as "." and is accepted, which openDirectory needs to list it;
  // changePath therefore has its own test against the root.
  if (relative.empty() || *relative.begin() == "..") return false;
  out = result;
  return true;
}

std::shared_ptr<Service> makeFs() { return std::make_shared<Fs>(); }

void stopSaveData() {
  auto store = g_liveStore.lock();
  // The pointer is empty when the save data was not used in this boot or its store is already
  // gone; there is nothing to commit then.
  if (!store) return;
  // A game that ends its own process stops as cleanly as one the player stops.
  const bool failed = g_state && g_state->stopped && !g_state->endedByGame;
  // A run that was stopped by something other than the game's own end may have left its files half
  // done, so its changes are not committed.
  if (failed) {
    store->dropChanges = true;
    return;
  }
  store->commit();
}

}  // namespace kernel
