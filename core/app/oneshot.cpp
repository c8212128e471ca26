/*
 * Finds the first complete one-shot option among the arguments and runs its job to the end on the
 * calling thread. Each job turns its outcome into an exit code and a log line, except that a
 * successful import adds no line here. The option table in app decides how many values belong to
 * an option, so this walk and readCommandLine split the arguments alike.
 */
#include "core/app/oneshot.h"

#include "common.h"
#include "core/app/options.h"
#include "core/cart/image.h"
#include "core/cart/import.h"
#include "core/cart/selftest.h"
#include "core/host/path.h"
#include "core/util/sha256.h"

namespace cart {

namespace {

int importJob(const fs::path& image, const fs::path& destination) {
  Info info;
  std::string error;
  if (import(image, ImportProgress(), info, error, destination, false)) return 0;
  logf("import failed: %s", error.c_str());
  return 1;
}

int inspectJob(const fs::path& image) {
  Info info;
  std::string error;
  if (!inspectImage(image, info, error)) {
    logf("inspect failed: %s", error.c_str());
    return 1;
  }
  logf("inspect: %s %s title %016llX version %u encrypted %d seed %d method %d sdk %s",
       info.productCode.c_str(), info.region.c_str(), static_cast<unsigned long long>(info.titleId),
       unsigned(info.version), int(info.encrypted), int(info.seed), int(info.cryptoMethod),
       info.sdkVersion.c_str());
  return 0;
}

// Each test returns an empty string on success and otherwise its failure text. Both run before the
// result is judged, so one failure does not hide the other.
int selfTestJob() {
  std::string sha = sha256SelfTest();
  std::string imp = selfTestImport();
  logf("self-test: SHA-256 %s, import %s", sha.empty() ? "passed" : sha.c_str(),
       imp.empty() ? "passed" : imp.c_str());
  return sha.empty() && imp.empty() ? 0 : 1;
}

}  // namespace

bool runOneShotJob(const std::vector<std::wstring>& args, int& exitCode) {
  const size_t n = args.size();
  for (size_t i = 0; i < n; i++) {
    const app::OptionInfo* opt = app::findOption(args[i]);
    // Passing this check is what makes args[i + 1] and args[i + 2] below valid indexes.
    if (!opt || !app::valuesPresent(*opt, i, n)) continue;  // values missing
    const std::wstring name = opt->name;
    if (name == L"--import") {
      exitCode = importJob(host::pathFromWide(args[i + 1]), gameDir());
      return true;
    }
    if (name == L"--import-to") {
      exitCode = importJob(host::pathFromWide(args[i + 1]), host::pathFromWide(args[i + 2]));
      return true;
    }
    if (name == L"--inspect") {
      exitCode = inspectJob(host::pathFromWide(args[i + 1]));
      return true;
    }
    if (name == L"--selftest") {
      exitCode = selfTestJob();
      return true;
    }
    // Steps over the values, so in "--until --selftest" the second word is text for --until and
    // starts no job.
    i += size_t(opt->values);
  }
  return false;
}

}  // namespace cart
