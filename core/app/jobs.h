#pragma once
// The work behind the Import and Build windows, apart from the windows: the state a worker
// thread shares with the window that polls it, the worker bodies (which never let an exception
// out), the progress-bar positions and the texts the windows show.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "common.h"
#include "core/cart/import.h"
#include "recomp/build.h"

namespace app {

// The import of one image into a game folder.
struct ImportJob {
  fs::path image;
  fs::path destination;
  std::atomic<u64> done{0};
  std::atomic<u64> total{1};  // never 0
  std::atomic<bool> cancel{false};
  std::atomic<bool> finished{false};
  std::mutex lock;       // guards the fields below
  std::string stage;     // the last stage the import reported
  std::string error;     // after the end: the sentence for the player
  bool success = false;  // after the end
  // Test seams, empty in the program: the folder renames, and a step run at every progress
  // report before cancel is looked at.
  cart::RenameFolder renameFolder;
  std::function<void()> onProgress;
};

// The import's progress callback: stores the progress and the stage; false once cancelled,
// which stops the import with "The import was stopped.".
bool importProgress(ImportJob& job, u64 done, u64 total, const std::string& stage);
// The worker body: runs the import, stores its result, sets finished.
void importThread(ImportJob& job);

// The build of the game module of one game folder.
struct BuildJob {
  fs::path gameFolder;
  BuildProgress progress;
  std::atomic<bool> cancel{false};
  std::atomic<bool> finished{false};  // published last: the fields below are read after it
  std::string error;
  bool success = false;
  // Test seam: empty for the program's own generator.
  GenerateSources generate;
};

// The worker body: runs the build, stores its result, sets finished.
void buildThread(BuildJob& job);
// The opener's answer after the worker has ended: true when the build succeeded and was not
// cancelled; error is empty then and after a cancel, else the build's sentence.
bool buildOutcome(const BuildJob& job, std::string& error);

// Progress-bar positions, 0 to 1000.
int importPermille(u64 done, u64 total);
int buildPermille(const BuildProgress& progress);

// "Time so far: M:SS" for the time since the build began.
std::string buildTimeText(s64 elapsedNanoseconds);

// The bounds (app::boundText) of texts the windows show from the import or the build, which
// may carry paths: a status label and an error sentence (message box and log line).
inline constexpr size_t kLabelTextBytes = 200;
inline constexpr size_t kMessageTextBytes = 1500;

}  // namespace app
