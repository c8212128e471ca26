#include "core/cart/decompress.h"

#include <new>

namespace cart {

bool decodeCodeBin(const std::vector<u8>& in, std::vector<u8>& out) {
  const u64 n = in.size();
  if (n < 8) return false;
  const u32 footer = rd32(in.data() + n - 8);
  const u64 L = footer & 0xFFFFFF;
  const u64 H = footer >> 24;
  if (H < 8 || L > n || H > n) return false;
  const u64 G = rd32(in.data() + n - 4);
  if (n + G > kMaxDecodedCode) return false;
  // The stream must fill L + G bytes, and no stream byte yields more than 9 (a two-byte
  // reference copies 18): a larger claim is refused before its output is allocated.
  if (L < H || L + G > (L - H) * 9) return false;
  try {
    out.assign(in.begin(), in.end());
    out.resize(n + G, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const u64 end = out.size();
  u64 r = n - H, s = n - L, w = n + G;
  // The stream must decode to exactly the bytes between its start and the output's end: a
  // stream that ends early would leave zeros (or stale input) where code should be, however
  // large the growth field claims the code to be.
  for (;;) {
    if (r <= s) return w == s;
    r--;
    if (r <= s) return w == s;  // the stream's first byte is never a flag byte
    const u8 flags = in[r];
    for (int bit = 7; bit >= 0; bit--) {
      if (flags >> bit & 1) {
        if (r < s + 2) return false;
        const u8 hi = in[r - 1], lo = in[r - 2];
        r -= 2;
        const u64 count = (hi >> 4) + 3;
        if (count > w - s) return false;  // into the uncompressed part, or below the output
        u64 src = w - 1 + (u64((hi & 0x0F) << 8 | lo) + 3);
        for (u64 i = 0; i < count; i++) {
          if (src >= end) return false;
          out[w - 1] = out[src];
          w--;
          src--;
        }
      } else {
        if (w <= s) return false;
        out[w - 1] = in[r - 1];
        r--;
        w--;
      }
      if (r <= s) return w == s;
    }
  }
}

}  // namespace cart
