// The save data's open files, their working copies and how those reach the save, the commit
// journal and its recovery, and the bookkeeping of what each kind of storage holds.
#include "core/kernel/services/fs_save.h"

#include <algorithm>
#include <vector>

#include "core/host/file.h"
#include "core/host/file_ops.h"
#include "core/host/path.h"
#include "core/kernel/kernel.h"
#include "core/kernel/services/fs.h"

namespace kernel {

// Keeps every written save file in a numbered copy under pending until a rename can put it in
// place of the original. SaveStore::open hands out one shared SaveFile per key; makeCopy moves its
// stream from the save's file to a copy, and publish, commit or the destructor brings the copy
// back. With two or more changed files, commit first writes a journal naming them.
// SaveStore::start has to run before the rest: it replays a whole journal, empties pending and
// counts the save. The Space functions supply those counts, against which open checks each new
// file.
void (*g_saveStepHook)(const char* step) = nullptr;

namespace {

// Working copies are named by digits alone, so neither of these names can clash with a copy in the
// same folder.
constexpr const char* kJournal = "journal";
constexpr const char* kJournalTemp = "journal.tmp";

std::string text(const fs::path& p) { return host::pathToUtf8(p); }

// A path below base as text with '/' between its names (no name of a save holds a backslash).
std::string relativeText(const fs::path& p, const fs::path& base) {
  std::string t = text(p.lexically_relative(base));
  std::replace(t.begin(), t.end(), '\\', '/');
  return t;
}

void step(const char* name) {
  if (g_saveStepHook) g_saveStepHook(name);
}

// The test comes before the sum, because an unsigned sum would wrap: with b = 1 and a at the
// largest value, a exceeds ~0 - 1 and the result stays at the largest value instead of becoming 0.
u64 saturatingAdd(u64 a, u64 b) { return a > ~u64(0) - b ? ~u64(0) : a + b; }

// Writes the journal whole: to a temporary, flushed to the disk, then renamed into place. Its
// last line "end" tells a whole journal from a cut one.
bool writeJournal(const fs::path& pending, const std::string& lines) {
  const fs::path temp = pending / kJournalTemp;
  std::FILE* f = host::openFile(temp, "wb");
  if (!f) return false;
  const std::string body = lines + "end\n";
  bool ok = std::fwrite(body.data(), 1, body.size(), f) == body.size();
  // The host call stands left of && so that it runs even after a failed write; the same order
  // below closes the stream on every path.
  ok = host::flushToDisk(f) && ok;
  ok = std::fclose(f) == 0 && ok;
  std::string why;
  // This rename decides the commit. Before it the new list exists as journal.tmp, which start does
  // not replay; after it, start finishes the moves the list names.
  if (ok) ok = host::moveReplacing(temp, pending / kJournal, why);
  if (!ok) {
    std::error_code ec;
    fs::remove(temp, ec);
  }
  return ok;
}

// The journal's entries (working copy, path below data), or false when it is not whole.
bool readJournal(const fs::path& path, std::vector<std::pair<std::string, std::string>>& out) {
  std::FILE* f = host::openFile(path, "rb");
  if (!f) return false;
  std::string body;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && body.size() < (size_t(16) << 20))
    body.append(buf, n);
  std::fclose(f);
  // The size test comes first because size() - 4 would wrap for a shorter body, and compare throws
  // on a position past the end.
  if (body.size() < 4 || body.compare(body.size() - 4, 4, "end\n") != 0) return false;
  body.resize(body.size() - 4);
  size_t start = 0;
  while (start < body.size()) {
    const size_t end = body.find('\n', start);
    if (end == std::string::npos) return false;
    const std::string line = body.substr(start, end - start);
    start = end + 1;
    const size_t tab = line.find('\t');
    if (tab == 0 || tab == std::string::npos) return false;
    const std::string name = line.substr(0, tab);
    // Digits alone keep the entry inside pending, since no separator or ".." can get into the path
    // start builds from it. A line "3", tab, "dir/a.bin" gives the pair ("3", "dir/a.bin"). On a
    // refusal out may already hold earlier lines, so callers must go by the result.
    if (name.find_first_not_of("0123456789") != std::string::npos) return false;
    out.emplace_back(name, line.substr(tab + 1));
  }
  return true;
}

}  // namespace

bool Space::fits(u64 moreBytes, u64 moreFiles, u64 moreFolders) const {
  // Usage may already lie above its limit, for example when the marker allows less than the folder
  // holds. With 10 used of 8 the room is 0 rather than a wrapped difference, so adding 0 still
  // fits and adding 1 does not.
  auto room = [](u64 used, u64 max) { return used >= max ? 0 : max - used; };
  return moreBytes <= room(bytes, maxBytes) && moreFiles <= room(files, maxFiles) &&
         moreFolders <= room(folders, maxFolders);
}

void Space::add(const Space& usage) {
  bytes = saturatingAdd(bytes, usage.bytes);
  files = saturatingAdd(files, usage.files);
  folders = saturatingAdd(folders, usage.folders);
}

void Space::remove(const Space& usage) {
  // Taking away at most what is held keeps the unsigned counts from wrapping: 3 less 5 leaves 0.
  bytes -= std::min(bytes, usage.bytes);
  files -= std::min(files, usage.files);
  folders -= std::min(folders, usage.folders);
}

Space usageBelow(const fs::path& root) {
  Space usage;
  std::error_code ec;
  // With an error code the iterator ends instead of throwing, so a missing root counts as empty
  // and a walk that breaks off returns what it counted so far.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    const fs::file_status s = it->symlink_status(e);
    if (fs::is_directory(s)) {
      usage.folders += 1;
    } else {
      usage.files += 1;
      const u64 size = fs::is_regular_file(s) ? it->file_size(e) : 0;
      // A file whose size cannot be read still counts as a file but adds no bytes.
      if (!e) usage.bytes = saturatingAdd(usage.bytes, size);
    }
  }
  return usage;
}

Space usageOf(const fs::path& path) {
  std::error_code ec;
  const fs::file_status s = fs::symlink_status(path, ec);
  Space usage;
  if (ec || !fs::exists(s)) return usage;
  if (fs::is_directory(s)) {
    usage = usageBelow(path);
    usage.folders += 1;
  } else {
    usage.files = 1;
    const u64 size = fs::is_regular_file(s) ? fs::file_size(path, ec) : 0;
    if (!ec) usage.bytes = size;
  }
  return usage;
}

SaveFile::~SaveFile() {
  if (!copy.empty()) {
    // A non-empty copy means changes that have not reached the save. After a failure of the game
    // they are deleted; otherwise publish moves them in. If that fails, publish reopens the copy
    // and leaves it in pending, and the fclose further down releases the stream.
    if (store->dropChanges) {
      if (file) std::fclose(file);
      file = nullptr;
      std::error_code ec;
      fs::remove(copy, ec);
      store->tidy();
    } else {
      store->publish(*this);  // the last session closed: the file is closed
    }
  }
  if (file) std::fclose(file);
  // After a format has cleared the map, the same key may already belong to a newer SaveFile. That
  // entry has not expired and must stay.
  auto it = store->files.find(key);
  if (it != store->files.end() && it->second.expired()) store->files.erase(it);
}

void SaveStore::tidy() {
  std::error_code ec;
  fs::remove(pending, ec);  // only when empty
}

// Gives the path below data with '/' separators, such as "dir/a.bin"; data itself becomes ".", a
// case isOpen tests for.
std::string SaveStore::keyOf(const fs::path& resolved) const {
  std::string key = relativeText(resolved, data);
#if defined(_WIN32)
  // One file, whatever the case the game spells its name in.
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
#endif
  return key;
}

void SaveStore::start() {
  std::error_code ec;
  const fs::path journal = pending / kJournal;
  std::vector<std::pair<std::string, std::string>> entries;
  if (fs::exists(journal, ec) && readJournal(journal, entries)) {
    // Entries moved before the stop are skipped without being counted, so a journal of three files
    // with one already in place reports 2 of 3.
    int done = 0;
    for (const auto& [name, rel] : entries) {
      const fs::path from = pending / name;
      if (!fs::exists(from, ec)) continue;  // already in place before the stop
      fs::path to;
      FsPath path{3, std::vector<u8>(rel.begin(), rel.end())};
      std::string why;
      // An entry with an empty path resolves to data itself, and a file must not replace that
      // folder.
      if (!resolvePath(data, path, to) || to == data || !host::moveReplacing(from, to, why)) {
        log("fs: %s of the last commit could not be put in place (%s)", rel.c_str(),
            why.empty() ? "a bad name" : why.c_str());
        continue;
      }
      ++done;
    }
    log("fs: the save's last commit was finished now (%d of %d files put in place)", done,
        int(entries.size()));
  }
  // This has to follow the replay, because remove_all takes the journal and the copies it names
  // along with everything else.
  if (fs::exists(pending, ec)) {
    int dropped = 0;
    for (fs::directory_iterator it(pending, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = text(it->path().filename());
      if (name != kJournal && name != kJournalTemp) ++dropped;
    }
    if (dropped > 0)
      log("fs: %d save file(s) the game had not closed when it last stopped keep their earlier "
          "contents",
          dropped);
    fs::remove_all(pending, ec);
    if (ec) log("fs: %s could not be emptied (error %d)", text(pending).c_str(), ec.value());
  }
  // readLimits resets the whole Space, counts included, so the usage has to be stored after it.
  readLimits();
  const Space usage = usageBelow(data);
  space->bytes = usage.bytes;
  space->files = usage.files;
  space->folders = usage.folders;
}

void SaveStore::readLimits() {
  *space = Space{};
  std::FILE* f = openWithRetry(folder / "formatted", "rb");
  // Without a marker the limits stay 0, so open creates no file: one more does not fit a room of
  // 0.
  if (!f) return;
  u8 b[16];
  const size_t n = std::fread(b, 1, sizeof b, f);
  std::fclose(f);
  space->maxBytes = kMaxSaveSize;
  space->maxFiles = space->maxFolders = kMaxSaveEntries;
  if (n == sizeof b) {  // a shorter marker comes from elsewhere: the largest save applies
    // The marker holds directories at offset 4 and files at 8, the reverse of the order in Space.
    // Each value is capped: a marker asking for 100000 files gets 65536.
    space->maxBytes = std::min<u64>(rd32(b), kMaxSaveSize);
    space->maxFolders = std::min<u64>(rd32(b + 4), kMaxSaveEntries);
    space->maxFiles = std::min<u64>(rd32(b + 8), kMaxSaveEntries);
  }
}

u32 SaveStore::open(const fs::path& resolved, bool create, std::shared_ptr<SaveFile>& out) {
  const std::string key = keyOf(resolved);
  auto it = files.find(key);
  if (it != files.end()) {
    if (auto f = it->second.lock()) {
      out = f;
      return 0;
    }
  }
  std::error_code ec;
  if (!fs::is_regular_file(resolved, ec)) {
    if (!create) return ResultFsNotFound;
    if (!fs::is_directory(resolved.parent_path(), ec)) return ResultFsHostFailure;
    // symlink_status does not follow links, so a folder or even a dangling link under this name
    // refuses the creation.
    if (fs::exists(fs::symlink_status(resolved, ec))) return ResultFsHostFailure;
    if (!space->fits(0, 1)) return ResultFsNoSpace;
    // Append mode creates the file without cutting one that has appeared since the checks.
    std::FILE* made = host::openFile(resolved, "ab");
    if (!made) return ResultFsHostFailure;
    std::fclose(made);
    space->files += 1;
  }
  std::FILE* h = host::openFile(resolved, "rb");
  if (!h) return ResultFsNotFound;
  auto f = std::make_shared<SaveFile>();
  // The file keeps its store alive for its destructor, while the store's map holds weak pointers,
  // so the two form no ownership cycle. shared_from_this requires the store itself to be held by a
  // shared_ptr.
  f->store = shared_from_this();
  f->key = key;
  f->path = resolved;
  f->file = h;
  host::fileLength(h, f->size);
  files[key] = f;
  out = f;
  return 0;
}

bool SaveStore::isOpen(const fs::path& resolved, bool below) const {
  const std::string key = keyOf(resolved);
  for (const auto& [k, w] : files) {
    if (w.expired()) continue;
    if (k == key) return true;
    // The '/' after the prefix matters: "a" covers "a/b" but not "ab/c".
    if (below && (key == "." || (k.size() > key.size() && k.compare(0, key.size(), key) == 0 &&
                                 k[key.size()] == '/')))
      return true;
  }
  return false;
}

bool SaveStore::openSize(const fs::path& resolved, u64& size) const {
  auto it = files.find(keyOf(resolved));
  if (it == files.end()) return false;
  auto f = it->second.lock();
  if (!f || f->copy.empty()) return false;
  size = f->size;
  return true;
}

bool SaveStore::makeCopy(SaveFile& f) {
  if (!f.copy.empty()) return true;
  if (f.gone) return false;
  std::error_code ec;
  fs::create_directories(pending, ec);
  const fs::path copy = pending / std::to_string(nextCopy++);
  if (f.file) std::fclose(f.file);
  f.file = nullptr;
  fs::copy_file(f.path, copy, fs::copy_options::overwrite_existing, ec);
  if (!ec) f.file = host::openFile(copy, "r+b");
  if (!f.file) {
    log("fs: no working copy of %s could be made in %s (error %d)", text(f.path).c_str(),
        text(pending).c_str(), ec.value());
    // The stream goes back to the save's own file, read-only, so the sessions can go on reading
    // although the write is refused.
    fs::remove(copy, ec);
    f.file = host::openFile(f.path, "rb");
    return false;
  }
  // Set last, once a stream on the copy is open, because the other methods take a non-empty copy
  // to mean unsaved changes.
  f.copy = copy;
  return true;
}

bool SaveStore::publish(SaveFile& f) {
  if (f.copy.empty()) return true;
  // The contents go to the disk before the rename, so that the save's name does not come to stand
  // for data not yet written.
  bool ok = f.file && host::flushToDisk(f.file);
  if (f.file) std::fclose(f.file);
  f.file = nullptr;
  std::string why = "its working copy could not be written";
  if (ok) ok = host::moveReplacing(f.copy, f.path, why);
  if (!ok) {
    log("fs: %s could not be saved (%s); the save keeps its earlier contents", text(f.path).c_str(),
        why.c_str());
    // The changes stay in the copy and the sessions keep using it, so a later commit or the
    // closing of the file can try again.
    f.file = host::openFile(f.copy, "r+b");
    return false;
  }
  step("file in place");
  f.copy.clear();
  f.file = host::openFile(f.path, "rb");
  tidy();
  return true;
}

bool SaveStore::commit() {
  std::vector<std::shared_ptr<SaveFile>> changed;
  for (auto& [key, w] : files)
    if (auto f = w.lock(); f && !f->copy.empty() && !f->gone) changed.push_back(f);
  if (changed.empty()) return true;
  // A single rename is whole by itself and needs no journal.
  if (changed.size() == 1) return publish(*changed[0]);
  bool ok = true;
  std::string lines;
  for (auto& f : changed) {
    ok = f->file && host::flushToDisk(f->file) && ok;
    if (f->file) std::fclose(f->file);
    f->file = nullptr;
    lines += text(f->copy.filename()) + "\t" + relativeText(f->path, data) + "\n";
  }
  if (ok) ok = writeJournal(pending, lines);
  if (!ok) {
    log("fs: the save could not be committed (its journal could not be written); it keeps its "
        "earlier contents");
    // Nothing has been moved yet, so every file simply returns to its copy.
    for (auto& f : changed) f->file = host::openFile(f->copy, "r+b");
    return false;
  }
  step("journal in place");
  bool all = true;
  for (auto& f : changed) {
    std::string why;
    if (!host::moveReplacing(f->copy, f->path, why)) {
      log("fs: %s could not be put in place (%s); the next start finishes the commit",
          text(f->path).c_str(), why.c_str());
      f->file = host::openFile(f->copy, "r+b");
      all = false;
      continue;
    }
    step("file in place");
    f->copy.clear();
    f->file = host::openFile(f->path, "rb");
  }
  // The journal goes once every move has succeeded. Otherwise it stays with the remaining copies,
  // and start skips the entries already moved.
  if (all) {
    std::error_code ec;
    fs::remove(pending / kJournal, ec);
    tidy();
  }
  return all;
}

void SaveStore::closeAllForFormat() {
  commit();
  for (auto& [key, w] : files) {
    auto f = w.lock();
    if (!f) continue;
    if (f->file) std::fclose(f->file);
    f->file = nullptr;
    if (!f->copy.empty()) {
      std::error_code ec;
      // A copy still here is one commit could not place. Clearing it keeps the destructor from
      // publishing old contents into the newly formatted save.
      fs::remove(f->copy, ec);
      f->copy.clear();
    }
    f->gone = true;
    log("fs: %s was open when the save data was formatted; the game can no longer use it",
        relativeText(f->path, data).c_str());
  }
  // Sessions may still hold the old objects; with the map empty, opening the same path makes a
  // fresh SaveFile instead of joining one marked gone.
  files.clear();
}

}  // namespace kernel
