#pragma once
// Deflate (RFC 1951) encoder: hash chains of at most 8 candidates, lazy matching after short
// matches, and each block written in the cheapest of the stored, fixed and dynamic forms.

#include "common.h"

#include <vector>

// Inputs above this size are refused: positions are kept plus 0x8000 in 32 bits.
constexpr u64 kDeflateMaxInput = 0xF0000000;

// Appends the deflate data of size bytes (the last block final, padded to a byte) to out.
// Returns false, appending nothing, when size exceeds kDeflateMaxInput.
bool deflateCompress(std::vector<u8>& out, const u8* data, u64 size);

// Length-limited Huffman code lengths (at most maxLength bits) for count symbols.
void huffmanLengths(const u32* freq, int count, int maxLength, u8* lengths);

// Canonical codes for the lengths, each bit-reversed over its length for LSB-first output.
void canonicalCodes(const u8* lengths, int count, u16* codes);

// The run-length coded form of a list of code lengths: symbols 0 to 18 with their extra values.
struct CodeLengthSeq {
  std::vector<u8> symbols;
  std::vector<u8> extras;
  u32 freq[19] = {};
};
void encodeCodeLengths(const u8* lengths, int count, CodeLengthSeq& seq);
