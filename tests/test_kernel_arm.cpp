// ARM programs run end to end: interpreted game threads on fibers, their system calls and the
// scheduler's clock.
#include <gtest/gtest.h>

#include "tests/kernel/programs.h"
#include "tests/kernel_seam.h"

namespace {

using namespace kernel;

// Runs small ARM and Thumb programs as game threads and checks what they leave behind. Each test
// creates threads at a program's entry, then calls run, which returns when its ticks are used up,
// when no thread is left or when a trap stops the kernel. Results come back through words the
// programs store at kData, through the log and through the stop reason.
constexpr u32 kData = seam::kData;

class KernelArm : public ::testing::Test {
 protected:
  void SetUp() override {
    seam::boot();
    seam::mapData();
    programs::load();
  }
  void TearDown() override { seam::shutdown(); }
};

TEST_F(KernelArm, AThreadMadeByTheGameSignalsItsMaker) {
  ASSERT_NE(createThread(programs::entry(programs::kEventMain), 0, seam::kStackTop, 30, "main"),
            nullptr);
  // Both threads end: then nothing is left to run.
  EXPECT_FALSE(run(kTicksPerSecond));
  EXPECT_EQ(memory::read<u32>(kData + 0), 0u);   // CreateThread
  EXPECT_EQ(memory::read<u32>(kData + 4), 0u);   // the wait
  EXPECT_EQ(memory::read<u32>(kData + 8), 41u);  // the worker's word
  EXPECT_EQ(memory::read<u32>(kData + 12), 42u);
  // Ended threads stay in the list, so both can still be inspected here.
  ASSERT_EQ(g_state->threads.size(), 2u);
  EXPECT_EQ(g_state->threads[0]->state, ThreadState::Dead);
  EXPECT_EQ(g_state->threads[1]->state, ThreadState::Dead);
  EXPECT_TRUE(seam::logged("kernel: thread 2 created, entry "));
  EXPECT_TRUE(seam::logged("priority 40, stack 0FFF8000, core -2"));
  EXPECT_TRUE(seam::logged("kernel: thread 2 ended"));
  EXPECT_TRUE(seam::logged("kernel: thread 1 ended"));
  // The clock stops with the last thread: with 268111 ticks to the millisecond it reads 268111 to
  // 269110, far short of the second that run was given.
  EXPECT_GE(now(), ticksFromNanoseconds(1000000));
  EXPECT_LT(now(), ticksFromNanoseconds(1000000) + 1000);
}

TEST_F(KernelArm, InterpretedCodeIsPreemptedByTheClock) {
  createThread(programs::entry(programs::kSpinCounter), 0, seam::kStackTop, 30, "spin");
  // The lower value 20 makes this thread the more urgent one, and its stack starts 0x1000 below
  // the spinner's so that the two stay apart.
  createThread(programs::entry(programs::kSleepCounter), 0, seam::kStackTop - 0x1000, 20, "sleep");
  const u64 tenMs = ticksFromNanoseconds(10000000);
  EXPECT_TRUE(run(tenMs));
  EXPECT_EQ(now(), tenMs);
  const u32 sleeper = memory::read<u32>(kData + 0x24);
  const u32 spinner = memory::read<u32>(kData + 0x20);
  // The sleeper woke once a millisecond although the spinner never gave the processor up.
  EXPECT_GE(sleeper, 9u);
  // The sleeper's own instructions lengthen each round, so the tenth wake can fall just past the
  // end.
  EXPECT_LE(sleeper, 10u);
  // One tick per instruction: four instructions a loop, minus what the sleeper ran.
  EXPECT_GT(spinner, tenMs / 4 - 1000);
  EXPECT_LE(spinner, tenMs / 4);
}

TEST_F(KernelArm, BreakpointsStopTheKernelWithAReport) {
  struct Case {
    u32 program;
    const char* mode;
    u32 r0;
  };
  for (Case k :
       {Case{programs::kTrapArm, "arm", 0x77}, Case{programs::kTrapThumb, "thumb", 0x66}}) {
    // A fresh boot for each case makes its thread number 1 again, which the log check below relies
    // on.
    seam::shutdown();
    seam::boot();
    programs::load();
    const u32 entry = programs::entry(k.program);
    createThread(entry, 0, seam::kStackTop, 30, "main");
    // False also means that all threads ended, so the reason text has to prove the trap.
    EXPECT_FALSE(run(1000));
    // The trap sits one instruction past the entry: 4 bytes in ARM code, 2 in Thumb, whose entry
    // has bit 0 set as a state mark and not as part of the address.
    const u32 at = (entry & ~1u) + (k.mode[0] == 't' ? 2 : 4);
    char head[128];
    std::snprintf(head, sizeof head, "bkpt (the game's assertion trap) at %08X (", at);
    const std::string reason = stopReason();
    // rfind from position 0 matches only a prefix; what follows the open bracket is left unchecked
    // up to the mode.
    EXPECT_EQ(reason.rfind(head, 0), 0u) << reason;
    char tail[96];
    std::snprintf(tail, sizeof tail, " %s)\nr0=%08X r1=", k.mode, k.r0);
    EXPECT_NE(reason.find(tail), std::string::npos) << reason;
    char pc[64];
    std::snprintf(pc, sizeof pc, "pc=%08X %s cpsr=", at, k.mode);
    EXPECT_NE(reason.find(pc), std::string::npos) << reason;
    EXPECT_TRUE(seam::logged("kernel: assertion in thread 1"));
    EXPECT_TRUE(seam::logged(std::string("kernel: stopped: ") + head));
    // The trapped thread has not ended, so it must not be Dead.
    EXPECT_EQ(g_state->threads[0]->state, ThreadState::Waiting);
  }
}

TEST_F(KernelArm, BreakFromArmCode) {
  const u32 entry = programs::entry(programs::kBreakCall);
  createThread(entry, 0, seam::kStackTop, 30, "main");
  EXPECT_FALSE(run(1000));
  char head[96];
  // The call is the third ARM instruction, at entry + 8, and its reason 3 shows again as r0 in the
  // register dump.
  std::snprintf(head, sizeof head, "the game called svcBreak (reason 3) at %08X\nr0=00000003",
                entry + 8);
  EXPECT_EQ(stopReason().rfind(head, 0), 0u) << stopReason();
}

}  // namespace
