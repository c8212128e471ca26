#pragma once
// Vertex programs on the graphics card: one record per program hash, translated at first sight
// and compiled by a background worker (or at once with TQ_SHADER_SYNC) while that program's
// draws are shaded on the processor. The compile goes through VsCompileHost, which the
// Direct3D 11 renderer implements over its device; everything here is portable.
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common.h"

namespace pica {

// What a compile job needs of the renderer besides the shader cache: the compiler and the
// device. Called on the shader worker (or on the game thread in synchronous mode); an
// implementation touches no device context. Jobs hold it by shared pointer, so the device it
// wraps lives as long as the last job that needs it.
class VsCompileHost {
 public:
  virtual ~VsCompileHost() = default;
  // Compiles a translated shader (source "picavs", entry "vsPica", target "vs_4_0", flags 0):
  // true with the bytecode, or false with the compiler's messages (empty when it gave none).
  virtual bool compile(const std::string& hlsl, std::vector<u8>& bytecode,
                       std::string& messages) = 0;
  // Creates the vertex shader from bytecode; null when the device refuses it.
  virtual std::shared_ptr<void> createShader(const std::vector<u8>& bytecode) = 0;
};

// One compile, shared by the program's record and, while queued or compiling, the worker.
// Fields other than the two flags are written by whoever runs compile() and read by the game
// thread only after it has seen done (release/acquire).
struct VsJob {
  std::string hlsl;
  std::string fileName;
  std::string stalePrefix;
  fs::path cacheDir;
  std::shared_ptr<VsCompileHost> device;
  std::atomic<bool> abandoned{false};
  std::atomic<bool> done{false};
  u64 madeAt = 0;  // steady-clock nanoseconds
  std::vector<u8> bytecode;
  std::shared_ptr<void> shader;
  bool fromCache = false;
  bool failed = false;
  std::string error;  // the compiler's lines that contain "error", each followed by " | "
  u64 compileMs = 0;

  // Cache file, else compile (and write the cache), then the shader unless abandoned; sets done
  // last.
  void compile();
};

// Appends a job to the process's queue, starting the worker thread with the first one.
void queueVsJob(std::shared_ptr<VsJob> job);

struct VsProgram {
  bool onCard = false;
  std::shared_ptr<void> shader;
  std::vector<u8> bytecode;
  std::shared_ptr<void> checkShader;
  std::shared_ptr<VsJob> job;
  u64 cpuDraws = 0;
  // Which instruction indices the translation starts a block at (the entries it can run from).
  std::vector<bool> blockStarts;
  bool badEntryLogged = false;
};

// How the process treats vertex programs: TQ_CPU_VERTICES present keeps every draw on the
// processor; TQ_SHADER_SYNC not 0 compiles on the game thread. Read once per process.
struct VsModes {
  bool cpuVertices = false;
  bool sync = false;
};
VsModes vsModesFromEnvironment();
// TQ_SHADER_SYNC's value as a decimal integer; absent or not a number gives 0.
long parseShaderSync(const char* text);

// The cache file name of a translated shader: its program hash and the key of its text.
std::string vsCacheFileName(u64 programHash, const std::string& hlsl);

// The renderer's program records, game thread only. Destroying it abandons the jobs still open.
class VsProgramMap {
 public:
  VsProgramMap(std::shared_ptr<VsCompileHost> device, fs::path cacheDir,
               VsModes modes = vsModesFromEnvironment());
  ~VsProgramMap();
  VsProgramMap(const VsProgramMap&) = delete;
  VsProgramMap& operator=(const VsProgramMap&) = delete;

  // True when draws of the program now in pica::g_vs (hash h) go to the card: its shader exists
  // and the current entry point (register VSH_ENTRYPOINT) starts a block of its translation.
  bool prepareVertexShader(u64 h);
  // Finishes a record whose job has ended; false while it runs.
  bool pollVsJob(u64 h, VsProgram& record);
  // The record of a program, or null.
  VsProgram* find(u64 h);
  // Marks every open job abandoned (logged), as when the game stops.
  void abandonJobs();

 private:
  std::shared_ptr<VsCompileHost> device_;
  fs::path cacheDir_;
  VsModes modes_;
  std::unordered_map<u64, VsProgram> programs_;
};

}  // namespace pica
