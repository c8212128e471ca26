#pragma once
// Time compression between the audio ring and the sound output. When more sound waits than is
// played (fast forward, catching up after a hold-up) it shortens the backlog by leaving out
// stretches where the waveform matches and joining the pieces with crossfades; when too little
// comes it fades the last frame out and fades back in when sound returns. Frames are stereo,
// vectors hold interleaved samples.
#include <vector>

#include "common.h"

namespace app {

struct AudioStretcher {
  s32 segmentFrames = 1309;  // one analysis segment (40 ms)
  s32 searchFrames = 490;    // candidate offsets of a splice search (15 ms)
  s32 overlapFrames = 261;   // crossfade length (8 ms)
  std::vector<s16> overlap = std::vector<s16>(261 * 2, 0);  // left side of the next crossfade
  bool active = false;                                      // a compression run is going on
  double carry = 0;          // fractional input advance carried to the next segment
  s32 resume = 0;            // input frame after the last advance that follows the saved tail
  s32 backlogLimit = 16364;  // backlog above which the input jumps ahead
  std::vector<s16> input;    // frames taken from the ring, not yet consumed
  std::vector<s16> output;   // frames made, not yet handed out
  s64 pos = 0;               // frames of input consumed during the current read
  double ratio = 1.0;        // input frames per output frame
  u32 shortenedCount = 0;    // compression runs started
  u32 ranOutCount = 0;       // times the output ran dry
  bool fading = true;        // the last read ran dry: the coming frames fade in
  f32 lastLeft = 0, lastRight = 0;  // the last frame handed out

  // Fills exactly `frames` frames; returns how many came from real input (the rest is fade).
  int read(s16* out, int frames);
  // Ends a compression run; returns the input frames consumed.
  int findSplice(const s16* in, int available, std::vector<s16>& out, bool jumped);
  // One segment of a run; returns the input frames to advance, -1 when too little input.
  int compress(const s16* in, int available, double ratio, std::vector<s16>& out);
  // Appends overlapFrames frames fading from the saved tail into `in`.
  void crossfade(const s16* in, std::vector<s16>& out);
  // The offset among `candidates` that best continues the saved tail.
  int bestSplice(const s16* in, int candidates) const;
};

// The master volume (0 to 100) on a buffer of samples; 100 leaves them as they are.
void applyVolume(s16* samples, size_t count, int volume);

}  // namespace app
