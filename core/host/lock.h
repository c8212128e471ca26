#pragma once
// An exclusive lock between processes on a lock file. The system releases it when the holder
// unlocks, closes it or dies, so a killed process never leaves a folder locked. The lock file
// itself stays: removing it would let two processes hold locks on two different files.

#include <filesystem>
#include <system_error>

namespace host {

class FileLock {
 public:
  enum class Result { Locked, Busy, Failed };

  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { unlock(); }

  // Creates the lock file when missing and takes the lock. wait: block until the holder lets
  // go; otherwise Busy at once while another holder has it (also another FileLock of this
  // process). Failed: the file could not be opened or locked; ec says why.
  Result lock(const std::filesystem::path& file, bool wait, std::error_code& ec);
  void unlock();
  bool locked() const { return handle_ != kNone; }

 private:
  static constexpr long long kNone = -1;
  long long handle_ = kNone;  // a file descriptor, or a Windows handle
};

}  // namespace host
