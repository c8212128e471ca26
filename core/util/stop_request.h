#pragma once
// The request to stop the running game: raised by whoever ends it (the shell's Stop command or
// its window closing, an interrupt, a --wait deadline) and looked at by the game thread at its
// frame boundaries and, at a coarse grain, by the long loops of one request (command lists,
// draws, vertex programs, rasterizing), so that a stop is honoured promptly whatever the game
// asked for. Cleared when a game starts.

#include <atomic>

inline std::atomic<bool> g_gameStopRequest{false};

inline bool gameStopRequested() { return g_gameStopRequest.load(std::memory_order_relaxed); }
