/* The workload's kernels. Integer code avoids division (ARMv6K has none) and the float code
   uses only additions and multiplications, so every build rounds alike. */
#include "workload.h"

static uint32_t next(uint32_t* s) {
  uint32_t x = *s;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *s = x;
  return x;
}

/* Table-driven CRC-32 (the zlib polynomial) over a pseudo-random buffer. */
enum { kCrcBytes = 0x8000 };

static uint32_t crcKernel(uint8_t* mem, uint32_t seed) {
  uint32_t* table = (uint32_t*)mem;
  uint8_t* data = mem + 1024;
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  uint32_t s = seed | 1;
  for (uint32_t i = 0; i < kCrcBytes; i += 4) {
    uint32_t v = next(&s);
    data[i] = (uint8_t)v;
    data[i + 1] = (uint8_t)(v >> 8);
    data[i + 2] = (uint8_t)(v >> 16);
    data[i + 3] = (uint8_t)(v >> 24);
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < kCrcBytes; i++) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

/* Quicksort (median of three, insertion sort below 16) of pseudo-random words. */
enum { kSortWords = 4096 };

static void insertion(uint32_t* a, int lo, int hi) {
  for (int i = lo + 1; i <= hi; i++) {
    uint32_t v = a[i];
    int j = i - 1;
    while (j >= lo && a[j] > v) {
      a[j + 1] = a[j];
      j--;
    }
    a[j + 1] = v;
  }
}

static void swap(uint32_t* a, int i, int j) {
  uint32_t t = a[i];
  a[i] = a[j];
  a[j] = t;
}

static void quicksort(uint32_t* a, int lo, int hi) {
  while (hi - lo >= 16) {
    int mid = lo + ((hi - lo) >> 1);
    if (a[mid] < a[lo]) swap(a, mid, lo);
    if (a[hi] < a[lo]) swap(a, hi, lo);
    if (a[hi] < a[mid]) swap(a, hi, mid);
    uint32_t pivot = a[mid];
    int i = lo, j = hi;
    while (i <= j) {
      while (a[i] < pivot) i++;
      while (a[j] > pivot) j--;
      if (i <= j) swap(a, i++, j--);
    }
    /* Recurse into the smaller side, loop over the larger one. */
    if (j - lo < hi - i) {
      quicksort(a, lo, j);
      lo = i;
    } else {
      quicksort(a, i, hi);
      hi = j;
    }
  }
  insertion(a, lo, hi);
}

static uint32_t sortKernel(uint8_t* mem, uint32_t seed) {
  uint32_t* a = (uint32_t*)mem;
  uint32_t s = seed | 1;
  for (int i = 0; i < kSortWords; i++) a[i] = next(&s) >> (i & 7);
  quicksort(a, 0, kSortWords - 1);
  uint32_t h = 0;
  for (int i = 0; i < kSortWords; i++) {
    if (i > 0 && a[i - 1] > a[i]) return 0; /* not sorted */
    h = (h ^ a[i]) * 0x01000193u;
  }
  return h;
}

/* Single-precision matrix product C = A * B of two 32 x 32 matrices. */
enum { kDim = 32 };

static uint32_t floatBits(float f) {
  union {
    float f;
    uint32_t u;
  } x;
  x.f = f;
  return x.u;
}

static uint32_t matrixKernel(uint8_t* mem, uint32_t seed) {
  float* a = (float*)mem;
  float* b = a + kDim * kDim;
  float* c = b + kDim * kDim;
  uint32_t s = seed | 1;
  for (int i = 0; i < 2 * kDim * kDim; i++)
    a[i] = (float)((int32_t)next(&s) >> 8) * (1.0f / 8388608.0f);
  for (int i = 0; i < kDim; i++) {
    for (int j = 0; j < kDim; j++) {
      float sum = 0.0f;
      for (int k = 0; k < kDim; k++) {
        float p = a[i * kDim + k] * b[k * kDim + j];
        sum = sum + p;
      }
      c[i * kDim + j] = sum;
    }
  }
  uint32_t h = 0;
  for (int i = 0; i < kDim * kDim; i++) h = (h ^ floatBits(c[i])) * 0x01000193u;
  return h;
}

/* Sieve of Eratosthenes over bytes; the count and a sum of the primes found. */
enum { kSieve = 0x8000 };

static uint32_t sieveKernel(uint8_t* mem, uint32_t seed) {
  uint8_t* composite = mem;
  const uint32_t limit = kSieve - (seed & 0xFF);
  for (uint32_t i = 0; i < limit; i++) composite[i] = 0;
  uint32_t count = 0, sum = 0;
  for (uint32_t i = 2; i < limit; i++) {
    if (composite[i]) continue;
    count++;
    sum += i * (count & 7);
    for (uint32_t j = i * i; j < limit; j += i) composite[j] = 1;
  }
  return count * 0x9E3779B9u ^ sum;
}

uint32_t workloadRun(uint8_t* memory, uint32_t rounds) {
  uint32_t h = 0x811C9DC5u, seed = 0x2545F491u;
  for (uint32_t r = 0; r < rounds; r++) {
    seed = seed * 1664525u + 1013904223u;
    h = (h ^ crcKernel(memory, seed)) * 0x01000193u;
    h = (h ^ sortKernel(memory, seed)) * 0x01000193u;
    h = (h ^ matrixKernel(memory, seed)) * 0x01000193u;
    h = (h ^ sieveKernel(memory, seed)) * 0x01000193u;
  }
  return h;
}
