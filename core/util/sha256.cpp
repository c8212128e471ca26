#include "core/util/sha256.h"

#include <cstring>

namespace {

constexpr u32 kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr u32 kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

inline u32 be32(const u8* p) {
  return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | u32(p[3]);
}

}  // namespace

void sha256Block(Sha256& s, const u8* block) {
  u32 w[64];
  for (int i = 0; i < 16; i++) w[i] = be32(block + 4 * i);
  for (int i = 16; i < 64; i++) {
    u32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    u32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  u32 a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3];
  u32 e = s.h[4], f = s.h[5], g = s.h[6], h = s.h[7];
  for (int i = 0; i < 64; i++) {
    u32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  s.h[0] += a;
  s.h[1] += b;
  s.h[2] += c;
  s.h[3] += d;
  s.h[4] += e;
  s.h[5] += f;
  s.h[6] += g;
  s.h[7] += h;
}

void sha256Init(Sha256& s) {
  std::memcpy(s.h, kInitial, sizeof s.h);
  std::memset(s.block, 0, sizeof s.block);
  s.total = 0;
  s.buffered = 0;
}

void sha256Update(Sha256& s, const void* data, size_t len) {
  if (len == 0) return;
  const u8* p = static_cast<const u8*>(data);
  s.total += len;
  if (s.buffered > 0) {
    size_t take = size_t(64 - s.buffered);
    if (take > len) take = len;
    std::memcpy(s.block + s.buffered, p, take);
    s.buffered += take;
    p += take;
    len -= take;
    if (s.buffered < 64) return;
    sha256Block(s, s.block);
    s.buffered = 0;
  }
  for (; len >= 64; p += 64, len -= 64) sha256Block(s, p);
  if (len > 0) std::memcpy(s.block, p, len);
  s.buffered = len;
}

void sha256Final(u8* out, Sha256& s) {
  u64 bits = s.total * 8;
  size_t n = size_t(s.buffered);
  s.block[n++] = 0x80;
  if (n > 56) {
    std::memset(s.block + n, 0, 64 - n);
    sha256Block(s, s.block);
    n = 0;
  }
  std::memset(s.block + n, 0, 56 - n);
  for (int i = 0; i < 8; i++) s.block[56 + i] = u8(bits >> (56 - 8 * i));
  sha256Block(s, s.block);
  for (int i = 0; i < 8; i++) {
    out[4 * i] = u8(s.h[i] >> 24);
    out[4 * i + 1] = u8(s.h[i] >> 16);
    out[4 * i + 2] = u8(s.h[i] >> 8);
    out[4 * i + 3] = u8(s.h[i]);
  }
  s.buffered = 0;
}

u8* sha256(u8* out, const void* data, size_t len) {
  Sha256 s;
  sha256Init(s);
  sha256Update(s, data, len);
  sha256Final(out, s);
  return out;
}

std::string sha256SelfTest() {
  u8 digest[32];
  sha256(digest, "abc", 3);
  if (hex(digest, 32) != "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD")
    return "SHA-256 known answer";

  std::string a(1000, 'a');
  u8 whole[32], parts[32];
  sha256(whole, a.data(), a.size());
  Sha256 s;
  sha256Init(s);
  sha256Update(s, a.data(), 333);
  sha256Update(s, a.data() + 333, 667);
  sha256Final(parts, s);
  if (std::memcmp(whole, parts, 32) != 0) return "SHA-256 in parts";
  return "";
}
