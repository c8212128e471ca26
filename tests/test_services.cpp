// cfg:u, APT:U and hid:USER through their IPC commands.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cart/import.h"
#include "core/kernel/boot.h"
#include "core/kernel/options.h"
#include "core/kernel/pad_state.h"
#include "core/kernel/services/services.h"
#include "tests/ipc_seam.h"

namespace {

using namespace kernel;
using ipc::cmd;
using ipc::request;

// Some way into the mapped data, so that the reply buffers are valid game memory.
constexpr u32 kBuf = seam::kData + 0x100;

// Boots a fresh kernel for each test and registers the services in it. Region and language are set
// every time because some tests change these globals.
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    seam::boot();
    seam::mapData();
    registerServices();
    setPadState(PadState{});
    g_options.region = 2;
    g_consoleLanguage = 1;
  }
  void TearDown() override {
    // The pad state is global and would otherwise carry held buttons into the next test.
    setPadState(PadState{});
    seam::shutdown();
  }
  void inThread(std::function<void(arm::Cpu&)> body) { seam::runThread(std::move(body)); }
  static std::vector<u8> bytes(u32 address, u32 size) {
    return std::vector<u8>(memory::ptr(address), memory::ptr(address) + size);
  }
};

// GetConfigInfoBlk2 of `size` bytes of `block` into kBuf, which is first filled with 0xEE.
std::vector<u8> configBlock(arm::Cpu& c, u32 session, u32 block, u32 size) {
  // The fill reaches past the largest size asked for and 40 bytes are returned, so callers can
  // check that the byte after their buffer is still EE.
  std::memset(memory::ptr(kBuf), 0xEE, 64);
  // The header holds the command number, then the counts of plain and translated words: 0x82 is
  // two and two. The descriptor is the size shifted by 4 with 0xC for a buffer the service writes,
  // so 0x1C bytes give 0x1CC. The returned 0 only says the request was delivered; the service's
  // own result is in word 1.
  EXPECT_EQ(request(c, session, {0x00010082, size, block, size << 4 | 0xC, kBuf}), 0u);
  EXPECT_EQ(cmd(c)[0], 0x00010042u);
  EXPECT_EQ(cmd(c)[1], 0u);
  EXPECT_EQ(cmd(c)[2], size << 4 | 0xC);
  EXPECT_EQ(cmd(c)[3], kBuf);
  return std::vector<u8>(memory::ptr(kBuf), memory::ptr(kBuf) + 40);
}

TEST_F(Services, CfgBlocks) {
  inThread([](arm::Cpu& c) {
    const u32 cfg = ipc::open(c, "cfg:u");
    std::vector<u8> b = configBlock(c, cfg, 0x000A0000, 0x1C);
    const u8 name[12] = {'P', 0, 'l', 0, 'a', 0, 'y', 0, 'e', 0, 'r', 0};
    EXPECT_EQ(std::memcmp(b.data(), name, 12), 0);
    for (int i = 12; i < 0x1C; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(b[0x1C], 0xEE);  // nothing past the buffer
    // Seven bytes hold three whole UTF-16 characters. Byte 6 would be half of the y and comes back
    // as 0.
    b = configBlock(c, cfg, 0x000A0000, 7);
    EXPECT_EQ(std::memcmp(b.data(), name, 6), 0);
    EXPECT_EQ(b[6], 0);
    EXPECT_EQ(b[7], 0xEE);
    b = configBlock(c, cfg, 0x00050005, 16);
    EXPECT_EQ(rd32(b.data()), 0x42780000u);
    EXPECT_EQ(rd32(b.data() + 12), 0x423851ECu);
    EXPECT_EQ(b[16], 0xEE);
    // A size below the block's four bytes gives zeros and not a cut copy, or byte 2 would be 2 as
    // in the next request.
    b = configBlock(c, cfg, 0x000B0000, 3);
    EXPECT_EQ(b[0] | b[1] | b[2], 0);
    b = configBlock(c, cfg, 0x000B0000, 4);
    EXPECT_EQ(b[2], 2);
    EXPECT_EQ(b[3], 110);
    // Byte 3 follows the console language, which is read at each request and not fixed when the
    // session opens.
    g_consoleLanguage = 3;
    b = configBlock(c, cfg, 0x000B0000, 4);
    EXPECT_EQ(b[3], 78);
    b = configBlock(c, cfg, 0x000A0002, 1);
    EXPECT_EQ(b[0], 3);
    b = configBlock(c, cfg, 0x000D0000, 4);
    EXPECT_EQ(rd32(b.data()), 0x7F7F7F7Fu);
    // An unknown block succeeds with zeros so that the game can go on. It is asked for twice
    // because the log must name it once.
    for (int i = 0; i < 2; ++i) {
      b = configBlock(c, cfg, 0x00010000, 8);
      for (int k = 0; k < 8; ++k) EXPECT_EQ(b[k], 0);
    }
  });
  EXPECT_EQ(seam::loggedCount("missing: cfg config block 0x00010000"), 1);
}

TEST_F(Services, CfgRegionAndModel) {
  g_options.region = 5;
  inThread([](arm::Cpu& c) {
    const u32 cfg = ipc::open(c, "cfg:u");
    struct Case {
      u32 header, reply, word2;
    };
    // Replies with one value have header 0x80, result and value. The last case returns a 64-bit
    // value in words 2 and 3 and must stay last, because word 3 is checked after the loop.
    for (Case k : {Case{0x00020000, 0x00020080, 5}, Case{0x00040000, 0x00040080, 0},
                   Case{0x00050000, 0x00050080, 0}, Case{0x00060000, 0x00060080, 1},
                   Case{0x00030040, 0x000300C0, 0x12345678}}) {
      request(c, cfg, {k.header});
      EXPECT_EQ(cmd(c)[0], k.reply);
      EXPECT_EQ(cmd(c)[1], 0u);
      EXPECT_EQ(cmd(c)[2], k.word2) << std::hex << k.header;
    }
    EXPECT_EQ(cmd(c)[3], 0x9ABCDEF0u);
    // The 0x0004 command answered 0 for region 5 and answers 1 for region 1, without a new
    // session.
    g_options.region = 1;
    request(c, cfg, {0x00040000});
    EXPECT_EQ(cmd(c)[2], 1u);
  });
}

// A buffer that leaves the game's memory gets an error and one log line, never a host fault.
TEST_F(Services, CfgBufferOutsideGameMemory) {
  inThread([](arm::Cpu& c) {
    const u32 cfg = ipc::open(c, "cfg:u");
    struct Case {
      u32 address, size;
    };
    // Past the mapped data, across an unmapped page, and past the 4 GiB end.
    for (Case k : {Case{seam::kData + 0xFFF0, 0x20}, Case{0x09000000, 4}, Case{0xFFFFFFF0, 0x100},
                   Case{seam::kData, 0x20000}}) {
      EXPECT_EQ(request(c, cfg, {0x00010082, k.size, 0x000A0000, k.size << 4 | 0xC, k.address}),
                0u);
      // The error reply carries the result alone, 0x40, without the buffer descriptor of a good
      // reply.
      EXPECT_EQ(cmd(c)[0], 0x00010040u);
      EXPECT_EQ(cmd(c)[1], ResultInvalidPointer) << std::hex << k.address;
    }
  });
  EXPECT_EQ(seam::loggedCount("cfg:u command 0x0001 gave a buffer outside the game's memory"), 1);
}

TEST_F(Services, AptParameterCycle) {
  inThread([](arm::Cpu& c) {
    const u32 apt = ipc::open(c, "APT:U");
    request(c, apt, {0x00010040, 0});
    EXPECT_EQ(cmd(c)[0], 0x000100C2u);
    // Words 1 to 3 are plain and word 4 is the descriptor, which leaves the handle in word 5.
    EXPECT_EQ(findObject<Mutex>(cmd(c)[5])->name, "APT lock");
    request(c, apt, {0x00020080, 0x300, 0});
    EXPECT_EQ(cmd(c)[0], 0x00020043u);
    // The descriptor for two handles, which follow in words 3 and 4.
    EXPECT_EQ(cmd(c)[2], 0x04000000u);
    auto parameterEvent = findObject<Event>(cmd(c)[4]);
    ASSERT_NE(parameterEvent, nullptr);
    EXPECT_EQ(parameterEvent->name, "APT parameter");
    // Nothing pending before Enable.
    request(c, apt, {0x000D0080, 0x300, 0x100});
    EXPECT_EQ(cmd(c)[0], 0x000D0040u);
    EXPECT_EQ(cmd(c)[1], ResultNoParameter);
    request(c, apt, {0x00030040, 0});
    EXPECT_TRUE(parameterEvent->signalled);
    // Cleared by hand, so that a signal from the second Enable would be seen.
    parameterEvent->signalled = false;
    request(c, apt, {0x00030040, 0});  // already pending: no second signal
    EXPECT_FALSE(parameterEvent->signalled);
    // The game names its receive buffer here in thread-local storage. The reply must hand the same
    // address back in word 8, with the size 0x100 in the descriptor before it.
    memory::write<u32>(c.tls + 0x184, 0x08001000);
    // 0x000E looks at the parameter and leaves it pending, so it works twice; 0x000D takes it. The
    // receive after the loop therefore finds nothing.
    for (u32 header : {0x000E0080u, 0x000E0080u, 0x000D0080u}) {
      request(c, apt, {header, 0x300, 0x100});
      EXPECT_EQ(cmd(c)[0], (header & 0xFFFF0000) | 0x104);
      EXPECT_EQ(cmd(c)[1], 0u);
      EXPECT_EQ(cmd(c)[2], 0x101u);
      EXPECT_EQ(cmd(c)[3], 1u);
      EXPECT_EQ(cmd(c)[5], 0x10u);
      EXPECT_EQ(cmd(c)[7], 0x100u << 14 | 2);
      EXPECT_EQ(cmd(c)[8], 0x08001000u);
    }
    request(c, apt, {0x000D0080, 0x300, 0x100});
    EXPECT_EQ(cmd(c)[1], ResultNoParameter);
    for (u32 id : {0x101u, 0x300u, 0x200u}) {
      request(c, apt, {0x00090040, id});
      EXPECT_EQ(cmd(c)[2], id == 0x200 ? 0u : 1u) << std::hex << id;
    }
    // The value set for 1 by this command is what 0x0050 reads back for it.
    request(c, apt, {0x004F0080, 1, 30});
    request(c, apt, {0x00500040, 1});
    EXPECT_EQ(cmd(c)[0], 0x00500080u);
    EXPECT_EQ(cmd(c)[2], 30u);
  });
}

TEST_F(Services, AptSharedFont) {
  inThread([](arm::Cpu& c) {
    const u32 apt = ipc::open(c, "APT:U");
    request(c, apt, {0x00440000});
    EXPECT_EQ(cmd(c)[0], 0x00440082u);
    EXPECT_EQ(cmd(c)[1], 0u);
    const u32 address = cmd(c)[2], first = cmd(c)[4];
    EXPECT_EQ(address, 0x14000000u);
    // The first word is 2 even when there is no font to load, and the lack of one is logged once
    // for both requests.
    EXPECT_EQ(memory::read<u32>(address), 2u);
    request(c, apt, {0x00440000});
    EXPECT_EQ(cmd(c)[2], address);
    // Each request makes a new handle, but both lead to the same shared memory and the font is
    // placed once.
    EXPECT_NE(cmd(c)[4], first);
    EXPECT_EQ(findObject<SharedMemory>(first), findObject<SharedMemory>(cmd(c)[4]));
  });
  EXPECT_EQ(seam::loggedCount("missing: system font ("), 1);
}

// The player's own font dump from the user folder: copied up to the block's size, once.
TEST_F(Services, AptSharedFontFromTheUserFolder) {
  const fs::path dir = fs::path("font-") +=
      ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::create_directories(dir);
  // Ten bytes more than the block holds, to show that the copy stops at the block's end.
  std::vector<u8> font(kSharedFontSize + 10);
  for (size_t i = 0; i < font.size(); ++i) font[i] = u8(i * 7 + 1);
  ASSERT_TRUE(cart::writeWholeFile(dir / "shared_font.bin", font.data(), font.size()));
  g_options.dataFolder = dir;
  inThread([&](arm::Cpu& c) {
    const u32 apt = ipc::open(c, "APT:U");
    request(c, apt, {0x00440000});
    const u32 address = cmd(c)[2];
    ASSERT_NE(address, 0u);
    // The file's first word is replaced: its bytes start 1, 8, 15, 22, yet the game reads 2. The
    // comparison below therefore starts at offset 4.
    EXPECT_EQ(memory::read<u32>(address), 2u);
    EXPECT_EQ(std::memcmp(memory::ptr(address + 4), font.data() + 4, kSharedFontSize - 4), 0);
    // The block ends where its size says; the linear heap's next block starts after it.
    EXPECT_EQ(allocLinear(0x1000, 0x1000), address + kSharedFontSize);
    request(c, apt, {0x00440000});
    EXPECT_EQ(cmd(c)[2], address);
  });
  // The folder is a global option, and later tests must not find this font.
  g_options.dataFolder.clear();
  EXPECT_EQ(seam::loggedCount("apt: system font from shared_font.bin (3350528 bytes)"), 1);
  EXPECT_FALSE(seam::logged("missing: system font"));
}

// With the linear heap full the font cannot be placed: an error, not a block at address 0.
TEST_F(Services, AptSharedFontWithoutRoom) {
  // Leaves one page of the 0x08000000-byte heap, far less than the font needs.
  ASSERT_NE(allocLinear(0x08000000 - 0x1000, 0x1000), 0u);
  inThread([](arm::Cpu& c) {
    const u32 apt = ipc::open(c, "APT:U");
    request(c, apt, {0x00440000});
    EXPECT_EQ(cmd(c)[0], 0x00440040u);
    EXPECT_EQ(cmd(c)[1], ResultOutOfMemory);
  });
  EXPECT_TRUE(seam::logged("apt: no room in the linear heap for the system font"));
}

constexpr u32 kHid = 0x10010000;

// Maps hid:USER's shared memory at kHid and returns the six handles.
std::vector<u32> mapHid(arm::Cpu& c) {
  const u32 hid = ipc::open(c, "hid:USER");
  request(c, hid, {0x000A0000});
  EXPECT_EQ(cmd(c)[0], 0x000A0047u);
  EXPECT_EQ(cmd(c)[2], 0x14000000u);
  std::vector<u32> handles(cmd(c) + 3, cmd(c) + 9);
  // Maps the block read-only for the game; 0x10000000 leaves the other side's permission open.
  EXPECT_EQ(seam::svc(c, 0x1F, {handles[0], kHid, 1, 0x10000000}), 0u);
  // The session goes behind the six handles as entry 6, so callers can send more commands on it.
  handles.push_back(hid);
  return handles;
}

struct PadEntry {
  u32 state, pressed, released;
  s16 x, y;
};
// Entries of the pad ring are 0x10 bytes each from offset 0x28, so entry 1 is at kHid + 0x38. The
// ring's index is 0 at first and moves before each write, which makes entry 1 the first one
// filled.
PadEntry padEntry(u32 index) {
  const u32 e = kHid + 0x28 + 0x10 * index;
  return {memory::read<u32>(e), memory::read<u32>(e + 4), memory::read<u32>(e + 8),
          memory::read<s16>(e + 12), memory::read<s16>(e + 14)};
}

TEST_F(Services, HidWritesThePadAndItsEdges) {
  inThread([](arm::Cpu& c) {
    std::vector<u32> h = mapHid(c);
    auto pad0 = findObject<Event>(h[1]);
    EXPECT_EQ(pad0->name, "HID pad 0");
    // A second GetIPCHandles: six new handles to the same objects.
    request(c, h[6], {0x000A0000});
    for (int i = 0; i < 6; ++i) {
      EXPECT_NE(cmd(c)[3 + i], h[i]);
      EXPECT_EQ(getHandle(cmd(c)[3 + i]), getHandle(h[i]));
    }
  });
  PadState pad;
  pad.buttons = 1;
  pad.circleX = 41;
  pad.circleY = -41;
  setPadState(pad);
  hidTick();
  EXPECT_EQ(memory::read<u32>(kHid + 0x10), 1u);
  // The circle pad also counts as buttons once it is pushed far enough: x 41 sets bit 28 and y -41
  // sets bit 31. The later step back to 40 clears both, so 40 is still inside the limit.
  const u32 held = 1u | 1u << 28 | 1u << 31;
  EXPECT_EQ(memory::read<u32>(kHid + 0x1C), held);
  PadEntry e = padEntry(1);
  EXPECT_EQ(e.state, held);
  EXPECT_EQ(e.pressed, held);
  EXPECT_EQ(e.released, 0u);
  EXPECT_EQ(e.x, 41);
  EXPECT_EQ(e.y, -41);
  hidTick();
  e = padEntry(2);
  EXPECT_EQ(e.state, held);
  // Pressed and released hold changes since the previous tick, so a button that stays down is in
  // state alone.
  EXPECT_EQ(e.pressed, 0u);
  pad.buttons = 0;
  pad.circleX = 40;
  pad.circleY = -40;
  setPadState(pad);
  hidTick();
  e = padEntry(3);
  EXPECT_EQ(e.state, 0u);
  EXPECT_EQ(e.released, held);
  // Five more ticks wrap the ring once: the wrap ticks move exactly then.
  const u64 before = memory::read<u64>(kHid);
  for (int i = 0; i < 4; ++i) hidTick();
  EXPECT_EQ(memory::read<u64>(kHid), before);
  hidTick();
  EXPECT_EQ(memory::read<u32>(kHid + 0x10), 0u);
  EXPECT_EQ(memory::read<u64>(kHid + 8), before);
}

TEST_F(Services, HidTouchAndAccelerometer) {
  // Kept outside the lambda because the event is checked after the game thread has ended.
  std::shared_ptr<Event> accelerometer;
  inThread([&](arm::Cpu& c) {
    std::vector<u32> h = mapHid(c);
    accelerometer = findObject<Event>(h[3]);
  });
  // Not enabled yet: its ring stays as it is and its event is not signalled.
  hidTick();
  EXPECT_EQ(memory::read<u32>(kHid + 0x118), 0u);
  EXPECT_FALSE(accelerometer->signalled);
  inThread([](arm::Cpu& c) {
    const u32 hid = ipc::open(c, "hid:USER");
    request(c, hid, {0x00110000});
    EXPECT_EQ(cmd(c)[0], 0x00110040u);
  });
  struct Case {
    u16 touching, x, y;
    u32 wantX, wantY, wantTouched;
  };
  // The third case has touching at 0x100: only the low byte counts, so it is no touch, and the
  // position is then written as 0, 0.
  const Case cases[] = {{1, 100, 200, 100, 200, 1}, {0, 100, 200, 0, 0, 0}, {0x100, 5, 6, 0, 0, 0}};
  // The tick before enabling already filled touch entry 1.
  u32 index = 2;
  for (const Case& k : cases) {
    PadState pad;
    pad.touching = k.touching;
    pad.touchX = k.x;
    pad.touchY = k.y;
    setPadState(pad);
    hidTick();
    const u32 t = kHid + 0xC0 + 8 * index;
    EXPECT_EQ(memory::read<u16>(t), k.wantX);
    EXPECT_EQ(memory::read<u16>(t + 2), k.wantY);
    EXPECT_EQ(memory::read<u32>(t + 4), k.wantTouched);
    // Accelerometer entries are 6 bytes from offset 0x120. That ring stood still for the first
    // tick, so it is one entry behind the touch ring: 1 when index is 2.
    const u32 a = kHid + 0x120 + 6 * (index - 1);  // its ring moved only once enabled
    EXPECT_EQ(memory::read<s16>(a + 2), -512);
    ++index;
  }
}

TEST_F(Services, HidTickWithoutMappedMemoryDoesNothing) {
  PadState pad;
  pad.buttons = 1;
  setPadState(pad);
  hidTick();  // the game has not mapped the block: nothing to write, no fault
  // Reaching this line is the whole check.
  SUCCEED();
}

}  // namespace
