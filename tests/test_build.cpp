// The module build: path and file routines, the toolchain checks, the compiler processes, and
// real builds of a small module (the system's clang++ on Linux; under Wine a stand-in clang++.exe
// in the toolchain folder that forwards to Debian's clang for Windows), loaded by the program.
// On Linux a held stand-in compiler (a script) shows that a cancel and a killed build leave no
// process behind, and a second copy building at once (tests/build/build_child.cpp) that the lock
// serialises two builds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/arm/engine.h"
#include "core/host/library.h"
#include "core/host/lock_file.h"
#include "core/host/path.h"
#include "core/module/buildfiles.h"
#include "core/module/kit.h"
#include "core/util/sha256.h"
#include "recomp/build.h"
#include "recomp/compiler.h"
#include "recomp/toolchain.h"
#include "tests/build/sources.h"
#include "tests/build/toolchain.h"
#include "tests/helpers.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program. startChildBuild passes it to posix_spawn, so the
// child sees the STANDIN_DIR, TQ_TOOLCHAIN and TQ_BUILD_JOBS values that HeldCompiler has set.
extern char** environ;
#endif

using namespace testutil;
using buildtest::prepareToolchain;

namespace {

// Deletes what an earlier run left and makes the folder anew, so each test needs a name of its
// own. The path is absolute and stays valid when a test changes the current folder, as
// ModuleWithWrongHashIsRefusedBeforeLoading does.
fs::path fresh(const std::string& name) {
  const fs::path d = fs::current_path() / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// Makes the parent folders, then replaces the whole file with the text; without a text the file
// ends up empty. Binary mode keeps "\r\n" and module bytes as given on Windows too.
void touch(const fs::path& p, const std::string& text = "") {
  fs::create_directories(p.parent_path());
  // The unnamed stream closes at the end of this statement, so the bytes are in the file before
  // the caller reads, loads or renames it.
  std::ofstream(p, std::ios::binary) << text;
}

// A missing file reads as an empty string, so a test that must tell missing from empty asks
// fs::exists as well.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The number a module is named for: the hash of code.bin XORed with the id of the patch tables, so
// a change in either gives other file names. The tests derive the module, build folder and lock
// names from it.
u64 madeFromOf(const fs::path& game) {
  std::vector<u8> code;
  EXPECT_TRUE(readFile(game / "code.bin", code));
  return arm::codeFileHash(code.data(), code.size()) ^ patches::tableId();
}

// Reads code.bin to get the name, so the game folder must be written first.
fs::path modulePathOf(const fs::path& game) {
  return recompDir(game) / moduleFileName(madeFromOf(game));
}

bool noChildrenLeft() {
#ifdef _WIN32
  return true;  // the job ends them; checked through the exit of the build itself
#else
  // The call gives -1 with ECHILD when this process has no children at all. A child still running
  // gives 0, and one that ended but was not waited for gives its id; both count as left over.
  // Grandchildren are not seen here, so the cancel test checks those by process id.
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
#endif
}

}  // namespace

TEST(BuildPaths, LongForms) {
  // "C:\" has 3 characters, so 3 + 237 makes 240 here and 3 + 297 makes 300 below.
  const std::wstring n240 = L"C:\\" + std::wstring(237, L'a');
  const std::wstring n300 = L"C:\\" + std::wstring(297, L'b');
  // The start has 15 characters, so the whole path has 265. In its long form the two leading
  // backslashes give way to "\\?\UNC\".
  const std::wstring unc = L"\\\\server\\share\\" + std::wstring(250, L'c');
  struct Case {
    const char* name;
    // The path as given and its absolute form. The length that counts is that of the absolute
    // form: 200 relative characters that become 300 get the prefix, and the result is the absolute
    // path. An empty absolute form leaves a plain path as it was, even at 300 characters.
    std::wstring text, normal;
    // Characters counted on top of the path, for names still to be appended: 240 + 0 stays plain,
    // while 240 + 64 = 304 gets the prefix.
    size_t reserve;
    std::wstring want;
  } cases[] = {
      {"short stays as given", L"x/y", L"C:\\x\\y", 0, L"x/y"},
      {"240 characters, reserve 0", n240, n240, 0, n240},
      {"240 characters, reserve 64", n240, n240, 64, L"\\\\?\\" + n240},
      {"relative 200 whose absolute has 300", std::wstring(200, L'b'), n300, 0, L"\\\\?\\" + n300},
      {"already long, slashes turned", L"\\\\?\\C:/a/b", L"", 0, L"\\\\?\\C:\\a\\b"},
      {"network path", unc, unc, 0, L"\\\\?\\UNC\\server\\share\\" + std::wstring(250, L'c')},
      {"absolute form failed", std::wstring(300, L'd'), L"", 0, std::wstring(300, L'd')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(longPathText(c.text, c.normal, c.reserve), c.want);
  }
}

TEST(BuildPaths, FilesAndTexts) {
  const fs::path dir = fresh("files");
  EXPECT_EQ(hex16(0), "0000000000000000");
  EXPECT_EQ(hex16(0xABCDEF0123456789ull), "ABCDEF0123456789");
  std::vector<u8> bytes{1, 2, 3};
  EXPECT_FALSE(readFile(dir / "missing", bytes));
  // A failed read leaves the caller's vector untouched.
  EXPECT_EQ(bytes, (std::vector<u8>{1, 2, 3}));
  touch(dir / "empty");
  // An empty file is a successful read that clears the vector, so a caller that needs content has
  // to check the size itself.
  EXPECT_TRUE(readFile(dir / "empty", bytes));
  EXPECT_TRUE(bytes.empty());
  const std::string big(200000, 'z');
  ASSERT_TRUE(writeFile(dir / "big", big));
  EXPECT_TRUE(readFile(dir / "big", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), big);
  std::string why;
  EXPECT_TRUE(waitForFile(dir / "big", why)) << why;
  EXPECT_FALSE(waitForFile(dir / "missing", why));
  // The target "empty" already exists, so this covers replacing a file as well as moving one;
  // afterwards the source name is gone.
  ASSERT_TRUE(moveIntoPlace(dir / "big", dir / "empty", why)) << why;
  EXPECT_EQ(slurp(dir / "empty"), big);
  EXPECT_FALSE(fs::exists(dir / "big"));
#ifdef _WIN32
  EXPECT_EQ(pathText(fs::path(L"C:/a/b")), "C:\\a\\b");
#endif
}

// Versions compare as numbers: 100 beats 21 and 9, although "9" would be last in text order. A
// name counts when it is exactly "clang-", digits and ".exe"; otherwise clang-300.exe.bak would
// win with 300.
TEST(Toolchain, HighestVersionWinsAndNamesAreExact) {
  const fs::path tc = fresh("versions");
  std::error_code ec;
  // The folder exists but has no bin inside. The empty version comes with an error code, which a
  // caller can tell from a bin folder that was read.
  EXPECT_EQ(toolchainVersion(tc, ec), "");
  EXPECT_TRUE(ec);  // no bin folder
  for (const char* name : {"clang-9.exe", "clang-21.exe", "clang-100.exe", "clang-.exe",
                           "clang-210a.exe", "clang-300.exe.bak"})
    touch(tc / "bin" / name);
  EXPECT_EQ(toolchainVersion(tc, ec), "100");
  EXPECT_FALSE(ec);
  const std::vector<std::string> files = requiredToolchainFiles(tc, ec);
  // The version found is filled into the list, both in file names (entries 0 and 3) and in a
  // folder name (entry 12). The entries are relative to the toolchain folder.
  ASSERT_EQ(files.size(), 16u);
  EXPECT_EQ(files[0], "bin/clang-100.exe");
  EXPECT_EQ(files[3], "bin/libLLVM-100.dll");
  EXPECT_EQ(files[12], "lib/clang/100/lib/windows/libclang_rt.builtins-x86_64.a");
  // Now the one file left has no digits, so there is no version. The list comes back empty instead
  // of holding names with a gap in them.
  fs::remove_all(tc / "bin");
  touch(tc / "bin" / "clang-.exe");
  EXPECT_TRUE(requiredToolchainFiles(tc, ec).empty());
}

TEST(Toolchain, PathLengthAndDiskChecks) {
  // 1 + 249 = 250 characters, the length the message below must give.
  const fs::path program = "/" + std::string(249, 'p');
  const std::vector<std::string> files{"bin/clang++.exe", "include/stdlib.h"};
  std::string error;
  // With no toolchain files to measure and short build paths, the long program folder alone is
  // accepted: what counts is the paths that will be used.
  EXPECT_TRUE(
      checkPathLengths(program, program / "toolchain", {}, "/b/build-0", "/b/m.dll", error));
  // The module folder inside the program's folder: the program's folder is named.
  EXPECT_FALSE(checkPathLengths(program, "/tc", files, program / "userdata" / "recomp" / "build-X",
                                program / "userdata" / "recomp" / "game.dll", error));
  EXPECT_EQ(error,
            "The program's folder path is too long (250 characters). Move the program into a "
            "shorter folder, such as C:\\Games\\Corvala.");
  // A toolchain elsewhere whose compiler's path is too long.
  const fs::path tc = "/" + std::string(250, 't');
  // 1 + 250 = 251 characters. It is the file below the folder that is too long, but the message
  // gives the folder and its own length, since that is what the user can move.
  EXPECT_FALSE(checkPathLengths("/prog", tc, files, "/b/build-0", "/b/m.dll", error));
  EXPECT_EQ(error, "The folder path " + pathText(tc) +
                       " is too long (251 characters). Move it "
                       "into a shorter folder.");
  // The limit itself is enough: 500 * 1,048,576 = 524,288,000 bytes pass and one byte less fails.
  EXPECT_TRUE(enoughDiskSpace(524288000, "/m", error));
  EXPECT_FALSE(enoughDiskSpace(524287999, "/m", error));
  EXPECT_EQ(error,
            "Not enough free disk space for building the game's code (about 500 MB are "
            "needed in " +
                pathText("/m") + ").");
}

#ifdef _WIN32
// The steps build on one another. Nothing is removed between them, so each newly added folder has
// to beat all those already there; changing their order changes what the later expectations prove.
TEST(Toolchain, SearchBesideTheProgram) {
  const fs::path program = fresh("search") / "Corvala";
  const fs::path parentTc = program.parent_path() / "_toolchain" / "llvm-mingw-20990101";
  // The search takes a folder for a toolchain when it holds bin/clang++.exe, and an empty file
  // will do. Whether the rest is there is the business of checkToolchain.
  auto compilerIn = [](const fs::path& tc) { touch(tc / "bin" / "clang++.exe"); };
  Toolchain t;
  std::string error;
  // Nothing beside the program: the folder above it is not searched.
  compilerIn(parentTc);
  // A value inherited from the caller's environment could otherwise satisfy the search.
  testutil::setEnv("TQ_TOOLCHAIN", nullptr);
  EXPECT_FALSE(findToolchainFrom(program, t, error));
  EXPECT_EQ(error.rfind("The compiler is missing. Put the folder \"toolchain\" from ", 0), 0u);
  // The program's file as the build names it.
  EXPECT_EQ(error.substr(error.size() - 64),
            "folder llvm-mingw-20261020-ucrt-x86_64 lies next to corvala.exe.");
  // TQ_TOOLCHAIN only when nothing beside the program, and only when it holds the compiler.
  testutil::setEnv("TQ_TOOLCHAIN", (program.parent_path() / "none").string().c_str());
  EXPECT_FALSE(findToolchainFrom(program, t, error));
  testutil::setEnv("TQ_TOOLCHAIN", parentTc.string().c_str());
  ASSERT_TRUE(findToolchainFrom(program, t, error));
  EXPECT_EQ(t.folder, parentTc);
  // The greatest llvm-mingw-* folder wins; an archive unpacked into a folder of its own name is
  // found; one in "_toolchain" only when the program folder has none.
  compilerIn(program / "_toolchain" / "llvm-mingw-20300101");
  // TQ_TOOLCHAIN still names the folder above, yet the one beside the program is taken: the
  // variable comes last.
  ASSERT_TRUE(findToolchainFrom(program, t, error));
  EXPECT_EQ(t.folder, program / "_toolchain" / "llvm-mingw-20300101");
  // The place counts before the date: a folder directly beside the program beats the one in
  // "_toolchain", although 20261020 is less than 20300101.
  compilerIn(program / "llvm-mingw-20250101");
  compilerIn(program / "llvm-mingw-20261020" / "llvm-mingw-20261020");
  ASSERT_TRUE(findToolchainFrom(program, t, error));
  // 20261020 beats 20250101, and the result is the inner folder, the one that has bin directly
  // below it.
  EXPECT_EQ(t.folder, program / "llvm-mingw-20261020" / "llvm-mingw-20261020");
  EXPECT_EQ(t.compiler, t.folder / "bin" / "clang++.exe");
  // The "toolchain" folder wins over all of them.
  compilerIn(program / "toolchain");
  ASSERT_TRUE(findToolchainFrom(program, t, error));
  EXPECT_EQ(t.folder, program / "toolchain");
  testutil::setEnv("TQ_TOOLCHAIN", nullptr);
}

// The version has to be known before the versioned names can be checked, so without a numbered
// compiler the message shows a placeholder.
TEST(Toolchain, IncompleteToolchainNamesTheMissingFile) {
  const fs::path tc = fresh("incomplete");
  touch(tc / "bin" / "clang++.exe");
  Toolchain t{tc, tc / "bin" / "clang++.exe", ""};
  std::string error;
  EXPECT_FALSE(checkToolchain(t, tc / "b", tc / "m.dll", error));
  EXPECT_EQ(error, "The compiler in " + pathText(tc) +
                       " is incomplete: bin/clang-<version>.exe is "
                       "missing.");
  // Now the version is 21. The compiler, its numbered copy and the linker are there, so the file
  // named as missing is bin/libLLVM-21.dll.
  touch(tc / "bin" / "clang-21.exe");
  touch(tc / "bin" / "ld.lld.exe");
  EXPECT_FALSE(checkToolchain(t, tc / "b", tc / "m.dll", error));
  EXPECT_EQ(error, "The compiler in " + pathText(tc) +
                       " is incomplete: bin/libLLVM-21.dll is "
                       "missing.");
}
#endif

// A usable setting wins over memory and processors. "0", "-2" and "abc" count as unset, and then
// the smaller allowance decides: 1536 MiB gives 3 jobs despite 16 processors, while 64000 MiB is
// held to 4 by the processors. Even 300 MiB gives one job.
TEST(CompilerProcesses, JobCount) {
  // The type is 64 bits wide because 64000 * mib does not fit in 32.
  const u64 mib = 1 << 20;
  struct Case {
    const char* setting;
    // False when the free memory could not be found out; then one job runs, however many
    // processors there are.
    bool known;
    u64 memory;
    unsigned processors, want;
  } cases[] = {
      {"3", true, 64000 * mib, 32, 3},   {"0", true, 1536 * mib, 16, 3},
      {"-2", true, 1536 * mib, 16, 3},   {"abc", true, 1536 * mib, 16, 3},
      {nullptr, true, 300 * mib, 16, 1}, {nullptr, true, 64000 * mib, 4, 4},
      {nullptr, false, 0, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    EXPECT_EQ(jobCountFor(c.setting, c.known, c.memory, c.processors), c.want);
  }
  // These two ask the machine the test runs on, so just the lower bound can be checked; with 0
  // jobs nothing would ever be compiled.
  EXPECT_GE(buildJobCount(), 1u);
  EXPECT_GE(logicalProcessorCount(), 1u);
}

TEST(CompilerProcesses, ExitCodeWords) {
  EXPECT_EQ(exitCodeText(2), "exit code 2");
#ifdef _WIN32
  // Windows hands NTSTATUS values back as exit codes. They are shown in hexadecimal with words,
  // while a compiler's ordinary code such as 2 stays a plain decimal number.
  EXPECT_EQ(exitCodeText(0xC0000005u), "the compiler crashed (exit code 0xC0000005)");
  EXPECT_EQ(exitCodeText(0xC0000135u),
            "the compiler could not start, a DLL it needs is missing (exit code 0xC0000135)");
  EXPECT_EQ(exitCodeText(0xC0000017u), "the PC ran out of memory (exit code 0xC0000017)");
#else
  // 128 + 11 is the form in which a shell reports a child ended by signal 11. In the second form
  // the top bit marks a signal and the low bits hold its number, 9.
  EXPECT_EQ(exitCodeText(128 + 11), "the compiler crashed (signal 11)");
  EXPECT_EQ(exitCodeText(0x80000009u),
            "the compiler was killed, perhaps the PC ran out of memory (signal 9)");
#endif
}

TEST(CompilerProcesses, OutputReport) {
  const fs::path dir = fresh("report");
  std::string out = "a.cpp:1:1: warning: first\r\n";
  for (int i = 2; i < 40; i++) out += "line " + std::to_string(i) + "\r\n";
  out += "a.cpp:40:2: error: the fortieth\r\nlast without a line end";
  touch(dir / "out.txt", out);
  startCollecting();
  // The returned line has lost its "\r": line ends of both kinds are cut off.
  EXPECT_EQ(compilerOutputReport("gen/a.cpp", dir / "out.txt", 1),
            "a.cpp:40:2: error: the fortieth");
  EXPECT_TRUE(logged("build: the compiler's output for gen/a.cpp (exit code 1, in "));
  EXPECT_TRUE(logged("  line 30"));
  EXPECT_FALSE(logged("  line 31"));
  // One heading and the first 30 output lines. The count takes in everything logged, so nothing
  // else may log after startCollecting.
  EXPECT_EQ(logLines().size(), 31u);
  stopCollecting();
  touch(dir / "warn.txt", "\nx.cpp: warning: only\n");
  // Without an error line the first line that is not empty is returned; the blank one at the start
  // is skipped.
  EXPECT_EQ(compilerOutputReport("x", dir / "warn.txt", 1), "x.cpp: warning: only");
  touch(dir / "empty.txt");
  // With no text to quote the exit code has to do, and an unreadable output file is treated like
  // an empty one.
  EXPECT_EQ(compilerOutputReport("x", dir / "empty.txt", 1), "exit code 1.");
  EXPECT_EQ(compilerOutputReport("x", dir / "missing.txt", 1), "exit code 1.");
}

// Names are compared whole: INCLUDEX must stay although it begins with INCLUDE, and so must LIB2.
// "Include" must go in this spelling too.
TEST(CompilerProcesses, EnvironmentLeavesOutCompilerVariables) {
  testutil::setEnv("Include", "x");
  testutil::setEnv("INCLUDEX", "y");
  testutil::setEnv("LIB2", "z");
  testutil::setEnv("CPATH", "w");
  host::ChildEnvironment* env = host::makeChildEnvironment(kDroppedVariables, 26);
  bool include = false, includeX = false, lib2 = false, cpath = false;
  for (const std::string& e : host::childEnvironmentEntries(env)) {
    // Searching back from position 0 tests for a prefix. Both spellings are looked for, because
    // Windows ignores the case of variable names and may keep an older one.
    include = include || e.rfind("Include=", 0) == 0 || e.rfind("INCLUDE=", 0) == 0;
    includeX = includeX || e == "INCLUDEX=y";
    lib2 = lib2 || e == "LIB2=z";
    cpath = cpath || e.rfind("CPATH=", 0) == 0;
  }
  // The caller owns the environment, so its entries are read before it is freed.
  host::freeChildEnvironment(env);
  EXPECT_FALSE(include);
  EXPECT_FALSE(cpath);
  EXPECT_TRUE(includeX);
  EXPECT_TRUE(lib2);
  // The variables belong to the whole process; left set, they would be seen by the tests that
  // follow.
  for (const char* v : {"Include", "INCLUDEX", "LIB2", "CPATH"}) testutil::setEnv(v, nullptr);
}

// The stage numbers are relied on by the build tests: 1 waits for the lock, 4 compiles, 6 is done.
// Stages 2 and 3 share a text, and a number outside 0 to 6 gives an empty one.
TEST(BuildStages, Texts) {
  BuildProgress p;
  const std::pair<int, const char*> texts[] = {
      {0, "Checking the game's code"},
      {1, "Waiting for another copy of the program, which is building it"},
      {2, "Translating the game's code"},
      {3, "Translating the game's code"},
      {5, "Linking"},
      {6, "Done"},
      {7, ""},
      {-1, ""}};
  for (auto& [stage, text] : texts) {
    p.stage = stage;
    EXPECT_EQ(buildStageText(p), text);
  }
  p.stage = 4;
  p.done = 3;
  p.total = 12;
  EXPECT_EQ(buildStageText(p), "Compiling the Rom (3 of 12)");
}

TEST(BuildFolders, StaleCleanUpTakesOnlyFreeBuildFolders) {
  const fs::path m = fresh("stale");
  // Near misses that must stay: lower-case digits, 15 digits instead of 16, and another name
  // altogether. A build folder is "build-" with exactly 16 upper-case hexadecimal digits.
  const char* keep[] = {"build-fedcba9876543210", "build-0123456789ABCDE", "other"};
  for (const char* name : keep) fs::create_directories(m / name);
  touch(m / "build-FFFFFFFFFFFFFFFF");  // a file, not a folder
  // It has a folder inside, so removing it has to work on the whole tree.
  fs::create_directories(m / "build-0123456789ABCDEF" / "obj");
  fs::create_directories(m / "build-1111111111111111");
  // A copy building in the second one holds its lock.
  host::LockOutcome outcome;
  std::string why;
  unsigned long number;
  host::HeldLock* held = host::tryLockFile(m / "build-1111111111111111.lock", outcome, why, number);
  ASSERT_TRUE(held) << why;
  removeStaleBuildFolders(m);
  // No copy holds this folder's lock, so it goes, and the cleaning leaves no lock file of its own
  // behind.
  EXPECT_FALSE(fs::exists(m / "build-0123456789ABCDEF"));
  EXPECT_FALSE(fs::exists(m / "build-0123456789ABCDEF.lock"));
  EXPECT_TRUE(fs::exists(m / "build-1111111111111111"));
  EXPECT_TRUE(fs::exists(m / "build-FFFFFFFFFFFFFFFF"));
  for (const char* name : keep) EXPECT_TRUE(fs::exists(m / name)) << name;
  host::releaseLockFile(held);
  // Letting go of the lock also deletes its file. From here on the folder is free, and TQ_KEEP_GEN
  // alone decides whether it stays.
  EXPECT_FALSE(fs::exists(m / "build-1111111111111111.lock"));
  // TQ_KEEP_GEN "1" keeps it; "11" does not.
  testutil::setEnv("TQ_KEEP_GEN", "1");
  removeStaleBuildFolders(m);
  EXPECT_TRUE(fs::exists(m / "build-1111111111111111"));
  testutil::setEnv("TQ_KEEP_GEN", "11");
  removeStaleBuildFolders(m);
  EXPECT_FALSE(fs::exists(m / "build-1111111111111111"));
  testutil::setEnv("TQ_KEEP_GEN", nullptr);
}

TEST(Build, WaitsForTheLockAndCancelsWhileWaiting) {
  ASSERT_TRUE(prepareToolchain());
  const fs::path game = fresh("waiting") / "game";
  buildtest::writeGame(game, 5);
  // The test has to arrive at the same lock name as the build, or the two would not meet on one
  // file.
  const fs::path lockPath = recompDir(game) / ("build-" + hex16(madeFromOf(game)) + ".lock");
  fs::create_directories(lockPath.parent_path());
  // The cancelled pass comes first because it leaves no module behind; the second pass then still
  // has a real build to do.
  for (bool cancelWhileWaiting : {true, false}) {
    SCOPED_TRACE(cancelWhileWaiting ? "cancelled" : "lock let go");
    // Another copy holds the lock.
    host::LockOutcome outcome;
    std::string why;
    unsigned long number;
    host::HeldLock* held = host::tryLockFile(lockPath, outcome, why, number);
    ASSERT_TRUE(held) << why;
    BuildProgress p;
    std::atomic<bool> cancel{false};
    std::string error;
    bool ok = false;
    // The build runs on a thread of its own while this one holds the lock. Progress and cancel
    // flag are atomic; ok and error are plain, so they are read after the join.
    std::thread build(
        [&] { ok = buildGameModule(game, &p, &cancel, error, buildtest::sourcesOf()); });
    while (p.stage.load() != 1) std::this_thread::yield();
    // Cancelled: the build gives up while the lock is still held; otherwise it is let go.
    if (cancelWhileWaiting) cancel = true;
    else host::releaseLockFile(held);
    // In the cancelled pass the lock is still held here, so a build that did not look at the flag
    // while waiting would hang this join.
    build.join();
    if (cancelWhileWaiting) host::releaseLockFile(held);
    if (cancelWhileWaiting) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, "Cancelled.");
      // The stage stays where the build gave up, which shows that it never got past the lock.
      EXPECT_EQ(p.stage.load(), 1);
    } else {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(p.stage.load(), 6);
    }
  }
  EXPECT_FALSE(fs::exists(lockPath));
}

TEST(Build, BuildsLoadsAndReusesTheModule) {
  ASSERT_TRUE(prepareToolchain());
  const fs::path game = fresh("first") / "game";
  buildtest::writeGame(game);
  BuildProgress p;
  std::atomic<bool> cancel{false};
  std::string error;
  // Counts how often the sources are generated; it goes into the second build too.
  int calls = 0;
  startCollecting();
  ASSERT_TRUE(buildGameModule(game, &p, &cancel, error, buildtest::sourcesOf({}, "", &calls)))
      << error;
  EXPECT_EQ(p.stage.load(), 6);
  EXPECT_EQ(p.done.load(), 2);
  EXPECT_EQ(p.total.load(), 2);
  const fs::path module = modulePathOf(game);
  const std::string name = pathText(module.filename());
  EXPECT_TRUE(logged("build: compiling 2 of 2 files"));
  EXPECT_TRUE(logged("build: " + name + " built in "));
  EXPECT_TRUE(fs::exists(module));
  // The stamp is 64 hexadecimal digits, two spaces, the file name and a line end: 64 + 2 + name +
  // 1.
  EXPECT_EQ(slurp(moduleHashPath(module)).size(), 64 + 2 + name.size() + 1);
  EXPECT_FALSE(fs::exists(module.parent_path() / ("build-" + hex16(madeFromOf(game)))));
  EXPECT_FALSE(fs::exists(module.parent_path() / ("build-" + hex16(madeFromOf(game)) + ".lock")));
  EXPECT_TRUE(noChildrenLeft());
  EXPECT_TRUE(isModuleReady(game));

  // The program loads it and finds its one function.
  ASSERT_TRUE(arm::loadModule(module, kitInfo().hash, error)) << error;
  EXPECT_EQ(arm::functionCount(), 1u);
  // The file is removed further down, and Windows does not delete a library that is still loaded.
  arm::unloadModule();

  // Built already: nothing is generated or compiled again.
  startCollecting();
  // The 6 expected below must come from this call and not be left from the last one.
  p.stage = -1;
  ASSERT_TRUE(buildGameModule(game, &p, &cancel, error, buildtest::sourcesOf({}, "", &calls)));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(p.stage.load(), 6);
  EXPECT_FALSE(logged("build: compiling"));
  stopCollecting();

  // A module an older kit built for the same game goes after the next successful build.
  const fs::path older = module.parent_path() / ("game-" + hex16(madeFromOf(game)) + "-00000000" +
                                                 host::kLibraryExtension);
  // The first number in a name is the game, the second the kit. The older file shares the game's
  // number and may go; this one has the number of another game and must stay.
  const fs::path other = module.parent_path() /
                         ("game-0000000000000001-00000000" + std::string(host::kLibraryExtension));
  touch(older, "old");
  touch(other, "other game");
  // With the module gone the next call has to build again, and the older kit's file is deleted
  // after such a build.
  fs::remove(module);
  startCollecting();
  ASSERT_TRUE(buildGameModule(game, &p, &cancel, error, buildtest::sourcesOf()));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(logged(" (an older kit) deleted"));
  stopCollecting();
}

TEST(Build, ModuleWithWrongHashIsRefusedBeforeLoading) {
  ASSERT_TRUE(prepareToolchain());
  const fs::path dir = fresh("hash");
  const fs::path game = dir / "game";
  buildtest::writeGame(game, 7);
  // The module leaves a mark whenever it is loaded.
  const fs::path mark = dir / "loaded";
  // A static initialiser runs while the library is being loaded, before any of its functions is
  // called, so the mark appears even when the load is refused later. The file name is relative: it
  // lands in the current folder of the process that loads it.
  const std::string marker =
      "#include <cstdio>\nstatic int g_mark = [] { if (std::FILE* f = std::fopen(\"" +
      host::pathToUtf8(mark.filename()) + "\", \"wb\")) std::fclose(f); return 1; }();\n";
  std::string error;
  // Progress and cancel flag may both be null.
  ASSERT_TRUE(buildGameModule(game, nullptr, nullptr, error, buildtest::sourcesOf({}, marker)))
      << error;
  const fs::path module = modulePathOf(game), stamp = moduleHashPath(module);
  // A refused check deletes both files, so each case writes them anew from these copies.
  const std::string moduleBytes = slurp(module), stampText = slurp(stamp);
  const fs::path cwd = fs::current_path();
  // The module writes its mark relative to the current folder, so that has to be the folder in
  // which mark is looked for.
  fs::current_path(dir);
  EXPECT_TRUE(isModuleReady(game));
  // Proves that the mark works; without this the checks below for a missing mark would prove
  // nothing.
  EXPECT_TRUE(fs::exists(mark));

  struct Case {
    const char* name;
    std::string module, stamp;
    bool stampThere;
  } cases[] = {
      {"stamp of another module", moduleBytes, std::string(64, '0') + stampText.substr(64), true},
      {"no stamp", moduleBytes, "", false},
      {"module changed after the stamp", moduleBytes + "x", stampText, true},
      {"stamp cut short", moduleBytes, stampText.substr(0, 63), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    touch(module, c.module);
    // Removed in every case, so that "no stamp" does not meet the stamp of an earlier one.
    fs::remove(stamp);
    if (c.stampThere) touch(stamp, c.stamp);
    fs::remove(mark);
    EXPECT_FALSE(isModuleReady(game));
    EXPECT_FALSE(fs::exists(mark)) << "loaded before its hash was checked";
    EXPECT_FALSE(fs::exists(module)) << "a refused module stays";
    EXPECT_FALSE(fs::exists(stamp));
  }
  // The tests that follow make their folders below the current one.
  fs::current_path(cwd);
}

// Another copy checking readiness all the while (a Run command, a boot) never makes a rebuild
// fail: the new module is never in place without its stamp, and a module a check refuses is
// deleted only under the build lock. Counted in rebuilds, each of which only links.
TEST(Readiness, ChecksBesideRebuildsNeverBreakThem) {
  ASSERT_TRUE(prepareToolchain());
  const fs::path game = fresh("beside") / "game";
  buildtest::writeGame(game, 21);
  testutil::setEnv("TQ_KEEP_GEN", "1");  // the objects stay, so that every rebuild only links
  std::string error;
  ASSERT_TRUE(buildGameModule(game, nullptr, nullptr, error, buildtest::sourcesOf())) << error;
  const fs::path module = modulePathOf(game);
  std::atomic<bool> stop{false};
  // Lets the test wait until the checker is running before the first rebuild, so that the two
  // really overlap.
  std::atomic<int> checks{0};
  std::thread checker([&] {
    while (!stop) {
      // The answer is dropped: between deletion and rebuild either one is right. What counts is
      // what the check does to the files.
      isModuleReady(game);
      ++checks;
    }
  });
  while (checks.load() == 0) std::this_thread::yield();
  int failed = 0;
  for (int round = 0; round < 24; ++round) {
    // Without this the build would find its module ready and link nothing.
    deleteModule(module);
    startCollecting();
    if (!buildGameModule(game, nullptr, nullptr, error, buildtest::sourcesOf())) {
      ++failed;
      // Records the failure and goes on. A return from the test here would destroy a thread that
      // was not joined, which ends the whole program.
      ADD_FAILURE() << "rebuild " << round << ": " << error;
    }
    // TQ_KEEP_GEN keeps both objects of the first build, so nothing is left to compile in any
    // round.
    EXPECT_TRUE(logged("build: compiling 0 of 2 files")) << "rebuild " << round;
    stopCollecting();
  }
  stop = true;
  checker.join();
  testutil::setEnv("TQ_KEEP_GEN", nullptr);
  EXPECT_EQ(failed, 0);
  EXPECT_GT(checks.load(), 0);
  EXPECT_TRUE(isModuleReady(game));
}

TEST(Readiness, NoCodeOrAModuleThatDoesNotLoad) {
  const fs::path game = fresh("ready") / "game";
  EXPECT_FALSE(isModuleReady(game));  // no code.bin
  buildtest::writeGame(game, 9);
  const fs::path module = modulePathOf(game);
  EXPECT_FALSE(isModuleReady(game));  // no module
  // Bytes that match their stamp but are no module: refused at the load and deleted.
  const std::string notAModule = "not a module";
  touch(module, notAModule);
  std::vector<u8> bytes(notAModule.begin(), notAModule.end());
  u8 digest[32];
  sha256(digest, bytes.data(), bytes.size());
  std::string text;
  for (u8 b : digest) {
    // Two digits and the closing zero.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  touch(moduleHashPath(module), text + "  " + pathText(module.filename()) + "\n");
  // Shows that the stamp is accepted, so the refusal that follows comes from the load.
  EXPECT_TRUE(moduleHashMatches(module));
  EXPECT_FALSE(isModuleReady(game));
  EXPECT_FALSE(fs::exists(module));
  EXPECT_FALSE(fs::exists(moduleHashPath(module)));
  // An empty code.bin: nothing is looked at.
  touch(game / "code.bin");
  // The path still comes from the earlier code. With an empty code.bin the check ends before it
  // gets to any module, so even these bytes stay.
  touch(module, notAModule);
  EXPECT_FALSE(isModuleReady(game));
  EXPECT_TRUE(fs::exists(module));
}

TEST(Build, CompileErrorComesBackAndTheNextBuildIsIncremental) {
  ASSERT_TRUE(prepareToolchain());
  // One compiler at a time makes the count below certain: one file is compiled, the next fails and
  // the third is not started. More jobs could already have begun it.
  testutil::setEnv("TQ_BUILD_JOBS", "1");
  const fs::path game = fresh("broken") / "game";
  buildtest::writeGame(game, 3);
  BuildProgress p;
  std::atomic<bool> cancel{false};
  std::string error;
  EXPECT_FALSE(buildGameModule(game, &p, &cancel, error,
                               buildtest::sourcesOf({{"zz_bad.cpp", "int broken = ;\n"}})));
  EXPECT_EQ(error.rfind("Could not compile gen/zz_bad.cpp: ", 0), 0u) << error;
  EXPECT_NE(error.find("error:"), std::string::npos) << error;
  // The stage stays at compiling, which tells where the build failed.
  EXPECT_EQ(p.stage.load(), 4);
  // A failed build keeps this folder for the next one: the compiler's output is there to read, and
  // the stamp marks the file already compiled. The lock is gone, so the next build can start at
  // once.
  const fs::path buildFolder = recompDir(game) / ("build-" + hex16(madeFromOf(game)));
  EXPECT_TRUE(fs::exists(buildFolder / "obj" / "zz_bad.txt"));
  EXPECT_TRUE(fs::exists(buildFolder / "obj" / "functions.stamp"));
  EXPECT_FALSE(fs::exists(buildFolder.string() + ".lock"));
  EXPECT_FALSE(fs::exists(modulePathOf(game)));
  EXPECT_TRUE(noChildrenLeft());

  // Mended, only the failed file and the one never started are compiled.
  startCollecting();
  EXPECT_TRUE(buildGameModule(game, &p, &cancel, error,
                              buildtest::sourcesOf({{"zz_bad.cpp", "int broken = 1;\n"}})))
      << error;
  // Of the three files the one with the stamp is skipped, which leaves two.
  EXPECT_TRUE(logged("build: compiling 2 of 3 files, 1 at once"));
  stopCollecting();
  testutil::setEnv("TQ_BUILD_JOBS", nullptr);
}

#ifdef _WIN32
namespace {

// The stand-in compiler held before it compiles; the tests wait for it through an event.
struct HeldCompiler {
  fs::path dir;
  HANDLE started;
  explicit HeldCompiler(const std::string& name) : dir(fresh(name)) {
    touch(dir / "hold");
    testutil::setEnv("STANDIN_HOLD", dir.string().c_str());
    // One job, so that a single compiler is held and the one process id on file is the right one.
    testutil::setEnv("TQ_BUILD_JOBS", "1");
    // One event per test: tests run at once.
    const std::string event = "Local\\CorvalaStandinHeld-" + name;
    testutil::setEnv("STANDIN_EVENT", event.c_str());
    // Made before the build starts, and with manual reset: once set it stays set, so the wait
    // succeeds even if the compiler got there first.
    started = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
  }
  ~HeldCompiler() {
    for (const char* v : {"STANDIN_HOLD", "STANDIN_EVENT", "TQ_BUILD_JOBS"})
      testutil::setEnv(v, nullptr);
    CloseHandle(started);
  }
  // Waits (up to a minute) until the compiler is held; a handle to it.
  HANDLE waitStarted() {
    // After a minute the result is null. The tests still end the build first and check the handle
    // afterwards.
    if (WaitForSingleObject(started, 60000) != WAIT_OBJECT_0) return nullptr;
    unsigned long pid = 0;
    std::ifstream(dir / "pid") >> pid;
    // The right to wait is all that ended needs. The open handle also keeps the id from going to
    // another process.
    return OpenProcess(SYNCHRONIZE, FALSE, pid);
  }
};

// Takes over the handle and closes it. A null handle, from a wait that failed, counts as not
// ended.
bool ended(HANDLE process) {
  const bool gone = process && WaitForSingleObject(process, 60000) == WAIT_OBJECT_0;
  if (process) CloseHandle(process);
  return gone;
}

}  // namespace

TEST(BuildProcesses, CancelLeavesNoChildren) {
  ASSERT_TRUE(prepareToolchain());
  HeldCompiler held("cancel");
  const fs::path game = held.dir / "game";
  buildtest::writeGame(game, 11);
  BuildProgress p;
  std::atomic<bool> cancel{false};
  std::string error;
  // Starts as true, so that the false expected below has to come from the build.
  bool ok = true;
  std::thread build(
      [&] { ok = buildGameModule(game, &p, &cancel, error, buildtest::sourcesOf()); });
  HANDLE compiler = held.waitStarted();
  // Cancel and join come before the first ASSERT: a failed one returns from the test, and
  // destroying a thread that was not joined ends the program.
  cancel = true;
  build.join();
  ASSERT_TRUE(compiler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "Cancelled.");
  EXPECT_EQ(p.stage.load(), 4);
  EXPECT_TRUE(ended(compiler));
}

TEST(BuildProcesses, KilledBuildLeavesNoChildren) {
  ASSERT_TRUE(prepareToolchain());
  HeldCompiler held("killed");
  const fs::path game = held.dir / "game";
  buildtest::writeGame(game, 12);
  // Both paths are quoted, since either may contain spaces.
  std::wstring commandLine =
      L"\"" + (exeDir() / "build_child.exe").wstring() + L"\" \"" + game.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, hence the string that can be changed. The null
  // environment passes on this process's own, with the STANDIN variables in it.
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  HANDLE compiler = held.waitStarted();
  // The build process gets no chance to clean up, so its compiler has to be ended by the system.
  // Termination is not immediate, which is why the wait follows.
  TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  ASSERT_TRUE(compiler);
  EXPECT_TRUE(ended(compiler));
}
#else
namespace {

// A compiler stand-in that, while the file "hold" exists, starts a grandchild, reports both
// process ids, says "started" through a pipe and waits at the gate before compiling.
struct HeldCompiler {
  fs::path dir;
  explicit HeldCompiler(const std::string& name) : dir(fresh(name)) {
    const fs::path bin = dir / "toolchain" / "bin";
    // "$$" is the script's own process id and "$!" that of the sleep, which stands for a process
    // the compiler started. The ids are written before "started", so whoever hears that can read
    // both. The final exec keeps the process id and runs the clang++ found through PATH.
    touch(bin / "clang++",
          "#!/bin/sh\n"
          "d=\"$STANDIN_DIR\"\n"
          "if [ -e \"$d/hold\" ]; then\n"
          "  sleep 1000 &\n"
          "  echo \"$$ $!\" > \"$d/pids\"\n"
          "  echo started > \"$d/started\"\n"
          "  read go < \"$d/gate\"\n"
          "  kill $! 2>/dev/null\n"
          "fi\n"
          "exec clang++ \"$@\"\n");
    // A file made by a stream cannot be run, and a script must be readable as well.
    fs::permissions(bin / "clang++", fs::perms::owner_all);
    touch(dir / "hold");
    ::mkfifo((dir / "started").c_str(), 0600);
    ::mkfifo((dir / "gate").c_str(), 0600);
    testutil::setEnv("STANDIN_DIR", dir.c_str());
    testutil::setEnv("TQ_TOOLCHAIN", (dir / "toolchain").c_str());
    // One job, because the ids and the two pipes serve a single held compiler.
    testutil::setEnv("TQ_BUILD_JOBS", "1");
  }
  ~HeldCompiler() {
    for (const char* v : {"STANDIN_DIR", "TQ_TOOLCHAIN", "TQ_BUILD_JOBS"})
      testutil::setEnv(v, nullptr);
  }
  // Waits (up to a minute) until a compiler is held; its process id and its grandchild's.
  bool waitStarted(pid_t& compiler, pid_t& grandchild) {
    // Without O_NONBLOCK this open would wait for a writer with no time limit. Like this it
    // returns at once, and the poll below does the waiting for at most a minute.
    const int fd = ::open((dir / "started").c_str(), O_RDONLY | O_NONBLOCK);
    pollfd pfd{fd, POLLIN, 0};
    const bool ok = ::poll(&pfd, 1, 60000) == 1;
    ::close(fd);
    std::ifstream pids(dir / "pids");
    // After a timeout the ids are not read, and the caller's zeros stay.
    return ok && (pids >> compiler >> grandchild);
  }
  void release() {
    // The file goes before the gate opens: the next compiler would otherwise find it and be held
    // again with nobody to let it go.
    fs::remove(dir / "hold");
    // Waits until the held script has opened the gate for reading.
    const int fd = ::open((dir / "gate").c_str(), O_WRONLY);
    if (::write(fd, "go\n", 3) != 3) ADD_FAILURE() << "gate";
    ::close(fd);
  }
};

// The process has ended (waits up to a minute for it, without polling).
bool ended(pid_t pid) {
  // Unlike waitpid, a pidfd works for processes that are not this one's children, such as the
  // grandchild or the compiler of a killed build.
  const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
  // ESRCH means the process has already gone; another failure proves nothing and gives false.
  if (fd < 0) return errno == ESRCH;
  pollfd pfd{fd, POLLIN, 0};
  // A pidfd becomes readable when its process ends.
  const bool gone = ::poll(&pfd, 1, 60000) == 1;
  ::close(fd);
  return gone;
}

// Starts build_child on the game folder with its output in a pipe.
pid_t startChildBuild(const fs::path& game, std::FILE*& out) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes into the pipe; its copy of the reading end is not needed and
  // is closed.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string program = (exeDir() / "build_child").string(), folder = game.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // This process has closed its writing end, so the reader gets an end of file once nobody else
  // holds one. The caller closes the stream.
  out = ::fdopen(fds[0], "r");
  return pid;
}

// An empty result means the end of the output, and the reading loops stop at it; an empty line
// would look the same.
std::string readLine(std::FILE* f) {
  char line[1024];
  if (!std::fgets(line, sizeof line, f)) return "";
  std::string s = line;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

TEST(BuildProcesses, CancelLeavesNoChildren) {
  // This compiler folder replaces prepareToolchain here: TQ_TOOLCHAIN names the script's folder.
  HeldCompiler held("cancel");
  const fs::path game = held.dir / "game";
  buildtest::writeGame(game, 11);
  BuildProgress p;
  std::atomic<bool> cancel{false};
  std::string error;
  bool ok = true;
  std::thread build(
      [&] { ok = buildGameModule(game, &p, &cancel, error, buildtest::sourcesOf()); });
  pid_t compiler = 0, grandchild = 0;
  const bool started = held.waitStarted(compiler, grandchild);
  // Cancelled and joined even when the compiler was not seen to start; the result is checked
  // afterwards, when no thread is left running.
  cancel = true;
  build.join();
  ASSERT_TRUE(started);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "Cancelled.");
  EXPECT_EQ(p.stage.load(), 4);
  EXPECT_TRUE(ended(compiler));
  // The sleep would run for 1000 seconds by itself, so its end within a minute shows that the
  // cancel reaches processes the compiler started.
  EXPECT_TRUE(ended(grandchild));
  EXPECT_TRUE(noChildrenLeft());
  EXPECT_FALSE(fs::exists(recompDir(game) / ("build-" + hex16(madeFromOf(game)) + ".lock")));
}

TEST(BuildProcesses, KilledBuildLeavesNoChildren) {
  HeldCompiler held("killed");
  const fs::path game = held.dir / "game";
  buildtest::writeGame(game, 12);
  std::FILE* out = nullptr;
  // The build runs in a process of its own, because it is to be killed without ending the tests.
  const pid_t build = startChildBuild(game, out);
  ASSERT_GT(build, 0);
  pid_t compiler = 0, grandchild = 0;
  const bool started = held.waitStarted(compiler, grandchild);
  ::kill(build, SIGKILL);
  ::waitpid(build, nullptr, 0);
  std::fclose(out);
  // Checked after the kill, so that a failure here leaves no build running.
  ASSERT_TRUE(started);
  EXPECT_TRUE(ended(compiler));
  EXPECT_TRUE(ended(grandchild));
}

TEST(BuildProcesses, TwoCopiesAreSerialisedByTheLock) {
  HeldCompiler held("twocopies");
  const fs::path game = held.dir / "game";
  buildtest::writeGame(game, 13);
  std::FILE *outA = nullptr, *outB = nullptr;
  const pid_t a = startChildBuild(game, outA);
  ASSERT_GT(a, 0);
  pid_t compiler = 0, grandchild = 0;
  ASSERT_TRUE(held.waitStarted(compiler, grandchild));
  // Started once the first copy is held in its compiler and so has the lock; earlier, either copy
  // might get it.
  const pid_t b = startChildBuild(game, outB);
  ASSERT_GT(b, 0);
  // The second copy waits for the lock while the first compiles.
  std::vector<std::string> linesB;
  for (std::string l; (l = readLine(outB)) != "";) {
    linesB.push_back(l);
    // Stops here, because the second copy has nothing more to print until the first is let go.
    if (l == "stage 1") break;
  }
  ASSERT_FALSE(linesB.empty());
  EXPECT_EQ(linesB.back(), "stage 1");
  // The gate opens after the second copy has reported that it waits, so the overlap is certain and
  // not a matter of timing.
  held.release();
  std::vector<std::string> linesA;
  // Reads to the end of each output, which comes when the copy is finished; the exit codes are
  // collected after that.
  for (std::string l; (l = readLine(outA)) != "";) linesA.push_back(l);
  for (std::string l; (l = readLine(outB)) != "";) linesB.push_back(l);
  int status = 0;
  ::waitpid(a, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::waitpid(b, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::fclose(outA);
  std::fclose(outB);
  ASSERT_FALSE(linesA.empty());
  EXPECT_EQ(linesA.back(), "result 1 ");
  EXPECT_EQ(linesB.back(), "result 1 ");
  // The second found the module the first built: it never translated or compiled anything.
  for (const std::string& l : linesB) {
    EXPECT_NE(l, "stage 2");
    EXPECT_NE(l, "stage 4");
  }
  EXPECT_TRUE(isModuleReady(game));
}
#endif
