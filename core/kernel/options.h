#pragma once
// The options the shell and the kernel share. Written by the shell before a game starts
// (and region by boot); read on the game thread.

#include "common.h"

namespace kernel {

struct Options {
  fs::path dataFolder;  // --data; empty = the default user folder
  u8 language = 1;      // 3DS language code from the user's interface language or --lang
  u8 region = 2;        // console region, set at boot (0 Japan, 1 America, 2 Europe, 5 Korea)
};

extern Options g_options;

}  // namespace kernel
