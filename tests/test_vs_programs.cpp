// Vertex programs on the card: the program records, their compile jobs on the worker or at once,
// abandonment when the game stops, and the draws kept on the processor. The compiler and device
// are a fake here; the shader text is the real translation.
#include "core/render/vs_programs.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "core/host/cpu.h"
#include "core/kernel/boot.h"
#include "core/pica/regs.h"
#include "core/pica/shader.h"
#include "core/render/vs_translator.h"
#include "tests/helpers.h"
#include "tests/vs_program_gen.h"

namespace {

using namespace vsgen;
using testutil::logged;
using testutil::loggedCount;

// An in-memory cache, a compiler that can be held at a gate, refuse, or fail, and a device
// that can refuse.
class FakeHost : public VsCompileHost {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  bool gateOpen = true;
  int compiling = 0;                  // compiles that have started
  std::vector<std::string> compiled;  // texts, in compile order
  std::map<std::string, std::vector<u8>> files;
  int writes = 0, creates = 0, removes = 0;
  bool failCompile = false;
  bool refuseAll = false;
  std::vector<u8> refusedBytes;  // the device refuses exactly these

  std::vector<u8> readCache(const fs::path&, const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = files.find(name);
    return it == files.end() ? std::vector<u8>() : it->second;
  }
  void writeCache(const fs::path&, const std::string& name, const std::vector<u8>& bytes,
                  const std::string& prefix) override {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = files.begin(); it != files.end();)
      it = it->first.rfind(prefix, 0) == 0 ? files.erase(it) : std::next(it);
    files[name] = bytes;
    writes++;
  }
  void removeCache(const fs::path&, const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex);
    files.erase(name);
    removes++;
  }
  bool compile(const std::string& hlsl, std::vector<u8>& bytecode, std::string& messages) override {
    std::unique_lock<std::mutex> lock(mutex);
    compiling++;
    changed.notify_all();
    changed.wait(lock, [&] { return gateOpen; });
    compiled.push_back(hlsl);
    if (failCompile) {
      messages = "picavs(3,1): warning X1: something\npicavs(9,5): error X3004: undeclared\n";
      return false;
    }
    bytecode.assign(hlsl.begin(), hlsl.begin() + 40);
    return true;
  }
  std::shared_ptr<void> createShader(const std::vector<u8>& bytecode) override {
    std::lock_guard<std::mutex> lock(mutex);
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

void waitDone(const std::shared_ptr<VsJob>& job) {
  while (!job->done.load(std::memory_order_acquire)) host::yieldThread();
}

// Loads a small program into the processor's state: out o0 = v0, then end; `variant` changes a
// word so that texts differ.
void loadProgram(u32 variant) {
  pica::g_vs.operandDescs[0] = desc(0xF);
  pica::g_vs.code[0] = common(0x13, o(0), v(variant & 15), 0);
  pica::g_vs.code[1] = flow(0x2D, 3, 0, 1);  // entries 0, 2 and 3 start blocks
  pica::g_vs.code[2] = common(0x13, o(1), v(1), 0);
  pica::g_vs.code[3] = flow(0x22, 0);
  for (u32 i = 0; i < 4; i++) pica::noteVsCodeWrite(i);
  pica::g_regs[0x2BA] = 0x7FFF0000;  // entry 0; the top half is not the entry
}

constexpr VsModes kBackground{false, false};
constexpr VsModes kSync{false, true};

struct Fixture : testing::Test {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  void SetUp() override {
    testutil::startCollecting();
    loadProgram(0);
  }
  void TearDown() override { testutil::stopCollecting(); }
};

using VsPrograms = Fixture;

TEST_F(VsPrograms, SynchronousModeIsReadyAtOnceAndThenFromTheCache) {
  {
    VsProgramMap map(host, "cache", kSync);
    EXPECT_TRUE(map.prepareVertexShader(0x1234));
    const std::string text = vsShaderText(translateVertexShader());
    EXPECT_TRUE(
        logged(formatText("gpu: vertex shader 0000000000001234 translated for the graphics "
                          "card (%zu bytes of HLSL, compiled in ",
                          text.size())));
    EXPECT_FALSE(logged("draws on the CPU until then"));
    EXPECT_TRUE(map.prepareVertexShader(0x1234));
    EXPECT_EQ(testutil::logLines().size(), 1u);
    ASSERT_EQ(host->files.size(), 1u);
    EXPECT_EQ(host->files.begin()->first, vsCacheFileName(0x1234, text));
    EXPECT_EQ(host->files.begin()->first.substr(0, 17), "0000000000001234-");
    const VsProgram* record = map.find(0x1234);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->onCard && record->shader && !record->job);
    EXPECT_EQ(record->bytecode, host->files.begin()->second);
  }
  // A later renderer finds the compiled shader on disk.
  VsProgramMap again(host, "cache", kSync);
  EXPECT_TRUE(again.prepareVertexShader(0x1234));
  EXPECT_TRUE(logged("gpu: vertex shader 0000000000001234 from the shader cache"));
  EXPECT_EQ(host->compiled.size(), 1u);
}

TEST_F(VsPrograms, CpuVerticesKeepsEverythingOnTheProcessor) {
  VsProgramMap map(host, "cache", VsModes{true, true});
  EXPECT_FALSE(map.prepareVertexShader(1));
  EXPECT_FALSE(map.prepareVertexShader(1));
  EXPECT_EQ(map.find(1), nullptr);
  EXPECT_TRUE(testutil::logLines().empty());
  EXPECT_TRUE(host->compiled.empty());
}

TEST_F(VsPrograms, BackgroundCompileCountsTheDrawsUntilReady) {
  host->setGate(false);
  VsProgramMap map(host, "cache", kBackground);
  EXPECT_FALSE(map.prepareVertexShader(0xABC));
  EXPECT_TRUE(
      logged("gpu: vertex shader 0000000000000ABC is made ready in the background; its "
             "draws use the CPU until then"));
  const std::shared_ptr<VsJob> job = map.find(0xABC)->job;
  ASSERT_TRUE(job);
  host->waitCompiling(1);
  EXPECT_FALSE(map.prepareVertexShader(0xABC));
  EXPECT_FALSE(map.prepareVertexShader(0xABC));
  EXPECT_EQ(map.find(0xABC)->cpuDraws, 3u);
  host->setGate(true);
  waitDone(job);
  EXPECT_TRUE(map.prepareVertexShader(0xABC));
  EXPECT_TRUE(logged("; on the card after "));
  EXPECT_TRUE(logged(" ms, 3 draws on the CPU until then)"));
  EXPECT_TRUE(map.prepareVertexShader(0xABC));
  EXPECT_EQ(testutil::logLines().size(), 2u);
}

TEST_F(VsPrograms, JobsCompileInQueueOrder) {
  host->setGate(false);
  VsProgramMap map(host, "cache", kBackground);
  std::vector<std::shared_ptr<VsJob>> jobs;
  for (u32 p = 0; p < 4; p++) {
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
    VsProgramMap map(host, "cache", kBackground);
    loadProgram(1);
    EXPECT_FALSE(map.prepareVertexShader(7));
    compiling = map.find(7)->job;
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
  host->setGate(true);
  waitDone(compiling);
  waitDone(queued);
  // The compile under way finished and wrote its cache file, but made no shader; the queued one
  // never compiled.
  EXPECT_EQ(host->compiled.size(), 1u);
  EXPECT_EQ(host->writes, 1);
  EXPECT_EQ(host->creates, 0);
  EXPECT_FALSE(compiling->shader);
  EXPECT_TRUE(queued->bytecode.empty());
}

TEST_F(VsPrograms, FinishedJobsAreNotAbandoned) {
  VsProgramMap map(host, "cache", kSync);
  EXPECT_TRUE(map.prepareVertexShader(9));
  map.abandonJobs();
  EXPECT_FALSE(logged("was not ready yet"));
}

TEST_F(VsPrograms, AFailedCompileLogsOnceAndDumpsItsText) {
  host->failCompile = true;
#ifdef _WIN32
  _putenv_s("TQ_SHADER_DUMP", "1");
#else
  setenv("TQ_SHADER_DUMP", "1", 1);
#endif
  const fs::path dump = kernel::userFolder() / "failed_vs.hlsl";
  fs::remove(dump);
  VsProgramMap map(host, "cache", kSync);
  EXPECT_FALSE(map.prepareVertexShader(5));
  EXPECT_FALSE(map.prepareVertexShader(5));
  EXPECT_EQ(loggedCount("gpu: vertex shader translation does not compile: "
                        "picavs(9,5): error X3004: undeclared | "),
            1);
  EXPECT_EQ(testutil::logLines().size(), 1u);
  EXPECT_EQ(host->writes, 0);  // nothing cached: a later run compiles again
  std::ifstream f(dump, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(written, vsShaderText(translateVertexShader()));
  f.close();
  fs::remove(dump);
}

TEST_F(VsPrograms, AShaderTheDeviceRefusesStaysOnTheProcessorWithItsOwnLine) {
  host->refuseAll = true;
  VsProgramMap map(host, "cache", kSync);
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
  const std::string name = vsCacheFileName(3, text);
  host->files[name] = {'D', 'X', 'B', 'C', 1, 2, 3};
  host->refusedBytes = host->files[name];
  VsProgramMap map(host, "cache", kSync);
  EXPECT_TRUE(map.prepareVertexShader(3));
  EXPECT_EQ(host->removes, 1);
  EXPECT_EQ(host->compiled.size(), 1u);
  EXPECT_TRUE(logged("gpu: vertex shader 0000000000000003 translated for the graphics card"));
  EXPECT_FALSE(logged("from the shader cache"));
  EXPECT_NE(host->files[name], host->refusedBytes);
}

TEST_F(VsPrograms, EntryPointsThatStartNoBlockStayOnTheProcessor) {
  VsProgramMap map(host, "cache", kSync);
  struct Case {
    u32 entry;
    bool onCard;
  };
  // Blocks start at 0, 2 and 3; the program is 4 words long.
  const Case cases[] = {{0, true}, {1, false}, {2, true}, {3, true}, {4, false}, {0xFFFF, false}};
  for (const Case& k : cases) {
    pica::g_regs[0x2BA] = k.entry;
    EXPECT_EQ(map.prepareVertexShader(0x77), k.onCard) << k.entry;
  }
  EXPECT_EQ(loggedCount("gpu: vertex shader 0000000000000077 is entered at 1, where its "
                        "translation cannot start; those draws use the CPU"),
            1);
  EXPECT_EQ(loggedCount("where its translation cannot start"), 1);  // once per program
}

TEST(VsModesTest, ShaderSyncValues) {
  struct Case {
    const char* text;
    long value;
  };
  const Case cases[] = {{nullptr, 0}, {"", 0},       {"0", 0},  {"1", 1},
                        {"yes", 0},   {"12abc", 12}, {"-3", -3}};
  for (const Case& k : cases)
    EXPECT_EQ(parseShaderSync(k.text), k.value) << (k.text ? k.text : "-");
}

TEST(VsModesTest, CacheFileNameIsHashAndTextKey) {
  // FNV-1a over "" then "vs_4_0" and a zero byte, from the renderer's start value.
  u64 key = 0xCBF29CE484222325ull;
  for (const char* p = "vs_4_0"; *p; p++) key = (key ^ u8(*p)) * 0x100000001B3ull;
  key = (key ^ 0) * 0x100000001B3ull;
  EXPECT_EQ(vsCacheFileName(0xFEDCBA9876543210ull, ""),
            formatText("FEDCBA9876543210-%016llX.cso", static_cast<unsigned long long>(key)));
  EXPECT_NE(vsCacheFileName(1, "a"), vsCacheFileName(1, "b"));
}

}  // namespace
