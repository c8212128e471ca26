// The sample game run by the runner with the Direct3D 11 renderer and in software: both screens'
// pictures agree pixel by pixel (the clear colours, the bars and the GPU-drawn scene). Needs an X
// server and Wine 10's HLSL compiler (scripts/wine10.sh).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "core/cart/import.h"
#include "core/kernel/runner.h"
#include "core/util/png.h"
#include "sample/sample.h"
#include "tests/fake_clock.h"
#include "tests/helpers.h"
#include "tests/sample_shot.h"
#include "win/d3d11/renderer.h"

namespace {

using testutil::FakeClock;

struct Screens {
  std::vector<u32> pictures[2];
  int width[2] = {}, height[2] = {};
};

Screens runSample(const char* renderer, int frames) {
  testutil::setEnv("TQ_RENDERER", renderer);
  refreshGameState();
  FakeClock clock;
  clock.stopAfter = frames;
  runner::setClock(&clock);
  std::string error;
  Screens s;
  EXPECT_TRUE(startGame(error)) << error;
  clock.wait();
  stopGame();
  runner::setClock(nullptr);
  u64 counter = 0;
  EXPECT_TRUE(takeNewPictures(counter, s.pictures[0], s.pictures[1], s.width, s.height));
  testutil::setEnv("TQ_RENDERER", "");
  return s;
}

TEST(SampleCard, BothBackEndsShowTheSamePictures) {
  // Named here so that the link takes the renderer's start for the runner, not the stand-in
  // of a build without it.
  ASSERT_EQ(pica::rendererDevice(), nullptr);
  const cart::BuiltImage image = sample::image();
  const fs::path file = exeDir() / "sample.3ds";
  ASSERT_TRUE(cart::writeWholeFile(file, image.bytes.data(), image.bytes.size()));
  cart::Info info;
  std::string error;
  ASSERT_TRUE(cart::import(file, cart::ImportProgress(), info, error, gameDir(), true)) << error;
  testutil::startCollecting();
  const Screens soft = runSample("software", 120);
  const Screens card = runSample("", 120);
  EXPECT_TRUE(testutil::logged("gpu: Direct3D 11 renderer: "));
  EXPECT_TRUE(testutil::logged("gpu: drawing at 1 x the 3DS resolution"));
  testutil::stopCollecting();
  // The bars scroll, and how far they are in a given frame differs from run to run: their
  // columns (all light or dark in the software's picture) must hold only those two colours in
  // both; every other pixel is compared.
  auto isBar = [](u32 p) { return p == sampleshot::kBarLight || p == sampleshot::kBarDark; };
  for (int k = 0; k < 2; k++) {
    ASSERT_EQ(card.width[k], soft.width[k]) << k;
    ASSERT_EQ(card.height[k], soft.height[k]) << k;
    ASSERT_EQ(card.pictures[k].size(), soft.pictures[k].size()) << k;
    const int w = soft.width[k], h = soft.height[k];
    std::vector<bool> barColumn(size_t(w), true);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (!isBar(soft.pictures[k][size_t(y) * w + x])) barColumn[size_t(x)] = false;
    u64 compared = 0, close = 0, barPixels = 0, cardBarPixels = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const size_t i = size_t(y) * w + x;
        const u32 a = soft.pictures[k][i], b = card.pictures[k][i];
        if (barColumn[size_t(x)]) {
          barPixels++;
          cardBarPixels += isBar(b);
          continue;
        }
        int gap = 0;
        for (int ch = 0; ch < 3; ch++)
          gap = std::max(gap, std::abs(int(a >> (8 * ch) & 255) - int(b >> (8 * ch) & 255)));
        compared++;
        close += gap <= 2;
      }
    EXPECT_EQ(cardBarPixels, barPixels) << "screen " << k;
    EXPECT_GE(double(close), 0.99 * double(compared)) << "screen " << k;
    if (k == 0) {
      EXPECT_EQ(barPixels, 80u * 240) << "the bars take 80 columns";
    }
    for (const Screens* s : {&soft, &card})
      writePng(std::string(s == &soft ? "software" : "card") + std::to_string(k) + ".png",
               s->pictures[k].data(), s->width[k], s->height[k]);
  }
  // The top screen shows its fill, both bar colours and the red triangle on the card.
  u64 fill = 0, light = 0, dark = 0, red = 0;
  for (u32 p : card.pictures[0]) {
    fill += p == sampleshot::kTopFill;
    light += p == sampleshot::kBarLight;
    dark += p == sampleshot::kBarDark;
    red += p == sampleshot::kRed;
  }
  EXPECT_GT(fill, card.pictures[0].size() / 2);
  EXPECT_GT(light, 250u);
  EXPECT_GT(dark, 250u);
  EXPECT_GE(red, sampleshot::kLeastRed / 4);
}

}  // namespace
