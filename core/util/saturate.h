#pragma once
// Arithmetic that stops at the largest value instead of wrapping: deadlines and counters that
// must never come round to a small number.

#include "common.h"

// a + b, or ~0 when that does not fit.
inline u64 saturatingAdd(u64 a, u64 b) { return a + b < a ? ~u64(0) : a + b; }

// v truncated toward zero and limited to [lo, hi]; a NaN gives nanValue. Float-to-integer
// conversion of values that come from game data, where an out-of-range cast is undefined.
inline s64 saturatingTrunc(double v, s64 lo, s64 hi, s64 nanValue) {
  if (v != v) return nanValue;
  if (v <= double(lo)) return lo;
  if (v >= double(hi)) return hi;
  const s64 t = s64(v);
  return t < lo ? lo : t > hi ? hi : t;
}

// The same, rounding down instead of toward zero.
inline s64 saturatingFloor(double v, s64 lo, s64 hi, s64 nanValue) {
  if (v != v) return nanValue;
  if (v <= double(lo)) return lo;
  if (v >= double(hi)) return hi;
  s64 t = s64(v);
  if (double(t) > v) t--;
  return t < lo ? lo : t > hi ? hi : t;
}
