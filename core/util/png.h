#pragma once
// PNG output of 32-bit pixels (red in the low byte, alpha in the high byte), with our own
// filtering, zlib wrapper, checksums and deflate encoder.

#include "common.h"

#include <vector>

// Writes width x height pixels (rows from the top) as a PNG file at path, replacing any file
// there. The file is written under a temporary name beside it and renamed into place, so a
// failed write leaves the old file (or none). RGB when every pixel is opaque, else RGBA.
// Returns true when the whole file is in place.
bool writePng(const fs::path& path, const u32* pixels, int width, int height);

// Appends value most significant byte first.
void appendBE32(std::vector<u8>& v, u32 value);

// The checksums of the format: CRC-32 (ISO 3309) and Adler-32 (RFC 1950).
u32 crc32Update(u32 crc, const u8* data, size_t size);      // start with 0
u32 adler32Update(u32 adler, const u8* data, size_t size);  // start with 1
