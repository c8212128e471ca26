/*
 * Tests the raw deflate encoder from three sides. Input from seeded generators goes through
 * compress, and inflateRaw has zlib turn the result back into bytes that must equal the input.
 * Where the encoder's choices matter, listBlocks decodes the stream with its own bit reader and
 * Huffman tables, so a test can look at block types, match lengths and distances. The steps
 * beneath (run coding of code lengths, length-limited Huffman lengths, canonical codes) are also
 * called directly. The tests share no mutable state, and fixed seeds make a failure repeatable.
 */
#include "core/util/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<u8> randomBytes(size_t n, u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u8> v(n);
  for (auto& b : v) b = u8(rng());
  return v;
}

// Text-like data: words from a small vocabulary, so matches of every length and distance occur.
std::vector<u8> wordy(size_t n, u32 seed) {
  static const char* words[] = {"the ",   "PICA ",  "game ",  "frame ",   "buffer ", "shader ",
                                "tile ",  "fiber ", "clock ", "vertex ",  "\n",      "0x1F ",
                                "lorem ", "ipsum ", "dolor ", "texture ", "a",       "zz "};
  std::mt19937 rng(seed);
  std::vector<u8> v;
  // The last word may run past n; the longest has 8 characters, so 16 spare bytes avoid a
  // reallocation.
  v.reserve(n + 16);
  while (v.size() < n) {
    const char* w = words[rng() % (sizeof words / sizeof *words)];
    v.insert(v.end(), w, w + strlen(w));
  }
  // Cuts the overshoot, which can leave the last word incomplete.
  v.resize(n);
  return v;
}

// Uses EXPECT because ASSERT needs a void function; after a failure the caller still gets whatever
// was written.
std::vector<u8> compress(const std::vector<u8>& in) {
  std::vector<u8> out;
  EXPECT_TRUE(deflateCompress(out, in.data(), in.size()));
  return out;
}

// Inflates a raw deflate stream with zlib; fails the test on any error or trailing data.
// blockEnds receives the output size at the end of each block.
std::vector<u8> inflateRaw(const std::vector<u8>& in, size_t expected,
                           std::vector<size_t>* blockEnds = nullptr) {
  z_stream z{};
  // Negative window bits select raw deflate: no zlib header or checksum, with a 32 KB window.
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  // The spare byte lets a stream that is too long show up as a wrong size, and gives zlib a
  // non-empty buffer when nothing is expected.
  std::vector<u8> out(expected + 1);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  int r;
  // A cut-off stream or a full buffer ends the loop too: inflate then makes no progress and
  // returns Z_BUF_ERROR, which fails the check below.
  do {
    r = inflate(&z, blockEnds ? Z_BLOCK : Z_NO_FLUSH);
    // With Z_BLOCK, inflate returns at block boundaries and sets bit 128 of data_type there.
    bool atEnd = (z.data_type & 128) || r == Z_STREAM_END;
    // Stops that added no output are dropped, so an empty final block, or Z_STREAM_END right after
    // the last boundary, gives no second entry.
    if (blockEnds && atEnd && z.total_out > 0 &&
        (blockEnds->empty() || blockEnds->back() != z.total_out))
      blockEnds->push_back(z.total_out);
  } while (r == Z_OK);
  EXPECT_EQ(r, Z_STREAM_END) << (z.msg ? z.msg : "");
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the final block";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// A small decoder that lists the symbols of each block, to see what the encoder chose.
struct Sym {
  int length;  // 0 for a literal
  int distance;
  int literal;
};
struct Block {
  int type;  // 0 stored, 1 fixed, 2 dynamic
  bool final;
  size_t bytes;  // output bytes the block covers
  std::vector<Sym> symbols;
};

// Takes bits from the low end of each byte, the first one becoming bit 0 of the result. For the
// byte 0x03, get(1) gives 1 and get(2) then gives 1: a final block of fixed type.
struct BitReader {
  // Only a reference: the stream must outlive the reader.
  const std::vector<u8>& d;
  size_t pos = 0;  // in bits
  bool over = false;
  u32 get(int n) {
    u32 v = 0;
    for (int i = 0; i < n; i++, pos++) {
      if (pos / 8 >= d.size()) {
        // Stays set once raised. Reads past the end return 0, which can decode as a valid symbol,
        // so callers must check this flag.
        over = true;
        return 0;
      }
      v |= u32((d[pos / 8] >> (pos % 8)) & 1) << i;
    }
    return v;
  }
};

// Canonical decoding table: symbols sorted by code length, then by number, plus the count of codes
// per length. This is enough because canonical codes of one length are consecutive.
struct Huffman {
  int count[16] = {};
  std::vector<int> symbols;
  explicit Huffman(const std::vector<int>& lengths) {
    for (int l : lengths) count[l]++;
    // Length 0 means unused. Without this reset, offs[1] would start after the unused symbols,
    // while decode counts from index 0.
    count[0] = 0;
    int offs[16] = {};
    for (int l = 1; l < 16; l++) offs[l] = offs[l - 1] + count[l - 1];
    symbols.resize(lengths.size());
    for (size_t s = 0; s < lengths.size(); s++)
      if (lengths[s]) symbols[size_t(offs[lengths[s]]++)] = int(s);
  }
  // Reads a code bit by bit, highest bit first; first is the lowest code of length l and index its
  // place in symbols. With lengths {2, 1, 3, 3}, symbols is {1, 0, 2, 3}; bits 1, 0 miss at length
  // 1, then give code 2 with first 2 and index 1, hence symbol 0.
  int decode(BitReader& in) const {
    int code = 0, first = 0, index = 0;
    for (int l = 1; l < 16; l++) {
      code |= int(in.get(1));
      if (code - count[l] < first) return symbols[size_t(index + code - first)];
      index += count[l];
      first = (first + count[l]) << 1;
      code <<= 1;
    }
    // No code of up to 15 bits matched, which an incomplete set of lengths allows.
    return -1;
  }
};

std::vector<Block> listBlocks(const std::vector<u8>& stream) {
  static const int lenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const int lenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  // The count of extra bits follows from the symbol: distance symbol 10 has base 33 and (10 - 2) /
  // 2 = 4 extra bits, covering 33 to 48, just below the next base.
  static const int distBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  // Lengths arrive in this order, so rarely used ones at the end can be left out; those not sent
  // keep the 0 from cl.
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::vector<Block> blocks;
  BitReader in{stream};
  for (;;) {
    Block b{};
    b.final = in.get(1);
    b.type = int(in.get(2));
    if (b.type == 0) {
      // A stored block's length fields start on a byte boundary: after the 3 header bits, position
      // 3 moves up to 8.
      in.pos = (in.pos + 7) & ~size_t(7);
      u32 len = in.get(16), nlen = in.get(16);
      EXPECT_EQ(len, ~nlen & 0xFFFF);
      in.pos += 8 * len;
      b.bytes = len;
    } else {
      std::vector<int> lit(288), dist(30);
      if (b.type == 1) {
        // Symbols 286 and 287 do not occur in data but take part in the code; without them the
        // canonical codes would not come out as the format defines them.
        for (int s = 0; s < 288; s++) lit[size_t(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        std::fill(dist.begin(), dist.end(), 5);
      } else {
        int hlit = int(in.get(5)) + 257, hdist = int(in.get(5)) + 1, hclen = int(in.get(4)) + 4;
        std::vector<int> cl(19);
        for (int i = 0; i < hclen; i++) cl[size_t(order[i])] = int(in.get(3));
        Huffman clh(cl);
        // Literal and distance lengths form one sequence, and a repeat may cross from one to the
        // other, so they are split only after all are read.
        std::vector<int> all;
        while (int(all.size()) < hlit + hdist && !in.over) {
          int s = clh.decode(in);
          // Below 16 is a length itself; 16 repeats the previous length 3 to 6 times, 17 gives 3
          // to 10 zeros and 18 gives 11 to 138.
          if (s < 16) all.push_back(s);
          else if (s == 16) all.insert(all.end(), 3 + in.get(2), all.back());
          else if (s == 17) all.insert(all.end(), 3 + in.get(3), 0);
          else all.insert(all.end(), 11 + in.get(7), 0);
        }
        lit.assign(all.begin(), all.begin() + hlit);
        dist.assign(all.begin() + hlit, all.end());
      }
      Huffman lh(lit), dh(dist);
      for (;;) {
        int s = lh.decode(in);
        // Returns only the blocks completed so far, without the broken one.
        if (s < 0 || in.over) {
          ADD_FAILURE() << "bad symbol";
          return blocks;
        }
        // The end marker is not listed, so symbol counts in the tests leave it out.
        if (s == 256) break;
        if (s < 256) {
          b.symbols.push_back({0, 0, s});
          b.bytes++;
          continue;
        }
        int lc = s - 257;
        int len = lenBase[lc] + int(in.get(lenExtra[lc]));
        int dc = dh.decode(in);
        int d = distBase[dc] + int(in.get(dc < 4 ? 0 : (dc - 2) / 2));
        b.symbols.push_back({len, d, 0});
        b.bytes += size_t(len);
      }
    }
    EXPECT_FALSE(in.over);
    bool last = b.final;
    blocks.push_back(std::move(b));
    if (last || in.over) break;
  }
  return blocks;
}

// A failed ASSERT leaves only this function; the calling test goes on with its next input.
void roundTrip(const std::vector<u8>& in, const char* what) {
  auto packed = compress(in);
  auto back = inflateRaw(packed, in.size());
  ASSERT_EQ(back.size(), in.size()) << what;
  ASSERT_TRUE(back == in) << what;
}

// Five equal bytes are the shortest run with room for a literal and a match of four, the encoder's
// minimum; four equal bytes fall just short.
TEST(Deflate, InflatesBackWithZlib) {
  struct Case {
    const char* what;
    std::vector<u8> data;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0x5A}},
      {"two bytes", {1, 2}},
      {"four equal bytes", {7, 7, 7, 7}},
      {"five equal bytes", {7, 7, 7, 7, 7}},
      {"1000 equal bytes", std::vector<u8>(1000, 'x')},
      {"1 MB of zeros", std::vector<u8>(1 << 20, 0)},
      {"short period",
       [] {
         std::vector<u8> v;
         // With period 3, a long match reaches into the bytes it is itself producing.
         for (int i = 0; i < 300000; i++) v.push_back(u8("abc"[i % 3]));
         return v;
       }()},
      {"random 1", randomBytes(1, 1)},
      {"random 100", randomBytes(100, 2)},
      {"random 70000", randomBytes(70000, 3)},
      {"random 1 MB", randomBytes(1 << 20, 4)},
      {"words 1 MB", wordy(1 << 20, 5)},
  };
  for (const auto& c : cases) roundTrip(c.data, c.what);
}

TEST(Deflate, TenMegabytes) {
  roundTrip(randomBytes(10 << 20, 11), "random 10 MB");
  roundTrip(wordy(10 << 20, 12), "words 10 MB");
  // Alternating stretches of noise and text.
  std::vector<u8> mixed;
  for (u32 i = 0; mixed.size() < (10u << 20); i++) {
    // Stretch sizes change with i, here 3000 bytes of text, then 4133 of noise, so the borders
    // fall at varying places within blocks.
    auto part = (i & 1) ? randomBytes(4096 + i * 37 % 50000, i) : wordy(3000 + i * 101 % 90000, i);
    mixed.insert(mixed.end(), part.begin(), part.end());
  }
  roundTrip(mixed, "mixed 10 MB");
}

// Sizes run from 0 to 4999. Runs of up to 299 bytes start at 0, 700 and 1400, only where 300 bytes
// still fit.
TEST(Deflate, ManyRandomSizes) {
  std::mt19937 rng(99);
  for (int i = 0; i < 300; i++) {
    size_t n = rng() % 5000;
    auto data = (i & 1) ? wordy(n, rng()) : randomBytes(n, rng());
    // Sprinkle runs so that long and overlapping matches show up.
    for (size_t k = 0; k + 300 < n && k < 2000; k += 700)
      std::fill_n(data.begin() + long(k), rng() % 300, u8(k));
    roundTrip(data, "random size");
  }
}

TEST(Deflate, EmptyInputIsOneFixedBlock) {
  auto packed = compress({});
  // Final bit 1, type 1, then the seven zero bits of the end marker: 10 bits, padded to two bytes.
  EXPECT_EQ(packed, (std::vector<u8>{0x03, 0x00}));
}

TEST(Deflate, IncompressibleBytesAreStored) {
  std::vector<u8> in(256);
  for (int i = 0; i < 256; i++) in[size_t(i)] = u8(i);
  auto packed = compress(in);
  // No byte value repeats, so there is nothing to match or to code shorter. A stored block costs 5
  // bytes: the padded header byte, then LEN and its complement, low byte first.
  ASSERT_EQ(packed.size(), 5u + 256u);
  EXPECT_EQ(packed[0], 0x01);  // final, stored
  EXPECT_EQ(packed[1], 0x00);
  EXPECT_EQ(packed[2], 0x01);  // LEN 256
  EXPECT_EQ(packed[3], 0xFF);  // NLEN
  EXPECT_EQ(packed[4], 0xFE);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), packed.begin() + 5));
}

TEST(Deflate, RunBecomesOneLiteralAndLongMatches) {
  std::vector<u8> in(1000, 'q');
  auto packed = compress(in);
  // One literal and four matches fit in a handful of bytes.
  EXPECT_LE(packed.size(), 12u);
  EXPECT_EQ(inflateRaw(packed, in.size()), in);
}

TEST(Deflate, BlocksEndEvery16384Symbols) {
  // Random bytes give one literal per byte, so blocks end every 16384 input bytes.
  auto in = randomBytes(40000, 21);
  // A chance match would shift these ends, so the test relies on this seed producing none.
  std::vector<size_t> ends;
  auto back = inflateRaw(compress(in), in.size(), &ends);
  EXPECT_EQ(back, in);
  EXPECT_EQ(ends, (std::vector<size_t>{16384, 32768, 40000}));

  // Exactly one full block: an empty fixed block ends the stream.
  in.resize(16384);
  auto packed = compress(in);
  EXPECT_EQ(inflateRaw(packed, in.size()), in);
  auto blocks = listBlocks(packed);
  // The block closes on its 16384th symbol, so the final flag needs a block of its own.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_FALSE(blocks[0].final);
  EXPECT_EQ(blocks[0].bytes, 16384u);
  EXPECT_TRUE(blocks[1].final);
  EXPECT_EQ(blocks[1].type, 1);
  EXPECT_TRUE(blocks[1].symbols.empty());
}

TEST(Deflate, FarthestDistanceIs32767) {
  // A 300-byte piece repeated after random filler: used as a match only within 32767 bytes.
  auto sizeFor = [](size_t distance) {
    auto piece = randomBytes(300, 31);
    auto in = piece;
    // The distance runs from the start of one piece to the start of the next, so the filler is 300
    // bytes shorter; a distance below 300 would wrap around.
    auto filler = randomBytes(distance - piece.size(), 32);
    in.insert(in.end(), filler.begin(), filler.end());
    in.insert(in.end(), piece.begin(), piece.end());
    auto packed = compress(in);
    EXPECT_EQ(inflateRaw(packed, in.size()), in);
    return packed.size();
  };
  // The format itself reaches 32768; the encoder stops one short of that.
  size_t near = sizeFor(32767), far = sizeFor(32768);
  // One byte farther, the piece must be written out again, costing nearly 300 bytes instead of a
  // few match codes.
  EXPECT_GT(far, near + 250);
}

TEST(Deflate, RunIsOneLiteralThenMatchesAtDistanceOne) {
  std::vector<u8> in(1000, 'q');
  auto blocks = listBlocks(compress(in));
  ASSERT_EQ(blocks.size(), 1u);
  const auto& syms = blocks[0].symbols;
  ASSERT_EQ(syms.size(), 5u);
  EXPECT_EQ(syms[0].length, 0);
  EXPECT_EQ(syms[0].literal, 'q');
  // 1 + 3 * 258 + 225 = 1000, the whole input.
  const int lengths[4] = {258, 258, 258, 225};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(syms[size_t(i) + 1].length, lengths[i]);
    EXPECT_EQ(syms[size_t(i) + 1].distance, 1);
  }
}

TEST(Deflate, FourByteMatchesStayNear) {
  // Filler of 16 letters (cheap to code, so the blocks are Huffman coded) with a piece of
  // bytes above 0x7F at the start and again 5000 bytes later.
  auto build = [](int pieceLength) {
    std::mt19937 rng(77);
    std::vector<u8> in(9000);
    for (auto& b : in) b = u8('a' + rng() % 16);
    // The filler holds no such bytes, so the only earlier copy of the piece lies 5000 bytes back.
    for (int i = 0; i < pieceLength; i++) in[size_t(i)] = in[size_t(5000 + i)] = u8(0x90 + i);
    // Different bytes after the two pieces end the match at exactly pieceLength.
    in[size_t(pieceLength)] = 'a';
    in[size_t(5000 + pieceLength)] = 'b';
    return in;
  };
  for (int pieceLength : {4, 5}) {
    auto in = build(pieceLength);
    auto blocks = listBlocks(compress(in));
    bool farMatch = false;
    // Output offset of the current symbol, needed to recognise the one at 5000.
    size_t at = 0;
    for (const auto& b : blocks) {
      // Stored blocks list no symbols, so they would leave the checks below with nothing to see.
      EXPECT_NE(b.type, 0);
      for (const auto& s : b.symbols) {
        if (s.length == 4) {
          EXPECT_LE(s.distance, 4096) << "at " << at;
        }
        if (at == 5000 && s.length == pieceLength && s.distance == 5000) farMatch = true;
        at += s.length ? size_t(s.length) : 1;
      }
    }
    // 5000 is beyond the 4096 limit for four-byte matches, but a five-byte match may reach it.
    EXPECT_EQ(farMatch, pieceLength == 5) << pieceLength;
  }
}

TEST(Deflate, MatchesStayInTheWindowAndBlocksCoverTheInput) {
  for (u32 seed : {1u, 2u}) {
    auto in = wordy(1 << 20, seed);
    // The last run starts at 1040000 and still fits in the 1048576 bytes; another size or step
    // needs the same check.
    for (size_t k = 0; k < in.size(); k += 40000) std::fill_n(in.begin() + long(k), 600, u8(seed));
    auto blocks = listBlocks(compress(in));
    size_t total = 0;
    for (size_t i = 0; i < blocks.size(); i++) {
      EXPECT_EQ(blocks[i].final, i + 1 == blocks.size());
      EXPECT_LE(blocks[i].symbols.size(), 16384u);
      // The last block may be short, and stored blocks carry no symbol list to count.
      if (i + 1 < blocks.size() && blocks[i].type != 0) {
        EXPECT_EQ(blocks[i].symbols.size(), 16384u);
      }
      for (const auto& s : blocks[i].symbols)
        if (s.length) {
          // The format allows matches of 3, but the encoder's shortest is 4.
          ASSERT_GE(s.length, 4);
          ASSERT_LE(s.length, 258);
          ASSERT_GE(s.distance, 1);
          ASSERT_LE(s.distance, 32767);
        }
      total += blocks[i].bytes;
    }
    EXPECT_EQ(total, in.size());
  }
}

TEST(Deflate, CodeLengthRuns) {
  struct Case {
    std::vector<u8> lengths;
    // Parallel lists; extras is 0 for plain lengths. Of 150 zeros, 138 become 18 with extra 127
    // and the other 12 become 18 with extra 1. Seven fives become a 5 and a repeat of six, 16 with
    // extra 3.
    std::vector<u8> symbols, extras;
  } cases[] = {
      {std::vector<u8>(11, 0), {18}, {0}},
      {std::vector<u8>(139, 0), {18, 0}, {127, 0}},
      {std::vector<u8>(138, 0), {18}, {127}},
      {std::vector<u8>(150, 0), {18, 18}, {127, 1}},
      {std::vector<u8>(148, 0), {18, 17}, {127, 7}},
      {std::vector<u8>(10, 0), {17}, {7}},
      {std::vector<u8>(2, 0), {0, 0}, {0, 0}},
      {std::vector<u8>(7, 5), {5, 16}, {0, 3}},
      {std::vector<u8>(4, 5), {5, 16}, {0, 0}},
      {std::vector<u8>(3, 5), {5, 5, 5}, {0, 0, 0}},
      {std::vector<u8>(10, 9), {9, 16, 16}, {0, 3, 0}},
      {{8, 8, 0, 7}, {8, 8, 0, 7}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    CodeLengthSeq seq;
    encodeCodeLengths(c.lengths.data(), int(c.lengths.size()), seq);
    EXPECT_EQ(seq.symbols, c.symbols) << c.lengths.size() << " lengths of " << int(c.lengths[0]);
    EXPECT_EQ(seq.extras, c.extras) << c.lengths.size() << " lengths of " << int(c.lengths[0]);
    u32 total = 0;
    for (u32 f : seq.freq) total += f;
    // The frequencies later shape the code for these symbols, so each one written must be counted
    // once.
    EXPECT_EQ(total, seq.symbols.size());
  }
}

TEST(Deflate, HuffmanLengthsAreCompleteAndLimited) {
  // No symbol used: the two lowest get one bit each.
  u32 none[30] = {};
  u8 len[286];
  huffmanLengths(none, 30, 15, len);
  // A single code would leave half the code space unused, so at least two symbols get a length.
  EXPECT_EQ(len[0], 1);
  EXPECT_EQ(len[1], 1);
  for (int s = 2; s < 30; s++) EXPECT_EQ(len[s], 0);

  // One symbol used: it and the lowest unused one.
  u32 one[19] = {};
  one[7] = 5;
  huffmanLengths(one, 19, 7, len);
  EXPECT_EQ(len[0], 1);
  EXPECT_EQ(len[7], 1);

  // Fibonacci counts would need a deep tree: limited to 7 and 15 bits, still complete.
  u32 fib[286] = {};
  fib[0] = fib[1] = 1;
  // Each count is about the sum of all smaller ones, so an unlimited tree would gain one level per
  // symbol.
  for (int s = 2; s < 40; s++) fib[s] = fib[s - 1] + fib[s - 2];
  for (int limit : {7, 15}) {
    // 19 is the size of the code-length alphabet, limited to 7 bits; 286 that of literals and
    // lengths, limited to 15.
    int count = limit == 7 ? 19 : 286;
    huffmanLengths(fib, count, limit, len);
    u64 kraft = 0;
    for (int s = 0; s < count; s++) {
      EXPECT_LE(len[s], limit);
      // Each code takes its share of 2^limit: at limit 7, a 7-bit code adds 1 and a 1-bit code 64.
      // A sum of exactly 128 means no code is missing or overlapping.
      if (len[s]) kraft += u64(1) << (limit - len[s]);
      EXPECT_EQ(len[s] != 0, fib[s] != 0) << s;
    }
    EXPECT_EQ(kraft, u64(1) << limit);
    // More frequent never longer.
    for (int s = 1; s < count; s++)
      if (fib[s] && fib[s - 1] && fib[s] > fib[s - 1]) {
        EXPECT_LE(len[s], len[s - 1]);
      }
  }
}

TEST(Deflate, CanonicalCodesFollowRfc1951Example) {
  // RFC 1951 3.2.2: lengths (3, 3, 3, 3, 3, 2, 4, 4) give F=00, A=010 ... H=1111.
  const u8 lengths[8] = {3, 3, 3, 3, 3, 2, 4, 4};
  const u16 expect[8] = {0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110, 0b1111};
  u16 codes[8];
  canonicalCodes(lengths, 8, codes);
  for (int s = 0; s < 8; s++) {
    // canonicalCodes returns codes with their bits reversed, ready for output from the low bit, so
    // they are turned back first: 0111 for G becomes 1110.
    u16 reversed = 0;
    for (int b = 0; b < lengths[s]; b++)
      reversed |= u16(((codes[s] >> b) & 1) << (lengths[s] - 1 - b));
    EXPECT_EQ(reversed, expect[s]) << s;
  }
}

}  // namespace
