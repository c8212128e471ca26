// fs:USER: archives, the files and directories opened in them, and the paths that name them.
// Every archive but the RomFS is a host folder; game paths are resolved below it one component
// at a time, and a component no host system could take safely refuses the whole path.
#include "core/kernel/services/fs.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "core/host/file.h"
#include "core/host/host.h"
#include "core/host/path.h"
#include "core/kernel/boot.h"
#include "core/kernel/services/services.h"
#include "core/memory.h"

namespace kernel {

namespace {

constexpr u32 kRomfsId = 3;
constexpr u32 kRomfsId2 = 0x2345678E;
constexpr u32 kSaveDataId = 4;
constexpr u32 kSdmcId = 9;
constexpr u32 kDirectoryEntrySize = 0x228;
constexpr u32 kDirectoryNameUnits = 261;

struct ArchiveRecord {
  u32 id = 0;
  bool romfs = false;
  fs::path root;
  u64 capacity = kMaxFileSize;  // the largest file it may hold
};

struct Fs : Service {
  Fs() : Service("fs:USER") {}
  void handleRequest(Request& request) override;

  std::map<u64, ArchiveRecord> archives;
  u64 nextArchiveHandle = 1;
  fs::path savePath;

 private:
  bool copyPath(Request& request, u32 type, u32 size, u32 address, FsPath& out);
  const ArchiveRecord* archive(const u32* words) const;
  void openArchiveCommand(Request& request);
  void openFile(Request& request, bool direct);
  void changePath(Request& request);
  void openDirectory(Request& request);
};

struct FileService : Service {
  using Service::Service;
  ~FileService() override {
    if (file) std::fclose(file);
  }
  void handleRequest(Request& request) override;
  u64 size() const;

  std::FILE* file = nullptr;
  u64 fixedSize = 0;
  bool readOnly = true;
  bool hostSize = true;
  u64 capacity = kMaxFileSize;
};

struct DirectoryEntry {
  std::u16string name;
  bool folder = false;
  u64 size = 0;
};

struct DirectoryService : Service {
  DirectoryService() : Service("directory") {}
  void handleRequest(Request& request) override;

  std::vector<DirectoryEntry> entries;
  u64 position = 0;
};

u64 word64(const u32* words) { return u64(words[0]) | u64(words[1]) << 32; }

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

bool isDeviceName(std::string base) {
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = char(std::toupper(u8(c)));
  if (base == "CON" || base == "NUL" || base == "AUX" || base == "PRN") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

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
      const fs::path folder = saveFolder(fs.savePath);
      record.root = folder / "data";
      const fs::path formatted = folder / "formatted";
      if (!fs::exists(formatted, ec) || ec) return ResultFsNotFormatted;
      // The size the game formatted the save with bounds every file in it.
      if (std::FILE* f = openWithRetry(formatted, "rb")) {
        u8 b[4];
        if (std::fread(b, 1, 4, f) == 4 && rd32(b) != 0) record.capacity = rd32(b);
        std::fclose(f);
      }
      return 0;
    }
    case 6:
    case 7: {
      const u32 low = pathBytes.size() >= 8 ? rd32(pathBytes.data() + 4) : 0;
      const u32 high = pathBytes.size() >= 12 ? rd32(pathBytes.data() + 8) : 0;
      record.root = extDataFolder(low, high);
      if (!fs::is_directory(record.root, ec)) return ResultFsExtDataNotFound;
      return 0;
    }
    case kSdmcId:
      record.root = userFolder() / "sdmc";
      fs::create_directories(record.root, ec);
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
  if (record.romfs) {
    std::FILE* f = host::openFile(gameFolder() / "romfs.bin", "rb");
    if (!f) return ResultFsNotFound;
    auto file = std::make_shared<FileService>("file romfs");
    file->file = f;
    u64 size = 0;
    host::fileLength(f, size);
    file->fixedSize = size;
    file->readOnly = true;
    file->hostSize = false;
    out = openSession(file);
    return 0;
  }
  fs::path resolved;
  if (!resolvePath(record.root, path, resolved)) return ResultFsBadPath;
  const bool write = flags & 2, create = flags & 4;
  std::error_code ec;
  if (!fs::is_regular_file(resolved, ec)) {
    if (!create) return ResultFsNotFound;
    if (!fs::is_directory(resolved.parent_path(), ec)) return ResultFsHostFailure;
    std::FILE* f = host::openFile(resolved, "ab");  // never truncates what may appear meanwhile
    if (!f) return ResultFsHostFailure;
    std::fclose(f);
  }
  std::FILE* f = host::openFile(resolved, write ? "r+b" : "rb");
  if (!f) return ResultFsNotFound;
  auto file = std::make_shared<FileService>("file " + pathText(path));
  file->file = f;
  file->readOnly = !write;
  file->hostSize = true;
  file->capacity = record.capacity;
  out = openSession(file);
  return 0;
}

bool Fs::copyPath(Request& request, u32 type, u32 size, u32 address, FsPath& out) {
  out.type = type;
  const u32 n = std::min(size, kMaxPathBytes);
  out.bytes.clear();
  if (n == 0) return true;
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
    buf[0] = 0x080C0040;
    buf[1] = result;
    return;
  }
  const u64 handle = nextArchiveHandle++;
  archives[handle] = record;
  buf[0] = 0x080C00C0;
  buf[1] = 0;
  buf[2] = u32(handle);
  buf[3] = u32(handle >> 32);
}

void Fs::openFile(Request& request, bool direct) {
  u32* buf = request.commandBuffer;
  const u32 id = commandId(request);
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
      if (!copyPath(request, buf[5], buf[6], buf[12], path)) return;
      result = openArchiveFile(record, path, flags, session);
    }
  } else {
    const ArchiveRecord* record = archive(&buf[2]);
    if (!record) {
      buf[0] = 0x08020040;
      buf[1] = ResultFsArchiveNotFound;
      return;
    }
    const u32 flags = buf[6];
    if (!copyPath(request, buf[4], buf[5], buf[9], path)) return;
    archiveId = record->id;
    result = openArchiveFile(*record, path, flags, session);
  }
  logOpen(direct ? "OpenFileDirectly" : "OpenFile", archiveId, path, result);
  if (result != 0) {
    buf[0] = id << 16 | 0x40;
    buf[1] = result;
    return;
  }
  buf[0] = id << 16 | 0x42;
  buf[1] = 0;
  buf[2] = 0x10;
  buf[3] = addHandle(session);
}

// DeleteFile, DeleteDirectory, DeleteDirectoryRecursively, CreateFile and CreateDirectory.
void Fs::changePath(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 id = commandId(request);
  const ArchiveRecord* record = archive(&buf[2]);
  auto reply = [&](u32 result) {
    buf[0] = id << 16 | 0x40;
    buf[1] = result;
  };
  if (!record || record->romfs) return reply(ResultFsBadPath);
  const u32 address = id == 0x0808 ? buf[10] : id == 0x0809 ? buf[8] : buf[7];
  FsPath path;
  if (!copyPath(request, buf[4], buf[5], address, path)) return;
  fs::path resolved;
  // The archive's root itself is never created or deleted: one bad path would wipe a save.
  if (!resolvePath(record->root, path, resolved) || resolved == record->root)
    return reply(ResultFsBadPath);
  std::error_code ec;
  switch (id) {
    case 0x0804:
      return reply(fs::remove(resolved, ec) ? 0 : ResultFsNotFound);
    case 0x0806:
      fs::remove(resolved, ec);
      return reply(0);
    case 0x0807:
      fs::remove_all(resolved, ec);
      return reply(0);
    case 0x0808: {
      const u64 size = word64(&buf[7]);
      if (fs::exists(fs::symlink_status(resolved, ec))) return reply(ResultFsFileExists);
      if (size > record->capacity) return reply(ResultFsNoSpace);
      std::FILE* f = host::openFile(resolved, "wb");
      if (!f) return reply(ResultFsHostFailure);
      const bool sized = size == 0 || host::setFileLength(f, size);
      const bool closed = std::fclose(f) == 0;
      if (!sized || !closed) {
        fs::remove(resolved, ec);  // no half-made file left behind
        return reply(ResultFsHostFailure);
      }
      return reply(0);
    }
    case 0x0809:
      if (fs::exists(fs::symlink_status(resolved, ec))) return reply(ResultFsDirectoryExists);
      fs::create_directory(resolved, ec);
      return reply(ec ? ResultFsHostFailure : 0);
  }
}

void Fs::openDirectory(Request& request) {
  u32* buf = request.commandBuffer;
  const ArchiveRecord* record = archive(&buf[1]);
  auto fail = [&] {
    buf[0] = 0x080B0040;
    buf[1] = ResultFsHostFailure;
  };
  if (!record || record->romfs) return fail();
  FsPath path;
  if (!copyPath(request, buf[3], buf[4], buf[6], path)) return;
  fs::path resolved;
  std::error_code ec;
  if (!resolvePath(record->root, path, resolved) || !fs::is_directory(resolved, ec)) return fail();
  auto directory = std::make_shared<DirectoryService>();
  for (fs::directory_iterator it(resolved, ec), end; !ec && it != end; it.increment(ec)) {
    DirectoryEntry entry;
    entry.name = utf16Name(it->path().filename());
    std::error_code e;
    entry.folder = it->is_directory(e);
    if (!entry.folder) {
      const u64 size = it->file_size(e);
      entry.size = e ? 0 : size;
    }
    directory->entries.push_back(std::move(entry));
  }
  buf[0] = 0x080B0042;
  buf[1] = 0;
  buf[2] = 0x10;
  buf[3] = addHandle(openSession(directory));
}

void sdmcResource(u32* buf, u32 header) {
  buf[0] = header;
  buf[1] = 0;
  buf[2] = 512;
  buf[3] = 0x8000;
  buf[4] = 0x80000;
  buf[5] = 0x80000;
}

void Fs::handleRequest(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 id = commandId(request);
  auto answer = [&](u32 words, u32 value) {
    buf[0] = id << 16 | words << 6;
    buf[1] = 0;
    if (words > 1) buf[2] = value;
  };
  switch (id) {
    case 0x0801:
    case 0x0861:
    case 0x0862:
      return answer(1, 0);
    case 0x0802:
      return openFile(request, false);
    case 0x0803:
      return openFile(request, true);
    case 0x0804:
    case 0x0806:
    case 0x0807:
    case 0x0808:
    case 0x0809:
      return changePath(request);
    case 0x080B:
      return openDirectory(request);
    case 0x080C:
      return openArchiveCommand(request);
    case 0x080D: {
      if (buf[3] == 0) {
        const ArchiveRecord* record = archive(&buf[1]);
        log("fs: archive 0x%X committed", record ? record->id : 0);
      }
      return answer(1, 0);
    }
    case 0x080E:
      archives.erase(word64(&buf[1]));
      return answer(1, 0);
    case 0x0814:
      return sdmcResource(buf, 0x08140140);
    case 0x0849:
      return sdmcResource(buf, 0x08490140);
    case 0x0817:
    case 0x0818:
    case 0x0821:
      return answer(2, 1);
    case 0x082F:
      buf[0] = 0x082F0140;
      buf[1] = 0;
      buf[2] = u32(g_titleId);
      buf[3] = u32(g_titleId >> 32);
      buf[4] = 2;
      buf[5] = 0;
      return;
    case 0x0845: {
      SaveFormatInfo info;
      const u32 result = getFormatInfo(savePath, info);
      if (result != 0) {
        buf[0] = 0x08450040;
        buf[1] = result;
        return;
      }
      buf[0] = 0x08450140;
      buf[1] = 0;
      buf[2] = info.totalSize;
      buf[3] = info.directories;
      buf[4] = info.files;
      buf[5] = info.duplicate;
      return;
    }
    case 0x084C: {
      const u32 result = formatSaveData(savePath, buf[4], buf[5], buf[6], u8(buf[9]));
      buf[0] = 0x084C0040;
      buf[1] = result;
      return;
    }
    case 0x0851:
      createExtSaveData(buf[2], buf[3]);
      return answer(1, 0);
    case 0x0852:
      deleteExtSaveData(buf[2], buf[3]);
      return answer(1, 0);
    case 0x0863:
      return answer(2, 0);
    case 0x0868:
      return answer(2, 2);
    default:
      replyUnknown(request, 1);
  }
}

u64 FileService::size() const {
  if (!hostSize) return fixedSize;
  u64 n = 0;
  return host::fileLength(file, n) ? n : 0;
}

void FileService::handleRequest(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 id = commandId(request);
  switch (id) {
    case 0x0802: {
      const u64 offset = word64(&buf[1]);
      const u32 size = buf[3], address = buf[5];
      const u64 total = this->size();
      u64 n = 0, count = 0;
      if (offset < total) n = std::min<u64>(size, total - offset);
      if (n > 0) {
        if (!checkGameBuffer(*this, request, address, n)) return;
        if (host::seekFile(file, offset)) count = std::fread(memory::ptr(address), 1, n, file);
      }
      buf[0] = id << 16 | 0x82;
      buf[1] = 0;
      buf[2] = u32(count);
      buf[3] = size << 4 | 0xC;
      buf[4] = address;
      return;
    }
    case 0x0803: {
      const u64 offset = word64(&buf[1]);
      const u32 size = buf[3], address = buf[6];
      u32 result = 0;
      if (readOnly) result = ResultFsReadOnly;
      // Files stay within their archive's size, so a game cannot fill the player's disk.
      else if (offset > capacity || size > capacity - offset) result = ResultFsNoSpace;
      if (result != 0) {
        buf[0] = id << 16 | 0x80;
        buf[1] = result;
        return;
      }
      if (size > 0 && !checkGameBuffer(*this, request, address, size)) return;
      size_t written = 0;
      if (size > 0 && host::seekFile(file, offset))
        written = std::fwrite(memory::ptr(address), 1, size, file);
      const bool flushed = std::fflush(file) == 0;
      buf[0] = id << 16 | 0x82;
      buf[1] = written == size && flushed ? 0 : ResultFsHostFailure;
      buf[2] = u32(written);
      buf[3] = size << 4 | 0xA;
      buf[4] = address;
      return;
    }
    case 0x0804: {
      const u64 n = size();
      buf[0] = id << 16 | 0xC0;
      buf[1] = 0;
      buf[2] = u32(n);
      buf[3] = u32(n >> 32);
      return;
    }
    case 0x0805: {
      const u64 n = word64(&buf[1]);
      u32 result = 0;
      if (!readOnly) {
        if (n > capacity) result = ResultFsNoSpace;
        else if (!host::setFileLength(file, n)) result = ResultFsHostFailure;
      }
      buf[0] = id << 16 | 0x40;
      buf[1] = result;
      return;
    }
    case 0x0808:
    case 0x0809:
    case 0x080A:
      std::fflush(file);
      buf[0] = id << 16 | 0x40;
      buf[1] = 0;
      return;
    case 0x080B:
      buf[0] = 0x080B0080;
      buf[1] = 0;
      buf[2] = 0;
      return;
    default:
      replyUnknown(request, 1);
  }
}

void DirectoryService::handleRequest(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 id = commandId(request);
  if (id == 0x0802) {
    buf[0] = 0x08020040;
    buf[1] = 0;
    return;
  }
  if (id != 0x0801) {
    replyUnknown(request, 1);
    return;
  }
  const u32 count = buf[1], address = buf[3];
  const u64 n = std::min<u64>(count, entries.size() - position);
  if (n > 0 && !checkGameBuffer(*this, request, address, n * kDirectoryEntrySize)) return;
  for (u64 i = 0; i < n; ++i) {
    const DirectoryEntry& e = entries[position++];
    u8* p = memory::ptr(u32(address + i * kDirectoryEntrySize));
    std::memset(p, 0, kDirectoryEntrySize);
    const size_t units = std::min<size_t>(e.name.size(), kDirectoryNameUnits);
    for (size_t u = 0; u < units; ++u) {
      p[2 * u] = u8(e.name[u]);
      p[2 * u + 1] = u8(e.name[u] >> 8);
    }
    p[0x21C] = e.folder ? 1 : 0;
    p[0x21E] = e.folder ? 0 : 1;
    const u64 size = e.folder ? 0 : e.size;
    for (int b = 0; b < 8; ++b) p[0x220 + b] = u8(size >> (8 * b));
  }
  buf[0] = 0x08010082;
  buf[1] = 0;
  buf[2] = u32(n);
  buf[3] = (count * kDirectoryEntrySize) << 4 | 0xC;
  buf[4] = address;
}

}  // namespace

std::string pathText(const FsPath& path) {
  std::string text;
  if (path.type == 3) {
    for (u8 b : path.bytes)
      if (b != 0) text += char(b);
  } else if (path.type == 4) {
    for (size_t i = 0; i + 1 < path.bytes.size(); i += 2) {
      u32 unit = rd16(path.bytes.data() + i);
      if (unit == 0) break;
      if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < path.bytes.size()) {
        const u32 low = rd16(path.bytes.data() + i + 2);
        if (low >= 0xDC00 && low < 0xE000) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;  // an unpaired surrogate
      appendUtf8(text, unit);
    }
  }
  return text;
}

bool safeComponent(const std::string& c) {
  if (c.empty() || c == "..") return false;
  for (char ch : c) {
    const u8 b = u8(ch);
    if (b < 0x20 || b == 0x7F) return false;
    if (std::strchr("/\\:<>\"|?*", ch)) return false;
  }
  if (c.back() == '.' || c.back() == ' ') return false;
  return !isDeviceName(c.substr(0, c.find('.')));
}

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
      result /= host::pathFromUtf8(component);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // Belt and braces: whatever the components were, the result lies below the root.
  const fs::path relative = result.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return false;
  out = result;
  return true;
}

std::shared_ptr<Service> makeFs() { return std::make_shared<Fs>(); }

}  // namespace kernel
