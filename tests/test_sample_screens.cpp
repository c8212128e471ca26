// The sample game run by the runner, its screens read out of game memory and saved as the
// Linux program's --screenshot saves them; the PNG decoded with zlib (and libpng where the build
// has it) shows both clear colours and the bars.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/app/screenshot.h"
#include "core/cart/import.h"
#include "core/kernel/runner.h"
#include "sample/sample.h"
#include "tests/fake_clock.h"
#include "tests/png_oracle.h"
#include "tests/sample_shot.h"

namespace {

using testutil::FakeClock;

TEST(SampleScreens, ScreenshotShowsBothScreens) {
  const cart::BuiltImage image = sample::image();
  const fs::path file = exeDir() / "sample.3ds";
  ASSERT_TRUE(cart::writeWholeFile(file, image.bytes.data(), image.bytes.size()));
  cart::Info info;
  std::string error;
  ASSERT_TRUE(cart::import(file, cart::ImportProgress(), info, error, gameDir(), true)) << error;
  refreshGameState();
  FakeClock clock;
  clock.stopAfter = 120;
  runner::setClock(&clock);
  ASSERT_TRUE(startGame(error)) << error;
  clock.wait();
  stopGame();
  runner::setClock(nullptr);

  u64 counter = 0;
  std::vector<u32> top, bottom;
  int w[2], h[2];
  ASSERT_TRUE(takeNewPictures(counter, top, bottom, w, h));
  const fs::path shot = exeDir() / "shot.png";
  fs::remove(shot);
  const app::CommandLine cl = app::readCommandLine({L"--screenshot", shot.wstring()});
  ASSERT_TRUE(app::saveScreens(shot, cl, top, w[0], h[0], bottom, w[1], h[1]));
  int width = 0, height = 0, type = 0;
  const auto pixels = pngoracle::decodeWithZlib(pngoracle::readFile(shot), width, height, type);
  EXPECT_EQ(sampleshot::check(pixels, width, height), "");
#ifdef TQ_HAVE_LIBPNG
  EXPECT_EQ(pngoracle::decodeWithLibpng(shot, width, height), pixels);
#endif
  // Without pictures the screens are black.
  ASSERT_TRUE(app::saveScreens(shot, cl, {}, 0, 0, {}, 0, 0));
  const auto empty = pngoracle::decodeWithZlib(pngoracle::readFile(shot), width, height, type);
  EXPECT_EQ(empty, std::vector<u32>(800 * 960, 0xFF000000u));
}

}  // namespace
