// The sample game's pictures, drawn the way a real game feeds the GPU service: both screens'
// framebuffers in VRAM, cleared with memory fills, moving bars drawn by the processor into a
// tiled buffer and copied into the top screen with a display transfer, a band on the bottom
// screen that A moves along, and a buffer swap posted in the GSP shared memory every frame.
#include "gpu.h"

#define GSP_MEMORY 0x10002000u  // where the game maps gsp::Gpu's shared memory
#define VRAM 0x1F000000u        // VRAM as the game sees it
#define VRAM_PHYSICAL 0x18000000u

// Framebuffers: RGB8, stored column by column (240 pixels from the bottom up per column).
#define COLUMN 720u  // bytes per column: 240 x 3
#define TOP_SIZE (400u * COLUMN)
#define BOTTOM_SIZE (320u * COLUMN)
static const u32 kTop[2] = {VRAM + 0x000000u, VRAM + 0x050000u};
static const u32 kBottom[2] = {VRAM + 0x0A0000u, VRAM + 0x0F0000u};
// The bars: 80 screen columns, an RGBA8 image 240 wide and 80 tall in 8 x 8 tiles.
#define STRIP (VRAM + 0x140000u)
#define STRIP_COLUMNS 80u
#define BAND_COLUMNS 20u

// Fill colours as 24-bit fill values (bytes B, G, R in memory).
#define TOP_FILL 0x204080u     // RGB 32, 64, 128
#define BOTTOM_FILL 0x802040u  // RGB 128, 32, 64
#define BAND_FILL 0xFFFFFFu

static u32 gMemoryHandle;
static u32 gEvent;
static u32 gBand;

static u32 gspRegisterInterruptRelayQueue(u32 session, u32 event, u32* memory) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x00130042;
  cmd[1] = 1;
  cmd[2] = 0;
  cmd[3] = event;
  const u32 result = ipcCall(session);
  *memory = cmd[4];
  return result;
}

static u32 gspTriggerCmdReqQueue(u32 session) {
  commandBuffer()[0] = 0x000C0000;
  return ipcCall(session);
}

// Appends a GX command (eight words) to the queue in the shared memory.
static void gxPush(const u32 words[8]) {
  volatile u8* queue = (volatile u8*)(GSP_MEMORY + 0x800);
  const u32 slot = (queue[0] + queue[1]) % 15;
  volatile u32* at = (volatile u32*)(GSP_MEMORY + 0x820 + 0x20 * slot);
  for (int i = 0; i < 8; i++) at[i] = words[i];
  queue[1] = queue[1] + 1;
}

static void gxFill(u32 start0, u32 value0, u32 end0, u32 start1, u32 value1, u32 end1) {
  const u32 width24 = 1u << 8;
  const u32 words[8] = {2, start0, value0, end0, start1, value1, end1, width24 | width24 << 16};
  gxPush(words);
}

static void gxTransfer(u32 source, u32 destination, u32 width, u32 height, u32 flags) {
  const u32 size = height << 16 | width;
  const u32 words[8] = {3, source, destination, size, size, flags, 0, 0};
  gxPush(words);
}

// Pixel index of (x, y) in an image w pixels wide, in 8 x 8 tiles in Morton order.
static u32 tiled(u32 x, u32 y, u32 w) {
  static const u8 mx[8] = {0, 1, 4, 5, 16, 17, 20, 21};
  static const u8 my[8] = {0, 2, 8, 10, 32, 34, 40, 42};
  return (y & ~7u) * w + (x >> 3) * 64 + mx[x & 7] + my[y & 7];
}

// Horizontal bars, 16 pixels high, scrolling down two pixels a frame. The strip's row r is
// screen column r, its pixel i screen row 239 - i.
static void drawBars(u32 frame) {
  volatile u32* strip = (volatile u32*)STRIP;
  for (u32 r = 0; r < STRIP_COLUMNS; r++)
    for (u32 i = 0; i < 240; i++) {
      const u32 screenY = 239 - i;
      const u32 light = ((screenY + 240 - (frame * 2) % 240) >> 4) & 1;
      // RGBA8 bytes A, B, G, R: white or yellow.
      strip[tiled(i, r, 240)] = light ? 0xFFFFFFFFu : 0xFFC800FFu;
    }
}

static void postSwap(u32 screen, u32 buffer, u32 address) {
  volatile u8* info = (volatile u8*)(GSP_MEMORY + 0x200 + 0x40 * screen);
  volatile u32* entry = (volatile u32*)(info + (buffer ? 0x20 : 0x04));
  entry[0] = buffer;
  entry[1] = address - VRAM + VRAM_PHYSICAL;
  entry[2] = address - VRAM + VRAM_PHYSICAL;
  entry[3] = COLUMN;
  entry[4] = 1;  // RGB8
  info[0] = (u8)buffer;
  info[1] = 1;
}

u32 gpuInit(u32 gsp) {
  u32 result = svcCreateEvent(&gEvent, 0);
  if (result) return result;
  result = gspRegisterInterruptRelayQueue(gsp, gEvent, &gMemoryHandle);
  if (result != 0x2A07) return result ? result : 1;
  return svcMapMemoryBlock(gMemoryHandle, GSP_MEMORY, 3, 0x10000000);
}

void gpuWaitVBlank(void) {
  volatile u8* relay = (volatile u8*)GSP_MEMORY;
  for (;;) {
    svcWaitSynchronization1(gEvent, -1);
    const u32 index = relay[0], count = relay[1];
    u32 vblank = 0;
    for (u32 k = 0; k < count && k < 52; k++) vblank |= relay[0x0C + (index + k) % 52] == 2;
    // Every queued interrupt is taken as seen.
    relay[0] = (u8)((index + count) % 52);
    relay[1] = 0;
    if (vblank) return;
  }
}

void gpuMoveBand(void) { gBand = (gBand + BAND_COLUMNS) % (320 - BAND_COLUMNS); }

u32 gpuFrame(u32 gsp, u32 frame) {
  const u32 back = frame & 1;
  const u32 top = kTop[back], bottom = kBottom[back];
  gxFill(top, TOP_FILL, top + TOP_SIZE, bottom, BOTTOM_FILL, bottom + BOTTOM_SIZE);
  drawBars(frame);
  const u32 x = (frame * 3) % (400 - STRIP_COLUMNS);
  // Tiled RGBA8 in, linear RGB8 out.
  gxTransfer(STRIP, top + x * COLUMN, 240, STRIP_COLUMNS, 0u << 8 | 1u << 12);
  const u32 band = bottom + gBand * COLUMN;
  gxFill(band, BAND_FILL, band + BAND_COLUMNS * COLUMN, 0, 0, 0);
  const u32 result = gspTriggerCmdReqQueue(gsp);
  postSwap(0, back, top);
  postSwap(1, back, bottom);
  return result;
}
