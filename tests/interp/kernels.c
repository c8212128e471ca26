/* C kernels: compiled for ARM (and the integer ones for Thumb) into the
   fixture image, and natively into the test as the oracle. Every kernel is
   free of undefined behaviour so that both builds must agree bit for bit. */
#include "fixture.h"

#ifdef KTHUMB
/* Thumb names get a _t suffix, so fib becomes fib_t, and the table and count get names of their
   own, because qemu_start.c uses both tables in one image. */
#define K(name) name##_t
#define TABLE tKernels
#define COUNT tKernelCount
#else
#define K(name) name
#define TABLE cKernels
#define COUNT cKernelCount
#endif

#if defined(__GNUC__)
#define NOINLINE __attribute__((noinline))
#else
#define NOINLINE
#endif

typedef uint64_t u64;
typedef int64_t s64;
typedef uint32_t u32;
typedef int32_t s32;

static void K(arith64)(const u32* in, u32* out) {
  u64 a = (u64)in[1] << 32 | in[0], b = (u64)in[3] << 32 | in[2];
  u64 r[4] = {a + b, a - b, a * b, (u64)((s64)a >> 7) ^ (b << 3)};
  for (int i = 0; i < 4; i++) {
    out[2 * i] = (u32)r[i];
    out[2 * i + 1] = (u32)(r[i] >> 32);
  }
  out[8] = (s64)a < (s64)b;
  out[9] = a < b;
  out[10] = a == b;
}

/* 64-bit shifts by a variable amount: ARM code shifts by register amounts of
   32 and more. */
static void K(shift64)(const u32* in, u32* out) {
  u64 a = (u64)in[1] << 32 | in[0];
  /* The masks keep both amounts within 0 to 63, since C leaves a 64-bit shift by 64 or more
     undefined. */
  unsigned n = in[2] & 63, m = in[3] & 63;
  u64 r[3] = {a << n, a >> m, (u64)((s64)a >> n)};
  for (int i = 0; i < 3; i++) {
    out[2 * i] = (u32)r[i];
    out[2 * i + 1] = (u32)(r[i] >> 32);
  }
}

static void K(shift32)(const u32* in, u32* out) {
  u32 a = in[0], n = in[1] & 31;
  out[0] = a << n;
  out[1] = a >> n;
  out[2] = (u32)((s32)a >> n);
  /* Rotates right by n. Zero is split off because a << 32 would be undefined; 0x80000001 with n =
     1 gives 0x40000000 | 0x80000000 = 0xC0000000. */
  out[3] = n ? (a >> n) | (a << (32 - n)) : a;
  out[4] = in[2] << 5 | in[3] >> 27;
  out[5] = (u32)((s32)in[3] >> 31);
}

static void K(compare)(const u32* in, u32* out) {
  u32 a = in[0], b = in[1];
  s32 x = (s32)a, y = (s32)b;
  /* Each relation owns one bit, so 1 against 2 gives 1 + 2 = 3 and equal values give 2 + 8 + 16 =
     26. The signed line puts != in bit 4 instead of ==. */
  out[0] = (a < b) | (a <= b) << 1 | (a > b) << 2 | (a >= b) << 3 | (a == b) << 4;
  out[1] = (x < y) | (x <= y) << 1 | (x > y) << 2 | (x >= y) << 3 | (x != y) << 4;
  out[2] = x < y ? a : b;
  out[3] = a > b ? a : b;
  /* Negates the unsigned copy, since -x would overflow for the lowest s32; that value comes back
     as 0x80000000. */
  out[4] = x < 0 ? 0u - a : a;
  out[5] = (u32)(x >= 0 && x < 1000 ? x * 3 : x == -1 ? 77 : 5);
}

static void K(multiply)(const u32* in, u32* out) {
  u32 a = in[0], b = in[1], c = in[2];
  u64 p = (u64)a * b;
  /* The low words of p and q agree, but the high words can differ when an operand is negative as
     s32: 0xFFFFFFFF times 2 has high word 1 in p and 0xFFFFFFFF in q. */
  s64 q = (s64)(s32)a * (s32)b;
  out[0] = a * b;
  out[1] = a * b + c;
  out[2] = (u32)(p >> 32);
  out[3] = (u32)((u64)q >> 32);
  u64 acc = (u64)in[3] << 32 | c;
  acc += p;
  out[4] = (u32)acc;
  out[5] = (u32)(acc >> 32);
  s64 sacc = (s64)((u64)in[3] << 32 | c);
  sacc = (s64)((u64)sacc + (u64)q);
  out[6] = (u32)sacc;
  out[7] = (u32)((u64)sacc >> 32);
  out[8] = c - a * b;
}

static void K(divconst)(const u32* in, u32* out) {
  u32 a = in[0];
  s32 x = (s32)in[1];
  out[0] = a / 7;
  out[1] = a % 10;
  out[2] = (u32)(x / 3);
  out[3] = (u32)(x % 16);
  out[4] = a / 1000;
}

static void K(bits)(const u32* in, u32* out) {
  u32 a = in[0];
  out[0] = a ? (u32)__builtin_clz(a) : 32;
  out[1] = __builtin_bswap32(a);
  out[2] = (u32)__builtin_bswap16((uint16_t)a);
  out[3] = (u32)(s32)(int8_t)a;
  out[4] = (u32)(s32)(int16_t)(a >> 8);
  out[5] = (uint8_t)(a >> 16) + in[1];
  out[6] = (uint16_t)a + in[2];
  u32 n = 0;
  for (u32 v = in[3]; v; v &= v - 1) n++;
  out[7] = n;
  out[8] = a & ~in[1];
  out[9] = ~(a | in[2]);
}

/* Volatile arrays force a real load or store of the element's width for each access. The masked
   indices stay in bounds: k + 1 is at most 16 of 24 bytes, j + 3 at most 10, and both j and 7 - j
   lie in 0 to 7. */
static void K(memory)(const u32* in, u32* out) {
  volatile uint8_t bytes[24];
  volatile uint16_t halves[8];
  volatile u32 words[6];
  for (int i = 0; i < 24; i++) bytes[i] = (uint8_t)(in[i & 7] >> (i & 3) * 8);
  for (int i = 0; i < 8; i++) halves[i] = (uint16_t)(in[i] ^ in[7 - i]);
  for (int i = 0; i < 6; i++) words[i] = in[i] + (u32)i;
  u32 j = in[0] & 7, k = in[1] & 15;
  out[0] = bytes[k] | (u32)bytes[k + 1] << 8;
  out[1] = (u32)(s32)(int8_t)bytes[j + 3];
  out[2] = halves[j];
  out[3] = (u32)(s32)(int16_t)halves[7 - j];
  out[4] = words[j % 6];
  halves[j] = (uint16_t)in[2];
  bytes[k] = (uint8_t)in[3];
  out[5] = halves[0] | (u32)halves[7] << 16;
  out[6] = bytes[0] | (u32)bytes[15] << 8 | (u32)bytes[8] << 16;
}

/* Without padding, word sits at offset 1, half at 5 and wide at 7, for a size of 15. The second
   element of an array therefore has its fields at other alignments than the first. */
struct __attribute__((packed)) Packed {
  uint8_t tag;
  u32 word;
  uint16_t half;
  u64 wide;
};

/* Unaligned fields of a packed record. */
static void K(unaligned)(const u32* in, u32* out) {
  volatile struct Packed p[2];
  p[0].tag = (uint8_t)in[0];
  p[0].word = in[1];
  p[0].half = (uint16_t)in[2];
  p[0].wide = (u64)in[3] << 32 | in[4];
  p[1] = p[0];
  p[1].word += in[5];
  out[0] = p[1].word;
  out[1] = p[1].half;
  out[2] = (u32)p[1].wide;
  out[3] = (u32)(p[1].wide >> 32);
  out[4] = p[0].tag;
}

static void K(pointers)(const u32* in, u32* out) {
  u32 buf[8];
  const u32* s = in;
  u32* d = buf;
  for (int i = 0; i < 8; i++) *d++ = *s++ ^ 0x5A5A5A5Au;
  u64 pairs[4];
  for (int i = 0; i < 4; i++) pairs[i] = (u64)buf[2 * i + 1] << 32 | buf[2 * i];
  u64 sum = 0;
  for (int i = 3; i >= 0; i--) sum += pairs[i] >> i;
  out[0] = (u32)sum;
  out[1] = (u32)(sum >> 32);
  for (int i = 0; i < 8; i++) out[2 + i] = buf[7 - i] + buf[i];
}

static NOINLINE u32 K(dispatch)(u32 sel, u32 a, u32 b) {
  switch (sel) {
    case 0:
      return a + b;
    case 1:
      return a - b;
    case 2:
      return a ^ b;
    case 3:
      return a * 3 + b;
    case 4:
      return a >> (b & 31);
    case 5:
      return ~a;
    case 6:
      return a | 1;
    case 7:
      return b - a;
    case 8:
      return a & b;
    default:
      return 99;
  }
}

static void K(jumps)(const u32* in, u32* out) {
  /* The remainder keeps selectors in 0 to 10: in[0] = 5 walks 5 to 10 and then 0 to 3, so the
     default is reached twice, by 9 and 10. */
  for (int i = 0; i < 10; i++) out[i] = K(dispatch)((in[0] + (u32)i) % 11, in[1], in[2]);
}

static NOINLINE u32 K(fib)(u32 n) { return n < 2 ? n : K(fib)(n - 1) + K(fib)(n - 2); }

static void K(recursion)(const u32* in, u32* out) {
  out[0] = K(fib)(in[0] & 15);
  out[1] = K(fib)(in[1] & 7) * in[2];
}

static void K(clamps)(const u32* in, u32* out) {
  s32 a = (s32)in[0] >> (in[1] & 15);
  out[0] = (u32)(a > 127 ? 127 : a < -128 ? -128 : a);
  out[1] = (u32)(a > 255 ? 255 : a < 0 ? 0 : a);
#ifdef KTHUMB
  volatile /* clang 14 cannot select a Thumb-1 saturating add */
#endif
      s64 s = (s64)(s32)in[2] + (s32)in[3];
  /* The sum is formed in 64 bits, so it is exact before clamping: 0x7FFFFFFF + 1 is stored as
     0x7FFFFFFF. The lower bound is spelled -0x7FFFFFFF - 1 because 0x80000000 would be an unsigned
     constant. */
  out[2] = (u32)(s > 0x7FFFFFFF ? 0x7FFFFFFF : s < -0x7FFFFFFF - 1 ? -0x7FFFFFFF - 1 : s);
}

u32 crc32Buffer(const uint8_t* p, u32 n);

static void K(crc)(const u32* in, u32* out) {
  out[0] = crc32Buffer((const uint8_t*)in, 32);
  /* The start moves by 0 to 7 bytes, which gives unaligned starts too; the last byte read is at
     most index 22 of the 32 in the input. */
  out[1] = crc32Buffer((const uint8_t*)in + (in[0] & 7), 16);
}

static void K(carries)(const u32* in, u32* out) {
  /* 96-bit add and subtract: carry chains through adds/adcs and subs/sbcs */
  u64 lo = (u64)in[0] + in[3];
  /* lo >> 32 is the carry, 0 or 1: 0xFFFFFFFF + 1 leaves out[0] = 0 and passes 1 up. */
  u64 mid = (u64)in[1] + in[4] + (lo >> 32);
  u64 hi = (u64)in[2] + in[5] + (mid >> 32);
  out[0] = (u32)lo;
  out[1] = (u32)mid;
  out[2] = (u32)hi;
  out[3] = (u32)(hi >> 32);
  u64 a = (u64)in[1] << 32 | in[0], b = (u64)in[6] << 32 | in[7];
  u64 d = a - b - (in[2] & 1);
  out[4] = (u32)d;
  out[5] = (u32)(d >> 32);
  out[6] = a > b;
}

static void K(bytes)(const u32* in, u32* out) {
  const uint8_t* p = (const uint8_t*)in;
  u32 sad = 0, mx = 0;
  for (int i = 0; i < 8; i++) {
    int d = (int)p[i] - (int)p[i + 8];
    sad += (u32)(d < 0 ? -d : d);
    mx = p[i] > mx ? p[i] : mx;
  }
  out[0] = sad;
  out[1] = mx;
  uint16_t h[4];
  /* Each 16-bit lane wraps alone, with no carry into its neighbour: 0x0001FFFF + 0x00000001 gives
     0x00010000 in out[2], not 0x00020000. */
  for (int i = 0; i < 4; i++)
    h[i] = (uint16_t)((uint16_t)(in[i >> 1] >> (i & 1) * 16) +
                      (uint16_t)(in[2 + (i >> 1)] >> (i & 1) * 16));
  out[2] = h[0] | (u32)h[1] << 16;
  out[3] = h[2] | (u32)h[3] << 16;
}

#ifndef KTHUMB
/* Inputs as finite floats of moderate size, zero now and then. */
static float toF(u32 x) {
  if ((x & 15) == 0) return (x & 16) ? -0.0f : 0.0f;
  /* Keeps sign and mantissa but forces the exponent field into 112 to 143, a scale of 2^-15 to
     2^16, so no NaN, infinity or denormal comes out. */
  u32 bits = (x & 0x807FFFFFu) | ((112u + ((x >> 23) & 31)) << 23);
  float f;
  __builtin_memcpy(&f, &bits, 4);
  return f;
}

static double toD(u32 x, u32 y) {
  if ((x & 15) == 0) return (x & 16) ? -0.0 : 0.0;
  /* The same idea with field values 1000 to 1063, or 2^-23 to 2^40; y fills the low 32 mantissa
     bits. */
  u64 bits = ((u64)(x & 0x800FFFFFu) << 32 | y) | ((u64)(1000u + ((x >> 20) & 63)) << 52);
  double d;
  __builtin_memcpy(&d, &bits, 8);
  return d;
}

static u32 fbits(float f) {
  u32 b;
  __builtin_memcpy(&b, &f, 4);
  return b;
}

static void dbits(double d, u32* out) {
  u64 b;
  __builtin_memcpy(&b, &d, 8);
  out[0] = (u32)b;
  out[1] = (u32)(b >> 32);
}

static void farith(const u32* in, u32* out) {
  float a = toF(in[0]), b = toF(in[1]), c = toF(in[2]);
  out[0] = fbits(a + b);
  out[1] = fbits(a - b);
  out[2] = fbits(a * b);
  out[3] = fbits(b != 0.0f ? a / b : a);
  float p = a * b;
  /* With p, these four take the shapes of VFP's vmla, vmls, vnmla and vnmls in turn. */
  out[4] = fbits(c + p);
  out[5] = fbits(c - p);
  out[6] = fbits(-c - p);
  out[7] = fbits(p - c);
  out[8] = fbits(-(a * b));
  /* Negates negative inputs so the root is never NaN; -0.0 fails a < 0 and passes through
     unchanged. */
  out[9] = fbits(__builtin_sqrtf(a < 0 ? -a : a));
  out[10] = fbits(__builtin_fabsf(a) - c);
}

static void darith(const u32* in, u32* out) {
  double a = toD(in[0], in[1]), b = toD(in[2], in[3]), c = toD(in[4], in[5]);
  dbits(a + b, out);
  dbits(a - c, out + 2);
  dbits(a * b, out + 4);
  dbits(c != 0.0 ? b / c : b, out + 6);
  double p = a * b;
  dbits(c + p, out + 8);
  dbits(p - c, out + 10);
  dbits(__builtin_sqrt(c < 0 ? -c : c), out + 12);
  dbits(-a * c, out + 14);
}

static void fcompare(const u32* in, u32* out) {
  float a, b;
  /* The raw bits skip toF, so NaN and infinity can occur; a NaN operand sets just the != bit,
     giving 32. When the low two bits of in[3] are zero, b copies a so that equality is reached. */
  u32 x = in[0], y = (in[3] & 3) == 0 ? in[0] : in[1];
  __builtin_memcpy(&a, &x, 4);
  __builtin_memcpy(&b, &y, 4);
  out[0] = (a < b) | (a <= b) << 1 | (a > b) << 2 | (a >= b) << 3 | (a == b) << 4 | (a != b) << 5;
  double c = toD(in[1], in[2]), d = (in[3] & 4) ? c : toD(in[2], in[1]);
  out[1] = (c < d) | (c <= d) << 1 | (c > d) << 2 | (c >= d) << 3 | (c == d) << 4 | (a < 0.0f) << 5;
  out[2] = toF(in[1]) < toF(in[2]) ? 1 : 2;
}

static void fconvert(const u32* in, u32* out) {
  float a = toF(in[0]);
  double d = toD(in[1], in[2]);
  out[0] = (u32)(s32)(a * 0.001f);
  /* The sign is dropped first, because converting -1 or less to an unsigned type is undefined. */
  out[1] = (u32)(a < 0 ? -a * 0.001f : a * 0.001f);
  out[2] = fbits((float)(s32)in[3]);
  out[3] = fbits((float)in[3]);
  dbits((double)(s32)in[4], out + 4);
  dbits((double)in[5], out + 6);
  dbits((double)a, out + 8);
  out[10] = fbits((float)d);
  /* d stays below 2^41 in size, so the product is under 2.2 and fits. */
  out[11] = (u32)(s32)(d * 1e-12);
  out[12] = (u32)(d < 0 ? 0 : d * 1e-12);
}

static NOINLINE double K(opaque)(double x) { return x * 0.5; }

/* Many doubles live across calls: callee-saved d8-d15 go through vpush/vpop. */
static void fspill(const u32* in, u32* out) {
  double v[8];
  for (int i = 0; i < 8; i++) v[i] = toD(in[i], in[7 - i]);
  double s = 0;
  for (int i = 0; i < 8; i++) s += K(opaque)(v[i]) * v[7 - i];
  double t = v[0] - v[1] + v[2] - v[3] + v[4] - v[5] + v[6] - v[7];
  dbits(s, out);
  dbits(t, out + 2);
  float f[6];
  for (int i = 0; i < 6; i++) f[i] = toF(in[i] ^ in[7]);
  float g = 0;
  /* Halves the running value and adds half of f[i], so f[5] weighs 1/2 and f[0] only 1/64. */
  for (int i = 0; i < 6; i++) g = g * 0.5f + (float)K(opaque)(f[i]);
  out[4] = fbits(g);
}
#endif

/* Integer kernels come first, so an index below 16 means the same kernel in both tables; a new one
   must keep that split, kIntKernels and the order of cKernelNames in step. */
const Kernel TABLE[] = {
    K(arith64), K(shift64), K(shift32),   K(compare),  K(multiply), K(divconst),
    K(bits),    K(memory),  K(unaligned), K(pointers), K(jumps),    K(recursion),
    K(clamps),  K(crc),     K(carries),   K(bytes),
#ifndef KTHUMB
    farith,     darith,     fcompare,     fconvert,    fspill,
#endif
};
const u32 COUNT = sizeof(TABLE) / sizeof(TABLE[0]);

#ifndef __arm__
/* For the test's messages, in table order. */
const char* const cKernelNames[] = {
    "arith64", "shift64",   "shift32",  "compare", "multiply",  "divconst", "bits",
    "memory",  "unaligned", "pointers", "jumps",   "recursion", "clamps",   "crc",
    "carries", "bytes",     "farith",   "darith",  "fcompare",  "fconvert", "fspill",
};
_Static_assert(sizeof(cKernelNames) / sizeof(cKernelNames[0]) == sizeof(TABLE) / sizeof(TABLE[0]),
               "one name per kernel");
#endif
