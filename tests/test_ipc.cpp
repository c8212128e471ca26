// The IPC framework: the registry, srv:, err:f, the quiet default and the reply conventions.
#include <gtest/gtest.h>

#include "core/kernel/services/services.h"
#include "tests/ipc_seam.h"

namespace {

using namespace kernel;
using ipc::cmd;
using ipc::request;

// Each test gets its own booted kernel with mapped data and a freshly registered set of services,
// and TearDown shuts it down again. Sessions, handles and "noted once" log lines therefore have to
// be set up inside the test that checks them.
class Ipc : public ::testing::Test {
 protected:
  void SetUp() override {
    seam::boot();
    seam::mapData();
    registerServices();
  }
  void TearDown() override { seam::shutdown(); }
  // Callers read the log and locals captured by reference straight after this call, so the body
  // has to be finished when runThread returns. An ASSERT inside the body leaves only the lambda;
  // the checks after inThread still run.
  void inThread(std::function<void(arm::Cpu&)> body) { seam::runThread(std::move(body)); }
};

TEST_F(Ipc, RegistryHoldsEveryNameInOrder) {
  ASSERT_EQ(g_services.size(), size_t(kServiceCount));
  for (const char* name : kServiceNames) {
    // The count comes before the lookup because operator[] would insert an empty entry for a
    // missing name, and the next line would then dereference null.
    ASSERT_TRUE(g_services.count(name)) << name;
    EXPECT_EQ(g_services[name]->name, name);
  }
}

TEST_F(Ipc, GetServiceHandleGivesAFreshSessionEachTime) {
  inThread([](arm::Cpu& c) {
    const u32 srv = ipc::connect(c, "srv:");
    u32 a = 0, b = 0;
    EXPECT_EQ(ipc::getService(c, srv, "fs:USER", 7, &a), 0u);
    // 0x00050042 is id 5 with one normal word, the result, and two translate words: the descriptor
    // in word 2, checked as zero below, and the handle in word 3.
    EXPECT_EQ(cmd(c)[0], 0x00050042u);
    EXPECT_EQ(cmd(c)[2], 0u);
    EXPECT_EQ(ipc::getService(c, srv, "fs:USER", 7, &b), 0u);
    EXPECT_NE(a, b);
    // Different handle numbers could still lead to one session, so both are resolved to their
    // objects. The sessions must differ while the service behind them is the one registered
    // instance.
    auto sa = findObject<Session>(a), sb = findObject<Session>(b);
    ASSERT_TRUE(sa && sb);
    EXPECT_NE(sa, sb);
    EXPECT_EQ(sa->service, sb->service);
    EXPECT_EQ(sa->service, g_services["fs:USER"]);
    // Length 9: only the first 8 bytes name the service.
    u32 h = 0;
    EXPECT_EQ(ipc::getService(c, srv, "hid:USER", 9, &h), 0u);
    EXPECT_EQ(findObject<Session>(h)->service->name, "hid:USER");
  });
  // Successful opens are logged every time, unlike the notes about missing things, which appear
  // once however often the game asks.
  EXPECT_EQ(seam::loggedCount("srv: the game opened fs:USER"), 2);
}

TEST_F(Ipc, UnknownServiceNameIsRefusedAndNotedOnce) {
  inThread([](arm::Cpu& c) {
    const u32 srv = ipc::connect(c, "srv:");
    for (int i = 0; i < 2; ++i) {
      u32 h = 0;
      EXPECT_EQ(ipc::getService(c, srv, "am:u", 4, &h), ResultServiceNotFound);
      // A refusal has no handle to pass back, so the reply header counts one normal word and no
      // translate words: 0x40 where a success has 0x42.
      EXPECT_EQ(cmd(c)[0], 0x00050040u);
    }
  });
  EXPECT_EQ(seam::loggedCount("missing: service am:u"), 1);
}

TEST_F(Ipc, QuietServicesAnswerEverythingWithZeros) {
  inThread([](arm::Cpu& c) {
    const u32 ptm = ipc::open(c, "ptm:u");
    for (int i = 0; i < 2; ++i) {
      // The sevens leave non-zero words in the command buffer, so the zeros read back below must
      // come from the reply. Word 2 is cleared too, although the header 0x00050040 counts only
      // word 1.
      EXPECT_EQ(request(c, ptm, {0x00050000, 7, 7, 7}), 0u);
      EXPECT_EQ(cmd(c)[0], 0x00050040u);
      EXPECT_EQ(cmd(c)[1], 0u);
      EXPECT_EQ(cmd(c)[2], 0u);
    }
    // The same command with another header is another line.
    request(c, ptm, {0x00050040});

    const u32 ndm = ipc::open(c, "ndm:u");
    // Command 0x0014 has all seven argument words wiped and must stay out of the log, while 0x0005
    // on the same service is noted as missing. Quiet treatment is decided per command here, not
    // for the whole of ndm:u.
    EXPECT_EQ(request(c, ndm, {0x00140000, 9, 9, 9, 9, 9, 9, 9}), 0u);
    EXPECT_EQ(cmd(c)[0], 0x00140040u);
    for (int i = 1; i <= 7; ++i) EXPECT_EQ(cmd(c)[i], 0u) << i;
    request(c, ndm, {0x00050000});

    const u32 dlp = ipc::open(c, "dlp:SRVR");
    request(c, dlp, {0x000E0000, 5, 5});
    // 0x80 is two normal words (2 << 6), so this reply carries a value after the result, and both
    // are zero.
    EXPECT_EQ(cmd(c)[0], 0x000E0080u);
    EXPECT_EQ(cmd(c)[1], 0u);
    EXPECT_EQ(cmd(c)[2], 0u);
  });
  EXPECT_EQ(seam::loggedCount("missing: ptm:u command 0x0005 (header 00050000)"), 1);
  EXPECT_EQ(seam::loggedCount("missing: ptm:u command 0x0005 (header 00050040)"), 1);
  EXPECT_FALSE(seam::logged("ndm:u command 0x0014"));
  EXPECT_TRUE(seam::logged("missing: ndm:u command 0x0005"));
  EXPECT_FALSE(seam::logged("dlp:SRVR command"));
}

TEST_F(Ipc, SrvCommands) {
  inThread([](arm::Cpu& c) {
    const u32 srv = ipc::connect(c, "srv:");
    struct Case {
      u32 header, reply;
    };
    for (Case k : {Case{0x00010002, 0x00010040}, Case{0x00090040, 0x00090040},
                   Case{0x000A0040, 0x000A0040}, Case{0x000B0000, 0x000B0080}}) {
      // The marker matters for 0x000B, whose reply has a second normal word: without it a leftover
      // zero could pass for a written one. The other three replies count only the result, so word
      // 2 is not checked for them.
      cmd(c)[2] = 0xAAAA;
      EXPECT_EQ(request(c, srv, {k.header}), 0u);
      EXPECT_EQ(cmd(c)[0], k.reply) << std::hex << k.header;
      EXPECT_EQ(cmd(c)[1], 0u);
      if (k.reply == 0x000B0080) {
        EXPECT_EQ(cmd(c)[2], 0u);
      }
    }
    // EnableNotification twice: two handles to one semaphore.
    request(c, srv, {0x00020000});
    EXPECT_EQ(cmd(c)[0], 0x00020042u);
    // The handle is in word 3, behind the result in word 1 and the translate descriptor in word 2.
    const u32 first = cmd(c)[3];
    request(c, srv, {0x00020000});
    const u32 second = cmd(c)[3];
    EXPECT_NE(first, second);
    auto s1 = findObject<Semaphore>(first), s2 = findObject<Semaphore>(second);
    ASSERT_TRUE(s1 && s2);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(s1->name, "srv notification");
    EXPECT_EQ(s1->count, 0);
    EXPECT_EQ(s1->maximum, 64);
    // RegisterService is not built: noted, answered with success.
    EXPECT_EQ(request(c, srv, {0x00030100}), 0u);
    EXPECT_EQ(cmd(c)[1], 0u);
    // Two connections share one srv: service.
    const u32 other = ipc::connect(c, "srv:");
    EXPECT_EQ(findObject<Session>(other)->service, findObject<Session>(srv)->service);
  });
  EXPECT_TRUE(seam::logged("missing: srv: command 0x0003 (header 00030100)"));
}

TEST_F(Ipc, FatalErrorStopsTheGameWithItsRecord) {
  // The thread is created without inThread because its body is not meant to finish: the err:f
  // request stops the whole kernel. The test then drives it with run, which returns false once the
  // kernel has stopped.
  Thread* t = seam::thread([](arm::Cpu& c) {
    const u32 err = ipc::connect(c, "err:f");
    // Words 1 to 3 are the type, the result code and the pc, and the stop reason below must repeat
    // all three, the last two as eight hex digits.
    request(c, err, {0x00010800, 0x00000003, 0xD8E06406, 0x00100000});
    ADD_FAILURE() << "the thread ran on after the fatal error";
  });
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(run(100000));
  EXPECT_EQ(stopReason(), "the game reported a fatal error (type 3, result D8E06406, pc 00100000)");
  EXPECT_TRUE(seam::logged("kernel: stopped: the game reported a fatal error (type 3"));
}

TEST_F(Ipc, UnknownCommandOfARealServiceIsLoggedOnce) {
  inThread([](arm::Cpu& c) {
    const u32 hid = ipc::open(c, "hid:USER");
    for (int i = 0; i < 3; ++i) {
      // Word 5 lies beyond the single word the reply header counts, so this shows that an unknown
      // command clears more of the buffer than it announces.
      cmd(c)[5] = 0x55;
      EXPECT_EQ(request(c, hid, {0x000B0000}), 0u);
      EXPECT_EQ(cmd(c)[0], 0x000B0040u);
      EXPECT_EQ(cmd(c)[1], 0u);
      EXPECT_EQ(cmd(c)[5], 0u);
    }
  });
  EXPECT_EQ(seam::loggedCount("missing: hid:USER command 0x000B (header 000B0000)"), 1);
}

TEST_F(Ipc, RegistryIsEmptiedAndSessionsKeepTheirService) {
  std::shared_ptr<Service> kept;
  inThread([&](arm::Cpu& c) {
    const u32 cfg = ipc::open(c, "cfg:u");
    // This copy of the shared pointer is what the test holds on to after the registry is emptied.
    // resetServices gives up only the registry's own reference, so the service lives as long as a
    // session or another holder still points to it.
    kept = findObject<Session>(cfg)->service;
  });
  resetServices();
  EXPECT_TRUE(g_services.empty());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->name, "cfg:u");
}

// The id fills the upper 16 bits, the normal count starts at bit 6 and the translate count fills
// the low six bits. For id 0x000A with counts 1 and 7 that gives 0x000A0000 + 0x40 + 7 =
// 0x000A0047. Counts are masked, so 65 and 66 become 1 and 2, which gives 0x42.
TEST_F(Ipc, ReplyHeaderPlacesIdAndWordCounts) {
  struct Case {
    u32 command, normal, translate, header;
  };
  const Case cases[] = {
      {0x0001, 1, 0, 0x00010040},   {0x000A, 1, 7, 0x000A0047}, {0x0044, 2, 2, 0x00440082},
      {0x0001, 3, 2, 0x000100C2},   {0x0018, 9, 0, 0x00180240}, {0x082F, 5, 0, 0x082F0140},
      {0xFFFF, 63, 63, 0xFFFF0FFF},
  };
  for (const Case& k : cases)
    EXPECT_EQ(replyHeader(k.command, k.normal, k.translate), k.header) << std::hex << k.header;
  // Counts keep to their six bits and never reach the id.
  EXPECT_EQ(replyHeader(0x0002, 64 + 1, 64 + 2), 0x00020042u);
}

TEST_F(Ipc, ServicesNameTheCommandsTheyAnswer) {
  struct Case {
    const char* service;
    u32 id;
    const char* name;  // null: not one of the service's commands
  };
  const Case cases[] = {
      {"fs:USER", 0x080C, "OpenArchive"},
      {"fs:USER", 0x0803, "OpenFileDirectly"},
      {"fs:USER", 0x0805, nullptr},
      {"gsp::Gpu", 0x0013, "RegisterInterruptRelayQueue"},
      {"gsp::Gpu", 0x0003, nullptr},
      {"dsp::DSP", 0x0010, "ReadPipeIfPossible"},
      {"APT:U", 0x0044, "GetSharedFont"},
      {"cfg:u", 0x0001, "GetConfigInfoBlk2"},
      {"hid:USER", 0x000A, "GetIPCHandles"},
      {"hid:USER", 0x000B, nullptr},
      {"ndm:u", 0x0001, nullptr},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(g_services.count(k.service)) << k.service;
    const char* name = g_services[k.service]->commandName(k.id);
    // Names are compared as text because equal literals need not share an address. Null has its
    // own branch since it is a valid answer, meaning that the service does not know the command.
    if (k.name) EXPECT_STREQ(name, k.name) << k.service << " " << k.id;
    else EXPECT_EQ(name, nullptr) << k.service << " " << k.id;
  }
  auto srv = connectToPort("srv:");
  ASSERT_NE(srv, nullptr);
  EXPECT_STREQ(srv->service->commandName(0x0005), "GetServiceHandle");
}

}  // namespace
