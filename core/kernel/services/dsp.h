#pragma once
// dsp::DSP and the mixer that stands in for the sound firmware. The game's sound library finds
// two copies of a shared layout in DSP memory through pipe 2; every DSP frame the mixer reads the
// game's source and mixer configuration from one copy, plays 24 sources into three buses, and
// writes the statuses and the 160 final stereo frames into the other copy and the audio ring.
// Game thread only.
#include <deque>
#include <memory>
#include <vector>

#include "core/kernel/ipc.h"

namespace kernel {

// One DSP frame: 160 stereo frames, about 204.55 times an emulated second (32728 Hz).
constexpr u64 kDspTickPeriod = 1310739;
constexpr int kDspFrameSamples = 160;
constexpr int kDspSources = 24;

// DSP data memory word w is at game address kDspDataMemory + 2 w.
constexpr u32 kDspDataMemory = 0x1FF40000;
// The two copies of the shared layout (regions 0 and 1) and their size.
constexpr u32 kDspRegion0 = 0x1FF50000;
constexpr u32 kDspRegion1 = 0x1FF70000;
constexpr u32 kDspRegionSize = 0x8000;

// Byte offsets inside a region.
namespace dspmem {
constexpr u32 kFrameCounter = 0x7FFE;
constexpr u32 kSourceConfigs = 0x3D24;  // 24 × kSourceConfigSize
constexpr u32 kSourceConfigSize = 0xC0;
constexpr u32 kSourceStatuses = 0x0D00;  // 24 × kSourceStatusSize
constexpr u32 kSourceStatusSize = 12;
constexpr u32 kAdpcmCoefficients = 0x4F24;  // 24 × 16 i16
constexpr u32 kDspConfig = 0x2860;
constexpr u32 kFinalSamples = 0x0A80;             // 160 × {i16 left, i16 right}
constexpr u32 kAuxSamples[2] = {0x2924, 0x3324};  // per bus: 4 channels × 160 i32
constexpr u32 kAuxChannelSize = 0x280;
}  // namespace dspmem

// The DSP word addresses of region 0's structures, as pipe 2's start command lists them.
constexpr u16 kDspStructures[15] = {0xBFFF, 0x9E92, 0x8680, 0xA792, 0x9430, 0x8400, 0x8540, 0x9492,
                                    0x8710, 0x8410, 0xA912, 0xAA12, 0xAAD2, 0xAC52, 0xAC5C};

enum : u32 { kFormatPcm8 = 0, kFormatPcm16 = 1, kFormatAdpcm = 2 };

// What the mixer holds for the game: a source waits with at most as many buffers as its
// configuration has places for (the embedded buffer and the four queue slots); one buffer is
// decoded up to 2^23 samples (over four minutes), and all sources' decoded buffers together up
// to 2^25 samples (128 MiB). Past them buffers or their ends are dropped, with a log line.
constexpr size_t kMaxWaitingBuffers = 5;
constexpr u64 kMaxDecodedSamples = u64(1) << 23;
constexpr u64 kMaxDecodedTotal = u64(1) << 25;

struct WaveBuffer {
  u32 address = 0;  // physical
  u32 length = 0;   // samples per channel
  u16 id = 0;
  u32 format = kFormatAdpcm;
  u32 channels = 1;
  u8 looping = 0;
  u8 historyValid = 0;
  u8 fromQueue = 0;
  u8 isRepeat = 0;
  s16 yn1 = 0;
  s16 yn2 = 0;
  u32 playPosition = 0;
};

struct DspSource {
  u8 enabled = 0;
  u32 format = kFormatAdpcm;
  u32 channels = 1;
  f32 rate = 1.0f;
  f32 gains[3][4] = {};
  f32 previousGains[3][4] = {};
  s16 adpcmCoefficients[16] = {};
  u16 sync = 0;
  std::deque<WaveBuffer> queue;  // ordered by id
  u8 playing = 0;
  WaveBuffer current;
  double position = 0;  // in samples of the current buffer, fraction kept
  f32 lastFrame[2] = {};
  s16 history[2] = {};
  s16 startHistory[2] = {};
  std::vector<s16> samples;  // the current buffer as interleaved stereo
  u16 currentId = 0;
  u16 previousId = 0;
  u8 bufferUpdate = 0;
};

struct DspState {
  std::shared_ptr<Event> semaphoreEvent;
  std::shared_ptr<Event> interruptEvents[3][4];
  std::deque<u8> pipes[4];
  bool running = false;
  u64 frameCount = 0;
};

extern std::unique_ptr<DspState> g_dsp;
extern DspSource g_sources[kDspSources];

// Mixer globals.
extern f32 g_masterVolume;
extern f32 g_auxVolume[2];
extern bool g_auxToGame[2];
extern u16 g_clippingMode;
extern u16 g_outputFormat;
extern f32 g_limiterGain;
// For the log.
extern u32 g_mixerFlagsUsed;
extern u32 g_sourceFlagsUsed;
extern u32 g_buffersStarted;
extern s32 g_dspLogLines;
extern s32 g_adpcmDumps;

// dsp::DSP: drops the previous state, resets the mixer, empties the audio ring and starts the
// DSP timer.
std::shared_ptr<Service> makeDsp();
// Appends a u16 to pipe 2, low byte first.
void pushPipeU16(u16 value);

// The 24 sources and the mixer globals to their defaults (the log's accumulators stay).
void resetMixer();
// One DSP frame (the timer's work).
void mixFrame();
// Makes the front of the source's queue its current buffer; false when the queue is empty.
bool startNextBuffer(DspSource& source);
// Inserts the buffer before the first one with a greater id (the buffers the game queues
// through its configuration stop at kMaxWaitingBuffers).
void queueBuffer(DspSource& source, const WaveBuffer& buffer);
// Decodes the current buffer into `samples` (empty when it cannot be read, or when it would
// take the sources past kMaxDecodedTotal; at most kMaxDecodedSamples of it).
void decodeWaveBuffer(DspSource& source);

// The region the mixer reads and the one it writes, from the two frame counters.
struct DspRegions {
  u32 read;
  u32 write;
};
DspRegions chooseDspRegions(u16 counter0, u16 counter1);

// A float as an integer: truncated toward zero and clamped to [low, high]; NaN gives 0.
s64 clampToInteger(double value, s64 low, s64 high);

}  // namespace kernel
