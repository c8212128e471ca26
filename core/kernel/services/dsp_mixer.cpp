// The DSP mixer: in place of the sound firmware, every DSP frame it applies the game's source and
// mixer configuration, plays the 24 sources (PCM8, PCM16 and ADPCM wave buffers, queued by id,
// resampled linearly) into three buses of four channels with per-frame gain ramps, lets the game
// process the auxiliary buses when it asks to, and folds everything into 160 limited, clamped
// stereo frames for the game's memory and the audio ring.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "core/kernel/audio_ring.h"
#include "core/kernel/boot.h"
#include "core/kernel/services/dsp.h"
#include "core/memory.h"
#include "core/util/switches.h"

namespace kernel {

// Each timer tick, mixFrame picks the copy of the shared layout to read, applies the changes
// flagged there, and lets playSource add every source to three buses, which finalMix turns into
// stereo. Sources take their buffers from a queue ordered by id: startNextBuffer makes the front
// one current and decodeWaveBuffer expands it whole into `samples`, from which playSource
// resamples. The sources and mixer globals carry positions, gains, ADPCM history and the limiter's
// state from one frame to the next, until resetMixer restores the defaults.
DspSource g_sources[kDspSources];

f32 g_masterVolume = 1.0f;
f32 g_auxVolume[2] = {0.0f, 0.0f};
bool g_auxToGame[2] = {false, false};
u16 g_clippingMode = 0;
u16 g_outputFormat = 1;
// Kept between frames, so the limiter's slow recovery carries on across frame borders.
f32 g_limiterGain = 1.0f;
u32 g_mixerFlagsUsed = 0;
u32 g_sourceFlagsUsed = 0;
u32 g_buffersStarted = 0;
s32 g_dspLogLines = 0;
s32 g_adpcmDumps = 0;

namespace {

constexpr int kFrames = kDspFrameSamples;
// Wave buffers larger than this are not played.
constexpr u64 kMaxWaveBytes = 0x4000000;
constexpr int kMaxAdpcmDumps = 6;

// One bus: 160 frames of four channels (front left, front right, back left, back right).
using Bus = f32[kFrames][4];

// The warnings of this file that are given once.
bool g_warnedUnmapped = false;
bool g_warnedTooLarge = false;
// Lines about dropped buffers and samples, from the mixer's reset (a game may drop many).
int g_dropLines = 16;

// The format must take exactly two %llu values. All callers share one budget of lines, which
// resetMixer refills.
void noteDropped(const char* format, unsigned long long a, unsigned long long b) {
  if (g_dropLines <= 0) return;
  --g_dropLines;
  log(format, a, b);
}

// The game stores these 32-bit values with the high half first, so a plain u32 read would swap the
// halves: 0x0001 followed by 0x86A0 is 0x000186A0, or 100000.
u32 readHalves(u32 at) { return u32(memory::read<u16>(at)) << 16 | memory::read<u16>(at + 2); }

void writeHalves(u32 at, u32 value) {
  memory::write<u16>(at, u16(value >> 16));
  memory::write<u16>(at + 2, u16(value));
}

bool dspLogSet() { return switchSet(Switch::DspLog); }

// A gain of the game's: infinite and NaN gains would turn every sum they touch into NaN.
f32 readGain(u32 at) {
  const f32 v = memory::read<f32>(at);
  return std::isfinite(v) ? v : 0.0f;
}

// Takes volumes from 0 to 8 only; NaN fails both comparisons and so gives the fallback too.
f32 readVolume(u32 at, f32 fallback) {
  const f32 v = memory::read<f32>(at);
  return v >= 0.0f && v <= 8.0f ? v : fallback;
}

// Each bit of the first word marks one field as changed, and fields without their bit keep their
// earlier value. The word is cleared at the end, so a change is applied once.
void applyMixerConfig(u32 region) {
  const u32 c = region + dspmem::kDspConfig;
  const u32 dirty = memory::read<u32>(c);
  if (dirty == 0) return;
  g_mixerFlagsUsed |= dirty;
  if (dirty & 0x00010000) g_masterVolume = readVolume(c + 0x04, 1.0f);
  if (dirty & 0x01000000) g_auxVolume[0] = readVolume(c + 0x08, 0.0f);
  if (dirty & 0x02000000) g_auxVolume[1] = readVolume(c + 0x0C, 0.0f);
  if (dirty & 0x00000100) g_auxToGame[0] = memory::read<u16>(c + 0x28) != 0;
  if (dirty & 0x00000200) g_auxToGame[1] = memory::read<u16>(c + 0x2A) != 0;
  if (dirty & 0x04000000) g_outputFormat = memory::read<u16>(c + 0x16);
  if (dirty & 0x08000000) g_clippingMode = memory::read<u16>(c + 0x18);
  memory::write<u32>(c, 0);
}

// A buffer the game queues: dropped when the source already waits with as many as its
// configuration has places for.
void offerBuffer(DspSource& s, const WaveBuffer& buffer) {
  if (s.queue.size() >= kMaxWaitingBuffers) {
    noteDropped("dsp: a source already waits with %llu wave buffers; buffer %llu is dropped",
                kMaxWaitingBuffers, buffer.id);
    return;
  }
  queueBuffer(s, buffer);
}

void logSourceConfig(int index, u32 cfg, u32 dirty) {
  auto f = [&](u32 offset) { return double(memory::read<f32>(cfg + offset)); };
  log("dsp: src %d dirty %08X enable %u flags1 %04X embedded %08X len %08X flags2 %04X id %u "
      "queue %04X [%08X %08X id %u] rate %f gains %.3f %.3f %.3f %.3f / %.3f %.3f %.3f %.3f / "
      "%.3f %.3f %.3f %.3f",
      index, dirty, unsigned(memory::read<u8>(cfg + 0xA0)), unsigned(memory::read<u16>(cfg + 0xB4)),
      readHalves(cfg + 0xAC), readHalves(cfg + 0xB0), unsigned(memory::read<u16>(cfg + 0xBC)),
      unsigned(memory::read<u16>(cfg + 0xBE)), unsigned(memory::read<u16>(cfg + 0x4A)),
      readHalves(cfg + 0x4C), readHalves(cfg + 0x50), unsigned(memory::read<u16>(cfg + 0x5C)),
      f(0x34), f(0x04), f(0x08), f(0x0C), f(0x10), f(0x14), f(0x18), f(0x1C), f(0x20), f(0x24),
      f(0x28), f(0x2C), f(0x30));
}

// The order matters: the reset bit comes first so that the other bits fill a fresh source, the
// queue is cleared before new buffers are offered, and format and channels are settled before a
// buffer copies them.
void applySourceConfig(int index, DspSource& s, u32 cfg, u32 region, u32 d) {
  // This also zeroes previousGains, so new gains ramp up from silence, and drops the current
  // buffer and its history.
  if (d & 0x20000000) s = DspSource{};
  if (d & 0x00000010) s.queue.clear();
  if (d & 0x00010000) s.enabled = memory::read<u8>(cfg + 0xA0) != 0;
  if (d & 0x10000000) s.sync = memory::read<u16>(cfg + 0xA2);
  if (d & 0x00040000) {
    const f32 v = memory::read<f32>(cfg + 0x34);
    // The comparisons also reject NaN; a rate of zero or less would keep the position from ever
    // reaching the end of the buffer.
    s.rate = v > 0.0f && v < 1000.0f ? v : 1.0f;
  }
  if (d & 0x00000004) {
    const u32 table = region + dspmem::kAdpcmCoefficients + u32(index) * 32;
    for (int k = 0; k < 16; ++k) s.adpcmCoefficients[k] = memory::read<s16>(table + 2 * k);
  }
  for (int bus = 0; bus < 3; ++bus) {
    // Bits 25, 26 and 27 stand for buses 0, 1 and 2. The gains of bus 1 start at 0x04 + 0x10 =
    // 0x14.
    if (!(d & (0x02000000u << bus))) continue;
    for (int c = 0; c < 4; ++c) s.gains[bus][c] = readGain(cfg + 0x04 + 0x10 * bus + 4 * c);
  }
  const u16 flags1 = memory::read<u16>(cfg + 0xB4);
  // Either bit of the mask is enough, so an embedded buffer (0x40000000) rereads format and
  // channels as well. With flags1 at 0x0006, the format is 1 (PCM16) and there are 2 channels.
  if (d & 0x40000001) s.format = (flags1 >> 2) & 3;
  if (d & 0x40000002) s.channels = (flags1 & 3) == 2 ? 2 : 1;
  if (d & 0x40000000) {
    const u16 flags2 = memory::read<u16>(cfg + 0xBC);
    WaveBuffer wb;
    wb.address = readHalves(cfg + 0xAC);
    wb.length = readHalves(cfg + 0xB0);
    wb.format = s.format;
    wb.channels = s.channels;
    wb.yn1 = memory::read<s16>(cfg + 0xB8);
    wb.yn2 = memory::read<s16>(cfg + 0xBA);
    wb.historyValid = flags2 & 1;
    wb.looping = (flags2 >> 1) & 1;
    wb.id = memory::read<u16>(cfg + 0xBE);
    wb.playPosition = (d & 0x00200000) ? readHalves(cfg + 0xA4) : 0;
    // Lengths with the top bit set are refused without a log line.
    if (!(wb.length & 0x80000000)) offerBuffer(s, wb);
  }
  if (d & 0x00080000) {
    const u16 queued = memory::read<u16>(cfg + 0x4A);
    for (int k = 0; k < 4; ++k) {
      if (!(queued & (1 << k))) continue;
      // Slots are 20 bytes apart, so slot 3 starts at 0x4C + 60 = 0x88. They have no format of
      // their own and take the source's.
      const u32 q = cfg + 0x4C + 20 * u32(k);
      WaveBuffer wb;
      wb.address = readHalves(q);
      wb.length = readHalves(q + 4);
      wb.yn1 = memory::read<s16>(q + 10);
      wb.yn2 = memory::read<s16>(q + 12);
      wb.historyValid = memory::read<u8>(q + 14) != 0;
      wb.looping = memory::read<u8>(q + 15) != 0;
      wb.id = memory::read<u16>(q + 16);
      wb.format = s.format;
      wb.channels = s.channels;
      wb.fromQueue = 1;
      if (!(wb.length & 0x80000000)) offerBuffer(s, wb);
    }
    // Clearing the mask marks the slots as taken, so the same buffers are not queued again when
    // the flag is next set.
    memory::write<u16>(cfg + 0x4A, 0);
  }
  if (d & 0x00000008) {
    const u32 length = readHalves(cfg + 0xB0);
    // A new length for the buffer now playing: it is decoded again from the history it started
    // with, while the position is kept. Other formats and an unchanged length are left alone.
    if (s.playing && s.current.format == kFormatPcm16 && length != s.current.length) {
      s.current.length = length;
      s.history[0] = s.startHistory[0];
      s.history[1] = s.startHistory[1];
      decodeWaveBuffer(s);
    }
  }
}

// Plays up to one DSP frame of the source into the buses.
void playSource(DspSource& s, Bus* buses) {
  if (!s.enabled) return;
  // A source whose buffers run out stays enabled for the rest of that frame; only the next frame,
  // if still nothing is queued, gets here and switches it off, reporting the last id as the
  // previous one.
  if (!s.playing && !startNextBuffer(s)) {
    // Out of buffers: the source switches itself off until the game enables it again.
    s.enabled = 0;
    s.bufferUpdate = 1;
    s.previousId = s.currentId;
    s.currentId = 0;
    return;
  }
  f32 out[kFrames][2];
  int made = 0;
  int changes = 0;  // buffer changes since the last frame made
  double pos = s.position;
  while (made < kFrames) {
    const u64 frames = s.samples.size() / 2;
    // Past the last sample, the position is carried over as an offset from the start of the next
    // buffer. With 100 frames and a position of 99.4 it becomes -0.6, and the negative part is
    // bridged below from lastFrame. It stays above -1, since only positions above frames - 1 get
    // here.
    if (pos > double(frames) - 1) {
      if (frames == 0) {
        pos = 0;
      } else {
        s.lastFrame[0] = s.samples[2 * (frames - 1)];
        s.lastFrame[1] = s.samples[2 * (frames - 1) + 1];
        pos -= double(frames);
      }
      // Very short looping buffers at a high rate could change endlessly without making a frame;
      // after 16 changes in a row the source stops for this frame.
      if (++changes > 16 || !startNextBuffer(s)) {
        s.playing = 0;
        break;
      }
      // startNextBuffer has set the position to the new buffer's own start, to which the carried
      // offset is added.
      pos += s.position;
      s.position = pos;
      continue;
    }
    f32 a[2], b[2], t;
    if (pos < 0) {
      a[0] = s.lastFrame[0];
      a[1] = s.lastFrame[1];
      b[0] = s.samples[0];
      b[1] = s.samples[1];
      // Between the old buffer's last frame at -1 and the new one's first at 0: a position of -0.6
      // gives t = 0.4.
      t = f32(pos + 1);
    } else {
      const u64 i = u64(pos);
      // On the last frame there is no following one, so it is blended with itself.
      const u64 j = std::min(i + 1, frames - 1);
      a[0] = s.samples[2 * i];
      a[1] = s.samples[2 * i + 1];
      b[0] = s.samples[2 * j];
      b[1] = s.samples[2 * j + 1];
      t = f32(pos - double(i));
    }
    out[made][0] = a[0] + t * (b[0] - a[0]);
    out[made][1] = a[1] + t * (b[1] - a[1]);
    ++made;
    pos += s.rate;
    changes = 0;
    s.position = pos;
  }
  for (int bus = 0; bus < 3; ++bus) {
    const f32* gain = s.gains[bus];
    const f32* previous = s.previousGains[bus];
    bool used = false, ramp = false;
    for (int c = 0; c < 4; ++c) {
      // A bus that is silent now but was not in the last frame still has to fade out, so the
      // previous gains count as use.
      used = used || gain[c] != 0.0f || previous[c] != 0.0f;
      ramp = ramp || gain[c] != previous[c];
    }
    if (!used) continue;
    for (int n = 0; n < made; ++n) {
      f32 g[4];
      for (int c = 0; c < 4; ++c)
        g[c] = ramp ? previous[c] + f32(n + 1) / 160.0f * (gain[c] - previous[c]) : gain[c];
      f32* at = buses[bus][n];
      // Left feeds channels 0 and 2, right feeds 1 and 3; the sums add to what earlier sources
      // left in the bus.
      at[0] += out[n][0] * g[0];
      at[1] += out[n][1] * g[1];
      at[2] += out[n][0] * g[2];
      at[3] += out[n][1] * g[3];
    }
  }
}

void writeStatus(const DspSource& s, u32 at) {
  memory::write<u8>(at, s.enabled);
  memory::write<u8>(at + 1, s.bufferUpdate);
  memory::write<u16>(at + 2, s.sync);
  writeHalves(at + 4, u32(clampToInteger(s.position, 0, s.current.length)));
  memory::write<u16>(at + 8, s.currentId);
  memory::write<u16>(at + 10, s.previousId);
}

void logSummary(u16 counter0, u16 counter1) {
  int enabled = 0, playing = 0, auxGains = 0;
  for (const DspSource& s : g_sources) {
    enabled += s.enabled != 0;
    playing += s.playing != 0;
    if (!s.enabled) continue;
    for (int bus = 1; bus < 3; ++bus)
      for (int c = 0; c < 4; ++c) auxGains += s.gains[bus][c] != 0.0f;
  }
  log("dsp: frame %llu, counters %u/%u, %d sources enabled, %d playing, %u started since the "
      "last line",
      static_cast<unsigned long long>(g_dsp->frameCount), unsigned(counter0), unsigned(counter1),
      enabled, playing, g_buffersStarted);
  // Without the log switch the flag accumulators are neither shown nor cleared.
  if (!dspLogSet()) return;
  log("dsp: source flags used %08X, mixer flags used %08X, volumes %.3f %.3f %.3f, aux buses to "
      "the game %d %d, %d auxiliary gains in use, clipping mode %u, output format %u",
      g_sourceFlagsUsed, g_mixerFlagsUsed, double(g_masterVolume), double(g_auxVolume[0]),
      double(g_auxVolume[1]), int(g_auxToGame[0]), int(g_auxToGame[1]), auxGains,
      unsigned(g_clippingMode), unsigned(g_outputFormat));
  g_sourceFlagsUsed = 0;
  g_mixerFlagsUsed = 0;
}

// The final mix of one frame: the three buses, the limiter, 16 bits.
void finalMix(Bus* buses, s16* out) {
  for (int n = 0; n < kFrames; ++n) {
    const f32* b0 = buses[0][n];
    const f32* b1 = buses[1][n];
    const f32* b2 = buses[2][n];
    f32 left = (b0[0] + b0[2]) * g_masterVolume + (b1[0] + b1[2]) * g_auxVolume[0] +
               (b2[0] + b2[2]) * g_auxVolume[1];
    f32 right = (b0[1] + b0[3]) * g_masterVolume + (b1[1] + b1[3]) * g_auxVolume[0] +
                (b2[1] + b2[3]) * g_auxVolume[1];
    if (g_clippingMode != 0) {
      const f32 peak = std::max(std::fabs(left), std::fabs(right));
      // A peak of 64000 asks for a gain of 32000 / 64000 = 0.5.
      const f32 target = peak > 32000.0f ? 32000.0f / peak : 1.0f;
      f32 next =
          target < g_limiterGain ? target : g_limiterGain + (1.0f - g_limiterGain) * 5.09165e-4f;
      // The recovery only ever approaches 1, so the last bit is jumped.
      if (next > 0.9999f) next = 1.0f;
      g_limiterGain = next;
      left *= next;
      right *= next;
    }
    out[2 * n] = s16(clampToInteger(left, -32768, 32767));
    out[2 * n + 1] = s16(clampToInteger(right, -32768, 32767));
  }
}

}  // namespace

s64 clampToInteger(double value, s64 low, s64 high) {
  // NaN fails every comparison, and converting it or a value outside the integer's range is
  // undefined, so both are dealt with before the cast. As 16-bit samples, 40000.5 gives 32767 and
  // -1.9 gives -1.
  if (std::isnan(value)) return 0;
  if (value >= double(high)) return high;
  if (value <= double(low)) return low;
  return s64(value);
}

// The copy with the higher counter is the one to read, except around the wrap: counters 6 and 5
// read region 0, while 0xFFFF and 0 read region 1 because 0 comes after 0xFFFF. 0xFFFF beside
// 0xFFFE is no wrap and compares normally; equal counters read region 1.
DspRegions chooseDspRegions(u16 c0, u16 c1) {
  if (c0 == 0xFFFF && c1 != 0xFFFE) return {kDspRegion1, kDspRegion0};
  if ((c1 == 0xFFFF && c0 != 0xFFFE) || c0 > c1) return {kDspRegion0, kDspRegion1};
  return {kDspRegion1, kDspRegion0};
}

void resetMixer() {
  for (DspSource& s : g_sources) s = DspSource{};
  g_masterVolume = 1.0f;
  g_auxVolume[0] = g_auxVolume[1] = 0.0f;
  g_auxToGame[0] = g_auxToGame[1] = false;
  g_clippingMode = 0;
  g_outputFormat = 1;
  g_limiterGain = 1.0f;
  g_warnedUnmapped = false;
  g_dropLines = 16;
}

void queueBuffer(DspSource& s, const WaveBuffer& buffer) {
  // Searching for a strictly greater id keeps equal ids in order of arrival: a new 5 goes into 3,
  // 5, 8 between 5 and 8.
  auto at = std::find_if(s.queue.begin(), s.queue.end(),
                         [&](const WaveBuffer& w) { return w.id > buffer.id; });
  s.queue.insert(at, buffer);
}

bool startNextBuffer(DspSource& s) {
  if (s.queue.empty()) return false;
  // A copy, because pop_front destroys the element.
  const WaveBuffer wb = s.queue.front();
  s.queue.pop_front();
  if (wb.historyValid) {
    s.history[0] = wb.yn1;
    s.history[1] = wb.yn2;
  }
  s.current = wb;
  s.position = wb.isRepeat ? 0 : wb.playPosition;
  s.playing = 1;
  s.currentId = wb.id;
  s.previousId = 0;
  // Only the first play of a buffer from a queue slot is reported to the game, not its repeats.
  if (wb.fromQueue == 1 && wb.isRepeat == 0) s.bufferUpdate = 1;
  decodeWaveBuffer(s);
  // A looping buffer goes back into the queue as a repeat, which starts at 0 instead of its play
  // position. One that decoded to nothing is not requeued, as it would come round again without
  // giving any sound. The requeue is not held to kMaxWaitingBuffers.
  if (wb.looping && !s.samples.empty()) {
    WaveBuffer again = wb;
    again.isRepeat = 1;
    queueBuffer(s, again);
  }
  if (wb.isRepeat == 0 && wb.fromQueue == 0) ++g_buffersStarted;
  return true;
}

void decodeWaveBuffer(DspSource& s) {
  s.samples.clear();
  const WaveBuffer& wb = s.current;
  // Without a history of its own, a buffer goes on from where the last ADPCM buffer ended.
  s16 yn1 = wb.historyValid ? wb.yn1 : s.history[0];
  s16 yn2 = wb.historyValid ? wb.yn2 : s.history[1];
  s.startHistory[0] = yn1;
  s.startHistory[1] = yn2;
  const u32 address = toVirtual(wb.address & ~3u);
  // Counted in 64 bits: a length near 2^32 must not wrap to a small byte count.
  u64 n = wb.length;
  // An ADPCM frame holds 14 samples in 8 bytes, a header and 7 bytes of nibbles, and a part frame
  // counts whole: 15 samples need 2 frames, or 16 bytes.
  u64 adpcmFrames = (n + 13) / 14;
  const u64 bytes = wb.format == kFormatAdpcm
                        ? adpcmFrames * 8
                        : n * (wb.format == kFormatPcm16 ? 2 : 1) * wb.channels;
  // The whole range is checked once here, for the full length, so the reads below need no checks
  // of their own.
  if (address == 0 || n == 0 || bytes > kMaxWaveBytes || !memory::isRangeMapped(address, bytes))
    return;
  // Decoded, a sample takes 4 bytes: bounded a buffer and over all sources.
  const u64 full = n;
  n = std::min(n, kMaxDecodedSamples);
  u64 others = 0;
  // This source's own samples were cleared above, so only the others count against the total.
  for (const DspSource& o : g_sources)
    if (&o != &s) others += o.samples.size() / 2;
  if (others + n > kMaxDecodedTotal) {
    noteDropped(
        "dsp: a wave buffer of %llu samples does not fit beside the %llu decoded for the "
        "other sources; it is dropped",
        full, others);
    return;
  }
  if (n < full) {
    noteDropped(
        "dsp: a wave buffer of %llu samples is longer than a buffer may be (%llu); its "
        "end is dropped",
        full, n);
  }
  try {
    // Zeros first, so an unknown format plays as silence of the right length.
    s.samples.assign(2 * n, 0);
  } catch (const std::bad_alloc&) {
    s.samples = std::vector<s16>();
    if (!g_warnedTooLarge)
      log("dsp: a wave buffer of %llu samples does not fit in memory; it is skipped",
          static_cast<unsigned long long>(n));
    g_warnedTooLarge = true;
    return;
  }
  s16* out = s.samples.data();
  if (wb.format != kFormatAdpcm) {
    if (wb.format != kFormatPcm8 && wb.format != kFormatPcm16) return;  // silent
    const bool stereo = wb.channels == 2;
    const u8* data = memory::ptr(address);
    auto sample = [&](u64 index) -> s16 {
      if (wb.format == kFormatPcm16) return memory::read<s16>(address + u32(2 * index));
      return s16(s8(data[index]) * 256);
    };
    for (u64 k = 0; k < n; ++k) {
      // Stereo samples alternate, so frame k starts at 2 * k; mono is copied to both sides.
      const u64 index = wb.channels * k;
      out[2 * k] = sample(index);
      out[2 * k + 1] = stereo ? sample(index + 1) : out[2 * k];
    }
    return;
  }
  if (dspLogSet() && g_adpcmDumps < kMaxAdpcmDumps) {
    ++g_adpcmDumps;
    std::string head;
    char hexByte[4];
    for (u64 i = 0; i < std::min<u64>(48, bytes); ++i) {
      std::snprintf(hexByte, sizeof hexByte, "%02X ", memory::read<u8>(address + u32(i)));
      head += hexByte;
    }
    log("dsp: adpcm %08X (%u samples, y %d %d): %s", wb.address, wb.length, int(yn1), int(yn2),
        head.c_str());
  }
  u64 made = 0;
  // Counted again because n may have been cut to kMaxDecodedSamples.
  adpcmFrames = (n + 13) / 14;
  for (u64 f = 0; f < adpcmFrames; ++f) {
    const u32 frame = address + u32(8 * f);
    const u8 header = memory::read<u8>(frame);
    const int scale = header & 0xF;
    const int pair = (header >> 4) & 7;
    const s64 c1 = s.adpcmCoefficients[2 * pair];
    const s64 c2 = s.adpcmCoefficients[2 * pair + 1];
    // The test on `made` ends the last frame early when the length is not a multiple of 14.
    for (u32 j = 0; j < 14 && made < n; ++j, ++made) {
      const u8 byte = memory::read<u8>(frame + 1 + j / 2);
      // The high nibble comes first.
      const int nibble = (j & 1) ? byte & 0xF : byte >> 4;
      const s64 step = nibble >= 8 ? nibble - 16 : nibble;
      // 64 bits: large coefficients and history leave the 32-bit range before the shift.
      const s64 sum = c1 * yn1 + c2 * yn2 + step * (s64(1) << (scale + 11)) + 1024;
      const s16 value = s16(std::clamp<s64>(sum >> 11, -32768, 32767));
      out[2 * made] = out[2 * made + 1] = value;
      // The history takes the clamped value, the one that was output.
      yn2 = yn1;
      yn1 = value;
    }
  }
  // Kept for the next buffer, in case it brings no history of its own.
  s.history[0] = yn1;
  s.history[1] = yn2;
}

void mixFrame() {
  if (!g_dsp || !g_dsp->running) return;
  // Checked on every tick, before anything is touched, so flags the game has set stay pending
  // until both copies are mapped.
  if (!memory::isRangeMapped(kDspRegion0, kDspRegionSize) ||
      !memory::isRangeMapped(kDspRegion1, kDspRegionSize)) {
    if (!g_warnedUnmapped) log("dsp: the DSP memory is not mapped; nothing is mixed");
    g_warnedUnmapped = true;
    return;
  }
  DspState& dsp = *g_dsp;
  ++dsp.frameCount;
  const u16 counter0 = memory::read<u16>(kDspRegion0 + dspmem::kFrameCounter);
  const u16 counter1 = memory::read<u16>(kDspRegion1 + dspmem::kFrameCounter);
  const DspRegions regions = chooseDspRegions(counter0, counter1);
  const u32 r = regions.read, w = regions.write;

  applyMixerConfig(r);

  Bus buses[3] = {};
  for (int i = 0; i < kDspSources; ++i) {
    DspSource& s = g_sources[i];
    const u32 cfg = r + dspmem::kSourceConfigs + u32(i) * dspmem::kSourceConfigSize;
    const u32 d = memory::read<u32>(cfg);
    if (d != 0) {
      g_sourceFlagsUsed |= d;
      // The mask leaves out the three gain bits, so sources that change nothing but their gains do
      // not use up the log lines.
      if ((d & 0xF1FFFFFF) && g_dspLogLines > 0) {
        --g_dspLogLines;
        logSourceConfig(i, cfg, d);
      }
      applySourceConfig(i, s, cfg, r, d);
      memory::write<u32>(cfg, 0);
    }
    playSource(s, buses);
    // Done after playing, even for silent sources, so the next frame ramps from the gains that
    // held at the end of this one.
    std::copy(&s.gains[0][0], &s.gains[0][0] + 12, &s.previousGains[0][0]);
    writeStatus(s, w + dspmem::kSourceStatuses + u32(i) * dspmem::kSourceStatusSize);
    // Cleared once the status is written, so the game sees an update in one frame's status only.
    s.bufferUpdate = 0;
  }

  for (int b = 0; b < 2; ++b) {
    if (!g_auxToGame[b]) continue;
    Bus& bus = buses[1 + b];
    for (int c = 0; c < 4; ++c) {
      const u32 offset = dspmem::kAuxSamples[b] + u32(c) * dspmem::kAuxChannelSize;
      for (int n = 0; n < kFrames; ++n) {
        const u32 at = offset + 4 * u32(n);
        // The bus goes out to the copy being written and is replaced by what the game left in the
        // copy being read, so the processed sound comes from an earlier exchange. The limits keep
        // the value within 32 bits.
        memory::write<s32>(w + at, s32(clampToInteger(bus[n][c], -2000000000, 2000000000)));
        bus[n][c] = f32(memory::read<s32>(r + at));
      }
    }
  }

  // At about 204.55 frames a second, 2000 frames are just under ten seconds.
  if (dsp.frameCount % 2000 == 0) {
    logSummary(counter0, counter1);
    g_buffersStarted = 0;
  }

  s16 mixed[2 * kFrames];
  finalMix(buses, mixed);
  for (int n = 0; n < kFrames; ++n) {
    memory::write<s16>(w + dspmem::kFinalSamples + 4 * u32(n), mixed[2 * n]);
    memory::write<s16>(w + dspmem::kFinalSamples + 4 * u32(n) + 2, mixed[2 * n + 1]);
  }
  g_audioRing.push(mixed, kFrames);
  // Signalled last, when the statuses and samples of this frame are already in memory.
  if (auto& event = dsp.interruptEvents[2][2]) event->signal();
}

}  // namespace kernel
