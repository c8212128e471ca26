#include "core/module/module_file.h"

#include "core/arm/engine.h"
#include "core/arm/module.h"
#include "core/host/library.h"
#include "core/host/lock_file.h"
#include "core/module/buildfiles.h"
#include "core/module/kit.h"
#include "core/patches.h"
#include "core/util/sha256.h"

namespace {

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(longPath(p), ec);
}

}  // namespace

std::string sha256Text(const std::vector<u8>& bytes) {
  u8 digest[32];
  sha256(digest, bytes.data(), bytes.size());
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (u8 b : digest) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

bool moduleLoads(const fs::path& path, u64 madeFrom) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  std::string why;
  host::Library* lib = host::loadLibrary(abs.lexically_normal(), why);
  if (!lib) return false;
  auto info = reinterpret_cast<arm::ModuleInfoFn>(host::librarySymbol(lib, "tq_module_info"));
  const arm::ModuleInfo* mi = info ? info() : nullptr;
  const bool ok = mi && mi->abi == arm::kModuleAbi && mi->kitHash == kitInfo().hash &&
                  mi->madeFrom == madeFrom && mi->count != 0;
  host::freeLibrary(lib);
  return ok;
}

fs::path moduleHashPath(const fs::path& modulePath) {
  fs::path p = modulePath;
  p += ".sha256";
  return p;
}

bool moduleHashMatches(const fs::path& modulePath) {
  std::vector<u8> stamp, bytes;
  if (!readFile(moduleHashPath(modulePath), stamp) || stamp.size() < 64) return false;
  if (!readFile(modulePath, bytes) || bytes.empty()) return false;
  return std::string(stamp.begin(), stamp.begin() + 64) == sha256Text(bytes);
}

void deleteModule(const fs::path& modulePath) {
  removeQuietly(modulePath);
  removeQuietly(moduleHashPath(modulePath));
}

bool moduleMatches(const fs::path& modulePath, u64 madeFrom) {
  std::error_code ec;
  if (!fs::exists(longPath(modulePath), ec) || ec) return false;
  // Nothing is loaded (which runs its code) before its bytes are known to be the ones the
  // build checked.
  return moduleHashMatches(modulePath) && moduleLoads(modulePath, madeFrom);
}

bool deleteRefusedModule(const fs::path& modulePath, u64 madeFrom) {
  std::error_code ec;
  if (!fs::exists(longPath(modulePath), ec) || ec) return false;
  const fs::path lockPath = modulePath.parent_path() / ("build-" + hex16(madeFrom) + ".lock");
  host::LockOutcome outcome;
  std::string why;
  unsigned long number = 0;
  host::HeldLock* held = host::tryLockFile(longPath(lockPath), outcome, why, number);
  if (!held) return false;  // a build is putting a new module in place: it is left to it
  // Checked again under the lock: a build may have finished in the meantime.
  const bool refused = !moduleMatches(modulePath, madeFrom);
  if (refused) deleteModule(modulePath);
  host::releaseLockFile(held);
  return refused;
}

bool isModuleReady(const fs::path& gameFolder) {
  std::vector<u8> code;
  if (!readFile(gameFolder / "code.bin", code) || code.empty()) return false;
  const u64 madeFrom = arm::codeFileHash(code.data(), code.size()) ^ patches::tableId();
  const fs::path modulePath = recompDir(gameFolder) / moduleFileName(madeFrom);
  if (moduleMatches(modulePath, madeFrom)) return true;
  // A module that fails is of no use to anyone and goes, unless a build holds the lock.
  deleteRefusedModule(modulePath, madeFrom);
  return false;
}
