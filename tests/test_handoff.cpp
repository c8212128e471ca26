/*
 * Checks two global hand-off points: an audio ring that takes and returns interleaved stereo
 * frames, and a pad record that is set and read whole. The ring tests push numbered frames and
 * compare what pop returns, covering full, overfull, empty and two-thread use. Both objects
 * outlive a single test, so starting state matters.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/kernel/audio_ring.h"
#include "core/kernel/pad_state.h"

namespace {

// Frame i holds the pair (start + i, -(start + i)), so a lost frame or swapped channel shows.
// Values wrap to 16 bits.
std::vector<s16> ramp(int frames, int start = 0) {
  std::vector<s16> v;
  for (int i = 0; i < frames; ++i) {
    v.push_back(s16(start + i));
    v.push_back(s16(-(start + i)));
  }
  return v;
}

class Ring : public ::testing::Test {
 protected:
  // The ring is global, so frames left by one test would otherwise reach the next.
  void SetUp() override { g_audioRing.clear(); }
};

TEST_F(Ring, FullRingPopsInOrder) {
  auto in = ramp(int(kAudioRingFrames));
  g_audioRing.push(in.data(), int(kAudioRingFrames));
  EXPECT_EQ(g_audioRing.frames(), kAudioRingFrames);
  std::vector<s16> out(4096);
  EXPECT_EQ(g_audioRing.pop(out.data(), 2048), 2048);
  EXPECT_EQ(std::vector<s16>(in.begin(), in.begin() + 4096), out);
  EXPECT_EQ(g_audioRing.frames(), kAudioRingFrames - 2048);
}

TEST_F(Ring, OverfullRingDropsTheOldestFrames) {
  auto in = ramp(int(kAudioRingFrames) + 1);
  g_audioRing.push(in.data(), int(kAudioRingFrames) + 1);
  EXPECT_EQ(g_audioRing.frames(), kAudioRingFrames);
  std::vector<s16> out(2);
  ASSERT_EQ(g_audioRing.pop(out.data(), 1), 1);
  EXPECT_EQ(out, (std::vector<s16>{1, -1}));
  // Ten more into a ring one frame short of full: nine more of the oldest go, and the
  // wrapped storage still reads in order.
  auto more = ramp(10, 70000);
  g_audioRing.push(more.data(), 10);
  std::vector<s16> all(size_t(kAudioRingFrames) * 2);
  ASSERT_EQ(g_audioRing.pop(all.data(), int(kAudioRingFrames)), int(kAudioRingFrames));
  // Frame 0 was dropped and frame 1 popped; losing 2 to 10 leaves 11 in front.
  EXPECT_EQ(all[0], 11);
  EXPECT_EQ(all[1], -11);
  EXPECT_EQ(all[all.size() - 2], s16(70009));
  EXPECT_EQ(all[all.size() - 1], s16(-70009));
}

TEST_F(Ring, PopTakesWhatThereIs) {
  // The 7s reveal writes past the returned count: 100 frames fill samples 0 to 199.
  std::vector<s16> out(4096, 7);
  EXPECT_EQ(g_audioRing.pop(out.data(), 2048), 0);
  EXPECT_EQ(out, std::vector<s16>(4096, 7));  // untouched
  auto in = ramp(100);
  g_audioRing.push(in.data(), 100);
  EXPECT_EQ(g_audioRing.pop(out.data(), 2048), 100);
  EXPECT_EQ(std::vector<s16>(out.begin(), out.begin() + 200), in);
  EXPECT_EQ(out[200], 7);
}

TEST_F(Ring, ClearEmptiesIt) {
  auto in = ramp(50);
  g_audioRing.push(in.data(), 50);
  g_audioRing.clear();
  std::vector<s16> out(100);
  EXPECT_EQ(g_audioRing.pop(out.data(), 50), 0);
  EXPECT_EQ(g_audioRing.frames(), 0u);
}

TEST_F(Ring, ProducerAndConsumerOnTwoThreads) {
  constexpr int kBlocks = 400, kBlock = 160;
  std::thread producer([] {
    for (int b = 0; b < kBlocks; ++b) {
      // Each block starts where the last ended, so all of them join into one ramp.
      auto in = ramp(kBlock, b * kBlock);
      g_audioRing.push(in.data(), kBlock);
    }
  });
  std::vector<s16> got;
  std::vector<s16> out(4096);
  // Ends only once all 64000 frames arrive, so the total must fit the ring: a dropped frame would
  // keep this waiting.
  while (got.size() < size_t(kBlocks * kBlock * 2)) {
    int n = g_audioRing.pop(out.data(), 2048);
    got.insert(got.end(), out.begin(), out.begin() + n * 2);
    if (n == 0) std::this_thread::yield();
  }
  producer.join();
  // Less than the ring holds: nothing dropped, pairs intact, order kept.
  EXPECT_EQ(got, ramp(kBlocks * kBlock));
}

TEST(Pad, StartsZeroAndCopiesTheRecord) {
  // Needs to run before anything in the process calls setPadState.
  PadState zero = getPadState();
  EXPECT_EQ(zero.buttons, 0u);
  EXPECT_EQ(zero.circleX, 0);
  EXPECT_EQ(zero.touching, 0);
  PadState p;
  p.buttons = 0x801;
  p.circleX = -156;
  p.circleY = 156;
  p.touching = 1;
  p.touchX = 319;
  p.touchY = 239;
  p.unused = 0xFFFF;  // never copied
  setPadState(p);
  PadState q = getPadState();
  EXPECT_EQ(q.buttons, 0x801u);
  EXPECT_EQ(q.circleX, -156);
  EXPECT_EQ(q.circleY, 156);
  EXPECT_EQ(q.touching, 1);
  EXPECT_EQ(q.touchX, 319);
  EXPECT_EQ(q.touchY, 239);
  EXPECT_EQ(q.unused, 0);
}

}  // namespace
