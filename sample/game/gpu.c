// The sample game's pictures, drawn the way a real game feeds the GPU service: both screens'
// framebuffers in VRAM, cleared with memory fills, moving bars drawn by the processor into a
// tiled buffer and copied into the top screen with a display transfer, a depth-tested scene
// drawn by the GPU from a command list (a textured quad, a vertex-coloured triangle, a flat red
// one and a small cushion lit per fragment) and copied into the top screen's last 80 columns, a
// band on the bottom screen that A moves along, and a buffer swap posted in the GSP shared memory
// every frame.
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
// The scene: drawn into an RGBA8 colour buffer 240 wide (screen rows) and 80 tall (screen
// columns 320-399) with a 16-bit depth buffer; the bars stay left of it.
#define SCENE_COLUMNS 80u
#define SCENE_COLOUR (VRAM + 0x180000u)
#define SCENE_DEPTH (VRAM + 0x1A0000u)
#define SCENE_VERTICES (VRAM + 0x1B0000u)
#define SCENE_INDICES (VRAM + 0x1B1000u)
#define SCENE_TEXTURE (VRAM + 0x1B2000u)
#define SCENE_LIST (VRAM + 0x1B4000u)
#define SCENE_FILL 0x204080FFu  // the top fill colour as an RGBA8 word (bytes A, B, G, R)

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

// ---- The scene, through a GPU command list ----

static inline u32 physical(u32 address) { return address - VRAM + VRAM_PHYSICAL; }

static u32* gList;
static void reg(u32 id, u32 value) {
  *gList++ = value;
  *gList++ = id | 0xFu << 16;
}

// One vertex: position (x, y, z as floats), colour (4 bytes), texture coordinate (2 floats).
struct Vertex {
  float x, y, z;
  u8 r, g, b, a;
  float u, v;
};

// Float24 values (sign, 7-bit exponent biased by 63, 16-bit mantissa).
#define F24_HALF_WIDTH 0x45E000u   // 120
#define F24_HALF_HEIGHT 0x444000u  // 40
#define F24_MINUS_ONE 0xBF0000u

// A lit vertex: position, normal quaternion (x, y, z, w) and view vector.
struct LitVertex {
  float x, y, z;
  float qx, qy, qz, qw;
  float vx, vy, vz;
};
#define LIT_VERTICES (SCENE_VERTICES + 0x400u)
#define LEAN_S 0.27536f  // sin(0.4) / sqrt(2)
#define LEAN_C 0.92106f  // cos(0.4)

static void put(struct Vertex* v, float x, float y, float z, u32 rgba, float u, float t) {
  v->x = x, v->y = y, v->z = z;
  v->r = (u8)(rgba >> 24), v->g = (u8)(rgba >> 16), v->b = (u8)(rgba >> 8), v->a = (u8)rgba;
  v->u = u, v->v = t;
}

static void sceneData(void) {
  struct Vertex* v = (struct Vertex*)SCENE_VERTICES;
  // 0-2: the flat red triangle, nearest (z -0.8 is depth 0.8).
  put(&v[0], -0.9f, -0.7f, -0.8f, 0xFF0000FFu, 0, 0);
  put(&v[1], -0.4f, -0.7f, -0.8f, 0xFF0000FFu, 0, 0);
  put(&v[2], -0.65f, 0.7f, -0.8f, 0xFF0000FFu, 0, 0);
  // 3-5: the vertex-coloured triangle, behind the red one where they meet.
  put(&v[3], -0.7f, -0.7f, -0.5f, 0x00FF00FFu, 0, 0);
  put(&v[4], 0.1f, -0.7f, -0.5f, 0x0000FFFFu, 0, 0);
  put(&v[5], -0.3f, 0.7f, -0.5f, 0xFFFFFFFFu, 0, 0);
  // 6-9: the textured quad, farthest.
  put(&v[6], 0.2f, -0.5f, -0.2f, 0xFFFFFFFFu, 0, 0);
  put(&v[7], 0.5f, -0.5f, -0.2f, 0xFFFFFFFFu, 2, 0);
  put(&v[8], 0.2f, 0.5f, -0.2f, 0xFFFFFFFFu, 0, 2);
  put(&v[9], 0.5f, 0.5f, -0.2f, 0xFFFFFFFFu, 2, 2);
  // The cushion: a quad whose normals (quaternions) lean 0.8 radians out at the corners, seen
  // as a plane at distance 2 (the view vectors point from it to the eye).
  struct LitVertex* lit = (struct LitVertex*)LIT_VERTICES;
  static const struct LitVertex kLit[4] = {
      {0.55f, -0.6f, -0.3f, LEAN_S, -LEAN_S, 0, LEAN_C, 1, 1, 2},
      {0.88f, -0.6f, -0.3f, LEAN_S, LEAN_S, 0, LEAN_C, -1, 1, 2},
      {0.55f, 0.6f, -0.3f, -LEAN_S, -LEAN_S, 0, LEAN_C, 1, -1, 2},
      {0.88f, 0.6f, -0.3f, -LEAN_S, LEAN_S, 0, LEAN_C, -1, -1, 2},
  };
  for (int i = 0; i < 4; i++) lit[i] = kLit[i];
  u16* index = (u16*)SCENE_INDICES;
  static const u16 kIndices[18] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 9, 0, 1, 2, 2, 1, 3};
  for (int i = 0; i < 18; i++) index[i] = kIndices[i];
  // An 8 x 8 RGBA8 texture: green and white checks of 4 x 4 (bytes A, B, G, R).
  u32* texel = (u32*)SCENE_TEXTURE;
  for (u32 y = 0; y < 8; y++)
    for (u32 x = 0; x < 8; x++) texel[tiled(x, y, 8)] = ((x ^ y) & 4) ? 0xFFFFFFFFu : 0x20A020FFu;
}

// Combiner stage 0 takes `source` (0 vertex colour, 3 texture 0); stages 1-5 pass it on.
static void combiner(u32 source) {
  static const u32 kStage[6] = {0x0C0, 0x0C8, 0x0D0, 0x0D8, 0x0F0, 0x0F8};
  for (int i = 0; i < 6; i++) {
    const u32 s = i == 0 ? source : 15;
    reg(kStage[i] + 0, s | s << 16);
    reg(kStage[i] + 1, 0);
    reg(kStage[i] + 2, 0);
    reg(kStage[i] + 3, 0);
    reg(kStage[i] + 4, 0);
  }
}

// Stage 0 adds the lighting's primary (diffuse) and secondary (specular) colours.
static void combinerLit(void) {
  static const u32 kStage[6] = {0x0C0, 0x0C8, 0x0D0, 0x0D8, 0x0F0, 0x0F8};
  for (int i = 0; i < 6; i++) {
    const u32 s = i == 0 ? 1u | 2u << 4 : 15;
    reg(kStage[i] + 0, s | s << 16);
    reg(kStage[i] + 1, 0);
    reg(kStage[i] + 2, i == 0 ? 2u | 2u << 16 : 0);  // add
    reg(kStage[i] + 3, 0);
    reg(kStage[i] + 4, 0);
  }
}

static u32 lightColour(u32 r, u32 g, u32 b) { return r << 20 | g << 10 | b; }

// Fragment lighting: one directional light, its diffuse colour over N.L and its first specular
// colour through table D0 = (N.H)^8; both ambients.
static void lighting(void) {
  reg(0x08F, 1);
  reg(0x1C6, 0);
  reg(0x1C0, lightColour(16, 12, 24));  // global ambient
  reg(0x1C2, 0);                        // one light
  reg(0x1D9, 0);                        // slot 0 is light 0
  reg(0x140, lightColour(220, 210, 190));
  reg(0x141, 0);
  reg(0x142, lightColour(200, 110, 40));
  reg(0x143, lightColour(40, 20, 10));
  reg(0x144, 0x3666u | 0x34CDu << 16);  // direction 0.4, 0.3, 1 (float16)
  reg(0x145, 0x3C00u);
  reg(0x149, 1);  // directional
  reg(0x1C3, 0);  // configuration 0, no shadow or bump map
  // Off: shadow, spotlight, D1, Fresnel, the reflection tables and distance attenuation.
  reg(0x1C4, 0xFFu | 0xFFu << 8 | 1u << 17 | 1u << 19 | 7u << 20 | 0xFFu << 24);
  reg(0x1D0, 0);  // unsigned inputs
  reg(0x1D1, 0);  // D0 reads N.H
  reg(0x1D2, 0);  // scale 1
  // D0: 4095 (i / 256)^8 in entry i, with the step to the next entry at 2047 / 4095 scale.
  reg(0x1C5, 0);
  u32 value = 0;
  for (u32 i = 0; i < 256; i++) {
    u32 next = 4095;
    for (int k = 0; k < 8; k++) next = next * (i + 1) >> 8;
    reg(0x1C8, value | ((next - value) >> 1) << 12);
    value = next;
  }
}

static void drawElements(u32 first, u32 count) {
  reg(0x227, (SCENE_INDICES - SCENE_VERTICES + first * 2) | 1u << 31);  // 16-bit indices
  reg(0x228, count);
  reg(0x22F, 1);
}

// Builds the command list; returns its size in bytes.
static u32 sceneList(u32 frame) {
  gList = (u32*)SCENE_LIST;
  // Vertex program: o0 = v0, o1 = v1, o2 = v2.
  reg(0x2CB, 0);
  for (u32 o = 0; o < 3; o++) reg(0x2CC, 0x13u << 26 | o << 21 | o << 12);
  reg(0x2CC, 0x22u << 26);
  reg(0x2D5, 0);
  reg(0x2D6, 0xFu | 0x1Bu << 5 | 0x1Bu << 14 | 0x1Bu << 23);
  reg(0x2BB, 0x210);  // attributes 0, 1, 2 into v0, v1, v2
  reg(0x2BC, 0);
  reg(0x04F, 3);  // outputs: position, colour, texture coordinate 0
  reg(0x050, 0x03020100);
  reg(0x051, 0x0B0A0908);
  reg(0x052, 0x1F1F0D0C);
  reg(0x2BD, 7);
  // Viewport, depth range (z -1 to 0 becomes depth 1 to 0).
  reg(0x041, F24_HALF_WIDTH);
  reg(0x043, F24_HALF_HEIGHT);
  // The viewport's x offset moves the scene slowly up and down the screen: -20 to 19 pixels.
  reg(0x068, (u32)((int)((frame / 4) % 40) - 20) & 0x3FFu);
  reg(0x04D, F24_MINUS_ONE);
  reg(0x04E, 0);
  reg(0x06D, 1);
  // Targets, tests and writes: nearer or equal depth wins; no blending, logic operation copy.
  reg(0x11C, physical(SCENE_DEPTH) >> 3);
  reg(0x11D, physical(SCENE_COLOUR) >> 3);
  reg(0x11E, 240u | (SCENE_COLUMNS - 1) << 12);
  reg(0x116, 0);
  reg(0x117, 0);
  reg(0x113, 0xF);
  reg(0x114, 3);
  reg(0x115, 3);
  reg(0x107, 1u | 7u << 4 | 0xFu << 8 | 1u << 12);
  reg(0x100, 0);
  reg(0x102, 3);
  reg(0x104, 0);
  reg(0x105, 0);
  reg(0x040, 0);  // no culling
  reg(0x065, 0);
  reg(0x0E0, 0);
  // Vertex data: one loader with three attributes, 24 bytes a vertex.
  reg(0x200, physical(SCENE_VERTICES) >> 3);
  reg(0x201, 0x7DB);  // float x 3, unsigned byte x 4, float x 2
  reg(0x202, 2u << 28);
  reg(0x203, 0);
  reg(0x204, 0x210);
  reg(0x205, 24u << 16 | 3u << 28);
  reg(0x25E, 0);  // triangle lists
  // The flat red triangle and the vertex-coloured one: the vertex colour.
  reg(0x080, 0);
  combiner(0);
  drawElements(0, 6);
  // The textured quad: texture unit 0, nearest, repeating.
  reg(0x080, 1);
  reg(0x082, 8u << 16 | 8u);
  reg(0x083, 2u << 12 | 2u << 8);
  reg(0x085, physical(SCENE_TEXTURE) >> 3);
  reg(0x08E, 0);
  combiner(3);
  drawElements(6, 6);
  // The cushion: its own vertex layout (position, quaternion, view: 40 bytes) and outputs.
  reg(0x080, 0);
  reg(0x052, 0x1F141312);  // o2: the view vector
  reg(0x051, 0x07060504);  // o1: the quaternion
  reg(0x201, 0xBFB);       // float x 3, float x 4, float x 3
  reg(0x203, LIT_VERTICES - SCENE_VERTICES);
  reg(0x205, 40u << 16 | 3u << 28);
  lighting();
  combinerLit();
  drawElements(12, 6);
  if (((u32)gList - SCENE_LIST) % 16) reg(0x000, 0);  // whole 16-byte units
  return (u32)gList - SCENE_LIST;
}

static void gxCommandList(u32 address, u32 size) {
  const u32 words[8] = {1, address, size, 0, 0, 0, 0, 0};
  gxPush(words);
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
  // The scene: colour and depth cleared, drawn, copied into the last 80 columns.
  const u32 fill32 = 2u << 8, fill16 = 0;
  const u32 clear[8] = {2,
                        SCENE_COLOUR,
                        SCENE_FILL,
                        SCENE_COLOUR + 240u * SCENE_COLUMNS * 4,
                        SCENE_DEPTH,
                        0,
                        SCENE_DEPTH + 240u * SCENE_COLUMNS * 2,
                        fill32 | fill16 << 16};
  gxPush(clear);
  sceneData();
  gxCommandList(SCENE_LIST, sceneList(frame));
  gxTransfer(SCENE_COLOUR, top + (400 - SCENE_COLUMNS) * COLUMN, 240, SCENE_COLUMNS,
             0u << 8 | 1u << 12);
  drawBars(frame);
  const u32 x = (frame * 3) % (400 - SCENE_COLUMNS - STRIP_COLUMNS);
  // Tiled RGBA8 in, linear RGB8 out.
  gxTransfer(STRIP, top + x * COLUMN, 240, STRIP_COLUMNS, 0u << 8 | 1u << 12);
  const u32 band = bottom + gBand * COLUMN;
  gxFill(band, BAND_FILL, band + BAND_COLUMNS * COLUMN, 0, 0, 0);
  const u32 result = gspTriggerCmdReqQueue(gsp);
  postSwap(0, back, top);
  postSwap(1, back, bottom);
  return result;
}
