// The sound output's time compression: straight copy, compression runs, jumps, splices, the
// fade-in and fade-out, and the master volume, with hand-computed vectors.
#include <gtest/gtest.h>

#include <random>

#include "core/app/audio_stretcher.h"

namespace {

using app::AudioStretcher;

// A frame's value is its own number, so a lost or repeated frame shows, and the negated right
// channel exposes swapped channels. The wrap at 30000 keeps values inside s16.
s16 rampL(s64 k) { return s16(k % 30000); }
s16 rampR(s64 k) { return s16(-(k % 30000)); }

// Frames first to first + count - 1 of the ramp.
void pushRamp(AudioStretcher& st, s64 first, s64 count) {
  for (s64 k = first; k < first + count; ++k) {
    st.input.push_back(rampL(k));
    st.input.push_back(rampR(k));
  }
}

std::vector<s16> read(AudioStretcher& st, int frames, int* real = nullptr) {
  std::vector<s16> out(size_t(frames) * 2, s16(0x7777));
  const int n = st.read(out.data(), frames);
  if (real) *real = n;
  return out;
}

TEST(AudioStretcher, FadesInAtStartThenPassesStraightThrough) {
  AudioStretcher st;
  for (int k = 0; k < 640; ++k) st.input.insert(st.input.end(), {1000, -1000});
  int real = 0;
  std::vector<s16> out = read(st, 640, &real);
  EXPECT_EQ(real, 640);
  EXPECT_EQ(out[0], 16);  // 1000 / 64 = 15.625, held frame 0
  EXPECT_EQ(out[1], -16);
  EXPECT_EQ(out[62 * 2], 984);  // 1000 x 63 / 64 = 984.375
  EXPECT_EQ(out[63 * 2], 1000);
  EXPECT_EQ(out[639 * 2 + 1], -1000);
  EXPECT_FALSE(st.fading);

  // A backlog that never passes 3000 frames is copied unchanged, frame for frame.
  pushRamp(st, 0, 2300);
  s64 next = 2300, expect = 0;
  for (int pass = 0; pass < 20; ++pass) {
    // Each read finds 2300 + 640 = 2940 frames waiting and leaves 2300, so the backlog stays just
    // under 3000. expect runs on across passes, which checks the joins between reads too.
    pushRamp(st, next, 640);
    next += 640;
    out = read(st, 640, &real);
    ASSERT_EQ(real, 640);
    for (int j = 0; j < 640; ++j, ++expect) {
      ASSERT_EQ(out[j * 2], rampL(expect)) << pass << " " << j;
      ASSERT_EQ(out[j * 2 + 1], rampR(expect));
    }
  }
  EXPECT_EQ(st.shortenedCount, 0u);
  EXPECT_EQ(st.ranOutCount, 0u);
}

TEST(AudioStretcher, RunningDryDecaysTheLastFrameAndCountsOnce) {
  AudioStretcher st;
  st.fading = false;
  st.input = {1000, -2000};
  std::vector<s16> out = read(st, 640);
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[1], -2000);
  EXPECT_EQ(out[2], 985);  // 1000 x 0.985
  EXPECT_EQ(out[3], -1970);
  EXPECT_EQ(out[4], 970);  // 970.225
  EXPECT_EQ(st.ranOutCount, 1u);
  EXPECT_TRUE(st.fading);
  int real = -1;
  out = read(st, 640, &real);
  EXPECT_EQ(real, 0);
  EXPECT_EQ(st.ranOutCount, 1u);  // the same episode
  // The buffer was prefilled with 0x7777, far above 1000, so this also proves that every sample is
  // written although no real frame was returned.
  for (s16 v : out) EXPECT_LE(std::abs(v), 1000);
}

TEST(AudioStretcher, ReturningSoundBlendsWithTheHeldFrame) {
  AudioStretcher st;
  st.lastLeft = 640;
  st.lastRight = -640;
  st.fading = true;
  st.input.assign(100 * 2, 0);
  // The new sound is silence, so only the held frame is heard: it decays by 0.985 a frame while
  // its weight falls from 63/64 to 0 at frame 63.
  const std::vector<s16> out = read(st, 100);
  EXPECT_EQ(out[0], 621);  // 640 x 0.985 x 63/64 = 620.55
  EXPECT_EQ(out[1], -621);
  EXPECT_EQ(out[2], 602);  // 640 x 0.985² x 62/64 = 601.54
  EXPECT_EQ(out[63 * 2], 0);
  EXPECT_EQ(out[99 * 2], 0);
  EXPECT_FALSE(st.fading);
  EXPECT_EQ(st.lastLeft, 0.0f);
}

TEST(AudioStretcher, BacklogOf5000StartsARunAtTheClampedRatio) {
  AudioStretcher st;
  st.fading = false;
  pushRamp(st, 0, 5000);
  const std::vector<s16> out = read(st, 640);
  EXPECT_EQ(st.shortenedCount, 1u);
  EXPECT_TRUE(st.active);
  EXPECT_EQ(st.ratio, 2.5);
  // The first step outputs 787 frames and advances 2620 - 897.5 frames.
  EXPECT_EQ(st.output.size() / 2, 787u - 640u);
  // 2620 - 897.5 = 1722.5: the 1722 whole frames leave the input and the half waits in carry.
  EXPECT_EQ(st.input.size() / 2, 5000u - 1722u);
  EXPECT_EQ(st.carry, 0.5);
  // The saved tail is frames 787 to 1047, so the sound goes on at frame 1048. The input now begins
  // at frame 1722, which puts that point 674 frames before its front, hence the negative value.
  EXPECT_EQ(st.resume, 1048 - 1722);
  for (int j = 0; j < 640; ++j) ASSERT_EQ(out[j * 2], rampL(j));
  EXPECT_EQ(st.output[0], rampL(640));
  EXPECT_EQ(st.overlap[0], rampL(787));
  EXPECT_EQ(st.overlap[260 * 2 + 1], rampR(1047));
}

TEST(AudioStretcher, JumpKeepsTheNewest1900FramesAndFadesIn) {
  AudioStretcher st;
  st.fading = false;
  pushRamp(st, 0, 20000);
  int real = 0;
  const std::vector<s16> out = read(st, 640, &real);
  EXPECT_EQ(real, 640);
  EXPECT_EQ(st.shortenedCount, 0u);
  // The jump drops 18100 of the 20000 frames, and this read takes 640 of the 1900 kept.
  EXPECT_EQ(st.input.size() / 2, 1900u - 640u);
  EXPECT_EQ(out[0], 283);  // 18100 / 64 = 282.8
  EXPECT_EQ(out[64 * 2], rampL(18164));
  EXPECT_EQ(out[639 * 2 + 1], rampR(18739));
}

TEST(AudioStretcher, JumpDuringARunSplicesWhereTheTailMatches) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-8000, 8000);
  AudioStretcher st;
  st.fading = false;
  st.active = true;
  // Noise hardly resembles itself elsewhere, so the copy planted below is the one clear match, and
  // the fixed seed repeats the same data.
  for (s16& v : st.overlap) v = s16(noise(rng));
  for (int k = 0; k < 20000 * 2; ++k) st.input.push_back(s16(noise(rng)));
  // The saved tail continues best 200 frames into the kept part.
  const size_t at = (18100 + 200) * 2;
  std::copy(st.overlap.begin(), st.overlap.end(), st.input.begin() + ptrdiff_t(at));
  const std::vector<s16> in = st.input;
  const std::vector<s16> out = read(st, 640);
  EXPECT_FALSE(st.active);
  EXPECT_EQ(out[0], in[at]);  // all saved tail at the first frame
  // Tail and input are equal at the match, so the blend (260x + x) / 261 gives x back exactly.
  EXPECT_EQ(out[260 * 2], s16((int(in[at + 520]) * 260 + int(in[at + 520])) / 261));
  // Straight on after the crossfade: the frame after the matched tail.
  EXPECT_EQ(out[261 * 2], in[(18100 + 461) * 2]);
  EXPECT_EQ(out[639 * 2 + 1], in[(18100 + 461 + 378) * 2 + 1]);
}

TEST(AudioStretcher, CrossfadeAndSpliceEndings) {
  AudioStretcher st;
  for (size_t k = 0; k < st.overlap.size(); k += 2) {
    st.overlap[k] = 100;
    st.overlap[k + 1] = -100;
  }
  const std::vector<s16> zeros(600 * 2, 0);
  std::vector<s16> out;
  // Against silence only the tail's share is left, (261 - k) / 261 at frame k: 100 at frame 0, and
  // 100 / 261 = 0.38, cut to 0, at frame 260.
  st.crossfade(zeros.data(), out);
  ASSERT_EQ(out.size(), 261u * 2);
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[2], 99);  // 100 x 260 / 261, truncated
  EXPECT_EQ(out[3], -99);
  EXPECT_EQ(out[260 * 2], 0);

  out.clear();
  EXPECT_EQ(st.findSplice(zeros.data(), 600, out, false), 0);  // no run: nothing
  EXPECT_TRUE(out.empty());

  st.active = true;
  st.resume = 300;
  // The result is the input frame to go on from. Here the tail is appended whole and unblended,
  // and reading resumes at frame 300.
  EXPECT_EQ(st.findSplice(zeros.data(), 600, out, false), 300);  // continues after the tail
  EXPECT_EQ(out, st.overlap);
  EXPECT_FALSE(st.active);

  out.clear();
  st.active = true;
  // 100 frames cannot cover the 261 of the tail, so none of the input is used up and the tail ends
  // as it did against zeros above.
  EXPECT_EQ(st.findSplice(zeros.data(), 100, out, true), 0);  // too little: the tail fades out
  ASSERT_EQ(out.size(), 261u * 2);
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[3], -99);
  EXPECT_EQ(out[260 * 2], 0);

  out.clear();
  st.active = true;
  // A whole tail fits at 300 - 261 + 1 = 40 offsets, 0 to 39. The result is the chosen offset plus
  // the 261 frames already blended.
  std::vector<s16> in(300 * 2, 0);
  in[5 * 2] = 1;
  // Among 40 candidates the one holding the frame that matches the tail wins (offset 5).
  EXPECT_EQ(st.findSplice(in.data(), 300, out, true), 5 + 261);
  out.clear();
  st.active = true;
  in[5 * 2] = 0;
  // Silence everywhere: the middle of the search range is favoured (offset 20).
  EXPECT_EQ(st.findSplice(in.data(), 300, out, true), 20 + 261);
}

TEST(AudioStretcher, CompressionKeepsSteadySoundAndBoundsTheBacklog) {
  AudioStretcher st;
  st.fading = false;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> noise(-20000, 20000);
  const struct {
    const char* name;
    bool constant;
  } cases[] = {{"constant", true}, {"noise", false}};
  for (const auto& c : cases) {
    st = AudioStretcher();
    st.fading = false;
    for (int pass = 0; pass < 200; ++pass) {
      // Uncompressed, the backlog would grow by 640 frames a pass and reach 128000 after 200, so
      // the limit of 8000 holds only if compression keeps up.
      for (int k = 0; k < 1280; ++k) {  // twice as fast as played
        st.input.push_back(c.constant ? s16(1234) : s16(noise(rng)));
        st.input.push_back(c.constant ? s16(-1234) : s16(noise(rng)));
      }
      int real = 0;
      const std::vector<s16> out = read(st, 640, &real);
      ASSERT_EQ(real, 640) << c.name << " pass " << pass;
      ASSERT_LT(st.input.size() / 2, 8000u) << c.name << " pass " << pass;
      if (st.active) {
        ASSERT_GE(st.ratio, 1.0) << c.name;
        ASSERT_LE(st.ratio, 2.5) << c.name;
      }
      // Blending equal samples gives the same sample, so a constant must pass through every splice
      // unchanged; a dip or a step here means the weights do not add up.
      if (c.constant)
        for (size_t k = 0; k < out.size(); k += 2) {
          ASSERT_EQ(out[k], 1234) << pass << " " << k;
          ASSERT_EQ(out[k + 1], -1234) << pass << " " << k;
        }
    }
    EXPECT_GE(st.shortenedCount, 1u) << c.name;
    EXPECT_EQ(st.ranOutCount, 0u) << c.name;
  }
}

TEST(AudioStretcher, Volume) {
  const struct {
    int volume;
    s16 in, want;
  } cases[] = {{100, -3, -3},        {100, 32767, 32767}, {50, -3, -1}, {50, 32767, 16383},
               {99, -32768, -32440}, {0, -32768, 0},      {0, 5, 0}};
  // Results are cut towards zero: -3 at volume 50 is -1.5 and gives -1, and -32768 at 99 is
  // -32440.32 and gives -32440.
  for (const auto& c : cases) {
    s16 s = c.in;
    app::applyVolume(&s, 1, c.volume);
    EXPECT_EQ(s, c.want) << c.volume << " " << c.in;
  }
}

}  // namespace
