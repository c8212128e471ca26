#include "core/cart/import.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "core/cart/decompress.h"
#include "core/cart/image.h"
#include "core/game.h"
#include "core/host/file.h"
#include "core/host/lock.h"
#include "core/host/path.h"
#include "core/util/sha256.h"

namespace cart {

namespace {

// Every failure of the import is one of these, thrown where it is found and turned into the
// caller's error text in one place.
struct ImportError {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw ImportError{message}; }

const char* const kImportFiles[] = {"exheader.bin", "code.bin",  "icon.bin", "banner.bin",
                                    "logo.bin",     "romfs.bin", "game.ini"};

struct IvfcLevel {
  u64 size = 0;
  u64 blockSize = 1;
  u64 offset = 0;
};

// The IVFC header at the start of the RomFS region, and the three levels it places.
struct Ivfc {
  static constexpr u64 kHeaderBytes = 0x60;  // the master hash follows
  u64 masterHashSize = 0;
  IvfcLevel level1, level2, level3;
};

using BlockSink = std::function<void(const u8* bytes, u64 length)>;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

std::string pathText(const fs::path& p) { return host::pathToUtf8(p); }

// The absolute, normalised form of a folder's path, without trailing separators (which would
// otherwise put the staging folder inside the destination).
fs::path absoluteNormal(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  a = (ec ? p : a).lexically_normal();
  while (!a.has_filename() && a.has_relative_path()) a = a.parent_path();
  return a;
}

fs::path withSuffix(fs::path p, const char* suffix) {
  p += suffix;
  return p;
}

u64 alignUpSat(u64 x, u64 b) {
  u64 r = x % b;
  return r == 0 ? x : addSat(x, b - r);
}

// The SHA-256 of length bytes of the image at offset, read in pieces (the length is the image's
// choice); false when they cannot be read.
bool hashImageRange(ImageReader& reader, u64 offset, u64 length, u8 digest[32]) {
  Sha256 state;
  sha256Init(state);
  std::vector<u8> piece(std::min<u64>(length, 1048576));
  for (u64 at = 0; at < length; at += piece.size()) {
    const u64 n = std::min<u64>(piece.size(), length - at);
    if (!reader.read(addSat(offset, at), piece.data(), n)) return false;
    sha256Update(state, piece.data(), size_t(n));
  }
  sha256Final(digest, state);
  return true;
}

// Checks one RomFS level block by block against the digests in expected and hands each verified
// run, cut at the level's end, to the sink.
void verifyHashLevel(ImageReader& reader, const ImageHeaders& h, const IvfcLevel& level,
                     const std::vector<u8>& expected, const BlockSink& sink, const char* name) {
  const u64 B = level.blockSize;
  const u64 blocks = level.size / B + (level.size % B != 0);
  if (mulSat(blocks, 32) > expected.size()) fail("The RomFS hash tree is damaged.");
  const u64 k = B <= 4194304 ? 4194304 / B : 1;
  std::vector<u8> buffer;
  for (u64 f = 0; f < blocks;) {
    const u64 c = std::min(k, blocks - f);
    const u64 len = c * B;  // at most max(4 MiB, B): no overflow
    const u64 at = addSat(addSat(h.romfsAt(), level.offset), mulSat(f, B));
    if (!reader.contains(at, len)) fail("The RomFS could not be read.");
    if (buffer.size() < len) buffer.resize(len);
    if (!reader.read(at, buffer.data(), len)) fail("The RomFS could not be read.");
    for (u64 i = 0; i < c; i++) {
      u8 digest[32];
      sha256(digest, buffer.data() + i * B, B);
      if (std::memcmp(digest, expected.data() + (f + i) * 32, 32) != 0)
        fail(std::string("The RomFS (") + name +
             ") does not match its checksum: the image is damaged.");
    }
    sink(buffer.data(), std::min(len, level.size - f * B));
    f += c;
  }
}

// Counts the entries of the level-3 file metadata table in romfs.bin, reading it in pieces.
u32 countRomfsFiles(const fs::path& romfsPath, const std::vector<u8>& head) {
  if (head.size() < 0x28) return 0;
  const u64 tableOffset = rd32(head.data() + 0x1C), tableSize = rd32(head.data() + 0x20);
  ImageReader r;
  r.open(romfsPath);
  if (!r.file || !r.contains(tableOffset, tableSize) || tableSize < 32) return 0;
  // The table is read through a window, so a huge one costs no memory.
  std::vector<u8> window(65536);
  u64 windowAt = 0, windowLen = 0;
  u32 count = 0;
  u64 pos = 0;
  for (;;) {
    const u64 want = tableOffset + pos + 0x1C;
    if (want < windowAt || want + 4 > windowAt + windowLen) {
      windowAt = want;
      windowLen = std::min<u64>(window.size(), r.size - want);
      if (windowLen < 4 || !r.read(windowAt, window.data(), windowLen)) return 0;
    }
    count++;
    pos += 32 + (u64(rd32(window.data() + (want - windowAt))) + 3) / 4 * 4;
    if (pos + 32 > tableSize) break;
  }
  return count;
}

// The bit of a file an import writes in a set of them, or 0 for any other name.
unsigned importFileBit(const std::string& name) {
  for (unsigned i = 0; i < std::size(kImportFiles); i++)
    if (name == kImportFiles[i]) return 1u << i;
  return 0;
}

// What a folder is to the import.
enum class FolderKind {
  Missing,
  Game,        // empty, or only files an import writes (or a link to such a folder)
  Foreign,     // holds something of the user's, or is not a folder
  Unreadable,  // the system could not say (ec tells why)
};

struct FolderState {
  FolderKind kind = FolderKind::Missing;
  bool complete = false;  // a game folder with every file a finished import leaves
  std::error_code ec;
};

FolderState inspectFolder(const fs::path& dir) {
  FolderState s;
  // A link to a game folder counts as that folder (only the link is ever replaced); entries
  // inside must be plain files.
  fs::file_status st = fs::status(dir, s.ec);
  if (st.type() == fs::file_type::not_found) {
    s.ec.clear();
    return s;
  }
  if (s.ec) {
    s.kind = FolderKind::Unreadable;
    return s;
  }
  s.kind = FolderKind::Foreign;
  if (!fs::is_directory(st)) return s;
  unsigned found = 0;
  fs::directory_iterator it(dir, s.ec), end;
  for (; !s.ec && it != end; it.increment(s.ec)) {
    std::error_code sec;
    const fs::file_status est = it->symlink_status(sec);
    if (est.type() == fs::file_type::not_found) continue;  // removed while listed
    if (sec) {
      s.kind = FolderKind::Unreadable;
      s.ec = sec;
      return s;
    }
    if (!fs::is_regular_file(est)) return s;
    const std::string name = host::pathToUtf8(it->path().filename());
    const unsigned bit = importFileBit(name);
    if (bit == 0) return s;
    found |= bit;
  }
  if (s.ec) {
    s.kind = FolderKind::Unreadable;
    return s;
  }
  s.kind = FolderKind::Game;
  // game.ini is written last and removed first.
  const unsigned needed = importFileBit("exheader.bin") | importFileBit("code.bin") |
                          importFileBit("romfs.bin") | importFileBit("game.ini");
  s.complete = (found & needed) == needed;
  return s;
}

// Removes a game folder so that, if the removal is cut short, what is left never looks like a
// complete game: game.ini goes first. A link goes by itself, its target kept.
void removeGameFolder(const fs::path& dir, std::error_code& ec) {
  ec.clear();
  fs::file_status st = fs::symlink_status(dir, ec);
  if (st.type() == fs::file_type::not_found) {
    ec.clear();
    return;
  }
  if (ec) return;
  if (fs::is_directory(st)) {
    fs::remove(dir / "game.ini", ec);
    if (ec) return;
  }
  fs::remove_all(dir, ec);
}

std::string reasonText(const std::error_code& ec) {
  return ec ? ec.message() : std::make_error_code(std::errc::io_error).message();
}

// The steps of the final swap, through the test seams where a test set them.
struct FolderSteps {
  const ImportOptions& options;

  void rename(const fs::path& from, const fs::path& to, std::error_code& ec) const {
    ec.clear();
    if (options.renameFolder) {
      options.renameFolder(from, to, ec);
      return;
    }
    // On Windows a folder that another program has open (a virus scanner, an indexer, a second
    // import looking before it is refused) cannot be renamed for a moment: try again for a while.
    for (int attempt = 0;; attempt++) {
      fs::rename(from, to, ec);
      if (!ec || attempt == 40 || !fs::exists(from)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  void remove(const fs::path& dir, std::error_code& ec) const {
    ec.clear();
    if (options.removeFolder) options.removeFolder(dir, ec);
    else removeGameFolder(dir, ec);
  }
  void sync(const fs::path& p, bool folder, std::error_code& ec) const {
    ec.clear();
    if (options.syncPath) options.syncPath(p, ec);
    else if (folder) host::syncFolder(p, ec);
    else host::syncFile(p, ec);
  }
};

// An import stopped between its two final renames left the destination missing and the old
// game complete aside: put it back. The caller holds the destination's lock.
bool putBackOldGame(const fs::path& dest, const fs::path& aside, const FolderSteps& steps) {
  std::error_code ec;
  if (fs::symlink_status(dest, ec).type() != fs::file_type::not_found) return false;
  const FolderState old = inspectFolder(aside);
  if (old.kind != FolderKind::Game || !old.complete) return false;
  steps.rename(aside, dest, ec);
  if (ec) return false;
  logf("Put the game folder %s back from %s, where an interrupted import had left it",
       host::pathToUtf8(dest).c_str(), host::pathToUtf8(aside).c_str());
  return true;
}

fs::path lockFileOf(const fs::path& dest) { return withSuffix(dest, ".lock"); }

// One import: the named steps in the order they run. Each step throws ImportError on failure;
// abandon() then takes away what the import made.
class Importer {
 public:
  Importer(const fs::path& image, Info& info, const ImportOptions& options)
      : image_(image), info_(info), options_(options), steps_{options} {}

  void run() {
    checkDestination();
    readHeaders();
    checkGame();
    readExtendedHeader();
    lockDestination();
    prepareFolders();
    copyExeFs();
    copyRomFs();
    commitFolder();
    logResult();
  }

  // After a failure: the image is closed and the staging folder goes. The lock goes with the
  // importer.
  void abandon() {
    reader_.close();
    if (staged_) {
      std::error_code ec;
      steps_.remove(staging_, ec);
    }
  }

 private:
  // Before any work: a destination that names a folder, and folders the import may replace.
  void checkDestination() {
    if (options_.destination.empty()) fail("No destination folder was given for the import.");
    dest_ = absoluteNormal(options_.destination);
    if (!dest_.has_filename())
      fail("The destination " + pathText(dest_) + " cannot hold a game folder.");
    staging_ = withSuffix(dest_, ".partial");
    aside_ = withSuffix(dest_, ".old");
    checkFolders(false);
  }

  // The destination, the staging folder and the old game's folder must each be missing or a
  // game folder (a leftover of an interrupted import counts, with or without game.ini). Before
  // the lock is held, a folder the system cannot read may be one that another import is just
  // moving: that is told apart once the lock is tried.
  void checkFolders(bool locked) {
    for (const fs::path& p : {dest_, staging_, aside_}) {
      const FolderState s = inspectFolder(p);
      if (s.kind == FolderKind::Unreadable) {
        const std::string why =
            "Corvala cannot use the folder " + pathText(p) + ": " + s.ec.message();
        if (locked) fail(why);
        if (unreadable_.empty()) unreadable_ = why;
      }
      if (s.kind != FolderKind::Foreign) continue;
      std::error_code ec;
      if (p == dest_ && !fs::is_directory(fs::status(dest_, ec)))
        fail("The destination " + pathText(dest_) + " is a file, not a folder.");
      if (p == dest_)
        fail("The folder " + pathText(dest_) +
             " holds files that are not part of an imported game, so Corvala will not replace "
             "it. Choose a new or empty folder.");
      fail("The folder " + pathText(p) +
           " is in the way of the import and holds files that are not part of an imported "
           "game. Move or rename it and try again.");
    }
  }

  // Opens the image and reads its headers.
  void readHeaders() {
    std::string error;
    if (!openImage(image_, reader_, h_, info_, error)) fail(error);
  }

  // Only the supported game, and only a decrypted image of it.
  void checkGame() {
    const std::string prefix = game::kProductPrefix;
    if (info_.productCode.compare(0, prefix.size(), prefix) != 0 ||
        info_.productCode.size() < prefix.size())
      fail("This image is " + info_.productCode + " (" + info_.region +
           "), not Fenwaring / Brindlewick. Corvala is made " + "for that game only.");
    if (info_.encrypted)
      fail(
          "This cartridge image is encrypted. Corvala reads decrypted images only: please open a "
          "decrypted dump of your own cartridge.");
  }

  // The extended header, checked against its digest, and what the record keeps of it.
  void readExtendedHeader() {
    if (h_.exheaderSize != 1024) fail("The extended header of the game has an unexpected size.");
    exheader_.resize(ImageHeaders::kExheaderBytes);
    if (!reader_.read(h_.exheaderAt(), exheader_.data(), exheader_.size()))
      fail("The extended header could not be read.");
    u8 digest[32];
    if (std::memcmp(sha256(digest, exheader_.data(), 1024), h_.exheaderHash, 32) != 0)
      fail(
          "The extended header does not match its checksum. The image is damaged, or it is "
          "encrypted although it says it is not.");
    const u8* x = exheader_.data();
    info_.appName = fixedText(x, 8);
    info_.textAddr = rd32(x + 0x10);
    info_.textSize = rd32(x + 0x18);
    info_.roSize = rd32(x + 0x28);
    info_.dataSize = rd32(x + 0x38);
    info_.bssSize = rd32(x + 0x3C);
    compressedCode_ = x[0x0D] & 1;
    total_ = addSat(h_.exefsSize, h_.romfsSize);
  }

  // One import at a time into a folder, across processes: the lock file beside it is held until
  // the import ends, and the system lets go of it when the process dies.
  void lockDestination() {
    const fs::path parent = dest_.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec && !unreadable_.empty()) fail(unreadable_);
    if (ec) fail("Could not make the folder " + pathText(parent) + ": " + ec.message());
    const fs::path file = lockFileOf(dest_);
    switch (lock_.lock(file, false, ec)) {
      case host::FileLock::Result::Locked:
        return;
      case host::FileLock::Result::Busy:
        fail("Another import into the folder " + pathText(dest_) +
             " is running. Wait until it has finished, then try again.");
      case host::FileLock::Result::Failed:
        break;
    }
    if (!unreadable_.empty()) fail(unreadable_);  // the likelier reason
    // The lock file is the import's first write beside the destination.
    fail("Could not write into the folder " + pathText(parent) + ": " + reasonText(ec));
  }

  // Only game folders are ever deleted or replaced; the staging folder starts empty and holds
  // exheader.bin.
  void prepareFolders() {
    putBackOldGame(dest_, aside_, steps_);
    checkFolders(true);  // again, now that no other import can change them
    std::error_code ec;
    staged_ = true;
    steps_.remove(staging_, ec);
    if (ec) fail("Could not remove the folder " + pathText(staging_) + ": " + ec.message());
    fs::create_directories(staging_, ec);
    if (ec) fail("Could not make the folder " + pathText(staging_) + ": " + ec.message());
    writeStaged("exheader.bin", exheader_.data(), exheader_.size(), "");
  }

  // Writes one file of the game folder into the staging folder.
  void writeStaged(const char* file, const void* bytes, u64 length, const std::string& what) {
    std::error_code ec;
    if (!writeWholeFile(staging_ / file, bytes, length, ec)) writeFailed(what, ec);
  }

  [[noreturn]] void writeFailed(const std::string& what, const std::error_code& ec) {
    fail("Could not write " + what + "into the folder " + pathText(staging_) + ": " +
         reasonText(ec));
  }

  void advance(u64 bytes, const char* stage) {
    done_ += bytes;
    if (options_.progress && !options_.progress(done_, total_, stage))
      fail("The import was stopped.");
  }

  // Every ExeFS file checked against the header's digests; the code, icon, banner and logo
  // written.
  void copyExeFs() {
    u8 exefs[512];
    u8 digest[32];
    if (!reader_.read(h_.exefsAt(), exefs, 512)) fail("The ExeFS could not be read.");
    // A hash region of 0 bytes would check nothing: the header is then as good as damaged.
    if (h_.exefsHashSize == 0 ||
        (h_.exefsHashSize <= 512 &&
         std::memcmp(sha256(digest, exefs, size_t(h_.exefsHashSize)), h_.exefsHash, 32) != 0))
      fail("The ExeFS header does not match its checksum: the image is damaged.");

    for (int i = 0; i < 10; i++) {
      const u8* entry = exefs + 16 * i;
      const std::string name = fixedText(entry, 8);
      if (name.empty()) continue;
      const u64 offset = rd32(entry + 8), size = rd32(entry + 12);
      if (size > kMaxExeFsFile)
        fail("The ExeFS file " + name +
             " is larger than any game file can be: the image is damaged.");
      const u64 at = addSat(h_.exefsAt(), 0x200 + offset);
      if (!reader_.contains(at, size)) fail("The ExeFS file " + name + " could not be read.");
      std::vector<u8> data(size);
      if (!reader_.read(at, data.data(), size))
        fail("The ExeFS file " + name + " could not be read.");
      if (std::memcmp(sha256(digest, data.data(), data.size()), exefs + 0x1E0 - 32 * i, 32) != 0)
        fail("The ExeFS file " + name + " does not match its checksum.");
      advance(size, "Checking the game code");
      if (name == ".code") {
        writeCode(data);
      } else if (name == "icon" || name == "banner" || name == "logo") {
        const std::string file = name + ".bin";
        writeStaged(file.c_str(), data.data(), data.size(), file + " ");
      }
    }
    if (info_.codeSize == 0) fail("The image holds no game code.");
  }

  void writeCode(std::vector<u8>& stored) {
    std::vector<u8> code;
    if (compressedCode_) {
      if (!decodeCodeBin(stored, code)) fail("The game code could not be decompressed.");
    } else {
      code.swap(stored);
    }
    u8 digest[32];
    info_.codeSize = code.size();
    info_.codeSha256 = hex(sha256(digest, code.data(), code.size()), 32);
    info_.knownBuild = info_.codeSha256 == game::kKnownBuildDigests[0] ||
                       info_.codeSha256 == game::kKnownBuildDigests[1];
    writeStaged("code.bin", code.data(), code.size(), "the game code ");
  }

  // The IVFC header and the positions of the three levels, which are computed, not read.
  Ivfc readIvfc() {
    u8 b[Ivfc::kHeaderBytes];
    if (h_.romfsSize == 0 || !reader_.read(h_.romfsAt(), b, sizeof b) ||
        std::memcmp(b, "IVFC", 4) != 0 || rd32(b + 4) != 0x10000)
      fail("The RomFS of the game is missing or damaged.");
    Ivfc v;
    v.masterHashSize = rd32(b + 0x08);
    const unsigned p1 = b[0x1C] & 63, p2 = b[0x34] & 63, p3 = b[0x4C] & 63;
    if (v.masterHashSize > 0x10000 || p1 > kMaxBlockPower || p2 > kMaxBlockPower ||
        p3 > kMaxBlockPower)
      fail("The RomFS hash tree is damaged.");
    v.level1.size = rd64(b + 0x14);
    v.level2.size = rd64(b + 0x2C);
    v.level3.size = rd64(b + 0x44);
    v.level1.blockSize = u64(1) << p1;
    v.level2.blockSize = u64(1) << p2;
    v.level3.blockSize = u64(1) << p3;
    v.level3.offset = alignUpSat(Ivfc::kHeaderBytes + v.masterHashSize, v.level3.blockSize);
    v.level1.offset = alignUpSat(addSat(v.level3.offset, v.level3.size), v.level1.blockSize);
    v.level2.offset = alignUpSat(addSat(v.level1.offset, v.level1.size), v.level2.blockSize);
    if (addSat(v.level2.offset, v.level2.size) > h_.romfsSize || v.level1.size > kMaxHashLevel ||
        v.level2.size > kMaxHashLevel)
      fail("The RomFS hash tree is damaged.");
    return v;
  }

  // The RomFS hash region against the NCCH header, then the hash tree level by level; level 3
  // is streamed into romfs.bin as it is verified.
  void copyRomFs() {
    const Ivfc ivfc = readIvfc();
    if (h_.romfsHashSize > std::min(addSat(h_.mediaUnit, 1048576), h_.romfsSize))
      fail("The RomFS hash tree is damaged.");
    u8 digest[32];
    if (h_.romfsHashSize != 0 &&
        (!hashImageRange(reader_, h_.romfsAt(), h_.romfsHashSize, digest) ||
         std::memcmp(digest, h_.romfsHash, 32) != 0))
      fail("The RomFS header does not match its checksum: the image is damaged.");

    // An unreadable master hash holds no valid digest, so level 1 fails its check.
    std::vector<u8> master(ivfc.masterHashSize);
    if (!reader_.read(addSat(h_.romfsAt(), Ivfc::kHeaderBytes), master.data(), master.size()))
      master.assign(master.size(), 0);

    std::vector<u8> hashes1, hashes2;
    verifyHashLevel(
        reader_, h_, ivfc.level1, master,
        [&](const u8* b, u64 n) { hashes1.insert(hashes1.end(), b, b + n); }, "level 1");
    verifyHashLevel(
        reader_, h_, ivfc.level2, hashes1,
        [&](const u8* b, u64 n) { hashes2.insert(hashes2.end(), b, b + n); }, "level 2");

    const fs::path romfsPath = staging_ / "romfs.bin";
    errno = 0;
    FileHandle romfs(host::openFile(romfsPath, "wb"));
    if (!romfs) writeFailed("the game files ", std::error_code(errno, std::generic_category()));
    std::vector<u8> head;  // the first MiB, for the file count
    verifyHashLevel(
        reader_, h_, ivfc.level3, hashes2,
        [&](const u8* b, u64 n) {
          errno = 0;
          if (n && std::fwrite(b, 1, size_t(n), romfs.get()) != n)
            writeFailed("the game files ", std::error_code(errno, std::generic_category()));
          if (head.size() < 1048576) {
            const u64 take = std::min<u64>(n, 1048576 - head.size());
            head.insert(head.end(), b, b + take);
          }
          advance(n, "Copying the game files");
        },
        "game files");
    errno = 0;
    if (std::fclose(romfs.release()) != 0)
      writeFailed("the game files ", std::error_code(errno, std::generic_category()));
    info_.romfsSize = ivfc.level3.size;
    info_.romfsFiles = countRomfsFiles(romfsPath, head);
  }

  // game.ini last, every file flushed to the disk, then the swap: the old game folder goes
  // aside, the new one moves in, and the old one is deleted only once the new one stands.
  void commitFolder() {
    const std::string ini = gameIniText(info_);
    writeStaged("game.ini", ini.data(), ini.size(), "");
    reader_.close();

    std::error_code ec;
    for (const char* file : kImportFiles) {
      const fs::path p = staging_ / file;
      if (!fs::exists(fs::symlink_status(p, ec))) continue;
      steps_.sync(p, false, ec);
      if (ec) writeFailed(std::string(file) + " ", ec);
    }
    steps_.sync(staging_, true, ec);
    if (ec) writeFailed("", ec);

    const bool hadOld = fs::exists(fs::symlink_status(dest_, ec));
    if (hadOld) {
      steps_.remove(aside_, ec);
      if (ec) fail("Could not remove the folder " + pathText(aside_) + ": " + ec.message());
      steps_.rename(dest_, aside_, ec);
      if (ec) fail("The game files could not be moved into place: " + ec.message());
    }
    steps_.rename(staging_, dest_, ec);
    if (ec) {
      if (hadOld) {
        std::error_code back;
        steps_.rename(aside_, dest_, back);
      }
      fail("The game files could not be moved into place: " + ec.message());
    }
    staged_ = false;
    // The renames themselves reach the disk with the parent folder; the new game stands either
    // way, so a folder that cannot be flushed is no failure.
    steps_.sync(dest_.parent_path(), true, ec);
    // The old game, or one left aside by an interrupted import.
    steps_.remove(aside_, ec);
  }

  void logResult() {
    if (options_.silent) return;
    std::string into;
    if (!options_.quiet && dest_ != absoluteNormal(gameDir()))
      into = " into " + pathText(options_.destination);
    logf("%s %s (%s), code %s%s, %u files%s", options_.quiet ? "self-test: imported" : "Imported",
         info_.productCode.c_str(), info_.region.c_str(), info_.codeSha256.c_str(),
         info_.knownBuild ? " (known build)" : " (unknown build)", info_.romfsFiles, into.c_str());
  }

  const fs::path& image_;
  Info& info_;
  const ImportOptions& options_;
  FolderSteps steps_;
  host::FileLock lock_;
  ImageReader reader_;
  ImageHeaders h_;
  std::vector<u8> exheader_;
  bool compressedCode_ = false;
  u64 total_ = 0, done_ = 0;
  fs::path dest_, staging_, aside_;
  bool staged_ = false;     // the staging folder is the import's to remove
  std::string unreadable_;  // the first folder the system could not read before the lock
};

}  // namespace

bool writeWholeFile(const fs::path& path, const void* bytes, u64 length, std::error_code& ec) {
  ec.clear();
  auto failed = [&] {
    ec = errno ? std::error_code(errno, std::generic_category())
               : std::make_error_code(std::errc::io_error);
    return false;
  };
  errno = 0;
  std::FILE* f = host::openFile(path, "wb");
  if (!f) return failed();
  errno = 0;
  if (length != 0 && std::fwrite(bytes, 1, size_t(length), f) != length) {
    failed();
    std::fclose(f);
    return false;
  }
  errno = 0;
  if (std::fclose(f) != 0) return failed();
  return true;
}

bool writeWholeFile(const fs::path& path, const void* bytes, u64 length) {
  std::error_code ec;
  return writeWholeFile(path, bytes, length, ec);
}

bool isReplaceableGameFolder(const fs::path& dir) {
  const FolderKind kind = inspectFolder(dir).kind;
  return kind == FolderKind::Missing || kind == FolderKind::Game;
}

bool recoverGameFolder(const fs::path& destination) {
  if (destination.empty()) return false;
  const fs::path dest = absoluteNormal(destination);
  std::error_code ec;
  host::FileLock lock;
  if (lock.lock(lockFileOf(dest), false, ec) != host::FileLock::Result::Locked) return false;
  ImportOptions options;
  return putBackOldGame(dest, withSuffix(dest, ".old"), FolderSteps{options});
}

bool import(const fs::path& image, Info& info, std::string& error, const ImportOptions& options) {
  Importer importer(image, info, options);
  std::string message;
  try {
    importer.run();
    return true;
  } catch (const ImportError& e) {
    message = e.message;
  } catch (const std::bad_alloc&) {
    message = "There is not enough memory to import the game.";
  }
  importer.abandon();
  error = message;
  return false;
}

bool import(const fs::path& image, const ImportProgress& progress, Info& info, std::string& error,
            const fs::path& destination, bool quiet) {
  ImportOptions options;
  options.destination = destination;
  options.progress = progress;
  options.quiet = quiet;
  return import(image, info, error, options);
}

}  // namespace cart
