// The sample game's sound: starts the sound processor through dsp::DSP, finds the shared
// structures through pipe 2, and plays two sources: a looping ADPCM chime it reads from its RomFS
// (source 1, always) and a PCM16 sine it writes into the linear heap (source 0, while button A
// is held). Both wave buffers live in the linear heap, the only memory the DSP can address.
#include "sound.h"

#include "runtime.h"

#define LINEAR_HEAP 0x14000000u
#define LINEAR_PHYSICAL 0x20000000u
#define SOUND_MEMORY_SIZE 0x10000u
#define TONE_OFFSET 0u
#define TONE_SAMPLES 4096u  // 64 periods of 64 samples: about 511 Hz at the DSP's rate
#define CHIME_OFFSET 0x2000u
#define CHIME_MAX_BYTES (SOUND_MEMORY_SIZE - CHIME_OFFSET)
#define AUDIO_PIPE 2
#define TONE_SOURCE 0
#define CHIME_SOURCE 1
#define BUTTON_A 1u

// Source configuration dirty bits and fields.
#define DIRTY_ADPCM_COEFFICIENTS 0x00000004u
#define DIRTY_FORMAT 0x00000003u
#define DIRTY_ENABLE 0x00010000u
#define DIRTY_GAINS_MAIN 0x02000000u
#define DIRTY_RESET 0x20000000u
#define DIRTY_EMBEDDED 0x40000000u
#define FORMAT_PCM16_MONO (1u << 2 | 1u)
#define FORMAT_ADPCM_MONO (2u << 2 | 1u)
#define FLAGS2_HISTORY 1u
#define FLAGS2_LOOPING 2u

// Stands in for the sound firmware: the system takes it and never looks inside.
static const u8 kFirmware[256] = {'C', 'V', 'S', 'L', ' ', 'd', 's', 'p'};

// A quarter of the tone's period; the rest follows by symmetry.
static const s16 kQuarterSine[17] = {0,    1176, 2341,  3483,  4592,  5657,  6667,  7613, 8485,
                                     9276, 9978, 10583, 11087, 11483, 11769, 11942, 12000};

static u32 g_dsp, g_fs;
static u32 g_linear;             // game address of the sound memory
static volatile u8* g_configs;   // source configurations of region 1, which the mixer reads
static volatile u8* g_statuses;  // source statuses of region 0, which the mixer writes
static volatile s16* g_coefficients;
static u32 g_previousButtons;
static int g_tonePlayingSeen, g_chimePlayingSeen;

static u32 svcControlMemory(u32* address, u32 addr0, u32 addr1, u32 size, u32 op, u32 perm) {
  register u32 r0 __asm__("r0") = op;
  register u32 r1 __asm__("r1") = addr0;
  register u32 r2 __asm__("r2") = addr1;
  register u32 r3 __asm__("r3") = size;
  register u32 r4 __asm__("r4") = perm;
  __asm__ volatile("svc 0x01" : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3) : "r"(r4) : "memory");
  *address = r1;
  return r0;
}

static u32 dspLoadComponent(const void* data, u32 size) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x001100C2;
  cmd[1] = size;
  cmd[2] = 0xFF;  // program memory mask
  cmd[3] = 0xFF;  // data memory mask
  cmd[4] = size << 4 | 0xA;
  cmd[5] = (u32)data;
  return ipcCall(g_dsp);
}

static u32 dspRegisterInterrupt(u32 event, u32 type, u32 channel) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x00150082;
  cmd[1] = type;
  cmd[2] = channel;
  cmd[3] = 0;
  cmd[4] = event;
  return ipcCall(g_dsp);
}

static u32 dspWritePipe(u32 channel, const void* data, u32 size) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x000D0082;
  cmd[1] = channel;
  cmd[2] = size;
  cmd[3] = size << 14 | 0x402;
  cmd[4] = (u32)data;
  return ipcCall(g_dsp);
}

// Reads up to `size` bytes from the pipe through static buffer 0 (TLS + 0x180).
static u32 dspReadPipe(u32 channel, void* out, u32 size, u32* read) {
  u32* cmd = commandBuffer();
  cmd[64] = size << 14 | 2;
  cmd[65] = (u32)out;
  cmd[0] = 0x001000C0;
  cmd[1] = channel;
  cmd[2] = 0;
  cmd[3] = size;
  u32 result = ipcCall(g_dsp);
  if (result == 0) *read = cmd[2];
  return result;
}

static u32 dspConvert(u32 word, u32* address) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x000C0040;
  cmd[1] = word;
  u32 result = ipcCall(g_dsp);
  if (result == 0) *address = cmd[2];
  return result;
}

static void fail(const char* what, u32 result) {
  Line line = {0};
  lineText(&line, what);
  lineText(&line, " failed: ");
  lineHex(&line, result);
  lineSend(&line);
  svcExitProcess();
}

static void check(const char* what, u32 result) {
  if (result != 0) fail(what, result);
}

static volatile u8* config(int source) { return g_configs + source * 0xC0; }

static void put16(volatile u8* at, u32 value) { *(volatile u16*)at = (u16)value; }

// The DSP's 32-bit values: two 16-bit halves, the high one first.
static void putHalves(volatile u8* at, u32 value) {
  put16(at, value >> 16);
  put16(at + 2, value & 0xFFFF);
}

static void setMainGains(int source, float left, float right) {
  volatile float* gains = (volatile float*)(config(source) + 0x04);
  gains[0] = left;
  gains[1] = right;
  gains[2] = 0.0f;
  gains[3] = 0.0f;
}

// A looping embedded buffer of `samples` samples at `offset` in the sound memory.
static void setLoop(int source, u32 offset, u32 samples) {
  volatile u8* c = config(source);
  putHalves(c + 0xAC, g_linear - LINEAR_HEAP + LINEAR_PHYSICAL + offset);
  putHalves(c + 0xB0, samples);
  put16(c + 0xB8, 0);
  put16(c + 0xBA, 0);
  put16(c + 0xBC, FLAGS2_HISTORY | FLAGS2_LOOPING);
  put16(c + 0xBE, 1);
}

static void markDirty(int source, u32 bits) { *(volatile u32*)config(source) |= bits; }

static void writeTone(void) {
  volatile s16* out = (volatile s16*)(g_linear + TONE_OFFSET);
  for (u32 k = 0; k < TONE_SAMPLES; k++) {
    const u32 i = k & 63;
    s16 v;
    if (i <= 16) v = kQuarterSine[i];
    else if (i <= 32) v = kQuarterSine[32 - i];
    else if (i <= 48) v = (s16)-kQuarterSine[i - 32];
    else v = (s16)-kQuarterSine[64 - i];
    out[k] = v;
  }
}

// The RomFS through fs:USER: the archive hands out its whole level 3 as one file.
static u32 romfsOpen(u32* file) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x080C00C2;  // OpenArchive: the RomFS, empty path
  cmd[1] = 3;
  cmd[2] = 1;
  cmd[3] = 0;
  cmd[4] = 2;
  cmd[5] = 0;
  u32 result = ipcCall(g_fs);
  if (result != 0) return result;
  const u32 low = cmd[2], high = cmd[3];
  static const char path[] = "/";
  cmd[0] = 0x080201C2;  // OpenFile
  cmd[1] = 0;
  cmd[2] = low;
  cmd[3] = high;
  cmd[4] = 3;  // ASCII
  cmd[5] = sizeof path;
  cmd[6] = 1;  // read
  cmd[7] = 0;
  cmd[8] = sizeof path << 14 | 0x802;
  cmd[9] = (u32)path;
  result = ipcCall(g_fs);
  if (result == 0) *file = cmd[3];
  return result;
}

static u32 romfsRead(u32 file, u32 offset, void* out, u32 size) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x080200C2;
  cmd[1] = offset;
  cmd[2] = 0;
  cmd[3] = size;
  cmd[4] = size << 4 | 0xC;
  cmd[5] = (u32)out;
  u32 result = ipcCall(file);
  if (result == 0 && cmd[2] != size) result = 0xFFFFFFFF;  // short read
  return result;
}

static u32 rd32le(const volatile u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }

// Finds the file of that ASCII name in level 3's file table and reads it into `out`; its size
// in *size. The table's entries follow each other: 0x20 bytes, then the UTF-16 name.
static u32 romfsLoad(u32 file, const char* name, volatile u8* out, u32 room, u32* size) {
  static u8 header[0x28], entry[0x40];
  u32 result = romfsRead(file, 0, header, sizeof header);
  if (result != 0) return result;
  const u32 table = rd32le(header + 0x1C), tableSize = rd32le(header + 0x20);
  const u32 data = rd32le(header + 0x24);
  u32 length = 0;
  while (name[length]) length++;
  for (u32 at = 0; at + 0x20 <= tableSize;) {
    const u32 chunk = tableSize - at < sizeof entry ? tableSize - at : sizeof entry;
    result = romfsRead(file, table + at, entry, chunk);
    if (result != 0) return result;
    const u32 nameBytes = rd32le(entry + 0x1C);
    int same = nameBytes == 2 * length && 0x20 + nameBytes <= chunk;
    for (u32 i = 0; same && i < length; i++)
      same = entry[0x20 + 2 * i] == (u8)name[i] && entry[0x21 + 2 * i] == 0;
    if (same) {
      *size = rd32le(entry + 0x10);
      if (*size > room || entry[0x14] | entry[0x15] | entry[0x16] | entry[0x17]) return 0xFFFFFFFE;
      return romfsRead(file, data + rd32le(entry + 0x08), (void*)out, *size);
    }
    at += 0x20 + ((nameBytes + 3) & ~3u);
  }
  return 0xFFFFFFFD;  // not there
}

// sound.adpcm: the 16 ADPCM coefficients (8 pairs), then the 8-byte frames of 14 samples.
static void startChime(void) {
  u32 file = 0, size = 0;
  volatile u8* chime = (volatile u8*)(g_linear + CHIME_OFFSET);
  u32 result = srvGetServiceHandle(&g_fs, "fs:USER");
  if (result == 0) result = romfsOpen(&file);
  if (result == 0) {
    result = romfsLoad(file, "sound.adpcm", chime, CHIME_MAX_BYTES, &size);
    u32* cmd = commandBuffer();
    cmd[0] = 0x08080000;  // Close
    ipcCall(file);
    svcCloseHandle(file);
  }
  if (result == 0 && size <= 32) result = 0xFFFFFFFC;
  if (result != 0) {
    Line line = {0};
    lineText(&line, "no chime: sound.adpcm could not be read from the RomFS (");
    lineHex(&line, result);
    lineText(&line, ")");
    lineSend(&line);
    return;
  }
  for (int i = 0; i < 16; i++)
    g_coefficients[CHIME_SOURCE * 16 + i] = (s16)(chime[2 * i] | chime[2 * i + 1] << 8);
  const u32 samples = (size - 32) / 8 * 14;
  Line line = {0};
  lineText(&line, "chime: sound.adpcm from the RomFS, ");
  lineDec(&line, samples);
  lineText(&line, " samples");
  lineSend(&line);
  volatile u8* c = config(CHIME_SOURCE);
  put16(c + 0xB4, FORMAT_ADPCM_MONO);
  setMainGains(CHIME_SOURCE, 0.35f, 0.35f);
  setLoop(CHIME_SOURCE, CHIME_OFFSET + 32, samples);
  c[0xA0] = 1;
  markDirty(CHIME_SOURCE, DIRTY_RESET | DIRTY_ADPCM_COEFFICIENTS | DIRTY_FORMAT | DIRTY_EMBEDDED |
                              DIRTY_GAINS_MAIN | DIRTY_ENABLE);
}

void soundStart(void) {
  check("dsp::DSP", srvGetServiceHandle(&g_dsp, "dsp::DSP"));
  check("DSP firmware", dspLoadComponent(kFirmware, sizeof kFirmware));
  u32 event = 0;
  check("DSP event", svcCreateEvent(&event, 0));
  check("DSP interrupt", dspRegisterInterrupt(event, 2, AUDIO_PIPE));
  const u8 start = 0;
  check("DSP start", dspWritePipe(AUDIO_PIPE, &start, 1));
  u16 table[16] = {0};
  u32 read = 0;
  check("DSP structures", dspReadPipe(AUDIO_PIPE, table, sizeof table, &read));
  if (read != 32 || table[0] != 15) fail("DSP structure table", read);
  // Region 1 lies 0x10000 DSP words after region 0. Both frame counters stay 0, so the mixer
  // reads region 1 and writes region 0 every frame.
  u32 counter0 = 0, counter1 = 0, configs = 0, statuses = 0, coefficients = 0;
  check("DSP address", dspConvert(table[1], &counter0));
  check("DSP address", dspConvert(table[1] + 0x10000u, &counter1));
  check("DSP address", dspConvert(table[2] + 0x10000u, &configs));
  check("DSP address", dspConvert(table[3], &statuses));
  check("DSP address", dspConvert(table[4] + 0x10000u, &coefficients));
  *(volatile u16*)counter0 = 0;
  *(volatile u16*)counter1 = 0;
  g_configs = (volatile u8*)configs;
  g_statuses = (volatile u8*)statuses;
  g_coefficients = (volatile s16*)coefficients;
  check("sound memory",
        svcControlMemory(&g_linear, 0, 0, SOUND_MEMORY_SIZE, 0x10003 /* linear commit */, 3));
  writeTone();
  startChime();
  Line line = {0};
  lineText(&line, "sound processor started, ");
  lineDec(&line, table[0]);
  lineText(&line, " structures, source configurations at ");
  lineHex(&line, configs);
  lineSend(&line);
}

// Once a frame: the tone follows button A, and the statuses tell when each source plays.
void soundUpdate(u32 buttons) {
  const u32 pressed = buttons & ~g_previousButtons, released = ~buttons & g_previousButtons;
  g_previousButtons = buttons;
  if (pressed & BUTTON_A) {
    volatile u8* c = config(TONE_SOURCE);
    put16(c + 0xB4, FORMAT_PCM16_MONO);
    setMainGains(TONE_SOURCE, 0.5f, 0.5f);
    setLoop(TONE_SOURCE, TONE_OFFSET, TONE_SAMPLES);
    c[0xA0] = 1;
    markDirty(TONE_SOURCE,
              DIRTY_RESET | DIRTY_FORMAT | DIRTY_EMBEDDED | DIRTY_GAINS_MAIN | DIRTY_ENABLE);
  } else if (released & BUTTON_A) {
    config(TONE_SOURCE)[0xA0] = 0;
    markDirty(TONE_SOURCE, DIRTY_ENABLE);
  }
  // Status: enabled byte at 0, current buffer id at 8.
  for (int source = 0; source < 2; source++) {
    volatile u8* status = g_statuses + source * 12;
    int* seen = source == TONE_SOURCE ? &g_tonePlayingSeen : &g_chimePlayingSeen;
    if (*seen || status[0] != 1 || *(volatile u16*)(status + 8) != 1) continue;
    *seen = 1;
    logText(source == TONE_SOURCE ? "the tone plays" : "the chime plays");
  }
}
