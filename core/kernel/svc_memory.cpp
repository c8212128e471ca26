// The memory system calls and their page bookkeeping: committing, freeing and copying ranges,
// and shared memory blocks.
#include "core/kernel/svc.h"

#include "core/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kernel {

namespace {

constexpr u32 kPage = memory::kPageSize;
constexpr u32 kFixedAreas = 0x1F000000;

u64 roundPage(u64 size) { return (size + kPage - 1) & ~u64(kPage - 1); }

// True when every page of [address, address + size) is either not mapped or was freed by the
// game (freed memory stays mapped but is the game's to commit again).
bool rangeFree(u32 address, u64 size) {
  for (u64 a = address & ~u64(kPage - 1); a < u64(address) + size; a += kPage)
    if (memory::isMapped(u32(a)) && !g_state->freedPages.count(u32(a >> 12))) return false;
  return true;
}

// The range is in use again; pages taken back from the freed ones start zeroed, as fresh
// memory does.
void takeRange(u32 address, u64 size) {
  auto& freed = g_state->freedPages;
  if (freed.empty()) return;
  for (u64 a = address & ~u64(kPage - 1); a < u64(address) + size; a += kPage)
    if (freed.erase(u32(a >> 12))) std::memset(memory::ptr(u32(a)), 0, kPage);
}

// Checks a range the game wants mapped: page aligned, never page 0, inside the
// 4 GiB space. Returns 0 or the result to answer.
u32 checkNewRange(u32 address, u64 size) {
  if (address & (kPage - 1)) return ResultMisalignedAddress;
  if (address == 0 || u64(address) + size > (u64(1) << 32)) return ResultInvalidAddress;
  return 0;
}

}  // namespace

void svcControlMemory(arm::Cpu& c) {
  const u32 opWord = c.r[0];
  const u32 op = opWord & kMemoryOperation;
  const bool linear = (opWord & kMemoryLinear) != 0;
  const u64 size = roundPage(c.r[3]);
  switch (op) {
    case kMemoryFree: {
      const u32 address = c.r[1];
      // Remember which mapped pages the game gave back, so that it may commit them again;
      // never the fixed areas from VRAM up (DSP memory, configuration, thread-local storage).
      // Only pages that were in use count as given back: freeing memory never committed must
      // not make room for more.
      // Freed pages keep their contents, but no more of them than the commit limit: past it
      // the host takes their memory back (they read zero), so that committing and freeing at
      // ever new addresses cannot grow the process.
      u64 released = 0;
      if (!(address & (kPage - 1)) && u64(address) + size <= kFixedAreas) {
        const bool keep = u64(g_state->freedPages.size()) * kPage + size <= kCommitLimit;
        u64 runStart = 0, runEnd = 0;
        auto endRun = [&] {
          if (!keep && runEnd > runStart) memory::discard(u32(runStart), u32(runEnd - runStart));
          runStart = runEnd = 0;
        };
        for (u64 a = address; a < u64(address) + size; a += kPage) {
          if (memory::isMapped(u32(a)) && g_state->freedPages.insert(u32(a >> 12)).second) {
            released += kPage;
            if (runEnd != a) {
              endRun();
              runStart = a;
            }
            runEnd = a + kPage;
          }
        }
        endRun();
      }
      if (address >= kLinearStart && address < kLinearEnd) freeLinear(address);
      g_state->committedBytes -= std::min(g_state->committedBytes, released);
      c.r[0] = 0;
      return;
    }
    case kMemoryCommit: {
      // The resource limit GetResourceLimit reports holds.
      if (size == 0 || size > 0xFFFFFFFFu || g_state->committedBytes + size > kCommitLimit) {
        c.r[0] = ResultOutOfMemory;
        return;
      }
      u32 address = c.r[1];
      if (linear && address == 0) {
        address = allocLinear(u32(size), kPage);
        if (address == 0) {
          c.r[0] = ResultOutOfMemory;
          return;
        }
      } else {
        if (address == 0) {
          c.r[0] = ResultOutOfMemory;
          return;
        }
        if (u32 bad = checkNewRange(address, size)) {
          c.r[0] = bad;
          return;
        }
        // Committing over memory that is already in use would wipe it.
        if (!rangeFree(address, size)) {
          c.r[0] = ResultInvalidAddressState;
          return;
        }
      }
      if (!memory::map(address, u32(size))) {
        c.r[0] = ResultOutOfMemory;
        return;
      }
      takeRange(address, size);
      std::memset(memory::ptr(address), 0, size);
      g_state->committedBytes += size;
      c.r[0] = 0;
      c.r[1] = address;
      return;
    }
    case kMemoryMap: {  // an alias in the real kernel; a copy here
      logMissing("svcControlMemory MAP (memory alias, copied instead)");
      const u32 dst = c.r[1], src = c.r[2];
      if (u32 bad = checkNewRange(dst, size)) {
        c.r[0] = bad;
        return;
      }
      if (!memory::isRangeMapped(src, size)) {
        c.r[0] = ResultInvalidAddress;
        return;
      }
      if (!rangeFree(dst, size)) {
        c.r[0] = ResultInvalidAddressState;
        return;
      }
      // The copy is new host memory that no commit counted.
      if (g_state->extraBytes + size > kExtraMemoryLimit) {
        c.r[0] = ResultOutOfMemory;
        return;
      }
      if (size != 0 && !memory::map(dst, u32(size))) {
        c.r[0] = ResultOutOfMemory;
        return;
      }
      g_state->extraBytes += size;
      takeRange(dst, size);
      std::memmove(memory::ptr(dst), memory::ptr(src), size);
      c.r[0] = 0;
      return;
    }
    case kMemoryUnmap:
      logMissing("svcControlMemory UNMAP");
      c.r[0] = 0;
      return;
    case kMemoryProtect:
      c.r[0] = 0;
      return;
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "svcControlMemory op %u", opWord);
      logMissing(text);
      c.r[0] = ResultInvalidMemoryOp;
      return;
    }
  }
}

void svcMapMemoryBlock(arm::Cpu& c) {
  auto block = objectOrInvalid<SharedMemory>(c, c.r[0]);
  if (!block) return;
  u32 address = c.r[1];
  if (address == 0 && block->address != 0) {
    address = block->address;
    c.r[1] = address;
  }
  if (block->address == 0) {
    if (u32 bad = checkNewRange(address, block->size)) {
      c.r[0] = bad;
      return;
    }
    // A block laid over memory the game already uses would share it by surprise.
    if (!rangeFree(address, block->size)) {
      c.r[0] = ResultInvalidAddressState;
      return;
    }
    const u64 size = roundPage(block->size);
    if (g_state->extraBytes + size > kExtraMemoryLimit) {
      c.r[0] = ResultOutOfMemory;
      return;
    }
    if (block->size != 0 && !memory::map(address, block->size)) {
      c.r[0] = ResultOutOfMemory;
      return;
    }
    g_state->extraBytes += size;
    takeRange(address, block->size);
    block->address = address;
  } else if (block->address != address) {
    logMissing("svcMapMemoryBlock of a block already mapped elsewhere");
  }
  log("kernel: memory block '%s' (%X bytes) mapped at %08X", block->name.c_str(), block->size,
      address);
  c.r[0] = 0;
}

void svcCreateMemoryBlock(arm::Cpu& c) {
  const u32 address = c.r[1], size = c.r[2];
  if (address == 0) {
    logMissing("svcCreateMemoryBlock without an address");
  } else if (!memory::isRangeMapped(address, size)) {
    // Services write into the block; it must lie in the game's memory.
    c.r[0] = ResultInvalidAddress;
    return;
  }
  auto block = std::make_shared<SharedMemory>(size, "memory block");
  block->address = address;
  if (handleRoom()) block->charge = chargeObject(kKindSharedMemory);
  if (!block->charge) {
    c.r[0] = ResultLimitReached;
    return;
  }
  c.r[0] = 0;
  c.r[1] = addHandle(block);
}

// Unmapping leaves the block where it is.
void svcUnmapMemoryBlock(arm::Cpu& c) { c.r[0] = 0; }

}  // namespace kernel
