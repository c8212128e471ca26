/*
 * Turns queued stereo frames into exactly the number asked for, shortening the queue when it grows
 * long. read() drives everything: it picks a speed from the backlog, lets compress() add segments
 * to output, and has findSplice() close the run. Between segments the end of the last one is held
 * back in overlap, not yet output, so a run must be closed before input is copied straight through
 * again.
 */
#include "core/app/audio_stretcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace app {

namespace {

constexpr int kJumpKeep = 1900;      // frames kept ahead after a jump
constexpr int kCompressFrom = 3000;  // backlog up to which sound is copied straight through
constexpr int kFadeFrames = 64;
constexpr f32 kDecay = 0.985f;

void appendFrames(std::vector<s16>& out, const s16* from, int frames) {
  if (frames > 0) out.insert(out.end(), from, from + size_t(frames) * 2);
}

}  // namespace

int AudioStretcher::bestSplice(const s16* in, int candidates) const {
  if (candidates <= 1) return 0;
  const int o = overlapFrames;
  int best = 0;
  double bestScore = 0;
  for (int i = 0; i < candidates; ++i) {
    const s16* c = in + size_t(i) * 2;
    double energy = 0, corr = 0;
    for (int k = 0; k < o * 2; ++k) {
      energy += double(c[k]) * c[k];
      corr += double(overlap[size_t(k)]) * c[k];
    }
    const double norm = std::sqrt(energy < 1e-9 ? 1.0 : energy);
    const double m = double(2 * i - candidates) / candidates;
    // A normalised correlation with the saved tail, weighted towards the middle: the factor is 1
    // at the centre and 0.75 at the first offset. The added 0.1 lets that preference decide when
    // nothing correlates, as in silence.
    const double score = (1 - 0.25 * m * m) * (corr / norm + 0.1);
    if (i == 0 || score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best;
}

void AudioStretcher::crossfade(const s16* in, std::vector<s16>& out) {
  const int o = overlapFrames;
  for (int i = 0; i < o; ++i)
    for (int ch = 0; ch < 2; ++ch) {
      const size_t k = size_t(i) * 2 + size_t(ch);
      // The weights sum to o, so the mix cannot overflow; the first frame is all tail.
      out.push_back(s16((int(in[k]) * i + int(overlap[k]) * (o - i)) / o));
    }
}

int AudioStretcher::compress(const s16* in, int available, double x, std::vector<s16>& out) {
  const int s = segmentFrames, o = overlapFrames, r = searchFrames;
  double hop = (s - o) * x;
  // Refusing before any state changes leaves the run intact, so read() can still close it.
  if (available < std::max<s64>(s, o + s64(0.5 + hop)) + r) return -1;
  int e;
  if (active) {
    const int b = bestSplice(in, r);
    crossfade(in + size_t(b) * 2, out);
    e = b + o;
  } else {
    active = true;
    // Shortens the first advance so that the next search is centred where the output has got to:
    // at x = 2, 787 frames go out and the input moves 2096 - 767 = 1329, putting the centre at
    // 1329 + 245 = 1574 = 2 * 787.
    carry = -std::min(hop, r * 0.5 + x * o);
    e = 0;
  }
  const int g = e + s - 2 * o;
  appendFrames(out, in + size_t(e) * 2, g - e);
  overlap.assign(in + size_t(g) * 2, in + size_t(g + o) * 2);
  hop += carry;
  const int result = int(hop);  // toward zero
  carry = hop - result;
  resume = g + o - result;
  return result;
}

int AudioStretcher::findSplice(const s16* in, int available, std::vector<s16>& out, bool jumped) {
  if (!active) return 0;
  active = false;
  const int o = overlapFrames;
  // The tail's own continuation is still ahead, so it plays on unspliced; after a jump, resume
  // refers to the old position.
  if (!jumped && resume >= 0 && resume <= available) {
    out.insert(out.end(), overlap.begin(), overlap.end());
    return resume;
  }
  if (available >= o) {
    const int b = bestSplice(in, std::min(available - o + 1, searchFrames));
    crossfade(in + size_t(b) * 2, out);
    return b + o;
  }
  // Too little input to splice into: the saved tail fades out.
  for (int i = 0; i < o; ++i)
    for (int ch = 0; ch < 2; ++ch)
      out.push_back(s16(int(overlap[size_t(i) * 2 + size_t(ch)]) * (o - i) / o));
  return 0;
}

int AudioStretcher::read(s16* dst, int n) {
  const auto inputFrames = [&] { return s64(input.size() / 2); };
  const auto outputFrames = [&] { return s64(output.size() / 2); };
  if (inputFrames() - pos > backlogLimit) {
    pos = inputFrames() - kJumpKeep;
    if (active) pos += findSplice(&input[size_t(pos) * 2], kJumpKeep, output, true);
    else fading = true;
  }
  while (outputFrames() < n) {
    const s64 d = inputFrames() - pos;
    if (!active && d <= kCompressFrom) break;
    // 1900 waiting frames give 1.0, 3000 give 1.55, 4900 or more give 2.5.
    const double e = std::clamp(1 + double(d - 1900) / 2000, 1.0, 2.5);
    double f;
    if (active) {
      f = ratio + (e - ratio) * 0.25;
    } else {
      ++shortenedCount;
      f = e;
    }
    // The cap is the largest ratio whose advance, overlap and search still fit in the d waiting
    // frames.
    ratio = std::min(double(d - searchFrames - overlapFrames) / (segmentFrames - overlapFrames), f);
    const s16* at = input.data() + size_t(pos) * 2;
    const int avail = int(std::min<s64>(d, 1 << 30));
    if (active && (ratio < 1 || (e <= 1 && ratio < 1.02))) {
      pos += findSplice(at, avail, output, false);
      continue;
    }
    const int advance = compress(at, avail, ratio, output);
    if (advance >= 0) {
      pos += advance;
    } else if (!active) {
      break;
    } else {
      pos += findSplice(at, avail, output, false);
    }
  }
  // The loop ends short of n only with no run active, so no held tail is skipped here.
  if (outputFrames() < n) {
    const s64 take = std::min(n - outputFrames(), inputFrames() - pos);
    if (take > 0) {
      appendFrames(output, &input[size_t(pos) * 2], int(take));
      pos += take;
    }
  }
  input.erase(input.begin(), input.begin() + ptrdiff_t(pos) * 2);
  pos = 0;
  const int m = int(std::min<s64>(n, outputFrames()));
  std::copy(output.begin(), output.begin() + ptrdiff_t(m) * 2, dst);
  output.erase(output.begin(), output.begin() + ptrdiff_t(m) * 2);
  if (m > 0 && fading)
    for (int j = 0; j < std::min(m, kFadeFrames); ++j) {
      lastLeft *= kDecay;
      lastRight *= kDecay;
      const f32 w = f32(j + 1) / kFadeFrames;
      dst[j * 2] = s16(lroundf(dst[j * 2] * w + lastLeft * (1 - w)));
      dst[j * 2 + 1] = s16(lroundf(dst[j * 2 + 1] * w + lastRight * (1 - w)));
    }
  if (m > 0) {
    lastLeft = dst[(m - 1) * 2];
    lastRight = dst[(m - 1) * 2 + 1];
  }
  if (m < n) {
    for (int j = m; j < n; ++j) {
      lastLeft *= kDecay;
      lastRight *= kDecay;
      dst[j * 2] = s16(lroundf(lastLeft));
      dst[j * 2 + 1] = s16(lroundf(lastRight));
    }
    // A dry spell over several reads counts once, and the silence before the first sound not at
    // all.
    if (!fading) ++ranOutCount;
  }
  fading = m < n;
  return m;
}

void applyVolume(s16* samples, size_t count, int volume) {
  if (volume >= 100) return;
  for (size_t i = 0; i < count; ++i) samples[i] = s16(samples[i] * volume / 100);
}

}  // namespace app
