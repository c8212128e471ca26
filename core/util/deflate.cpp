/*
 * Compresses a byte buffer into a raw deflate stream appended to the caller's vector. compress
 * walks the input once, finds repeats through hash chains, and queues literals and matches as
 * symbols while counting them. When the queue is full or the input ends, writeDeflateBlock builds
 * Huffman codes from the counts, estimates the stored, fixed and dynamic forms and writes the
 * cheapest through BitWriter, which carries unfinished bytes from block to block. The free
 * functions at the end turn counts into code lengths, lengths into codes, and lengths into their
 * run-length form, so huffmanLengths has to run before the other two.
 */
#include "core/util/deflate.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kMaxSymbols = 16384;
constexpr int kLitSymbols = 286;
constexpr int kDistSymbols = 30;

// A length or distance is sent as a code plus its offset from that code's base, in the number of
// extra bits listed. Length 14 is code 9 (base 13) with offset 1.
constexpr u16 kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr u8 kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr u16 kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr u8 kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which the code-length code lengths are written.
constexpr u8 kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Tables {
  u8 lenCode[259];   // match length -> length code 0..28
  u8 distLow[256];   // distance - 1 -> code, distances 1..256
  u8 distHigh[256];  // (distance - 1) >> 7 -> code, distances 257..32768
  u8 fixedLitLen[288];
  u16 fixedLitCode[288];
  u8 fixedDistLen[30];
  u16 fixedDistCode[30];

  Tables() {
    for (int c = 0; c < 29; c++) {
      int end = c == 28 ? 259 : kLenBase[c + 1];
      for (int l = kLenBase[c]; l < end; l++) lenCode[l] = u8(c);
    }
    lenCode[0] = lenCode[1] = lenCode[2] = 0;
    lenCode[258] = 28;
    for (int c = 0; c < 30; c++) {
      int lo = kDistBase[c], hi = lo + (1 << kDistExtra[c]);  // [lo, hi)
      for (int d = lo; d < hi; d++) {
        // Codes from distance 257 up each cover a multiple of 128 distances, so one table slot per
        // 128 is enough: 300 gives (299 >> 7) = 2, as do all distances 257..384.
        if (d <= 256) distLow[d - 1] = u8(c);
        else distHigh[(d - 1) >> 7] = u8(c);
      }
    }
    // Symbols 286 and 287 are not emitted but must be counted: with them there are 152 codes of 8
    // bits and the 9-bit codes start at 400; without them they would start too low.
    for (int s = 0; s < 288; s++) fixedLitLen[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    canonicalCodes(fixedLitLen, 288, fixedLitCode);
    for (int s = 0; s < 30; s++) fixedDistLen[s] = 5;
    canonicalCodes(fixedDistLen, 30, fixedDistCode);
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

inline int distCode(const Tables& t, u32 d) {
  return d <= 256 ? t.distLow[d - 1] : t.distHigh[(d - 1) >> 7];
}

// Bits fill bytes from the lowest bit up. Fewer than 32 bits wait between calls, so a value of up
// to 32 bits fits in the accumulator.
struct BitWriter {
  u64 acc = 0;
  int bitCount = 0;
  std::vector<u8>* out = nullptr;

  void put(u32 value, int n) {
    acc |= u64(value) << bitCount;
    bitCount += n;
    if (bitCount >= 32) {
      u8 b[4] = {u8(acc), u8(acc >> 8), u8(acc >> 16), u8(acc >> 24)};
      out->insert(out->end(), b, b + 4);
      acc >>= 32;
      bitCount -= 32;
    }
  }
  // Writes the waiting bits out to a byte boundary, zero-padded.
  void align() {
    while (bitCount > 0) {
      out->push_back(u8(acc));
      acc >>= 8;
      bitCount -= 8;
    }
    // The loop can end below zero: 3 waiting bits write one byte and leave -5, so both fields are
    // reset.
    acc = 0;
    bitCount = 0;
  }
};

struct Symbol {
  u16 value;     // literal byte, or match length 4..258
  u16 distance;  // 0 for a literal
};

inline u32 load32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline u64 load64(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}

// Common length of a and b, up to max bytes, 8 bytes at a time.
inline int commonLength(const u8* a, const u8* b, int max) {
  int n = 0;
  while (n + 8 <= max) {
    u64 x = load64(a + n) ^ load64(b + n);
    // The lowest set bit of the XOR lies in the first differing byte, given little-endian loads:
    // bit 19 means 2 equal bytes.
    if (x) return n + (__builtin_ctzll(x) >> 3);
    n += 8;
  }
  while (n < max && a[n] == b[n]) n++;
  return n;
}

struct Deflater {
  std::vector<u8>* out;
  BitWriter bits;
  const u8* input;
  u64 size;
  std::vector<u32> head;
  std::vector<u32> prev;
  std::vector<Symbol> symbols;
  u32 litFreq[kLitSymbols] = {};
  u32 distFreq[kDistSymbols] = {};
  u64 blockStart = 0;
  u64 consumed = 0;
  const Tables& t = tables();

  Deflater(std::vector<u8>& o, const u8* in, u64 n)
      : out(&o), input(in), size(n), head(65536), prev(32768) {
    bits.out = out;
    symbols.reserve(kMaxSymbols);
  }

  // Reads 4 bytes at p, so callers must make sure that p + 4 does not pass the end.
  u32 hash(u64 p) const { return (load32(input + p) * 0x9E3779B1u) >> 16; }

  // Inserts p into its hash chain; returns the chain's previous head.
  u32 insert(u64 p) {
    u32 h = hash(p);
    u32 c = head[h];
    // A ring indexed by position modulo 32768; the entry of the position 32768 back is overwritten
    // here.
    prev[p & 0x7FFF] = c;
    // Positions are stored with 0x8000 added, so the zeros in a fresh table look at least 32768
    // bytes away and end the search without a separate empty mark. The low 15 bits are unchanged,
    // so they still index prev.
    head[h] = u32(p + 0x8000);
    return c;
  }

  void emitLiteral(u8 b) {
    symbols.push_back({b, 0});
    litFreq[b]++;
    // consumed must be raised before the block is written, because the block takes its input range
    // from it.
    consumed++;
    if (symbols.size() == kMaxSymbols) writeDeflateBlock(false);
  }

  void emitMatch(int len, u32 dist) {
    symbols.push_back({u16(len), u16(dist)});
    litFreq[257 + t.lenCode[len]]++;
    distFreq[distCode(t, dist)]++;
    consumed += u64(len);
    if (symbols.size() == kMaxSymbols) writeDeflateBlock(false);
  }

  // A match found at one position is held for one step and given up if the next position has a
  // longer one. prevLen and prevDist describe the match held at p - 1, and pending says that byte
  // p - 1 has not been emitted yet.
  void compress() {
    u64 p = 0;
    int prevLen = 0;
    u32 prevDist = 0;
    bool pending = false;
    while (p < size) {
      int curLen = 0;
      u32 curDist = 0;
      if (p + 4 <= size) {
        u32 cand = insert(p);
        // A held match longer than 15 is taken without looking for a better one. From 8 on, only 2
        // candidates are tried instead of 8.
        if (prevLen <= 15) {
          const int startBest = prevLen >= 4 ? prevLen : 3;
          int best = startBest;
          u32 bestDist = 0;
          const int maxLen = int(std::min<u64>(size - p, 258));
          const int chain = prevLen < 8 ? 8 : 2;
          if (best < maxLen) {
            const int niceLen = std::min(maxLen, 64);
            const u8* cur = input + p;
            const u32 first = load32(cur);
            for (int c = 0; c < chain; c++) {
              u32 dist = u32(p + 0x8000) - cand;
              // Also ends the chain at empty entries. The limit is 32767 because the ring slot for
              // distance 32768 has just been taken by p itself.
              if (dist > 32767) break;
              const u8* q = cur - dist;
              // Tests the byte a longer match would need before measuring. The index stays in
              // range because best reaches maxLen only through the niceLen break.
              if (q[best] == cur[best] && load32(q) == first) {
                int len = commonLength(q, cur, maxLen);
                if (len > best) {
                  best = len;
                  bestDist = dist;
                  if (len >= niceLen) break;
                }
              }
              cand = prev[cand & 0x7FFF];
            }
            // A 4-byte match from beyond 4096 is dropped, as its distance alone takes 11 or more
            // extra bits on top of the code.
            if (best > startBest && !(best == 4 && bestDist > 4096)) {
              curLen = best;
              curDist = bestDist;
            }
          }
        }
      }
      // No usable match is held, or the new one is longer: the held byte becomes a literal and the
      // current position is held instead.
      if (prevLen < 4 || curLen > prevLen) {
        if (pending) emitLiteral(input[p - 1]);
        pending = true;
        p++;
        prevLen = curLen;
        prevDist = curDist;
      } else {
        emitMatch(prevLen, prevDist);
        // The match began at p - 1, and p is already in its chain. With p = 11 and length 5 it
        // covers 10..14, so 12..14 are inserted and the walk goes on at 15.
        u64 end = p + u64(prevLen) - 2;  // last position inside the match to insert
        for (u64 k = p + 1; k <= end && k + 4 <= size; k++) insert(k);
        pending = false;
        p = p - 1 + u64(prevLen);
        prevLen = 0;
      }
    }
    // Only a literal can be left here: a held match has at least 4 bytes, so its start is too far
    // from the end for the loop to finish before emitting it.
    if (pending) emitLiteral(input[size - 1]);
    writeDeflateBlock(true);
    bits.align();
  }

  void writeSymbols(const u16* litCode, const u8* litLen, const u16* distCodes, const u8* distLen) {
    for (const Symbol& s : symbols) {
      if (s.distance == 0) {
        bits.put(litCode[s.value], litLen[s.value]);
        continue;
      }
      int lc = t.lenCode[s.value];
      bits.put(litCode[257 + lc], litLen[257 + lc]);
      if (kLenExtra[lc]) bits.put(s.value - kLenBase[lc], kLenExtra[lc]);
      int dc = distCode(t, s.distance);
      bits.put(distCodes[dc], distLen[dc]);
      if (kDistExtra[dc]) bits.put(s.distance - kDistBase[dc], kDistExtra[dc]);
    }
    bits.put(litCode[256], litLen[256]);
  }

  void writeStored(bool final) {
    u64 b = consumed - blockStart;
    const u8* src = input + blockStart;
    // Runs at least once, so an empty block still gets its header. Only the last piece carries the
    // final flag.
    do {
      u32 piece = u32(std::min<u64>(b, 65535));
      b -= piece;
      bits.put((final && b == 0) ? 1 : 0, 1);
      bits.put(0, 2);
      bits.align();
      bits.put(piece, 16);
      // The length and its complement make 32 bits after the alignment, so put empties the
      // accumulator and the raw bytes can go straight into out in the right order.
      bits.put(~piece & 0xFFFF, 16);
      out->insert(out->end(), src, src + piece);
      src += piece;
    } while (b > 0);
  }

  void writeDeflateBlock(bool final) {
    // The end-of-block symbol is written once per block and needs a code even when there are no
    // other symbols.
    litFreq[256] = 1;

    u8 litLen[kLitSymbols], distLen[kDistSymbols];
    huffmanLengths(litFreq, kLitSymbols, 15, litLen);
    huffmanLengths(distFreq, kDistSymbols, 15, distLen);
    int hlit = 257, hdist = 1;
    // Unused codes at the end are not sent, but the counts cannot go below 257 and 1, the bases
    // they are written against.
    for (int s = kLitSymbols - 1; s >= 257; s--)
      if (litLen[s]) {
        hlit = s + 1;
        break;
      }
    for (int s = kDistSymbols - 1; s >= 1; s--)
      if (distLen[s]) {
        hdist = s + 1;
        break;
      }

    CodeLengthSeq seq;
    // The two sets are encoded in separate calls, so a run of equal lengths does not cross from
    // one to the other.
    encodeCodeLengths(litLen, hlit, seq);
    encodeCodeLengths(distLen, hdist, seq);
    u8 clLen[19];
    huffmanLengths(seq.freq, 19, 7, clLen);
    int hclen = 4;
    for (int i = 18; i >= 4; i--)
      if (clLen[kClOrder[i]]) {
        hclen = i + 1;
        break;
      }

    u64 extra = 0, matches = 0;
    for (int c = 0; c < 29; c++) extra += u64(litFreq[257 + c]) * kLenExtra[c];
    for (int c = 0; c < kDistSymbols; c++) {
      extra += u64(distFreq[c]) * kDistExtra[c];
      matches += distFreq[c];
    }
    // 17 is the 3 header bits plus the three counts of 5, 5 and 4 bits; each code-length length
    // takes 3 more.
    u64 dynamicBits = 17 + 3 * u64(hclen) + extra;
    for (size_t i = 0; i < seq.symbols.size(); i++) {
      u8 s = seq.symbols[i];
      dynamicBits += clLen[s] + (s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0);
    }
    u64 fixedBits = 3 + 5 * matches + extra;
    for (int s = 0; s < kLitSymbols; s++) {
      dynamicBits += u64(litFreq[s]) * litLen[s];
      fixedBits += u64(litFreq[s]) * t.fixedLitLen[s];
    }
    for (int d = 0; d < kDistSymbols; d++) dynamicBits += u64(distFreq[d]) * distLen[d];
    u64 blockBytes = consumed - blockStart;
    // Each stored piece is counted as 5 bytes of overhead: 70000 bytes need 2 pieces, or 8 x (10 +
    // 70000) = 560080 bits. The maximum covers an empty block.
    u64 pieces = std::max<u64>(1, (blockBytes + 65534) / 65535);
    u64 storedBits = 8 * (5 * pieces + blockBytes);

    // On equal cost a coded form wins over stored, and fixed wins over dynamic.
    if (storedBits < std::min(fixedBits, dynamicBits)) {
      writeStored(final);
    } else if (dynamicBits < fixedBits) {
      u16 litCode[kLitSymbols], distCodes[kDistSymbols], clCode[19];
      canonicalCodes(litLen, kLitSymbols, litCode);
      canonicalCodes(distLen, kDistSymbols, distCodes);
      canonicalCodes(clLen, 19, clCode);
      bits.put(final ? 1 : 0, 1);
      bits.put(2, 2);
      bits.put(u32(hlit - 257), 5);
      bits.put(u32(hdist - 1), 5);
      bits.put(u32(hclen - 4), 4);
      for (int i = 0; i < hclen; i++) bits.put(clLen[kClOrder[i]], 3);
      for (size_t i = 0; i < seq.symbols.size(); i++) {
        u8 s = seq.symbols[i];
        bits.put(clCode[s], clLen[s]);
        if (s == 16) bits.put(seq.extras[i], 2);
        else if (s == 17) bits.put(seq.extras[i], 3);
        else if (s == 18) bits.put(seq.extras[i], 7);
      }
      writeSymbols(litCode, litLen, distCodes, distLen);
    } else {
      bits.put(final ? 1 : 0, 1);
      bits.put(1, 2);
      writeSymbols(t.fixedLitCode, t.fixedLitLen, t.fixedDistCode, t.fixedDistLen);
    }

    // Only the block's own counts restart. The hash chains are kept, so matches may reach back
    // into earlier blocks.
    symbols.clear();
    std::memset(litFreq, 0, sizeof litFreq);
    std::memset(distFreq, 0, sizeof distFreq);
    blockStart = consumed;
  }
};

}  // namespace

void huffmanLengths(const u32* freq, int count, int maxLength, u8* lengths) {
  struct Leaf {
    u64 weight;
    int symbol;
  };
  std::vector<Leaf> leaves;
  leaves.reserve(size_t(count));
  for (int s = 0; s < count; s++)
    if (freq[s]) leaves.push_back({freq[s], s});
  // Unused symbols fill up to two leaves so that no code has length 0: with no distances at all,
  // codes 0 and 1 both get length 1.
  for (int s = 0; s < count && leaves.size() < 2; s++)
    if (!freq[s]) leaves.push_back({1, s});
  std::sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) {
    return a.weight != b.weight ? a.weight < b.weight : a.symbol < b.symbol;
  });
  std::memset(lengths, 0, size_t(count));
  const int m = int(leaves.size());
  if (m == 0) return;  // fewer than two symbols in the alphabet

  // Nodes 0..m-1 are the leaves, m.. the internal nodes in the order they are made.
  std::vector<u64> weight(size_t(2 * m - 1));
  std::vector<int> parent(size_t(2 * m - 1), -1);
  for (int i = 0; i < m; i++) weight[size_t(i)] = leaves[size_t(i)].weight;
  int nextLeaf = 0, nextNode = m, made = m;
  auto take = [&]() {
    // Internal nodes are made in order of rising weight, so the lightest node is at the front of
    // one of two sorted queues and no heap is needed. On a tie the leaf goes first, which keeps
    // the tree shallower.
    if (nextLeaf < m && (nextNode >= made || weight[size_t(nextNode)] >= weight[size_t(nextLeaf)]))
      return nextLeaf++;
    return nextNode++;
  };
  while (made < 2 * m - 1) {
    int a = take(), b = take();
    weight[size_t(made)] = weight[size_t(a)] + weight[size_t(b)];
    parent[size_t(a)] = parent[size_t(b)] = made;
    made++;
  }
  std::vector<int> depth(size_t(2 * m - 1), 0);
  // A parent has a higher index than its children, so going down from just below the root finds
  // each parent's depth already set.
  for (int i = 2 * m - 3; i >= 0; i--) depth[size_t(i)] = depth[size_t(parent[size_t(i)])] + 1;

  int perLength[16] = {};
  // Leaves deeper than the limit are counted at the limit, which can leave more codes than the
  // lengths have room for.
  for (int i = 0; i < m; i++) perLength[std::min(depth[size_t(i)], maxLength)]++;
  auto kraft = [&]() {
    u64 sum = 0;
    for (int d = 1; d <= maxLength; d++) sum += u64(perLength[d]) << (maxLength - d);
    return sum;
  };
  // Each round takes a leaf from the deepest level and splits a shorter code in two. The number of
  // leaves stays the same (-1 - 1 + 2) and the sum falls by exactly 1, until the lengths fit.
  while (kraft() > (u64(1) << maxLength)) {
    perLength[maxLength]--;
    for (int d = maxLength - 1; d > 0; d--)
      if (perLength[d] > 0) {
        perLength[d]--;
        perLength[d + 1] += 2;
        break;
      }
  }
  // The leaves are sorted by rising weight, so starting from the last one gives the shortest
  // lengths to the most frequent symbols.
  int i = m - 1;
  for (int d = 1; d <= maxLength; d++)
    for (int k = 0; k < perLength[d]; k++) lengths[leaves[size_t(i--)].symbol] = u8(d);
}

void canonicalCodes(const u8* lengths, int count, u16* codes) {
  int perLength[16] = {};
  for (int s = 0; s < count; s++) perLength[lengths[s]]++;
  // Unused symbols take no code space; counting them would shift the first code of every length.
  perLength[0] = 0;
  u32 next[16] = {};
  u32 code = 0;
  for (int len = 1; len < 16; len++) {
    code = (code + u32(perLength[len - 1])) << 1;
    next[len] = code;
  }
  for (int s = 0; s < count; s++) {
    int len = lengths[s];
    if (!len) {
      codes[s] = 0;
      continue;
    }
    u32 c = next[len]++;
    u32 r = 0;
    // BitWriter sends the low bit first, so the code is reversed to put its top bit first. Lengths
    // 2, 1, 2 give codes 10, 0, 11, stored as 01, 0, 11.
    for (int b = 0; b < len; b++) r |= ((c >> b) & 1) << (len - 1 - b);
    codes[s] = u16(r);
  }
}

// Appends to seq and adds to its counts, so the literal and distance lengths share one code-length
// alphabet.
void encodeCodeLengths(const u8* lengths, int count, CodeLengthSeq& seq) {
  auto emit = [&](u8 symbol, u8 extra) {
    seq.symbols.push_back(symbol);
    seq.extras.push_back(extra);
    seq.freq[symbol]++;
  };
  int i = 0;
  while (i < count) {
    const u8 v = lengths[i];
    int n = 1;
    while (i + n < count && lengths[i + n] == v) n++;
    i += n;
    if (v == 0) {
      int rem = n;
      // A run of 150 zeros becomes symbol 18 for 138 and again for 12, with extras 127 and 1.
      // Leftovers of 3 to 10 use symbol 17, and shorter ones are written out singly.
      while (rem > 10) {
        int k = std::min(rem, 138);
        emit(18, u8(k - 11));
        rem -= k;
      }
      if (rem >= 3) emit(17, u8(rem - 3));
      else
        for (; rem > 0; rem--) emit(0, 0);
    } else {
      // Symbol 16 repeats the length before it, so the value itself comes first. Eight 5s become
      // 5, then 16 for six more (extra 3), then a single 5.
      emit(v, 0);
      int rem = n - 1;
      while (rem >= 3) {
        int k = std::min(rem, 6);
        emit(16, u8(k - 3));
        rem -= k;
      }
      for (; rem > 0; rem--) emit(v, 0);
    }
  }
}

bool deflateCompress(std::vector<u8>& out, const u8* data, u64 size) {
  // Refused before anything is appended, so out is unchanged on failure.
  if (size > kDeflateMaxInput) return false;
  Deflater d(out, data, size);
  d.compress();
  return true;
}
