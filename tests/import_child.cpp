// A second process for the import tests: imports IMAGE into FOLDER and writes "0" or "1 " and
// the error into RESULT, then exits 0 or 1. Several run at once against one folder.
#include <cstdio>
#include <string>

#include "core/cart/import.h"
#include "core/host/path.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const fs::path image = host::pathFromWide(host::argumentText(argv[1]));
  const fs::path folder = host::pathFromWide(host::argumentText(argv[2]));
  const fs::path result = host::pathFromWide(host::argumentText(argv[3]));
  cart::Info info;
  std::string error;
  const bool ok = cart::import(image, {}, info, error, folder, true);
  const std::string text = ok ? "0" : "1 " + error;
  if (!cart::writeWholeFile(result, text.data(), text.size())) return 3;
  return ok ? 0 : 1;
}
