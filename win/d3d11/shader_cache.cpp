/*
 * Turns HLSL text into bytecode, preferring a file left by an earlier run over the compiler.
 * compileShaderWith drives the fixed shaders: it hashes the inputs into a file name, tries that
 * file, offers its bytes to create, and runs the compiler only on a miss or a refusal. There is no
 * index to keep in step, because a changed input gives another name and the lookup simply misses.
 * What outlasts a call is on disk, and a new file gets its final name only once its bytes are
 * complete.
 */
#include "win/d3d11/shader_cache.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/host/file.h"
#include "core/host/path.h"
#include "core/host/process.h"
#include "core/kernel/boot.h"

namespace pica {
namespace {

// Any fixed value: changing it only makes the files on disk miss once.
constexpr u64 kKeyStart = 0x6A09E667F3BCC908ull;
constexpr u64 kPrime = 0x100000001B3ull;
// The lower bound also keeps the four-byte read at offset 24 inside the buffer; the upper one
// limits what a damaged file can make readCacheFile allocate.
constexpr u64 kMinFile = 33, kMaxFile = 0x3FFFFFF;

// Continues the hash held in h, so the order of calls is part of the key. The u8 cast matters
// where char is signed: a byte such as 0xE9 would otherwise widen to a negative number and flip
// the upper 56 bits too.
void mixBytes(u64& h, const char* p, size_t n) {
  for (size_t i = 0; i < n; i++) h = (h ^ u8(p[i])) * kPrime;
}
// The text and its terminating NUL.
void mixName(u64& h, const char* s) { mixBytes(h, s, std::strlen(s) + 1); }

// Uses the steady clock, so a change of the system time cannot make the unsigned result wrap.
u64 millisecondsSince(std::chrono::steady_clock::time_point t) {
  return u64(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
          .count());
}

}  // namespace

// sourceName has no part in the key, so the same text under another source name finds the same
// file. Changing the order or form of any step here makes existing files miss.
u64 shaderCacheKey(std::string_view text, const char* target, u32 flags, const char* entry,
                   const ShaderMacro* macros) {
  u64 h = kKeyStart;
  mixBytes(h, text.data(), text.size());
  mixBytes(h, target, std::strlen(target));
  h = (h ^ flags) * kPrime;
  // From here on the strings vary in number and length, so each takes its NUL along: without it
  // the macro pairs "AB", "C" and "A", "BC" would hash alike.
  mixName(h, entry);
  // A null list and a list that starts with a null name both add nothing. The order of the macros
  // counts, and a null value hashes like an empty one.
  for (const ShaderMacro* m = macros; m && m->name; m++) {
    mixName(h, m->name);
    mixName(h, m->value ? m->value : "");
  }
  return h;
}

// Repeats the first three steps of shaderCacheKey and stops there. Passing an empty entry to
// shaderCacheKey would give another key, as the entry's NUL is one more step.
u64 vertexShaderTextKey(std::string_view text) {
  u64 h = kKeyStart;
  mixBytes(h, text.data(), text.size());
  mixBytes(h, "vs_4_0", 6);
  // The xor with 0 changes nothing, but the multiplication still does: it is the step for flags 0
  // and must stay for the key to follow the same scheme.
  return (h ^ 0) * kPrime;
}

// For entry psMain and key 0x1F the name is psMain-000000000000001F.cso. The buffer leaves 74
// characters for entry beside the dash, the digits, the suffix and the NUL; snprintf would cut a
// longer name at its end.
std::string shaderFileName(const char* entry, u64 key) {
  char name[96];
  std::snprintf(name, sizeof name, "%s-%016llX.cso", entry, static_cast<unsigned long long>(key));
  return name;
}

// Both numbers have a fixed width, so the name is 37 characters long and fits the buffer with its
// NUL.
std::string vertexShaderFileName(u64 programHash, u64 textKey) {
  char name[64];
  std::snprintf(name, sizeof name, "%016llX-%016llX.cso",
                static_cast<unsigned long long>(programHash),
                static_cast<unsigned long long>(textKey));
  return name;
}

fs::path shaderCacheDir() {
  // The user folder is known once a game has booted; before that (tests) it is userdata.
  if (kernel::gameFolder().empty()) return userDir() / "shadercache";
  return kernel::userFolder() / "shadercache";
}

std::vector<u8> readCacheFile(const fs::path& path) {
  std::FILE* f = host::openFile(path, "rb");
  if (!f) return {};
  std::vector<u8> bytes;
  u64 size = 0;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long end = std::ftell(f);
    // A failed ftell becomes size 0, which the lower bound below turns into an ordinary miss.
    size = end < 0 ? 0 : u64(end);
  }
  // The size is checked before the resize, and the file goes back to its start because the
  // measuring left it at the end.
  if (size >= kMinFile && size <= kMaxFile && std::fseek(f, 0, SEEK_SET) == 0) {
    bytes.resize(size);
    // A short read drops the bytes instead of returning early, so the file is still closed below.
    if (std::fread(bytes.data(), 1, size, f) != size) bytes.clear();
  }
  std::fclose(f);
  if (bytes.empty()) return {};
  // The size field catches a file cut short or with bytes added, which the first four bytes alone
  // would not show.
  if (std::memcmp(bytes.data(), "DXBC", 4) != 0 || rd32(bytes.data() + 24) != size) return {};
  return bytes;
}

void writeCacheFile(const fs::path& folder, const std::string& name,
                    const std::vector<u8>& bytecode, const std::string& stalePrefix) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The process id keeps two running copies of the program from writing into the same temporary
  // file.
  const fs::path temp = folder / (name + "." + std::to_string(host::processId()) + ".tmp");
  if (std::FILE* f = host::openFile(temp, "wb")) {
    const size_t written =
        bytecode.empty() ? 0 : std::fwrite(bytecode.data(), 1, bytecode.size(), f);
    // fclose writes out what is still buffered, so a full disk may show only here; its result
    // counts as much as that of fwrite.
    const bool closed = std::fclose(f) == 0;
    if (!closed || written != bytecode.size()) {
      fs::remove(temp, ec);
    } else {
      // Replaces a file already under that name, such as one the device refused. If the rename
      // fails, the temporary file is removed so that it does not stay behind.
      fs::rename(temp, folder / name, ec);
      if (ec) fs::remove(temp, ec);
    }
  }
  // Older versions of this shader: same prefix, another key.
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string file = host::pathToUtf8(it->path().filename());
    // Keeps the file just written. The length test makes sure that prefix and suffix do not
    // overlap, and that the subtraction of 4 below cannot wrap.
    if (file == name || file.size() < stalePrefix.size() + 4) continue;
    if (file.compare(0, stalePrefix.size(), stalePrefix) != 0) continue;
    if (file.compare(file.size() - 4, 4, ".cso") != 0) continue;
    // Has its own error code because the loop stops on ec: one old file that cannot be removed
    // does not keep the others from being looked at.
    std::error_code removeError;
    fs::remove(it->path(), removeError);
  }
}

// create can run twice in one call, first with the cached bytes and, when it refuses those, again
// with the fresh ones, so it must cope with a second call. An empty result after a failed compile
// leaves the folder untouched.
std::vector<u8> compileShaderWith(const ShaderCompiler& compiler, std::string_view text,
                                  const char* sourceName, const ShaderMacro* macros,
                                  const char* entry, const char* target, u32 flags,
                                  const ShaderCreate& create, const fs::path& folder) {
  const std::string name =
      shaderFileName(entry, shaderCacheKey(text, target, flags, entry, macros));
  const auto start = std::chrono::steady_clock::now();
  std::vector<u8> bytecode = readCacheFile(folder / name);
  // An empty vector is a miss and does not reach create. A refusal is no error either: control
  // falls through to the compiler, and the new file takes the refused one's name.
  if (!bytecode.empty() && create(bytecode)) {
    logf("gpu: shader %s from the shader cache (%llu ms)", entry,
         static_cast<unsigned long long>(millisecondsSince(start)));
    return bytecode;
  }
  // Drops bytes the device refused, so that the compiler starts with an empty vector and the
  // emptiness test below speaks of its output alone.
  bytecode.clear();
  std::string message;
  if (!compiler(text, sourceName, macros, entry, target, flags, bytecode, message) ||
      bytecode.empty()) {
    logf("gpu: shader %s does not compile: %s", entry, message.empty() ? "?" : message.c_str());
    return {};
  }
  // The time runs from before the cache was tried, so it includes a failed lookup as well as the
  // compilation.
  logf("gpu: shader %s compiled in %llu ms", entry,
       static_cast<unsigned long long>(millisecondsSince(start)));
  create(bytecode);
  // The dash ends the entry name in the prefix: cleaning up after psShadow with "psShadow-" leaves
  // the files of psShadowHard and psShadowSoft alone.
  writeCacheFile(folder, name, bytecode, std::string(entry) + "-");
  return bytecode;
}

}  // namespace pica
