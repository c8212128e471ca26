// Vertex programs on the card: the program records, their compile jobs on the worker or at once,
// abandonment when the game stops, and the draws kept on the processor. The compiler and device
// are a fake here; the shader text is the real translation.
#include "win/d3d11/vs_programs.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "core/host/cpu.h"
#include "core/kernel/boot.h"
#include "core/pica/regs.h"
#include "core/pica/shader.h"
#include "tests/helpers.h"
#include "tests/vs_program_gen.h"
#include "win/d3d11/shader_cache.h"
#include "win/d3d11/vs_translator.h"

namespace {

using namespace vsgen;
using namespace pica;
using testutil::logged;
using testutil::loggedCount;

// A well-formed bytecode container around payload, as the cache reader accepts it.
std::vector<u8> dxbc(const std::string& payload) {
  // The header takes 32 bytes: the magic at 0 and the total size at 24, with the payload after it
  // and the rest left zero. A payload of 40 bytes gives a container of 72.
  std::vector<u8> bytes(32 + payload.size(), 0);
  std::memcpy(bytes.data(), "DXBC", 4);
  std::memcpy(bytes.data() + 32, payload.data(), payload.size());
  testutil::put32(bytes, 24, u32(bytes.size()));
  return bytes;
}

// A compiler that can be held at a gate or fail, and a device that can refuse.
class FakeHost : public VsCompileHost {
 public:
  // compile() can run on the worker while a test moves the gate, so both go through this lock. The
  // tests read compiled and creates without it, which holds only while no job is running.
  std::mutex mutex;
  // Serves two kinds of waiter, compiles held at the gate and tests waiting for a compile to
  // start, so each change wakes them all and each checks its own condition.
  std::condition_variable changed;
  bool gateOpen = true;
  int compiling = 0;                  // compiles that have started
  std::vector<std::string> compiled;  // texts, in compile order
  int creates = 0;
  bool failCompile = false;
  bool refuseAll = false;
  std::vector<u8> refusedBytes;  // the device refuses exactly these

  bool compile(const std::string& hlsl, std::vector<u8>& bytecode, std::string& messages) override {
    std::unique_lock<std::mutex> lock(mutex);
    // Counted before the gate, so that waitCompiling() can see a compile that is being held;
    // compiled grows only after the gate has opened.
    compiling++;
    changed.notify_all();
    // Waiting gives up the lock, which lets setGate() get in. With the gate open it returns at
    // once.
    changed.wait(lock, [&] { return gateOpen; });
    compiled.push_back(hlsl);
    if (failCompile) {
      // The warning comes first on purpose: the log is expected to start at the error instead.
      messages = "picavs(3,1): warning X1: something\npicavs(9,5): error X3004: undeclared\n";
      return false;
    }
    // The bytecode follows from the text alone, so a test can work out what a cache file must
    // hold.
    bytecode = dxbc(hlsl.substr(0, 40));
    return true;
  }
  std::shared_ptr<void> createShader(const std::vector<u8>& bytecode) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Empty refusedBytes match nothing that dxbc() makes, since a container has at least its 32
    // header bytes.
    if (refuseAll || bytecode == refusedBytes) return nullptr;
    creates++;
    return std::make_shared<int>(creates);
  }

  void setGate(bool open) {
    std::lock_guard<std::mutex> lock(mutex);
    gateOpen = open;
    changed.notify_all();
  }
  void waitCompiling(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return compiling >= n; });
  }
};

// Spins without a time limit, so a job held at the gate must be let go first. The acquire load
// pairs with a releasing store of done and makes the job's plain fields readable afterwards.
void waitDone(const std::shared_ptr<VsJob>& job) {
  while (!job->done.load(std::memory_order_acquire)) host::yieldThread();
}

// Loads a small program into the processor's state: out o0 = v0, then end; `variant` changes a
// word so that texts differ.
void loadProgram(u32 variant) {
  pica::g_vs.operandDescs[0] = desc(0xF);
  // The variant picks the input register, v0 to v15, so variants that differ by 16 give the same
  // program.
  pica::g_vs.code[0] = common(0x13, o(0), v(variant & 15), 0);
  pica::g_vs.code[1] = flow(0x2D, 3, 0, 1);  // entries 0, 2 and 3 start blocks
  pica::g_vs.code[2] = common(0x13, o(1), v(1), 0);
  pica::g_vs.code[3] = flow(0x22, 0);
  // The words above went straight into the array, so each one has to be reported as a code write
  // here.
  for (u32 i = 0; i < 4; i++) pica::noteVsCodeWrite(i);
  pica::g_regs[reg::VSH_ENTRYPOINT] = 0x7FFF0000;  // entry 0; the top half is not the entry
}

// The first flag keeps all vertices on the processor, the second compiles within the call instead
// of on the worker.
constexpr VsModes kBackground{false, false};
constexpr VsModes kSync{false, true};

std::vector<u8> readFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(f)), {});
}

// Each test has its own cache folder, emptied first.
struct Fixture : testing::Test {
  // Shared, because a compile under way can outlast the map that asked for it and still needs its
  // compiler.
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  fs::path cache;
  void SetUp() override {
    testutil::startCollecting();
    loadProgram(0);
    cache = fs::current_path() /
            (std::string("cache_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    std::error_code ec;
    // A file left by an earlier run would be a cache hit and skip the compile that a test counts.
    // The error code keeps a missing folder from throwing.
    fs::remove_all(cache, ec);
  }
  size_t cacheFiles() const {
    std::error_code ec;
    size_t n = 0;
    // A folder that was never created sets ec and counts as no files, which the failed compile
    // relies on.
    for (auto it = fs::directory_iterator(cache, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      n++;
    return n;
  }
  void TearDown() override { testutil::stopCollecting(); }
};

using VsPrograms = Fixture;

TEST_F(VsPrograms, SynchronousModeIsReadyAtOnceAndThenFromTheCache) {
  {
    VsProgramMap map(host, cache, kSync);
    EXPECT_TRUE(map.prepareVertexShader(0x1234));
    // Translating again gives the text the map used, as long as the loaded program and its entry
    // have not changed since.
    const std::string text = vsShaderText(translateVertexShader());
    EXPECT_TRUE(
        logged(formatText("gpu: vertex shader 0000000000001234 translated for the graphics "
                          "card (%zu bytes of HLSL, compiled in ",
                          text.size())));
    EXPECT_FALSE(logged("draws on the CPU until then"));
    EXPECT_TRUE(map.prepareVertexShader(0x1234));
    EXPECT_EQ(testutil::logLines().size(), 1u);
    EXPECT_EQ(cacheFiles(), 1u);
    const fs::path file = cache / vsCacheFileName(0x1234, text);
    EXPECT_EQ(vsCacheFileName(0x1234, text).substr(0, 17), "0000000000001234-");
    const VsProgram* record = map.find(0x1234);
    ASSERT_NE(record, nullptr);
    // Once the shader is in place the record lets go of its job.
    EXPECT_TRUE(record->onCard && record->shader && !record->job);
    EXPECT_EQ(record->bytecode, readFile(file));
  }
  // A later renderer finds the compiled shader on disk.
  VsProgramMap again(host, cache, kSync);
  // A new map has no records, so it has to look on disk; the compile count staying at 1 shows that
  // it found the file there.
  EXPECT_TRUE(again.prepareVertexShader(0x1234));
  EXPECT_TRUE(logged("gpu: vertex shader 0000000000001234 from the shader cache"));
  EXPECT_EQ(host->compiled.size(), 1u);
}

TEST_F(VsPrograms, CpuVerticesKeepsEverythingOnTheProcessor) {
  // Both flags are set: keeping vertices on the processor wins over compiling at once, and not
  // even a record is made.
  VsProgramMap map(host, cache, VsModes{true, true});
  EXPECT_FALSE(map.prepareVertexShader(1));
  EXPECT_FALSE(map.prepareVertexShader(1));
  EXPECT_EQ(map.find(1), nullptr);
  EXPECT_TRUE(testutil::logLines().empty());
  EXPECT_TRUE(host->compiled.empty());
}

TEST_F(VsPrograms, BackgroundCompileCountsTheDrawsUntilReady) {
  // Closed before the map exists, so that the worker cannot finish between two calls and change
  // the number of draws counted.
  host->setGate(false);
  VsProgramMap map(host, cache, kBackground);
  EXPECT_FALSE(map.prepareVertexShader(0xABC));
  EXPECT_TRUE(
      logged("gpu: vertex shader 0000000000000ABC is made ready in the background; its "
             "draws use the CPU until then"));
  // Kept here because the record drops its own pointer when the shader is ready.
  const std::shared_ptr<VsJob> job = map.find(0xABC)->job;
  ASSERT_TRUE(job);
  host->waitCompiling(1);
  EXPECT_FALSE(map.prepareVertexShader(0xABC));
  EXPECT_FALSE(map.prepareVertexShader(0xABC));
  // The call that started the job counts as well: one and then two more.
  EXPECT_EQ(map.find(0xABC)->cpuDraws, 3u);
  host->setGate(true);
  waitDone(job);
  // A finished job is taken up by the next call for its program, which is also when the second log
  // line appears.
  EXPECT_TRUE(map.prepareVertexShader(0xABC));
  EXPECT_TRUE(logged("; on the card after "));
  EXPECT_TRUE(logged(" ms, 3 draws on the CPU until then)"));
  EXPECT_TRUE(map.prepareVertexShader(0xABC));
  EXPECT_EQ(testutil::logLines().size(), 2u);
}

TEST_F(VsPrograms, JobsCompileInQueueOrder) {
  host->setGate(false);
  VsProgramMap map(host, cache, kBackground);
  std::vector<std::shared_ptr<VsJob>> jobs;
  for (u32 p = 0; p < 4; p++) {
    // Each job keeps the text translated at its call, so loading the next program does not disturb
    // the ones already queued.
    loadProgram(p);
    EXPECT_FALSE(map.prepareVertexShader(100 + p));
    jobs.push_back(map.find(100 + p)->job);
  }
  host->setGate(true);
  for (auto& job : jobs) waitDone(job);
  ASSERT_EQ(host->compiled.size(), 4u);
  for (u32 p = 0; p < 4; p++) EXPECT_EQ(host->compiled[p], jobs[p]->hlsl) << p;
  for (u32 p = 0; p < 4; p++) EXPECT_TRUE(map.prepareVertexShader(100 + p)) << p;
}

TEST_F(VsPrograms, StoppingTheGameAbandonsOpenJobs) {
  host->setGate(false);
  std::shared_ptr<VsJob> compiling, queued;
  {
    VsProgramMap map(host, cache, kBackground);
    loadProgram(1);
    EXPECT_FALSE(map.prepareVertexShader(7));
    compiling = map.find(7)->job;
    // Makes sure program 7 is inside the compiler before 8 is queued; otherwise 7 could be
    // abandoned in the queue too and nothing would be compiled.
    host->waitCompiling(1);
    loadProgram(2);
    EXPECT_FALSE(map.prepareVertexShader(8));
    queued = map.find(8)->job;
  }  // the renderer goes away
  EXPECT_TRUE(
      logged("gpu: vertex shader 0000000000000007 was not ready yet when the game stopped"));
  EXPECT_TRUE(
      logged("gpu: vertex shader 0000000000000008 was not ready yet when the game stopped"));
  EXPECT_TRUE(compiling->abandoned && queued->abandoned);
  // The gate was still closed while the map was destroyed, so its destructor must not wait for the
  // compile under way, or this line would never be reached.
  host->setGate(true);
  waitDone(compiling);
  // An abandoned job is still marked done even though it was skipped.
  waitDone(queued);
  // The compile under way finished and wrote its cache file, but made no shader; the queued one
  // never compiled.
  EXPECT_EQ(host->compiled.size(), 1u);
  EXPECT_EQ(cacheFiles(), 1u);
  EXPECT_EQ(host->creates, 0);
  EXPECT_FALSE(compiling->shader);
  EXPECT_TRUE(queued->bytecode.empty());
}

TEST_F(VsPrograms, FinishedJobsAreNotAbandoned) {
  VsProgramMap map(host, cache, kSync);
  EXPECT_TRUE(map.prepareVertexShader(9));
  map.abandonJobs();
  EXPECT_FALSE(logged("was not ready yet"));
}

TEST_F(VsPrograms, AFailedCompileLogsOnceAndDumpsItsText) {
  host->failCompile = true;
  testutil::setEnv("TQ_SHADER_DUMP", "1");
  const fs::path dump = kernel::userFolder() / "failed_vs.hlsl";
  // An old dump must not pass for the one this test expects.
  fs::remove(dump);
  VsProgramMap map(host, cache, kSync);
  EXPECT_FALSE(map.prepareVertexShader(5));
  // The record remembers the failure, so the second call neither logs again nor writes to the
  // cache.
  EXPECT_FALSE(map.prepareVertexShader(5));
  // The message starts at the error, passing over the warning before it, and a line break of the
  // compiler shows as " | ", so it all stays on one log line.
  EXPECT_EQ(loggedCount("gpu: vertex shader translation does not compile: "
                        "picavs(9,5): error X3004: undeclared | "),
            1);
  EXPECT_EQ(testutil::logLines().size(), 1u);
  EXPECT_EQ(cacheFiles(), 0u);  // nothing cached: a later run compiles again
  std::ifstream f(dump, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(written, vsShaderText(translateVertexShader()));
  // Windows does not delete a file that is still open in a stream.
  f.close();
  fs::remove(dump);
}

TEST_F(VsPrograms, AShaderTheDeviceRefusesStaysOnTheProcessorWithItsOwnLine) {
  host->refuseAll = true;
  VsProgramMap map(host, cache, kSync);
  EXPECT_FALSE(map.prepareVertexShader(6));
  EXPECT_FALSE(map.prepareVertexShader(6));
  EXPECT_TRUE(
      logged("gpu: the graphics card refused vertex shader 0000000000000006; its draws "
             "stay on the CPU"));
  EXPECT_FALSE(logged("translated for the graphics card"));
  EXPECT_EQ(testutil::logLines().size(), 1u);
}

TEST_F(VsPrograms, ACachedShaderTheDeviceRefusesIsCompiledAfresh) {
  const std::string text = vsShaderText(translateVertexShader());
  const fs::path file = cache / vsCacheFileName(3, text);
  fs::create_directories(cache);
  // A well-formed container, so the cache reader accepts it and the refusal comes from the device,
  // not from a damaged file.
  host->refusedBytes = dxbc("an old compile");
  {
    // The inner block closes the file, so its bytes are on disk before the map looks for them.
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(host->refusedBytes.data()),
            std::streamsize(host->refusedBytes.size()));
  }
  VsProgramMap map(host, cache, kSync);
  EXPECT_TRUE(map.prepareVertexShader(3));
  EXPECT_EQ(host->compiled.size(), 1u);
  EXPECT_TRUE(logged("gpu: vertex shader 0000000000000003 translated for the graphics card"));
  EXPECT_FALSE(logged("from the shader cache"));
  // The fresh compile replaces the refused file under the same name, so a later run does not meet
  // the old bytes again.
  EXPECT_EQ(readFile(file), dxbc(text.substr(0, 40)));
}

TEST_F(VsPrograms, EntryPointsThatStartNoBlockStayOnTheProcessor) {
  VsProgramMap map(host, cache, kSync);
  struct Case {
    u32 entry;
    bool onCard;
  };
  // Blocks start at 0, 2 and 3; the program is 4 words long.
  const Case cases[] = {{0, true}, {1, false}, {2, true}, {3, true}, {4, false}, {0xFFFF, false}};
  for (const Case& k : cases) {
    // The program stays 0x77 while the entry changes, so the entry is checked at each call: after
    // 1 is turned away, 2 and 3 still use the card. Entry 4 is one past the last word.
    pica::g_regs[reg::VSH_ENTRYPOINT] = k.entry;
    EXPECT_EQ(map.prepareVertexShader(0x77), k.onCard) << k.entry;
  }
  EXPECT_EQ(loggedCount("gpu: vertex shader 0000000000000077 is entered at 1, where its "
                        "translation cannot start; those draws use the CPU"),
            1);
  // Entries 4 and 0xFFFF are turned away as well, but without a line of their own.
  EXPECT_EQ(loggedCount("where its translation cannot start"), 1);  // once per program
}

TEST(VsModesTest, ShaderSyncValues) {
  struct Case {
    const char* text;
    long value;
  };
  // The number at the start counts and the rest is ignored, so "12abc" gives 12; without a number,
  // or with null, the value is 0. Negative values pass through unchanged.
  const Case cases[] = {{nullptr, 0}, {"", 0},       {"0", 0},  {"1", 1},
                        {"yes", 0},   {"12abc", 12}, {"-3", -3}};
  for (const Case& k : cases)
    EXPECT_EQ(parseShaderSync(k.text), k.value) << (k.text ? k.text : "-");
}

TEST(VsModesTest, CacheFileNameIsHashAndTextKey) {
  const std::string name = vsCacheFileName(0xFEDCBA9876543210ull, "text");
  EXPECT_EQ(name, vertexShaderFileName(0xFEDCBA9876543210ull, vertexShaderTextKey("text")));
  EXPECT_EQ(name.substr(0, 17), "FEDCBA9876543210-");
  // The text is part of the name, so a program whose translation changes gets a new file instead
  // of its outdated shader.
  EXPECT_NE(vsCacheFileName(1, "a"), vsCacheFileName(1, "b"));
}

}  // namespace
