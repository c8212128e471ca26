// Faults and reports: the register dump, the thread and missing reports, and the end of the
// process with exit code 3 when the game touches unmapped memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <string>
#include <vector>

#include "tests/kernel/programs.h"
#include "tests/kernel_seam.h"

namespace {

using namespace kernel;
using seam::svc;

class Fault : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    seam::boot();
    seam::mapData();
  }
  void TearDown() override { seam::shutdown(); }
};

TEST_F(Fault, RegisterDump) {
  arm::Cpu c{};
  for (int i = 0; i < 16; ++i) c.r[i] = 0x11111111u * u32(i % 16) + u32(i);
  c.n = c.c = true;
  c.thumb = true;
  EXPECT_EQ(registerDump(c),
            "r0=00000000 r1=11111112 r2=22222224 r3=33333336 r4=44444448 r5=5555555A "
            "r6=6666666C r7=7777777E\n"
            "r8=88888890 r9=999999A2 r10=AAAAAAB4 r11=BBBBBBC6 r12=CCCCCCD8 sp=DDDDDDEA "
            "lr=EEEEEEFC pc=0000000E thumb cpsr=A0000030");
}

void waitAllOnTwoEvents(arm::Cpu& c) {
  svc(c, SvcId::CreateEvent, {0, 0});
  const u32 a = c.r[1];
  svc(c, SvcId::CreateEvent, {0, 1});
  const u32 b = c.r[1];
  memory::write<u32>(seam::kData, a);
  memory::write<u32>(seam::kData + 4, b);
  svc(c, SvcId::WaitSynchronizationN, {~0u, seam::kData, 2, 1, ~0u});
}

void sleeper(arm::Cpu& c) { seam::sleep(c, 1000000000); }
void arbiterWait(arm::Cpu& c) {
  svc(c, SvcId::CreateAddressArbiter);
  svc(c, SvcId::ArbitrateAddress, {c.r[1], seam::kData + 0x40, 1, 1, ~0u, ~0u});
}
void ender(arm::Cpu& c) { seam::exitThread(c); }

TEST_F(Fault, ThreadReport) {
  EXPECT_EQ(threadReport(), "");
  // No handle for the first thread: the events get 0x10002 and 0x10012.
  createThread(seam::key(waitAllOnTwoEvents), 0, seam::kStackTop, 30, "main");
  createThread(seam::key(sleeper), 0, seam::kStackTop, 31, "thread");
  createThread(seam::key(arbiterWait), 0, seam::kStackTop, 50, "thread");
  createThread(seam::key(ender), 0, seam::kStackTop, 40, "thread");
  g_state->threads[1]->cpu.r[13] = 0x0FFFFFF0;
  g_state->threads[1]->cpu.r[14] = 0x00100004;
  EXPECT_TRUE(run(100));
  const std::string report = threadReport();
  EXPECT_NE(report.find("thread 1 (main) priority 30 waiting on event 10002 (reset 0) event 10012 "
                        "(reset 1) (all)  pc="),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("thread 2 (thread) priority 31 waiting sleeping  pc="), std::string::npos)
      << report;
  EXPECT_NE(report.find(" lr=00100004 sp=0FFFFFF0\n"), std::string::npos) << report;
  EXPECT_NE(report.find("thread 3 (thread) priority 50 waiting on address 08000040  pc="),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("thread 4 (thread) priority 40 dead  pc="), std::string::npos) << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 4);
}

void waitOnTwelveEvents(arm::Cpu& c) {
  for (u32 i = 0; i < 12; ++i) {
    svc(c, SvcId::CreateEvent, {0, 1});
    memory::write<u32>(seam::kData + i * 4, c.r[1]);
  }
  svc(c, SvcId::WaitSynchronizationN, {~0u, seam::kData, 12, 0, ~0u});
}

TEST_F(Fault, AThreadReportLineCutShortStillEndsTheLine) {
  createThread(seam::key(waitOnTwelveEvents), 0, seam::kStackTop, 30, "main");
  createThread(seam::key(sleeper), 0, seam::kStackTop, 31, "thread");
  EXPECT_TRUE(run(100));
  const std::string report = threadReport();
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report;
  const auto second = report.find("thread 2 (thread) priority 31 waiting sleeping  pc=");
  ASSERT_NE(second, std::string::npos) << report;
  EXPECT_EQ(report[second - 1], '\n') << report;
  EXPECT_LE(second, 255u);  // the first line keeps to its 255 characters and its line break
  EXPECT_EQ(report.rfind("thread 1 (main) priority 30 waiting on event 10002 (reset 1) ", 0), 0u);
}

TEST_F(Fault, MissingReport) {
  EXPECT_EQ(missingReport(), "");
  seam::thread([](arm::Cpu& c) {
    for (int i = 0; i < 3; ++i) svc(c, SvcId::ControlMemory, {2, 0, 0, 0x1000});
    svc(c, 0x02);
  });
  run(100);
  EXPECT_EQ(missingReport(), "Missing:\n  svc 0x02  (1x)\n  svcControlMemory op 2  (3x)\n");
  EXPECT_EQ(seam::loggedCount("missing: svcControlMemory op 2"), 1);
}

TEST_F(Fault, MissingCountsStopAtTheirLargestValue) {
  // A game may ask for a missing feature in a loop for as long as it runs.
  g_state->missing["svc 0x02"] = INT32_MAX - 1;
  seam::thread([](arm::Cpu& c) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(svc(c, 0x02), ResultSvcNotImplemented);
  });
  run(100);
  EXPECT_EQ(g_state->missing["svc 0x02"], INT32_MAX);
  EXPECT_EQ(missingReport(), "Missing:\n  svc 0x02  (2147483647x)\n");
  EXPECT_FALSE(seam::logged("missing: svc 0x02"));
}

TEST_F(Fault, NoKernelNoReports) {
  seam::shutdown();
  EXPECT_EQ(threadReport(), "");
  EXPECT_EQ(missingReport(), "");
  EXPECT_EQ(stopReason(), "");
  EXPECT_FALSE(run(100));
  EXPECT_EQ(now(), 0u);
  seam::boot();
}

// ---- the end of the process after an unmapped access -------------------------------------

void toStderr(const char* line) {
  std::fputs(line, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void crashHook() {
  std::fputs("crash hook ran\n", stderr);
  std::fflush(stderr);
}

void readZero(arm::Cpu& c) {
  // A compiled function's load from game address 0.
  c.r[0] = memory::read<u32>(0);
  seam::exitThread(c);
}

void writeUnmapped(arm::Cpu& c) {
  memory::write<u32>(0x0ABCD004, 1);
  seam::exitThread(c);
}

// Runs the game in the death test's child with every log line on standard error.
void runToTheEnd(u32 entry) {
  g_logSink = &toStderr;
  setCrashHook(&crashHook);
  createThread(entry, 0, seam::kStackTop, 30, "main");
  logMissing("something the game asked for");
  run(1000);
}

// The process ends with exit code 3 and these lines on standard error, in this order. The
// simple regular expressions of GoogleTest on Windows have no groups: there each line is
// checked in a run of its own.
#ifdef _WIN32
#define ANY_WORD "\\S+"
#define HEX "\\w+"
#define DIGITS "\\d+"
#else
#define ANY_WORD "[^ ]+"
#define HEX "[0-9A-F]+"
#define DIGITS "[0-9]+"
#endif

void expectEndWithLines(u32 entry, const std::vector<std::string>& lines) {
#ifdef _WIN32
  for (auto& line : lines)
    EXPECT_EXIT(runToTheEnd(entry), ::testing::ExitedWithCode(3), line) << line;
#else
  std::string pattern;
  for (auto& line : lines) pattern += (pattern.empty() ? "" : "(.|\n)*") + line;
  EXPECT_EXIT(runToTheEnd(entry), ::testing::ExitedWithCode(3), pattern);
#endif
}

TEST_F(Fault, AReadOfAddressZeroEndsTheProcessWithCode3) {
  expectEndWithLines(seam::key(readZero),
                     {"kernel: the game touched unmapped memory at 00000000 \\(read\\) in thread 1",
                      "kernel: the access came from " ANY_WORD "\\+" HEX " on PC thread " DIGITS,
                      "r0=00000000 r1=00000000 ", "thread 1 \\(main\\) priority 30 running  pc=",
                      "Missing:", "  something the game asked for  \\(1x\\)", "crash hook ran"});
}

TEST_F(Fault, AWriteIsReportedAsAWrite) {
  expectEndWithLines(seam::key(writeUnmapped),
                     {"unmapped memory at 0ABCD004 \\(write\\) in thread 1"});
}

TEST_F(Fault, InterpretedCodeReadingAddressZero) {
  programs::load();
  const u32 entry = programs::entry(programs::kReadZero);
  // The ldr is the third instruction; while it runs, r15 already points past it.
  char pc[64];
  std::snprintf(pc, sizeof pc, "pc=%08X arm", entry + 12);
  expectEndWithLines(entry, {"unmapped memory at 00000000 \\(read\\) in thread 1",
                             "r0=00000000 r1=00000055 ", pc, "crash hook ran"});
}

#ifndef _WIN32
TEST_F(Fault, AccessesOutsideTheGameWindowAreNotOurs) {
  EXPECT_EXIT(
      {
        g_logSink = &toStderr;
        setCrashHook(&crashHook);
        volatile u32* host = reinterpret_cast<volatile u32*>(memory::g_base - 0x100000);
        (void)*host;
      },
      [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 3); }, "");
}
#endif

}  // namespace
