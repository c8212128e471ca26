/* The workload's kernels. Integer code avoids division (ARMv6K has none) and the float code
   uses only additions and multiplications, so every build rounds alike. The later kernels are
   call-heavy: a sort through a comparator, a table of function pointers, small leaf functions
   called in loops, and recursion; the last runs switches that become jump tables. */
#include "workload.h"

/* Thumb-1 has no floating-point instructions: there the float kernel is ARM code, and the calls
   into it interwork. */
#if defined(__thumb__) && !defined(__thumb2__)
#define FLOAT_CODE __attribute__((target("arm"), noinline))
#else
#define FLOAT_CODE
#endif
/* Keeps small functions as real calls; inlined, the call-heavy kernels would no longer exercise
   calls and returns. */
#define NOINLINE __attribute__((noinline))

/* Xorshift generator: the new state is also the result. A state of 0 would stay 0 for good, which
   is why the kernels start it from seed | 1. */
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

/* Uses 33792 bytes of mem, the most of the kernels: 256 table words (1024 bytes), then the data. */
static uint32_t crcKernel(uint8_t* mem, uint32_t seed) {
  uint32_t* table = (uint32_t*)mem;
  uint8_t* data = mem + 1024;
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    /* One bit per step, low bit first. For n = 128, seven shifts bring c down to 1 and the eighth
       step yields 0xEDB88320. */
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  uint32_t s = seed | 1;
  for (uint32_t i = 0; i < kCrcBytes; i += 4) {
    /* Stored by shifts, low byte first, so the buffer is the same whatever the byte order of the
       machine. */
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

/* Sorts a[lo..hi], both ends included; a range of one word or none is left alone. */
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

/* Both bounds are inclusive. Ranges of more than 16 words are partitioned; what remains goes to
   the insertion sort. */
static void quicksort(uint32_t* a, int lo, int hi) {
  while (hi - lo >= 16) {
    int mid = lo + ((hi - lo) >> 1);
    /* These three swaps leave a[lo] <= a[mid] <= a[hi], so the scans below meet a word that stops
       them and need no bounds check. */
    if (a[mid] < a[lo]) swap(a, mid, lo);
    if (a[hi] < a[lo]) swap(a, hi, lo);
    if (a[hi] < a[mid]) swap(a, hi, mid);
    /* A copy, because the swaps may move the word at mid. */
    uint32_t pivot = a[mid];
    int i = lo, j = hi;
    while (i <= j) {
      while (a[i] < pivot) i++;
      while (a[j] > pivot) j--;
      /* Words equal to the pivot are swapped too. Both indexes then move on, so the loop ends even
         when all words are equal. */
      if (i <= j) swap(a, i++, j--);
    }
    /* Recurse into the smaller side, loop over the larger one. */
    if (j - lo < hi - i) {
      /* The smaller side has at most half the words, so the recursion depth stays logarithmic,
         about 12 at most for 4096 words. */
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
  /* The shift of 0 to 7 bits mixes words of different magnitudes. */
  for (int i = 0; i < kSortWords; i++) a[i] = next(&s) >> (i & 7);
  quicksort(a, 0, kSortWords - 1);
  uint32_t h = 0;
  for (int i = 0; i < kSortWords; i++) {
    /* A wrong order returns 0 in place of the hash, so a broken sort shows up in the checksum. */
    if (i > 0 && a[i - 1] > a[i]) return 0; /* not sorted */
    /* Multiplying after each xor makes the hash depend on the order of the words, not just on
       their values. */
    h = (h ^ a[i]) * 0x01000193u;
  }
  return h;
}

/* Single-precision matrix product C = A * B of two 32 x 32 matrices. */
enum { kDim = 32 };

/* Always inline: no float crosses a call between ARM and Thumb code. */
__attribute__((always_inline)) static inline uint32_t floatBits(float f) {
  union {
    float f;
    uint32_t u;
  } x;
  x.f = f;
  return x.u;
}

FLOAT_CODE static uint32_t matrixKernel(uint8_t* mem, uint32_t seed) {
  float* a = (float*)mem;
  float* b = a + kDim * kDim;
  float* c = b + kDim * kDim;
  uint32_t s = seed | 1;
  /* Fills a and b in one loop, as b directly follows a. The shift leaves a signed 24-bit value,
     which a float holds exactly; scaling by 2^-23 puts it in [-1, 1). */
  for (int i = 0; i < 2 * kDim * kDim; i++)
    a[i] = (float)((int32_t)next(&s) >> 8) * (1.0f / 8388608.0f);
  for (int i = 0; i < kDim; i++) {
    for (int j = 0; j < kDim; j++) {
      float sum = 0.0f;
      for (int k = 0; k < kDim; k++) {
        /* The product is rounded here and the sum on the next line. A fused multiply-add would
           round once and could change the bits that are hashed. */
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
  /* The seed varies the limit from 32513 to 32768, so the count differs between rounds. */
  const uint32_t limit = kSieve - (seed & 0xFF);
  for (uint32_t i = 0; i < limit; i++) composite[i] = 0;
  uint32_t count = 0, sum = 0;
  for (uint32_t i = 2; i < limit; i++) {
    if (composite[i]) continue;
    count++;
    /* Weights each prime by its position modulo 8: 2 * 1 + 3 * 2 + 5 * 3 = 23 after three primes,
       while the eighth, 19, adds nothing. */
    sum += i * (count & 7);
    /* Smaller multiples of i have a smaller prime factor and are already marked. i is below 32768,
       so i * i fits in 32 bits. */
    for (uint32_t j = i * i; j < limit; j += i) composite[j] = 1;
  }
  return count * 0x9E3779B9u ^ sum;
}

/* Records sorted by a shell sort through a comparator; the comparator comes from a table by the
   seed, so no compiler can inline it into the sort. */
enum { kRecords = 1024 };

typedef struct {
  uint32_t key, id;
} Record;

typedef int (*Compare)(const Record*, const Record*);

/* The ids are unique, so breaking ties by id leaves exactly one correct order, whatever the
   sorting method. */
NOINLINE static int byKey(const Record* a, const Record* b) {
  if (a->key != b->key) return a->key < b->key ? -1 : 1;
  return a->id < b->id ? -1 : a->id > b->id;
}
/* Ties in the low byte put the larger id first: of ids 3 and 5, 5 comes first. */
NOINLINE static int byLowByteThenId(const Record* a, const Record* b) {
  const uint32_t x = a->key & 0xFF, y = b->key & 0xFF;
  if (x != y) return x < y ? -1 : 1;
  return a->id < b->id ? 1 : -(a->id > b->id);
}

/* Gaps of n or more do nothing. The last gap, 1, is a plain insertion sort, so the result is
   sorted for any n. */
NOINLINE static void shellSort(Record* a, int n, Compare cmp) {
  static const int kGaps[] = {701, 301, 132, 57, 23, 10, 4, 1};
  for (unsigned g = 0; g < sizeof kGaps / sizeof kGaps[0]; g++) {
    const int gap = kGaps[g];
    for (int i = gap; i < n; i++) {
      /* Copied because the shifting below overwrites a[i]. */
      const Record v = a[i];
      int j = i;
      while (j >= gap && cmp(&a[j - gap], &v) > 0) {
        a[j] = a[j - gap];
        j -= gap;
      }
      a[j] = v;
    }
  }
}

static uint32_t callbackSortKernel(uint8_t* mem, uint32_t seed) {
  static const Compare kCompares[] = {byKey, byLowByteThenId};
  Record* a = (Record*)mem;
  uint32_t s = seed | 1, h = 0;
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < kRecords; i++) {
      a[i].key = next(&s) >> (i & 15);
      a[i].id = (uint32_t)i;
    }
    /* Bit 0 of the seed picks the comparator of the first round and bit 1 that of the second. */
    const Compare cmp = kCompares[(seed >> round) & 1];
    shellSort(a, kRecords, cmp);
    for (int i = 0; i < kRecords; i++) {
      if (i > 0 && cmp(&a[i - 1], &a[i]) > 0) return 0; /* not sorted */
      /* Ids stay below 1024, so shifted they fill bits 20 to 29. */
      h = (h ^ a[i].key ^ (a[i].id << 20)) * 0x01000193u;
    }
  }
  return h;
}

/* A small machine: each step calls one of sixteen operations through a table. */
enum { kProgram = 256, kPasses = 48 };

typedef uint32_t (*Operation)(uint32_t acc, uint32_t arg);

NOINLINE static uint32_t opAdd(uint32_t acc, uint32_t arg) { return acc + arg; }
NOINLINE static uint32_t opSub(uint32_t acc, uint32_t arg) { return acc - arg; }
NOINLINE static uint32_t opXor(uint32_t acc, uint32_t arg) { return acc ^ arg; }
/* The odd factor can be undone modulo 2^32, so a nonzero acc never becomes 0 here. */
NOINLINE static uint32_t opMul(uint32_t acc, uint32_t arg) { return acc * (arg | 1); }
NOINLINE static uint32_t opRotl(uint32_t acc, uint32_t arg) {
  const uint32_t n = arg & 31;
  /* Without the test, n = 0 would shift right by 32, which C leaves undefined. */
  return n ? acc << n | acc >> (32 - n) : acc;
}
NOINLINE static uint32_t opShr(uint32_t acc, uint32_t arg) { return acc >> (arg & 15); }
/* The mask keeps the upper half of acc, so only the low 16 bits can be cleared. */
NOINLINE static uint32_t opAnd(uint32_t acc, uint32_t arg) { return acc & (arg | 0xFFFF0000u); }
NOINLINE static uint32_t opOr(uint32_t acc, uint32_t arg) { return acc | (arg & 0x0F0F0F0Fu); }
NOINLINE static uint32_t opMin(uint32_t acc, uint32_t arg) { return acc < arg ? acc : arg ^ 0x5A; }
NOINLINE static uint32_t opMax(uint32_t acc, uint32_t arg) { return acc > arg ? acc : arg + 3; }
NOINLINE static uint32_t opNot(uint32_t acc, uint32_t arg) { return ~acc + (arg & 7); }
NOINLINE static uint32_t opSwap(uint32_t acc, uint32_t arg) {
  return (acc >> 16 | acc << 16) ^ (arg & 0xFF);
}
NOINLINE static uint32_t opBit(uint32_t acc, uint32_t arg) { return acc ^ (1u << (arg & 31)); }
NOINLINE static uint32_t opNeg(uint32_t acc, uint32_t arg) {
  return (uint32_t) - (int32_t)acc + arg;
}
NOINLINE static uint32_t opSel(uint32_t acc, uint32_t arg) { return (acc & 1) ? acc + arg : acc; }
/* Halving before adding cannot overflow but drops both low bits: 3 and 5 give 1 + 2 = 3. */
NOINLINE static uint32_t opAvg(uint32_t acc, uint32_t arg) { return (acc >> 1) + (arg >> 1); }

static uint32_t dispatchKernel(uint8_t* mem, uint32_t seed) {
  static const Operation kOps[16] = {opAdd, opSub, opXor, opMul,  opRotl, opShr, opAnd, opOr,
                                     opMin, opMax, opNot, opSwap, opBit,  opNeg, opSel, opAvg};
  uint8_t* code = mem;
  /* kProgram is a multiple of 4, so the words behind the code bytes stay aligned. */
  uint32_t* args = (uint32_t*)(mem + kProgram);
  uint32_t s = seed | 1;
  for (int i = 0; i < kProgram; i++) {
    const uint32_t v = next(&s);
    /* The low four bits choose the operation and the other 28 become its argument, so the table
       index is always in range. */
    code[i] = (uint8_t)(v & 15);
    args[i] = v >> 4;
  }
  uint32_t acc = seed, h = 0;
  for (int pass = 0; pass < kPasses; pass++) {
    /* acc carries over from pass to pass, so the same program works on new values each time; 48
       passes make 12288 indirect calls. */
    for (int i = 0; i < kProgram; i++) acc = kOps[code[i]](acc, args[i]);
    h = (h ^ acc) * 0x01000193u;
  }
  return h;
}

/* Small leaf functions called in loops. */
enum { kLeafWords = 4096 };

NOINLINE static uint32_t hash32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  return x;
}
NOINLINE static int32_t clampS(int32_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : v > hi ? hi : v;
}
NOINLINE static uint32_t absDiff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }
NOINLINE static uint32_t bitCount(uint32_t x) {
  /* Sums bits in pairs, then in fours, then in bytes; the multiplication gathers the four byte
     sums in the top byte. 0xFF becomes 0xAA, then 0x44, then 8. */
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  return (((x + (x >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}
NOINLINE static void storePair(uint32_t* p, uint32_t a, uint32_t b) {
  p[0] = a;
  p[1] = b;
}

static uint32_t leafKernel(uint8_t* mem, uint32_t seed) {
  uint32_t* w = (uint32_t*)mem;
  uint32_t s = seed | 1;
  /* Even positions get random words and odd ones the hash of the index before them. */
  for (int i = 0; i < kLeafWords; i += 2) storePair(w + i, next(&s), hash32((uint32_t)i));
  uint32_t h = 0, prev = 0;
  for (int i = 0; i < kLeafWords; i++) {
    const uint32_t x = hash32(w[i]);
    const int32_t c = clampS((int32_t)x, -100000, 100000);
    h += absDiff(x, prev) ^ bitCount(x) ^ (uint32_t)c;
    prev = x;
  }
  return h;
}

/* Recursion: Fibonacci numbers the slow way and a walk of a tree laid out in an array. */
enum { kTreeNodes = 2047 };

/* The number of calls grows with the result: fib(15) takes 1973 calls and fib(18) 8361. */
NOINLINE static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

/* Node i has its children at 2i + 1 and 2i + 2. 2047 nodes fill 11 levels exactly, so an index
   past the end is reached at depth 11 and the recursion stays shallow. */
NOINLINE static uint32_t treeWalk(const uint32_t* value, uint32_t i, uint32_t depth) {
  if (i >= kTreeNodes) return depth;
  const uint32_t left = treeWalk(value, 2 * i + 1, depth + 1);
  const uint32_t right = treeWalk(value, 2 * i + 2, depth + 1);
  return (value[i] ^ left) + right * 3;
}

static uint32_t recursionKernel(uint8_t* mem, uint32_t seed) {
  uint32_t* value = (uint32_t*)mem;
  uint32_t s = seed | 1;
  for (int i = 0; i < kTreeNodes; i++) value[i] = next(&s);
  /* The two low bits of the seed choose fib(15) to fib(18). */
  return fib(15 + (seed & 3)) * 0x9E3779B9u ^ treeWalk(value, 0, 0);
}

/* A byte-code machine whose steps go through a switch of dense cases, which compilers turn into
   jump tables. */
enum { kCode = 512, kSteps = 32768 };

/* An op of 13 or more takes the default case. */
NOINLINE static uint32_t step(uint32_t op, uint32_t acc, uint32_t x) {
  switch (op) {
    case 0:
      return acc + x;
    case 1:
      return acc - x;
    case 2:
      return acc ^ x;
    case 3:
      return acc * (x | 1);
    case 4:
      return acc >> (x & 15);
    case 5:
      return acc << (x & 7);
    case 6:
      return acc | (x & 0xF0F0u);
    case 7:
      return acc & (x | 0xFFFF0000u);
    case 8:
      return ~acc;
    case 9:
      return acc + (acc >> 3);
    case 10:
      return acc < x ? x : acc;
    case 11:
      return (acc >> 16) | (acc << 16);
    case 12:
      return acc + 0x9E3779B9u;
    default:
      return acc ^ (x << 1);
  }
}

static uint32_t switchKernel(uint8_t* mem, uint32_t seed) {
  uint8_t* code = mem;
  uint32_t s = seed | 1;
  /* An unsigned remainder by 16 is a mask, so it needs no division. */
  for (int i = 0; i < kCode; i++) code[i] = (uint8_t)(next(&s) % 16u);
  uint32_t acc = seed, h = 0;
  for (int i = 0; i < kSteps; i++) {
    /* kCode is a power of two, so the mask wraps the index; the 32768 steps run the code 64 times. */
    const uint32_t op = code[i & (kCode - 1)];
    /* The loop's own switch, inlined: another table. */
    switch (op & 7) {
      case 0:
        acc += 3;
        break;
      case 1:
        acc ^= acc >> 5;
        break;
      case 2:
        acc -= (uint32_t)i;
        break;
      case 3:
        /* op is 3 or 11 here, so step multiplies or swaps the halves. */
        acc = step(op, acc, (uint32_t)i);
        break;
      case 4:
        acc += acc << 2;
        break;
      case 5:
        /* op is 5 or 13 here, and the xor turns it into 0 or 8: step adds or complements. */
        acc = step(op ^ 5, acc, acc >> 7);
        break;
      case 6:
        acc ^= 0x5A5A5A5Au;
        break;
      default:
        /* op is 7 or 15 here, which reaches the masking case or the default. */
        acc = step(op, acc, h);
        break;
    }
    h = (h ^ acc) * 0x01000193u;
  }
  return h;
}

typedef uint32_t (*Kernel)(uint8_t*, uint32_t);
/* The position in this table is the kernel number workloadKernel takes; the order matches the
   calls in workloadRun. */
static const Kernel kKernels[kWorkloadKernels] = {crcKernel,   sortKernel,         matrixKernel,
                                                  sieveKernel, callbackSortKernel, dispatchKernel,
                                                  leafKernel,  recursionKernel,    switchKernel};

/* Wraps modulo 2^32. The two low bits fall by one each time, modulo 4, so any four successive
   rounds cover all comparator pairs and Fibonacci sizes. */
static uint32_t nextSeed(uint32_t seed) { return seed * 1664525u + 1013904223u; }

/* The kernels share one memory, which must be aligned for 32-bit words. Each writes its input
   before reading it, so old contents do not affect the checksum. With 0 rounds the starting value
   of h is returned. */
uint32_t workloadRun(uint8_t* memory, uint32_t rounds) {
  uint32_t h = 0x811C9DC5u, seed = 0x2545F491u;
  for (uint32_t r = 0; r < rounds; r++) {
    seed = nextSeed(seed);
    h = (h ^ crcKernel(memory, seed)) * 0x01000193u;
    h = (h ^ sortKernel(memory, seed)) * 0x01000193u;
    h = (h ^ matrixKernel(memory, seed)) * 0x01000193u;
    h = (h ^ sieveKernel(memory, seed)) * 0x01000193u;
    h = (h ^ callbackSortKernel(memory, seed)) * 0x01000193u;
    h = (h ^ dispatchKernel(memory, seed)) * 0x01000193u;
    h = (h ^ leafKernel(memory, seed)) * 0x01000193u;
    h = (h ^ recursionKernel(memory, seed)) * 0x01000193u;
    h = (h ^ switchKernel(memory, seed)) * 0x01000193u;
  }
  return h;
}

/* Uses the same seeds as workloadRun, so a kernel gets the same inputs alone as in the whole
   workload. An unknown number returns 0 without touching memory. */
uint32_t workloadKernel(uint8_t* memory, uint32_t rounds, uint32_t kernel) {
  if (kernel >= kWorkloadKernels) return 0;
  const Kernel k = kKernels[kernel];
  uint32_t h = 0x811C9DC5u, seed = 0x2545F491u;
  for (uint32_t r = 0; r < rounds; r++) {
    seed = nextSeed(seed);
    h = (h ^ k(memory, seed)) * 0x01000193u;
  }
  return h;
}
