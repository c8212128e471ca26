// Feeds arbitrary bytes to the code decompressor.
#include <vector>

#include "core/cart/decompress.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  std::vector<u8> in(data, data + size), out;
  if (cart::decodeCodeBin(in, out) && out.size() < in.size()) __builtin_trap();
  return 0;
}
