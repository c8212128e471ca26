/*
 * Runs imports and builds as thread bodies and turns their progress into figures for display. Each
 * body works on locals, then publishes success and error with finished set last, so that a
 * finished job has its result in place. Cancelling goes the other way, through the job's cancel
 * flag.
 */
#include "core/app/jobs.h"

#include <cstdio>
#include <exception>

namespace app {

bool importProgress(ImportJob& job, u64 done, u64 total, const std::string& stage) {
  if (job.onProgress) job.onProgress();
  job.done = done;
  // A total of 0 becomes 1, so a reader can divide by it.
  job.total = total ? total : 1;
  {
    std::lock_guard<std::mutex> hold(job.lock);
    job.stage = stage;
  }
  return !job.cancel;
}

void importThread(ImportJob& job) {
  bool ok = false;
  std::string error;
  // Nothing may escape: an exception leaving a std::thread's function ends the program.
  try {
    cart::Info info;
    cart::ImportOptions options;
    options.destination = job.destination;
    options.progress = [&job](u64 done, u64 total, const std::string& stage) {
      return importProgress(job, done, total, stage);
    };
    options.renameFolder = job.renameFolder;
    ok = cart::import(job.image, info, error, options);
  } catch (const std::exception& e) {
    ok = false;
    error = std::string("The import stopped: ") + e.what();
  } catch (...) {
    ok = false;
    error = "The import stopped unexpectedly.";
  }
  // A failure always carries a sentence: the window shows it.
  if (!ok && error.empty()) error = "The import stopped unexpectedly.";
  // The lock makes the three fields change together for a reader that holds it.
  std::lock_guard<std::mutex> hold(job.lock);
  job.success = ok;
  job.error = ok ? std::string() : error;
  job.finished = true;
}

void buildThread(BuildJob& job) {
  bool ok = false;
  std::string error;
  try {
    ok = buildGameModule(job.gameFolder, &job.progress, &job.cancel, error, job.generate);
  } catch (const std::exception& e) {
    ok = false;
    error = std::string("The build stopped: ") + e.what();
  } catch (...) {
    ok = false;
    error = "The build stopped unexpectedly.";
  }
  // An empty text reads as a cancel to the caller: a failure nobody asked for keeps a sentence.
  if (!ok && error.empty() && !job.cancel) error = "The build stopped unexpectedly.";
  job.success = ok;
  job.error = ok ? std::string() : error;
  job.finished.exchange(true);
}

bool buildOutcome(const BuildJob& job, std::string& error) {
  // Cancelling wins even over a build that had already succeeded: the result is false with an
  // empty error.
  const bool cancelled = job.cancel;
  error = job.success || cancelled ? std::string() : job.error;
  return job.success && !cancelled;
}

int importPermille(u64 done, u64 total) {
  if (total == 0) return 0;
  if (done >= total) return 1000;
  return int(double(done) * 1000.0 / double(total));
}

int buildPermille(const BuildProgress& progress) {
  const s32 stage = progress.stage;
  if (stage == 5 || stage == 6) return 1000;
  const s32 done = progress.done, total = progress.total;
  if (stage != 4 || total <= 0 || done <= 0) return 0;
  if (done >= total) return 1000;
  // Widened first: 3,000,000 * 1000 would overflow 32 bits.
  return int(s64(done) * 1000 / total);
}

std::string buildTimeText(s64 elapsedNanoseconds) {
  const long long seconds = elapsedNanoseconds > 0 ? elapsedNanoseconds / 1000000000 : 0;
  char text[64];
  // 125 s reads 2:05; minutes run on past an hour, so 3700 s reads 61:40.
  std::snprintf(text, sizeof text, "Time so far: %lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

}  // namespace app
