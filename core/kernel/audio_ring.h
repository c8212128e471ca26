#pragma once
// Hand-off of the emulated sound from the game thread to the sound thread.
#include "common.h"

#include <mutex>
#include <vector>

constexpr u32 kAudioRingFrames = 65456;

// Interleaved 16-bit stereo samples. When full, the oldest samples go.
struct AudioRing {
  AudioRing();
  // Stores `frames` stereo frames from `samples` (2 × frames values).
  void push(const s16* samples, int frames);
  // Copies up to `frames` whole stereo frames into `out`; returns how many.
  int pop(s16* out, int frames);
  u32 frames();
  void clear();

  std::vector<s16> samples;
  u64 fill = 0;
  u64 readIndex = 0;
  std::mutex lock;
};

extern AudioRing g_audioRing;
