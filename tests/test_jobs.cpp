// The work behind the log, Import and Build windows, apart from the windows: the log queue with
// its cap, the text box trim, the worker bodies with their progress, cancel and exceptions, and
// the texts and bar positions the windows show.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "core/app/jobs.h"
#include "core/app/log_queue.h"
#include "tests/build/sources.h"
#include "tests/build/toolchain.h"
#include "tests/cart_helpers.h"

namespace {

// The cap is tested against what is already queued, before a line is added. The text can therefore
// pass the cap by one line, and dropping starts with the line after that.
TEST(LogQueue, KeepsLinesInOrderUpToItsCapAndSaysWhenItDrops) {
  app::LogQueue q;
  app::queueLogLine(q, "first");
  app::queueLogLine(q, "second");
  EXPECT_EQ(app::takeLogText(q), "first\r\nsecond\r\n");
  EXPECT_EQ(app::takeLogText(q), "");

  // Filled to exactly the cap: one more line is queued, the next ones are dropped with one note.
  const std::string filler(app::kLogQueueCap - 2, 'x');
  // The filler is two characters short of the cap to leave room for its "\r\n", which brings the
  // queue to exactly the cap. "kept" still goes in at that size and pushes it over, so the next
  // two lines are dropped and share one note.
  app::queueLogLine(q, filler.c_str());
  ASSERT_EQ(q.text.size(), app::kLogQueueCap);
  app::queueLogLine(q, "kept");
  app::queueLogLine(q, "dropped");
  app::queueLogLine(q, "dropped too");
  const std::string text = app::takeLogText(q);
  EXPECT_EQ(text, filler + "\r\nkept\r\n" + app::kLogDroppedLine + "\r\n");
  // Once taken, lines are queued again.
  app::queueLogLine(q, "after");
  EXPECT_EQ(app::takeLogText(q), "after\r\n");
}

TEST(LogQueue, LinesFromManyThreadsArriveWhole) {
  // The queue is shared by four writers and this reader without any locking in the test, so
  // queueLogLine and takeLogText must do their own. It has to outlive the threads, which are
  // joined before it goes out of scope.
  app::LogQueue q;
  std::string taken;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&q, t] {
      for (int i = 0; i < 2000; ++i)
        app::queueLogLine(q,
                          ("thread " + std::to_string(t) + " line " + std::to_string(i)).c_str());
    });
  // Taking while the writers run makes the two calls overlap. Lines queued after the last of these
  // takes are picked up by the one after the joins, so none of the 4 * 2000 lines may be missing.
  for (int i = 0; i < 200; ++i) taken += app::takeLogText(q);
  for (auto& t : threads) t.join();
  taken += app::takeLogText(q);
  size_t lines = 0, at = 0;
  // Each step starts right after the previous "\r\n", so a line torn by another thread fails the
  // prefix check. When the loop ends, at must equal the text size, which rules out an unfinished
  // line at the tail.
  for (size_t n; (n = taken.find("\r\n", at)) != std::string::npos; at = n + 2) {
    EXPECT_EQ(taken.compare(at, 7, "thread "), 0);
    ++lines;
  }
  EXPECT_EQ(lines, 8000u);
  EXPECT_EQ(at, taken.size());
}

// When the box and the new text exceed the limit, the trim is the excess plus an eighth of the
// limit, so the next lines fit without another trim. With 901 + 100 against 1000 the excess is 1,
// and 1 + 125 = 126. The trim cannot exceed what the box holds: 100 + 2000 would ask for 1225 and
// gets 100. Landing exactly on the limit trims nothing.
TEST(LogQueue, BoxTrimKeepsTheNewestLinesShowing) {
  struct Case {
    size_t box, adding, limit, trim;
  };
  const Case cases[] = {
      {0, 100, 1000, 0},      {900, 100, 1000, 0},
      {901, 100, 1000, 126},  {1000, 500, 1000, 625},
      {100, 2000, 1000, 100}, {app::kLogBoxLimit, 1, app::kLogBoxLimit, 1048577},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::logBoxTrim(c.box, c.adding, c.limit), c.trim) << c.box << " + " << c.adding;
}

TEST(JobTexts, TimeAndBarPositions) {
  // The time is in nanoseconds and is cut down to whole seconds, so 999999999 still shows 0:00.
  // Negative times are held at zero.
  EXPECT_EQ(app::buildTimeText((12 * 60 + 5) * 1000000000LL), "Time so far: 12:05");
  EXPECT_EQ(app::buildTimeText(999999999), "Time so far: 0:00");
  EXPECT_EQ(app::buildTimeText(-5), "Time so far: 0:00");

  EXPECT_EQ(app::importPermille(0, 1), 0);
  EXPECT_EQ(app::importPermille(1, 2), 500);
  EXPECT_EQ(app::importPermille(7, 5), 1000);
  // Multiplying done by 1000 first would overflow 64 bits here, yet the half must still come out
  // as 500. The neighbouring cases hold an overshoot at 1000 and answer a zero total with 0
  // instead of dividing by it.
  EXPECT_EQ(app::importPermille(u64(1) << 62, u64(1) << 63), 500);
  EXPECT_EQ(app::importPermille(3, 0), 0);

  struct Case {
    int stage, done, total, permille;
  };
  // Only stage 4 follows done and total: 3 of 12 gives 250, while 5 of 10 in stage 2 leaves the
  // bar at 0. Counts outside the range are clamped to 0 or 1000, and stages 5 and 6 show a full
  // bar even with a total of zero.
  const Case cases[] = {{0, 0, 0, 0},   {2, 5, 10, 0},     {4, 3, 12, 250}, {4, 3, 0, 0},
                        {4, -3, 12, 0}, {4, 20, 12, 1000}, {5, 0, 0, 1000}, {6, 0, 0, 1000}};
  for (const Case& c : cases) {
    BuildProgress p;
    p.stage = c.stage;
    p.done = c.done;
    p.total = c.total;
    EXPECT_EQ(app::buildPermille(p), c.permille) << c.stage << " " << c.done << "/" << c.total;
  }
}

TEST(ImportJob, ImportsWithProgress) {
  const fs::path dir = carttest::scratch();
  app::ImportJob job;
  job.image = carttest::writeImage(dir, cart::buildImage(carttest::goodSpec()).bytes);
  job.destination = dir / "game";
  // The worker body is called directly on the test's thread, so the job's fields are final when it
  // returns and can be read without waiting.
  app::importThread(job);
  EXPECT_TRUE(job.finished);
  EXPECT_TRUE(job.success) << job.error;
  EXPECT_EQ(job.error, "");
  EXPECT_GT(job.total.load(), 1u);
  EXPECT_GT(job.done.load(), 0u);
  EXPECT_LE(job.done.load(), job.total.load());
  EXPECT_EQ(job.stage, "Copying the game files");
  EXPECT_TRUE(fs::exists(dir / "game" / "game.ini"));
}

TEST(ImportJob, CancelAndExceptionsEndInASentence) {
  const fs::path dir = carttest::scratch();
  const fs::path image = carttest::writeImage(dir, cart::buildImage(carttest::goodSpec()).bytes);
  struct Case {
    bool cancel;
    // An empty function leaves the job's own renameFolder in place. The others throw from inside
    // the rename step: a std::exception has its text added to the sentence, while any other type,
    // such as the int, gets the general one.
    std::function<void()> rename;
    const char* error;
  };
  const Case cases[] = {
      {true, nullptr, "The import was stopped."},
      {false, [] { throw std::runtime_error("the disk went away"); },
       "The import stopped: the disk went away"},
      {false, [] { throw 7; }, "The import stopped unexpectedly."},
  };
  for (const Case& c : cases) {
    app::ImportJob job;
    job.image = image;
    job.destination = dir / "game";
    job.cancel = c.cancel;
    if (c.rename)
      job.renameFolder = [f = c.rename](const fs::path&, const fs::path&, std::error_code&) {
        f();
      };
    app::importThread(job);
    EXPECT_TRUE(job.finished);
    EXPECT_FALSE(job.success);
    EXPECT_EQ(job.error, c.error);
    // All cases import into the same folder, so a game.ini left behind by one would also fail the
    // cases after it.
    EXPECT_FALSE(fs::exists(dir / "game" / "game.ini"));
  }
}

TEST(BuildJob, BuildsAndAnswersTheOpener) {
  ASSERT_TRUE(buildtest::prepareToolchain());
  const fs::path game = carttest::scratch() / "game";
  buildtest::writeGame(game);
  app::BuildJob job;
  job.gameFolder = game;
  job.generate = buildtest::sourcesOf();
  app::buildThread(job);
  EXPECT_TRUE(job.finished);
  // The preset text shows that a successful outcome clears the caller's string instead of leaving
  // it untouched.
  std::string error = "stale";
  EXPECT_TRUE(app::buildOutcome(job, error)) << job.error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(job.progress.stage.load(), 6);
  EXPECT_EQ(app::buildPermille(job.progress), 1000);
}

TEST(BuildJob, FailuresKeepTheirSentenceAndACancelHasNone) {
  ASSERT_TRUE(buildtest::prepareToolchain());
  const fs::path dir = carttest::scratch();
  buildtest::writeGame(dir / "game");
  struct Case {
    const char* folder;
    bool cancel;
    GenerateSources generate;
    std::string error;  // what the opener hands back; empty for a cancel
  };
  // The folder "none" is not created, so that build fails over its code.bin. The later cases use a
  // valid game and fail inside the generate step, by throwing or by returning false.
  const Case cases[] = {
      {"none", false, buildtest::sourcesOf(), "code.bin"},
      {"game", true, buildtest::sourcesOf(), ""},
      {"game", false,
       [](const CodeImage&, const CodeAnalysis&, const fs::path&, SourceStats&,
          std::string&) -> bool { throw std::runtime_error("out of luck"); },
       "The build stopped: out of luck"},
      {"game", false,
       [](const CodeImage&, const CodeAnalysis&, const fs::path&, SourceStats&,
          std::string&) -> bool { throw 1; },
       "The build stopped unexpectedly."},
      // A step that fails without saying why still reads as a failure, not as a cancel.
      {"game", false,
       [](const CodeImage&, const CodeAnalysis&, const fs::path&, SourceStats&, std::string&) {
         // The error string is left empty here. Since an empty text is how the opener recognises a
         // cancel, the job has to supply the general sentence itself.
         return false;
       },
       "The build stopped unexpectedly."},
  };
  for (const Case& c : cases) {
    app::BuildJob job;
    job.gameFolder = dir / c.folder;
    job.cancel = c.cancel;
    job.generate = c.generate;
    app::buildThread(job);
    EXPECT_TRUE(job.finished);
    std::string error;
    EXPECT_FALSE(app::buildOutcome(job, error));
    // A cancel also returns false, so the text alone tells it from a failure. It needs an exact
    // comparison, because searching for an empty string succeeds in any text. Failures are
    // searched for a fragment, since the first case gives only part of its sentence.
    if (c.error.empty()) EXPECT_EQ(error, "");
    else EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
