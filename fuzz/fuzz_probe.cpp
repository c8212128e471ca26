// Feeds arbitrary bytes to the image probe as if they were a cartridge image file.
#include <cstdio>
#include <string>

#include "core/cart/image.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size == 0) return 0;
  cart::ImageReader reader;
  reader.file = fmemopen(const_cast<u8*>(data), size, "rb");
  if (!reader.file) return 0;
  reader.size = size;
  cart::ImageHeaders headers;
  cart::Info info;
  std::string error;
  bool ok = cart::readImageHeaders(reader, headers, info, error);
  // A success means both regions lie within the image.
  if (ok && (headers.exefsOffset + headers.exefsSize > size - headers.partitionOffset ||
             headers.romfsOffset + headers.romfsSize > size - headers.partitionOffset))
    __builtin_trap();
  if (!ok && error.empty()) __builtin_trap();
  return 0;
}
