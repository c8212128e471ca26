#pragma once
// A lock file between processes that exists only while it is held: taking it creates the file,
// letting go (or the holder's death) deletes it. Declarations name nothing of any OS.

#include <filesystem>
#include <string>

namespace host {

struct HeldLock;

enum class LockOutcome {
  Taken,
  Busy,    // another holder has it
  Denied,  // access denied (on Windows also a lock file that is being deleted)
  Failed,  // any other error
};

// Tries once. Taken: the returned lock; otherwise null, with the system's reason in why
// ("Windows error N" on Windows, where the number is the error's).
HeldLock* tryLockFile(const std::filesystem::path& file, LockOutcome& outcome, std::string& why,
                      unsigned long& errorNumber);
// Deletes the lock file and lets go.
void releaseLockFile(HeldLock* lock);

}  // namespace host
