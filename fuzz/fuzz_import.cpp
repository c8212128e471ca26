// Imports arbitrary bytes as a cartridge image into a scratch folder: the import must fail with a
// sentence or succeed, and never leave its staging folder behind.
#include <unistd.h>

#include <string>

#include "core/cart/import.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  static const fs::path dir =
      fs::temp_directory_path() / ("corvala-fuzz-import-" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  if (!cart::writeWholeFile(dir / "image.3ds", data, size)) return 0;
  cart::Info info;
  std::string error;
  bool ok =
      cart::import(dir / "image.3ds", cart::ImportProgress(), info, error, dir / "game", true);
  if (!ok && error.empty()) __builtin_trap();
  if (fs::exists(dir / "game.partial", ec)) __builtin_trap();
  if (ok && !fs::exists(dir / "game" / "game.ini", ec)) __builtin_trap();
  fs::remove_all(dir, ec);
  return 0;
}
