#pragma once
// Texture decoding and the decoded-texture cache.
#include <unordered_map>
#include <vector>

#include "common.h"

namespace pica {

// Pixels ready to sample or upload: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31; row 0
// first as stored in memory. A new serial means new pixels.
struct DecodedTexture {
  u32 width = 0;
  u32 height = 0;
  u64 serial = 0;
  std::vector<u32> pixels;
};

using TextureKey = u64;
// format | ((address << 32) ^ (width << 20) ^ (height << 8))
inline TextureKey textureKey(u32 address, u32 width, u32 height, u32 format) {
  return u64(format) | ((u64(address) << 32) ^ (u64(width) << 20) ^ (u64(height) << 8));
}

struct TextureCacheEntry {
  u32 address = 0;
  u32 bytes = 0;  // the bytes decoding reads from game memory
  u64 contentHash = 0;
  u64 hashedFrame = ~u64(0);  // all ones: hash again before use
  u64 lastUsedFrame = 0;
  DecodedTexture decoded;
};

extern std::unordered_map<TextureKey, TextureCacheEntry> g_textureCache;
extern u64 g_cacheFrame;        // advanced by every VBlank
extern u64 g_decodeSerial;      // the last serial given out
extern u64 g_decodedBytes;      // 4 x width x height over every entry holding pixels
extern u64 g_textureEvictions;  // entries the trim removed since the process started

constexpr u32 kTextureFormatCount = 14;

// width x height x bits per pixel / 8; 0 for a format above 13.
u32 textureByteSize(u32 format, u32 width, u32 height);
// The bytes decoding reads: for a size that is not a multiple of 8, the tiled layout reaches past
// textureByteSize, up to the end of the last partly covered tile. 0 for a format above 13.
u64 textureReadSize(u32 format, u32 width, u32 height);

// Converts a texture held at data (textureReadSize bytes) into width x height pixels.
void convertTexture(const u8* data, u32 width, u32 height, u32 format, u32* pixels);

// The 64-bit content hash that detects changes.
u64 textureContentHash(const u8* data, u64 size);

// The decoded texture at a game address, from the cache or decoded now; null for a texture that
// cannot be had (bad format or size, memory not mapped). The pointer stays valid until the trim
// or the clear removes the entry.
DecodedTexture* decodeTexture(u32 address, u32 width, u32 height, u32 format);

// Writes the texture as a PNG into the TQ_TEXDUMP folder, once per address, size and format.
void dumpTexture(const DecodedTexture& texture, u32 address, u32 format);

// Marks cached textures overlapping [start, start + length) for a new hash.
void markTexturesDirty(u32 start, u32 length);
// The same, then tells the hardware renderer the processor wrote the range.
void invalidateRange(u32 start, u32 length);
// Once per VBlank: advance the cache's frame, trim against the texture budget.
void trimTextureCache();
// Removes everything (the renderer is stopping).
void clearTextureCache();

}  // namespace pica
