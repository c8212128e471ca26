// Checks what the Windows program put out: a screenshot (the file in SHOT_FILE) with the sample
// game's screens in the default layout, or the empty screens of layout 2 with the small screen's
// frame (--size SHOT_WIDTH SHOT_HEIGHT); or the sound that reached the sound device (the WAV
// file in SOUND_FILE) with the sample game's tone. Run with --gtest_filter for the one check
// wanted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "tests/png_oracle.h"
#include "tests/sample_shot.h"
#include "tests/shell/plan_compare.h"

namespace {

std::vector<u32> readShot(int& width, int& height) {
  const char* file = std::getenv("SHOT_FILE");
  EXPECT_NE(file, nullptr);
  int colourType = 0;
  std::vector<u32> px =
      pngoracle::decodeWithZlib(pngoracle::readFile(file ? file : ""), width, height, colourType);
  EXPECT_EQ(colourType, 2);  // RGB
  return px;
}

TEST(ShotCheck, SampleGame) {
  int w = 0, h = 0;
  const std::vector<u32> px = readShot(w, h);
  EXPECT_EQ(sampleshot::check(px, w, h), "");
}

// Layout 2 without a game: black screens, the frame around the small one, black elsewhere.
TEST(ShotCheck, EmptyLayout2) {
  int w = 0, h = 0;
  const std::vector<u32> px = readShot(w, h);
  ASSERT_EQ(w, std::atoi(std::getenv("SHOT_WIDTH")));
  ASSERT_EQ(h, std::atoi(std::getenv("SHOT_HEIGHT")));
  app::Settings s;
  s.layout = 2;
  const std::vector<u32> top(400 * 240, 0xFF000000u), bottom(320 * 240, 0xFF000000u);
  int frame = 0;
  EXPECT_EQ(
      plancompare::compare(px, s, w, h, {top.data(), 400, 240}, {bottom.data(), 320, 240}, frame),
      "");
  const int t = view::frameThickness(w, h);
  view::LayoutRects rects = view::layoutScreens(app::layoutSettings(s), f32(w), f32(h));
  // The frame's whole ring, give or take its edges.
  const f32 ring = 2 * t * (rects.bottom.w + rects.bottom.h) + 4 * t * t;
  EXPECT_GT(frame, ring * 0.8f);
  EXPECT_LT(frame, ring * 1.2f);
}

// Amplitude of the frequency f (cycles a sample) in the samples, by the Goertzel recurrence.
double amplitudeAt(const std::vector<double>& x, double f) {
  const double c = 2 * std::cos(2 * 3.14159265358979323846 * f);
  double s1 = 0, s2 = 0;
  for (double v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) * 2 / double(x.size());
}

// The game's tone (a sine of 64 samples a period at 32728 Hz, amplitude 12000 before the mix,
// played while button A is held) stands out in some stretch of both channels.
TEST(SoundCheck, ToneReachedWaveOut) {
  const char* file = std::getenv("SOUND_FILE");
  ASSERT_NE(file, nullptr);
  const std::vector<u8> wav = pngoracle::readFile(file);
  ASSERT_GT(wav.size(), 44u);
  ASSERT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(rd16(&wav[20]), 1);       // PCM
  EXPECT_EQ(rd16(&wav[22]), 2);       // stereo
  EXPECT_EQ(rd32(&wav[24]), 32728u);  // the program's rate
  EXPECT_EQ(rd16(&wav[34]), 16);
  const size_t frames = (wav.size() - 44) / 4;
  constexpr size_t kWindow = 1024;
  int toneWindows = 0;
  for (size_t at = 0; at + kWindow <= frames; at += kWindow) {
    bool both = true;
    for (int channel = 0; channel < 2; ++channel) {
      std::vector<double> x(kWindow);
      double energy = 0;
      for (size_t i = 0; i < kWindow; ++i) {
        x[i] = s16(rd16(&wav[44 + (at + i) * 4 + size_t(channel) * 2]));
        energy += x[i] * x[i];
      }
      const double peak = std::sqrt(energy / kWindow) * std::sqrt(2.0);
      const double tone = amplitudeAt(x, 1.0 / 64);
      both = both && tone > 2000 && tone > 0.6 * peak;
    }
    toneWindows += both;
  }
  EXPECT_GE(toneWindows, 3) << "of " << frames / kWindow << " stretches";
}

}  // namespace
