// Holds the program's screenshot drawn on the card (SHOT_CARD) against the one drawn in
// software (SHOT_SOFTWARE), both of the sample game after ten frames with sharp presentation; the
// software one at render scale 1 in a 400 x 480 window (each screen at its own size).
// SHOT_SCALE=1: the card's at scale 1 in the same window: within 2/255 on at least 99.5% of the
// pixels, and the colour histograms (4 bits a channel, 4096 bins) differ by at most 1% of the
// pixels in any bin. SHOT_SCALE=2: the card's at scale 2 in an 800 x 960 window, against the
// software picture scaled up twice: the objects stand in the same places, as each card pixel
// finds a software colour within 8/255 at most 2 pixels away (99.5% of pixels; edges drawn finer
// and gradients sampled between the software's pixels need that much), and the pixels that are
// not background have their centre within 1.5 pixels and their count within 3%. Every run shows
// the game's tenth frame, so the scrolling bars (drawn by the game's processor, unannounced, into
// a picture the card copies) stand in the same place too. Prints "card: " lines with the figures
// and, on a mismatch, where the differing pixels lie. Run under Debian's Wine by
// tests/corvala_card.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/png_oracle.h"
#include "tests/sample_shot.h"

namespace {

struct Picture {
  int w = 0, h = 0;
  std::vector<u32> px;
  u32 at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

Picture load(const char* variable) {
  Picture p;
  const char* file = std::getenv(variable);
  EXPECT_NE(file, nullptr) << variable;
  int colourType = 0;
  p.px = pngoracle::decodeWithZlib(pngoracle::readFile(file ? file : ""), p.w, p.h, colourType);
  EXPECT_EQ(colourType, 2) << variable;
  return p;
}

int channelDistance(u32 a, u32 b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int(a >> s & 255) - int(b >> s & 255)));
  return d;
}

// The clear colours of the screens and the window's black around the bottom screen.
bool background(u32 p) {
  p |= 0xFF000000u;
  return p == sampleshot::kTopFill || p == sampleshot::kBottomFill || p == 0xFF000000u;
}

// Where the differing pixels lie, in cells of 16 x 16, the worst first.
void printWhere(const std::vector<bool>& bad, int w, int h) {
  std::vector<std::pair<int, int>> cells;
  const int cw = (w + 15) / 16, ch = (h + 15) / 16;
  std::vector<int> count(size_t(cw) * size_t(ch));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      count[size_t(y / 16) * size_t(cw) + size_t(x / 16)] += bad[size_t(y) * size_t(w) + size_t(x)];
  for (size_t i = 0; i < count.size(); ++i)
    if (count[i]) cells.push_back({count[i], int(i)});
  std::sort(cells.rbegin(), cells.rend());
  for (size_t i = 0; i < cells.size() && i < 12; ++i)
    std::printf("card: %d differing pixels in the cell at %d,%d\n", cells[i].first,
                cells[i].second % cw * 16, cells[i].second / cw * 16);
}

Picture scaledUp(const Picture& s) {
  Picture p;
  p.w = s.w * 2, p.h = s.h * 2;
  p.px.resize(size_t(p.w) * size_t(p.h));
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) p.px[size_t(y) * size_t(p.w) + size_t(x)] = s.at(x / 2, y / 2);
  return p;
}

struct Objects {
  double count = 0, cx = 0, cy = 0;
};
Objects objects(const Picture& p, int y0, int y1) {
  Objects o;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < p.w; ++x)
      if (!background(p.at(x, y))) o.count += 1, o.cx += x, o.cy += y;
  if (o.count > 0) o.cx /= o.count, o.cy /= o.count;
  return o;
}

TEST(CardShot, MatchesSoftware) {
  const Picture soft = load("SHOT_SOFTWARE"), card = load("SHOT_CARD");
  const char* scaleText = std::getenv("SHOT_SCALE");
  const int scale = scaleText ? std::atoi(scaleText) : 1;
  ASSERT_EQ(soft.w, 400);
  ASSERT_EQ(soft.h, 480);
  ASSERT_EQ(card.w, soft.w * scale);
  ASSERT_EQ(card.h, soft.h * scale);
  const auto drawn =
      std::count_if(soft.px.begin(), soft.px.end(), [](u32 p) { return !background(p); });
  std::printf("card: software picture has %lld pixels that are not background\n",
              static_cast<long long>(drawn));
  EXPECT_GE(drawn, 5000);
  const double total = double(card.px.size());  // for the histograms
  if (scale == 1) {
    const double compared = total;
    size_t close = 0;
    std::vector<bool> bad(card.px.size());
    std::vector<double> hs(4096), hc(4096);
    for (size_t i = 0; i < card.px.size(); ++i) {
      bad[i] = channelDistance(card.px[i], soft.px[i]) > 2;
      close += !bad[i];
      auto bin = [](u32 p) { return (p >> 4 & 15) | (p >> 12 & 15) << 4 | (p >> 20 & 15) << 8; };
      hs[bin(soft.px[i])] += 1;
      hc[bin(card.px[i])] += 1;
    }
    double worst = 0;
    for (int b = 0; b < 4096; ++b) worst = std::max(worst, std::abs(hs[b] - hc[b]) / total);
    std::printf(
        "card: %.3f%% of %.0f pixels within 2/255, histogram bins differ "
        "by %.3f%% at most\n",
        100.0 * double(close) / compared, compared, 100 * worst);
    EXPECT_GE(double(close), 0.995 * compared);
    EXPECT_LE(worst, 0.01);
    if (double(close) < 0.995 * compared) printWhere(bad, card.w, card.h);
    return;
  }
  ASSERT_EQ(scale, 2);
  const Picture up = scaledUp(soft);
  const double compared = total;
  std::vector<bool> bad(card.px.size());
  size_t placed = 0;
  for (int y = 0; y < card.h; ++y)
    for (int x = 0; x < card.w; ++x) {
      bool found = false;
      for (int dy = -2; dy <= 2 && !found; ++dy)
        for (int dx = -2; dx <= 2 && !found; ++dx) {
          const int sx = x + dx, sy = y + dy;
          found = sx >= 0 && sy >= 0 && sx < up.w && sy < up.h &&
                  channelDistance(card.at(x, y), up.at(sx, sy)) <= 8;
        }
      placed += found;
      bad[size_t(y) * size_t(card.w) + size_t(x)] = !found;
    }
  std::printf("card: %.3f%% of %.0f pixels found in the software picture nearby\n",
              100.0 * double(placed) / compared, compared);
  EXPECT_GE(double(placed), 0.995 * compared);
  if (double(placed) < 0.995 * compared) printWhere(bad, card.w, card.h);
  for (int screen = 0; screen < 2; ++screen) {
    const Objects a = objects(up, screen * up.h / 2, (screen + 1) * up.h / 2);
    const Objects b = objects(card, screen * card.h / 2, (screen + 1) * card.h / 2);
    std::printf("card: screen %d: %.0f / %.0f object pixels, centres %.2f,%.2f / %.2f,%.2f\n",
                screen, a.count, b.count, a.cx, a.cy, b.cx, b.cy);
    EXPECT_LE(std::abs(a.count - b.count), 0.03 * std::max(a.count, 1.0)) << "screen " << screen;
    EXPECT_LE(std::hypot(a.cx - b.cx, a.cy - b.cy), 1.5) << "screen " << screen;
  }
}

}  // namespace
