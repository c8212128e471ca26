// Vertex programs on the card and their background compiles.
#include "win/d3d11/vs_programs.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "core/host/cpu.h"
#include "core/kernel/boot.h"
#include "core/pica/regs.h"
#include "core/util/replace_file.h"
#include "core/util/switches.h"
#include "win/d3d11/shader_cache.h"
#include "win/d3d11/vs_translator.h"

namespace pica {

namespace {

// Gets vertex programs compiled for the card without holding up the game, whose draws stay on the
// processor meanwhile. prepareVertexShader translates a program at first sight and hands a VsJob
// to the queue, or compiles it on the spot in synchronous mode. The worker runs VsJob::compile,
// which fills the job's plain fields and sets done last. A later draw's pollVsJob sees done, moves
// the results into the program's record and drops the job. Until done is seen, the game thread
// must not read those results.
u64 steadyNanoseconds() {
  return u64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
                 .count());
}

// The mutex guards both the deque and workerStarted; wake tells the worker that jobs is no longer
// empty.
struct VsJobQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<VsJob>> jobs;
  bool workerStarted = false;
};

// One worker for the whole process, never joined: it outlives every renderer, and a job it
// holds keeps its own device reference.
void shaderWorker(VsJobQueue* queue) {
  host::lowerThreadPriority();
  for (;;) {
    std::shared_ptr<VsJob> job;
    {
      std::unique_lock<std::mutex> lock(queue->mutex);
      // The predicate covers spurious wakeups and jobs pushed before the worker began to wait.
      queue->wake.wait(lock, [&] { return !queue->jobs.empty(); });
      // The job leaves the queue under the lock, but the lock ends with this scope, so queueVsJob
      // is not blocked during a long compile.
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    // A job abandoned while still queued skips the compile but is marked done all the same, with
    // no shader and no bytecode.
    if (job->abandoned.load()) job->done.store(true, std::memory_order_release);
    else job->compile();
  }
}

// The lines of the compiler's messages that contain "error".
std::string errorLines(const std::string& messages) {
  std::string out;
  size_t from = 0;
  while (from < messages.size()) {
    size_t to = messages.find('\n', from);
    // A last line without a newline still counts: "warning W\nerror E" gives "error E | ".
    if (to == std::string::npos) to = messages.size();
    const std::string line = messages.substr(from, to - from);
    if (line.find("error") != std::string::npos) out += line + " | ";
    from = to + 1;
  }
  return out;
}

}  // namespace

void VsJob::compile() {
  bytecode = readCacheFile(cacheDir / fileName);
  if (!bytecode.empty()) {
    fromCache = true;
    // An abandoned job keeps the cached bytecode but creates no shader, as no draw will use it.
    if (!abandoned.load()) {
      shader.reset();
      shader = device->createShader(bytecode);
      if (!shader) {
        // The card will not take the cached bytes: compile them afresh.
        bytecode.clear();
        fromCache = false;
        std::error_code ec;
        fs::remove(cacheDir / fileName, ec);
      }
    }
  }
  // Reached on a cache miss, and also when the card refused the cached bytes, which were cleared
  // above.
  if (bytecode.empty()) {
    const u64 start = steadyNanoseconds();
    std::string messages;
    std::vector<u8> compiled;
    if (!device->compile(hlsl, compiled, messages)) {
      failed = true;
      error = errorLines(messages);
    } else {
      compileMs = (steadyNanoseconds() - start) / 1000000;
      bytecode = std::move(compiled);
      // The cache is written before abandoned is looked at, so a compile that ends after the game
      // stopped still serves a later run.
      writeCacheFile(cacheDir, fileName, bytecode, stalePrefix);
      if (!abandoned.load()) {
        shader.reset();
        shader = device->createShader(bytecode);
      }
    }
  }
  // This must stay the last write: the release store publishes the plain fields above to the
  // thread that loads done with acquire.
  done.store(true, std::memory_order_release);
}

void queueVsJob(std::shared_ptr<VsJob> job) {
  // Allocated once and never freed, because the detached worker may still be waiting on it while
  // the process's static objects are destroyed.
  static VsJobQueue* const queue = new VsJobQueue;
  std::lock_guard<std::mutex> lock(queue->mutex);
  queue->jobs.push_back(std::move(job));
  // Tested and set under the lock, so two callers cannot both start a worker.
  if (!queue->workerStarted) {
    queue->workerStarted = true;
    std::thread(shaderWorker, queue).detach();
  }
  queue->wake.notify_one();
}

long parseShaderSync(const char* text) {
  if (!text) return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // strtol leaves end at text when it finds no digits, so "abc" gives 0, while "12abc" gives 12.
  return end == text ? 0 : value;
}

VsModes vsModesFromEnvironment() {
  static const VsModes modes = [] {
    VsModes m;
    m.cpuVertices = switchSet(Switch::CpuVertices);
    m.sync = parseShaderSync(switchText(Switch::ShaderSync)) != 0;
    return m;
  }();
  return modes;
}

std::string vsCacheFileName(u64 programHash, const std::string& hlsl) {
  return vertexShaderFileName(programHash, vertexShaderTextKey(hlsl));
}

VsProgramMap::VsProgramMap(std::shared_ptr<VsCompileHost> device, fs::path cacheDir, VsModes modes)
    : device_(std::move(device)), cacheDir_(std::move(cacheDir)), modes_(modes) {}

VsProgramMap::~VsProgramMap() { abandonJobs(); }

VsProgram* VsProgramMap::find(u64 h) {
  auto it = programs_.find(h);
  return it == programs_.end() ? nullptr : &it->second;
}

void VsProgramMap::abandonJobs() {
  for (auto& [h, record] : programs_) {
    if (!record.job || record.job->done.load(std::memory_order_acquire)) continue;
    // exchange returns the earlier value, so a second call, such as the destructor's after an
    // explicit one, does not log the same job again.
    if (!record.job->abandoned.exchange(true))
      logf("gpu: vertex shader %016llX was not ready yet when the game stopped",
           static_cast<unsigned long long>(h));
  }
}

bool VsProgramMap::prepareVertexShader(u64 h) {
  if (modes_.cpuVertices) return false;
  bool onCard;
  VsProgram* record = find(h);
  if (record) {
    onCard = record->job ? pollVsJob(h, *record) : record->onCard;
  } else {
    record = &programs_[h];
    const u32 n = vsProgramLength();
    const std::string body = translateVertexShader();
    record->blockStarts = vsBlockStarts(g_vs.code, n);
    record->blockStarts.back() = false;  // index n is past the program: no case there
    auto job = std::make_shared<VsJob>();
    job->hlsl = vsShaderText(body);
    job->madeAt = steadyNanoseconds();
    job->fileName = vsCacheFileName(h, job->hlsl);
    job->stalePrefix = job->fileName.substr(0, 16);
    job->cacheDir = cacheDir_;
    job->device = device_;
    record->job = job;
    if (modes_.sync) {
      // compile has set done by the time it returns, so the poll below finishes the record at
      // once.
      job->compile();
      onCard = pollVsJob(h, *record);
    } else {
      queueVsJob(job);
      // The draw that brought the program here is itself the first one shaded on the processor.
      record->cpuDraws = 1;
      logf(
          "gpu: vertex shader %016llX is made ready in the background; its draws use the CPU "
          "until then",
          static_cast<unsigned long long>(h));
      return false;
    }
  }
  if (!onCard) return false;
  // The translation can only start where a block starts; elsewhere the shader would end at once
  // and draw nothing, so such draws stay on the processor.
  const u32 entry = g_regs[reg::VSH_ENTRYPOINT] & 0xFFFF;
  // The entry may be any 16-bit value, so the size is tested before the index.
  if (entry < record->blockStarts.size() && record->blockStarts[entry]) return true;
  if (!record->badEntryLogged) {
    record->badEntryLogged = true;
    logf(
        "gpu: vertex shader %016llX is entered at %u, where its translation cannot start; those "
        "draws use the CPU",
        static_cast<unsigned long long>(h), entry);
  }
  return false;
}

// The record must still hold a job. The outcome is logged once, since the job is dropped at the
// end and later draws read onCard instead; a program that failed is not compiled again by this
// map.
bool VsProgramMap::pollVsJob(u64 h, VsProgram& record) {
  VsJob& job = *record.job;
  if (!job.done.load(std::memory_order_acquire)) {
    record.cpuDraws++;
    return false;
  }
  std::string suffix;
  if (record.cpuDraws)
    suffix =
        formatText("; on the card after %llu ms, %llu draws on the CPU until then",
                   static_cast<unsigned long long>((steadyNanoseconds() - job.madeAt) / 1000000),
                   static_cast<unsigned long long>(record.cpuDraws));
  const auto hash = static_cast<unsigned long long>(h);
  if (job.failed) {
    logf("gpu: vertex shader translation does not compile: %.600s", job.error.c_str());
    if (switchSet(Switch::ShaderDump)) {
      replaceFile(kernel::userFolder() / "failed_vs.hlsl", [&job](std::FILE* f) {
        return std::fwrite(job.hlsl.data(), 1, job.hlsl.size(), f) == job.hlsl.size();
      });
    }
  } else if (!job.shader) {
    logf("gpu: the graphics card refused vertex shader %016llX; its draws stay on the CPU", hash);
  } else if (job.fromCache) {
    logf("gpu: vertex shader %016llX from the shader cache%s", hash, suffix.c_str());
  } else {
    logf(
        "gpu: vertex shader %016llX translated for the graphics card (%zu bytes of HLSL, "
        "compiled in %llu ms%s)",
        hash, job.hlsl.size(), static_cast<unsigned long long>(job.compileMs), suffix.c_str());
  }
  // Must come before the move below, which leaves job.shader null.
  record.onCard = job.shader != nullptr;
  record.shader = std::move(job.shader);
  record.bytecode = std::move(job.bytecode);
  // job refers to the object held here, so it must not be used after this reset.
  record.job.reset();
  return record.onCard;
}

}  // namespace pica
