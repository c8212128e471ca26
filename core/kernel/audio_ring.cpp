/*
 * Holds interleaved samples in a circular buffer of fixed size: readIndex is the oldest sample and
 * fill the number stored, both counted in samples, not frames. Each method takes the lock for its
 * whole run.
 */
#include "core/kernel/audio_ring.h"

AudioRing g_audioRing;

namespace {
constexpr u64 kCapacity = u64(kAudioRingFrames) * 2;
}

AudioRing::AudioRing() : samples(kCapacity, 0) {}

void AudioRing::push(const s16* in, int frames) {
  if (!in || frames <= 0) return;
  std::lock_guard<std::mutex> guard(lock);
  const u64 count = u64(frames) * 2;
  for (u64 i = 0; i < count; ++i) {
    if (fill == kCapacity) {
      // Full: the oldest sample makes room. Pushes are whole frames, so left and right stay
      // paired.
      readIndex = (readIndex + 1) % kCapacity;
      --fill;
    }
    samples[(readIndex + fill) % kCapacity] = in[i];
    ++fill;
  }
}

int AudioRing::pop(s16* out, int frames) {
  if (!out || frames <= 0) return 0;
  std::lock_guard<std::mutex> guard(lock);
  // Takes the smaller of what is stored, rounded down to whole frames, and what was asked for.
  u64 n = fill & ~u64(1);
  if (u64(frames) * 2 < n) n = u64(frames) * 2;
  for (u64 i = 0; i < n; ++i) out[i] = samples[(readIndex + i) % kCapacity];
  readIndex = (readIndex + n) % kCapacity;
  fill -= n;
  return int(n / 2);
}

u32 AudioRing::frames() {
  std::lock_guard<std::mutex> guard(lock);
  return u32(fill / 2);
}

void AudioRing::clear() {
  std::lock_guard<std::mutex> guard(lock);
  fill = 0;
  readIndex = 0;
}
