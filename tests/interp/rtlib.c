/* The few run-time helpers clang calls from freestanding ARM and Thumb code. */
#include <stddef.h>
#include <stdint.h>

void* memcpy(void* d, const void* s, size_t n) {
  uint8_t* dp = d;
  const uint8_t* sp = s;
  while (n--) *dp++ = *sp++;
  return d;
}

void* memset(void* d, int v, size_t n) {
  uint8_t* dp = d;
  while (n--) *dp++ = (uint8_t)v;
  return d;
}

void __aeabi_memcpy(void* d, const void* s, size_t n) { memcpy(d, s, n); }
void __aeabi_memcpy4(void* d, const void* s, size_t n) { memcpy(d, s, n); }
void __aeabi_memcpy8(void* d, const void* s, size_t n) { memcpy(d, s, n); }
/* The ARM helper takes the size before the value, the reverse of memset, hence the swapped
   arguments. */
void __aeabi_memset(void* d, size_t n, int v) { memset(d, v, n); }
void __aeabi_memset4(void* d, size_t n, int v) { memset(d, v, n); }
void __aeabi_memset8(void* d, size_t n, int v) { memset(d, v, n); }
void __aeabi_memclr(void* d, size_t n) { memset(d, 0, n); }
void __aeabi_memclr4(void* d, size_t n) { memset(d, 0, n); }
void __aeabi_memclr8(void* d, size_t n) { memset(d, 0, n); }

/* Long division one bit at a time, with the remainder in the high word and the quotient in the low
   one: 7 by 2 gives 0x100000003. Division by zero gives 0 for both. */
static uint64_t udivmod(uint32_t n, uint32_t d) {
  uint32_t q = 0, r = 0;
  if (d == 0) return 0;
  for (int i = 31; i >= 0; i--) {
    /* r is at most n >> (i + 1) here, so it is below 2^31 and the shift loses no bit. */
    r = r << 1 | (n >> i & 1);
    if (r >= d) {
      r -= d;
      q |= 1u << i;
    }
  }
  return (uint64_t)r << 32 | q;
}

uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d) { return udivmod(n, d); }
uint32_t __aeabi_uidiv(uint32_t n, uint32_t d) { return (uint32_t)udivmod(n, d); }

/* Divides magnitudes, then restores signs: the remainder follows the dividend, so -7 by 2 gives -3
   and -1. Negating as unsigned also copes with the lowest int32_t. */
uint64_t __aeabi_idivmod(int32_t n, int32_t d) {
  uint32_t un = n < 0 ? 0u - (uint32_t)n : (uint32_t)n, ud = d < 0 ? 0u - (uint32_t)d : (uint32_t)d;
  uint64_t qr = udivmod(un, ud);
  uint32_t q = (uint32_t)qr, r = (uint32_t)(qr >> 32);
  if ((n < 0) != (d < 0)) q = 0u - q;
  if (n < 0) r = 0u - r;
  return (uint64_t)r << 32 | q;
}
int32_t __aeabi_idiv(int32_t n, int32_t d) { return (int32_t)(uint32_t)__aeabi_idivmod(n, d); }

uint64_t __aeabi_lmul(uint64_t a, uint64_t b) {
  uint32_t al = (uint32_t)a, ah = (uint32_t)(a >> 32), bl = (uint32_t)b, bh = (uint32_t)(b >> 32);
  uint64_t lo = 0;
  /* 32 x 32 by halves, no 64-bit multiply of our own */
  uint32_t a0 = al & 0xFFFF, a1 = al >> 16, b0 = bl & 0xFFFF, b1 = bl >> 16;
  lo = (uint64_t)(a0 * b0) + ((uint64_t)(a1 * b0) << 16) + ((uint64_t)(a0 * b1) << 16) +
       ((uint64_t)(a1 * b1) << 32);
  /* ah * bh would land at bit 64 and is left out; the cross products need just their low 32 bits. */
  return lo + ((uint64_t)(al * bh + ah * bl) << 32);
}

uint64_t __aeabi_llsl(uint64_t v, int n) {
  if (n >= 32) return (uint64_t)((uint32_t)v << (n - 32)) << 32;
  /* Returns early because 32 - n would be a shift by 32 below. */
  if (n == 0) return v;
  return (uint64_t)((uint32_t)(v >> 32) << n | (uint32_t)v >> (32 - n)) << 32 |
         (uint32_t)((uint32_t)v << n);
}

uint64_t __aeabi_llsr(uint64_t v, int n) {
  if (n >= 32) return (uint32_t)(v >> 32) >> (n - 32);
  if (n == 0) return v;
  return (uint64_t)((uint32_t)(v >> 32) >> n) << 32 |
         ((uint32_t)v >> n | (uint32_t)(v >> 32) << (32 - n));
}

int64_t __aeabi_lasr(int64_t v, int n) {
  int32_t hi = (int32_t)((uint64_t)v >> 32);
  uint32_t lo = (uint32_t)v;
  /* Capping at 31 fills the result with the sign, 0 or -1, for any n from 63 up. */
  if (n >= 32) return (int64_t)(hi >> (n - 32 > 31 ? 31 : n - 32));
  if (n == 0) return v;
  return (int64_t)((uint64_t)(uint32_t)(hi >> n) << 32 | (lo >> n | (uint32_t)hi << (32 - n)));
}

int __clzsi2(uint32_t v) {
  int n = 0;
  /* Without this exit zero would loop for ever. */
  if (v == 0) return 32;
  while (!(v & 0x80000000u)) {
    v <<= 1;
    n++;
  }
  return n;
}
