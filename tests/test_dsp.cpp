// dsp::DSP through its IPC commands, and the mixer frame by frame on configurations written into
// DSP memory as a game writes them.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "core/cart/import.h"
#include "core/kernel/audio_ring.h"
#include "core/kernel/boot.h"
#include "core/kernel/pad_state.h"
#include "core/kernel/runner.h"
#include "core/kernel/services/dsp.h"
#include "sample/sample.h"
#include "tests/helpers.h"
#include "tests/ipc_seam.h"

namespace {

using namespace kernel;
using ipc::cmd;
using ipc::request;

constexpr u32 kBuf = seam::kData + 0x100;
constexpr u32 kLinear = 0x14000000;
// With both frame counters at 0 the mixer reads region 1 and writes region 0.
constexpr u32 kRead = kDspRegion1;
constexpr u32 kWrite = kDspRegion0;

using testutil::setEnv;

// The collected log lines that begin with `start` and carry every one of `facts` as a word of
// their own: what a warning must report, whatever its wording.
int linesWith(const std::string& start, std::initializer_list<std::string> facts) {
  int n = 0;
  for (const std::string& line : seam::logLines()) {
    if (line.rfind(start, 0) != 0) continue;
    std::set<std::string> words;
    std::string word;
    for (char ch : line + " ") {
      if (std::isalnum(static_cast<unsigned char>(ch))) word += ch;
      else if (!word.empty()) words.insert(word), word.clear();
    }
    bool all = true;
    for (const std::string& f : facts) all = all && words.count(f) != 0;
    n += all;
  }
  return n;
}

u32 physical(u32 linear) { return linear - kLinear + 0x20000000; }

void writeHalves(u32 at, u32 v) {
  memory::write<u16>(at, u16(v >> 16));
  memory::write<u16>(at + 2, u16(v));
}

struct Status {
  u8 enabled, update;
  u16 sync;
  u32 position;
  u16 current, previous;
  bool operator==(const Status&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Status& s) {
  return o << "{enabled " << int(s.enabled) << ", update " << int(s.update) << ", sync " << s.sync
           << ", position " << s.position << ", current " << s.current << ", previous "
           << s.previous << "}";
}

// The game's side of the shared memory: source configurations in the read region.
struct Config {
  static u32 at(int source) { return kRead + dspmem::kSourceConfigs + u32(source) * 0xC0; }
  static void dirty(int source, u32 bits) {
    memory::write<u32>(at(source), memory::read<u32>(at(source)) | bits);
  }
  static void gains(int source, int bus, f32 g0, f32 g1, f32 g2 = 0, f32 g3 = 0) {
    const f32 g[4] = {g0, g1, g2, g3};
    for (int c = 0; c < 4; ++c) memory::write<f32>(at(source) + 4 + 0x10 * bus + 4 * c, g[c]);
    dirty(source, 0x02000000u << bus);
  }
  static void format(int source, u32 format, bool stereo = false) {
    memory::write<u16>(at(source) + 0xB4, u16(format << 2 | (stereo ? 2 : 1)));
    dirty(source, 0x3);
  }
  static void enable(int source, bool on) {
    memory::write<u8>(at(source) + 0xA0, on);
    dirty(source, 0x00010000);
  }
  static void rate(int source, f32 rate) {
    memory::write<f32>(at(source) + 0x34, rate);
    dirty(source, 0x00040000);
  }
  static void queue(int source, int slot, u32 address, u32 length, u16 id, bool looping = false) {
    const u32 q = at(source) + 0x4C + 20 * u32(slot);
    writeHalves(q, address);
    writeHalves(q + 4, length);
    memory::write<u8>(q + 14, 0);
    memory::write<u8>(q + 15, looping);
    memory::write<u16>(q + 16, id);
    memory::write<u16>(at(source) + 0x4A, memory::read<u16>(at(source) + 0x4A) | 1 << slot);
    dirty(source, 0x00080000);
  }
  static void embed(int source, u32 address, u32 length, u16 id, u16 flags2 = 0) {
    writeHalves(at(source) + 0xAC, address);
    writeHalves(at(source) + 0xB0, length);
    memory::write<u16>(at(source) + 0xBC, flags2);
    memory::write<u16>(at(source) + 0xBE, id);
    dirty(source, 0x40000000);
  }
};

Status status(int source, u32 region = kWrite) {
  const u32 a = region + dspmem::kSourceStatuses + u32(source) * 12;
  return {memory::read<u8>(a),      memory::read<u8>(a + 1),
          memory::read<u16>(a + 2), u32(memory::read<u16>(a + 4)) << 16 | memory::read<u16>(a + 6),
          memory::read<u16>(a + 8), memory::read<u16>(a + 10)};
}

class Dsp : public ::testing::Test {
 protected:
  void SetUp() override {
    seam::boot();
    seam::mapData();
    ASSERT_TRUE(memory::map(kDspMemory, 0x80000));
    std::memset(memory::ptr(kDspMemory), 0, 0x80000);
    ASSERT_EQ(allocLinear(0x100000, 0x1000), kLinear);
    registerServices();
    g_audioRing.clear();
  }
  void TearDown() override {
    setEnv("TQ_DSPLOG", nullptr);
    g_audioRing.clear();
    seam::shutdown();
  }
  // The mixer as the start command leaves it, without a game thread.
  void startMixer() {
    resetMixer();
    g_dsp->running = true;
  }
  // One DSP frame; returns the 160 stereo frames it pushed into the audio ring.
  std::vector<s16> frame() {
    g_audioRing.clear();
    mixFrame();
    std::vector<s16> out(2 * kDspFrameSamples + 2);
    EXPECT_EQ(g_audioRing.pop(out.data(), kDspFrameSamples + 1), kDspFrameSamples);
    out.resize(2 * kDspFrameSamples);
    return out;
  }
  // Samples into the linear heap at `offset`; returns their physical address.
  static u32 put(u32 offset, const std::vector<s16>& samples) {
    std::memcpy(memory::ptr(kLinear + offset), samples.data(), samples.size() * 2);
    return physical(kLinear + offset);
  }
  void inThread(std::function<void(arm::Cpu&)> body) { seam::runThread(std::move(body)); }
};

std::vector<s16> ramp(int n, int step, int from = 0) {
  std::vector<s16> v(n);
  for (int i = 0; i < n; ++i) v[i] = s16(from + step * i);
  return v;
}

// ---- The service ----

TEST_F(Dsp, PipeProtocolAndCommands) {
  inThread([](arm::Cpu& c) {
    const u32 dsp = ipc::open(c, "dsp::DSP");
    request(c, dsp, {0x000C0040, 0xBFFF});
    EXPECT_EQ(cmd(c)[0], 0x000C0080u);
    EXPECT_EQ(cmd(c)[2], 0x1FF57FFEu);
    request(c, dsp, {0x00010040, 0});
    EXPECT_EQ(cmd(c)[0], 0x00010080u);
    EXPECT_EQ(cmd(c)[2], 1u);  // not running yet
    request(c, dsp, {0x00020040, 0});
    EXPECT_EQ(cmd(c)[2], 1u);

    request(c, dsp, {0x001100C2, 0x1000, 0xFF, 0xFF, 0x1000 << 4 | 0xA, kBuf});
    EXPECT_EQ(cmd(c)[0], 0x00110082u);
    EXPECT_EQ(cmd(c)[2], 1u);
    EXPECT_EQ(cmd(c)[3], 0x1000u << 4 | 0xA);
    EXPECT_EQ(cmd(c)[4], kBuf);

    // Channel 3 and size 0 are not looked at; command 0 on pipe 2 starts.
    memory::write<u8>(kBuf, 0);
    request(c, dsp, {0x000D0082, 3, 1, 1 << 14 | 0x402, kBuf});
    EXPECT_EQ(cmd(c)[1], 0u);
    request(c, dsp, {0x000D0082, 2, 0, 0x402, kBuf});
    EXPECT_EQ(cmd(c)[1], 0u);
    EXPECT_FALSE(g_dsp->running);
    request(c, dsp, {0x000F0040, 2});
    EXPECT_EQ(cmd(c)[2], 0u);
    request(c, dsp, {0x000D0082, 2, 1, 1 << 14 | 0x402, kBuf});
    EXPECT_EQ(cmd(c)[0], 0x000D0040u);
    EXPECT_EQ(cmd(c)[1], 0u);
    EXPECT_TRUE(g_dsp->running);
    request(c, dsp, {0x00010040, 0});
    EXPECT_EQ(cmd(c)[2], 0u);

    request(c, dsp, {0x000F0040, 2});
    EXPECT_EQ(cmd(c)[0], 0x000F0080u);
    EXPECT_EQ(cmd(c)[2], 32u);
    memory::write<u32>(c.tls + 0x180, 4 << 14 | 2);
    memory::write<u32>(c.tls + 0x184, kBuf + 0x40);
    request(c, dsp, {0x001000C0, 2, 0, 4});
    EXPECT_EQ(cmd(c)[0], 0x00100082u);
    EXPECT_EQ(cmd(c)[2], 4u);
    EXPECT_EQ(cmd(c)[3], 4u << 14 | 2);
    EXPECT_EQ(cmd(c)[4], kBuf + 0x40);
    const u8 head[4] = {0x0F, 0x00, 0xFF, 0xBF};
    EXPECT_EQ(std::memcmp(memory::ptr(kBuf + 0x40), head, 4), 0);
    request(c, dsp, {0x000F0040, 6});  // channel 6 is pipe 2
    EXPECT_EQ(cmd(c)[2], 28u);
    // The rest, asked for with room to spare; ReadPipe reads the same way.
    request(c, dsp, {0x000E00C0, 2, 0, 100});
    EXPECT_EQ(cmd(c)[0], 0x000E0082u);
    EXPECT_EQ(cmd(c)[2], 28u);
    EXPECT_EQ(cmd(c)[3], 100u << 14 | 2);
    for (int i = 1; i < 15; ++i)
      EXPECT_EQ(memory::read<u16>(kBuf + 0x40 + 2 * (i - 1)), kDspStructures[i]) << i;
    request(c, dsp, {0x001000C0, 2, 0, 4});
    EXPECT_EQ(cmd(c)[2], 0u);  // empty: 0 bytes with success
    EXPECT_EQ(cmd(c)[1], 0u);

    request(c, dsp, {0x00160000});
    EXPECT_EQ(cmd(c)[0], 0x00160042u);
    auto semaphore = findObject<Event>(cmd(c)[3]);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(semaphore->name, "DSP semaphore");
    request(c, dsp, {0x001F0000});
    EXPECT_EQ(cmd(c)[0], 0x001F0080u);
    EXPECT_EQ(cmd(c)[2], 0u);
    for (u32 id : {0x0007u, 0x0013u, 0x0014u, 0x0017u, 0x0021u}) {
      request(c, dsp, {id << 16});
      EXPECT_EQ(cmd(c)[0], id << 16 | 0x40);
      EXPECT_EQ(cmd(c)[1], 0u);
    }
    request(c, dsp, {0x00030000});
    EXPECT_EQ(cmd(c)[0], 0x00030040u);

    // Stop on the pipe, start again, then UnloadComponent.
    memory::write<u8>(kBuf, 1);
    request(c, dsp, {0x000D0082, 2, 1, 1 << 14 | 0x402, kBuf});
    EXPECT_FALSE(g_dsp->running);
    memory::write<u8>(kBuf, 0);
    request(c, dsp, {0x000D0082, 2, 1, 1 << 14 | 0x402, kBuf});
    EXPECT_TRUE(g_dsp->running);
    request(c, dsp, {0x00120000});
    EXPECT_EQ(cmd(c)[0], 0x00120040u);
    EXPECT_FALSE(g_dsp->running);
    request(c, dsp, {0x00010040, 0});
    EXPECT_EQ(cmd(c)[2], 1u);
  });
  EXPECT_TRUE(
      seam::logged("dsp: sound firmware loaded (4096 bytes, replaced by the built-in mixer)"));
  EXPECT_EQ(seam::loggedCount("dsp: the game started the sound processor"), 2);
  EXPECT_TRUE(seam::logged("missing: dsp::DSP command 0x0003 (header 00030000)"));
}

// Game addresses that leave the game's memory: an error and one line, the pipe left as it was.
TEST_F(Dsp, PipeBuffersOutsideGameMemory) {
  inThread([](arm::Cpu& c) {
    const u32 dsp = ipc::open(c, "dsp::DSP");
    for (u32 address : {0x09000000u, seam::kData + 0xFFFF}) {
      request(c, dsp, {0x000D0082, 2, 2, 2 << 14 | 0x402, address});
      EXPECT_EQ(cmd(c)[0], 0x000D0040u);
      EXPECT_EQ(cmd(c)[1], ResultInvalidPointer) << std::hex << address;
    }
    EXPECT_FALSE(g_dsp->running);
    memory::write<u8>(kBuf, 0);
    request(c, dsp, {0x000D0082, 2, 1, 1 << 14 | 0x402, kBuf});
    memory::write<u32>(c.tls + 0x184, seam::kData + 0xFFF0);
    request(c, dsp, {0x001000C0, 2, 0, 32});
    EXPECT_EQ(cmd(c)[1], ResultInvalidPointer);
    request(c, dsp, {0x000F0040, 2});
    EXPECT_EQ(cmd(c)[2], 32u);  // nothing was lost
  });
  // Each command's refused buffers are reported, once.
  EXPECT_EQ(linesWith("", {"DSP", "0x000D"}), 1);
  EXPECT_EQ(linesWith("", {"DSP", "0x0010"}), 1);
}

TEST_F(Dsp, InterruptEventAfterEveryFrame) {
  u32 event = 0;
  inThread([&](arm::Cpu& c) {
    const u32 dsp = ipc::open(c, "dsp::DSP");
    ASSERT_EQ(seam::svc(c, 0x17, {0, 0}), 0u);
    event = c.r[1];
    // Out of range: logged, ignored, success.
    request(c, dsp, {0x00150082, 3, 2, 0, event});
    EXPECT_EQ(cmd(c)[0], 0x00150040u);
    EXPECT_EQ(cmd(c)[1], 0u);
    request(c, dsp, {0x00150082, 2, 4, 0, event});
    request(c, dsp, {0x00150082, 2, 2, 0, event});
    memory::write<u8>(kBuf, 0);
    request(c, dsp, {0x000D0082, 2, 1, 1 << 14 | 0x402, kBuf});
  });
  auto e = findObject<Event>(event);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->signalled);  // by the start command
  e->signalled = false;
  mixFrame();
  EXPECT_TRUE(e->signalled);
  e->signalled = false;
  EXPECT_EQ(g_dsp->interruptEvents[2][2], e);
  for (int type = 0; type < 3; ++type)
    for (int channel = 0; channel < 4; ++channel)
      if (type != 2 || channel != 2) {
        EXPECT_EQ(g_dsp->interruptEvents[type][channel], nullptr);
      }
  inThread([](arm::Cpu& c) { request(c, ipc::open(c, "dsp::DSP"), {0x00150082, 2, 2, 0, 0}); });
  EXPECT_EQ(g_dsp->interruptEvents[2][2], nullptr);
  mixFrame();
  EXPECT_FALSE(e->signalled);
  EXPECT_TRUE(seam::logged("dsp: interrupt event registered: type 3 channel 2 handle"));
  EXPECT_TRUE(seam::logged("dsp: interrupt event registered: type 2 channel 2 handle 00000000"));
}

// On the kernel's clock: nothing before the start command, then 160 frames every DSP tick.
TEST_F(Dsp, MixesOnlyAfterTheStartCommandAtTheDspRate) {
  run(kDspTickPeriod * 3);
  EXPECT_EQ(g_audioRing.frames(), 0u);
  EXPECT_EQ(g_dsp->frameCount, 0u);
  inThread([](arm::Cpu& c) {
    memory::write<u8>(kBuf, 0);
    request(c, ipc::open(c, "dsp::DSP"), {0x000D0082, 2, 1, 1 << 14 | 0x402, kBuf});
  });
  g_audioRing.clear();
  const u64 start = now();
  std::vector<s16> chunk(2 * 4096);
  u64 frames = 0;
  // Ten emulated seconds, taken out of the ring as the sound thread does.
  for (int i = 0; i < 600; ++i) {
    run(kTicksPerSecond / 60);
    while (int n = g_audioRing.pop(chunk.data(), 4096)) frames += u64(n);
  }
  const double seconds = double(now() - start) / double(kTicksPerSecond);
  EXPECT_NEAR(double(frames), seconds * kTicksPerSecond / kDspTickPeriod * 160, 160);
  EXPECT_NEAR(double(frames) / seconds, 32728.0, 20.0);
}

// ---- The mixer ----

TEST_F(Dsp, ReadAndWriteRegionFromTheFrameCounters) {
  struct Case {
    u16 c0, c1;
    u32 read;
  };
  for (Case k :
       {Case{0, 0, kDspRegion1}, Case{0xFFFF, 0, kDspRegion1}, Case{0, 0xFFFF, kDspRegion0},
        Case{5, 4, kDspRegion0}, Case{4, 5, kDspRegion1}, Case{0xFFFF, 0xFFFE, kDspRegion0},
        Case{0xFFFE, 0xFFFF, kDspRegion1}, Case{0xFFFF, 0xFFFF, kDspRegion1}}) {
    const DspRegions r = chooseDspRegions(k.c0, k.c1);
    EXPECT_EQ(r.read, k.read) << k.c0 << " " << k.c1;
    EXPECT_EQ(r.write, k.read == kDspRegion0 ? kDspRegion1 : kDspRegion0);
  }
  // Through a frame: the configuration is read from region 0 and the status lands in region 1.
  startMixer();
  memory::write<u16>(kDspRegion1 + dspmem::kFrameCounter, 0xFFFF);
  const u32 cfg0 = kDspRegion0 + dspmem::kSourceConfigs + 3 * 0xC0;
  memory::write<u16>(cfg0 + 0xA2, 77);
  memory::write<u32>(cfg0, 0x10000000);
  mixFrame();
  EXPECT_EQ(memory::read<u32>(cfg0), 0u);
  EXPECT_EQ(status(3, kDspRegion1).sync, 77);
  EXPECT_EQ(status(3, kDspRegion0).sync, 0);
}

// A 320-sample buffer queued and enabled in one frame: two frames of output, one frame found
// used up, then the source switches itself off.
TEST_F(Dsp, FourFrameStatusSequence) {
  startMixer();
  const std::vector<s16> samples = ramp(320, 37, -5000);
  const u32 address = put(0, samples);
  // The gains are set a frame earlier, so that no ramp shapes the output.
  Config::gains(0, 0, 1, 1);
  frame();
  Config::format(0, kFormatPcm16);
  Config::queue(0, 0, address, 320, 9);
  Config::enable(0, true);
  const std::vector<s16> f1 = frame();
  for (int n = 0; n < 160; ++n) {
    ASSERT_EQ(memory::read<s16>(kWrite + dspmem::kFinalSamples + 4 * n), samples[n]) << n;
    ASSERT_EQ(memory::read<s16>(kWrite + dspmem::kFinalSamples + 4 * n + 2), samples[n]) << n;
  }
  EXPECT_EQ(memory::read<u32>(Config::at(0)), 0u);
  EXPECT_EQ(memory::read<u16>(Config::at(0) + 0x4A), 0u);
  EXPECT_EQ(status(0), (Status{1, 1, 0, 160, 9, 0}));
  const std::vector<s16> f2 = frame();
  EXPECT_EQ(status(0), (Status{1, 0, 0, 320, 9, 0}));
  const std::vector<s16> f3 = frame();
  EXPECT_EQ(status(0), (Status{1, 0, 0, 320, 9, 0}));
  EXPECT_FALSE(g_sources[0].playing);
  const std::vector<s16> f4 = frame();
  EXPECT_EQ(status(0), (Status{0, 1, 0, 320, 0, 9}));
  const std::vector<s16> f5 = frame();
  EXPECT_EQ(status(0), (Status{0, 0, 0, 320, 0, 9}));
  for (int n = 0; n < 160; ++n) {
    ASSERT_EQ(f1[2 * n], samples[n]) << n;
    ASSERT_EQ(f1[2 * n + 1], samples[n]) << n;
    ASSERT_EQ(f2[2 * n], samples[160 + n]) << n;
    ASSERT_EQ(f2[2 * n + 1], samples[160 + n]) << n;
    ASSERT_EQ(f3[2 * n] | f3[2 * n + 1] | f4[2 * n] | f4[2 * n + 1], 0) << n;
  }
  for (int i = 1; i < 24; ++i) EXPECT_EQ(status(i), (Status{0, 0, 0, 0, 0, 0})) << i;
}

TEST_F(Dsp, HalfRateInterpolates) {
  startMixer();
  const u32 address = put(0, ramp(30, 1000));
  Config::gains(0, 0, 1, 1);
  frame();
  Config::format(0, kFormatPcm16);
  Config::rate(0, 0.5f);
  Config::embed(0, address, 30, 1);
  Config::enable(0, true);
  const std::vector<s16> out = frame();
  for (int n = 0; n < 58; ++n) EXPECT_EQ(out[2 * n], 500 * n) << n;
  // Frame 29 is the last: at 29.5 the buffer is used up and the source stops.
  EXPECT_EQ(out[2 * 58], 29000);
  EXPECT_EQ(out[2 * 59], 0);
  EXPECT_EQ(memory::read<s16>(kWrite + dspmem::kFinalSamples + 4 * 3), 1500);
}

TEST_F(Dsp, QueueOrderById) {
  DspSource s;
  auto add = [&](u16 id, u32 address) {
    WaveBuffer wb;
    wb.id = id;
    wb.address = address;
    queueBuffer(s, wb);
  };
  add(3, 1);
  add(7, 2);
  add(5, 3);
  add(4, 4);
  add(4, 5);
  add(0xFFFF, 6);
  add(0, 7);
  std::vector<u32> order;
  for (const WaveBuffer& wb : s.queue) order.push_back(wb.address);
  EXPECT_EQ(order, (std::vector<u32>{7, 1, 4, 5, 3, 2, 6}));
}

// The current buffer id of each frame, with one 160-sample buffer per frame.
TEST_F(Dsp, LoopingBufferAndTheQueue) {
  startMixer();
  const u32 address = put(0, std::vector<s16>(160, 1000));
  Config::format(0, kFormatPcm16);
  Config::embed(0, address, 160, 5, 2);  // looping
  Config::enable(0, true);
  std::vector<u16> ids;
  for (int f = 0; f < 6; ++f) {
    if (f == 1) {  // lower ids join while the loop plays: they go first
      Config::queue(0, 0, address, 160, 4);
      Config::queue(0, 1, address, 160, 3);
    }
    if (f == 4) Config::queue(0, 2, address, 160, 6);  // a higher id waits behind the loop
    frame();
    ids.push_back(status(0).current);
  }
  EXPECT_EQ(ids, (std::vector<u16>{5, 3, 4, 5, 5, 5}));
  EXPECT_EQ(g_sources[0].queue.size(), 2u);
  // Emptying the queue drops the loop's next round and the waiting buffer: the round that
  // ended is the last.
  Config::dirty(0, 0x10);
  frame();
  EXPECT_EQ(status(0), (Status{1, 0, 0, 160, 5, 0}));
  frame();
  EXPECT_EQ(status(0), (Status{0, 1, 0, 160, 0, 5}));
  EXPECT_EQ(g_buffersStarted, 1u);  // the embedded buffer once; repeats and queued ones not
}

// A bad buffer ahead of a good one: the good one starts in the same frame.
TEST_F(Dsp, UnreadableBufferHandsOverInTheSameFrame) {
  ASSERT_TRUE(memory::map(0x15000000, 0x1000));
  ASSERT_TRUE(memory::map(0x15002000, 0x1000));
  const u32 good = put(0, std::vector<s16>(400, 1234));
  struct Case {
    const char* what;
    u32 address, length, format;
    bool stereo;
  };
  for (Case k : {Case{"address 0", 0, 100, kFormatPcm16, false},
                 Case{"not convertible", 0x10000000, 100, kFormatPcm16, false},
                 Case{"length 0", good, 0, kFormatPcm16, false},
                 Case{"a hole", physical(0x15000000), 0x1800, kFormatPcm16, false},
                 Case{"past the end", physical(0x14100000 - 0x1000), 0x1001, kFormatPcm8, false},
                 Case{"2^32 bytes", good, 0x40000000, kFormatPcm16, true},
                 Case{"ADPCM beyond 64 MiB", good, 0x7FFFFFF0, kFormatAdpcm, false}}) {
    SCOPED_TRACE(k.what);
    startMixer();
    Config::gains(0, 0, 1, 1);
    frame();
    Config::format(0, k.format, k.stereo);
    Config::queue(0, 0, k.address, k.length, 1);
    mixFrame();  // queued with its format, not yet enabled
    Config::format(0, kFormatPcm16);
    Config::queue(0, 1, good, 400, 2);
    Config::enable(0, true);
    const std::vector<s16> out = frame();
    EXPECT_EQ(status(0), (Status{1, 1, 0, 160, 2, 0}));
    EXPECT_EQ(out[0], 1234);
    EXPECT_EQ(out[2 * 159 + 1], 1234);
  }
}

// More than 16 buffer changes without an output frame stop the source for this frame.
TEST_F(Dsp, ChainOfEmptyBuffers) {
  const u32 good = put(0, std::vector<s16>(160, 999));
  for (int empties : {16, 17}) {
    SCOPED_TRACE(empties);
    startMixer();
    Config::gains(0, 0, 1, 1);
    frame();
    DspSource& s = g_sources[0];
    WaveBuffer wb;
    wb.format = kFormatPcm16;
    for (int i = 0; i < empties; ++i) {
      wb.id = u16(i);
      queueBuffer(s, wb);
    }
    wb.id = 100;
    wb.address = good;
    wb.length = 160;
    queueBuffer(s, wb);
    Config::enable(0, true);
    std::vector<s16> out = frame();
    if (empties == 16) {
      EXPECT_EQ(out[0], 999);
      EXPECT_EQ(status(0).current, 100);
    } else {
      EXPECT_EQ(out[0], 0);
      EXPECT_EQ(status(0).enabled, 1);  // stopped, still enabled
      EXPECT_FALSE(s.playing);
      out = frame();
      EXPECT_EQ(out[0], 999);
      EXPECT_EQ(status(0).current, 100);
    }
  }
}

// The hostile game queues four new buffers every frame while a long buffer plays: the source
// never waits with more than its configuration's places (the embedded buffer and four slots).
TEST_F(Dsp, GameQueuedBuffersStopAtTheSlots) {
  startMixer();
  const u32 address = put(0, std::vector<s16>(16000, 500));
  Config::format(0, kFormatPcm16);
  Config::gains(0, 0, 1, 1);
  Config::embed(0, address, 16000, 1);
  Config::enable(0, true);
  u16 id = 2;
  for (int f = 0; f < 40; ++f) {
    for (int slot = 0; slot < 4; ++slot) Config::queue(0, slot, address, 160, id++);
    frame();
    EXPECT_LE(g_sources[0].queue.size(), kMaxWaitingBuffers) << f;
  }
  EXPECT_EQ(g_sources[0].queue.size(), kMaxWaitingBuffers);
  EXPECT_EQ(status(0).current, 1);  // the long buffer still plays
  // The first buffer dropped (id 7, with 5 waiting) is reported.
  EXPECT_GE(linesWith("dsp", {"5", "7"}), 1);
  // The first ones are kept and play in order once the long buffer ends.
  std::vector<u16> ids;
  for (const WaveBuffer& wb : g_sources[0].queue) ids.push_back(wb.id);
  EXPECT_EQ(ids, (std::vector<u16>{2, 3, 4, 5, 6}));
  // The drops are reported a bounded number of times, not once per buffer dropped.
  EXPECT_LE(linesWith("dsp", {"5"}), 16);
}

// Decoded samples: one buffer up to kMaxDecodedSamples (its end dropped), all sources together
// up to kMaxDecodedTotal (a buffer past it dropped whole), each logged.
TEST_F(Dsp, DecodedSamplesAreBounded) {
  startMixer();
  const u32 data = 0x14400000;
  const u64 length = kMaxDecodedSamples + 100;
  ASSERT_TRUE(memory::map(data, u32(length)));
  std::memset(memory::ptr(data), 0x40, length);
  auto start = [&](int source) {
    DspSource& s = g_sources[source];
    WaveBuffer wb;
    wb.address = physical(data);
    wb.length = u32(length);
    wb.format = kFormatPcm8;
    wb.id = 1;
    queueBuffer(s, wb);
    EXPECT_TRUE(startNextBuffer(s));
    return s.samples.size() / 2;
  };
  const u64 perBuffer = kMaxDecodedSamples;
  const int fit = int(kMaxDecodedTotal / perBuffer);
  for (int i = 0; i < fit; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(start(i), perBuffer);
    EXPECT_EQ(g_sources[i].samples[0], 0x4000);
    EXPECT_EQ(g_sources[i].samples.back(), 0x4000);
  }
  // The cut is reported with the buffer's length and the most a buffer may hold.
  EXPECT_GE(linesWith("dsp", {"8388708", "8388608"}), 1);
  EXPECT_EQ(start(fit), 0u);
  // The dropped buffer is reported with its length and what the other sources hold.
  EXPECT_GE(linesWith("dsp", {"8388708", "33554432"}), 1);
  u64 total = 0;
  for (const DspSource& s : g_sources) total += s.samples.size() / 2;
  EXPECT_EQ(total, kMaxDecodedTotal);
  // A source's decoded buffer gives its room back when the source is reset.
  resetMixer();
  EXPECT_EQ(start(fit), perBuffer);
}

TEST_F(Dsp, FormatsAndChannels) {
  startMixer();
  const std::vector<s16> stereo = {100, -200, 300, -400, 500, -600};
  const u32 pcm16 = put(0, stereo);
  const u8 bytes[4] = {0x01, 0x7F, 0x80, 0xFF};
  std::memcpy(memory::ptr(kLinear + 0x100), bytes, 4);
  const u32 pcm8 = physical(kLinear + 0x100);
  Config::gains(0, 0, 1, 1);
  Config::gains(1, 0, 0, 0, 1, 1);  // back channels: the final mix adds them to the front
  frame();
  Config::format(0, kFormatPcm16, true);
  Config::embed(0, pcm16, 3, 1);
  Config::enable(0, true);
  Config::format(1, kFormatPcm8, false);
  Config::embed(1, pcm8, 4, 1);
  Config::enable(1, true);
  const std::vector<s16> out = frame();
  // Source 0 stereo in front, source 1 (PCM8 × 256) in the back; the sums are clamped.
  const int want[5][2] = {{356, 56}, {32767, 32112}, {-32268, -32768}, {-256, -256}, {0, 0}};
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(out[2 * n], want[n][0]) << n;
    EXPECT_EQ(out[2 * n + 1], want[n][1]) << n;
  }
}

// The embedded buffer from its play position, and a playing PCM16 buffer that grows.
TEST_F(Dsp, PlayPositionAndNewLength) {
  startMixer();
  const u32 address = put(0, ramp(2000, 10));
  Config::gains(0, 0, 1, 1);
  frame();
  Config::format(0, kFormatPcm16);
  memory::write<u16>(Config::at(0) + 0xA4, 0);
  memory::write<u16>(Config::at(0) + 0xA6, 1000);
  Config::embed(0, address, 1100, 3);
  Config::dirty(0, 0x00200000);
  Config::enable(0, true);
  std::vector<s16> out = frame();
  EXPECT_EQ(out[0], 10000);
  EXPECT_EQ(out[2 * 99], 10990);
  EXPECT_EQ(out[2 * 100], 0);  // ended at 1100
  EXPECT_EQ(status(0).position, 1100u);
  // Without the play-position bit the buffer starts at 0 and grows while it plays.
  startMixer();
  Config::gains(0, 0, 1, 1);
  frame();
  memory::write<u32>(Config::at(0), 0);
  Config::format(0, kFormatPcm16);
  Config::embed(0, address, 200, 3);
  Config::enable(0, true);
  out = frame();
  EXPECT_EQ(out[2 * 159], 1590);
  writeHalves(Config::at(0) + 0xB0, 400);
  Config::dirty(0, 0x8);
  out = frame();
  EXPECT_EQ(out[0], 1600);
  EXPECT_EQ(out[2 * 159], 3190);
  EXPECT_EQ(status(0).position, 320u);
}

// An independent decoder: every nibble unpacked first, the arithmetic in doubles.
std::vector<s16> referenceAdpcm(const std::vector<u8>& data, u32 n, const s16 coef[16], int yn1,
                                int yn2) {
  std::vector<int> nibbles;
  std::vector<int> headers;
  for (size_t f = 0; f + 8 <= data.size(); f += 8)
    for (int b = 1; b < 8; ++b) {
      nibbles.push_back(data[f + b] >> 4);
      nibbles.push_back(data[f + b] & 15);
      headers.push_back(data[f]);
      headers.push_back(data[f]);
    }
  std::vector<s16> out;
  for (u32 k = 0; k < n; ++k) {
    const int header = headers[k];
    const int p = (header >> 4) & 7, scale = header & 15;
    const int s = nibbles[k] > 7 ? nibbles[k] - 16 : nibbles[k];
    const double sum = double(coef[2 * p]) * yn1 + double(coef[2 * p + 1]) * yn2 +
                       s * std::ldexp(1.0, scale) * 2048.0 + 1024.0;
    const double v = std::clamp(std::floor(sum / 2048.0), -32768.0, 32767.0);
    out.push_back(s16(v));
    yn2 = yn1;
    yn1 = int(v);
  }
  return out;
}

TEST_F(Dsp, AdpcmDecodesAsAnIndependentDecoder) {
  startMixer();
  const s16 coefficients[16] = {0,    0,    2048, 0,     3840, -1920, 3072,  -1024,
                                1024, 1024, 4000, -2000, -512, 256,   30000, 30000};
  for (int k = 0; k < 16; ++k)
    memory::write<s16>(kRead + dspmem::kAdpcmCoefficients + 2 * 32 + 2 * k, coefficients[k]);
  std::vector<u8> data(8 * 40);
  u32 seed = 12345;
  for (size_t i = 0; i < data.size(); ++i) {
    seed = seed * 1103515245 + 12345;
    data[i] = u8(seed >> 16);
    if (i % 8 == 0) data[i] = u8((data[i] & 0x70) | (data[i] % 13));  // scale 0..12
  }
  data[0] = 0x23;  // coefficient pair 2 (entries 4 and 5), scale 3
  std::memcpy(memory::ptr(kLinear + 0x1000), data.data(), data.size());
  const u32 n = 40 * 14 - 5;
  Config::format(2, kFormatAdpcm);
  Config::dirty(2, 0x4);
  Config::embed(2, physical(kLinear + 0x1000), n, 1, 1);  // history valid
  memory::write<s16>(Config::at(2) + 0xB8, 1200);
  memory::write<s16>(Config::at(2) + 0xBA, -800);
  Config::enable(2, true);
  mixFrame();
  const std::vector<s16> want = referenceAdpcm(data, n, coefficients, 1200, -800);
  const DspSource& s = g_sources[2];
  ASSERT_EQ(s.samples.size(), 2u * n);
  for (u32 k = 0; k < n; ++k) {
    ASSERT_EQ(s.samples[2 * k], want[k]) << k;
    ASSERT_EQ(s.samples[2 * k + 1], want[k]) << k;
  }
  EXPECT_EQ(s.history[0], want[n - 1]);
  EXPECT_EQ(s.history[1], want[n - 2]);
  EXPECT_EQ(s.startHistory[0], 1200);

  // Frame header 0x23 with a 20-sample buffer: two frames, the last 16 bytes of a mapped page
  // with nothing mapped after it.
  const u32 end = 0x14100000 - 16;
  std::memcpy(memory::ptr(end), data.data(), 16);
  memory::write<u32>(Config::at(2), 0);
  Config::dirty(2, 0x20000000 | 0x4);
  Config::format(2, kFormatAdpcm);
  Config::embed(2, physical(end), 20, 1, 1);
  Config::enable(2, true);
  mixFrame();
  ASSERT_EQ(s.samples.size(), 40u);
  const std::vector<s16> want20 = referenceAdpcm(std::vector<u8>(data.begin(), data.begin() + 16),
                                                 20, coefficients, 1200, -800);
  for (u32 k = 0; k < 20; ++k) EXPECT_EQ(s.samples[2 * k], want20[k]) << k;
  // The first sample by hand: 3840 × 1200 - 1920 × -800 + (nibble << 3 << 11) + 1024, >> 11.
  const int nibble = data[1] >> 4;
  const int step = nibble > 7 ? nibble - 16 : nibble;
  EXPECT_EQ(s.samples[0],
            std::clamp((3840 * 1200 + 1920 * 800 + step * 8 * 2048 + 1024) >> 11, -32768, 32767));
}

// Coefficients and history at the ends of their ranges: the sum leaves 32 bits before the shift.
TEST_F(Dsp, AdpcmExtremeSumsSaturate) {
  startMixer();
  struct Case {
    s16 c1, c2, yn1, yn2;
    u8 header, nibbles;
  };
  for (Case k : {Case{32767, 32767, 32767, 32767, 0x0F, 0x77},
                 Case{-32768, -32768, 32767, 32767, 0x0F, 0x88},
                 Case{-32768, -32768, -32768, -32768, 0x0F, 0x77},
                 Case{32767, -32768, 32767, -32768, 0x0C, 0x7F}}) {
    resetMixer();
    s16 coefficients[16] = {};
    coefficients[0] = k.c1;
    coefficients[1] = k.c2;
    for (int i = 0; i < 16; ++i)
      memory::write<s16>(kRead + dspmem::kAdpcmCoefficients + 2 * i, coefficients[i]);
    std::vector<u8> data(8, k.nibbles);
    data[0] = k.header;
    std::memcpy(memory::ptr(kLinear + 0x2000), data.data(), 8);
    Config::format(0, kFormatAdpcm);
    Config::dirty(0, 0x4);
    Config::embed(0, physical(kLinear + 0x2000), 14, 1, 1);
    memory::write<s16>(Config::at(0) + 0xB8, k.yn1);
    memory::write<s16>(Config::at(0) + 0xBA, k.yn2);
    Config::enable(0, true);
    mixFrame();
    g_audioRing.clear();
    const std::vector<s16> want = referenceAdpcm(data, 14, coefficients, k.yn1, k.yn2);
    ASSERT_EQ(g_sources[0].samples.size(), 28u);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(g_sources[0].samples[2 * i], want[i]) << i;
  }
}

TEST_F(Dsp, GainRampOverOneFrame) {
  startMixer();
  const u32 address = put(0, std::vector<s16>(4000, 16000));
  Config::format(0, kFormatPcm16);
  Config::embed(0, address, 4000, 1);
  Config::enable(0, true);
  frame();  // plays silently: no gains yet
  Config::gains(0, 0, 1, 0.5f);
  const std::vector<s16> out = frame();
  for (int n = 0; n < 160; ++n) {
    EXPECT_EQ(out[2 * n], s16(16000.0f * (f32(n + 1) / 160.0f))) << n;
    EXPECT_EQ(out[2 * n + 1], s16(16000.0f * (f32(n + 1) / 160.0f * 0.5f))) << n;
  }
  const std::vector<s16> steady = frame();
  EXPECT_EQ(steady[0], 16000);
  EXPECT_EQ(steady[1], 8000);
  // A reset source ramps from 0 again.
  Config::dirty(0, 0x20000000);
  Config::gains(0, 0, 1, 1);
  Config::format(0, kFormatPcm16);
  Config::embed(0, address, 4000, 1);
  Config::enable(0, true);
  EXPECT_EQ(frame()[0], 100);
}

TEST_F(Dsp, MixerConfigurationAndDefaults) {
  startMixer();
  const u32 c = kRead + dspmem::kDspConfig;
  struct Case {
    f32 master, auxA, auxB;
    f32 wantMaster, wantA, wantB;
  };
  for (Case k : {Case{9.0f, -1.0f, 8.0f, 1.0f, 0.0f, 8.0f}, Case{0.5f, 2.0f, NAN, 0.5f, 2.0f, 0.0f},
                 Case{INFINITY, NAN, -0.0f, 1.0f, 0.0f, 0.0f}}) {
    memory::write<f32>(c + 4, k.master);
    memory::write<f32>(c + 8, k.auxA);
    memory::write<f32>(c + 12, k.auxB);
    memory::write<u32>(c, 0x03010000);
    mixFrame();
    EXPECT_EQ(g_masterVolume, k.wantMaster);
    EXPECT_EQ(g_auxVolume[0], k.wantA);
    EXPECT_EQ(g_auxVolume[1], k.wantB);
    EXPECT_EQ(memory::read<u32>(c), 0u);
  }
  memory::write<u16>(c + 0x16, 2);
  memory::write<u16>(c + 0x18, 1);
  memory::write<u16>(c + 0x28, 1);
  memory::write<u16>(c + 0x2A, 0);
  memory::write<u32>(c, 0x0C000100);  // format, clipping, bus A
  mixFrame();
  EXPECT_EQ(g_outputFormat, 2);
  EXPECT_EQ(g_clippingMode, 1);
  EXPECT_TRUE(g_auxToGame[0]);
  EXPECT_FALSE(g_auxToGame[1]);
  EXPECT_EQ(g_mixerFlagsUsed, 0x0F010100u);
  // Rates: 1000 and NaN are taken as 1.0.
  for (f32 rate : {1000.0f, 0.0f, -2.0f, NAN, 999.5f}) {
    Config::rate(5, rate);
    mixFrame();
    EXPECT_EQ(g_sources[5].rate, rate == 999.5f ? 999.5f : 1.0f) << rate;
  }
  g_audioRing.clear();
  // The start command's reset brings the defaults back.
  startMixer();
  EXPECT_EQ(g_masterVolume, 1.0f);
  EXPECT_EQ(g_outputFormat, 1);
  EXPECT_EQ(g_clippingMode, 0);
  EXPECT_FALSE(g_auxToGame[0]);
}

TEST_F(Dsp, ClippingModeLimitsElseClamps) {
  const u32 address = put(0, std::vector<s16>(8000, 32767));
  for (u16 clipping : {0, 1}) {
    startMixer();
    g_audioRing.clear();
    memory::write<u16>(kRead + dspmem::kDspConfig + 0x18, clipping);
    memory::write<u32>(kRead + dspmem::kDspConfig, 0x08000000);
    for (int i : {0, 1}) Config::gains(i, 0, 1, 1);
    frame();
    for (int i : {0, 1}) {
      Config::format(i, kFormatPcm16);
      Config::embed(i, address, 8000, 1);
      Config::enable(i, true);
    }
    const std::vector<s16> out = frame();
    if (clipping == 0) {
      for (int n = 0; n < 160; ++n) ASSERT_EQ(out[2 * n], 32767) << n;
      continue;
    }
    // Scaled to 32000 at once; every sample it starts to recover it is pulled back.
    EXPECT_GE(out[0], 31999);
    EXPECT_LE(out[0], 32000);
    for (int n = 0; n < 160; ++n) {
      ASSERT_GE(out[2 * n], 31999) << n;
      ASSERT_LE(out[2 * n], 32020) << n;
    }
    const f32 held = g_limiterGain;
    EXPECT_NEAR(held, 32000.0 / 65534.0, 3e-4);
    // Silence: the gain recovers by 1/1964 of the distance a sample, carried over frames.
    for (int i : {0, 1}) Config::enable(i, false);
    frame();
    const double want = 1.0 - (1.0 - held) * std::pow(1.0 - 5.09165e-4, 160);
    EXPECT_NEAR(g_limiterGain, want, 1e-4);
  }
}

// Gains that are not finite count as 0; sums that overflow to NaN come out as silence.
TEST_F(Dsp, NonFiniteGainsAndSums) {
  startMixer();
  const u32 address = put(0, std::vector<s16>(8000, 30000));
  Config::gains(0, 0, NAN, INFINITY, -INFINITY, 1);
  Config::gains(1, 0, 3e38f, 3e38f);
  Config::gains(2, 0, -3e38f, 1);
  frame();
  EXPECT_EQ(g_sources[0].gains[0][0], 0.0f);
  EXPECT_EQ(g_sources[0].gains[0][1], 0.0f);
  EXPECT_EQ(g_sources[0].gains[0][2], 0.0f);
  EXPECT_EQ(g_sources[0].gains[0][3], 1.0f);
  for (int i : {0, 1, 2}) {
    Config::format(i, kFormatPcm16);
    Config::embed(i, address, 8000, 1);
    Config::enable(i, true);
  }
  for (u16 clipping : {0, 1}) {
    memory::write<u16>(kRead + dspmem::kDspConfig + 0x18, clipping);
    memory::write<u32>(kRead + dspmem::kDspConfig, 0x08000000);
    const std::vector<s16> out = frame();
    // Left: +inf from source 1 and -inf from source 2 make NaN, which comes out as 0; right:
    // +inf, held at full scale.
    for (int n = 0; n < 160; ++n) ASSERT_EQ(out[2 * n], 0) << n;
    if (clipping == 0) {
      EXPECT_EQ(out[1], 32767);
    }
    EXPECT_TRUE(std::isfinite(g_limiterGain));
  }
  EXPECT_EQ(clampToInteger(NAN, -5, 5), 0);
  EXPECT_EQ(clampToInteger(INFINITY, -5, 5), 5);
  EXPECT_EQ(clampToInteger(-INFINITY, -5, 5), -5);
  EXPECT_EQ(clampToInteger(-4.9, -5, 5), -4);
}

// The auxiliary buses through the game: written as i32 into the write region, the read
// region's samples mixed in their place.
TEST_F(Dsp, AuxiliaryBusesThroughTheGame) {
  startMixer();
  const u32 address = put(0, std::vector<s16>(4000, 1000));
  const u32 c = kRead + dspmem::kDspConfig;
  memory::write<f32>(c + 8, 2.0f);
  memory::write<u16>(c + 0x28, 1);
  memory::write<u32>(c, 0x01000100);
  Config::gains(0, 1, 3e6f, 0.5f, 0, 0);
  frame();
  Config::format(0, kFormatPcm16);
  Config::embed(0, address, 4000, 1);
  Config::enable(0, true);
  for (int n = 0; n < 160; ++n) {
    memory::write<s32>(kRead + dspmem::kAuxSamples[0] + 4 * n, 100 + n);        // channel 0
    memory::write<s32>(kRead + dspmem::kAuxSamples[0] + 0x280 + 4 * n, -3000);  // channel 1
  }
  const std::vector<s16> out = frame();
  const u32 w = kWrite + dspmem::kAuxSamples[0];
  EXPECT_EQ(memory::read<s32>(w), 2000000000);  // 1000 × 3e6, held at 2e9
  EXPECT_EQ(memory::read<s32>(w + 0x280), 500);
  EXPECT_EQ(memory::read<s32>(w + 0x500), 0);
  for (int n = 0; n < 160; ++n) {
    EXPECT_EQ(out[2 * n], 2 * (100 + n)) << n;
    EXPECT_EQ(out[2 * n + 1], -6000) << n;
  }
  // Bus B is not exchanged: nothing is written there.
  EXPECT_EQ(memory::read<s32>(kWrite + dspmem::kAuxSamples[1]), 0);
}

// The summary every 2000 frames, the per-source lines TQ_DSPLOG allows, and the ADPCM dump.
TEST_F(Dsp, LogLines) {
  struct Case {
    const char* value;
    s32 lines;
  };
  for (Case k : {Case{"abc", 0}, Case{"99999999999", INT32_MAX}, Case{" 7x", 7}, Case{"2", 2}}) {
    setEnv("TQ_DSPLOG", k.value);
    inThread([&](arm::Cpu& c) {
      memory::write<u8>(kBuf, 0);
      request(c, ipc::open(c, "dsp::DSP"), {0x000D0082, 2, 1, 1 << 14 | 0x402, kBuf});
    });
    EXPECT_EQ(g_dspLogLines, k.lines) << k.value;
  }
  const u32 address = put(0, std::vector<s16>(400, 1));
  for (int i = 0; i < 3; ++i) {
    Config::format(i, kFormatPcm16);
    Config::embed(i, address, 400, u16(10 + i), i == 0 ? 2 : 0);
    Config::enable(i, true);
  }
  Config::gains(3, 0, 1, 1);  // gains only: no line
  const s16 adpcm[8] = {};
  std::memcpy(memory::ptr(kLinear + 0x3000), adpcm, 16);
  memory::write<u16>(kLinear + 0x3000, 0x3412);
  Config::format(4, kFormatAdpcm);
  Config::embed(4, physical(kLinear + 0x3000), 20, 1);
  Config::enable(4, true);
  const u64 before = g_dsp->frameCount;
  for (u64 f = before; f < 2000; ++f) mixFrame();
  g_audioRing.clear();
  EXPECT_EQ(seam::loggedCount("dsp: src "), 2);
  EXPECT_TRUE(seam::logged(
      "dsp: src 0 dirty 40010003 enable 1 flags1 0005 embedded 20000000 len 00000190 flags2 0002 "
      "id 10 queue 0000 [00000000 00000000 id 0] rate 0.000000 gains 0.000 0.000 0.000 0.000 / "
      "0.000 0.000 0.000 0.000 / 0.000 0.000 0.000 0.000"));
  // The dump holds the buffer's 16 bytes, not 48.
  EXPECT_EQ(seam::loggedCount("dsp: adpcm "), 1);
  EXPECT_TRUE(
      seam::logged("dsp: adpcm 20003000 (20 samples, y 0 0): 12 34 00 00 00 00 00 00 00 00 "
                   "00 00 00 00 00 00"));
  EXPECT_FALSE(seam::logged("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_TRUE(
      seam::logged("dsp: frame 2000, counters 0/0, 1 sources enabled, 1 playing, 4 started "
                   "since the last line"));
  EXPECT_TRUE(
      seam::logged("dsp: source flags used 42010003, mixer flags used 00000000, volumes "
                   "1.000 0.000 0.000, aux buses to the game 0 0, 0 auxiliary gains in "
                   "use, clipping mode 0, output format 1"));
  EXPECT_EQ(g_sourceFlagsUsed, 0u);
  EXPECT_EQ(g_buffersStarted, 0u);
}

// A game's whole road: the structure table through the pipe, a looping 1 kHz PCM16 sine at gain
// 0.5 in the linear heap, and what comes out of the audio ring as the kernel's clock runs.
TEST_F(Dsp, SineThroughTheAudioRing) {
  constexpr int kRate = 32728;
  constexpr int kLoop = kRate / 8;  // 4091 samples: exactly 125 periods of 1 kHz
  std::vector<s16> sine(kLoop);
  for (int k = 0; k < kLoop; ++k)
    sine[k] = s16(std::lround(20000.0 * std::sin(2 * std::numbers::pi * 1000.0 * k / kRate)));
  const u32 address = put(0x10000, sine);
  bool woken = false;
  Thread* game = seam::thread([&](arm::Cpu& c) {
    const u32 dsp = ipc::open(c, "dsp::DSP");
    ASSERT_EQ(seam::svc(c, 0x17, {0, 0}), 0u);
    const u32 event = c.r[1];
    request(c, dsp, {0x00150082, 2, 2, 0, event});
    memory::write<u8>(kBuf, 0);
    request(c, dsp, {0x000D0082, 2, 1, 1 << 14 | 0x402, kBuf});
    memory::write<u32>(c.tls + 0x184, kBuf + 0x100);
    request(c, dsp, {0x001000C0, 2, 0, 32});
    ASSERT_EQ(cmd(c)[2], 32u);
    ASSERT_EQ(memory::read<u16>(kBuf + 0x100), 15);
    // The source configurations of region 1: region 0's plus 0x10000 DSP words.
    request(c, dsp, {0x000C0040, u32(memory::read<u16>(kBuf + 0x104)) + 0x10000});
    const u32 cfg = cmd(c)[2];
    EXPECT_EQ(cfg, Config::at(0));
    memory::write<f32>(cfg + 4, 0.5f);
    memory::write<f32>(cfg + 8, 0.5f);
    memory::write<u16>(cfg + 0xB4, kFormatPcm16 << 2 | 1);
    writeHalves(cfg + 0xAC, address);
    writeHalves(cfg + 0xB0, kLoop);
    memory::write<u16>(cfg + 0xBC, 2);  // looping
    memory::write<u8>(cfg + 0xA0, 1);
    memory::write<u32>(cfg, 0x40000000 | 0x02000000 | 0x00010000);
    // The first DSP frame wakes the game.
    EXPECT_EQ(seam::svc(c, 0x24, {event, 0xFFFFFFFF, 0xFFFFFFFF}), 0u);
    woken = true;
  });
  ASSERT_NE(game, nullptr);
  std::vector<s16> out;
  std::vector<s16> chunk(2 * 4096);
  while (out.size() < 2u * (kRate + 320)) {
    run(kTicksPerSecond / 60);
    while (int n = g_audioRing.pop(chunk.data(), 4096))
      out.insert(out.end(), chunk.begin(), chunk.begin() + 2 * n);
  }
  EXPECT_TRUE(woken);
  EXPECT_EQ(game->state, ThreadState::Dead);
  // The first frame ramps the gain up from 0; from the second on the output is the sine at
  // half amplitude, sample for sample.
  for (size_t k = 160; k < 160 + kRate; ++k) {
    const s16 want = s16(f32(sine[k % kLoop]) * 0.5f);
    ASSERT_EQ(out[2 * k], want) << k;
    ASSERT_EQ(out[2 * k + 1], want) << k;
  }
  // One second at 32728 Hz: its frequency by zero crossings and a DFT, its amplitude.
  const double twoPi = 2 * std::numbers::pi;
  auto magnitude = [&](double hz) {
    double re = 0, im = 0;
    for (int k = 0; k < kRate; ++k) {
      const double v = out[2 * (160 + k)];
      re += v * std::cos(twoPi * hz * k / kRate);
      im -= v * std::sin(twoPi * hz * k / kRate);
    }
    return 2 * std::hypot(re, im) / kRate;
  };
  EXPECT_NEAR(magnitude(1000), 10000, 10);
  for (double hz : {900.0, 990.0, 1010.0, 1100.0, 2000.0, 3000.0})
    EXPECT_LT(magnitude(hz), 20) << hz;
  int crossings = 0;
  for (int k = 1; k < kRate; ++k)
    crossings += (out[2 * (160 + k - 1)] < 0) != (out[2 * (160 + k)] < 0);
  EXPECT_NEAR(crossings, 2000, 2);
  s16 peak = 0;
  for (int k = 0; k < kRate; ++k) peak = std::max<s16>(peak, out[2 * (160 + k)]);
  EXPECT_NEAR(peak, 10000, 2);
}

}  // namespace

// ---- The sample game's sound ----

class SampleSound : public ::testing::Test {
 protected:
  void SetUp() override {
    // The game's code lies where the C++ game functions of the tests above have their keys.
    arm::setFunctions(nullptr, 0);
    testutil::startCollecting();
    setPadState(PadState{});
    // The sample imported from its image, so that its RomFS carries the chime.
    const cart::BuiltImage image = sample::image();
    ASSERT_TRUE(cart::writeWholeFile("sound.3ds", image.bytes.data(), image.bytes.size()));
    cart::Info info;
    std::string error;
    ASSERT_TRUE(cart::import("sound.3ds", cart::ImportProgress(), info, error, "game-sound", true))
        << error;
    ASSERT_TRUE(boot("game-sound", error)) << error;
    g_audioRing.clear();
  }
  void TearDown() override {
    shutdown();
    testutil::stopCollecting();
    setPadState(PadState{});
    g_audioRing.clear();
    arm::setFunctions(seam::table().data(), seam::table().size());
  }
  // Runs `n` frames with the buttons held; returns the sound they made (left channel).
  static std::vector<s16> frames(int n, u32 buttons) {
    PadState pad;
    pad.buttons = buttons;
    setPadState(pad);
    std::vector<s16> left, chunk(2 * 4096);
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(run(runner::kFrameTicks));
      while (int got = g_audioRing.pop(chunk.data(), 4096))
        for (int k = 0; k < got; ++k) left.push_back(chunk[2 * k]);
    }
    return left;
  }
  // The amplitude of the tone (64-sample period) over the last 4096 samples.
  static double tone(const std::vector<s16>& left) {
    EXPECT_GE(left.size(), 4096u);
    double re = 0, im = 0;
    for (size_t k = 0; k < 4096; ++k) {
      const double v = left[left.size() - 4096 + k];
      re += v * std::cos(2 * std::numbers::pi * double(k) / 64);
      im -= v * std::sin(2 * std::numbers::pi * double(k) / 64);
    }
    return 2 * std::hypot(re, im) / 4096;
  }
  static int audible(const std::vector<s16>& left) {
    int n = 0;
    for (s16 v : left) n += v != 0;
    return n;
  }
};

// The chime from the RomFS loops from the start; the tone plays while button A is held and
// stops after.
TEST_F(SampleSound, ChimeAlwaysToneWhileAIsHeld) {
  const std::vector<s16> before = frames(40, 0);
  EXPECT_TRUE(seam::logged("dsp: the game started the sound processor"));
  EXPECT_TRUE(seam::logged("game: chime: sound.adpcm from the RomFS, 16366 samples"));
  EXPECT_TRUE(seam::logged("game: the chime plays"));
  EXPECT_GT(before.size(), 20000u);
  EXPECT_GT(audible(before), int(before.size()) * 9 / 10);
  EXPECT_LT(tone(before), 500);
  const std::vector<s16> held = frames(30, 1);
  EXPECT_TRUE(seam::logged("game: the tone plays"));
  EXPECT_NEAR(tone(held), 6000, 300);  // 12000 at gain 0.5
  const std::vector<s16> after = frames(30, 0);
  EXPECT_LT(tone(after), 500);
  EXPECT_GT(audible(after), int(after.size()) * 9 / 10);
  EXPECT_FALSE(seam::logged("missing: "));
  EXPECT_FALSE(seam::logged("kernel: stopped"));
}
