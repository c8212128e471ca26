// Prints how many DSP frames the mixer makes a second with all 24 sources playing: looping
// PCM8, PCM16 (mono and stereo) and ADPCM buffers at several rates, on all three buses, through
// the limiter and into the audio ring. The console needs about 204.55 frames a second.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "core/kernel/audio_ring.h"
#include "core/kernel/boot.h"
#include "core/kernel/kernel.h"
#include "core/kernel/services/dsp.h"
#include "core/memory.h"

namespace {

using namespace kernel;

constexpr u32 kLinear = 0x14000000;
constexpr u32 kSamples = 16384;
constexpr u32 kBufferBytes = kSamples * 4;  // room for stereo PCM16

void putHalves(u32 at, u32 v) {
  memory::write<u16>(at, u16(v >> 16));
  memory::write<u16>(at + 2, u16(v));
}

// Source i plays a looping buffer of its own at a rate of its own.
void configure(int i, u32 buffer) {
  const u32 cfg = kDspRegion1 + dspmem::kSourceConfigs + u32(i) * dspmem::kSourceConfigSize;
  const u32 format = u32(i) % 3;  // PCM8, PCM16, ADPCM
  const bool stereo = format != kFormatAdpcm && i % 2 == 1;
  for (int c = 0; c < 4; ++c) {
    memory::write<f32>(cfg + 0x04 + 4 * c, 0.05f);
    memory::write<f32>(cfg + 0x14 + 4 * c, i % 4 == 0 ? 0.02f : 0.0f);
    memory::write<f32>(cfg + 0x24 + 4 * c, i % 5 == 0 ? 0.02f : 0.0f);
  }
  const f32 rates[4] = {1.0f, 0.75f, 1.5f, 0.9183f};
  memory::write<f32>(cfg + 0x34, rates[i % 4]);
  memory::write<u16>(cfg + 0xB4, u16(format << 2 | (stereo ? 2 : 1)));
  putHalves(cfg + 0xAC, buffer - kLinear + 0x20000000);
  putHalves(cfg + 0xB0, kSamples);
  memory::write<u16>(cfg + 0xBC, 3);  // history valid, looping
  memory::write<u16>(cfg + 0xBE, 1);
  memory::write<u8>(cfg + 0xA0, 1);
  memory::write<u32>(cfg, 0x20000000 | 0x40000000 | 0x0E000000 | 0x00050007);
  const s16 coefficients[16] = {0,    0,     2048, 0,     4096, -2048, 4000, -2000,
                                3840, -1920, 3584, -1792, 3072, -1536, 1024, 0};
  for (int k = 0; k < 16; ++k)
    memory::write<s16>(kDspRegion1 + dspmem::kAdpcmCoefficients + u32(i) * 32 + 2 * k,
                       coefficients[k]);
}

}  // namespace

int main() {
  if (!memory::init() || !makeState() || !memory::map(kDspMemory, 0x80000)) {
    std::printf("dsp_bench: could not set up the game's memory\n");
    return 1;
  }
  const u32 linear = allocLinear(kDspSources * kBufferBytes, memory::kPageSize);
  if (linear != kLinear) {
    std::printf("dsp_bench: no linear heap\n");
    return 1;
  }
  // Sample data: a sine for the PCM sources, varied nibbles for ADPCM.
  u32 seed = 1;
  for (u32 k = 0; k < kDspSources * kBufferBytes / 2; ++k)
    memory::write<s16>(kLinear + 2 * k, s16(8000 * std::sin(2 * std::numbers::pi * k / 75.0)));
  for (int i = 2; i < kDspSources; i += 3)
    for (u32 b = 0; b < kBufferBytes; ++b) {
      seed = seed * 1103515245 + 12345;
      const u8 v = u8(seed >> 16);
      memory::write<u8>(kLinear + u32(i) * kBufferBytes + b, b % 8 == 0 ? u8((v & 0x70) | 4) : v);
    }
  makeDsp();
  g_dsp->running = true;
  for (int i = 0; i < kDspSources; ++i) configure(i, kLinear + u32(i) * kBufferBytes);
  memory::write<u16>(kDspRegion1 + dspmem::kDspConfig + 0x18, 1);  // the limiter on
  memory::write<f32>(kDspRegion1 + dspmem::kDspConfig + 0x08, 0.5f);
  memory::write<f32>(kDspRegion1 + dspmem::kDspConfig + 0x0C, 0.5f);
  memory::write<u32>(kDspRegion1 + dspmem::kDspConfig, 0x0B000000);

  std::vector<s16> sink(2 * 4096);
  mixFrame();
  int playing = 0;
  for (const DspSource& s : g_sources) playing += s.playing;
  constexpr int kFrames = 20000;
  const auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < kFrames; ++f) {
    mixFrame();
    if (f % 16 == 0)
      while (g_audioRing.pop(sink.data(), 4096)) {
      }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double perSecond = kFrames / seconds;
  std::printf(
      "dsp mixer: %d sources playing, %d frames in %.3f s, %.0f frames a second (%.0f "
      "times the 204.55 a second the console needs)\n",
      playing, kFrames, seconds, perSecond, perSecond / (double(kTicksPerSecond) / 1310739));
  freeState();
  return playing == kDspSources ? 0 : 1;
}
