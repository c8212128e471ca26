/*
 * Ends a frame by waiting on the slot issued two calls earlier, then ending that query anew and
 * flushing.
 */
#include "win/d3d11/frame_fence.h"

namespace pica {

void FrameFence::endFrame(FrameQueries& card) {
  const int slot = index;
  index ^= 1;
  if (card.hasQuery(slot)) {
    s32 result;
    while ((result = card.queryDone(slot)) == 1) card.yield();
    // A failure also ends the loop, so a removed device does not keep the game thread spinning.
    if (result < 0 && !lostReported) {
      lostReported = true;
      logf("gpu: the card does not answer any more (%08X, removed because of %08X)", u32(result),
           u32(card.removedReason()));
    }
  } else {
    const s32 result = card.createQuery(slot);
    if (result < 0 && !noQueryReported) {
      noQueryReported = true;
      logf(
          "gpu: no event query (%08X, device state %08X): the game does not wait for the card at "
          "the end of a frame",
          u32(result), u32(card.removedReason()));
    }
  }
  // Asked again because createQuery may have failed just above.
  if (card.hasQuery(slot)) card.endQuery(slot);
  card.flush();
}

}  // namespace pica
