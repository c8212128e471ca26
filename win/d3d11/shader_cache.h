#pragma once
// Shader compilation through the on-disk shader cache. Every compiled shader is kept as a file of
// its own in the cache folder (the compiler's DXBC bytecode, nothing added) and taken from there
// at the next start while its text, target, flags, entry and macros are unchanged. Nothing here
// names Direct3D: the compiler and the object creation come in as functions, so the bookkeeping
// runs (and is tested) on any system.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"

namespace pica {

// One preprocessor macro; a list ends with an entry whose name is null.
struct ShaderMacro {
  const char* name;
  const char* value;
};

// Compiles text; true with the bytecode, or false with the compiler's message (empty when it
// gave none).
using ShaderCompiler = std::function<bool(
    std::string_view text, const char* sourceName, const ShaderMacro* macros, const char* entry,
    const char* target, u32 flags, std::vector<u8>& bytecode, std::string& message)>;
// Makes the card's object from bytecode; false when the device refuses it.
using ShaderCreate = std::function<bool(const std::vector<u8>& bytecode)>;

// The 64-bit key of a compiled shader: FNV-1a over the text, the target, the flags (one step
// with the whole word), the entry with its NUL and each macro's name and value with their NULs.
u64 shaderCacheKey(std::string_view text, const char* target, u32 flags, const char* entry,
                   const ShaderMacro* macros);
// The key of a translated vertex shader's text: target "vs_4_0", flags 0, no entry, no macros.
u64 vertexShaderTextKey(std::string_view text);

// "<entry>-<key>.cso" and "<program hash>-<text key>.cso", keys in 16 upper-case hex digits.
std::string shaderFileName(const char* entry, u64 key);
std::string vertexShaderFileName(u64 programHash, u64 textKey);

// The cache folder: "shadercache" in the kernel's user folder (the --data folder, else the one
// above the game folder), or in userdata while no game has booted.
fs::path shaderCacheDir();

// The whole file when it is a plausible DXBC container (33 bytes to 64 MiB - 1, "DXBC" first,
// its size field at byte 24 equal to the file's size); else empty, also when it is missing.
std::vector<u8> readCacheFile(const fs::path& path);
// Writes the file through a temporary "<name>.<process id>.tmp" renamed over it, then removes
// the other ".cso" files of the folder that start with stalePrefix (older versions of the same
// shader). Every failure is ignored: the cache is only an aid.
void writeCacheFile(const fs::path& folder, const std::string& name,
                    const std::vector<u8>& bytecode, const std::string& stalePrefix);

// The bytecode of a fixed shader, from the cache when its file is there and create accepts it,
// else compiled (and the file written). Empty when it does not compile. create's answer after a
// fresh compile is not judged here: callers check the object they asked for.
std::vector<u8> compileShaderWith(const ShaderCompiler& compiler, std::string_view text,
                                  const char* sourceName, const ShaderMacro* macros,
                                  const char* entry, const char* target, u32 flags,
                                  const ShaderCreate& create, const fs::path& folder);

}  // namespace pica
