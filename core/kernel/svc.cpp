// System calls: arguments from the game registers, results back into them.
#include "core/kernel/kernel.h"

#include "core/host/fiber.h"

#include "core/arm/engine.h"
#include "core/kernel/ipc.h"
#include "core/memory.h"
#include "core/util/saturate.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kernel {

namespace {

constexpr u32 kPage = 0x1000;
constexpr u32 kLinearStart = 0x14000000;
constexpr u32 kLinearEnd = 0x1C000000;
constexpr u32 kFixedAreas = 0x1F000000;
// The 3DS kernel takes at most this many handles in one wait.
constexpr u32 kMaxWaitHandles = 256;
// Resource-limit queries name at most this many resources at once.
constexpr u32 kMaxResourceQuery = 256;

const u64 kLimits[10] = {0x18, 0x04000000, 0x20, 0x20, 0x20, 8, 8, 0x10, 2, 0};

struct Arbiter : Object {
  Arbiter() : Object(kKindArbiter, "arbiter") {}
};

Thread* self() { return g_state->current; }

s64 s64From(u32 lo, u32 hi) { return s64((u64(hi) << 32) | lo); }

u64 roundPage(u64 size) { return (size + kPage - 1) & ~u64(kPage - 1); }

u8* host(u32 address) { return memory::g_base + address; }

u32 rd32(u32 address) {
  u32 v;
  std::memcpy(&v, host(address), 4);
  return v;
}

void wr32(u32 address, u32 v) { std::memcpy(host(address), &v, 4); }

void wr64(u32 address, u64 v) { std::memcpy(host(address), &v, 8); }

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
    if (freed.erase(u32(a >> 12))) std::memset(host(u32(a)), 0, kPage);
}

// Checks a range the game wants mapped: page aligned, never page 0, inside the
// 4 GiB space. Returns 0 or the result to answer.
u32 checkNewRange(u32 address, u64 size) {
  if (address & (kPage - 1)) return ResultMisalignedAddress;
  if (address == 0 || u64(address) + size > (u64(1) << 32)) return ResultInvalidAddress;
  return 0;
}

void yieldCurrent() {
  Thread* t = self();
  t->state = kReady;
  t->readySequence = ++g_state->readySequence;
  host::switchToFiber(g_state->schedulerFiber);
}

void controlMemory(arm::Cpu& c) {
  const u32 opWord = c.r[0];
  const u32 op = opWord & 0xFF;
  const bool linear = (opWord & 0x10000) != 0;
  const u64 size = roundPage(c.r[3]);
  switch (op) {
    case 1: {  // free
      const u32 address = c.r[1];
      // Remember which mapped pages the game gave back, so that it may commit them again;
      // never the fixed areas from VRAM up (DSP memory, configuration, thread-local storage).
      if (!(address & (kPage - 1)) && u64(address) + size <= kFixedAreas) {
        for (u64 a = address; a < u64(address) + size; a += kPage)
          if (memory::isMapped(u32(a))) g_state->freedPages.insert(u32(a >> 12));
      }
      if (address >= kLinearStart && address < kLinearEnd) freeLinear(address);
      g_state->committedBytes -= std::min(g_state->committedBytes, size);
      c.r[0] = 0;
      return;
    }
    case 3: {  // commit
      if (size == 0 || size > 0xFFFFFFFFu) {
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
      std::memset(host(address), 0, size);
      g_state->committedBytes += size;
      c.r[0] = 0;
      c.r[1] = address;
      return;
    }
    case 4: {  // map (an alias in the real kernel; a copy here)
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
      if (size != 0 && !memory::map(dst, u32(size))) {
        c.r[0] = ResultOutOfMemory;
        return;
      }
      takeRange(dst, size);
      std::memmove(host(dst), host(src), size);
      c.r[0] = 0;
      return;
    }
    case 5:
      logMissing("svcControlMemory UNMAP");
      c.r[0] = 0;
      return;
    case 6:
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

void mapMemoryBlock(arm::Cpu& c) {
  auto block = findObject<SharedMemory>(c.r[0]);
  if (!block) {
    c.r[0] = ResultInvalidHandle;
    return;
  }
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
    if (block->size != 0 && !memory::map(address, block->size)) {
      c.r[0] = ResultOutOfMemory;
      return;
    }
    takeRange(address, block->size);
    block->address = address;
  } else if (block->address != address) {
    logMissing("svcMapMemoryBlock of a block already mapped elsewhere");
  }
  log("kernel: memory block '%s' (%X bytes) mapped at %08X", block->name.c_str(), block->size,
      address);
  c.r[0] = 0;
}

void arbitrateAddress(arm::Cpu& c) {
  auto object = getHandle(c.r[0]);
  if (!object || object->kind != kKindArbiter) {
    c.r[0] = ResultInvalidHandle;
    return;
  }
  const u32 address = c.r[1], type = c.r[2];
  const s32 value = s32(c.r[3]);
  const s64 timeout = s64From(c.r[4], c.r[5]);
  c.r[0] = 0;
  if (type > 4) {
    c.r[0] = ResultInvalidArbitration;
    return;
  }
  if (type == 0) {
    std::vector<Thread*> chosen;
    for (auto& t : g_state->threads)
      if (t->state == kWaiting && t->waitReason == kWaitArbiter && t->arbiter == object.get() &&
          t->arbiterAddress == address)
        chosen.push_back(t.get());
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](Thread* a, Thread* b) { return a->priority < b->priority; });
    std::size_t n = value < 0 ? chosen.size() : std::min(chosen.size(), std::size_t(value));
    for (std::size_t i = 0; i < n; ++i) chosen[i]->wake(0, -1);
    recomputeNextEvent();
    return;
  }
  if (!memory::isRangeMapped(address, 4)) {
    c.r[0] = ResultInvalidPointer;
    return;
  }
  const s32 v = s32(rd32(address));
  if (v >= value) return;
  if (type == 2 || type == 4) wr32(address, u32(v) - 1);  // wraps like the hardware
  Thread* t = self();
  t->waitReason = kWaitArbiter;
  t->arbiter = object.get();
  t->arbiterAddress = address;
  // The wait keeps the arbiter alive; nothing owned stays on this stack while it blocks.
  t->waited.push_back(std::move(object));
  t->wakeTick =
      (type >= 3 && timeout >= 0) ? saturatingAdd(now(), ticksFromNanoseconds(timeout)) : ~u64(0);
  blockCurrent(t);
  c.r[0] = t->waitResult;
}

void waitN(arm::Cpu& c, u32 listAddress, u32 count, bool waitAll, s64 timeout) {
  const s32 n = s32(count);
  // On the stack: a wait may never end, and the fiber is never unwound.
  std::array<u32, kMaxWaitHandles> handles;
  if (n > 0) {
    if (u32(n) > kMaxWaitHandles) {
      c.r[0] = ResultOutOfRange;
      return;
    }
    if (!memory::isRangeMapped(listAddress, u64(n) * 4)) {
      c.r[0] = ResultInvalidPointer;
      return;
    }
    std::memcpy(handles.data(), host(listAddress), std::size_t(n) * 4);
  }
  WaitResult w = waitSynchronization(handles.data(), n, waitAll, timeout);
  c.r[0] = w.result;
  if (w.hasIndex) c.r[1] = u32(w.index);
}

void resourceLimitValues(arm::Cpu& c, bool current) {
  const u32 values = c.r[0], names = c.r[2], count = c.r[3];
  if (count > kMaxResourceQuery) {
    c.r[0] = ResultOutOfRange;
    return;
  }
  if (!memory::isRangeMapped(values, u64(count) * 8) ||
      !memory::isRangeMapped(names, u64(count) * 4)) {
    c.r[0] = ResultInvalidPointer;
    return;
  }
  for (u32 i = 0; i < count; ++i) {
    const u32 resource = rd32(names + i * 4);
    u64 v = 0;
    if (!current) {
      v = resource < 10 ? kLimits[resource] : 0;
    } else if (resource == 1) {
      v = g_state->committedBytes;
    } else if (resource == 2) {
      v = u64(std::count_if(g_state->threads.begin(), g_state->threads.end(),
                            [](auto& t) { return t->state != kDead; }));
    }
    wr64(values + i * 8, v);
  }
  c.r[0] = 0;
}

}  // namespace

void log(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  logf("%s", text);
}

void logMissing(const char* text) {
  if (!g_state) return;
  int& count = g_state->missing[text];
  if (count == 0) log("missing: %s", text);
  // A game may ask in a loop for as long as it runs: the count stops at its largest value.
  if (count < INT_MAX) ++count;
}

void handleSvc(arm::Cpu& c, u32 number) {
  if (!g_state || !g_state->current) return;
  switch (number) {
    case 0x01:
      controlMemory(c);
      return;
    case 0x03:
      stop("the game ended its process (svcExitProcess)");
      return;
    case 0x08: {
      const s32 priority = s32(c.r[0]);
      const u32 entry = c.r[1], argument = c.r[2], stackTop = c.r[3];
      const s32 core = s32(c.r[4]);
      auto t = createThread(entry, argument, stackTop, priority, "thread");
      if (!t) {
        c.r[0] = ResultThreadLimit;
        return;
      }
      log("kernel: thread %u created, entry %08X, priority %d, stack %08X, core %d", t->id, entry,
          priority, stackTop, core);
      c.r[0] = 0;
      c.r[1] = addHandle(t);
      return;
    }
    case 0x09:
      exitCurrentThread();
    case 0x0A: {
      const s64 ns = s64From(c.r[0], c.r[1]);
      Thread* t = self();
      if (ns <= 0) {
        yieldCurrent();
      } else {
        t->waitReason = kWaitSleep;
        t->wakeTick = saturatingAdd(now(), ticksFromNanoseconds(ns));
        blockCurrent(t);
      }
      return;
    }
    case 0x0B: {
      auto t = findObject<Thread>(c.r[1]);
      if (!t) {
        c.r[0] = ResultInvalidHandle;
        return;
      }
      c.r[0] = 0;
      c.r[1] = u32(t->priority);
      return;
    }
    case 0x0C: {
      auto t = findObject<Thread>(c.r[0]);
      if (!t) {
        c.r[0] = ResultInvalidHandle;
        return;
      }
      t->priority = s32(c.r[1]);
      t.reset();
      c.r[0] = 0;
      self()->state = kReady;
      host::switchToFiber(g_state->schedulerFiber);
      return;
    }
    case 0x13: {
      auto m = std::make_shared<Mutex>("mutex");
      if (c.r[1] != 0) m->acquire(self());
      c.r[0] = 0;
      c.r[1] = addHandle(m);
      return;
    }
    case 0x14: {
      auto m = findObject<Mutex>(c.r[0]);
      if (!m) {
        c.r[0] = ResultInvalidHandle;
        return;
      }
      c.r[0] = releaseMutex(*m, self());
      return;
    }
    case 0x15: {
      auto s = std::make_shared<Semaphore>(s32(c.r[1]), s32(c.r[2]), "semaphore");
      c.r[0] = 0;
      c.r[1] = addHandle(s);
      return;
    }
    case 0x16: {
      auto s = findObject<Semaphore>(c.r[1]);
      if (!s) {
        c.r[0] = ResultInvalidHandle;
        return;
      }
      const s32 previous = s->count;
      s->count = s32(u32(s->count) + c.r[2]);
      recheckWaiters(s.get());
      c.r[0] = 0;
      c.r[1] = u32(previous);
      return;
    }
    case 0x17: {
      const u32 resetType = c.r[1];
      auto e = std::make_shared<Event>(resetType, "event");
      const u32 handle = addHandle(e);
      char name[48];
      std::snprintf(name, sizeof name, "event %X (reset %u)", handle, resetType);
      e->name = name;
      c.r[0] = 0;
      c.r[1] = handle;
      return;
    }
    case 0x18: {
      auto e = findObject<Event>(c.r[0]);
      if (!e) {
        c.r[0] = ResultInvalidHandle;
        return;
      }
      e->signal();
      c.r[0] = 0;
      return;
    }
    case 0x19: {
      auto e = findObject<Event>(c.r[0]);
      if (!e) {
        c.r[0] = ResultInvalidHandle;
        return;
      }
      e->signalled = false;
      c.r[0] = 0;
      return;
    }
    case 0x1E: {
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
      c.r[0] = 0;
      c.r[1] = addHandle(block);
      return;
    }
    case 0x1F:
      mapMemoryBlock(c);
      return;
    case 0x20:
      c.r[0] = 0;
      return;
    case 0x21:
      c.r[0] = 0;
      c.r[1] = addHandle(std::make_shared<Arbiter>());
      return;
    case 0x22:
      arbitrateAddress(c);
      return;
    case 0x23:
      closeHandle(c.r[0]);
      c.r[0] = 0;
      return;
    case 0x24: {
      const u32 handle = c.r[0];
      const s64 timeout = s64From(c.r[2], c.r[3]);
      const u32 slot = c.tls + 0x1F0;
      if (!memory::isRangeMapped(slot, 4)) {
        c.r[0] = ResultInvalidPointer;
        return;
      }
      const u32 saved = rd32(slot);
      wr32(slot, handle);
      c.r[0] = c.r[2];
      c.r[1] = slot;
      c.r[2] = 1;
      c.r[3] = 0;
      c.r[4] = u32(u64(timeout) >> 32);
      waitN(c, slot, 1, false, timeout);
      wr32(slot, saved);
      return;
    }
    case 0x25:
      waitN(c, c.r[1], c.r[2], c.r[3] != 0, s64From(c.r[0], c.r[4]));
      return;
    case 0x27: {
      auto object = getHandle(c.r[1]);
      if (!object) {
        c.r[0] = ResultInvalidHandle;
        return;
      }
      c.r[0] = 0;
      c.r[1] = addHandle(object);
      return;
    }
    case 0x28: {
      const u64 t = now();
      c.r[0] = u32(t);
      c.r[1] = u32(t >> 32);
      return;
    }
    case 0x29: {
      const u64 t = now();
      c.r[0] = 0;
      c.r[1] = u32(t);
      c.r[2] = u32(t >> 32);
      return;
    }
    case 0x2D: {
      const u32 address = c.r[1];
      std::string name;
      for (u32 i = 0; i < 11; ++i) {
        if (!memory::isRangeMapped(address + i, 1)) {
          c.r[0] = ResultInvalidPointer;
          return;
        }
        const char ch = char(host(address + i)[0]);
        if (ch == 0) break;
        name += ch;
      }
      auto session = connectToPort(name);
      if (!session) {
        logMissing(("port " + name).c_str());
        c.r[0] = ResultPortNotFound;
        return;
      }
      c.r[0] = 0;
      c.r[1] = addHandle(session);
      return;
    }
    case 0x32: {
      // Raw pointers: the handle table keeps the session alive, and a service may stop the
      // kernel, after which this stack is never unwound.
      Session* session = findObject<Session>(c.r[0]).get();
      if (!session) {
        c.r[0] = ResultInvalidHandle;
        return;
      }
      Service* service = session->service.get();
      if (!memory::isRangeMapped(c.tls + 0x80, 0x100)) {
        c.r[0] = ResultInvalidPointer;
        return;
      }
      Request request;
      request.commandBuffer = reinterpret_cast<u32*>(host(c.tls + 0x80));
      request.caller = self();
      if (service) service->handleRequest(request);
      c.r[0] = 0;
      return;
    }
    case 0x35:
      c.r[0] = 0;
      c.r[1] = 0x28;
      return;
    case 0x37: {
      auto object = getHandle(c.r[1]);
      if (!object || object->kind != kKindThread) {
        c.r[0] = ResultInvalidHandle;
        return;
      }
      c.r[0] = 0;
      c.r[1] = static_cast<Thread*>(object.get())->id;
      return;
    }
    case 0x38:
      c.r[0] = 0;
      c.r[1] = addHandle(g_state->resourceLimit);
      return;
    case 0x39:
      resourceLimitValues(c, false);
      return;
    case 0x3A:
      resourceLimitValues(c, true);
      return;
    case 0x3C: {
      char head[96];
      std::snprintf(head, sizeof head, "the game called svcBreak (reason %u) at %08X", c.r[0],
                    c.r[15]);
      char reason[640];
      std::snprintf(reason, sizeof reason, "%s\n%s", head, registerDump(c).c_str());
      stop(reason);
      return;
    }
    case 0x3D: {
      const u32 address = c.r[0];
      const u32 length = std::min<u32>(c.r[1], 512);
      if (!memory::isRangeMapped(address, length)) {
        c.r[0] = ResultInvalidPointer;
        return;
      }
      char text[513];
      std::memcpy(text, host(address), length);
      text[length] = 0;
      log("game: %s", text);
      c.r[0] = 0;
      return;
    }
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "svc 0x%02X", number);
      logMissing(text);
      c.r[0] = ResultSvcNotImplemented;
      return;
    }
  }
}

}  // namespace kernel
