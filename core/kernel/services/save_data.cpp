// Save data on disk: which folder holds the running title's saves, the formatted marker, the
// copies of earlier saves that formatting keeps, and the extra-data folders.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "core/host/host.h"
#include "core/host/path.h"
#include "core/kernel/boot.h"
#include "core/kernel/services/fs.h"
#include "core/kernel/services/fs_save.h"
#include "core/util/replace_file.h"

namespace kernel {

namespace {

constexpr int kRetryStepMs = 50;
constexpr int kRetryLimitMs = 1000;
// Backup names tried after the plain one (name-2, name-3, ...) before formatting gives up.
constexpr int kMaxBackupSuffix = 9999;

std::string text(const fs::path& p) { return host::pathToUtf8(p); }

// Something (a file, a folder, a link) is at p.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

// title.txt's number: after an optional byte-order mark and white space, hexadecimal digits
// (with an optional 0x). False when the file cannot be opened or holds no digit there.
bool readTitleFile(const fs::path& path, u64& title) {
  std::FILE* f = host::openFile(path, "rb");
  if (!f) return false;
  char buf[64];
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  size_t i = 0;
  if (n >= 3 && u8(buf[0]) == 0xEF && u8(buf[1]) == 0xBB && u8(buf[2]) == 0xBF) i = 3;
  while (i < n && (buf[i] == '\t' || buf[i] == '\n' || buf[i] == '\r' || buf[i] == ' ')) ++i;
  if (i + 1 < n && buf[i] == '0' && (buf[i + 1] == 'x' || buf[i + 1] == 'X')) i += 2;
  u64 value = 0;
  bool digit = false;
  for (; i < n; ++i) {
    const char c = buf[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    value = value << 4 | u64(d);
    digit = true;
  }
  if (!digit) return false;
  title = value;
  return true;
}

constexpr const char* kCopyPrefix = "data-before-format-";

// A copy of earlier saves: data-before-format-YYYYMMDD-HHMMSS, then -N from the second copy of
// one second on (the first counts as 1).
struct FormatCopy {
  fs::path path;
  std::string stamp;
  int number = 1;
};

std::vector<FormatCopy> formatCopies(const fs::path& folder) {
  std::vector<FormatCopy> copies;
  std::error_code ec;
  const size_t prefix = std::strlen(kCopyPrefix);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = text(it->path().filename());
    if (name.compare(0, prefix, kCopyPrefix) != 0 || name.size() < prefix + 15) continue;
    FormatCopy c;
    c.path = it->path();
    c.stamp = name.substr(prefix, 15);
    bool ok = c.stamp[8] == '-';
    for (int i = 0; i < 15; ++i)
      if (i != 8 && !std::isdigit(u8(c.stamp[i]))) ok = false;
    const std::string rest = name.substr(prefix + 15);
    if (!rest.empty()) {
      ok = ok && rest.size() >= 2 && rest.size() <= 6 && rest[0] == '-' &&
           rest.find_first_not_of("0123456789", 1) == std::string::npos;
      if (ok) c.number = std::stoi(rest.substr(1));
    }
    std::error_code e;
    if (ok && fs::is_directory(fs::symlink_status(c.path, e))) copies.push_back(c);
  }
  std::sort(copies.begin(), copies.end(), [](const FormatCopy& a, const FormatCopy& b) {
    return a.stamp != b.stamp ? a.stamp < b.stamp : a.number < b.number;
  });
  return copies;
}

// Removes the copies of earlier saves but the newest kKeptFormatCopies; nothing else.
void dropOldCopies(const fs::path& folder) {
  const std::vector<FormatCopy> copies = formatCopies(folder);
  for (size_t i = 0; i + kKeptFormatCopies < copies.size(); ++i) {
    std::error_code ec;
    fs::remove_all(copies[i].path, ec);
    if (ec)
      log("fs: the old save copy %s could not be removed (error %d)", text(copies[i].path).c_str(),
          ec.value());
    else
      log("fs: the old save copy %s is removed (the newest %d are kept)",
          text(copies[i].path).c_str(), kKeptFormatCopies);
  }
}

std::string localStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char name[64];
  std::strftime(name, sizeof name, "data-before-format-%Y%m%d-%H%M%S", &tm);
  return name;
}

void put32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = u8(v >> (8 * i));
}

}  // namespace

bool replaceFileBytes(const fs::path& path, const void* data, size_t size) {
  auto write = [&](std::FILE* f) { return std::fwrite(data, 1, size, f) == size; };
  bool ok = replaceFile(path, write);
  // Another program holding the old file keeps it from being replaced on Windows.
  for (int waited = 0; !ok && present(path) && waited < kRetryLimitMs;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryStepMs));
    waited += kRetryStepMs;
    ok = replaceFile(path, write);
    if (ok) log("fs: %s was held by another program for about %d ms", text(path).c_str(), waited);
  }
  return ok;
}

std::FILE* openWithRetry(const fs::path& path, const char* mode) {
  std::FILE* f = host::openFile(path, mode);
  for (int waited = 0; !f && errno == EACCES && waited < kRetryLimitMs;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryStepMs));
    waited += kRetryStepMs;
    f = host::openFile(path, mode);
    if (f) log("fs: %s was held by another program for about %d ms", text(path).c_str(), waited);
  }
  return f;
}

fs::path saveFolder(fs::path& savePath) {
  if (!savePath.empty()) return savePath;
  char title[17];
  std::snprintf(title, sizeof title, "%016llX", static_cast<unsigned long long>(g_titleId));
  const fs::path saveRoot = userFolder() / "save";
  savePath = saveRoot / title;
  std::string suffix;
  if (present(saveRoot / "formatted")) {
    u64 owner = 0;
    bool known = readTitleFile(saveRoot / "title.txt", owner);
    if (!known && !present(saveRoot / title) &&
        replaceFileBytes(saveRoot / "title.txt", title, 16)) {
      log("fs: the saves in %s stay there, for this version of the game (title %s)",
          text(saveRoot).c_str(), title);
      owner = g_titleId;
      known = true;
    }
    if (known && owner == g_titleId) {
      savePath = saveRoot;
      suffix = " (saves straight in save\\; save\\title.txt names this version)";
    } else if (known) {
      char s[128];
      std::snprintf(s, sizeof s,
                    " (the saves straight in save\\ are those of title %016llX, as "
                    "save\\title.txt says)",
                    static_cast<unsigned long long>(owner));
      suffix = s;
    }
  }
  log("fs: saves of title %s in %s%s", title, text(savePath).c_str(), suffix.c_str());
  return savePath;
}

u32 formatSaveData(SaveStore& store, u32 blocks, u32 directories, u32 files, u8 duplicate) {
  const fs::path folder = store.folder;
  const fs::path data = store.data;
  if (u64(blocks) * 512 > kMaxSaveSize || directories > kMaxSaveEntries ||
      files > kMaxSaveEntries) {
    log("fs: save data of %llu bytes, %u directories and %u files is not formatted (the most is "
        "%llu bytes and %u of each)",
        static_cast<unsigned long long>(u64(blocks) * 512), directories, files,
        static_cast<unsigned long long>(kMaxSaveSize), kMaxSaveEntries);
    return ResultFsNoSpace;
  }
  // Files the game still has open are saved into the data set aside, then closed for good: no
  // later write reaches the copy, none survives into the new save.
  store.closeAllForFormat();
  std::error_code ec;
  fs::path kept;
  if (present(data)) {
    const bool empty = fs::is_empty(data, ec);
    if (ec || !empty) {
      // A copy of the earlier saves under a name no other copy has, after every copy of the
      // same second, so that the names order the copies.
      const std::string name = localStamp();
      int next = 1;
      for (const FormatCopy& c : formatCopies(folder))
        if (c.stamp == name.substr(std::strlen(kCopyPrefix))) next = std::max(next, c.number + 1);
      auto nameFor = [&](int n) {
        return folder / (n == 1 ? name : name + "-" + std::to_string(n));
      };
      while (present(nameFor(next)) && next <= kMaxBackupSuffix) ++next;
      if (next > kMaxBackupSuffix) {
        log("fs: the save files in %s could not be put aside (every name for the copy is "
            "taken), so the save data is not formatted",
            text(data).c_str());
        return ResultFsHostFailure;
      }
      const fs::path candidate = nameFor(next);
      fs::rename(data, candidate, ec);
      if (ec) {
        fs::copy(data, candidate, fs::copy_options::recursive, ec);
        if (ec) {
          log("fs: the save files in %s could not be put aside (error %d), so the save data is "
              "not formatted",
              text(data).c_str(), ec.value());
          std::error_code ignored;
          fs::remove_all(candidate, ignored);  // a partial copy is no copy
          return ResultFsHostFailure;
        }
      }
      log("fs: the save files from before are kept in %s", text(candidate).c_str());
      kept = candidate;
      dropOldCopies(folder);
    }
  }
  fs::remove_all(data, ec);
  if (ec) {
    const std::string copy = kept.empty() ? "" : text(kept);
    log("fs: some save files in %s could not be removed (error %d)%s%s", text(data).c_str(),
        ec.value(), kept.empty() ? "" : "; a full copy is in ", copy.c_str());
  }
  fs::create_directories(data, ec);
  const u32 total = blocks * 512;
  u8 marker[16];
  put32(marker, total);
  put32(marker + 4, directories);
  put32(marker + 8, files);
  put32(marker + 12, duplicate);
  const fs::path formatted = folder / "formatted";
  const bool written = replaceFileBytes(formatted, marker, sizeof marker);
  store.readLimits();
  const Space usage = usageBelow(data);
  store.space->bytes = usage.bytes;
  store.space->files = usage.files;
  store.space->folders = usage.folders;
  if (!written) {
    // Without a whole marker the save would read as unformatted (or with wrong sizes) next time.
    log("fs: %s could not be written (error %d), so the save data is not formatted",
        text(formatted).c_str(), errno);
    return ResultFsHostFailure;
  }
  log("fs: save data formatted (%u KB, %u directories, %u files%s)", total >> 10, directories,
      files, duplicate ? ", duplicated" : "");
  return 0;
}

u32 getFormatInfo(fs::path& savePath, SaveFormatInfo& info) {
  const fs::path path = saveFolder(savePath) / "formatted";
  std::FILE* f = openWithRetry(path, "rb");
  if (!f) {
    if (errno != ENOENT)
      log("fs: %s could not be read (error %d), so the game is told its save data is not "
          "formatted",
          text(path).c_str(), errno);
    return ResultFsNotFormatted;
  }
  u8 b[16];
  const size_t n = std::fread(b, 1, sizeof b, f);
  std::fclose(f);
  info = SaveFormatInfo{};
  if (n == sizeof b) info = {rd32(b), rd32(b + 4), rd32(b + 8), rd32(b + 12)};
  return 0;
}

fs::path extDataFolder(u32 low, u32 high) {
  char name[17];
  std::snprintf(name, sizeof name, "%08X%08X", high, low);
  return userFolder() / "extdata" / name;
}

u32 createExtSaveData(Space& space, u32 low, u32 high) {
  const fs::path folder = extDataFolder(low, high);
  if (present(folder)) return 0;
  if (!space.fits(0, 0, 1)) return ResultFsNoSpace;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ResultFsHostFailure;
  space.folders += 1;
  return 0;
}

void deleteExtSaveData(Space& space, u32 low, u32 high) {
  const fs::path folder = extDataFolder(low, high);
  const Space before = usageOf(folder);
  std::error_code ec;
  fs::remove_all(folder, ec);
  Space gone = before;
  gone.remove(usageOf(folder));  // what could not be removed still counts
  space.remove(gone);
}

}  // namespace kernel
