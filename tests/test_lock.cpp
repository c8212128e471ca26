/*
 * Checks host::FileLock on real files, with rivals held by a second object, a second thread and a
 * forked child. Each test gets its path from lockFile(), which empties a directory named after the
 * test, so runs neither share nor inherit a lock file. The tests read the lock's state from the
 * Result of lock(), from locked() and from the file itself.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common.h"
#include "core/host/lock.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using host::FileLock;

namespace {

// Callable only inside a running test, since the name comes from current_test_info(). A second
// call in one test would delete the file the first one handed out. Errors are dropped here and
// show up as a failed lock.
fs::path lockFile() {
  const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = userDir() / (std::string("t-") + t->name());
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  return dir / "folder.lock";
}

TEST(FileLock, OneHolderAtATimeAndTheFileStays) {
  const fs::path file = lockFile();
  // Both objects live in one process, so the exclusion must hold per object; a lock owned by the
  // whole process would let b in.
  FileLock a, b;
  std::error_code ec;
  ASSERT_EQ(a.lock(file, false, ec), FileLock::Result::Locked) << ec.message();
  EXPECT_TRUE(a.locked());
  EXPECT_EQ(b.lock(file, false, ec), FileLock::Result::Busy);
  EXPECT_FALSE(b.locked());
  a.unlock();
  EXPECT_FALSE(a.locked());
  EXPECT_EQ(b.lock(file, false, ec), FileLock::Result::Locked);
  b.unlock();
  EXPECT_TRUE(fs::exists(file));
  {
    FileLock scoped;
    ASSERT_EQ(scoped.lock(file, false, ec), FileLock::Result::Locked);
  }
  EXPECT_EQ(a.lock(file, false, ec), FileLock::Result::Locked);  // the destructor let go
}

TEST(FileLock, AWaiterGetsTheLockOnceItIsLetGo) {
  const fs::path file = lockFile();
  FileLock holder;
  std::error_code ec;
  ASSERT_EQ(holder.lock(file, false, ec), FileLock::Result::Locked);
  FileLock waiter;
  // Starts as Failed so that only a result written by the thread can pass. It is read after
  // join(), which orders the two accesses.
  FileLock::Result got = FileLock::Result::Failed;
  std::thread t([&] {
    std::error_code wec;
    got = waiter.lock(file, true, wec);
  });
  // May run before or after the thread reaches lock(); both orders must end in Locked.
  holder.unlock();
  t.join();
  EXPECT_EQ(got, FileLock::Result::Locked);
}

TEST(FileLock, AFileThatCannotBeMadeFailsWithTheReason) {
  // lockFile() creates only its own directory, so "missing" does not exist and the file cannot be
  // created in it.
  const fs::path file = lockFile().parent_path() / "missing" / "folder.lock";
  FileLock lock;
  std::error_code ec;
  EXPECT_EQ(lock.lock(file, false, ec), FileLock::Result::Failed);
  EXPECT_TRUE(ec);
  EXPECT_FALSE(lock.locked());
}

#ifndef _WIN32
// The system lets go of the lock of a process that dies, however it dies.
TEST(FileLock, ADeadHolderLetsGo) {
  const fs::path file = lockFile();
  // The child writes one byte after its attempt, so the parent never tests the lock before it is
  // taken.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileLock lock;
    std::error_code ec;
    const char ok = lock.lock(file, false, ec) == FileLock::Result::Locked ? 'L' : 'F';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();  // until killed
  }
  // With the parent's write end closed, a child that dies early gives end of file instead of a
  // read that blocks forever.
  close(ready[1]);
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  close(ready[0]);
  ASSERT_EQ(state, 'L');
  FileLock mine;
  std::error_code ec;
  EXPECT_EQ(mine.lock(file, false, ec), FileLock::Result::Busy);
  kill(child, SIGKILL);
  int status = 0;
  // Once the child is reaped its descriptors are closed, so the attempt that does not wait cannot
  // still find it Busy.
  waitpid(child, &status, 0);
  EXPECT_EQ(mine.lock(file, false, ec), FileLock::Result::Locked);
}
#endif

}  // namespace
