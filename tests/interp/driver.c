/* Runs kernel tables over many inputs; built into the ARM fixture image and
   natively into the test, so both draw the very same inputs. */
#include "fixture.h"

/* Xorshift step: a nonzero state never becomes zero, but a zero state stays zero forever, so
   callers must seed it with something else. */
static uint32_t next(uint32_t* s) {
  uint32_t x = *s;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *s = x;
  return x;
}

static const uint32_t kEdges[16] = {
    0,          1,          2,          0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x80000001, 0xFFFFFFFE,
    0x0000FFFF, 0x00008000, 0xFFFF8000, 0x7FFF7FFF, 0x80008000, 0x000000FF, 0x7F80FF01, 0x3F800000,
};

/* Edge values, shift-sized amounts and plain random words. */
static uint32_t pick(uint32_t* s) {
  /* The low three bits choose the kind, so half the draws (4 to 7) take a second, plain random
     word; the higher bits choose the value. */
  uint32_t r = next(s);
  switch (r & 7) {
    case 0:
      return kEdges[(r >> 3) & 15];
    case 1:
      return (r >> 3) & 63;
    case 2:
      return 0u - ((r >> 3) & 3);
    case 3:
      /* Gives 32 to 35 or 0x100 to 0x13F; r = 0x1B has bit 3 set and (r >> 4) & 3 = 1, giving 33. */
      return ((r >> 3) & 1) ? 32 + ((r >> 4) & 3) : 0x100 + ((r >> 4) & 0x3F);
    default:
      return next(s);
  }
}

/* Returns the number of words written; out must hold count * kIterations * kRecord of them. */
uint32_t runGroup(const Kernel* table, uint32_t count, uint32_t seed, uint32_t* out) {
  uint32_t n = 0;
  for (uint32_t k = 0; k < count; k++) {
    /* Seeding by table index keeps a kernel's inputs independent of the kernels before it. */
    uint32_t s = seed ^ (k * 0x9E3779B9u);
    if (s == 0) s = 1;
    for (uint32_t it = 0; it < kIterations; it++) {
      uint32_t* in = out + n;
      uint32_t* res = in + kIn;
      for (uint32_t i = 0; i < kIn; i++) in[i] = pick(&s);
      /* Results a kernel leaves unwritten must read the same in both builds. */
      for (uint32_t i = 0; i < kOut; i++) res[i] = 0;
      table[k](in, res);
      n += kRecord;
    }
  }
  return n;
}

uint32_t crc32Buffer(const uint8_t* p, uint32_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < n; i++) {
    crc ^= p[i];
    /* The negated low bit is an all-ones or zero mask, so the polynomial is applied without a
       branch. */
    for (int b = 0; b < 8; b++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

#ifdef __arm__
extern const Kernel tKernels[];
extern const uint32_t tKernelCount;
extern const uint32_t asm_table[], asm_table_end[];
extern const char asm_names[];

/* Initialized by position, so the order must match ImageHeader; the counts are stored as
   addresses, to be read through. */
__attribute__((section(".header"), used)) const ImageHeader imageHeader = {
    kImageMagic,
    (uint32_t)&runGroup,
    (uint32_t)cKernels,
    (uint32_t)&cKernelCount,
    (uint32_t)tKernels,
    (uint32_t)&tKernelCount,
    (uint32_t)asm_table,
    (uint32_t)asm_table_end,
    (uint32_t)asm_names,
    (uint32_t)&crc32Buffer,
    kSeed,
};
#endif
