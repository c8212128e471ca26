/*
 * Tests the emulated 32-bit address space: mapping by pages, range queries, typed reads and
 * writes, and the report of a bad access. The space is global to the process, so the fixture
 * initializes it and unmaps everything before each test. Fault tests run their access in a child
 * process, where the hook prints the fault and exits with 42; the parent matches both the exit
 * code and the text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "core/host/address_space.h"
#include "core/host/process.h"
#include "core/memory.h"

namespace {

class Memory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory::init());
    // init() keeps existing mappings when the space is already up, so pages left by an earlier
    // test have to be dropped here.
    memory::unmapAll();
  }
};

TEST_F(Memory, MapRoundsOutToWholePages) {
  // One byte at 0x1001 takes the whole page 0x1000 to 0x1FFF and neither neighbour.
  ASSERT_TRUE(memory::map(0x1001, 1));
  EXPECT_FALSE(memory::isMapped(0x0FFF));
  EXPECT_TRUE(memory::isMapped(0x1000));
  EXPECT_TRUE(memory::isMapped(0x1FFF));
  EXPECT_FALSE(memory::isMapped(0x2000));
}

TEST_F(Memory, MapChecksItsRange) {
  // 0xFFFFF000 + 0x1000 is exactly 2^32 and is allowed. One byte more is refused as a whole: even
  // the page that would fit stays unmapped.
  EXPECT_TRUE(memory::map(0xFFFFF000, 0x1000));
  EXPECT_TRUE(memory::isMapped(0xFFFFFFFF));
  memory::unmapAll();
  EXPECT_FALSE(memory::map(0xFFFFF000, 0x1001));
  EXPECT_FALSE(memory::isMapped(0xFFFFF000));
  EXPECT_FALSE(memory::map(0x5000, 0));
  EXPECT_FALSE(memory::isMapped(0x5000));
}

TEST_F(Memory, ContentsSurviveARemapButNotAnUnmap) {
  ASSERT_TRUE(memory::map(0x3000, 0x1000));
  memory::write<u16>(0x3FFE, 0xBEEF);      // ends at the page's last byte
  memory::write<u32>(0x3001, 0x12345678);  // unaligned
  // Mapping a page that is already mapped keeps its bytes, while a page mapped afresh after
  // unmapAll() reads as zero.
  ASSERT_TRUE(memory::map(0x3000, 0x1000));
  EXPECT_EQ(memory::read<u32>(0x3001), 0x12345678u);
  // Little-endian order: 0x12345678 at 0x3001 is stored as 78 56 34 12, so 0x3002 holds 0x56.
  EXPECT_EQ(memory::read<u8>(0x3002), 0x56);
  EXPECT_EQ(memory::read<u16>(0x3FFE), 0xBEEF);
  memory::unmapAll();
  EXPECT_FALSE(memory::isMapped(0x3000));
  ASSERT_TRUE(memory::map(0x3000, 0x1000));
  EXPECT_EQ(memory::read<u32>(0x3001), 0u);
}

TEST_F(Memory, SecondInitKeepsEverything) {
  ASSERT_TRUE(memory::map(0x8000, 0x10));
  memory::write<u8>(0x8000, 7);
  u8* base = memory::base();
  EXPECT_TRUE(memory::init());
  EXPECT_EQ(memory::base(), base);
  EXPECT_TRUE(memory::isMapped(0x8000));
  EXPECT_EQ(memory::read<u8>(0x8000), 7);
}

// Does not use the fixture, whose SetUp would need the space to be up. Without a reservation even
// an empty range counts as unmapped, unlike the size 0 case in RangesAreTestedPageByPage. The
// init() near the end brings the space back with no pages.
TEST(MemoryLifecycle, NothingIsMappedWithoutTheReservation) {
  memory::shutdown();
  EXPECT_EQ(memory::base(), nullptr);
  EXPECT_FALSE(memory::isMapped(0));
  EXPECT_FALSE(memory::isRangeMapped(0x1000, 0));
  EXPECT_FALSE(memory::map(0x1000, 0x1000));
  ASSERT_TRUE(memory::init());
  EXPECT_FALSE(memory::isMapped(0x1000));
}

TEST_F(Memory, RangesAreTestedPageByPage) {
  // Pages 0x100..0x17F, a hole at 0x180, then 0x181..0x1FF: the hole sits inside a 64-page word.
  ASSERT_TRUE(memory::map(0x100000, 0x80000));
  // Page 0x180 is 6 * 64, so the hole is the first page of its group of 64 and the other 63 are
  // mapped.
  ASSERT_TRUE(memory::map(0x181000, 0x7F000));
  ASSERT_TRUE(memory::map(0xFFFFE000, 0x2000));
  struct Case {
    u32 addr;
    // 64 bits wide, so that a size of 2^32 or more reaches isRangeMapped() uncut.
    u64 size;
    bool mapped;
  } cases[] = {
      {0x100000, 0x80000, true},    // whole words of the bitmap
      {0x100000, 0x100000, false},  // first and last page mapped, a hole in the middle
      {0x17F000, 0x3000, false},    // straddles the hole
      {0x181000, 0x7F000, true},
      {0x17FFFF, 1, true},
      {0x180000, 1, false},
      {0x180FFF, 2, false},
      {0x0FFFFF, 2, false},         // starts below the mapping
      {0x150000, 0, true},          // an empty range touches nothing
      {0xFFFFE000, 0x2000, true},   // ends exactly at 2^32
      {0xFFFFE000, 0x2001, false},  // passes 2^32
      {0xFFFFFFFF, 1, true},
      {0xFFFFFFFF, 2, false},
      {0xFFFFFFFC, 0xFFFFFFFFull, false},  // would wrap in 32 bits
      {0, u64(1) << 33, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(memory::isRangeMapped(c.addr, c.size), c.mapped)
        << std::hex << c.addr << " +" << c.size;
}

// Fault reports run in a child process that the hook ends.
void reportAndExit(u64 offset, bool write, uintptr_t pc) {
  // The death tests match this text: the offset is hexadecimal without a prefix, so address
  // 0x20010 prints as 20010.
  std::fprintf(stderr, "fault %llX %s pc=%s\n", static_cast<unsigned long long>(offset),
               write ? "write" : "read", pc ? "known" : "unknown");
  std::fflush(stderr);
  host::exitNow(42);
}

class MemoryFault : public Memory {
 protected:
  void SetUp() override {
    // This style runs the test binary again for the child, so SetUp also runs there and the child
    // starts with nothing mapped.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Memory::SetUp();
  }
};

TEST_F(MemoryFault, ReadOfAnUnmappedPageReachesTheHook) {
  // Only 0x10000 to 0x10FFF is mapped, so 0x20010 faults. The volatile variable keeps the unused
  // load from being optimized away.
  EXPECT_EXIT(
      {
        memory::setFaultHook(reportAndExit);
        memory::map(0x10000, 0x1000);
        volatile u32 v = memory::read<u32>(0x20010);
        (void)v;
      },
      ::testing::ExitedWithCode(42), "fault 20010 read pc=known");
}

TEST_F(MemoryFault, WriteOfAnUnmappedPageReachesTheHook) {
  // The hook receives an offset into the emulated space, so address 0 is reported as 0 although
  // the host address is memory::base().
  EXPECT_EXIT(
      {
        memory::setFaultHook(reportAndExit);
        memory::write<u8>(0, 1);
      },
      ::testing::ExitedWithCode(42), "fault 0 write");
}

TEST_F(MemoryFault, WordStraddlingTheTopFaultsInTheGuard) {
  // A u32 at 0xFFFFFFFE has two bytes in the last page and two beyond 2^32. The report names the
  // first byte that faults, 100000000, and not the address of the write.
  EXPECT_EXIT(
      {
        memory::setFaultHook(reportAndExit);
        memory::map(0xFFFFF000, 0x1000);
        memory::write<u16>(0xFFFFFFFE, 0xAAAA);  // fits
        memory::write<u32>(0xFFFFFFFE, 0xBBBBBBBB);
      },
      ::testing::ExitedWithCode(42), "fault 100000000 write");
}

TEST(HostFault, FaultsOutsideTheSpaceAreNotReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A host access violation elsewhere passes to the default handling, which ends the program
  // without reaching the game's hook.
  auto notReported = [](int status) {
#ifdef _WIN32
    return status != 42;
#else
    // The status is a raw wait status: a death by signal has no exit code, so only a normal exit
    // with 42 means that the hook ran.
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 42);
#endif
  };
  EXPECT_EXIT(
      {
        memory::init();
        memory::setFaultHook(reportAndExit);
        volatile u8* p = reinterpret_cast<u8*>(host::reserve(0x10000));
        p[16] = 1;
        std::exit(0);
      },
      notReported, "");
}

}  // namespace
