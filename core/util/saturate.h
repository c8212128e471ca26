#pragma once
// Arithmetic that stops at the largest value instead of wrapping: deadlines and counters that
// must never come round to a small number.

#include "common.h"

// a + b, or ~0 when that does not fit.
inline u64 saturatingAdd(u64 a, u64 b) { return a + b < a ? ~u64(0) : a + b; }
