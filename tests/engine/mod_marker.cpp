// Leaves the file "module-was-loaded" in the current folder when the module is loaded (its
// start-up code runs), so a test can tell whether a module was ever loaded.
#include <cstdio>

namespace {

const int g_mark = [] {
  if (std::FILE* f = std::fopen("module-was-loaded", "wb")) std::fclose(f);
  return 1;
}();

}  // namespace
