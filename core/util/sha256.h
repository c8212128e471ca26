#pragma once
// SHA-256 (FIPS 180-4), written here: no library, no processor extension.

#include "common.h"

#include <string>

// The running state of one hash.
struct Sha256 {
  u32 h[8];      // working hash values
  u8 block[64];  // bytes waiting for a whole block
  u64 total;     // bytes added so far
  u64 buffered;  // bytes waiting in block, 0 to 63
};

// One-shot digest of len bytes into out (32 bytes); returns out.
u8* sha256(u8* out, const void* data, size_t len);

void sha256Init(Sha256& s);
// Adds bytes; data may be null when len is 0.
void sha256Update(Sha256& s, const void* data, size_t len);
// Pads, compresses the last block or two and writes the 32-byte digest.
void sha256Final(u8* out, Sha256& s);
// The compression function over one 64-byte block.
void sha256Block(Sha256& s, const u8* block);

// Empty when the hash works, else the name of the failed check.
std::string sha256SelfTest();
