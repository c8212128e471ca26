#pragma once
// The two screens as the runner reads them after each frame.
#include <vector>

#include "common.h"

// The screen's current picture (0 top, 1 bottom), upright, red in the low byte; false with an
// opaque black picture when the game has shown nothing on it.
bool readScreen(int screen, std::vector<u32>& pixels, int& width, int& height);
// Buffer swaps of a screen so far.
u32 swapCount(u32 screen);
