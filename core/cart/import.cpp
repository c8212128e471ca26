#include "core/cart/import.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/cart/decompress.h"
#include "core/cart/image.h"
#include "core/game.h"
#include "core/host/host.h"
#include "core/host/path.h"
#include "core/util/sha256.h"

namespace cart {

namespace {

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

using BlockSink = std::function<void(const u8* bytes, u64 length)>;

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

u64 alignUpSat(u64 x, u64 b) {
  u64 r = x % b;
  return r == 0 ? x : addSat(x, b - r);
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
    const u64 at =
        addSat(addSat(addSat(h.partitionOffset, h.romfsOffset), level.offset), mulSat(f, B));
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

bool removeAll(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  return !ec;
}

// Runs steps that may throw; the staging folder goes on every failure.
struct Staging {
  fs::path path;
  bool keep = false;
  ~Staging() {
    if (!keep) removeAll(path);
  }
};

void renameFolder(const fs::path& from, const fs::path& to, std::error_code& ec) {
  fs::rename(from, to, ec);
}

}  // namespace

namespace testseam {
void (*g_renameFolder)(const fs::path& from, const fs::path& to,
                       std::error_code& ec) = renameFolder;
}

bool writeWholeFile(const fs::path& path, const void* bytes, u64 length) {
  std::FILE* f = host::openFile(path, "wb");
  if (!f) return false;
  bool ok = length == 0 || std::fwrite(bytes, 1, size_t(length), f) == length;
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

bool isReplaceableGameFolder(const fs::path& dir, bool needIni) {
  // A link to a game folder counts as that folder (only the link is ever replaced); entries
  // inside must be plain files.
  std::error_code ec;
  fs::file_status st = fs::status(dir, ec);
  if (st.type() == fs::file_type::not_found) return true;
  if (ec || !fs::is_directory(st)) return false;
  bool any = false, ini = false;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    std::error_code sec;
    if (!fs::is_regular_file(it->symlink_status(sec)) || sec) return false;
    std::string name = host::pathToUtf8(it->path().filename());
    bool known = false;
    for (const char* f : kImportFiles) known = known || name == f;
    if (!known) return false;
    any = true;
    ini = ini || name == "game.ini";
  }
  if (ec) return false;
  return !any || !needIni || ini;
}

bool import(const fs::path& imagePath, const ImportProgress& progress, Info& info,
            std::string& error, const fs::path& destination, bool quiet) {
  ImageReader reader;
  reader.open(imagePath);
  if (!reader.file) {
    error = "The file could not be opened.";
    return false;
  }
  info = Info();
  info.source = imagePath;
  ImageHeaders h;
  if (!readImageHeaders(reader, h, info, error)) return false;

  const std::string prefix = game::kProductPrefix;
  if (info.productCode.compare(0, prefix.size(), prefix) != 0 ||
      info.productCode.size() < prefix.size()) {
    error = "This image is " + info.productCode + " (" + info.region +
            "), not Fenwaring / Brindlewick. Corvala is made " + "for that game only.";
    return false;
  }
  if (info.encrypted) {
    error =
        "This cartridge image is encrypted. Corvala reads decrypted images only: please open a "
        "decrypted dump of your own cartridge.";
    return false;
  }
  if (h.exheaderSize != 1024) {
    error = "The extended header of the game has an unexpected size.";
    return false;
  }
  std::vector<u8> exheader(2048);
  if (!reader.read(addSat(h.partitionOffset, 0x200), exheader.data(), exheader.size())) {
    error = "The extended header could not be read.";
    return false;
  }
  u8 digest[32];
  if (std::memcmp(sha256(digest, exheader.data(), 1024), h.ncch + 0x160, 32) != 0) {
    error =
        "The extended header does not match its checksum. The image is damaged, or it is encrypted "
        "although it says it is not.";
    return false;
  }
  info.appName = fixedText(exheader.data(), 8);
  info.textAddr = rd32(exheader.data() + 0x10);
  info.textSize = rd32(exheader.data() + 0x18);
  info.roSize = rd32(exheader.data() + 0x28);
  info.dataSize = rd32(exheader.data() + 0x38);
  info.bssSize = rd32(exheader.data() + 0x3C);
  const bool compressed = exheader[0x0D] & 1;

  const u64 total = addSat(h.exefsSize, h.romfsSize);
  u64 done = 0;

  fs::path dest = absoluteNormal(destination);
  fs::path staging = dest;
  staging += ".partial";
  fs::path aside = dest;
  aside += ".old";
  // Only game folders are ever deleted or replaced.
  {
    std::error_code ec;
    fs::file_status st = fs::status(dest, ec);
    if (fs::exists(st) && !fs::is_directory(st)) {
      error = "The destination " + pathText(dest) + " is a file, not a folder.";
      return false;
    }
  }
  if (!isReplaceableGameFolder(dest, true)) {
    error = "The folder " + pathText(dest) +
            " holds files that are not part of an imported game, so Corvala will not replace it. "
            "Choose a new or empty folder.";
    return false;
  }
  for (const fs::path& p : {staging, aside}) {
    if (!isReplaceableGameFolder(p, p == aside)) {
      error = "The folder " + pathText(p) +
              " is in the way of the import and holds files that are not part of an imported game. "
              "Move or rename it and try again.";
      return false;
    }
  }

  Staging stage{staging};
  try {
    removeAll(staging);
    {
      std::error_code ec;
      fs::create_directories(staging, ec);
    }
    if (!writeWholeFile(staging / "exheader.bin", exheader.data(), exheader.size()))
      fail("Could not write into the userdata folder.");

    u8 exefs[512];
    if (!reader.readRegion(h.partitionOffset, h.exefsOffset, 0, exefs, 512))
      fail("The ExeFS could not be read.");
    if (h.exefsHashSize >= 1 && h.exefsHashSize <= 512 &&
        std::memcmp(sha256(digest, exefs, size_t(h.exefsHashSize)), h.ncch + 0x1C0, 32) != 0)
      fail("The ExeFS header does not match its checksum: the image is damaged.");

    for (int i = 0; i < 10; i++) {
      const u8* entry = exefs + 16 * i;
      const std::string name = fixedText(entry, 8);
      if (name.empty()) continue;
      const u64 offset = rd32(entry + 8), size = rd32(entry + 12);
      if (size > kMaxExeFsFile)
        fail("The ExeFS file " + name +
             " is larger than any game file can be: the image is damaged.");
      const u64 at = addSat(addSat(h.partitionOffset, h.exefsOffset), 0x200 + offset);
      if (!reader.contains(at, size)) fail("The ExeFS file " + name + " could not be read.");
      std::vector<u8> data(size);
      if (!reader.read(at, data.data(), size))
        fail("The ExeFS file " + name + " could not be read.");
      if (std::memcmp(sha256(digest, data.data(), data.size()), exefs + 0x1E0 - 32 * i, 32) != 0)
        fail("The ExeFS file " + name + " does not match its checksum.");
      done += size;
      if (progress && !progress(done, total, "Checking the game code"))
        fail("The import was stopped.");

      if (name == ".code") {
        std::vector<u8> code;
        if (compressed) {
          if (!decodeCodeBin(data, code)) fail("The game code could not be decompressed.");
        } else {
          code.swap(data);
        }
        info.codeSize = code.size();
        info.codeSha256 = hex(sha256(digest, code.data(), code.size()), 32);
        info.knownBuild = info.codeSha256 == game::kKnownBuildDigests[0] ||
                          info.codeSha256 == game::kKnownBuildDigests[1];
        if (!writeWholeFile(staging / "code.bin", code.data(), code.size()))
          fail("Could not write the game code.");
      } else if (name == "icon" || name == "banner" || name == "logo") {
        const std::string file = name + ".bin";
        if (!writeWholeFile(staging / file, data.data(), data.size()))
          fail("Could not write " + file + ".");
      }
    }
    if (info.codeSize == 0) fail("The image holds no game code.");

    u8 ivfc[0x60];
    if (h.romfsSize == 0 ||
        !reader.readRegion(h.partitionOffset, h.romfsOffset, 0, ivfc, sizeof ivfc) ||
        std::memcmp(ivfc, "IVFC", 4) != 0 || rd32(ivfc + 4) != 0x10000)
      fail("The RomFS of the game is missing or damaged.");

    const u64 M = rd32(ivfc + 0x08);
    IvfcLevel l1, l2, l3;
    const unsigned p1 = ivfc[0x1C] & 63, p2 = ivfc[0x34] & 63, p3 = ivfc[0x4C] & 63;
    if (M > 0x10000 || p1 > kMaxBlockPower || p2 > kMaxBlockPower || p3 > kMaxBlockPower)
      fail("The RomFS hash tree is damaged.");
    l1.size = rd64(ivfc + 0x14);
    l2.size = rd64(ivfc + 0x2C);
    l3.size = rd64(ivfc + 0x44);
    l1.blockSize = u64(1) << p1;
    l2.blockSize = u64(1) << p2;
    l3.blockSize = u64(1) << p3;
    l3.offset = alignUpSat(0x60 + M, l3.blockSize);
    l1.offset = alignUpSat(addSat(l3.offset, l3.size), l1.blockSize);
    l2.offset = alignUpSat(addSat(l1.offset, l1.size), l2.blockSize);
    if (addSat(l2.offset, l2.size) > h.romfsSize || l1.size > kMaxHashLevel ||
        l2.size > kMaxHashLevel)
      fail("The RomFS hash tree is damaged.");

    if (h.romfsHashSize > std::min(addSat(h.mediaUnit, 1048576), h.romfsSize))
      fail("The RomFS hash tree is damaged.");
    if (h.romfsHashSize != 0) {
      // Hashed in pieces: the media unit, and so this region, is sized by the image.
      Sha256 state;
      sha256Init(state);
      std::vector<u8> piece(std::min<u64>(h.romfsHashSize, 1048576));
      bool ok = true;
      for (u64 at = 0; ok && at < h.romfsHashSize; at += piece.size()) {
        u64 n = std::min<u64>(piece.size(), h.romfsHashSize - at);
        ok = reader.readRegion(h.partitionOffset, h.romfsOffset, at, piece.data(), n);
        if (ok) sha256Update(state, piece.data(), size_t(n));
      }
      if (ok) sha256Final(digest, state);
      if (!ok || std::memcmp(digest, h.ncch + 0x1E0, 32) != 0)
        fail("The RomFS header does not match its checksum: the image is damaged.");
    }

    std::vector<u8> master(M);
    if (!reader.readRegion(h.partitionOffset, h.romfsOffset, 0x60, master.data(), M))
      master.assign(M, 0);

    std::vector<u8> hashes1, hashes2;
    verifyHashLevel(
        reader, h, l1, master, [&](const u8* b, u64 n) { hashes1.insert(hashes1.end(), b, b + n); },
        "level 1");
    verifyHashLevel(
        reader, h, l2, hashes1,
        [&](const u8* b, u64 n) { hashes2.insert(hashes2.end(), b, b + n); }, "level 2");

    const fs::path romfsPath = staging / "romfs.bin";
    std::FILE* romfs = host::openFile(romfsPath, "wb");
    if (!romfs) fail("Could not write the game files.");
    std::vector<u8> head;
    try {
      verifyHashLevel(
          reader, h, l3, hashes2,
          [&](const u8* b, u64 n) {
            if (n && std::fwrite(b, 1, size_t(n), romfs) != n)
              fail("Could not write the game files. Is the disk full?");
            if (head.size() < 1048576) {
              u64 take = std::min<u64>(n, 1048576 - head.size());
              head.insert(head.end(), b, b + take);
            }
            done += n;
            if (progress && !progress(done, total, "Copying the game files"))
              fail("The import was stopped.");
          },
          "game files");
    } catch (...) {
      std::fclose(romfs);
      throw;
    }
    if (std::fclose(romfs) != 0) fail("Could not write the game files. Is the disk full?");
    info.romfsSize = l3.size;
    info.romfsFiles = countRomfsFiles(romfsPath, head);

    const std::string ini = gameIniText(info);
    if (!writeWholeFile(staging / "game.ini", ini.data(), ini.size()))
      fail("Could not write into the userdata folder.");
  } catch (const ImportError& e) {
    reader.close();
    error = e.message;
    return false;
  } catch (const std::bad_alloc&) {
    reader.close();
    error = "There is not enough memory to import the game.";
    return false;
  } catch (const std::length_error&) {
    reader.close();
    error = "There is not enough memory to import the game.";
    return false;
  }
  reader.close();

  // The old game folder stays until the new one is in place.
  std::error_code ec;
  const bool hadOld = fs::exists(fs::symlink_status(dest, ec));
  ec.clear();
  if (hadOld) {
    removeAll(aside);
    testseam::g_renameFolder(dest, aside, ec);
  }
  if (!ec) {
    testseam::g_renameFolder(staging, dest, ec);
    if (ec && hadOld) {
      std::error_code back;
      testseam::g_renameFolder(aside, dest, back);
    }
  }
  if (ec) {
    stage.keep = true;
    error = "The game files could not be moved into place: " + ec.message();
    return false;
  }
  stage.keep = true;
  if (hadOld) removeAll(aside);

  std::string into;
  if (!quiet && absoluteNormal(destination) != absoluteNormal(gameDir()))
    into = " into " + pathText(destination);
  logf("%s %s (%s), code %s%s, %u files%s", quiet ? "self-test: imported" : "Imported",
       info.productCode.c_str(), info.region.c_str(), info.codeSha256.c_str(),
       info.knownBuild ? " (known build)" : " (unknown build)", info.romfsFiles, into.c_str());
  return true;
}

}  // namespace cart
