/*
 * Locates a clang++ to build with and decides whether a build can start. The search fills a
 * Toolchain with folder, compiler path and identity, and that struct is what the check before a
 * build takes, so the search comes first. On Windows the version found in bin/ feeds both the
 * identity and the list of files that must exist. Failures return false with a sentence for the
 * user in error; nothing is kept between calls.
 */
#include "recomp/toolchain.h"

#include <cstdlib>

#include "core/host/file_ops.h"
#include "core/host/path.h"
#include "core/host/text.h"
#include "core/module/buildfiles.h"
#include "core/util/switches.h"

#ifdef _WIN32
const char kCompilerName[] = "clang++.exe";
#else
const char kCompilerName[] = "clang++";
#endif

namespace {

// A lookup that fails with an error counts as absent here, unlike the file loop in checkToolchain.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(longPath(p), ec) && !ec;
}

// Gives "size@time", or "?" when the size can't be read. An unreadable time becomes 0, so a
// 1024-byte file then gives "1024@0".
std::string fileStamp(const fs::path& p) {
  std::error_code ec;
  const u64 size = fs::file_size(p, ec);
  if (ec) return "?";
  const auto time = fs::last_write_time(p, ec);
  return std::to_string(size) + "@" + std::to_string(ec ? 0 : time.time_since_epoch().count());
}

constexpr char kMissingWindows[] =
    "The compiler is missing. Put the folder \"toolchain\" from Corvala-1.0.0-windows-x64.zip "
    "beside the program, or unpack llvm-mingw-20261020-ucrt-x86_64.zip (from "
    "https://github.com/mstorsjo/llvm-mingw/releases) into the program's folder, so that the "
    "folder llvm-mingw-20261020-ucrt-x86_64 lies next to corvala.exe.";
constexpr char kMissingPosix[] =
    "The compiler is missing. Install clang++, or put the folder \"toolchain\" with "
    "bin/clang++ beside the program, or name a toolchain folder in TQ_TOOLCHAIN.";

#ifdef _WIN32
fs::path environmentFolder() {
  const wchar_t* v = switchWideText(Switch::Toolchain);
  return v && *v ? fs::path(v) : fs::path();
}
#else
fs::path environmentFolder() {
  const char* v = switchText(Switch::Toolchain);
  return v && *v ? host::pathFromUtf8(v) : fs::path();
}
#endif

}  // namespace

bool hasCompiler(const fs::path& folder) { return present(folder / "bin" / kCompilerName); }

std::string toolchainVersion(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  std::string best;
  // If bin/ can't be opened, the loop is skipped and the result is empty with ec set; an empty
  // result with ec clear means no numbered compiler was found.
  fs::directory_iterator it(longPath(folder / "bin"), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = host::pathToUtf8(it->path().filename());
    // 11 is the length of "clang-" plus one digit plus ".exe". Testing it first also keeps size()
    // - 4 from wrapping on short names.
    if (name.size() < 11 || name.compare(0, 6, "clang-") != 0 ||
        name.compare(name.size() - 4, 4, ".exe") != 0)
      continue;
    // For "clang-21.exe" (12 characters) this takes 2 characters from position 6: "21".
    const std::string digits = name.substr(6, name.size() - 10);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    // The highest version wins, not whichever the listing happens to give last.
    auto trimmed = [](const std::string& s) {
      size_t i = s.find_first_not_of('0');
      return i == std::string::npos ? std::string("0") : s.substr(i);
    };
    const std::string a = trimmed(digits), b = trimmed(best);
    // Without leading zeros, the longer number is the larger, and equal lengths compare as text:
    // "21" beats "9", which plain text order would reverse. The empty test lets a first "0" in,
    // since an empty best also trims to "0". best keeps its zeros because it goes back into file
    // names.
    if (best.empty() || a.size() > b.size() || (a.size() == b.size() && a > b)) best = digits;
  }
  return best;
}

std::vector<std::string> requiredToolchainFiles(const fs::path& folder, std::error_code& ec) {
  const std::string v = toolchainVersion(folder, ec);
  if (v.empty()) return {};
  return {"bin/clang-" + v + ".exe",
          "bin/clang++.exe",
          "bin/ld.lld.exe",
          "bin/libLLVM-" + v + ".dll",
          "bin/libclang-cpp.dll",
          "bin/libc++.dll",
          "bin/libunwind.dll",
          "bin/x86_64-w64-windows-gnu.cfg",
          "bin/mingw32-common.cfg",
          "include/c++/v1/atomic",
          "include/stdlib.h",
          "lib/clang/" + v + "/include/stddef.h",
          "lib/clang/" + v + "/lib/windows/libclang_rt.builtins-x86_64.a",
          "x86_64-w64-mingw32/lib/dllcrt2.o",
          "x86_64-w64-mingw32/lib/libc++.a",
          "x86_64-w64-mingw32/lib/libmsvcrt.a"};
}

bool findToolchain(Toolchain& out, std::string& error) {
  return findToolchainFrom(exeDir(), out, error);
}

bool findToolchainFrom(const fs::path& program, Toolchain& out, std::string& error) {
  fs::path found;
#ifdef _WIN32
  // A compiler here ends the search; each later source is tried only while found is empty.
  if (hasCompiler(program / "toolchain")) found = program / "toolchain";
  // Only the program's own folder is searched: a folder above it may belong to anyone.
  for (const fs::path& base : {program, program / "toolchain", program / "_toolchain"}) {
    if (!found.empty()) break;
    // A fresh error code for each base, so a folder that doesn't exist doesn't stop the next one
    // from being searched.
    std::error_code ec;
    fs::path best;
    fs::directory_iterator it(longPath(base), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path name = it->path().filename();
      if (host::pathToUtf8(name).compare(0, 11, "llvm-mingw-") != 0) continue;
      fs::path candidate = base / name;
      // Unpacking an archive may nest a folder of the same name, so base/name/name is tried too.
      if (!hasCompiler(candidate)) candidate /= name;
      // Paths compare as text, so among names with dates of equal width the latest wins: 20261020
      // over 20260101.
      if (hasCompiler(candidate) && (best.empty() || candidate.compare(best) > 0)) best = candidate;
    }
    found = best;
  }
  if (found.empty()) {
    const fs::path env = environmentFolder();
    if (!env.empty() && hasCompiler(env)) found = env;
  }
  if (found.empty()) {
    error = kMissingWindows;
    return false;
  }
  out.folder = found;
  out.compiler = found / "bin" / kCompilerName;
  std::error_code ec;
  const std::string v = toolchainVersion(found, ec);
  // The driver's own name carries no version, so the stamp is taken from clang-N.exe: a
  // replacement with the same N still changes the identity if its size or time differs.
  out.identity = pathText(out.compiler) + "|clang-" + v + "|" +
                 fileStamp(longPath(found / "bin" / ("clang-" + v + ".exe")));
  return true;
#else
  const fs::path env = environmentFolder();
  if (!env.empty() && hasCompiler(env)) found = env;
  else if (hasCompiler(program / "toolchain")) found = program / "toolchain";
  if (!found.empty()) {
    out.folder = found;
    out.compiler = found / "bin" / kCompilerName;
  } else {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin";
    // Walks the PATH entries: "/a:/b" has size 5, so at goes 0, 3, 6 and stops. A missing ':' is
    // turned into size() first, because npos + 1 would wrap to 0 and start over.
    for (size_t at = 0; at <= dirs.size() && found.empty();) {
      size_t end = dirs.find(':', at);
      if (end == std::string::npos) end = dirs.size();
      const fs::path dir = dirs.substr(at, end - at);
      if (!dir.empty() && present(dir / kCompilerName)) found = dir;
      at = end + 1;
    }
    if (found.empty()) {
      error = kMissingPosix;
      return false;
    }
    // In this branch found is the directory that holds the compiler itself, so /usr/bin gives the
    // folder /usr.
    out.folder = found.parent_path();
    out.compiler = found / kCompilerName;
  }
  // The compiler behind links (/usr/bin/clang++ -> /usr/lib/llvm-14/bin/clang) names its
  // version; its size and time tell a replaced file apart.
  std::error_code ec;
  const fs::path real = fs::canonical(out.compiler, ec);
  // If the links can't be resolved, the middle part stays empty and the stamp comes from the
  // unresolved path.
  out.identity = pathText(out.compiler) + "|" + (ec ? std::string() : pathText(real)) + "|" +
                 fileStamp(ec ? out.compiler : real);
  return true;
#endif
}

bool checkPathLengths(const fs::path& programFolder, const fs::path& toolchainFolder,
                      const std::vector<std::string>& files, const fs::path& buildFolder,
                      const fs::path& modulePath, std::string& error) {
  fs::path tooLong;
  for (const std::string& f : files) {
    if (f.size() < 4) continue;
    const std::string ext = f.substr(f.size() - 4);
    if (ext != ".dll" && ext != ".exe") continue;
    // Only .dll and .exe files are measured. Windows' classic limit of 260 counts the ending null,
    // so 259 characters still pass.
    if ((toolchainFolder / host::pathFromUtf8(f)).native().size() >= 260) tooLong = toolchainFolder;
  }
  // This comes second and overwrites tooLong, so the module's folder is the one reported when both
  // are too long.
  if (buildFolder.native().size() >= 259 || modulePath.native().size() >= 260)
    tooLong = modulePath.parent_path();
  if (tooLong.empty()) return true;
  const auto& program = programFolder.native();
  const auto& folder = tooLong.native();
  // The character after the prefix must be a separator: with the program in C:\Game, C:\Game2
  // starts the same but is not inside it. The size test keeps that index in range.
  const bool inProgram =
      folder == program ||
      (folder.size() > program.size() && folder.compare(0, program.size(), program) == 0 &&
       (folder[program.size()] == '\\' || folder[program.size()] == '/'));
  if (inProgram) {
    error = "The program's folder path is too long (" + std::to_string(program.size()) +
            " characters). Move the program into a shorter folder, such as C:\\Games\\Corvala.";
  } else {
    error = "The folder path " + pathText(tooLong) + " is too long (" +
            std::to_string(folder.size()) + " characters). Move it into a shorter folder.";
  }
  return false;
}

bool enoughDiskSpace(u64 available, const fs::path& moduleFolder, std::string& error) {
  if (available >= kBuildDiskSpace) return true;
  // The 500 is written apart from kBuildDiskSpace (500 x 1024 x 1024), so change both together.
  error = "Not enough free disk space for building the game's code (about " + std::to_string(500) +
          " MB are needed in " + pathText(moduleFolder) + ").";
  return false;
}

bool checkToolchain(const Toolchain& toolchain, const fs::path& buildFolder,
                    const fs::path& modulePath, std::string& error) {
#ifdef _WIN32
  std::error_code listing;
  const std::vector<std::string> files = requiredToolchainFiles(toolchain.folder, listing);
  std::string missing;
  if (files.empty()) {
    // A listing that failed is not reported as a missing compiler; files stays empty and only the
    // build and module paths are measured below.
    if (!listing) missing = "bin/clang-<version>.exe";
  } else {
    for (const std::string& f : files) {
      std::error_code ec;
      const bool there = fs::exists(longPath(toolchain.folder / host::pathFromUtf8(f)), ec);
      // Only a definite absence counts; a file whose lookup fails with an error is passed over.
      if (!there && !ec) {
        missing = f;
        break;
      }
    }
  }
  if (!missing.empty()) {
    error = "The compiler in " + pathText(toolchain.folder) + " is incomplete: " + missing +
            " is missing.";
    return false;
  }
  if (!checkPathLengths(exeDir(), toolchain.folder, files, buildFolder, modulePath, error))
    return false;
#else
  // One file is all a system compiler needs checking; no path-length limit applies here.
  if (!present(toolchain.compiler)) {
    error = "The compiler in " + pathText(toolchain.folder) + " is incomplete: bin/" +
            std::string(kCompilerName) + " is missing.";
    return false;
  }
  (void)buildFolder;
#endif
  u64 available = 0;
  // When freeDiskSpace returns false there is no figure to judge, and the build is allowed to go
  // on.
  if (host::freeDiskSpace(longPath(modulePath.parent_path()), available))
    return enoughDiskSpace(available, modulePath.parent_path(), error);
  return true;
}
