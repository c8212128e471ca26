// Runs code discovery over arbitrary bytes: the first four give the share of text, the rest is
// the image (text, then data that is searched for pointers); every read must stay in the image.
#include <vector>

#include "recomp/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 4) return 0;
  const u32 split = rd32(data);
  CodeImage im;
  im.image.assign(data + 4, data + size);
  const u32 n = u32(im.image.size());
  im.textAddr = 0x00100000;
  im.textSize = n ? split % (n + 1) : 0;
  im.rodataAddr = im.dataAddr = im.textAddr + im.textSize;
  im.dataSize = n - im.textSize;
  CodeAnalysis an;
  // A few extra entries from the data, as an entries file could name anything.
  for (u32 i = 0; i + 4 <= im.dataSize && i < 16; i += 4)
    an.extra.push_back(rd32(&im.image[im.textSize + i]));
  analyzeCode(an, im);
  (void)discoveryReport(an);
  (void)functionList(an);
  return 0;
}
