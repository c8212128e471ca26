// The limits a game meets in the kernel: live objects of each kind, handles, committed memory
// and memory made by copies, each refused with its result once reached.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/kernel_seam.h"

namespace {

using namespace kernel;
using seam::svc;

constexpr u32 kData = seam::kData;

class Limits : public ::testing::Test {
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

// The current value of one resource of the limit table, as the game reads it.
u64 currentValue(arm::Cpu& c, u32 resource) {
  memory::write<u32>(kData, resource);
  EXPECT_EQ(svc(c, SvcId::GetResourceLimitCurrentValues, {kData + 0x10, 0, kData, 1}), 0u);
  return memory::read<u64>(kData + 0x10);
}

// The hostile loop: make objects until the kernel says no. Each kind stops at its place in the
// limit table with ResultLimitReached; closing one makes room for exactly one more; an object a
// service hands over does not count.
TEST_F(Limits, ObjectLoopsAreRefusedAtTheKindsLimit) {
  struct Case {
    const char* name;
    SvcId call;
    std::vector<u32> args;
    u32 resource;  // in the limit table
    u32 limit;
  };
  const std::vector<Case> cases = {
      {"events", SvcId::CreateEvent, {0, 1}, 3, 0x20},
      {"mutexes", SvcId::CreateMutex, {0, 0}, 4, 0x20},
      {"semaphores", SvcId::CreateSemaphore, {0, 0, 5}, 5, 8},
      {"memory blocks", SvcId::CreateMemoryBlock, {0, kData, 0x1000, 3, 3}, 7, 0x10},
      {"address arbiters", SvcId::CreateAddressArbiter, {}, 8, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    inThread([&](arm::Cpu& c) {
      auto make = [&] {
        for (size_t i = 0; i < k.args.size(); ++i) c.r[i] = k.args[i];
        arm::g_env.svc(c, u32(k.call));
        return c.r[0];
      };
      u32 made = 0, last = 0, result = 0;
      while (made < 100000 && (result = make()) == 0) {
        last = c.r[1];
        ++made;
      }
      EXPECT_EQ(made, k.limit);
      EXPECT_EQ(result, ResultLimitReached);
      EXPECT_EQ(result, 0xC860180Cu);
      EXPECT_EQ(currentValue(c, k.resource), k.limit);
      // A second handle to one of them is no new object.
      EXPECT_EQ(svc(c, SvcId::DuplicateHandle, {0, last}), 0u);
      const u32 duplicate = c.r[1];
      EXPECT_EQ(svc(c, SvcId::CloseHandle, {last}), 0u);
      EXPECT_EQ(make(), ResultLimitReached);
      // Its last handle closed, the object ends and its place is free again.
      EXPECT_EQ(svc(c, SvcId::CloseHandle, {duplicate}), 0u);
      EXPECT_EQ(currentValue(c, k.resource), k.limit - 1);
      EXPECT_EQ(make(), 0u);
      EXPECT_EQ(make(), ResultLimitReached);
    });
  }
  // Objects services make for themselves are not the game's.
  auto own = std::make_shared<Event>(ResetType::OneShot, "service event");
  EXPECT_NE(addHandle(own), 0u);
  EXPECT_EQ(g_state->objectUse->live[kKindEvent], 0x20u);
}

// The handle loop: at most 4096 handles, then ResultLimitReached from every call that makes one
// (and an error reply from srv:), logged once; closing one makes room again.
TEST_F(Limits, HandleLoopIsRefusedAtTheTablesLimit) {
  registerServices();
  inThread([](arm::Cpu& c) {
    ASSERT_EQ(svc(c, SvcId::CreateEvent, {0, 1}), 0u);
    const u32 event = c.r[1];
    u32 held = u32(g_state->handles.size()), result = 0, last = 0;
    while (held < 100000 && (result = svc(c, SvcId::DuplicateHandle, {0, event})) == 0) {
      last = c.r[1];
      ++held;
    }
    EXPECT_EQ(held, kMaxHandles);
    EXPECT_EQ(result, ResultLimitReached);
    EXPECT_EQ(svc(c, SvcId::GetResourceLimit, {0, kCurrentProcessHandle}), ResultLimitReached);
    EXPECT_EQ(svc(c, SvcId::CreateMutex, {0, 0}), ResultLimitReached);
    EXPECT_EQ(svc(c, SvcId::CreateThread, {30, seam::key(&seam::bodyThread), 0, 0x0FFF0000, 0}),
              ResultLimitReached);
    std::strcpy(reinterpret_cast<char*>(memory::ptr(kData + 0x100)), "srv:");
    EXPECT_EQ(svc(c, SvcId::ConnectToPort, {0, kData + 0x100}), ResultLimitReached);
    // Refused objects took no place in their kind's limit.
    EXPECT_EQ(currentValue(c, 4), 0u);
    EXPECT_EQ(svc(c, SvcId::CloseHandle, {last}), 0u);
    EXPECT_EQ(svc(c, SvcId::ConnectToPort, {0, kData + 0x100}), 0u);
    const u32 srv = c.r[1];
    // srv: answers GetServiceHandle with the limit's result.
    u32* buf = reinterpret_cast<u32*>(memory::ptr(c.tls + 0x80));
    buf[0] = 0x00050100;
    std::memcpy(&buf[1], "srv:\0\0\0\0", 8);
    buf[3] = 4;
    buf[4] = 0;
    EXPECT_EQ(svc(c, SvcId::SendSyncRequest, {srv}), 0u);
    EXPECT_EQ(buf[0], 0x00050040u);
    EXPECT_EQ(buf[1], ResultLimitReached);
    // So does every service command that hands out handles.
    buf[0] = 0x00020000;  // GetNotificationSemaphore
    EXPECT_EQ(svc(c, SvcId::SendSyncRequest, {srv}), 0u);
    EXPECT_EQ(buf[0], 0x00020040u);
    EXPECT_EQ(buf[1], ResultLimitReached);
  });
  EXPECT_EQ(g_state->handles.size(), kMaxHandles);
  EXPECT_EQ(seam::loggedCount("kernel: the game holds 4096 handles, the most a process may"), 1);
}

// Handle numbers come round after 2^28 handles: a number whose handle is still open is passed
// over, and none is 0 or a pseudo-handle.
TEST_F(Limits, HandleNumbersComingRoundSkipLiveOnes) {
  auto a = std::make_shared<Event>(ResetType::OneShot, "a");
  const u32 first = addHandle(a);
  EXPECT_EQ(first, kFirstHandle);
  g_state->nextHandle = 0xFFFFFFE2;
  EXPECT_EQ(addHandle(a), 0xFFFFFFE2u);
  EXPECT_EQ(addHandle(a), 0xFFFFFFF2u);
  // Past the top: kFirstHandle is still open, so the next number after it is given.
  EXPECT_EQ(addHandle(a), kFirstHandle + kHandleStep);
  EXPECT_TRUE(closeHandle(kFirstHandle + kHandleStep));
  EXPECT_EQ(getHandle(first), a);
  EXPECT_EQ(addHandle(a), kFirstHandle + 2 * kHandleStep);
}

// The memory loop: commits stop at the limit GetResourceLimit reports, freeing what was never
// committed makes no room, and committing and freeing at ever new addresses keeps the freed
// pages' memory within the limit too (past it they read zero, their memory given back).
TEST_F(Limits, MemoryCommitsStopAtTheResourceLimit) {
  inThread([](arm::Cpu& c) {
    memory::write<u32>(kData, 1);
    ASSERT_EQ(svc(c, SvcId::GetResourceLimitLimitValues, {kData + 0x10, 0, kData, 1}), 0u);
    const u64 limit = memory::read<u64>(kData + 0x10);
    EXPECT_EQ(limit, kCommitLimit);
    constexpr u32 kChunk = 0x00400000;
    u32 committed = 0, result = 0;
    u32 address = 0x09000000;
    while (committed < 1000 &&
           (result = svc(c, SvcId::ControlMemory, {kMemoryCommit, address, 0, kChunk})) == 0) {
      address += kChunk;
      ++committed;
    }
    EXPECT_EQ(u64(committed) * kChunk, limit);
    EXPECT_EQ(result, ResultOutOfMemory);
    EXPECT_EQ(currentValue(c, 1), limit);
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit | kMemoryLinear, 0, 0, 0x1000}),
              ResultOutOfMemory);
    // Nothing committed there: no room made.
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryFree, 0x01000000, 0, kChunk}), 0u);
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit, address, 0, 0x1000}), ResultOutOfMemory);
    // Free everything (freed memory keeps its contents), then commit and free at new addresses,
    // again and again: past a limit's worth of freed pages, freed pages read zero.
    memory::write<u32>(0x09000000, 0xABCD);
    EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryFree, 0x09000000, 0, u32(limit)}), 0u);
    EXPECT_EQ(currentValue(c, 1), 0u);
    EXPECT_EQ(memory::read<u32>(0x09000000), 0xABCDu);
    for (int round = 0; round < 3; ++round) {
      const u32 at = 0x10000000 + u32(round) * u32(limit);
      ASSERT_EQ(svc(c, SvcId::ControlMemory, {kMemoryCommit, at, 0, u32(limit)}), 0u) << round;
      memory::write<u32>(at, 0xABCD);
      EXPECT_EQ(svc(c, SvcId::ControlMemory, {kMemoryFree, at, 0, u32(limit)}), 0u);
      EXPECT_EQ(currentValue(c, 1), 0u);
      EXPECT_EQ(memory::read<u32>(at), 0u) << round;
      EXPECT_TRUE(memory::isMapped(at)) << round;
    }
    EXPECT_EQ(memory::read<u32>(0x09000000), 0xABCDu);
    // Copies by ControlMemory MAP make new memory too, within a limit of their own.
    u32 copies = 0;
    while (copies < 1000 &&
           (result = svc(c, SvcId::ControlMemory,
                         {kMemoryMap, 0x20000000 + copies * kChunk, 0x10000000, kChunk})) == 0)
      ++copies;
    EXPECT_EQ(u64(copies) * kChunk, kExtraMemoryLimit);
    EXPECT_EQ(result, ResultOutOfMemory);
  });
}

}  // namespace
