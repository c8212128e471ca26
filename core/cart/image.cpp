/*
 * Opens a cartridge image, finds its game partition and turns the header fields into absolute or
 * partition-relative byte ranges. openImage rejects paths that are not files, opens the reader and
 * hands over to readImageHeaders, which fills ImageHeaders and Info. Reads go through ImageReader,
 * which checks them against the file size first. findCartImage works apart from this and only
 * looks at names and file types, never at contents.
 */
#include "core/cart/image.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "core/host/file.h"
#include "core/host/host.h"
#include "core/host/path.h"
#include "core/util/sha256.h"

namespace cart {

// If the size can't be found it becomes 0, so any read of one byte or more fails its bounds check.
void ImageReader::open(const fs::path& path) {
  close();
  file = host::openFile(path, "rb");
  std::error_code ec;
  u64 s = fs::file_size(path, ec);
  size = ec ? 0 : s;
}

// Clearing the pointer lets close run again, as it does in open and in the destructor, without
// closing the file twice.
void ImageReader::close() {
  if (file) std::fclose(file);
  file = nullptr;
}

bool ImageReader::read(u64 offset, void* buffer, u64 length) {
  if (!file || !contains(offset, length)) return false;
  if (!host::seekFile(file, offset)) return false;
  return std::fread(buffer, 1, size_t(length), file) == length;
}

// The field needs no terminator: a 16-byte field with no NUL gives all 16 characters.
std::string fixedText(const u8* bytes, size_t width) {
  size_t n = 0;
  while (n < width && bytes[n]) n++;
  return cleanText(std::string(reinterpret_cast<const char*>(bytes), n));
}

// The order matters: the magic gives the partition's offset, the partition's header gives the
// regions, and the bounds check comes last. Info is therefore already partly filled when the last
// check fails.
bool readImageHeaders(ImageReader& reader, ImageHeaders& h, Info& info, std::string& error) {
  u8 first[512];
  if (!reader.read(0, first, sizeof first)) {
    error = "The file is too small to be a 3DS cartridge image.";
    return false;
  }
  if (std::memcmp(first + 0x100, "NCCH", 4) == 0) {
    h.partitionOffset = 0;
  } else if (std::memcmp(first + 0x100, "NCSD", 4) == 0) {
    // The offset is stored in media units: 0x20 units of 512 bytes put the partition at 0x4000.
    h.partitionOffset = mulSat(rd32(first + 0x120), mediaUnitOf(first[0x18E]));
    if (rd32(first + 0x124) == 0) {
      error = "The cartridge image has no game partition.";
      return false;
    }
  } else {
    error =
        "This is not a 3DS cartridge image (.3ds / .cci / .cxi). Dumps of other systems, or .cia "
        "installation packages, are not supported.";
    return false;
  }
  if (!reader.read(h.partitionOffset, h.ncch, 512) || std::memcmp(h.ncch + 0x100, "NCCH", 4) != 0) {
    error = "The game partition of the image is damaged.";
    return false;
  }
  const u8* n = h.ncch;
  h.mediaUnit = mediaUnitOf(n[0x18E]);
  h.exheaderSize = rd32(n + 0x180);
  h.exefsOffset = mulSat(rd32(n + 0x1A0), h.mediaUnit);
  h.exefsSize = mulSat(rd32(n + 0x1A4), h.mediaUnit);
  h.exefsHashSize = mulSat(rd32(n + 0x1A8), h.mediaUnit);
  h.romfsOffset = mulSat(rd32(n + 0x1B0), h.mediaUnit);
  h.romfsSize = mulSat(rd32(n + 0x1B4), h.mediaUnit);
  h.romfsHashSize = mulSat(rd32(n + 0x1B8), h.mediaUnit);
  std::memcpy(h.exheaderHash, n + 0x160, 32);
  std::memcpy(h.exefsHash, n + 0x1C0, 32);
  std::memcpy(h.romfsHash, n + 0x1E0, 32);

  info.fileSize = reader.size;
  info.productCode = fixedText(n + 0x150, 16);
  info.makerCode = fixedText(n + 0x110, 2);
  info.titleId = rd64(n + 0x118);
  info.version = rd16(n + 0x112);
  // The flag is inverted: bit 0x04 set means the content is not encrypted.
  info.encrypted = (n[0x18F] & 0x04) == 0;
  info.seed = (n[0x18F] & 0x20) != 0;

  // Some dumpers decrypt without clearing the flag: the extended header's hash tells.
  if (info.encrypted && h.exheaderSize == 1024) {
    std::vector<u8> ex(1024);
    u8 digest[32];
    // Encrypted bytes would not match the stored digest, so a match proves plain content. A failed
    // read leaves the flags as the header gave them.
    if (reader.read(h.exheaderAt(), ex.data(), ex.size()) &&
        std::memcmp(sha256(digest, ex.data(), ex.size()), h.exheaderHash, 32) == 0) {
      info.encrypted = false;
      info.seed = false;
    }
  }
  info.cryptoMethod = n[0x18B];
  info.region = regionName(info.productCode);

  u64 plainLen = mulSat(rd32(n + 0x194), h.mediaUnit);
  // The limit keeps the buffer small whatever the header claims. A longer region only costs the
  // SDK version, it is not an error.
  if (plainLen >= 1 && plainLen <= 65535) {
    std::vector<u8> plain(plainLen);
    u64 at = addSat(h.partitionOffset, mulSat(rd32(n + 0x190), h.mediaUnit));
    if (reader.read(at, plain.data(), plainLen)) {
      static const char kTag[] = "CTR_SDK-";
      auto it = std::search(plain.begin(), plain.end(), kTag, kTag + 8);
      if (it != plain.end()) {
        // The bracket itself is left out: "CTR_SDK-1_2]" gives "CTR_SDK-1_2". Without a bracket
        // the text runs to the end of the region.
        auto close = std::find(it, plain.end(), u8(']'));
        info.sdkVersion = cleanText(std::string(it, close));
      }
    }
  }

  // This can't go below zero, because 512 bytes at partitionOffset were read above. Saturated sums
  // exceed any real room and fail here.
  u64 room = reader.size - h.partitionOffset;
  if (addSat(h.exefsOffset, h.exefsSize) > room || addSat(h.romfsOffset, h.romfsSize) > room) {
    error = "The cartridge image is shorter than its header says. The dump may be incomplete.";
    return false;
  }
  return true;
}

namespace {

// What a path is when it is there but not a plain file (which could not be an image: a pipe
// would also keep the open waiting for ever), or null.
const char* notAFile(const fs::path& path) {
  // The status call follows symbolic links, so a link to a folder counts as a folder. With ec it
  // reports failures by type instead of throwing.
  std::error_code ec;
  switch (fs::status(path, ec).type()) {
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::fifo:
      return "a pipe (FIFO)";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    case fs::file_type::unknown:
      return "a special file";
    default:
      return nullptr;  // a file, missing, or unknown to the system: the open tells
  }
}

}  // namespace

bool openImage(const fs::path& path, ImageReader& reader, ImageHeaders& headers, Info& info,
               std::string& error) {
  // Has to come before the open, which would block on a pipe.
  if (const char* what = notAFile(path)) {
    error = "The path " + host::pathToUtf8(path) + " is " + what + ", not a cartridge image file.";
    return false;
  }
  reader.open(path);
  if (!reader.file) {
    error = "The file could not be opened.";
    return false;
  }
  info = Info();
  info.source = path;
  return readImageHeaders(reader, headers, info, error);
}

bool inspectImage(const fs::path& path, Info& info, std::string& error) {
  // The reader is local, so the file is closed again on return.
  ImageReader reader;
  ImageHeaders headers;
  return openImage(path, reader, headers, info, error);
}

// An empty path means either none or several; count tells the two apart.
fs::path findCartImage(int* count) {
  int found = 0;
  fs::path last;
  std::error_code ec;
  fs::directory_iterator it(exeDir(), ec), end;
  // An error during the walk ends it, and the result rests on what was found so far.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::string ext = host::pathToUtf8(p.extension());
    // The cast is needed because tolower is undefined for negative values, which bytes of
    // non-ASCII UTF-8 can be where char is signed.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".3ds" && ext != ".cci" && ext != ".cxi") continue;
    std::error_code sec;
    // Skips folders that happen to carry such an extension, and entries whose status can't be
    // read.
    if (!fs::is_regular_file(fs::status(p, sec)) || sec) continue;
    found++;
    last = p;
  }
  if (count) *count = found;
  return found == 1 ? last : fs::path();
}

}  // namespace cart
