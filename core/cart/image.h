#pragma once
// Reading a 3DS cartridge image (NCSD, or a bare NCCH): its headers, the probe behind the
// inspect mode, and the finder for the one image beside the program.

#include <cstdio>
#include <string>

#include "common.h"
#include "core/cart/info.h"
#include "core/util/saturate.h"

namespace cart {

// Arithmetic on sizes and offsets taken from the image: it saturates at the largest u64
// instead of wrapping, so a range built from hostile fields can only fail its bounds check.
inline u64 addSat(u64 a, u64 b) { return saturatingAdd(a, b); }
inline u64 mulSat(u64 a, u64 b) { return b != 0 && a > ~u64(0) / b ? ~u64(0) : a * b; }
// 512 shifted left by the low six bits of a media-unit exponent.
inline u64 mediaUnitOf(u8 exponent) {
  unsigned e = exponent & 63;
  return e > 54 ? ~u64(0) : u64(512) << e;
}

// An open image file and its size; closes itself.
struct ImageReader {
  std::FILE* file = nullptr;
  u64 size = 0;

  ImageReader() = default;
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;
  ~ImageReader() { close(); }

  void open(const fs::path& path);
  void close();
  // Exactly length bytes at offset, which must lie within the image.
  bool read(u64 offset, void* buffer, u64 length);
  bool readRegion(u64 partitionOffset, u64 regionOffset, u64 extraOffset, void* buffer,
                  u64 length) {
    return read(addSat(addSat(partitionOffset, regionOffset), extraOffset), buffer, length);
  }
  // True when [offset, offset + length) lies within the image.
  bool contains(u64 offset, u64 length) const { return length <= size && offset <= size - length; }
};

// What the headers say about the game partition. Region offsets count from the partition's
// start; the *At() positions are absolute in the image.
struct ImageHeaders {
  u64 partitionOffset = 0;
  u64 mediaUnit = 512;
  u8 ncch[512] = {};
  u64 exefsOffset = 0, exefsSize = 0, exefsHashSize = 0;
  u64 romfsOffset = 0, romfsSize = 0, romfsHashSize = 0;
  u32 exheaderSize = 0;
  // The digests the NCCH header holds: of the extended header's first 1024 bytes, of the ExeFS
  // hash region and of the RomFS hash region.
  u8 exheaderHash[32] = {};
  u8 exefsHash[32] = {};
  u8 romfsHash[32] = {};

  u64 exheaderAt() const { return addSat(partitionOffset, kExheaderOffset); }
  u64 exefsAt() const { return addSat(partitionOffset, exefsOffset); }
  u64 romfsAt() const { return addSat(partitionOffset, romfsOffset); }

  // The extended header (1024 bytes) and the access descriptor after it.
  static constexpr u64 kExheaderOffset = 0x200;
  static constexpr u64 kExheaderBytes = 2048;
};

// The characters of a fixed-width text field up to its first NUL, control characters replaced
// (cleanText).
std::string fixedText(const u8* bytes, size_t width);

// Reads the NCSD/NCCH headers and fills the header half of info; false with one sentence in
// error.
bool readImageHeaders(ImageReader& reader, ImageHeaders& headers, Info& info, std::string& error);

// The start of every use of an image (the probe and the import): opens it, resets info to a blank
// record with this source, and reads the headers. False with one sentence in error; info is
// untouched when the file could not be opened.
bool openImage(const fs::path& path, ImageReader& reader, ImageHeaders& headers, Info& info,
               std::string& error);

// The probe of the inspect mode: headers only.
bool inspectImage(const fs::path& path, Info& info, std::string& error);

// The one .3ds/.cci/.cxi file in the program's folder, or an empty path; count (may be null)
// receives how many there are.
fs::path findCartImage(int* count);

}  // namespace cart
