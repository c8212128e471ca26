// The system calls, with their results, through the same hook the interpreter calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/util/stop_request.h"
#include "tests/kernel_seam.h"

namespace {

using namespace kernel;
using seam::svc;

constexpr u32 kData = seam::kData;

class Svc : public ::testing::Test {
 protected:
  void SetUp() override {
    seam::boot();
    seam::mapData();
    addPeriodicTimer(1000, [] {});  // keeps the kernel running while threads wait
  }
  void TearDown() override { seam::shutdown(); }
  // Runs body as a game thread until it has ended.
  void inThread(std::function<void(arm::Cpu&)> body) { seam::runThread(std::move(body)); }
};

void putString(u32 address, const char* text) {
  std::memcpy(memory::ptr(address), text, std::strlen(text) + 1);
}

TEST_F(Svc, UnknownCallsAreNotedOnceAndFail) {
  inThread([](arm::Cpu& c) {
    for (u32 n : {0x02u, 0x02u, 0x02u, 0x33u, 0x3Eu, 0xFFu, 0u})
      EXPECT_EQ(svc(c, n), ResultSvcNotImplemented) << n;
  });
  EXPECT_EQ(seam::loggedCount("missing: svc 0x02"), 1);
  EXPECT_TRUE(seam::logged("missing: svc 0x33"));
  EXPECT_TRUE(seam::logged("missing: svc 0xFF"));
  EXPECT_TRUE(seam::logged("missing: svc 0x00"));
  EXPECT_EQ(g_state->missing["svc 0x02"], 3);
}

TEST_F(Svc, InvalidHandlesChangeNothing) {
  u32 ev = addHandle(std::make_shared<Event>(ResetType::OneShot, "e"));
  inThread([&](arm::Cpu& c) {
    struct Case {
      SvcId number;
      std::vector<u32> args;  // r0 onwards
    };
    const u32 bad = 0x12345;
    const std::vector<Case> cases = {
        {SvcId::GetThreadPriority, {0, bad}},
        {SvcId::SetThreadPriority, {bad, 5}},
        {SvcId::ReleaseMutex, {bad}},
        {SvcId::ReleaseMutex, {ev}},
        {SvcId::ReleaseSemaphore, {0, bad, 1}},
        {SvcId::SignalEvent, {bad}},
        {SvcId::SignalEvent, {kFirstHandle + kHandleStep}},
        {SvcId::ClearEvent, {ev + 0x10}},
        {SvcId::MapMemoryBlock, {ev, kData}},
        {SvcId::ArbitrateAddress, {ev, kData, 0, 1}},
        {SvcId::WaitSynchronization1, {bad, 0, 0, 0}},
        {SvcId::DuplicateHandle, {0, bad}},
        {SvcId::SendSyncRequest, {ev}},
        {SvcId::GetThreadId, {0, ev}},
        {SvcId::GetThreadId, {0, kCurrentProcessHandle}},
    };
    for (auto& k : cases) {
      for (int i = 0; i < 6; ++i) c.r[i] = 0xAA000000u + u32(i);
      for (size_t i = 0; i < k.args.size(); ++i) c.r[i] = k.args[i];
      std::vector<u32> before(c.r + 1, c.r + 6);
      arm::g_env.svc(c, u32(k.number));
      EXPECT_EQ(c.r[0], ResultInvalidHandle) << std::hex << u32(k.number);
      if (k.number !=
          SvcId::WaitSynchronization1) {  // WaitSynchronization1 rearranges its registers first
        EXPECT_EQ(std::vector<u32>(c.r + 1, c.r + 6), before) << std::hex << u32(k.number);
      }
    }
  });
}

TEST_F(Svc, ControlMemoryCommitsLinearMemory) {
  inThread([](arm::Cpu& c) {
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit | kMemoryLinear, 0, 0, 0x1000}), 0u);
    EXPECT_EQ(c.r[1], kLinearStart);
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit | kMemoryLinear, 0, 0, 0x800}),
              0u);  // rounded up to a page
    EXPECT_EQ(c.r[1], kLinearStart + 0x1000);
    EXPECT_TRUE(memory::isRangeMapped(kLinearStart, 0x2000));
    EXPECT_EQ(g_state->committedBytes, 0x2000u);
    memory::write<u32>(kLinearStart + 0x10, 99);
    // Free: back to the free list, still mapped, contents kept.
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryFree, kLinearStart, 0, 0x1000}), 0u);
    EXPECT_EQ(c.r[1], kLinearStart);
    EXPECT_EQ(memory::read<u32>(kLinearStart + 0x10), 99u);
    EXPECT_EQ(g_state->committedBytes, 0x1000u);
    // Freeing what was never committed answers 0 but makes no room for more.
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryFree, 0x02000000, 0, 0x5000}), 0u);
    EXPECT_EQ(g_state->committedBytes, 0x1000u);
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryFree, kLinearStart + 0x1000, 0, 0x1000}), 0u);
    EXPECT_EQ(g_state->committedBytes, 0u);
    // The freed block comes back zeroed.
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit | kMemoryLinear, 0, 0, 0x1000}), 0u);
    EXPECT_EQ(c.r[1], kLinearStart);
    EXPECT_EQ(memory::read<u32>(kLinearStart + 0x10), 0u);
    // Without the linear bit an address is needed.
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit, 0, 0, 0x1000}), ResultOutOfMemory);
    // More than the linear heap holds.
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit | kMemoryLinear, 0, 0, kLinearSize}),
              ResultOutOfMemory);
  });
}

TEST_F(Svc, FreedLinearBlocksJoinTheirFreeNeighbours) {
  inThread([](arm::Cpu& c) {
    // One block at a time, each larger than the last and freed before the next: never more
    // than 16 MiB in use, far below the 128 MiB heap, and every block fits at its start.
    for (u32 mib = 1; mib <= 16; ++mib) {
      ASSERT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit | kMemoryLinear, 0, 0, mib << 20}), 0u)
          << mib << " MiB";
      EXPECT_EQ(c.r[1], kLinearStart) << mib << " MiB";
      EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryFree, kLinearStart, 0, mib << 20}), 0u);
    }
    // Neighbours freed in either order join, and with the rest of the heap too.
    ASSERT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit | kMemoryLinear, 0, 0, 0x1000}), 0u);
    const u32 a = c.r[1];
    ASSERT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit | kMemoryLinear, 0, 0, 0x1000}), 0u);
    const u32 b = c.r[1];
    ASSERT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit | kMemoryLinear, 0, 0, 0x1000}), 0u);
    const u32 d = c.r[1];
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryFree, b, 0, 0x1000}), 0u);
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryFree, a, 0, 0x1000}), 0u);
    ASSERT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit | kMemoryLinear, 0, 0, 0x2000}), 0u);
    EXPECT_EQ(c.r[1], a);
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryFree, a, 0, 0x2000}), 0u);
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryFree, d, 0, 0x1000}), 0u);
    EXPECT_EQ(g_state->linearFree, (std::map<u32, u32>{{kLinearStart, kLinearSize}}));
    EXPECT_TRUE(g_state->linearUsed.empty());
    // The whole heap is one free range again: a block as large as the commit limit starts at
    // its start (the whole heap is more than the game may commit).
    ASSERT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit | kMemoryLinear, 0, 0, kLinearSize}),
              ResultOutOfMemory);
    ASSERT_EQ(
        svc(c, SvcId::ControlMemory, {kMemoryCommit | kMemoryLinear, 0, 0, u32(kCommitLimit)}), 0u);
    EXPECT_EQ(c.r[1], kLinearStart);
  });
}

TEST_F(Svc, ControlMemoryChecksTheRangesItIsGiven) {
  memory::write<u32>(kData + 0x100, 0x55667788);
  inThread([](arm::Cpu& c) {
    struct Case {
      u32 op, addr0, addr1, size, result;
    };
    const Case cases[] = {
        {kMemoryCommit, 0x08100000, 0, 0x2000, 0},                        // a fresh range
        {kMemoryCommit, 0x08100800, 0, 0x1000, ResultMisalignedAddress},  // not page aligned
        {kMemoryCommit, 0xFFFFF000, 0, 0x2000, ResultInvalidAddress},     // past the 4 GiB end
        {kMemoryCommit, kData, 0, 0x1000,
         ResultInvalidAddressState},  // already in use: never wiped
        {kMemoryCommit, 0x08100000, 0, 0x1000, ResultInvalidAddressState},
        {kMemoryCommit, 0x08200000, 0, 0, ResultOutOfMemory},                // nothing to commit
        {kMemoryMap, 0x08300000, kData, 0x1000, 0},                          // map: a copy
        {kMemoryMap, 0x08400000, 0x09000000, 0x1000, ResultInvalidAddress},  // source not mapped
        {kMemoryMap, kData + 0x1000, kData, 0x1000, ResultInvalidAddressState},
        {kMemoryMap, 0, kData, 0x1000, ResultInvalidAddress},  // never page 0
        {kMemoryUnmap, 0x08300000, 0, 0x1000, 0},
        {kMemoryProtect, 0x08300000, 0, 0x1000, 0},
        {2, 0x08500000, 0, 0x1000, ResultInvalidMemoryOp},
        {0x12345607, 0, 0, 0x1000, ResultInvalidMemoryOp},
    };
    for (auto& k : cases)
      EXPECT_EQ(svc(c, SvcId::ControlMemory, {k.op, k.addr0, k.addr1, k.size}), k.result)
          << std::hex << k.op << " " << k.addr0 << " " << k.size;
  });
  EXPECT_EQ(memory::read<u32>(kData + 0x100), 0x55667788u);
  EXPECT_EQ(memory::read<u32>(0x08300100), 0x55667788u);
  EXPECT_FALSE(memory::isMapped(0));
  EXPECT_FALSE(memory::isMapped(0x08400000));
  EXPECT_FALSE(memory::isMapped(0xFFFFF000));
  EXPECT_TRUE(seam::logged("missing: svcControlMemory op 2"));
  EXPECT_TRUE(seam::logged("missing: svcControlMemory op 305419783"));
  EXPECT_TRUE(seam::logged("missing: svcControlMemory MAP (memory alias, copied instead)"));
  EXPECT_TRUE(seam::logged("missing: svcControlMemory UNMAP"));
  EXPECT_EQ(g_state->committedBytes, 0x2000u);
}

TEST_F(Svc, FreedMemoryMayBeCommittedAgain) {
  inThread([](arm::Cpu& c) {
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit, 0x08100000, 0, 0x3000}), 0u);
    memory::write<u32>(0x08101000, 7);
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit, 0x08101000, 0, 0x1000}),
              ResultInvalidAddressState);
    EXPECT_EQ(memory::read<u32>(0x08101000), 7u);
    // Freed memory stays mapped with its contents, and a new commit gives it back zeroed.
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryFree, 0x08101000, 0, 0x1000}), 0u);
    EXPECT_EQ(memory::read<u32>(0x08101000), 7u);
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit, 0x08101000, 0, 0x1000}), 0u);
    EXPECT_EQ(memory::read<u32>(0x08101000), 0u);
    // Once committed again it is in use again.
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit, 0x08101000, 0, 0x1000}),
              ResultInvalidAddressState);
    // A range of which only a part was freed is still in use.
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryFree, 0x08100000, 0, 0x1000}), 0u);
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit, 0x08100000, 0, 0x2000}),
              ResultInvalidAddressState);
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit, 0x080FF000, 0, 0x2000}),
              0u);  // one fresh page, one freed
    // A memory block laid over freed memory starts zeroed too.
    memory::write<u32>(0x08102000, 9);
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryFree, 0x08102000, 0, 0x1000}), 0u);
    u32 block = addHandle(std::make_shared<SharedMemory>(0x1000, "block"));
    EXPECT_EQ(svc(c, SvcId::MapMemoryBlock, {block, 0x08102000}), 0u);
    EXPECT_EQ(memory::read<u32>(0x08102000), 0u);
  });
}

TEST_F(Svc, MemoryBlocks) {
  auto gsp = std::make_shared<SharedMemory>(0x1000, "GSP shared memory");
  u32 gspHandle = addHandle(gsp);
  auto other = std::make_shared<SharedMemory>(0x2000, "other");
  u32 otherHandle = addHandle(other);
  inThread([&](arm::Cpu& c) {
    // Address 0 for a block not mapped yet would map page 0.
    EXPECT_EQ(svc(c, SvcId::MapMemoryBlock, {gspHandle, 0}), ResultInvalidAddress);
    EXPECT_EQ(svc(c, SvcId::MapMemoryBlock, {gspHandle, 0x10002800}), ResultMisalignedAddress);
    // Over memory already in use.
    EXPECT_EQ(svc(c, SvcId::MapMemoryBlock, {otherHandle, kData}), ResultInvalidAddressState);
    EXPECT_EQ(svc(c, SvcId::MapMemoryBlock, {gspHandle, 0x10002000}), 0u);
    EXPECT_EQ(gsp->address, 0x10002000u);
    EXPECT_TRUE(memory::isMapped(0x10002000));
    // Asked again without an address: the block's own address.
    EXPECT_EQ(svc(c, SvcId::MapMemoryBlock, {gspHandle, 0}), 0u);
    EXPECT_EQ(c.r[1], 0x10002000u);
    // Elsewhere: noted, nothing moves.
    EXPECT_EQ(svc(c, SvcId::MapMemoryBlock, {gspHandle, 0x10010000}), 0u);
    EXPECT_EQ(gsp->address, 0x10002000u);
    EXPECT_FALSE(memory::isMapped(0x10010000));
    // CreateMemoryBlock: over the game's own memory, or without an address.
    EXPECT_EQ(svc(c, SvcId::CreateMemoryBlock, {0, kData, 0x2000}), 0u);
    auto mine = findObject<SharedMemory>(c.r[1]);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->address, kData);
    EXPECT_EQ(mine->size, 0x2000u);
    EXPECT_EQ(mine->name, "memory block");
    EXPECT_EQ(svc(c, SvcId::CreateMemoryBlock, {0, 0, 0x1000}), 0u);
    EXPECT_EQ(svc(c, SvcId::CreateMemoryBlock, {0, 0x09000000, 0x1000}), ResultInvalidAddress);
    EXPECT_EQ(svc(c, SvcId::UnmapMemoryBlock, {gspHandle, 0x10002000}), 0u);  // unmap does nothing
    EXPECT_TRUE(memory::isMapped(0x10002000));
  });
  EXPECT_TRUE(
      seam::logged("kernel: memory block 'GSP shared memory' (1000 bytes) mapped at 10002000"));
  EXPECT_TRUE(seam::logged("missing: svcMapMemoryBlock of a block already mapped elsewhere"));
  EXPECT_TRUE(seam::logged("missing: svcCreateMemoryBlock without an address"));
}

TEST_F(Svc, MutexesSemaphoresAndEvents) {
  inThread([](arm::Cpu& c) {
    EXPECT_EQ(svc(c, SvcId::CreateMutex, {0, 1}), 0u);  // initially locked by the caller
    const u32 m = c.r[1];
    auto mutex = findObject<Mutex>(m);
    EXPECT_EQ(mutex->owner, g_state->current);
    EXPECT_EQ(mutex->name, "mutex");
    EXPECT_EQ(svc(c, SvcId::ReleaseMutex, {m}), 0u);
    EXPECT_EQ(mutex->owner, nullptr);
    EXPECT_EQ(svc(c, SvcId::ReleaseMutex, {m}), ResultNotMutexOwner);

    EXPECT_EQ(svc(c, SvcId::CreateSemaphore, {0, 0, 1}), 0u);
    const u32 s = c.r[1];
    EXPECT_EQ(findObject<Semaphore>(s)->name, "semaphore");
    EXPECT_EQ(svc(c, SvcId::ReleaseSemaphore, {0, s, 5}), 0u);
    EXPECT_EQ(c.r[1], 0u);  // the previous count
    EXPECT_EQ(svc(c, SvcId::ReleaseSemaphore, {0, s, 1}), 0u);
    EXPECT_EQ(c.r[1], 5u);
    EXPECT_EQ(findObject<Semaphore>(s)->count, 6);  // the maximum is not enforced

    EXPECT_EQ(svc(c, SvcId::CreateEvent, {0, 1}), 0u);
    const u32 e = c.r[1];
    char name[64];
    std::snprintf(name, sizeof name, "event %X (reset 1)", e);
    EXPECT_EQ(findObject<Event>(e)->name, name);
    EXPECT_EQ(svc(c, SvcId::SignalEvent, {e}), 0u);
    EXPECT_TRUE(findObject<Event>(e)->signalled);
    EXPECT_EQ(svc(c, SvcId::WaitSynchronization1, {e, 0, 0, 0}), 0u);  // sticky: stays signalled
    EXPECT_EQ(svc(c, SvcId::ClearEvent, {e}), 0u);
    EXPECT_EQ(svc(c, SvcId::WaitSynchronization1, {e, 0, 0, 0}), ResultTimeout);
    EXPECT_EQ(s32(c.r[1]), -1);
    // A signalled one-shot event: index 0, and cleared by the wait.
    EXPECT_EQ(svc(c, SvcId::CreateEvent, {0, 0}), 0u);
    const u32 once = c.r[1];
    svc(c, SvcId::SignalEvent, {once});
    EXPECT_EQ(svc(c, SvcId::WaitSynchronization1, {once, 0, 0, 0}), 0u);
    EXPECT_EQ(c.r[1], 0u);
    EXPECT_FALSE(findObject<Event>(once)->signalled);
  });
}

TEST_F(Svc, HandlesAndThreadQueries) {
  inThread([](arm::Cpu& c) {
    EXPECT_EQ(svc(c, SvcId::DuplicateHandle, {0, kCurrentThreadHandle}), 0u);
    const u32 self = c.r[1];
    EXPECT_EQ(getHandle(self).get(), g_state->current);
    EXPECT_EQ(svc(c, SvcId::DuplicateHandle, {0, self}), 0u);
    const u32 copy = c.r[1];
    EXPECT_NE(copy, self);
    EXPECT_EQ(svc(c, SvcId::CloseHandle, {self}), 0u);
    EXPECT_EQ(svc(c, SvcId::CloseHandle, {self}), 0u);  // 0 also when there is no such handle
    EXPECT_EQ(svc(c, SvcId::GetThreadId, {0, copy}), 0u);
    EXPECT_EQ(c.r[1], g_state->current->id);
    EXPECT_EQ(svc(c, SvcId::GetThreadPriority, {0, kCurrentThreadHandle}), 0u);
    EXPECT_EQ(c.r[1], 30u);
    EXPECT_EQ(svc(c, SvcId::SetThreadPriority, {kCurrentThreadHandle, u32(-3)}),
              0u);  // no range check
    EXPECT_EQ(svc(c, SvcId::GetThreadPriority, {0, copy}), 0u);
    EXPECT_EQ(s32(c.r[1]), -3);
    EXPECT_EQ(svc(c, SvcId::GetProcessId), 0u);
    EXPECT_EQ(c.r[1], 0x28u);
    arm::clock().ticks = 0x123456789ull;
    svc(c, SvcId::GetSystemTick);
    EXPECT_EQ(c.r[0], 0x23456789u);
    EXPECT_EQ(c.r[1], 1u);
    EXPECT_EQ(svc(c, SvcId::GetHandleInfo, {kFirstHandle, 0}), 0u);
    EXPECT_EQ(c.r[1], 0x23456789u);
    EXPECT_EQ(c.r[2], 1u);
    EXPECT_EQ(svc(c, SvcId::GetResourceLimit, {kCurrentProcessHandle}), 0u);
    EXPECT_EQ(getHandle(c.r[1]), g_state->resourceLimit);
  });
}

TEST_F(Svc, ResourceLimits) {
  seam::thread([](arm::Cpu& c) { seam::sleep(c, 1000000000000LL); });
  seam::thread([](arm::Cpu&) {});  // ends at once
  inThread([](arm::Cpu& c) {
    const u32 names = kData, values = kData + 0x100;
    for (u32 i = 0; i < 12; ++i) memory::write<u32>(names + i * 4, i);
    EXPECT_EQ(svc(c, SvcId::GetResourceLimitLimitValues, {values, 0, names, 12}), 0u);
    const u64 limits[12] = {0x18, 0x04000000, 0x20, 0x20, 0x20, 8, 8, 0x10, 2, 0, 0, 0};
    for (u32 i = 0; i < 12; ++i) EXPECT_EQ(memory::read<u64>(values + i * 8), limits[i]) << i;
    g_state->committedBytes = 0x123000;
    EXPECT_EQ(svc(c, SvcId::GetResourceLimitCurrentValues, {values, 0, names, 4}), 0u);
    EXPECT_EQ(memory::read<u64>(values + 8), 0x123000u);
    EXPECT_EQ(memory::read<u64>(values + 16), 2u);  // three threads made, one ended
    EXPECT_EQ(memory::read<u64>(values + 24), 0u);
    // Counts and buffers the game gives are checked.
    EXPECT_EQ(svc(c, SvcId::GetResourceLimitLimitValues, {values, 0, names, 0x40000000}),
              ResultOutOfRange);
    EXPECT_EQ(svc(c, SvcId::GetResourceLimitCurrentValues, {kData + 0xFFF8, 0, names, 2}),
              ResultInvalidPointer);
    EXPECT_EQ(svc(c, SvcId::GetResourceLimitLimitValues, {values, 0, 0x09000000, 1}),
              ResultInvalidPointer);
    EXPECT_EQ(svc(c, SvcId::GetResourceLimitLimitValues, {values, 0, names, 0}), 0u);
  });
}

TEST_F(Svc, WaitSynchronizationChecksItsList) {
  u32 e = addHandle(std::make_shared<Event>(ResetType::Sticky, "e"));
  findObject<Event>(e)->signal();
  inThread([&](arm::Cpu& c) {
    for (u32 i = 0; i < 300; ++i) memory::write<u32>(kData + i * 4, e);
    EXPECT_EQ(svc(c, SvcId::WaitSynchronizationN, {0, kData, 256, 1, 0}), 0u);
    EXPECT_EQ(svc(c, SvcId::WaitSynchronizationN, {0, kData, 257, 1, 0}), ResultOutOfRange);
    EXPECT_EQ(svc(c, SvcId::WaitSynchronizationN, {0, kData + 0xFFF0, 8, 0, 0}),
              ResultInvalidPointer);
    EXPECT_EQ(svc(c, SvcId::WaitSynchronizationN, {0, 0xFFFFFFFC, 2, 0, 0}), ResultInvalidPointer);
    // WaitSynchronization1 borrows TLS + 0x1F0 and puts it back.
    const u32 slot = c.tls + 0x1F0;
    memory::write<u32>(slot, 0xCAFEF00D);
    EXPECT_EQ(svc(c, SvcId::WaitSynchronization1, {e, 0, 0, 0}), 0u);
    EXPECT_EQ(memory::read<u32>(slot), 0xCAFEF00Du);
  });
}

u32 g_arb = 0;
std::vector<std::string> g_woken;

void arbiterWaiter(arm::Cpu& c) {
  const u32 address = c.r[0];
  u32 r = svc(c, SvcId::ArbitrateAddress, {g_arb, address, 1, 1, ~0u, ~0u});
  g_woken.push_back(std::to_string(g_state->current->id) + ":" + std::to_string(r));
  seam::exitThread(c);
}

TEST_F(Svc, ArbitrateAddress) {
  auto& arbiters = g_arb;
  inThread([](arm::Cpu& c) {
    EXPECT_EQ(svc(c, SvcId::CreateAddressArbiter), 0u);
    g_arb = c.r[1];
    EXPECT_EQ(getHandle(g_arb)->kind, u32(kKindArbiter));
    EXPECT_EQ(getHandle(g_arb)->name, "arbiter");
  });
  (void)arbiters;
  g_woken.clear();
  memory::write<s32>(kData, 0);
  memory::write<s32>(kData + 4, 0);
  // Five waiters on kData (priorities 40, 20, 30, 20, 10) and one on kData + 4.
  for (s32 p : {40, 20, 30, 20, 10}) seam::spawn(arbiterWaiter, p, kData);
  seam::spawn(arbiterWaiter, 5, kData + 4);
  run(100);
  EXPECT_TRUE(g_woken.empty());
  inThread([](arm::Cpu& c) {
    EXPECT_EQ(svc(c, SvcId::ArbitrateAddress, {g_arb, kData, 0, 0}), 0u);  // wakes nobody
  });
  run(100);
  EXPECT_TRUE(g_woken.empty());
  inThread([](arm::Cpu& c) {
    EXPECT_EQ(svc(c, SvcId::ArbitrateAddress, {g_arb, kData, 0, 2}), 0u);
  });
  run(100);
  // Priority order, ties in thread order: ids 2.. were the waiters (1 made the arbiter).
  EXPECT_EQ(g_woken, (std::vector<std::string>{"6:0", "3:0"}));
  inThread([](arm::Cpu& c) {
    EXPECT_EQ(svc(c, SvcId::ArbitrateAddress, {g_arb, kData, 0, u32(-1)}), 0u);
  });
  run(100);
  EXPECT_EQ(g_woken, (std::vector<std::string>{"6:0", "3:0", "5:0", "4:0", "2:0"}));
  EXPECT_EQ(g_state->threads[6]->state, ThreadState::Waiting);  // the one on the other address
  EXPECT_NE(threadReport().find("thread 7 (thread) priority 5 waiting on address 08000004  pc="),
            std::string::npos)
      << threadReport();
}

TEST_F(Svc, ArbitrateAddressValuesAndTimeOuts) {
  u32 arb = addHandle(std::make_shared<Object>(kKindArbiter, "arbiter"));
  inThread([&](arm::Cpu& c) {
    memory::write<s32>(kData, 5);
    // Type 2 with the word at 5: no wait for 5, and the word stays.
    EXPECT_EQ(svc(c, SvcId::ArbitrateAddress, {arb, kData, 2, 5, 0, 0}), 0u);
    EXPECT_EQ(memory::read<s32>(kData), 5);
    // With 6: the word becomes 4 and the thread waits (type 4 with a time-out of 1 µs).
    u64 t0 = now();
    EXPECT_EQ(svc(c, SvcId::ArbitrateAddress, {arb, kData, 4, 6, 1000, 0}), ResultTimeout);
    EXPECT_EQ(memory::read<s32>(kData), 4);
    EXPECT_GE(now(), t0 + ticksFromNanoseconds(1000));
    // Type 3, time-out 0: wakes at the next scheduling pass with a time-out.
    EXPECT_EQ(svc(c, SvcId::ArbitrateAddress, {arb, kData, 3, 100, 0, 0}), ResultTimeout);
    EXPECT_EQ(memory::read<s32>(kData), 4);
    // The decrement wraps.
    memory::write<s32>(kData, INT32_MIN);
    EXPECT_EQ(svc(c, SvcId::ArbitrateAddress, {arb, kData, 4, 0, 0, 0}), ResultTimeout);
    EXPECT_EQ(memory::read<s32>(kData), INT32_MAX);
    EXPECT_EQ(svc(c, SvcId::ArbitrateAddress, {arb, kData, 5, 0}), ResultInvalidArbitration);
    EXPECT_EQ(svc(c, SvcId::ArbitrateAddress, {arb, 0x09000000, 1, 1}), ResultInvalidPointer);
    EXPECT_EQ(svc(c, SvcId::ArbitrateAddress, {arb, 0xFFFFFFFE, 1, 1}), ResultInvalidPointer);
    u32 ev = addHandle(std::make_shared<Event>(ResetType::OneShot, "e"));
    EXPECT_EQ(svc(c, SvcId::ArbitrateAddress, {ev, kData, 1, 100}), ResultInvalidHandle);
  });
}

TEST_F(Svc, PortsAndRequests) {
  putString(kData, "srv:");
  putString(kData + 0x10, "xyz:");
  putString(kData + 0x20, "0123456789ABCDEF");  // only 11 bytes are read
  inThread([](arm::Cpu& c) {
    EXPECT_EQ(svc(c, SvcId::ConnectToPort, {0, kData}), 0u);
    const u32 srv = c.r[1];
    auto session = findObject<Session>(srv);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->name, "srv:");
    EXPECT_EQ(svc(c, SvcId::ConnectToPort, {0, kData}), 0u);
    EXPECT_NE(c.r[1], srv);
    EXPECT_EQ(findObject<Session>(c.r[1])->service, session->service);
    EXPECT_EQ(svc(c, SvcId::ConnectToPort, {0, kData + 0x10}), ResultPortNotFound);
    EXPECT_EQ(svc(c, SvcId::ConnectToPort, {0, kData + 0x20}), ResultPortNotFound);
    EXPECT_EQ(svc(c, SvcId::ConnectToPort, {0, 0x09000000}), ResultInvalidPointer);
    // A request the service does not know: success, zero words, noted once.
    u32* cmd = reinterpret_cast<u32*>(memory::ptr(c.tls + 0x80));
    cmd[0] = 0x00770000;
    cmd[3] = 0xFFFF;
    EXPECT_EQ(svc(c, SvcId::SendSyncRequest, {srv}), 0u);
    EXPECT_EQ(cmd[0], 0x00770040u);
    EXPECT_EQ(cmd[1], 0u);
    EXPECT_EQ(cmd[3], 0u);
    EXPECT_EQ(svc(c, SvcId::SendSyncRequest, {0x12345}), ResultInvalidHandle);
  });
  EXPECT_TRUE(seam::logged("missing: port xyz:"));
  EXPECT_TRUE(seam::logged("missing: port 0123456789A"));
  EXPECT_TRUE(seam::logged("missing: srv: command 0x0077 (header 00770000)"));
}

TEST_F(Svc, OutputDebugString) {
  std::string text(1000, 'x');
  std::memcpy(memory::ptr(kData), text.data(), text.size());
  putString(kData + 0x2000, "hello\0world");
  inThread([](arm::Cpu& c) {
    EXPECT_EQ(svc(c, SvcId::OutputDebugString, {kData, 1000}), 0u);
    EXPECT_EQ(svc(c, SvcId::OutputDebugString, {kData + 0x2000, 11}), 0u);
    EXPECT_EQ(svc(c, SvcId::OutputDebugString, {kData + 0xFFF0, 0x100}), ResultInvalidPointer);
  });
  EXPECT_TRUE(seam::logged("game: " + std::string(512, 'x')));
  EXPECT_FALSE(seam::logged(std::string(513, 'x')));
  EXPECT_TRUE(seam::logged("game: hello"));
}

TEST_F(Svc, CreateThreadAndTheThreadLimit) {
  const u32 entry = seam::key([](arm::Cpu& t) { seam::sleep(t, 1000000000000LL); });
  inThread([&](arm::Cpu& c) {
    EXPECT_EQ(svc(c, SvcId::CreateThread, {45, entry, 7, 0x0FFFF00F, u32(-2)}), 0u);
    auto t = findObject<Thread>(c.r[1]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, "thread");
    EXPECT_EQ(t->priority, 45);
    EXPECT_EQ(t->cpu.r[0], 7u);
    EXPECT_EQ(t->cpu.r[13], 0x0FFFF008u);
    u32 made = 2;
    while (svc(c, SvcId::CreateThread, {45, entry, 0, 0x0FFFF000, 0}) == 0) ++made;
    EXPECT_EQ(c.r[0], ResultThreadLimit);
    EXPECT_EQ(made, 64u);
  });
  char line[128];
  std::snprintf(line, sizeof line,
                "kernel: thread 2 created, entry %08X, priority 45, stack 0FFFF00F, core -2",
                entry);
  EXPECT_TRUE(seam::logged(line));
}

TEST_F(Svc, SleepAndYield) {
  std::vector<std::string> order;
  seam::thread([&](arm::Cpu& c) {
    order.push_back("a1");
    seam::sleep(c, 0);  // yield: the other thread of equal priority goes first
    order.push_back("a2");
    seam::sleep(c, -5);
    order.push_back("a3");
  });
  seam::thread([&](arm::Cpu& c) {
    order.push_back("b1");
    seam::sleep(c, 0);
    order.push_back("b2");
    // SetThreadPriority gives up the processor but keeps the ready order.
    svc(c, SvcId::SetThreadPriority, {kCurrentThreadHandle, 30});
    order.push_back("b3");
  });
  run(1000);
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "a2", "b2", "b3", "a3"}));
}

TEST_F(Svc, ExitProcessAndBreakStopTheKernel) {
  seam::thread([](arm::Cpu& c) { svc(c, SvcId::ExitProcess); });
  EXPECT_FALSE(run(1000));
  EXPECT_EQ(stopReason(), "the game ended its process (svcExitProcess)");
  seam::shutdown();
  seam::boot();
  seam::thread([](arm::Cpu& c) {
    c.r[15] = 0x00101234;
    svc(c, SvcId::Break, {7});
    ADD_FAILURE() << "Break returned";
  });
  EXPECT_FALSE(run(1000));
  EXPECT_EQ(stopReason().rfind("the game called svcBreak (reason 7) at 00101234\nr0=00000007 ", 0),
            0u)
      << stopReason();
  EXPECT_NE(stopReason().find(" pc=00101234 arm cpsr=00000010"), std::string::npos);
  EXPECT_EQ(g_state->threads[0]->state, ThreadState::Waiting);
}

// A game that calls the kernel for ever without its clock moving would hold its slice for ever;
// with a stop asked for, its next call gives the processor up and the slice ends.
TEST_F(Svc, AStopRequestEndsAGameThatKeepsCallingTheKernel) {
  u64 calls = 0;
  seam::thread([&](arm::Cpu& c) {
    for (;;) {
      svc(c, SvcId::GetSystemTick);
      if (++calls == 1000) g_gameStopRequest.store(true);
    }
  });
  EXPECT_TRUE(run(kTicksPerSecond));
  g_gameStopRequest.store(false);
  EXPECT_EQ(calls, 1000u);
  EXPECT_LT(now(), kTicksPerSecond);
}

}  // namespace
