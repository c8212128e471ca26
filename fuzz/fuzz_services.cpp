// Drives the system services as a hostile game would: each input is a sequence of operations run
// by one game thread (a C++ function behind an engine key, as the kernel tests do): IPC requests
// to any session it holds (service and command chosen by bytes, words from the input with
// addresses biased toward mapped, unmapped and page-straddling ranges), GX commands in the GSP
// shared memory, PICA command lists written into game memory, a few memory and wait system
// calls, time passing (VBlank, HID ticks, command-list completions) and screen read-outs.
// Nothing may touch memory outside what the game mapped, hang, or end the process.
//
// The game thread's fiber is dropped without unwinding when the input ends: its body keeps no
// heap memory across a system call (everything lives in the globals below).
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/arm/engine.h"
#include "core/arm/interpreter.h"
#include "core/kernel/ipc.h"
#include "core/kernel/kernel.h"
#include "core/kernel/options.h"
#include "core/kernel/runner.h"
#include "core/kernel/screens.h"
#include "core/kernel/services/gsp.h"
#include "core/kernel/svc.h"
#include "core/memory.h"
#include "core/pica/register_map.h"

namespace {

using kernel::SvcId;

// The game's memory for a run; holes between the areas make ranges that straddle into
// unmapped pages.
constexpr u32 kStackTop = 0x10000000;
constexpr u32 kData = 0x08000000;  // 0x8000 mapped, a hole of one page, then 0x7000
constexpr u32 kLinear = 0x14000000;
constexpr u32 kLinearSize = 0x100000;
constexpr u32 kGspShared = 0x1E800000;
constexpr u32 kHidShared = 0x1E802000;  // one unmapped page after the GSP block
constexpr u32 kVram = 0x1F000000;
constexpr u32 kDsp = 0x1FF00000;
constexpr u32 kTls = 0x1FF82000;
constexpr u32 kFunctionKey = 0x00100000;

const u32 kBases[] = {
    0,
    0x1000,
    kData,
    kData + 0x100,
    kData + 0x8000,
    kData + 0x9000,
    0x08010000,
    kLinear,
    0x14080000,
    kLinear + kLinearSize,
    kGspShared,
    0x1E801000,
    kHidShared,
    0x1E803000,
    kVram,
    kVram + 0x600000,
    kDsp,
    0x1FF80000,
    kTls,
    kTls + 0x8000,
    kStackTop - 0x10000,
    kStackTop,
    0xFFFFF000,
    0x20000000,
    0x20080000,
    0x18000000,
    0x1FF7F000,
    0x7FFFF000,
};

// Command ids worth hitting, by the name of the session's service.
struct Commands {
  const char* name;
  std::vector<u16> ids;
};
const Commands kCommands[] = {
    {"srv:", {1, 2, 3, 5, 9, 0xA, 0xB}},
    {"err:f", {1, 2}},
    {"cfg:u", {1, 2, 3, 4, 5, 6, 7}},
    {"APT:U", {1, 2, 3, 6, 9, 0xB, 0xC, 0xD, 0xE, 0xF, 0x43, 0x44, 0x4B, 0x4F, 0x50}},
    {"hid:USER", {0xA, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}},
    {"fs:USER",
     {0x801, 0x802, 0x803, 0x804, 0x806, 0x807, 0x808, 0x809, 0x80B, 0x80C, 0x80D, 0x80E, 0x814,
      0x817, 0x818, 0x821, 0x82F, 0x845, 0x849, 0x84C, 0x851, 0x852, 0x861, 0x862, 0x863, 0x868}},
    {"gsp::Gpu",
     {1, 2, 4, 5, 6, 8, 9, 0xB, 0xC, 0x10, 0x13, 0x14, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1E, 0x1F}},
    {"file", {0x802, 0x803, 0x804, 0x805, 0x806, 0x808, 0x809, 0x80A, 0x80B}},
    {"directory", {0x801, 0x802}},
    {"ndm:u", {1, 5, 0x14}},
    {"dlp:SRVR", {0xE}},
    {"dsp::DSP", {1, 2, 3, 7, 0xC, 0xD, 0xE, 0xF, 0x10, 0x11, 0x15, 0x16, 0x1F}},
};

namespace reg = pica::reg;

// PICA registers with side effects, the attribute and index setup, the jump channels, and the
// last register id.
const u16 kRegisters[] = {reg::FOG_LUT_INDEX,
                          reg::FOG_LUT_DATA0,
                          reg::FOG_LUT_DATA7,
                          reg::LIGHTING_LUT_INDEX,
                          reg::LIGHTING_LUT_DATA0,
                          reg::LIGHTING_LUT_DATA7,
                          reg::ATTRIBBUFFERS_LOC,
                          reg::ATTRIBBUFFERS_FORMAT_LOW,
                          reg::ATTRIBBUFFERS_FORMAT_HIGH,
                          reg::attribBufferOffset(0),
                          reg::attribBufferConfig1(0),
                          reg::attribBufferConfig2(0),
                          reg::INDEXBUFFER_CONFIG,
                          reg::NUMVERTICES,
                          reg::DRAWARRAYS,
                          reg::DRAWELEMENTS,
                          reg::FIXEDATTRIB_INDEX,
                          reg::FIXEDATTRIB_DATA0,
                          reg::FIXEDATTRIB_DATA1,
                          reg::FIXEDATTRIB_DATA2,
                          reg::CMDBUF_SIZE0,
                          reg::CMDBUF_SIZE1,
                          reg::CMDBUF_ADDR0,
                          reg::CMDBUF_ADDR1,
                          reg::CMDBUF_JUMP0,
                          reg::CMDBUF_JUMP1,
                          reg::VSH_BOOLUNIFORM,
                          reg::VSH_INTUNIFORM_I0,
                          reg::VSH_FLOATUNIFORM_INDEX,
                          reg::VSH_FLOATUNIFORM_DATA0,
                          reg::VSH_FLOATUNIFORM_DATA7,
                          reg::VSH_CODETRANSFER_INDEX,
                          reg::VSH_CODETRANSFER_DATA0,
                          reg::VSH_OPDESCS_INDEX,
                          reg::VSH_OPDESCS_DATA0,
                          0x2FF};

// The input, read by the game thread.
const u8* g_data = nullptr;
size_t g_size = 0;

u8 byte() {
  if (!g_size) return 0;
  --g_size;
  return *g_data++;
}
u16 half() { return u16(byte() | byte() << 8); }
u32 word() { return u32(half()) | u32(half()) << 16; }

// A word for a command buffer: raw, an address near an area's edge, or a small count.
u32 value() {
  const u8 kind = byte();
  switch (kind & 3) {
    case 0:
      return word();
    case 1: {
      const u32 base = kBases[byte() % std::size(kBases)];
      return base + u32(s32(s16(half())));
    }
    case 2:
      return byte() << (kind >> 5);
    default: {
      // Just short of a page boundary past the base, so that a range runs over it.
      const u32 base = kBases[byte() % std::size(kBases)];
      return base + 0x1000 * (kind >> 4) - (byte() & 0x3F);
    }
  }
}

// Handles the thread holds, by kind.
constexpr int kPool = 24;
u32 g_sessions[kPool];
int g_sessionCount = 0;
u32 g_blocks[8];
int g_blockCount = 0;
u32 g_others[kPool];
int g_otherCount = 0;
u32 g_gspSession = 0;

void remember(u32* pool, int& count, int capacity, u32 handle) {
  for (int i = 0; i < count; ++i)
    if (pool[i] == handle) return;
  if (count < capacity) pool[count++] = handle;
  else pool[handle % capacity] = handle;
}

// Files away every handle a reply carries.
void collectHandles(const u32* reply) {
  for (int i = 2; i < 9; ++i) {
    kernel::Object* o = kernel::getHandle(reply[i]).get();
    if (!o) continue;
    if (o->kind == kernel::kKindSession) remember(g_sessions, g_sessionCount, kPool, reply[i]);
    else if (o->kind == kernel::kKindSharedMemory) remember(g_blocks, g_blockCount, 8, reply[i]);
    else remember(g_others, g_otherCount, kPool, reply[i]);
  }
}

u32* commandBuffer(arm::Cpu& c) { return reinterpret_cast<u32*>(memory::ptr(c.tls + 0x80)); }

u32 svc(arm::Cpu& c, SvcId id, std::initializer_list<u32> args) {
  int i = 0;
  for (u32 a : args) c.r[i++] = a;
  arm::g_env.svc(c, u32(id));
  return c.r[0];
}

void send(arm::Cpu& c, u32 session) {
  svc(c, SvcId::SendSyncRequest, {session});
  collectHandles(commandBuffer(c));
}

// The session to a registered service, through srv:.
u32 openService(arm::Cpu& c, u32 srv, const char* name) {
  u32* b = commandBuffer(c);
  u32 words[2] = {};
  std::memcpy(words, name, std::min<size_t>(std::strlen(name), 8));
  b[0] = 0x00050100;
  b[1] = words[0];
  b[2] = words[1];
  b[3] = u32(std::strlen(name));
  b[4] = 0;
  send(c, srv);
  return b[1] == 0 ? b[3] : 0;
}

u32 connect(arm::Cpu& c, const char* port) {
  std::memset(memory::ptr(kData + 0x7F00), 0, 16);
  std::memcpy(memory::ptr(kData + 0x7F00), port, std::strlen(port));
  if (svc(c, SvcId::ConnectToPort, {0, kData + 0x7F00}) != 0) return 0;
  remember(g_sessions, g_sessionCount, kPool, c.r[1]);
  return c.r[1];
}

// What a game does first: sessions to the services, the GSP and HID blocks mapped.
void setUp(arm::Cpu& c) {
  const u32 srv = connect(c, "srv:");
  connect(c, "err:f");
  for (const char* name :
       {"cfg:u", "APT:U", "hid:USER", "fs:USER", "gsp::Gpu", "ndm:u", "dlp:SRVR", "dsp::DSP"})
    openService(c, srv, name);
  g_gspSession = openService(c, srv, "gsp::Gpu");
  u32* b = commandBuffer(c);
  svc(c, SvcId::CreateEvent, {0, 1});
  const u32 event = c.r[1];
  remember(g_others, g_otherCount, kPool, event);
  b[0] = 0x00130042;
  b[1] = 1;
  b[2] = 0;
  b[3] = event;
  send(c, g_gspSession);
  svc(c, SvcId::MapMemoryBlock, {b[4], kGspShared, 3, 0x10000000});
  const u32 hid = openService(c, srv, "hid:USER");
  b[0] = 0x000A0000;
  send(c, hid);
  svc(c, SvcId::MapMemoryBlock, {b[3], kHidShared, 1, 0x10000000});
  svc(c, SvcId::CreateAddressArbiter, {});
  remember(g_others, g_otherCount, kPool, c.r[1]);
  // The SD card open as archive 1 (as a game's words can easily name it), with a file and a
  // folder in it open, so that file and directory commands are a request away.
  const u32 fs = openService(c, srv, "fs:USER");
  std::memcpy(memory::ptr(kData + 0x100), "/f\0", 3);
  const u32 open[] = {0x080C00C2, 9, 1, 0, 0, 0};
  std::memcpy(b, open, sizeof open);
  send(c, fs);
  const u32 file[] = {0x08030204, 0, 9, 1, 0, 3, 3, 6, 0, 0, 0, 0, kData + 0x100};
  std::memcpy(b, file, sizeof file);
  send(c, fs);
  std::memcpy(memory::ptr(kData + 0x100), "/d\0", 3);
  const u32 folder[] = {0x08090182, 0, 1, 0, 3, 3, 0, 0, kData + 0x100};
  std::memcpy(b, folder, sizeof folder);
  send(c, fs);
  const u32 list[] = {0x080B0102, 1, 0, 3, 1, 0, kData + 0x100};
  std::memcpy(b, list, sizeof list);
  send(c, fs);
}

const Commands* commandsOf(u32 session) {
  auto s = kernel::findObject<kernel::Session>(session);
  if (!s || !s->service) return nullptr;
  const std::string& name = s->service->name;
  for (const Commands& k : kCommands)
    if (name.compare(0, std::strlen(k.name), k.name) == 0) return &k;
  return nullptr;
}

void ipcRequest(arm::Cpu& c) {
  if (!g_sessionCount) return;
  const u32 session = g_sessions[byte() % g_sessionCount];
  const Commands* known = commandsOf(session);
  const u8 pick = byte();
  u32 id = half();
  if (known && pick < 0xE0) id = known->ids[pick % known->ids.size()];
  const u32 words = byte() % 17;
  u32* b = commandBuffer(c);
  b[0] = id << 16 | (words & 0x3F) << 6 | (byte() & 0x3F);
  for (u32 i = 1; i <= words; ++i) b[i] = value();
  send(c, session);
}

// Writes a GX command into a slot of the queue and lets the service run the queue.
void gxCommand(arm::Cpu& c) {
  if (!memory::isRangeMapped(kGspShared, kernel::kGspSharedSize)) return;
  const u32 queue = kGspShared + kernel::kGspCommandQueue;
  const u8 n = 1 + byte() % 3;
  const u8 first = byte();
  for (u32 k = 0; k < n; ++k) {
    u32 w[8];
    const u8 id = byte();
    w[0] = id < 0xF0 ? id % 6 : id;
    for (int i = 1; i < 8; ++i) w[i] = value();
    std::memcpy(memory::ptr(queue + 0x20 + 0x20 * ((first + k) % kernel::kGxSlots)), w, sizeof w);
  }
  const u8 raw = byte();
  memory::write<u8>(queue, raw & 0x80 ? byte() : u8(first % kernel::kGxSlots));
  memory::write<u8>(queue + 1, raw & 0x40 ? byte() : n);
  u32* b = commandBuffer(c);
  b[0] = 0x000C0000;
  send(c, g_gspSession);
}

// A PICA command list written at a chosen place (where it is mapped), then run as a GX command.
void commandList(arm::Cpu& c) {
  const u32 at = value() & ~7u;
  u32 addr = at;
  const u32 commands = 1 + byte() % 16;
  for (u32 k = 0; k < commands; ++k) {
    const u8 r = byte();
    const u32 id = r < 0xF0 ? kRegisters[r % std::size(kRegisters)] : half();
    const u32 extra = byte() % 8;
    const u32 consecutive = byte() & 1;
    const u32 header = id | u32(byte() & 0xF) << 16 | extra << 20 | consecutive << 31;
    if (!memory::isRangeMapped(addr, 8 + 4 * extra)) break;
    // Vertex counts stay small: a draw of a million vertices through a long shader is slow,
    // not wrong, and would read as a hang.
    auto word = [&](u32 i) {
      return id + i * consecutive == reg::NUMVERTICES ? value() & 0x3FF : value();
    };
    memory::write<u32>(addr, word(0));
    memory::write<u32>(addr + 4, header);
    for (u32 i = 0; i < extra; ++i) memory::write<u32>(addr + 8 + 4 * i, word(i + 1));
    addr = (addr + 8 + 4 * extra + 7) & ~7u;
  }
  if (!memory::isRangeMapped(kGspShared, kernel::kGspSharedSize)) return;
  const u32 queue = kGspShared + kernel::kGspCommandQueue;
  const u32 w[8] = {1, at, byte() & 1 ? value() : addr - at, 0, 0, 0, 0, 0};
  std::memcpy(memory::ptr(queue + 0x20), w, sizeof w);
  memory::write<u8>(queue, 0);
  memory::write<u8>(queue + 1, 1);
  u32* b = commandBuffer(c);
  b[0] = 0x000C0000;
  send(c, g_gspSession);
}

// Bytes of the input into mapped game memory (paths, framebuffer infos, queue headers...).
void poke() {
  const u32 at = value();
  const u32 n = byte() % 48;
  if (!memory::isRangeMapped(at, n)) return;
  for (u32 i = 0; i < n; ++i) memory::write<u8>(at + i, byte());
}

// A path for fs:USER at a fixed place the words can point to.
void pokePath() {
  static const char* const kParts[] = {"a",   "/",   ".",        "..", "\\", ":", "b.txt",
                                       "dir", "CON", "\xC3\xA9", "",   " ",  "x."};
  u32 at = kData + 0x100 + 0x100 * (byte() & 3);
  const u32 end = at + 0xF0;
  const bool wide = byte() & 1;
  for (u32 k = byte() % 8; k > 0; --k) {
    for (const char* p = kParts[byte() % std::size(kParts)]; *p && at + 2 < end; ++p) {
      if (wide) memory::write<u16>(at, u8(*p)), at += 2;
      else memory::write<u8>(at++, u8(*p));
    }
  }
  if (wide) memory::write<u16>(at, 0);
  else memory::write<u8>(at, 0);
}

void systemCall(arm::Cpu& c) {
  auto any = [&] {
    const u8 k = byte();
    if (k < 0x40 && g_otherCount) return g_others[k % g_otherCount];
    if (k < 0x80 && g_blockCount) return g_blocks[k % g_blockCount];
    if (k < 0xC0 && g_sessionCount) return g_sessions[k % g_sessionCount];
    return value();
  };
  switch (byte() % 12) {
    case 0: {
      // Sizes stay modest: a commit of gigabytes is the game's right, but not this run's memory.
      const u32 op = byte() % 7 | (byte() & 1 ? kernel::kMemoryLinear : 0);
      const u32 a = value(), b = value();
      svc(c, SvcId::ControlMemory, {op, a, b, value() & 0xFFFFF, 3});
      break;
    }
    case 1:
      svc(c, SvcId::CreateMemoryBlock, {0, value(), value() & 0xFFFFF, 3, 3});
      if (c.r[0] == 0) remember(g_blocks, g_blockCount, 8, c.r[1]);
      break;
    case 2:
      svc(c, SvcId::MapMemoryBlock, {any(), value(), 3, 3});
      break;
    case 3:
      svc(c, SvcId::CloseHandle, {any()});
      break;
    case 4:
      svc(c, SvcId::OutputDebugString, {value(), value()});
      break;
    case 5:
      svc(c, SvcId::ConnectToPort, {0, value()});
      if (c.r[0] == 0) remember(g_sessions, g_sessionCount, kPool, c.r[1]);
      break;
    case 6:
      svc(c, byte() & 1 ? SvcId::GetResourceLimitLimitValues : SvcId::GetResourceLimitCurrentValues,
          {value(), 0, value(), value()});
      break;
    case 7: {
      // Time-outs of at most a few frames, or none (something may still signal).
      const s64 ns = byte() & 0x80 ? -1 : s64(byte()) * 200000;
      svc(c, SvcId::ArbitrateAddress,
          {any(), value(), byte() % 6u, value(), u32(u64(ns)), u32(u64(ns) >> 32)});
      break;
    }
    case 8: {
      const s64 ns = byte() & 0x80 ? -1 : s64(byte()) * 200000;
      svc(c, SvcId::WaitSynchronizationN,
          {u32(u64(ns)), value(), value(), byte() & 1u, u32(u64(ns) >> 32)});
      break;
    }
    case 9:
      svc(c, SvcId::SignalEvent, {any()});
      break;
    case 10:
      svc(c, SvcId::DuplicateHandle, {0, any()});
      if (c.r[0] == 0) remember(g_others, g_otherCount, kPool, c.r[1]);
      break;
    default:
      svc(c, SvcId::CreateEvent, {0, byte() % 3u});
      remember(g_others, g_otherCount, kPool, c.r[1]);
      break;
  }
}

// What the runner does between frames.
void readScreens() {
  std::vector<u32> pixels;
  int w = 0, h = 0;
  readScreen(byte() & 1, pixels, w, h);
  swapCount(byte() & 1);
}

void gameThread(arm::Cpu& c) {
  setUp(c);
  for (int op = 0; op < 200 && g_size; ++op) {
    switch (byte() % 10) {
      case 0:
      case 1:
      case 2:
        ipcRequest(c);
        break;
      case 3:
        gxCommand(c);
        break;
      case 4:
        commandList(c);
        break;
      case 5:
        poke();
        break;
      case 6:
        pokePath();
        break;
      case 7:
        systemCall(c);
        break;
      case 8: {
        // Up to about four frames: VBlanks, HID ticks and command-list completions happen.
        const s64 ns = s64(byte()) * 250000;
        svc(c, SvcId::SleepThread, {u32(ns), u32(u64(ns) >> 32)});
        break;
      }
      default:
        readScreens();
        break;
    }
  }
  svc(c, SvcId::ExitThread, {});
}

fs::path userFolder() {
  static const fs::path dir =
      fs::temp_directory_path() / ("corvala-fuzz-services-" + std::to_string(getpid()));
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  static const arm::FnEntry kTable[] = {{kFunctionKey, &gameThread}};
  static bool once = [] {
    arm::setFunctions(kTable, 1);
    return memory::init();
  }();
  if (!once) return 0;
  std::error_code ec;
  fs::remove_all(userFolder(), ec);
  fs::create_directories(userFolder(), ec);
  kernel::g_options.dataFolder = userFolder();

  memory::unmapAll();
  kernel::makeState();
  if (!memory::map(kStackTop - 0x10000, 0x10000) || !memory::map(0x1FF80000, 0x2000) ||
      !memory::map(kTls, 0x8000) || !memory::map(kData, 0x8000) ||
      !memory::map(kData + 0x9000, 0x7000) || !memory::map(kVram, 0x600000) ||
      !memory::map(kDsp, 0x80000) || kernel::allocLinear(kLinearSize, 0x1000) != kLinear)
    __builtin_trap();
  kernel::installHooks();
  kernel::registerServices();

  g_data = data;
  g_size = size;
  g_sessionCount = g_blockCount = g_otherCount = 0;
  g_gspSession = 0;
  auto thread = kernel::createThread(kFunctionKey, 0, kStackTop, 0x30, "fuzz");
  for (int i = 0;
       thread && i < 400 && thread->state != kernel::ThreadState::Dead && !kernel::g_state->stopped;
       ++i)
    kernel::run(runner::kFrameTicks);
  thread.reset();

  kernel::freeState();
  kernel::resetServices();
  return 0;
}
