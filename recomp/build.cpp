/*
 * Builds the native module for one game folder: the code image is analysed and translated to C++,
 * the sources are compiled in parallel, and the linked result is checked before it replaces
 * anything. buildGameModule drives the order, and everything between takeBuildLock and its return
 * runs under a lock file named after the same hash as the build folder. Objects carry stamps, so a
 * build that failed or was cancelled leaves its folder behind and the next one compiles just what
 * changed. Progress and cancellation pass through atomics, which another thread may read or set
 * while the build runs.
 */
#include "recomp/build.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/arm/engine.h"
#include "core/host/library.h"
#include "core/host/lock_file.h"
#include "core/host/memory_info.h"
#include "core/host/path.h"
#include "core/module/buildfiles.h"
#include "core/module/kit.h"
#include "core/patches.h"
#include "core/util/replace_file.h"
#include "core/util/sha256.h"
#include "core/util/switches.h"
#include "recomp/compiler.h"
#include "recomp/discovery.h"
#include "recomp/generate.h"
#include "recomp/toolchain.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count()) /
         1e9;
}

// A build without a progress display passes null, so every stage change goes through this check.
void setStage(BuildProgress* p, int stage) {
  if (p) p->stage.exchange(stage);
}

// A null pointer means the build cannot be cancelled. The flag is polled, so a request takes
// effect at the next place that asks.
bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(longPath(p), ec);
}

// The program's own sources step: the C++ generator.
bool generateSources(const CodeImage& image, const CodeAnalysis& analysis, const fs::path& gen,
                     SourceStats& out, std::string& error) {
  // The generator's own statistics are copied field by field, because SourceStats is the form any
  // GenerateSources callback fills, not just this one.
  GenerateStats stats;
  if (!generateCode(genInput(image, analysis), gen, stats, error)) return false;
  out.functions = stats.functions;
  out.instructions = stats.instructions;
  out.files = stats.files;
  return true;
}

#ifdef _WIN32
// Appended directly to the kit's flags in listSources, so a non-empty value has to begin with a
// space.
constexpr char kPlatformCompileFlags[] = "";
// -static links the compiler's runtime libraries into the module, so that it does not need their
// DLLs when it is loaded.
constexpr char kLinkFlags[] = "-shared -static";
#else
// Hidden visibility: the module's globals must never bind to the program's own.
constexpr char kPlatformCompileFlags[] = " -fPIC -fvisibility=hidden";
constexpr char kLinkFlags[] = "-shared";
#endif

enum class LockTaken { Yes, Cancelled, Failed };

// Polls every 250 ms until the lock is held. A busy lock is waited for without limit, since
// another build can take long, and cancellation is the way out. On Yes the caller owns `held` and
// must release it; on Cancelled `error` is left for the caller to set.
LockTaken takeBuildLock(const fs::path& lockPath, BuildProgress* progress,
                        const std::atomic<bool>* cancel, host::HeldLock*& held,
                        std::string& error) {
  // Counts refusals over the whole wait, not in a row. The first 39 are each followed by a sleep,
  // about 9.75 seconds in total, and the 40th is reported as a failure. Busy results do not count,
  // because the || stops before the increment.
  int denied = 0;
  for (;;) {
    host::LockOutcome outcome;
    std::string why;
    unsigned long number = 0;
    held = host::tryLockFile(longPath(lockPath), outcome, why, number);
    if (held) return LockTaken::Yes;
    // A lock file being deleted by its last holder refuses access for a moment.
    const bool wait = outcome == host::LockOutcome::Busy ||
                      (outcome == host::LockOutcome::Denied && ++denied < 40);
    if (!wait) {
      error = "Could not create " + pathText(lockPath) + " (" + why + ").";
      return LockTaken::Failed;
    }
    setStage(progress, 1);
    if (cancelled(cancel)) return LockTaken::Cancelled;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

// Releases the build lock on every return path of buildGameModule.
struct LockGuard {
  host::HeldLock* held = nullptr;
  ~LockGuard() { host::releaseLockFile(held); }
};
struct JobGuard {
  host::ChildGroup* job = nullptr;
  ~JobGuard() { host::closeChildGroup(job); }
};

// Accepts "build-" followed by exactly 16 upper-case hexadecimal digits: 6 + 16 = 22 characters.
// The strict form matters because matching folders get deleted; the lock file beside a folder is
// five characters longer and so does not match.
bool isBuildFolderName(const std::string& name) {
  if (name.size() != 22 || name.compare(0, 6, "build-") != 0) return false;
  return name.find_first_not_of("0123456789ABCDEF", 6) == std::string::npos;
}

// Compiles what needs compiling, at most n at once. False with error set.
bool compileSources(host::ChildGroup* job, const Toolchain& tc, const fs::path& buildFolder,
                    const std::vector<SourceEntry>& sources, const std::vector<size_t>& toCompile,
                    BuildProgress* progress, const std::atomic<bool>* cancel, std::string& error) {
  const unsigned jobs = buildJobCount();
  // At least 1, so that an empty list still gives a valid count for the log. With 200 files and 8
  // jobs n becomes 8; with 3 files it is 3.
  size_t n = std::max<size_t>(toCompile.size(), 1);
  n = std::min<size_t>({n, jobs, 64});
  u64 available = 0;
  // For the log line below; a failed query shows as 0.0 GB and does not change the number of jobs.
  const double freeGb = host::availableMemory(available) ? double(available) / 1073741824.0 : 0;
  logf(
      "build: compiling %llu of %llu files, %u at once (%u logical processors, %.1f GB of memory "
      "free)",
      static_cast<unsigned long long>(toCompile.size()),
      static_cast<unsigned long long>(sources.size()), unsigned(n), logicalProcessorCount(),
      freeGb);
  const auto tC = Clock::now();
  // Set before stage 4 is published, so that buildStageText does not show old counts under the
  // compiling text. Files that are up to date count as done: with 120 sources and 30 to compile it
  // starts at "90 of 120".
  if (progress) {
    progress->total.exchange(s32(sources.size()));
    progress->done.exchange(s32(sources.size() - toCompile.size()));
  }
  setStage(progress, 4);

  std::vector<host::Child*> running;
  // Parallel to `running`: the index into `sources` of each child. Both vectors must be changed
  // together.
  std::vector<size_t> runningEntry;
  size_t next = 0;
  // The first failure. Once it is set no new compiler is started, but those already running are
  // waited for, so that no child still writes into the folder when the function returns.
  std::string recorded;
  for (;;) {
    if (next >= toCompile.size() && running.empty()) break;
    while (recorded.empty() && !cancelled(cancel) && running.size() < n &&
           next < toCompile.size()) {
      const SourceEntry& e = sources[toCompile[next]];
      // The old stamp goes before the compiler starts. If the compile is interrupted, a
      // half-written object is then left without a stamp, and listSources compiles it again.
      removeQuietly(buildFolder / stampPath(e));
      host::Child* c = startCompiler(job, tc.compiler, e.args, buildFolder,
                                     buildFolder / outputPath(e), recorded);
      if (c) {
        running.push_back(c);
        runningEntry.push_back(toCompile[next]);
      }
      next++;
    }
    // Reached with files still to compile when a failure or a cancellation stopped new starts and
    // the last child has ended; the checks after the loop tell which it was.
    if (running.empty()) break;
    if (cancelled(cancel)) {
      // The whole group is ended first and each child is finished afterwards, so the waits are for
      // processes already told to stop.
      host::terminateChildren(job);
      for (host::Child* c : running) host::finishChild(c);
      error = "Cancelled.";
      return false;
    }
    // A negative result means no child ended within this wait; going round again lets the loop
    // notice a cancellation.
    const int i = host::waitForChild(running, 100);
    if (i < 0) continue;
    const SourceEntry& e = sources[runningEntry[size_t(i)]];
    const u32 code = host::finishChild(running[size_t(i)]);
    running.erase(running.begin() + i);
    runningEntry.erase(runningEntry.begin() + i);
    if (code != 0) {
      // Later failures are dropped so that the message names the first one. The output file of a
      // failed compile stays in the folder, while that of a successful one is deleted below.
      if (recorded.empty() && !cancelled(cancel))
        recorded = "Could not compile " + e.source + ": " +
                   compilerOutputReport(e.source, buildFolder / outputPath(e), code);
      continue;
    }
    std::string why;
    if (waitForFile(buildFolder / e.object, why)) {
      // The stamp is written last, after exit code 0 and once the object can be waited for
      // successfully. It therefore vouches for a finished object; without it the file is simply
      // compiled again next time.
      if (!writeFile(buildFolder / stampPath(e), hex16(e.stampHash))) {
        if (recorded.empty())
          recorded = "Could not write " + pathText(buildFolder / stampPath(e)) + ".";
        continue;
      }
    }
    removeQuietly(buildFolder / outputPath(e));
    if (progress) progress->done.fetch_add(1);
  }
  if (cancelled(cancel)) {
    error = "Cancelled.";
    return false;
  }
  if (!recorded.empty()) {
    error = recorded;
    return false;
  }
  if (!toCompile.empty()) {
    u64 one = 0, all = 0;
    host::childGroupPeakMemory(job, one, all);
    logf(
        "build: compiled in %.1f s; the compiler used up to %.0f MB in one process, %.0f MB in "
        "all at once",
        secondsSince(tC), double(one) / 1048576.0, double(all) / 1048576.0);
  }
  return true;
}

// Links, checks the new module before it goes into place, moves it there with its SHA-256
// stamp and deletes the modules older kits built for the same game. False with error set.
bool linkModule(host::ChildGroup* job, const Toolchain& tc, const fs::path& buildFolder,
                const std::vector<SourceEntry>& sources, const std::string& moduleName,
                const fs::path& modulePath, u64 madeFrom, BuildProgress* progress,
                const std::atomic<bool>* cancel, std::string& error) {
  setStage(progress, 5);
  const auto tL = Clock::now();
  // Linked under a temporary name in the build folder, so a failed or cancelled link never touches
  // the module in use. Object paths are relative to the build folder.
  std::string args = std::string(kLinkFlags) + " -o " + moduleName + ".tmp";
  for (const SourceEntry& e : sources) args += " " + e.object;
  host::Child* c =
      startCompiler(job, tc.compiler, args, buildFolder, buildFolder / "link.txt", error);
  if (!c) return false;
  std::vector<host::Child*> one{c};
  while (host::waitForChild(one, 100) < 0) {
    if (cancelled(cancel)) {
      host::terminateChildren(job);
      host::finishChild(c);
      error = "Cancelled.";
      return false;
    }
  }
  const u32 code = host::finishChild(c);
  if (code != 0) {
    // A link can fail because an object is damaged although its stamp matches. Dropping all stamps
    // makes the next build compile every source afresh instead of failing the same way again.
    for (const SourceEntry& e : sources) removeQuietly(buildFolder / stampPath(e));
    error = "Could not link the game module: " +
            compilerOutputReport("the link", buildFolder / "link.txt", code);
    return false;
  }
  const fs::path temp = buildFolder / (moduleName + ".tmp");
  std::string why;
  if (!waitForFile(temp, why)) {
    error = "Could not write " + pathText(temp) + " (" + why + ").";
    return false;
  }
  // The module is checked before it goes into place, and the bytes checked are the bytes the
  // stamp names: a module that does not load never replaces anything.
  std::vector<u8> bytes;
  // The whole file is kept in memory: its digest goes into the stamp and its size into the log. An
  // empty file counts as unreadable.
  if (!readFile(temp, bytes) || bytes.empty()) {
    error = "Could not read " + pathText(temp) + ".";
    return false;
  }
  const std::string digest = sha256Text(bytes);
  if (!moduleLoads(longPath(temp), madeFrom)) {
    removeQuietly(temp);
    error = "The new game module " + moduleName + " does not load.";
    return false;
  }
  // The stamp goes first: a module in place is never without the stamp of its bytes, so that
  // no readiness check, build or boot of another copy takes it for a damaged one. Until the move
  // the stamp names bytes that are not there yet, which every check refuses without deleting.
  const fs::path hashPath = moduleHashPath(modulePath);
  // Digest, two spaces, file name and newline: the line format the sha256sum tool uses.
  const std::string stamp = digest + "  " + moduleName + "\n";
  if (!replaceFile(longPath(hashPath), [&](std::FILE* f) {
        return std::fwrite(stamp.data(), 1, stamp.size(), f) == stamp.size();
      })) {
    error = "Could not write " + pathText(hashPath) + ".";
    return false;
  }
  if (!moveIntoPlace(temp, modulePath, why)) {
    error = "Could not write " + pathText(modulePath) + " (" + why + ").";
    return false;
  }
  // Checked again at the final path, now together with the stamp beside it, since the earlier
  // check saw the temporary file alone.
  if (!moduleMatches(modulePath, madeFrom)) {
    deleteModule(modulePath);  // under the build lock
    error = "The new game module " + moduleName + " does not load.";
    return false;
  }
  logf("build: linked in %.1f s (%.1f MB)", secondsSince(tL), double(bytes.size()) / 1048576.0);

  // Modules an older kit built for this same game.
  const fs::path moduleFolder = modulePath.parent_path();
  // The name up to this dash depends on the game's code and the patch table alone. Modules of
  // other games in the folder therefore do not match, and the comparison with moduleName spares
  // the one just built.
  const std::string prefix = "game-" + hex16(madeFrom) + "-";
  std::vector<fs::path> older;
  std::error_code ec;
  fs::directory_iterator it(longPath(moduleFolder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    const std::string text = host::pathToUtf8(name);
    if (name.extension() == host::kLibraryExtension && text != moduleName &&
        text.compare(0, prefix.size(), prefix) == 0)
      older.push_back(name);
  }
  // Deleted after the listing has ended, so the folder does not change while it is being iterated.
  // The stamp is removed only if the module was: one that cannot be deleted, for example because
  // it is loaded on Windows, keeps its stamp.
  for (const fs::path& name : older) {
    std::error_code rc;
    if (fs::remove(longPath(moduleFolder / name), rc)) {
      removeQuietly(moduleHashPath(moduleFolder / name));
      logf("build: %s (an older kit) deleted", pathText(name).c_str());
    }
  }
  return true;
}

}  // namespace

// Stage numbers are those setStage publishes from this file. The values are separate atomics read
// one after another, so the counts may be a moment apart from the stage; this is good enough for
// display.
std::string buildStageText(const BuildProgress& progress) {
  switch (progress.stage.load()) {
    case 0:
      return "Checking the game's code";
    case 1:
      return "Waiting for another copy of the program, which is building it";
    case 2:
    case 3:
      return "Translating the game's code";
    case 4:
      return "Compiling the Rom (" + std::to_string(progress.done.load()) + " of " +
             std::to_string(progress.total.load()) + ")";
    case 5:
      return "Linking";
    case 6:
      return "Done";
    default:
      return "";
  }
}

// Does nothing when the KeepGen switch is exactly "1", which keeps the generated sources for
// inspection. Failure is logged and not returned, because a leftover folder does not make the
// build fail. The caller should hold the folder's lock.
void removeBuildFolder(const fs::path& folder) {
  const char* keep = switchText(Switch::KeepGen);
  if (keep && std::string(keep) == "1") return;
  std::error_code ec;
  if (!fs::exists(longPath(folder), ec)) return;
  // A compiler that has just ended may hold its files a moment longer on Windows: try again for
  // up to two seconds before leaving the folder to the next build.
  for (int attempt = 0; attempt < 40; ++attempt) {
    ec.clear();
    fs::remove_all(longPath(folder, 64), ec);
    if (!ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (ec)
    logf("build: %s could not be removed yet (error %d)", pathText(folder).c_str(), ec.value());
}

// Clears folders left by interrupted builds, including those of other hashes. Each is deleted only
// while its own lock is held, and the lock is tried once without waiting, so a running build is
// skipped and never delays this one.
void removeStaleBuildFolders(const fs::path& moduleFolder) {
  std::vector<fs::path> folders;
  std::error_code ec;
  fs::directory_iterator it(longPath(moduleFolder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    std::error_code sc;
    if (isBuildFolderName(host::pathToUtf8(name)) && fs::is_directory(it->path(), sc))
      folders.push_back(moduleFolder / name);
  }
  for (const fs::path& folder : folders) {
    host::LockOutcome outcome;
    std::string why;
    unsigned long number;
    fs::path lockPath = folder;
    // Must give the same name as lockPath in buildGameModule; otherwise a folder in use would look
    // free.
    lockPath += ".lock";
    host::HeldLock* held = host::tryLockFile(longPath(lockPath), outcome, why, number);
    if (!held) continue;  // another copy is building there
    removeBuildFolder(folder);
    host::releaseLockFile(held);
  }
}

bool writeKit(const fs::path& kitFolder, std::string& error) {
  for (const KitFile& f : kitInfo().files) {
    const fs::path path = kitFolder / host::pathFromUtf8(f.path);
    std::error_code ec;
    // The result is not examined: if the folder could not be made, writing the file into it fails
    // and reports the path.
    fs::create_directories(longPath(path.parent_path()), ec);
    if (!writeFile(path, f.text)) {
      error = "Could not write " + pathText(path) + ".";
      return false;
    }
  }
  return true;
}

// Drops the two characters of ".o", so "obj/a.o" gives "obj/a.stamp". The object name must end in
// ".o", as listSources makes it.
std::string stampPath(const SourceEntry& e) {
  return e.object.substr(0, e.object.size() - 2) + ".stamp";
}
std::string outputPath(const SourceEntry& e) {
  return e.object.substr(0, e.object.size() - 2) + ".txt";
}

// Fills `sources` with everything to link and `toCompile` with the indexes of those whose object
// is missing or out of date. Every .cpp in gen is taken, whoever wrote it, so the generator must
// have run before; the kit's module.cpp is added last.
bool listSources(const fs::path& buildFolder, const std::string& compilerIdentity,
                 std::vector<SourceEntry>& sources, std::vector<size_t>& toCompile,
                 std::string& error) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(longPath(buildFolder / "gen"), ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".cpp")
      names.push_back("gen/" + host::pathToUtf8(it->path().filename()));
  // Directory order is unspecified; sorting keeps the order of compiling and linking the same from
  // build to build.
  std::sort(names.begin(), names.end());
  names.push_back("kit/core/arm/module.cpp");

  char kitArg[48];
  // The kit hash is part of the arguments, and these are part of the stamp hash, so a new kit hash
  // makes every object out of date. The text takes 32 characters plus the terminator.
  std::snprintf(kitArg, sizeof kitArg, " -DTQ_KIT_HASH=0x%08Xu -Ikit", kitInfo().hash);
  sources.clear();
  toCompile.clear();
  for (const std::string& source : names) {
    SourceEntry e;
    e.source = source;
    // Folder and extension are cut off: "kit/core/arm/module.cpp" becomes "obj/module.o". File
    // names must therefore differ across gen and the kit, or two sources would share one object.
    std::string file = source.substr(source.rfind('/') + 1);
    const size_t dot = file.rfind('.');
    if (dot != std::string::npos) file.resize(dot);
    e.object = "obj/" + file + ".o";
    e.args = kitInfo().flags + kPlatformCompileFlags + kitArg + " -c " + source + " -o " + e.object;
    std::vector<u8> text;
    if (!readFile(buildFolder / host::pathFromUtf8(source), text)) {
      error = "Could not read " + pathText(buildFolder / host::pathFromUtf8(source)) + ".";
      return false;
    }
    // What the object is made from: its arguments, the compiler (path and version) and the
    // source, so that objects of a replaced compiler are not reused.
    std::vector<u8> all(e.args.begin(), e.args.end());
    // The zero byte separates the parts, so that text moving from the end of one to the start of
    // the next cannot give the same input to the hash.
    all.push_back(0);
    all.insert(all.end(), compilerIdentity.begin(), compilerIdentity.end());
    all.push_back(0);
    all.insert(all.end(), text.begin(), text.end());
    e.stampHash = arm::codeFileHash(all.data(), all.size());
    std::vector<u8> stamp;
    const std::string want = hex16(e.stampHash);
    std::error_code oc;
    // The object must exist as well as the stamp: a matching stamp alone would leave the link
    // without its input.
    const bool current = readFile(buildFolder / stampPath(e), stamp) &&
                         std::string(stamp.begin(), stamp.end()) == want &&
                         fs::exists(longPath(buildFolder / e.object), oc) && !oc;
    // Taken before the push_back below, so the size is the index this entry is about to get.
    if (!current) toCompile.push_back(sources.size());
    sources.push_back(std::move(e));
  }
  return true;
}

// Returns true when a matching module is in place, whether built now or found. On false `error`
// holds the reason, "Cancelled." if the caller stopped it. An empty `generate` selects the
// built-in C++ generator.
bool buildGameModule(const fs::path& gameFolder, BuildProgress* progress,
                     const std::atomic<bool>* cancel, std::string& error,
                     const GenerateSources& generate) {
  const auto t0 = Clock::now();
  setStage(progress, 0);
  CodeImage image;
  if (!loadCodeImage(image, longPath(gameFolder / "code.bin"),
                     longPath(gameFolder / "exheader.bin"), error))
    return false;
  // Combines the code's hash with the patch table's id, so a change in either alone gives another
  // value. Module name, build folder and lock file all derive from it, which lets different games
  // or patch tables build side by side.
  const u64 madeFrom = image.codeHash ^ patches::tableId();
  const std::string moduleName = moduleFileName(madeFrom);
  const fs::path moduleFolder = recompDir(gameFolder);
  const fs::path modulePath = moduleFolder / moduleName;
  const fs::path buildFolder = moduleFolder / ("build-" + hex16(madeFrom));
  const fs::path lockPath = moduleFolder / ("build-" + hex16(madeFrom) + ".lock");

  // The quick way out when nothing needs building; it takes no build lock of its own and needs no
  // compiler.
  if (moduleMatches(modulePath, madeFrom)) {
    removeStaleBuildFolders(moduleFolder);
    setStage(progress, 6);
    return true;
  }
  std::error_code ec;
  fs::create_directories(longPath(moduleFolder), ec);

  // Declared before JobGuard, so it is destroyed after it: the compiler group is closed before
  // another copy can get the lock and enter the same folder.
  LockGuard lock;
  switch (takeBuildLock(lockPath, progress, cancel, lock.held, error)) {
    case LockTaken::Yes:
      break;
    case LockTaken::Cancelled:
      error = "Cancelled.";
      return false;
    case LockTaken::Failed:
      return false;
  }
  // Asked again under the lock, because the copy that held it may have built this very module
  // during the wait.
  if (moduleMatches(modulePath, madeFrom)) {
    removeBuildFolder(buildFolder);
    setStage(progress, 6);
    return true;
  }
  deleteModule(modulePath);  // refused; the lock is held

  Toolchain tc;
  if (!findToolchain(tc, error)) return false;
  if (!checkToolchain(tc, buildFolder, modulePath, error)) return false;
  JobGuard job;
  std::string why;
  job.job = createCompilerJob(why);
  if (!job.job) {
    error = "Could not create a job object for the compiler (" + why + ").";
    return false;
  }
  logf("build: building %s in %s with the compiler in %s", moduleName.c_str(),
       pathText(buildFolder).c_str(), pathText(tc.folder).c_str());

  setStage(progress, 2);
  const auto t2 = Clock::now();
  CodeAnalysis analysis;
  // Must be filled before analyzeCode, which reads it as input. The entries are looked up by the
  // code hash alone, not by madeFrom, so a new patch table id does not change which are asked for.
  analysis.extra = extraEntries(longPath(moduleFolder, 64), image.codeHash);
  analyzeCode(analysis, image);
  // analyzeCode is not given the cancel flag, so a request made during the analysis is noticed
  // here.
  if (cancelled(cancel)) {
    error = "Cancelled.";
    return false;
  }

  setStage(progress, 3);
  SourceStats stats;
  // The conditional yields a temporary, and binding it to a const reference keeps it alive to the
  // end of the function.
  const GenerateSources& gen = generate ? generate : GenerateSources(generateSources);
  if (!gen(image, analysis, longPath(buildFolder / "gen", 64), stats, error)) return false;
  if (!writeKit(buildFolder / "kit", error)) return false;
  // The compiler does not create the folder of its -o file, so obj has to exist before the first
  // one starts; stamps and compiler output go there too.
  fs::create_directories(longPath(buildFolder / "obj"), ec);
  logf(
      "build: %u functions (%llu entries found while running, %u used), %u instructions in %u "
      "files (%.1f s)",
      stats.functions, static_cast<unsigned long long>(analysis.extra.size()), analysis.extraUsed,
      stats.instructions, stats.files, secondsSince(t2));

  std::vector<SourceEntry> sources;
  std::vector<size_t> toCompile;
  if (!listSources(buildFolder, tc.identity, sources, toCompile, error)) return false;
  if (!compileSources(job.job, tc, buildFolder, sources, toCompile, progress, cancel, error))
    return false;
  if (!linkModule(job.job, tc, buildFolder, sources, moduleName, modulePath, madeFrom, progress,
                  cancel, error))
    return false;

  // Reached only on success. The earlier failure returns leave the folder in place, and with it
  // the stamped objects that the next attempt reuses.
  removeBuildFolder(buildFolder);
  removeStaleBuildFolders(moduleFolder);
  setStage(progress, 6);
  logf("build: %s built in %.1f s", moduleName.c_str(), secondsSince(t0));
  return true;
}
