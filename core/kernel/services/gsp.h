#pragma once
// The gsp::Gpu service: GPU interrupts and their relay queue, the VBlank that latches buffer
// swaps, the screens read out of game memory, the GPU register window, and the GX command queue
// with the GPU memory operations behind it (DMA, command lists, fills, display transfers,
// texture copies). Game thread only.
#include <memory>
#include <string>
#include <vector>

#include "core/kernel/ipc.h"
#include "core/kernel/screens.h"  // readScreen and swapCount live with this service

namespace kernel {

// Interrupt ids written into the relay queue.
enum : u32 {
  kIrqPsc0 = 0,  // memory fill 0 done
  kIrqPsc1 = 1,  // memory fill 1 done
  kIrqPdc0 = 2,  // top screen VBlank
  kIrqPdc1 = 3,  // bottom screen VBlank
  kIrqPpf = 4,   // display transfer or texture copy done
  kIrqP3d = 5,   // command list done
  kIrqDma = 6,
};

// Offsets in the 4 KiB shared memory.
constexpr u32 kGspSharedSize = 0x1000;
constexpr u32 kGspFramebufferInfo = 0x200;  // top; the bottom screen's follows at +0x40
constexpr u32 kGspCommandQueue = 0x800;
constexpr u32 kGxSlots = 15;

struct FramebufferLatch {
  u8 valid = 0;
  u32 leftAddress = 0;
  u32 rightAddress = 0;
  u32 stride = 0;
  u32 format = 0;
};

struct GspState {
  std::shared_ptr<SharedMemory> memory;
  std::shared_ptr<Event> interruptEvent;
  FramebufferLatch framebuffers[2];
  u8 hwRegs[0x1000] = {};
  u32 topSwaps = 0;
  u32 bottomSwaps = 0;
};

// The one state, null until the first makeGsp.
extern std::unique_ptr<GspState> g_gsp;

// A new gsp::Gpu service; replaces the state, resets the GPU and starts the VBlank timer (when
// a kernel runs).
std::shared_ptr<Service> makeGsp();
// The game address of the mapped shared memory, or 0 when it is not (wholly) usable.
u32 gspSharedAddress();
void pushInterrupt(u32 id);
void onVBlank();

// The register window. Only words that land in the window are read from the game, and no more
// than the caller's buffer holds are written back; these give those byte counts.
u64 hwRegsWriteBytes(u32 offset, u32 size);
u64 hwRegsReadBytes(u32 size, u32 destSize);
void writeHwRegs(u32 offset, u32 size, u32 source);
// destSize: the caller's static buffer size in bytes.
void readHwRegs(u32 offset, u32 size, u32 destination, u32 destSize);
void setBufferSwap(u32 screen, u32 left, u32 right, u32 stride, u32 format);

// The GX command queue and the operations behind its commands.
void processGxQueue();
void requestDma(u32 source, u32 destination, u32 size);
void runGxCommandList(u32 address, u32 size);
void memoryFill(u32 start, u32 value, u32 end, u32 control);
void displayTransfer(u32 source, u32 destination, u32 inputSize, u32 outputSize, u32 flags);
void textureCopy(u32 source, u32 destination, u32 size, u32 inputLine, u32 outputLine);
void onCommandListDone();
// Ticks per vertex from the text of TQ_GPU_COST (null: unset); problem describes a value that
// is not used.
u64 gpuCostFrom(const char* text, std::string& problem);

}  // namespace kernel
