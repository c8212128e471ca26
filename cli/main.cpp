// The command-line front end on Linux: the one-shot jobs of the program, nothing else yet.

#include <cstdio>
#include <string>
#include <vector>

#include "common.h"
#include "core/arm/engine.h"
#include "core/cart/oneshot.h"

int main(int argc, char** argv) {
  arm::readEnvironmentOptions();
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; i++) args.push_back(widen(argv[i]));
  int code = 0;
  if (cart::runOneShotJob(args, code)) return code;
  std::fprintf(
      stderr,
      "usage: corvala --import IMAGE | --import-to IMAGE FOLDER | --inspect IMAGE | --selftest\n");
  return 1;
}
