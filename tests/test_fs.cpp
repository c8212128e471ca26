// fs:USER through its IPC commands: archives, files, directories, paths and their safety, and
// the save data's folders on disk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <algorithm>
#include "core/cart/import.h"
#include "core/game.h"
#include "core/host/child.h"
#include "core/host/host.h"
#include "core/host/path.h"
#include "core/kernel/boot.h"
#include "core/kernel/options.h"
#include "core/kernel/services/fs.h"
#include "tests/game_folder.h"
#include "tests/ipc_seam.h"

namespace {

using namespace kernel;
using ipc::cmd;
using ipc::request;

constexpr u32 kPath = seam::kData + 0x100;    // a path the test writes
constexpr u32 kPath2 = seam::kData + 0x1200;  // a second path (OpenFileDirectly)
constexpr u32 kBuf = seam::kData + 0x2400;    // read and write buffers
constexpr u32 kUnmapped = 0x09000000;

constexpr u32 kRead = 1, kWrite = 2, kCreate = 4;

std::string titleText() {
  char t[17];
  std::snprintf(t, sizeof t, "%016llX", static_cast<unsigned long long>(game::kTitleId));
  return t;
}

std::vector<u8> readFile(const fs::path& p) {
  std::vector<u8> data;
  if (std::FILE* f = host::openFile(p, "rb")) {
    u8 b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) data.insert(data.end(), b, b + n);
    std::fclose(f);
  }
  return data;
}

void writeFile(const fs::path& p, const std::string& text) {
  ASSERT_TRUE(cart::writeWholeFile(p, text.data(), text.size()));
}

// A path in game memory: ASCII (type 3) with its terminating zero, or UTF-16 (type 4).
struct Path {
  u32 type, size;
};
Path ascii(const std::string& text, u32 at = kPath) {
  std::memcpy(memory::ptr(at), text.data(), text.size());
  memory::ptr(at)[text.size()] = 0;
  return {3, u32(text.size() + 1)};
}
// UTF-8 text of one- and two-byte characters as UTF-16.
Path utf16(const std::string& text, u32 at = kPath) {
  u32 units = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    u16 unit = u8(text[i]);
    if ((unit & 0xE0) == 0xC0 && i + 1 < text.size())
      unit = u16((unit & 0x1F) << 6 | (u8(text[++i]) & 0x3F));
    memory::write<u16>(at + 2 * units++, unit);
  }
  memory::write<u16>(at + 2 * units, 0);
  return {4, 2 * units + 2};
}
Path binary(std::initializer_list<u32> words, u32 at = kPath) {
  u32 i = 0;
  for (u32 w : words) memory::write<u32>(at + 4 * i++, w);
  return {2, 4 * i};
}

// The fs:USER session and the commands, each returning the reply's result.
struct Client {
  arm::Cpu& c;
  u32 fs = ipc::open(c, "fs:USER");

  u32 openArchive(u32 id, Path p = {1, 0}) {
    request(c, fs, {0x080C00C2, id, p.type, p.size, p.size << 14 | 2, kPath});
    return cmd(c)[1];
  }
  u64 handle() const { return u64(cmd(c)[2]) | u64(cmd(c)[3]) << 32; }
  // OpenArchive that must succeed; the archive handle.
  u64 archive(u32 id, Path p = {1, 0}) {
    EXPECT_EQ(openArchive(id, p), 0u) << std::hex << id;
    return handle();
  }
  u32 openFile(u64 a, Path p, u32 flags, u32* file = nullptr) {
    request(c, fs, {0x080201C2, 0, u32(a), u32(a >> 32), p.type, p.size, flags, 0, 0, kPath});
    if (file) *file = cmd(c)[3];
    return cmd(c)[1];
  }
  u32 file(u64 a, Path p, u32 flags) {
    u32 f = 0;
    EXPECT_EQ(openFile(a, p, flags, &f), 0u);
    return f;
  }
  u32 pathCommand(u32 id, u64 a, Path p, u64 size = 0) {
    switch (id) {
      case 0x0808:
        request(c, fs,
                {0x08080202, 0, u32(a), u32(a >> 32), p.type, p.size, 0, u32(size), u32(size >> 32),
                 0, kPath});
        break;
      case 0x0809:
        request(c, fs, {0x08090182, 0, u32(a), u32(a >> 32), p.type, p.size, 0, 0, kPath});
        break;
      default:
        request(c, fs, {id << 16 | 0x142, 0, u32(a), u32(a >> 32), p.type, p.size, 0, kPath});
    }
    EXPECT_EQ(cmd(c)[0], id << 16 | 0x40);
    return cmd(c)[1];
  }
  u32 openDirectory(u64 a, Path p, u32* dir = nullptr) {
    request(c, fs, {0x080B0102, u32(a), u32(a >> 32), p.type, p.size, 0, kPath});
    if (dir) *dir = cmd(c)[3];
    return cmd(c)[1];
  }
  u32 format(u32 blocks, u32 dirs, u32 files, u32 duplicate) {
    request(c, fs, {0x084C0242, 4, 1, 0, blocks, dirs, files, dirs, files, duplicate, 0, 0});
    EXPECT_EQ(cmd(c)[0], 0x084C0040u);
    return cmd(c)[1];
  }
  // File commands on a file session.
  u32 write(u32 f, u64 offset, const std::string& data, u32 address = kBuf) {
    if (memory::isRangeMapped(address, data.size()))
      std::memcpy(memory::ptr(address), data.data(), data.size());
    request(c, f,
            {0x08030102, u32(offset), u32(offset >> 32), u32(data.size()), 0,
             u32(data.size()) << 4 | 0xA, address});
    return cmd(c)[1];
  }
  u32 read(u32 f, u64 offset, u32 size, std::string* out = nullptr, u32 address = kBuf) {
    request(c, f, {0x080200C2, u32(offset), u32(offset >> 32), size, size << 4 | 0xC, address});
    if (out && cmd(c)[1] == 0)
      out->assign(reinterpret_cast<char*>(memory::ptr(address)), cmd(c)[2]);
    return cmd(c)[1];
  }
  u64 size(u32 f) {
    request(c, f, {0x08040000});
    EXPECT_EQ(cmd(c)[1], 0u);
    return u64(cmd(c)[2]) | u64(cmd(c)[3]) << 32;
  }
  u32 setSize(u32 f, u64 n) {
    request(c, f, {0x08050080, u32(n), u32(n >> 32)});
    return cmd(c)[1];
  }
  void close(u32 handle) { EXPECT_EQ(seam::svc(c, 0x23, {handle}), 0u); }
  // The Close command, then the handle closed.
  u32 closeFile(u32 file) {
    request(c, file, {0x08080000});
    const u32 result = cmd(c)[1];
    close(file);
    return result;
  }
  // ControlArchive's commit.
  u32 commit(u64 a) {
    request(c, fs, {0x080D0144, u32(a), u32(a >> 32), 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(cmd(c)[0], 0x080D0040u);
    return cmd(c)[1];
  }
};

class Fs : public ::testing::Test {
 protected:
  fs::path data;
  void SetUp() override {
    data = fs::absolute(fs::path("fs-") +=
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::error_code ec;
    fs::remove_all(data, ec);
    fs::create_directories(data);
    g_options.dataFolder = data;
    seam::boot();
    seam::mapData();
    g_titleId = game::kTitleId;
    registerServices();
  }
  void TearDown() override {
    seam::shutdown();
    g_options.dataFolder.clear();
  }
  void inThread(std::function<void(Client&)> body) {
    seam::runThread([&](arm::Cpu& c) {
      Client client{c};
      body(client);
    });
  }
  fs::path titleFolder() const { return data / "save" / titleText(); }
  // Formats the save and opens its archive.
  static u64 saveArchive(Client& f, u32 blocks = 1024) {
    EXPECT_EQ(f.format(blocks, 10, 20, 0), 0u);
    return f.archive(4);
  }
};

// The first save of a title: not formatted, formatted with its marker, then a file written,
// closed, opened again and read back.
TEST_F(Fs, FirstSaveOfATitle) {
  inThread([&](Client& f) {
    EXPECT_EQ(f.openArchive(4), ResultFsNotFormatted);
    EXPECT_EQ(cmd(f.c)[0], 0x080C0040u);
    EXPECT_FALSE(fs::exists(data / "save"));  // asking creates nothing
    EXPECT_EQ(f.format(1024, 10, 20, 0), 0u);
    const std::vector<u8> marker = {0x00, 0x00, 0x08, 0x00, 0x0A, 0x00, 0x00, 0x00,
                                    0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(readFile(titleFolder() / "formatted"), marker);
    EXPECT_TRUE(fs::is_directory(titleFolder() / "data"));
    EXPECT_FALSE(fs::exists(titleFolder() / "formatted.tmp"));
    EXPECT_EQ(f.openArchive(4), 0u);
    EXPECT_EQ(cmd(f.c)[0], 0x080C00C0u);
    const u64 save = f.handle();
    EXPECT_EQ(save, 1u);

    u32 file = f.file(save, ascii("/record.bin"), kRead | kWrite | kCreate);
    EXPECT_EQ(f.write(file, 0, "hello, save"), 0u);
    EXPECT_EQ(cmd(f.c)[2], 11u);
    EXPECT_EQ(cmd(f.c)[3], 11u << 4 | 0xA);
    request(f.c, file, {0x08080000});
    EXPECT_EQ(cmd(f.c)[0], 0x08080040u);
    f.close(file);
    file = f.file(save, utf16("/record.bin"), kRead);
    EXPECT_EQ(f.size(file), 11u);
    std::string back;
    EXPECT_EQ(f.read(file, 0, 64, &back), 0u);
    EXPECT_EQ(back, "hello, save");
    EXPECT_EQ(cmd(f.c)[3], 64u << 4 | 0xC);
    EXPECT_EQ(cmd(f.c)[4], kBuf);

    request(f.c, f.fs, {0x08450000});
    EXPECT_EQ(cmd(f.c)[0], 0x08450140u);
    EXPECT_EQ(cmd(f.c)[2], 524288u);
    EXPECT_EQ(cmd(f.c)[3], 10u);
    EXPECT_EQ(cmd(f.c)[4], 20u);
    EXPECT_EQ(cmd(f.c)[5], 0u);
  });
  EXPECT_EQ(readFile(titleFolder() / "data" / "record.bin").size(), 11u);
  EXPECT_TRUE(seam::logged("fs: OpenArchive 0x4 -> C8A04554"));
  EXPECT_TRUE(seam::logged("fs: OpenArchive 0x4 -> 00000000"));
  EXPECT_TRUE(seam::logged("fs: save data formatted (512 KB, 10 directories, 20 files)"));
  EXPECT_EQ(seam::loggedCount("fs: saves of title " + titleText() + " in "), 1);
  EXPECT_FALSE(seam::logged("(saves straight in"));
}

// Every hostile path answers the bad-path result for every command, in both encodings; nothing
// appears outside the archive, and the ordinary names beside them work.
TEST_F(Fs, HostilePathsAreRefused) {
  const std::vector<std::string> hostile = {
      "/a/../b", "/..", "../x", "/x/../../y", "/a\\b", "/C:", "/a:b", "/con", "/CON", "/Con.txt",
      "/nul", "/NUL.tar.gz", "/aux", "/AUX.dat", "/prn", "/com1", "/COM9.log", "/lpt1", "/LPT9.x",
      "/con .txt", "/name.", "/name ", "/dir./x", "/...", "/a<b", "/a>b", "/a\"b", "/a|b", "/a?b",
      "/a*b", "/a\x01z", "/a\x1fz", "/a\tb", "/a\x7fz", "/ok/aux/x",
      // Device names also with the digit 0 or a superscript digit (U+00B9, U+00B2, U+00B3).
      "/COM0", "/lpt0.txt", "/COM\xC2\xB9", "/com\xC2\xB2.x", "/Com\xC2\xB3 .y", "/LPT\xC2\xB9",
      "/lpt\xC2\xB2", "/LPT\xC2\xB3.tar.gz", "/conin$", "/CONOUT$.x"};
  const std::vector<std::string> ordinary = {"/com10",
                                             "/console",
                                             "/a.b",
                                             "/.hidden",
                                             "/lpt",
                                             "/nul_",
                                             "/a b",
                                             "/com\xC2\xB9x",
                                             "/lpt\xC2\xB4",
                                             "/com\xC2\xB9"
                                             "0",
                                             "/conin"};
  inThread([&](Client& f) {
    const u64 save = saveArchive(f);
    const u64 sdmc = f.archive(9);
    for (u64 a : {save, sdmc}) {
      for (const std::string& p : hostile) {
        for (bool wide : {false, true}) {
          auto path = [&] { return wide ? utf16(p) : ascii(p); };
          SCOPED_TRACE(p + (wide ? " (UTF-16)" : " (ASCII)"));
          EXPECT_EQ(f.openFile(a, path(), kRead | kWrite | kCreate), ResultFsBadPath);
          EXPECT_EQ(f.openFile(a, path(), kRead), ResultFsBadPath);
          EXPECT_EQ(f.pathCommand(0x0808, a, path(), 16), ResultFsBadPath);
          EXPECT_EQ(f.pathCommand(0x0809, a, path()), ResultFsBadPath);
          EXPECT_EQ(f.pathCommand(0x0804, a, path()), ResultFsBadPath);
          EXPECT_EQ(f.pathCommand(0x0806, a, path()), ResultFsBadPath);
          EXPECT_EQ(f.pathCommand(0x0807, a, path()), ResultFsBadPath);
          EXPECT_EQ(f.openDirectory(a, path()), ResultFsHostFailure);
        }
      }
      for (const std::string& p : ordinary) {
        SCOPED_TRACE(p);
        EXPECT_EQ(f.pathCommand(0x0808, a, ascii(p), 4), 0u);
        EXPECT_EQ(f.pathCommand(0x0804, a, ascii(p)), 0u);
      }
    }
    // Separators and "." are skipped: //d/./e/ is the folder e inside d.
    EXPECT_EQ(f.pathCommand(0x0809, sdmc, ascii("/d")), 0u);
    EXPECT_EQ(f.pathCommand(0x0809, sdmc, ascii("//d/./e/")), 0u);
    // Zero bytes in an ASCII path are dropped: slash, a, zero, b names ab.
    const u8 zeroed[] = {'/', 'a', 0, 'b'};
    std::memcpy(memory::ptr(kPath), zeroed, 4);
    EXPECT_EQ(f.pathCommand(0x0808, sdmc, {3, 4}), 0u);
    // Paths are read up to 4096 bytes: what lies beyond is not part of the path.
    const std::string cut = "/cut" + std::string(kMaxPathBytes - 4, '/') + "../../outside";
    ascii(cut);
    EXPECT_EQ(f.pathCommand(0x0808, sdmc, {3, u32(cut.size() + 1)}), 0u);
  });
  EXPECT_TRUE(fs::is_directory(data / "sdmc" / "d" / "e"));
  EXPECT_TRUE(fs::is_regular_file(data / "sdmc" / "ab"));
  // Only what the ordinary names made (and removed) was ever there.
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(data))
    names.push_back(host::pathToUtf8(e.path().lexically_relative(data)));
  std::sort(names.begin(), names.end());
  const std::string t = titleText();
  std::vector<std::string> want = {"save",
                                   "save/" + t,
                                   "save/" + t + "/data",
                                   "save/" + t + "/formatted",
                                   "sdmc",
                                   "sdmc/ab",
                                   "sdmc/cut",
                                   "sdmc/d",
                                   "sdmc/d/e"};
#if defined(_WIN32)
  for (auto& w : want) std::replace(w.begin(), w.end(), '/', '\\');
#endif
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
}

TEST_F(Fs, SafeComponents) {
  for (const char* good : {"a", "save.bin", ".hidden", "COM10", "lpt", "aux_", "x y",
                           "COM\xC2\xB9\xC2\xB9", "LPT\xC2\xB0", "com\xC2\xB4"})
    EXPECT_TRUE(safeComponent(good)) << good;
  for (const char* bad :
       {"", "..", ".", "a.", "a ", "CON", "con.x", "lpt5.a.b", "a/b", "a\\b", "com0", "LPT0",
        "COM\xC2\xB9", "com\xC2\xB2.sav", "LPT\xC2\xB3", "lpt\xC2\xB9 .a"})
    EXPECT_FALSE(safeComponent(bad)) << bad;
  fs::path out;
  EXPECT_TRUE(resolvePath("root", {3, {'/', '/', '/'}}, out));
  EXPECT_EQ(out, fs::path("root"));
  EXPECT_TRUE(resolvePath("root", {2, {1, 2, 3, 4}}, out));
  EXPECT_EQ(out, fs::path("root"));
  EXPECT_TRUE(resolvePath("root", {3, {'a', '/', 'b', '/'}}, out));
  EXPECT_EQ(out, fs::path("root") / "a" / "b");
}

// No command creates or deletes the archive's root: an empty, binary or all-separator path.
TEST_F(Fs, TheArchiveRootStays) {
  inThread([&](Client& f) {
    const u64 save = saveArchive(f);
    const u64 sdmc = f.archive(9);
    EXPECT_EQ(f.pathCommand(0x0808, sdmc, ascii("/keep"), 1), 0u);
    EXPECT_EQ(f.pathCommand(0x0808, save, ascii("/keep"), 1), 0u);
    for (u64 a : {save, sdmc}) {
      for (Path p :
           {Path{1, 0}, ascii(""), ascii("/"), ascii("///./"), binary({1, 2, 3}), utf16("/")}) {
        for (u32 id : {0x0804u, 0x0806u, 0x0807u, 0x0808u, 0x0809u})
          EXPECT_EQ(f.pathCommand(id, a, p), ResultFsBadPath) << std::hex << id;
      }
    }
  });
  EXPECT_TRUE(fs::is_regular_file(data / "sdmc" / "keep"));
  EXPECT_TRUE(fs::is_regular_file(titleFolder() / "data" / "keep"));
}

// Files stay within the save's formatted size, and within kMaxFileSize elsewhere.
TEST_F(Fs, FilesCannotGrowWithoutBound) {
  inThread([&](Client& f) {
    const u64 save = saveArchive(f, 2);  // 1024 bytes
    const u32 file = f.file(save, ascii("/f"), kRead | kWrite | kCreate);
    EXPECT_EQ(f.write(file, 1020, "abcd"), 0u);
    EXPECT_EQ(f.write(file, 1021, "abcd"), ResultFsNoSpace);
    EXPECT_EQ(cmd(f.c)[0], 0x08030080u);
    EXPECT_EQ(f.write(file, u64(1) << 40, "x"), ResultFsNoSpace);
    EXPECT_EQ(f.write(file, ~u64(0), "x"), ResultFsNoSpace);
    EXPECT_EQ(f.setSize(file, 1025), ResultFsNoSpace);
    EXPECT_EQ(f.setSize(file, 1024), 0u);
    EXPECT_EQ(f.size(file), 1024u);
    EXPECT_EQ(f.pathCommand(0x0808, save, ascii("/big"), 1025), ResultFsNoSpace);
    // The save is full: only an empty file still fits; a smaller /f makes room again.
    EXPECT_EQ(f.pathCommand(0x0808, save, ascii("/fits"), 1), ResultFsNoSpace);
    EXPECT_EQ(f.pathCommand(0x0808, save, ascii("/empty"), 0), 0u);
    EXPECT_EQ(f.setSize(file, 1000), 0u);
    EXPECT_EQ(f.pathCommand(0x0808, save, ascii("/fits"), 24), 0u);

    const u64 sdmc = f.archive(9);
    EXPECT_EQ(f.pathCommand(0x0808, sdmc, ascii("/big"), kMaxFileSize + 1), ResultFsNoSpace);
    const u32 sd = f.file(sdmc, ascii("/g"), kRead | kWrite | kCreate);
    EXPECT_EQ(f.write(sd, kMaxFileSize, "x"), ResultFsNoSpace);
    EXPECT_EQ(f.setSize(sd, u64(1) << 62), ResultFsNoSpace);
    EXPECT_EQ(f.size(sd), 0u);
  });
  EXPECT_FALSE(fs::exists(titleFolder() / "data" / "big"));
  EXPECT_FALSE(fs::exists(data / "sdmc" / "big"));
}

TEST_F(Fs, FileCommands) {
  inThread([&](Client& f) {
    const u64 sd = f.archive(9);
    EXPECT_EQ(f.pathCommand(0x0808, sd, ascii("/zeros"), 0x1000), 0u);
    EXPECT_EQ(f.pathCommand(0x0808, sd, ascii("/zeros"), 1), ResultFsFileExists);
    u32 file = f.file(sd, ascii("/zeros"), kRead | kWrite);
    EXPECT_EQ(f.size(file), 0x1000u);
    std::string got;
    EXPECT_EQ(f.read(file, 0x1000 - 10, 100, &got), 0u);
    EXPECT_EQ(got, std::string(10, '\0'));
    EXPECT_EQ(f.read(file, 0x1000, 100, &got), 0u);
    EXPECT_EQ(cmd(f.c)[2], 0u);
    EXPECT_EQ(cmd(f.c)[3], 100u << 4 | 0xC);
    EXPECT_EQ(f.write(file, 0x2000, "end"), 0u);  // past the end: the file grows
    EXPECT_EQ(f.size(file), 0x2003u);
    EXPECT_EQ(f.setSize(file, 5), 0u);
    EXPECT_EQ(f.size(file), 5u);
    request(f.c, file, {0x080B0000});
    EXPECT_EQ(cmd(f.c)[0], 0x080B0080u);
    // Opened without the write bit: SetSize changes nothing, Write is refused.
    const u32 ro = f.file(sd, ascii("/zeros"), kRead);
    EXPECT_EQ(f.setSize(ro, 100), 0u);
    EXPECT_EQ(f.size(ro), 5u);
    EXPECT_EQ(f.write(ro, 0, "x"), ResultFsReadOnly);
    EXPECT_EQ(cmd(f.c)[0], 0x08030080u);

    // Create bit: a new file in an existing folder; in a missing one a host failure.
    u32 created = 0;
    EXPECT_EQ(f.openFile(sd, ascii("/new"), kRead | kWrite | kCreate, &created), 0u);
    EXPECT_EQ(cmd(f.c)[0], 0x08020042u);
    EXPECT_EQ(cmd(f.c)[2], 0x10u);
    f.close(created);  // Windows deletes no open file
    EXPECT_EQ(f.openFile(sd, ascii("/missing/new"), kCreate), ResultFsHostFailure);
    EXPECT_EQ(f.openFile(sd, ascii("/absent"), kRead), ResultFsNotFound);
    EXPECT_EQ(cmd(f.c)[0], 0x08020040u);
    EXPECT_EQ(f.pathCommand(0x0809, sd, ascii("/dir")), 0u);
    EXPECT_EQ(f.pathCommand(0x0809, sd, ascii("/dir")), ResultFsDirectoryExists);
    EXPECT_EQ(f.openFile(sd, ascii("/dir"), kRead), ResultFsNotFound);
    EXPECT_EQ(f.pathCommand(0x0808, sd, ascii("/dir/inner"), 0), 0u);
    EXPECT_EQ(f.pathCommand(0x0806, sd, ascii("/dir")), 0u);  // not empty: stays
    EXPECT_TRUE(fs::is_directory(data / "sdmc" / "dir"));
    EXPECT_EQ(f.pathCommand(0x0804, sd, ascii("/dir")), ResultFsNotFound);
    EXPECT_EQ(f.pathCommand(0x0807, sd, ascii("/dir")), 0u);
    EXPECT_FALSE(fs::exists(data / "sdmc" / "dir"));
    EXPECT_EQ(f.pathCommand(0x0804, sd, ascii("/new")), 0u);
    EXPECT_EQ(f.pathCommand(0x0804, sd, ascii("/new")), ResultFsNotFound);

    // A file keeps working after its archive is closed; the handle then is unknown.
    request(f.c, f.fs, {0x080E0080, u32(sd), u32(sd >> 32)});
    EXPECT_EQ(cmd(f.c)[0], 0x080E0040u);
    EXPECT_EQ(f.size(file), 5u);
    EXPECT_EQ(f.openFile(sd, ascii("/zeros"), kRead), ResultFsArchiveNotFound);
    EXPECT_EQ(f.pathCommand(0x0808, sd, ascii("/x")), ResultFsBadPath);
    EXPECT_EQ(f.openDirectory(sd, ascii("/")), ResultFsHostFailure);
  });
}

TEST_F(Fs, Directories) {
  fs::create_directories(data / "sdmc" / "sub");
  writeFile(data / "sdmc" / "five.txt", "12345");
  inThread([&](Client& f) {
    const u64 sd = f.archive(9);
    u32 dir = 0;
    EXPECT_EQ(f.openDirectory(sd, ascii("/"), &dir), 0u);
    EXPECT_EQ(cmd(f.c)[0], 0x080B0042u);
    request(f.c, dir, {0x08010042, 0, 0, kBuf});
    EXPECT_EQ(cmd(f.c)[2], 0u);
    EXPECT_EQ(cmd(f.c)[3], 0xCu);
    std::memset(memory::ptr(kBuf), 0xEE, 3 * 0x228);
    request(f.c, dir, {0x08010042, 3, 0, kBuf});
    EXPECT_EQ(cmd(f.c)[0], 0x08010082u);
    ASSERT_EQ(cmd(f.c)[2], 2u);
    EXPECT_EQ(cmd(f.c)[3], (3u * 0x228) << 4 | 0xC);
    EXPECT_EQ(memory::ptr(kBuf + 2 * 0x228)[0], 0xEE);  // nothing past the entries written
    int seen = 0;
    for (u32 i = 0; i < 2; ++i) {
      const u8* e = memory::ptr(kBuf + i * 0x228);
      std::string name;
      for (int u = 0; rd16(e + 2 * u); ++u) name += char(e[2 * u]);
      for (int b = 2 * int(name.size()); b < 0x21C; ++b) ASSERT_EQ(e[b], 0) << name;
      if (name == "sub") {
        EXPECT_EQ(e[0x21C], 1);
        EXPECT_EQ(e[0x21E], 0);
        EXPECT_EQ(rd64(e + 0x220), 0u);
        seen |= 1;
      } else if (name == "five.txt") {
        EXPECT_EQ(e[0x21C], 0);
        EXPECT_EQ(e[0x21E], 1);
        EXPECT_EQ(rd64(e + 0x220), 5u);
        seen |= 2;
      }
    }
    EXPECT_EQ(seen, 3);
    request(f.c, dir, {0x08010042, 3, 0, kBuf});
    EXPECT_EQ(cmd(f.c)[2], 0u);  // no rewind
    EXPECT_EQ(f.openDirectory(sd, ascii("/five.txt")), ResultFsHostFailure);
    EXPECT_EQ(f.openDirectory(sd, ascii("/none")), ResultFsHostFailure);
  });
}

// Buffers and paths outside the game's memory answer an error; nothing is read or written.
TEST_F(Fs, GameBuffersOutsideItsMemory) {
  fs::create_directories(data / "sdmc");
  writeFile(data / "sdmc" / "f", "0123456789");
  inThread([&](Client& f) {
    const u64 sd = f.archive(9);
    const u32 file = f.file(sd, ascii("/f"), kRead | kWrite);
    EXPECT_EQ(f.read(file, 0, 10, nullptr, kUnmapped), ResultInvalidPointer);
    // A buffer whose last page is not mapped.
    EXPECT_EQ(f.read(file, 0, 10, nullptr, seam::kData + 0x10000 - 4), ResultInvalidPointer);
    EXPECT_EQ(f.write(file, 0, "abc", kUnmapped), ResultInvalidPointer);
    request(f.c, f.fs, {0x080201C2, 0, u32(sd), u32(sd >> 32), 3, 8, kRead, 0, 0, kUnmapped});
    EXPECT_EQ(cmd(f.c)[1], ResultInvalidPointer);
    request(f.c, f.fs, {0x080C00C2, 9, 3, 8, 0, seam::kData + 0x10000 - 4});
    EXPECT_EQ(cmd(f.c)[1], ResultInvalidPointer);
    u32 dir = 0;
    EXPECT_EQ(f.openDirectory(sd, ascii("/"), &dir), 0u);
    request(f.c, dir, {0x08010042, 1, 0, kUnmapped});
    EXPECT_EQ(cmd(f.c)[1], ResultInvalidPointer);
    request(f.c, dir, {0x08010042, 1, 0, kBuf});  // the entry was not used up
    EXPECT_EQ(cmd(f.c)[2], 1u);
  });
  EXPECT_EQ(readFile(data / "sdmc" / "f").size(), 10u);
  EXPECT_EQ(readFile(data / "sdmc" / "f")[0], '0');
}

TEST_F(Fs, ArchivesAndExtraData) {
  inThread([&](Client& f) {
    EXPECT_EQ(f.openArchive(6, binary({1, 0x1234, 0})), ResultFsExtDataNotFound);
    request(f.c, f.fs, {0x08510100, 1, 0x1234, 0});
    EXPECT_EQ(cmd(f.c)[0], 0x08510040u);
    EXPECT_TRUE(fs::is_directory(data / "extdata" / "0000000000001234"));
    EXPECT_EQ(f.openArchive(6, binary({1, 0x1234, 0})), 0u);
    EXPECT_EQ(f.handle(), 1u);
    EXPECT_EQ(f.openArchive(7, binary({1, 0x1234})), 0u);  // short path: high word 0
    EXPECT_EQ(f.handle(), 2u);
    request(f.c, f.fs, {0x08520100, 1, 0x1234, 0});
    EXPECT_FALSE(fs::exists(data / "extdata" / "0000000000001234"));
    EXPECT_EQ(f.openArchive(0x1234), ResultFsArchiveNotFound);
    EXPECT_EQ(f.openArchive(0x1234), ResultFsArchiveNotFound);
    request(f.c, f.fs, {0x082F0000});
    EXPECT_EQ(cmd(f.c)[2], u32(game::kTitleId));
    EXPECT_EQ(cmd(f.c)[3], u32(game::kTitleId >> 32));
    EXPECT_EQ(cmd(f.c)[4], 2u);
    request(f.c, f.fs, {0x08140000});
    EXPECT_EQ(cmd(f.c)[0], 0x08140140u);
    EXPECT_EQ(cmd(f.c)[3], 0x8000u);
    request(f.c, f.fs, {0x08680000});
    EXPECT_EQ(cmd(f.c)[2], 2u);
    request(f.c, f.fs, {0x08170000});
    EXPECT_EQ(cmd(f.c)[0], 0x08170080u);
    EXPECT_EQ(cmd(f.c)[2], 1u);
  });
  EXPECT_EQ(seam::loggedCount("missing: fs:USER archive 0x1234"), 1);
  EXPECT_FALSE(fs::exists(data / "sdmc"));
}

// The RomFS archive: every path opens the whole romfs.bin, read-only.
TEST_F(Fs, Romfs) {
  const fs::path game = fs::absolute("fs-romfs-game");
  folder::write(game, folder::Game());
  std::string error;
  ASSERT_TRUE(kernel::boot(game, error)) << error;  // settles the game folder
  kernel::shutdown();
  seam::boot();
  seam::mapData();
  registerServices();
  writeFile(game / "romfs.bin", "ROMFS bytes");
  inThread([&](Client& f) {
    const u64 romfs = f.archive(3);
    const u32 file = f.file(romfs, ascii("/no/such/file"), kRead);
    EXPECT_EQ(f.size(file), 11u);
    std::string got;
    EXPECT_EQ(f.read(file, 6, 100, &got), 0u);
    EXPECT_EQ(got, "bytes");
    EXPECT_EQ(f.write(file, 0, "x"), ResultFsReadOnly);
    EXPECT_EQ(f.pathCommand(0x0808, romfs, ascii("/x")), ResultFsBadPath);
    EXPECT_EQ(f.openDirectory(romfs, ascii("/")), ResultFsHostFailure);
    // OpenFileDirectly: no archive handle is made.
    request(f.c, f.fs, {0x08030204, 0, 0x2345678E, 1, 0, 3, 2, kRead, 0, 0, kPath, 0, kPath2});
    EXPECT_EQ(cmd(f.c)[0], 0x08030042u);
    EXPECT_EQ(f.openArchive(9), 0u);
    EXPECT_EQ(f.handle(), 2u);
  });
  EXPECT_TRUE(seam::logged("fs: OpenFileDirectly archive 0x2345678E '' -> 00000000"));
}

// Which folder holds the saves when some lie straight in save.
TEST_F(Fs, SaveFolderChoice) {
  const fs::path save = data / "save";
  const std::string t = titleText();
  struct Case {
    const char* what;
    bool titleFile;
    std::string titleText;
    bool ownFolder;
    bool straight;  // the saves straight in save are this title's
    const char* suffix;
  };
  const std::vector<Case> cases = {
      {"no title.txt, no own folder", false, "", false, true, "names this version)"},
      {"title.txt names us", true, "\xEF\xBB\xBF  " + t + "\r\n", false, true,
       "names this version)"},
      {"title.txt names another", true, "0x0004000000000001", false, false,
       "are those of title 0004000000000001"},
      {"no title.txt, own folder", false, "", true, false, nullptr},
      {"unreadable title.txt, own folder", true, "none", true, false, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::error_code ec;
    fs::remove_all(save, ec);
    fs::create_directories(save);
    writeFile(save / "formatted", std::string(16, '\0'));
    if (k.titleFile) writeFile(save / "title.txt", k.titleText);
    if (k.ownFolder) fs::create_directories(save / t);
    seam::logLines().clear();
    fs::path cache;
    const fs::path chosen = saveFolder(cache);
    EXPECT_EQ(chosen, k.straight ? save : save / t);
    EXPECT_EQ(saveFolder(cache), chosen);  // settled once
    EXPECT_EQ(seam::loggedCount("fs: saves of title " + t + " in "), 1);
    if (k.suffix) {
      EXPECT_TRUE(seam::logged(k.suffix));
    }
    if (!k.titleFile && !k.ownFolder) {
      const std::vector<u8> digits = readFile(save / "title.txt");
      EXPECT_EQ(std::string(digits.begin(), digits.end()), t);
      EXPECT_TRUE(seam::logged("stay there, for this version of the game (title " + t + ")"));
    }
    if (k.ownFolder) {
      EXPECT_EQ(fs::exists(save / "title.txt"), k.titleFile);
    }
  }
}

// Formatting keeps earlier saves, each time in a folder of its own.
TEST_F(Fs, FormattingKeepsEarlierSaves) {
  inThread([&](Client& f) {
    for (const char* text : {"first", "second", "third"}) {
      const u64 save = saveArchive(f);
      EXPECT_EQ(f.pathCommand(0x0808, save, ascii("/s"), 0), 0u);
      const u32 file = f.file(save, ascii("/s"), kWrite);
      EXPECT_EQ(f.write(file, 0, text), 0u);
    }
    EXPECT_EQ(f.format(1, 1, 1, 1), 0u);
  });
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(titleFolder())) {
    const std::string name = host::pathToUtf8(e.path().filename());
    if (name.rfind("data-before-format-", 0) != 0) continue;
    const std::vector<u8> s = readFile(e.path() / "s");
    kept.emplace_back(s.begin(), s.end());
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(fs::is_empty(titleFolder() / "data"));
  EXPECT_TRUE(seam::logged("fs: save data formatted (0 KB, 1 directories, 1 files, duplicated)"));
  EXPECT_EQ(seam::loggedCount("fs: the save files from before are kept in "), 3);
}

// A marker that cannot be written fails the format: the save stays unformatted.
TEST_F(Fs, FormatFailsWithoutItsMarker) {
  fs::create_directories(titleFolder() / "formatted.tmp");  // in the way of the marker
  inThread([&](Client& f) {
    EXPECT_EQ(f.format(1024, 10, 20, 0), ResultFsHostFailure);
    EXPECT_EQ(f.openArchive(4), ResultFsNotFormatted);
    request(f.c, f.fs, {0x08450000});
    EXPECT_EQ(cmd(f.c)[1], ResultFsNotFormatted);
  });
  EXPECT_FALSE(fs::exists(titleFolder() / "formatted"));
  EXPECT_FALSE(seam::logged("fs: save data formatted"));
}

TEST_F(Fs, FormatInfo) {
  inThread([&](Client& f) {
    request(f.c, f.fs, {0x08450000});
    EXPECT_EQ(cmd(f.c)[0], 0x08450040u);
    EXPECT_EQ(cmd(f.c)[1], ResultFsNotFormatted);
    fs::create_directories(titleFolder());
    writeFile(titleFolder() / "formatted", "12345678");
    request(f.c, f.fs, {0x08450000});
    EXPECT_EQ(cmd(f.c)[0], 0x08450140u);
    EXPECT_EQ(cmd(f.c)[1], 0u);
    for (int i = 2; i <= 5; ++i) EXPECT_EQ(cmd(f.c)[i], 0u);
  });
  EXPECT_FALSE(seam::logged("could not be read"));
}

// A save formatted at 512 KiB takes no more than 512 KiB however it is written, nor more files
// or directories than it was formatted with; what is removed makes room again.
TEST_F(Fs, TheSaveHoldsItsFormattedSizeAndCounts) {
  constexpr u64 kFile = 512 << 10;
  inThread([&](Client& f) {
    EXPECT_EQ(f.format(1024, 4, 300, 0), 0u);
    u64 save = f.archive(4);
    int made = 0;
    for (int i = 0; i < 200; ++i) {
      const u32 result = f.pathCommand(0x0808, save, ascii("/f" + std::to_string(i)), kFile);
      EXPECT_TRUE(result == 0 || result == ResultFsNoSpace) << std::hex << result;
      made += result == 0;
    }
    EXPECT_EQ(made, 1);
    // Growing an empty file by writing, or by its size, is refused alike.
    const u32 w = f.file(save, ascii("/w"), kRead | kWrite | kCreate);
    EXPECT_EQ(f.write(w, 0, "x"), ResultFsNoSpace);
    EXPECT_EQ(f.write(w, kFile - 1, "x"), ResultFsNoSpace);
    EXPECT_EQ(f.setSize(w, 1), ResultFsNoSpace);
    EXPECT_EQ(f.pathCommand(0x0804, save, ascii("/f0")), 0u);
    EXPECT_EQ(f.setSize(w, kFile - 4), 0u);
    EXPECT_EQ(f.write(w, kFile - 4, "abcd"), 0u);
    EXPECT_EQ(f.write(w, kFile, "e"), ResultFsNoSpace);
    EXPECT_EQ(f.closeFile(w), 0u);

    // 4 directories and 300 files; removing one of each makes room for one.
    EXPECT_EQ(f.format(1024, 2, 3, 0), 0u);
    save = f.archive(4);
    EXPECT_EQ(f.pathCommand(0x0809, save, ascii("/d1")), 0u);
    EXPECT_EQ(f.pathCommand(0x0809, save, ascii("/d1/d2")), 0u);
    EXPECT_EQ(f.pathCommand(0x0809, save, ascii("/d3")), ResultFsNoSpace);
    EXPECT_EQ(f.pathCommand(0x0808, save, ascii("/d1/a"), 10), 0u);
    EXPECT_EQ(f.pathCommand(0x0808, save, ascii("/d1/d2/b"), 10), 0u);
    f.close(f.file(save, ascii("/c"), kWrite | kCreate));
    EXPECT_EQ(f.pathCommand(0x0808, save, ascii("/d"), 0), ResultFsNoSpace);
    EXPECT_EQ(f.openFile(save, ascii("/d"), kWrite | kCreate), ResultFsNoSpace);
    EXPECT_EQ(f.pathCommand(0x0807, save, ascii("/d1")), 0u);  // two files, two folders
    EXPECT_EQ(f.pathCommand(0x0809, save, ascii("/d3")), 0u);
    EXPECT_EQ(f.pathCommand(0x0809, save, ascii("/d4")), 0u);
    EXPECT_EQ(f.pathCommand(0x0808, save, ascii("/d"), 0), 0u);
    EXPECT_EQ(f.pathCommand(0x0808, save, ascii("/e"), 0), 0u);
    EXPECT_EQ(f.pathCommand(0x0808, save, ascii("/g"), 0), ResultFsNoSpace);

    // No save larger than the largest a game may have is formatted.
    EXPECT_EQ(f.format(u32(kMaxSaveSize / 512) + 1, 1, 1, 0), ResultFsNoSpace);
    EXPECT_EQ(f.format(1, kMaxSaveEntries + 1, 1, 0), ResultFsNoSpace);
    EXPECT_EQ(f.format(1, 1, ~0u, 0), ResultFsNoSpace);
    EXPECT_EQ(f.format(0xFFFFFFFF, 1, 1, 0), ResultFsNoSpace);
  });
  EXPECT_TRUE(seam::logged("is not formatted (the most is 1073741824 bytes and 65536 of each)"));
  u64 bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(data / "save"))
    if (e.is_regular_file()) bytes += e.file_size();
  // The two saves set aside, the one in use and the markers.
  EXPECT_LE(bytes, 2 * kFile + 64);
}

// The SD card and the extra data hold kMaxAreaBytes in all, whatever the player's own files
// there already take.
TEST_F(Fs, SdAndExtraDataAreBoundedInTotal) {
  fs::create_directories(data / "sdmc");
  fs::create_directories(data / "extdata" / "0000000000001234");
  for (const fs::path& p : {data / "sdmc" / "big", data / "extdata" / "0000000000001234" / "big"}) {
    std::FILE* f = host::openFile(p, "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    fs::resize_file(p, kMaxAreaBytes - 100);
  }
  inThread([&](Client& f) {
    const u64 sd = f.archive(9);
    const u64 ext = f.archive(6, binary({1, 0x1234, 0}));
    for (u64 a : {sd, ext}) {
      EXPECT_EQ(f.pathCommand(0x0808, a, ascii("/a"), 60), 0u);
      EXPECT_EQ(f.pathCommand(0x0808, a, ascii("/b"), 41), ResultFsNoSpace);
      const u32 file = f.file(a, ascii("/c"), kRead | kWrite | kCreate);
      EXPECT_EQ(f.write(file, 0, std::string(40, 'c')), 0u);
      EXPECT_EQ(f.write(file, 40, "d"), ResultFsNoSpace);
      EXPECT_EQ(f.setSize(file, 41), ResultFsNoSpace);
      EXPECT_EQ(f.setSize(file, 20), 0u);  // room for 20 again
      EXPECT_EQ(f.write(file, 20, std::string(20, 'e')), 0u);
      EXPECT_EQ(f.write(file, 40, "f"), ResultFsNoSpace);
      f.close(file);
      EXPECT_EQ(f.pathCommand(0x0804, a, ascii("/big")), 0u);
      EXPECT_EQ(f.pathCommand(0x0808, a, ascii("/b"), 1000), 0u);
    }
  });
}

// Of the copies formatting sets aside, the newest three stay; nothing else near them goes.
TEST_F(Fs, FormattingKeepsTheNewestThreeCopies) {
  fs::create_directories(titleFolder() / "data-before-format-mine");
  writeFile(titleFolder() / "data-before-format-20000101-000000.txt", "a note");
  inThread([&](Client& f) {
    for (int i = 1; i <= 40; ++i) {
      const u64 save = saveArchive(f);
      const u32 file = f.file(save, ascii("/s"), kWrite | kCreate);
      EXPECT_EQ(f.write(file, 0, "save " + std::to_string(i)), 0u);
      f.close(file);
    }
    EXPECT_EQ(f.format(16, 1, 1, 0), 0u);
  });
  std::vector<std::string> kept, others;
  for (const auto& e : fs::directory_iterator(titleFolder())) {
    const std::string name = host::pathToUtf8(e.path().filename());
    if (name.rfind("data-before-format-2", 0) == 0 && e.is_directory()) {
      const std::vector<u8> s = readFile(e.path() / "s");
      kept.emplace_back(s.begin(), s.end());
    } else {
      others.push_back(name);
    }
  }
  std::sort(kept.begin(), kept.end());
  std::sort(others.begin(), others.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"save 38", "save 39", "save 40"}));
  EXPECT_EQ(others, (std::vector<std::string>{"data", "data-before-format-20000101-000000.txt",
                                              "data-before-format-mine", "formatted"}));
  EXPECT_EQ(seam::loggedCount("fs: the old save copy "), 37);
}

// The game may hold kMaxOpenFiles files and kMaxOpenDirectories directories open at once; one
// more is refused until one is closed. Sessions of one file count each.
TEST_F(Fs, OpenFilesAndDirectoriesMeetTheirLimit) {
  inThread([&](Client& f) {
    const u64 save = saveArchive(f);
    const u64 sd = f.archive(9);
    EXPECT_EQ(f.pathCommand(0x0808, save, ascii("/one"), 4), 0u);
    std::vector<u32> files;
    for (int i = 0; i < kMaxOpenFiles + 20; ++i) {
      u32 file = 0;
      const u32 result =
          i % 2 ? f.openFile(save, ascii("/one"), kRead | kWrite, &file)
                : f.openFile(sd, ascii("/f" + std::to_string(i)), kRead | kWrite | kCreate, &file);
      if (i < kMaxOpenFiles) {
        EXPECT_EQ(result, 0u) << i;
        files.push_back(file);
      } else {
        EXPECT_EQ(result, ResultFsTooManyOpen) << i;
      }
    }
    EXPECT_EQ(f.openFile(save, ascii("/one"), kRead), ResultFsTooManyOpen);
    EXPECT_FALSE(fs::exists(data / "sdmc" / ("f" + std::to_string(kMaxOpenFiles))));
    f.close(files.back());
    files.pop_back();
    u32 again = 0;
    EXPECT_EQ(f.openFile(save, ascii("/one"), kRead, &again), 0u);
    files.push_back(again);

    std::vector<u32> dirs;
    for (int i = 0; i < kMaxOpenDirectories + 5; ++i) {
      u32 dir = 0;
      const u32 result = f.openDirectory(i % 2 ? save : sd, ascii("/"), &dir);
      EXPECT_EQ(result, i < kMaxOpenDirectories ? 0u : ResultFsTooManyOpen) << i;
      if (result == 0) dirs.push_back(dir);
    }
    f.close(dirs.back());
    EXPECT_EQ(f.openDirectory(sd, ascii("/")), 0u);
    for (u32 file : files) f.close(file);
  });
  EXPECT_EQ(seam::loggedCount("fs: the game holds 256 open files, the most it may"), 1);
  EXPECT_EQ(seam::loggedCount("fs: the game holds 256 open directories, the most it may"), 1);
}

// The bytes of one generation of a record: part p of generation g.
std::string part(int g, int p, size_t size) {
  std::string bytes(size, char('a' + g % 26));
  std::snprintf(bytes.data(), size, "generation %d part %d", g, p);
  return bytes;
}
std::string record(int g, int parts, size_t size) {
  std::string all;
  for (int p = 0; p < parts; ++p) all += part(g, p, size);
  return all;
}
std::string fileText(const fs::path& p) {
  const std::vector<u8> b = readFile(p);
  return std::string(b.begin(), b.end());
}

// A save file's writes reach the save whole when the game closes the file: until then the save
// holds the earlier record, while the game (every session of the file, and its listing) sees
// its own writes.
TEST_F(Fs, ASaveFileReachesTheSaveWholeWhenClosed) {
  constexpr size_t kPart = 4096;
  const fs::path onDisk = titleFolder() / "data" / "record";
  inThread([&](Client& f) {
    const u64 save = saveArchive(f, 1024);
    u32 file = f.file(save, ascii("/record"), kRead | kWrite | kCreate);
    for (int p = 0; p < 8; ++p) EXPECT_EQ(f.write(file, p * kPart, part(1, p, kPart)), 0u);
    EXPECT_EQ(fileText(onDisk), "");
    EXPECT_EQ(f.closeFile(file), 0u);
    EXPECT_EQ(fileText(onDisk), record(1, 8, kPart));

    file = f.file(save, ascii("/record"), kRead | kWrite);
    const u32 reader = f.file(save, ascii("/record"), kRead);
    for (int p = 0; p < 16; ++p) {
      EXPECT_EQ(f.write(file, p * kPart, part(2, p, kPart)), 0u);
      EXPECT_EQ(fileText(onDisk), record(1, 8, kPart)) << p;
      std::string back;
      EXPECT_EQ(f.read(reader, p * kPart, kPart, &back), 0u);
      EXPECT_EQ(back, part(2, p, kPart));
    }
    EXPECT_EQ(f.size(reader), 16 * kPart);
    u32 dir = 0;
    EXPECT_EQ(f.openDirectory(save, ascii("/"), &dir), 0u);
    request(f.c, dir, {0x08010042, 1, 0, kBuf});
    EXPECT_EQ(rd64(memory::ptr(kBuf + 0x220)), 16 * kPart);
    EXPECT_TRUE(fs::exists(titleFolder() / "pending"));
    EXPECT_EQ(f.closeFile(file), 0u);
    EXPECT_EQ(fileText(onDisk), record(2, 16, kPart));
    EXPECT_FALSE(fs::exists(titleFolder() / "pending"));
    // A file closed without the Close command (its last handle closed) is saved too; a reader's
    // Close leaves the writer's changes where they are.
    file = f.file(save, ascii("/record"), kRead | kWrite);
    EXPECT_EQ(f.write(file, 0, part(3, 0, kPart)), 0u);
    EXPECT_EQ(f.closeFile(reader), 0u);
    EXPECT_EQ(fileText(onDisk), record(2, 16, kPart));
    f.close(file);
    EXPECT_EQ(fileText(onDisk).substr(0, kPart), part(3, 0, kPart));
  });
}

// A commit puts every changed file in place at once, through a journal that is gone after.
TEST_F(Fs, ACommitPutsEveryChangedFileInPlace) {
  static std::vector<std::string> steps;
  steps.clear();
  g_saveStepHook = [](const char* step) { steps.push_back(step); };
  inThread([&](Client& f) {
    const u64 save = saveArchive(f, 1024);
    const u32 a = f.file(save, ascii("/a"), kRead | kWrite | kCreate);
    const u32 b = f.file(save, ascii("/b"), kRead | kWrite | kCreate);
    const u32 c = f.file(save, ascii("/c"), kRead | kCreate);
    EXPECT_EQ(f.write(a, 0, "first a"), 0u);
    EXPECT_EQ(f.write(b, 0, "first b"), 0u);
    EXPECT_EQ(fileText(titleFolder() / "data" / "a"), "");
    EXPECT_EQ(f.commit(save), 0u);
    EXPECT_EQ(fileText(titleFolder() / "data" / "a"), "first a");
    EXPECT_EQ(fileText(titleFolder() / "data" / "b"), "first b");
    EXPECT_FALSE(fs::exists(titleFolder() / "pending"));
    // Still open: later writes wait for the next commit or the close.
    EXPECT_EQ(f.write(a, 0, "second a"), 0u);
    EXPECT_EQ(f.commit(save), 0u);
    EXPECT_EQ(fileText(titleFolder() / "data" / "a"), "second a");
    EXPECT_EQ(f.commit(save), 0u);  // nothing changed
    for (u32 h : {a, b, c}) f.close(h);
  });
  g_saveStepHook = nullptr;
  EXPECT_EQ(steps, (std::vector<std::string>{"journal in place", "file in place", "file in place",
                                             "file in place"}));
  // A game committing in a loop leaves nothing behind but its files.
  inThread([&](Client& f) {
    const u64 save = f.archive(4);
    const u32 a = f.file(save, ascii("/a"), kRead | kWrite);
    const u32 b = f.file(save, ascii("/b"), kRead | kWrite);
    for (int i = 0; i < 50; ++i) {
      EXPECT_EQ(f.write(a, 0, "a " + std::to_string(i)), 0u);
      EXPECT_EQ(f.write(b, 0, "b " + std::to_string(i)), 0u);
      EXPECT_EQ(f.commit(save), 0u);
    }
    f.close(a);
    f.close(b);
  });
  EXPECT_EQ(seam::loggedCount("fs: archive 0x4 committed"), 53);
  EXPECT_EQ(fileText(titleFolder() / "data" / "a").substr(0, 4), "a 49");
  EXPECT_EQ(fileText(titleFolder() / "data" / "b").substr(0, 4), "b 49");
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(titleFolder()))
    left.push_back(host::pathToUtf8(e.path().lexically_relative(titleFolder())));
  std::sort(left.begin(), left.end());
#if defined(_WIN32)
  const char* sep = "\\";
#else
  const char* sep = "/";
#endif
  EXPECT_EQ(left, (std::vector<std::string>{"data", std::string("data") + sep + "a",
                                            std::string("data") + sep + "b",
                                            std::string("data") + sep + "c", "formatted"}));
}

// What a stop inside a commit or a write leaves is settled before the next start reads the
// save: a whole journal is carried out, anything else the game had not closed is dropped.
TEST_F(Fs, TheNextStartSettlesAStoppedSave) {
  struct Case {
    const char* what;
    std::string journal;
    std::string a, b;  // the files afterwards
  };
  const std::vector<Case> cases = {
      {"a whole journal", "7\ta\n9\tsub/b\nend\n", "new a", "new b"},
      {"a journal put in place partly", "7\ta\n12\tsub/b\nend\n", "new a", "old b"},
      {"a cut journal", "7\ta\n9\tsub/b\n", "old a", "old b"},
      {"no journal", "", "old a", "old b"},
      {"a journal naming a path out of the save", "7\t../a\n9\tsub/b\nend\n", "old a", "new b"},
  };
  const fs::path folder = titleFolder();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder / "data" / "sub");
    fs::create_directories(folder / "pending");
    writeFile(folder / "formatted", std::string("\0\0\1\0\4\0\0\0\x10\0\0\0\0\0\0\0", 16));
    writeFile(folder / "data" / "a", "old a");
    writeFile(folder / "data" / "sub" / "b", "old b");
    writeFile(folder / "pending" / "7", "new a");
    writeFile(folder / "pending" / "9", "new b");
    writeFile(folder / "pending" / "5", "never closed");
    if (!k.journal.empty()) writeFile(folder / "pending" / "journal", k.journal);
    seam::shutdown();
    seam::boot();
    seam::mapData();
    registerServices();
    inThread([&](Client& f) {
      const u64 save = f.archive(4);
      const u32 file = f.file(save, ascii("/a"), kRead);
      std::string got;
      EXPECT_EQ(f.read(file, 0, 64, &got), 0u);
      EXPECT_EQ(got, k.a);
      f.close(file);
    });
    EXPECT_EQ(fileText(folder / "data" / "a"), k.a);
    EXPECT_EQ(fileText(folder / "data" / "sub" / "b"), k.b);
    EXPECT_FALSE(fs::exists(folder / "pending"));
    EXPECT_FALSE(fs::exists(folder / "a"));
  }
}

// At the end of a run, files the game still has open reach the save when it stopped cleanly
// (stopped by the player, or ended its own process) and keep their earlier contents when it
// failed.
TEST_F(Fs, UnclosedSaveFilesAtTheEndOfARun) {
  struct Case {
    const char* what;
    int end;  // 0 stopped from outside, 1 ExitProcess, 2 a fault, 3 a fatal error report
    bool kept;
  };
  const std::vector<Case> cases = {{"a clean stop", 0, true},
                                   {"the game ending its process", 1, true},
                                   {"a fault", 2, false},
                                   {"a fatal error", 3, false}};
  const fs::path onDisk = titleFolder() / "data" / "r";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.what);
    if (i > 0) {
      seam::boot();
      seam::mapData();
      registerServices();
    }
    const std::string before = "before " + std::to_string(i);
    const std::string after = "after " + std::to_string(i) + " and longer";
    Thread* t = seam::thread([&](arm::Cpu& c) {
      Client f{c};
      const u64 save = i == 0 ? saveArchive(f) : f.archive(4);
      u32 file = f.file(save, ascii("/r"), kRead | kWrite | kCreate);
      EXPECT_EQ(f.setSize(file, 0), 0u);
      EXPECT_EQ(f.write(file, 0, before), 0u);
      EXPECT_EQ(f.closeFile(file), 0u);
      file = f.file(save, ascii("/r"), kRead | kWrite);
      EXPECT_EQ(f.write(file, 0, after), 0u);
      if (k.end == 1) seam::svc(c, 0x03);
      if (k.end == 2) kernel::stop("undefined instruction at 00100000");
      if (k.end == 3) {
        const u32 err = ipc::connect(c, "err:f");
        request(c, err, {0x00010800, 1, 0xDEAD, 0});
      }
    });
    ASSERT_NE(t, nullptr);
    for (int n = 0; n < 100 && t->state != ThreadState::Dead && !g_state->stopped; ++n) run(10000);
    EXPECT_EQ(g_state->stopped, k.end != 0);
    EXPECT_EQ(fileText(onDisk), before);
    kernel::shutdown();
    EXPECT_EQ(fileText(onDisk).substr(0, k.kept ? after.size() : before.size()),
              k.kept ? after : before);
    EXPECT_FALSE(fs::exists(titleFolder() / "pending"));
  }
}

// Formatting while a save file is open: what the game wrote goes into the copy set aside, the
// file is closed for good (its later requests fail), and the new save holds nothing of it.
TEST_F(Fs, FormattingWithAFileOpen) {
  inThread([&](Client& f) {
    const u64 save = saveArchive(f);
    const u32 file = f.file(save, ascii("/open"), kRead | kWrite | kCreate);
    const u32 reader = f.file(save, ascii("/open"), kRead);
    const u32 kept = f.file(save, ascii("/kept"), kRead | kWrite | kCreate);
    EXPECT_EQ(f.write(file, 0, "written before"), 0u);
    EXPECT_EQ(f.write(kept, 0, "closed before"), 0u);
    EXPECT_EQ(f.closeFile(kept), 0u);
    EXPECT_EQ(f.format(1024, 10, 20, 0), 0u);
    EXPECT_EQ(f.write(file, 0, "written after"), ResultFsNotFound);
    EXPECT_EQ(f.setSize(file, 100), ResultFsNotFound);
    EXPECT_EQ(f.read(reader, 0, 10), ResultFsNotFound);
    request(f.c, file, {0x08080000});
    EXPECT_EQ(cmd(f.c)[1], 0u);
    f.close(file);
    f.close(reader);
    // The same name in the new save is a new file.
    const u64 fresh = f.archive(4);
    EXPECT_EQ(f.openFile(fresh, ascii("/open"), kRead), ResultFsNotFound);
    const u32 again = f.file(fresh, ascii("/open"), kRead | kWrite | kCreate);
    EXPECT_EQ(f.write(again, 0, "new"), 0u);
    EXPECT_EQ(f.closeFile(again), 0u);
  });
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(titleFolder()))
    if (host::pathToUtf8(e.path().filename()).rfind("data-before-format-", 0) == 0)
      copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(fileText(copies[0] / "open"), "written before");
  EXPECT_EQ(fileText(copies[0] / "kept"), "closed before");
  EXPECT_EQ(fileText(titleFolder() / "data" / "open"), "new");
  EXPECT_FALSE(fs::exists(titleFolder() / "data" / "kept"));
  EXPECT_EQ(seam::loggedCount("open was open when the save data was formatted"), 1);
}

// A save file the game has open is not deleted, alone or with its folder.
TEST_F(Fs, OpenSaveFilesAreNotDeleted) {
  inThread([&](Client& f) {
    const u64 save = saveArchive(f);
    EXPECT_EQ(f.pathCommand(0x0809, save, ascii("/d")), 0u);
    const u32 file = f.file(save, ascii("/d/x"), kRead | kWrite | kCreate);
    EXPECT_EQ(f.write(file, 0, "x"), 0u);
    EXPECT_EQ(f.pathCommand(0x0804, save, ascii("/d/x")), ResultFsHostFailure);
    EXPECT_EQ(f.pathCommand(0x0807, save, ascii("/d")), ResultFsHostFailure);
    EXPECT_EQ(f.pathCommand(0x0806, save, ascii("/d")), ResultFsHostFailure);
    EXPECT_EQ(f.closeFile(file), 0u);
    EXPECT_EQ(f.pathCommand(0x0807, save, ascii("/d")), 0u);
  });
  EXPECT_FALSE(fs::exists(titleFolder() / "data" / "d"));
}

// The record's generation as the next start finds it through the game's own requests: the
// generation every part of every file of the record names, or -1 when they differ (torn).
int savedGeneration(Client& f, bool commit) {
  const u64 save = f.archive(4);
  int found = 0;
  for (int p = 0; p < 16; ++p) {
    const std::string name = commit ? (p < 8 ? "/record-a" : "/record-b") : "/record";
    u32 file = 0;
    if (f.openFile(save, ascii(name), kRead, &file) != 0) return p == 0 ? 0 : -1;
    std::string bytes;
    EXPECT_EQ(f.read(file, u64(p % (commit ? 8 : 16)) * 4096, 4096, &bytes), 0u);
    f.close(file);
    int gen = -1, part = -1;
    if (bytes.size() != 4096 ||
        std::sscanf(bytes.c_str(), "generation %d part %d", &gen, &part) != 2 || part != p ||
        bytes.find_first_not_of(char('a' + gen % 26), bytes.find('\0') + 1) != std::string::npos)
      return -1;
    if (p > 0 && gen != found) return -1;
    found = gen;
  }
  return found;
}

// A second process saves a record generation after generation and is killed (or faults, exit
// code 3) at chosen points: between two writes of one record, after it was closed or committed,
// and inside the commit. The next start always finds one whole record: the one before the
// point, or the one the close or commit completed.
TEST_F(Fs, AKillWhileSavingNeverLeavesATornRecord) {
  struct Point {
    bool commit;
    int at;  // after write N (0-15), after the close or commit (16), at step 100 + K of it
    bool fault;
  };
  std::vector<Point> points;
  for (bool commit : {false, true}) {
    for (int at = 0; at <= 16; ++at) points.push_back({commit, at, false});
    points.push_back({commit, 101, false});
  }
  points.push_back({true, 102, false});
  points.push_back({true, 103, false});
  points.push_back({false, 6, true});
  points.push_back({true, 11, true});
  points.push_back({true, 102, true});
  seam::shutdown();
  std::string why;
  host::ChildGroup* group = host::createChildGroup(why);
  ASSERT_NE(group, nullptr) << why;
#if defined(_WIN32)
  const fs::path program = exeDir() / "save_child.exe";
#else
  const fs::path program = exeDir() / "save_child";
#endif
  int gen[2] = {0, 0}, betweenWrites = 0, run = 0;
  for (const Point& k : points) {
    const std::string where = std::string(k.commit ? "commit" : "close") + " at " +
                              std::to_string(k.at) + (k.fault ? " (fault)" : "");
    SCOPED_TRACE(where);
    // One output file each: an ended child's may be held a moment longer on Windows.
    const fs::path output = data / ("child-" + std::to_string(run++) + ".txt");
    host::StartFailure failure;
    host::Child* child =
        host::startChild(group, program,
                         host::pathToUtf8(data) + (k.commit ? " commit 2 " : " close 2 ") +
                             std::to_string(k.at) + (k.fault ? " fault" : " wait"),
                         data, output, nullptr, failure, why);
    ASSERT_NE(child, nullptr) << why;
    // The child says where it is; it waits there (or faults). A generous bound for a busy machine.
    const std::string line = "at 2 " + std::to_string(k.at);
    auto said = [&] {
      const std::string out = fileText(output);
      // Line ends as the system writes them.
      return out.find(line + "\n") != std::string::npos ||
             out.find(line + "\r\n") != std::string::npos;
    };
    bool there = false, ended = false;
    for (int waited = 0; waited < 120000 && !there && !ended; waited += 20) {
      ended = host::waitForChild({child}, 20) == 0;
      there = said();
    }
    ASSERT_TRUE(there) << fileText(output);
    if (k.fault) {
      for (int waited = 0; waited < 120000 && !ended; waited += 20)
        ended = host::waitForChild({child}, 20) == 0;
    } else {
      host::terminateChildren(group);
    }
    const u32 code = host::finishChild(child);
    if (k.fault) {
      EXPECT_EQ(code, 3u) << fileText(output);
    }
    if (k.at < 15) ++betweenWrites;
    const int before = gen[k.commit];
    const int expected = before + (k.at < 16 ? 1 : 2);
    seam::boot();
    seam::mapData();
    registerServices();
    inThread([&](Client& f) { gen[k.commit] = savedGeneration(f, k.commit); });
    seam::shutdown();
    EXPECT_EQ(gen[k.commit], expected);
    if (gen[k.commit] < 0) gen[k.commit] = expected;
    EXPECT_FALSE(fs::exists(titleFolder() / "pending"));
  }
  host::closeChildGroup(group);
  EXPECT_GE(betweenWrites, 20);
  seam::boot();  // for TearDown
}

}  // namespace
