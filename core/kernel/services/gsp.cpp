// The gsp::Gpu service: its state, shared memory, interrupts, VBlank, screens and IPC commands.
#include "core/kernel/services/gsp.h"

#include <algorithm>
#include <cstring>

#include "core/kernel/boot.h"
#include "core/kernel/runner.h"
#include "core/kernel/screens.h"
#include "core/memory.h"
#include "core/pica/hw_renderer.h"
#include "core/pica/queue.h"
#include "core/pica/regs.h"
#include "core/pica/texture.h"

namespace kernel {

// Answers the game's graphics service requests and turns its framebuffers into pictures. Requests
// go from handleRequest through kGspCommands to a handler, which works on the shared g_gsp and
// writes its reply into the command buffer. Beside them, a periodic timer started by makeGsp runs
// onVBlank, which latches framebuffers posted in shared memory and then raises the two screen
// interrupts through pushInterrupt. setBufferSwap fills the same latches directly, and readScreen
// converts whatever is latched into upright rows. All of this depends on makeGsp having created
// g_gsp.
std::unique_ptr<GspState> g_gsp;

namespace {

constexpr u32 kRelayEntries = 52;
constexpr u32 kResultRegistered = 0x00002A07;

void noteBadBuffer(const char* what, u32 addr, u64 size) {
  // Register reads and writes share this count; after eight messages in one run of the program
  // further ones are dropped silently.
  static int budget = 8;
  if (budget <= 0) return;
  --budget;
  logf("gsp: %s at %08X (%llX bytes) lies outside the game's memory; skipped", what, addr,
       static_cast<unsigned long long>(size));
}

// Latches the framebuffer the game posted for one screen, if it posted one.
void latchSwap(u32 base, int screen) {
  const u32 info = base + kGspFramebufferInfo + 0x40 * screen;
  if (!memory::read<u8>(info + 1)) return;
  // Each screen's block is 0x40 bytes: byte 0 picks one of two 0x1C-byte entries, at 0x04 or 0x20,
  // and byte 1 says a new one is posted. An index of 1 selects 0x20; just the lowest bit counts.
  const u32 entry = info + (memory::read<u8>(info) & 1 ? 0x20 : 0x04);
  FramebufferLatch& fb = g_gsp->framebuffers[screen];
  fb.leftAddress = memory::read<u32>(entry + 0x04);
  fb.rightAddress = memory::read<u32>(entry + 0x08);
  fb.stride = memory::read<u32>(entry + 0x0C);
  fb.format = memory::read<u32>(entry + 0x10);
  fb.valid = 1;
  // The flag is cleared once the fields are copied, so each posted framebuffer is latched and
  // counted once.
  memory::write<u8>(info + 1, 0);
  ++(screen ? g_gsp->bottomSwaps : g_gsp->topSwaps);
}

class Gsp : public Service {
 public:
  Gsp() : Service("gsp::Gpu") {}
  void handleRequest(Request& request) override;
  const char* commandName(u32 id) const override;

  void writeHwRegs(Request& request);
  void readHwRegs(Request& request);
  void setBufferSwap(Request& request);
  void triggerCmdReqQueue(Request& request);
  void registerInterruptRelayQueue(Request& request);
  void unregisterInterruptRelayQueue(Request& request);
  void importDisplayCaptureInfo(Request& request);
  void acknowledge(Request& request);
};

// WriteHWRegs, and WriteHWRegsWithMask without its mask.
void Gsp::writeHwRegs(Request& request) {
  u32* buf = request.commandBuffer;
  // The check gets the byte count the copy will really read, already limited to the register area,
  // rather than the raw size from the request.
  if (!checkGameBuffer(*this, request, buf[4], hwRegsWriteBytes(buf[1], buf[2]))) return;
  kernel::writeHwRegs(buf[1], buf[2], buf[4]);
  reply(request, 1, 0, 0);
}

void Gsp::readHwRegs(Request& request) {
  u32* buf = request.commandBuffer;
  // The reply goes to the caller's static buffer 0; its size is in the descriptor before it.
  const u32 dest = staticBuffer0(request);
  // Stays 0 when there is no calling thread or its descriptor cannot be read, and then
  // hwRegsReadBytes gives 0 and nothing is copied.
  u32 destSize = 0;
  const u32 tls = request.caller ? request.caller->cpu.tls : 0;
  if (tls && memory::isRangeMapped(tls + 0x180, 4)) destSize = memory::read<u32>(tls + 0x180) >> 14;
  const u32 size = buf[2];
  if (!checkGameBuffer(*this, request, dest, hwRegsReadBytes(size, destSize))) return;
  kernel::readHwRegs(buf[1], size, dest, destSize);
  reply(request, 1, 2, 0);
  // Puts the size back in the bits from 14 up, where the descriptor above had it: a size of 4
  // gives 0x10002. Here size is what the game asked for, not the possibly smaller amount copied.
  buf[2] = size << 14 | 2;
  buf[3] = dest;
}

void Gsp::setBufferSwap(Request& request) {
  u32* buf = request.commandBuffer;
  kernel::setBufferSwap(buf[1], buf[3], buf[4], buf[5], buf[6]);
  reply(request, 1, 0, 0);
}

void Gsp::triggerCmdReqQueue(Request& request) {
  processGxQueue();
  reply(request, 1, 0, 0);
}

void Gsp::registerInterruptRelayQueue(Request& request) {
  if (refuseForHandles(request, 1)) return;
  u32* buf = request.commandBuffer;
  // buf[3] brings the event's handle but is also a word of the reply, so it has to be looked up
  // before the reply is written. While no event is stored, pushInterrupt does nothing.
  g_gsp->interruptEvent = findObject<Event>(buf[3]);
  reply(request, 2, 2, kResultRegistered);
  buf[2] = 0;
  buf[3] = 0;
  buf[4] = addHandle(g_gsp->memory);
}

void Gsp::unregisterInterruptRelayQueue(Request& request) {
  g_gsp->interruptEvent.reset();
  reply(request, 1, 0, 0);
}

void Gsp::importDisplayCaptureInfo(Request& request) {
  u32* buf = request.commandBuffer;
  reply(request, 9, 0, 0);
  for (int s = 0; s < 2; ++s) {
    const FramebufferLatch& fb = g_gsp->framebuffers[s];
    // Screen 0 fills words 2 to 5 and screen 1 words 6 to 9, which with the result make the nine
    // words announced above. Format comes before stride here, unlike in the latch.
    buf[2 + 4 * s] = fb.leftAddress;
    buf[3 + 4 * s] = fb.rightAddress;
    buf[4 + 4 * s] = fb.format;
    buf[5 + 4 * s] = fb.stride;
  }
}

// Commands with nothing to do here: success alone.
void Gsp::acknowledge(Request& request) { reply(request, 1, 0, 0); }

constexpr Command<Gsp> kGspCommands[] = {
    {0x0001, "WriteHWRegs", &Gsp::writeHwRegs},
    {0x0002, "WriteHWRegsWithMask", &Gsp::writeHwRegs},
    {0x0004, "ReadHWRegs", &Gsp::readHwRegs},
    {0x0005, "SetBufferSwap", &Gsp::setBufferSwap},
    {0x0008, "FlushDataCache", &Gsp::acknowledge},
    {0x0009, "InvalidateDataCache", &Gsp::acknowledge},
    {0x000B, "SetLcdForceBlack", &Gsp::acknowledge},
    {0x000C, "TriggerCmdReqQueue", &Gsp::triggerCmdReqQueue},
    {0x0010, "SetAxiConfigQoSMode", &Gsp::acknowledge},
    {0x0013, "RegisterInterruptRelayQueue", &Gsp::registerInterruptRelayQueue},
    {0x0014, "UnregisterInterruptRelayQueue", &Gsp::unregisterInterruptRelayQueue},
    {0x0016, "AcquireRight", &Gsp::acknowledge},
    {0x0017, "ReleaseRight", &Gsp::acknowledge},
    {0x0018, "ImportDisplayCaptureInfo", &Gsp::importDisplayCaptureInfo},
    {0x0019, "SaveVramSysArea", &Gsp::acknowledge},
    {0x001A, "RestoreVramSysArea", &Gsp::acknowledge},
    {0x001E, "SetInternalPriorities", &Gsp::acknowledge},
    {0x001F, "StoreDataCache", &Gsp::acknowledge},
};
// Two entries with the same id stop the build here.
static_assert(uniqueCommandIds(kGspCommands));

void Gsp::handleRequest(Request& request) {
  if (!dispatchCommand(*this, kGspCommands, request)) replyUnknown(request, 1);
}

const char* Gsp::commandName(u32 id) const { return commandNameIn(kGspCommands, id); }

}  // namespace

std::shared_ptr<Service> makeGsp() {
  // The state has to exist before the lines below fill it and before the timer can call onVBlank.
  // A second call replaces the earlier state.
  g_gsp = std::make_unique<GspState>();
  g_gsp->memory = makeSharedMemory(kGspSharedSize, "GSP shared memory");
  pica::resetGpuState();
  addPeriodicTimer(runner::kFrameTicks, onVBlank);
  return std::make_shared<Gsp>();
}

u32 gspSharedAddress() {
  if (!g_gsp || !g_gsp->memory) return 0;
  const u32 addr = g_gsp->memory->address;
  // Callers take 0 to mean that the game has not mapped the block; the whole range is checked, so
  // they can use any offset inside it.
  return addr && memory::isRangeMapped(addr, kGspSharedSize) ? addr : 0;
}

void pushInterrupt(u32 id) {
  const u32 base = gspSharedAddress();
  if (!base || !g_gsp->interruptEvent) return;
  // The game owns these bytes: an index past the entries is taken modulo their number.
  const u32 index = memory::read<u8>(base);
  const u32 count = memory::read<u8>(base + 1);
  if (count < kRelayEntries) {
    // The entries form a ring: with index 50 and count 3 the new one goes to (50 + 3) % 52 = 1.
    // The entry is written before the count that makes it visible is raised.
    memory::write<u8>(base + 0x0C + (index + count) % kRelayEntries, u8(id));
    memory::write<u8>(base + 1, u8(count + 1));
    memory::write<u8>(base + 2, 0);
  } else {
    // With all 52 entries taken the interrupt is dropped and byte 2 is set to 1; the next one that
    // fits sets it back to 0. The event is signalled in both cases.
    memory::write<u8>(base + 2, 1);
  }
  g_gsp->interruptEvent->signal();
}

void onVBlank() {
  if (!g_gsp) return;
  pica::trimTextureCache();
  if (const u32 base = gspSharedAddress()) {
    // Latching comes before the interrupts, so a game woken by them finds its posted flags already
    // cleared.
    latchSwap(base, 0);
    latchSwap(base, 1);
  }
  pushInterrupt(kIrqPdc0);
  pushInterrupt(kIrqPdc1);
}

// Takes effect at once instead of at the next VBlank and leaves the counts behind swapCount alone.
// Needs g_gsp to exist.
void setBufferSwap(u32 screen, u32 left, u32 right, u32 stride, u32 format) {
  FramebufferLatch& fb = g_gsp->framebuffers[screen & 1];
  fb.leftAddress = left;
  fb.rightAddress = right;
  fb.stride = stride;
  fb.format = format;
  fb.valid = 1;
}

u64 hwRegsWriteBytes(u32 offset, u32 size) {
  if (offset > 0xFFF) return 0;
  // The size is rounded up to whole words, in 64 bits so that adding 3 cannot wrap, then cut to
  // the words left in the area. Offset 0xFF8 with size 0x20 asks for 8 words, but (0xFFF - 0xFF8)
  // / 4 + 1 = 2 remain, so the result is 8 bytes.
  return 4 * std::min<u64>((u64(size) + 3) / 4, (0xFFF - offset) / 4 + 1);
}

u64 hwRegsReadBytes(u32 size, u32 destSize) {
  // The request rounds up but the buffer rounds down, so no word is written partly outside it:
  // size 10 into 11 bytes gives min(3, 2) = 2 words.
  return 4 * std::min<u64>((u64(size) + 3) / 4, destSize / 4);
}

void writeHwRegs(u32 offset, u32 size, u32 source) {
  const u64 words = hwRegsWriteBytes(offset, size) / 4;
  if (!g_gsp || !words) return;
  // The end is computed in 64 bits because the loop's 32-bit addresses would wrap to 0: two words
  // at 0xFFFFFFFC end at 0x100000004 and are refused, while an end of exactly 0x100000000 passes.
  if (!memory::isRangeMapped(source, words * 4) || u64(source) + words * 4 > (u64(1) << 32))
    return noteBadBuffer("a register write's source", source, words * 4);
  for (u64 k = 0; k < words; ++k) {
    // An unaligned offset is taken down to its word. With the count limited as above, the last
    // word written starts at 0xFFC at most.
    const u32 o = (offset + 4 * u32(k)) & ~3u;
    const u32 v = memory::read<u32>(source + 4 * u32(k));
    std::memcpy(g_gsp->hwRegs + o, &v, 4);
  }
}

void readHwRegs(u32 offset, u32 size, u32 destination, u32 destSize) {
  const u64 words = hwRegsReadBytes(size, destSize) / 4;
  if (!g_gsp || !words) return;
  if (!memory::isRangeMapped(destination, words * 4) ||
      u64(destination) + words * 4 > (u64(1) << 32))
    return noteBadBuffer("a register read's buffer", destination, words * 4);
  for (u64 k = 0; k < words; ++k) {
    // Kept in 64 bits so that a huge offset cannot wrap back into the register area; words past
    // 0xFFF read as 0.
    const u64 o = u64(offset) + 4 * k;
    u32 v = 0;
    if (o <= 0xFFF) std::memcpy(&v, g_gsp->hwRegs + (o & ~3u), 4);
    memory::write<u32>(destination + 4 * u32(k), v);
  }
}

}  // namespace kernel

u32 swapCount(u32 screen) {
  if (!kernel::g_gsp) return 0;
  return screen == 0 ? kernel::g_gsp->topSwaps : screen == 1 ? kernel::g_gsp->bottomSwaps : 0;
}

namespace {

// Repeats the top bits in the low ones, so the full range is reached: 31 gives 248 | 7 = 255, 16
// gives 128 | 4 = 132, and 0 stays 0.
u32 widen5(u32 v) { return v << 3 | v >> 2; }

// The screen's columns (240 pixels each, bottom to top, `column` bytes apart) into upright rows of
// `width` opaque pixels; eight columns at a time, so that both sides are read and written in runs.
template <u32 kBpp, typename Rgb>
void convertColumns(const u8* base, u64 column, int width, u32* out, Rgb rgb) {
  constexpr int kBlock = 8;
  for (int x0 = 0; x0 < width; x0 += kBlock) {
    const int n = std::min(kBlock, width - x0);
    for (int y = 0; y < 240; ++y) {
      // A column starts with its bottom pixel, so the top row, y = 0, is pixel 239: at 3 bytes
      // each, 717 bytes into the column.
      const u8* p = base + column * u64(x0) + kBpp * u32(239 - y);
      u32* row = out + size_t(y) * u32(width) + u32(x0);
      for (int k = 0; k < n; ++k, p += column) row[k] = rgb(p) | 0xFF000000u;
    }
  }
}

}  // namespace

bool readScreen(int screen, std::vector<u32>& pixels, int& width, int& height) {
  width = screen == 0 ? 400 : 320;
  height = 240;
  // Black where there is nothing to show; a picture read in full is not cleared first.
  const auto black = [&] {
    pixels.assign(size_t(width) * height, 0xFF000000u);
    return false;
  };
  pixels.resize(size_t(width) * height);
  if (!kernel::g_gsp) return black();
  const kernel::FramebufferLatch& fb = kernel::g_gsp->framebuffers[screen & 1];
  if (!fb.valid) return black();
  u32 address = fb.leftAddress;
  // The address is tried as it stands and translated if nothing is mapped there.
  if (!memory::isMapped(address)) address = kernel::toVirtual(address);
  if (!address || !memory::isMapped(address)) return black();
  const u32 format = fb.format & 7;
  const u32 bpp = format == 0 ? 4 : format == 1 ? 3 : 2;
  // A stride of 0 stands for columns without gaps, for example 3 x 240 = 720 bytes.
  const u64 column = fb.stride ? fb.stride : bpp * 240;
  // Every column read must be there: with a stride below a column's size the last column
  // reaches past column x width.
  const u64 span = std::max(column * u64(width), column * u64(width - 1) + bpp * 240);
  // With address not 0, passing this check also means span fits in 32 bits, which the cast for
  // flushForRead relies on.
  if (u64(address) + span > (u64(1) << 32) || !memory::isRangeMapped(address, span)) {
    static int budget = 4;
    if (budget > 0) {
      --budget;
      logf("gsp: the %s screen's framebuffer at %08X (stride %u) lies outside the game's memory",
           screen == 0 ? "top" : "bottom", address, fb.stride);
    }
    return black();
  }
  if (pica::HwRenderer* renderer = pica::hwRenderer()) {
    // The fill is what matters here, not the returned false. If the renderer gives no picture, the
    // code goes on to read the game's memory.
    black();  // what the card does not draw stays black
    if (renderer->screenPicture(screen, address, u32(column), format, u32(width), pixels, width,
                                height))
      return true;
  }
  // Has to come before the pixels are read through base.
  pica::flushForRead(address, u32(span));
  const u8* base = memory::ptr(address);
  switch (format) {
    case 0:
      // The bytes are stored in reverse: p[3] is red and p[1] blue, and p[0] is left out because
      // every pixel is made opaque.
      convertColumns<4>(base, column, width, pixels.data(),
                        [](const u8* p) { return u32(p[3]) | u32(p[2]) << 8 | u32(p[1]) << 16; });
      break;
    case 1:
      convertColumns<3>(base, column, width, pixels.data(),
                        [](const u8* p) { return u32(p[2]) | u32(p[1]) << 8 | u32(p[0]) << 16; });
      break;
    case 2:
      convertColumns<2>(base, column, width, pixels.data(), [](const u8* p) {
        const u32 v = p[0] | p[1] << 8;
        const u32 g = v >> 5 & 63;
        // Green has six bits, so it is widened by its top two: 63 gives 252 | 3 = 255.
        return widen5(v >> 11) | (g << 2 | g >> 4) << 8 | widen5(v & 31) << 16;
      });
      break;
    case 3:
      convertColumns<2>(base, column, width, pixels.data(), [](const u8* p) {
        const u32 v = p[0] | p[1] << 8;
        // Three fields of five bits from the top down; bit 0 is left out.
        return widen5(v >> 11) | widen5(v >> 6 & 31) << 8 | widen5(v >> 1 & 31) << 16;
      });
      break;
    default:
      convertColumns<2>(base, column, width, pixels.data(), [](const u8* p) {
        const u32 v = p[0] | p[1] << 8;
        // Multiplying by 17 repeats a 4-bit value in both halves of the byte: 8 gives 136 (0x88)
        // and 15 gives 255. The lowest four bits are left out.
        return (v >> 12) * 17 | (v >> 8 & 15) * 17 << 8 | (v >> 4 & 15) * 17 << 16;
      });
      break;
  }
  return true;
}
