/*
 * Checks the shared helpers for logging, hex text, little-endian reads, text conversion and
 * program folders. The logging tests make their log calls inside EXPECT_EXIT, so the calls happen
 * in a child process that reports its own checks through its exit code. Where the file matters,
 * the parent then reads what the child left on disk through readLog. The remaining tests run in
 * the test process itself and share no state with the logging ones.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common.h"

namespace {

// Reads in binary and drops every carriage return, so sizes and contents compare the same on each
// platform. A file that can't be opened gives an empty string.
std::string readLog() {
  std::ifstream f(userDir() / "corvala.log", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str(), out;
  for (char c : s)
    if (c != '\r') out += c;  // text mode on Windows
  return out;
}

// Filled only in the child process. The parent's copy stays empty, so checks on it must sit inside
// the EXPECT_EXIT block and travel out as the exit code.
std::vector<std::string> g_sunk;
void sink(const char* line) { g_sunk.emplace_back(line); }

class Log : public ::testing::Test {
 protected:
  // Every check runs in a fresh process, as a new run of the program would.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A line of 2047 bytes passes whole and one of 3000 loses its last 953. The newline is added in
// the file only; the sink gets the bare text.
TEST_F(Log, LinesAreCutAt2047BytesAndReachTheSink) {
  EXPECT_EXIT(
      {
        g_logSink = sink;
        logf("%s", std::string(2047, 'a').c_str());
        logf("%s", std::string(3000, 'b').c_str());
        logf("test: %d %s", 42, "done");
        bool ok = g_sunk.size() == 3 && g_sunk[0] == std::string(2047, 'a') &&
                  g_sunk[1] == std::string(2047, 'b') && g_sunk[2] == "test: 42 done";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(readLog(),
            std::string(2047, 'a') + "\n" + std::string(2047, 'b') + "\ntest: 42 done\n");
}

TEST_F(Log, EachRunStartsANewFile) {
  EXPECT_EXIT(
      {
        logf("first run");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(readLog(), "first run\n");
  EXPECT_EXIT(
      {
        logf("second run");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(readLog(), "second run\n");
}

// The child discards stderr to keep the bulk output out of the death test's capture. The sink must
// hold 16384 + 2 = 16386 lines: both late lines reach it, while the limit line does not.
TEST_F(Log, LimitLineIsWrittenOnceAndTheSinkGoesOn) {
  // Lines of 2047 bytes and a newline: the 16384th brings the count to exactly 32 MiB.
  EXPECT_EXIT(
      {
        std::freopen(
#ifdef _WIN32
            "NUL",
#else
            "/dev/null",
#endif
            "w", stderr);
        g_logSink = sink;
        std::string body(2047, 'x');
        for (int i = 0; i < 16384; i++) logf("%s", body.c_str());
        logf("after the limit");
        logf("after the limit again");
        bool ok = g_sunk.size() == 16386 && g_sunk.back() == "after the limit again";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  std::string log = readLog();
  const std::string tail = std::string(2047, 'x') + "\n[log limit reached]\n";
  ASSERT_GE(log.size(), tail.size());
  // 16384 lines of 2048 bytes make 33554432, and the limit line with its newline adds 20.
  EXPECT_EQ(log.size(), 33554432u + 20u);
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  EXPECT_EQ(log.find("after the limit"), std::string::npos);
  // The tail check has already found one limit line, so equal first and last positions prove there
  // is no second.
  EXPECT_EQ(log.find("[log limit reached]"), log.rfind("[log limit reached]"));
}

// --until's watch: a line that begins with the text, from any thread, and only such a line.
TEST_F(Log, TheWatchSeesALineThatBeginsWithItsText) {
  // "game: frame 6" is too short and the "kernel:" line has the text only in its middle, so
  // neither counts. "game: frame 600" does, as the match is on a prefix. Setting the watch again
  // clears what was seen.
  EXPECT_EXIT(
      {
        setLogWatch("game: frame 60");
        logf("game: frame 6");
        logf("kernel: game: frame 60");
        bool ok = !logWatchSeen();
        std::thread([] { logf("game: frame %d", 600); }).join();
        ok = ok && logWatchSeen();
        setLogWatch("");
        logf("anything");
        ok = ok && !logWatchSeen();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Text, Hex) {
  EXPECT_EQ(hex(nullptr, 0), "");
  const u8 bytes[] = {0x00, 0xAB, 0x7F, 0x10};
  EXPECT_EQ(hex(bytes, 2), "00AB");
  EXPECT_EQ(hex(bytes, 4), "00AB7F10");
}

TEST(Text, LittleEndianReadsAtAnyAlignment) {
  // The odd offsets make the reads unaligned. The read at b + 6 covers bytes 6 to 13, the last of
  // the array, so 0x80 lands in the top byte.
  const u8 b[] = {0xEE, 0x78, 0x56, 0x34, 0x12, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(rd16(b + 1), 0x5678);
  EXPECT_EQ(rd32(b + 1), 0x12345678u);
  EXPECT_EQ(rd64(b + 5), 1u);
  EXPECT_EQ(rd64(b + 6), 0x8000000000000000ull);
  EXPECT_EQ(rd32(b), 0x345678EEu);
}

TEST(Text, WidenAndNarrowRoundTrip) {
  // The literals are split before "e" because a hex escape takes every hex digit that follows it.
  // The last case passes its length, 10, so the text after the NUL is kept.
  const std::vector<std::string> cases = {"",
                                          "plain",
                                          "Gr\xC3\xBC\xC3\x9F"
                                          "e",
                                          "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                          "emoji \xF0\x9F\x98\x80 and \xE2\x82\xAC",
                                          std::string("nul\0inside", 10)};
  for (const auto& s : cases) EXPECT_EQ(narrow(widen(s)), s) << s;
  EXPECT_EQ(widen("Gr\xC3\xBC\xC3\x9F"
                  "e"),
            L"Gr\u00FC\u00DFe");
  EXPECT_EQ(widen("\xF0\x9F\x98\x80"), L"\U0001F600");
  EXPECT_EQ(narrow(L"\u20AC"), "\xE2\x82\xAC");
  EXPECT_EQ(widen(""), L"");
  EXPECT_EQ(narrow(L""), "");
  // Broken input is replaced, never refused.
  EXPECT_EQ(widen("a\xFF"
                  "b"),
            L"a\uFFFDb");
}

TEST(Folders, ExeDirHoldsTheProgramAndUserDirIsMade) {
  fs::path exe = exeDir();
  ASSERT_FALSE(exe.empty());
  // Either name will do, since the program's suffix depends on the platform.
  EXPECT_TRUE(fs::exists(exe / "test_common") || fs::exists(exe / "test_common.exe")) << exe;
  fs::path user = userDir();
  EXPECT_EQ(user, exe / "userdata");
  EXPECT_TRUE(fs::is_directory(user));
  EXPECT_EQ(gameDir(), user / "game");
}

}  // namespace
