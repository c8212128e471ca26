#pragma once
// The end of a frame on the card: two event queries used in turn keep the game thread at most
// two frames ahead of the graphics card. The device side is an interface so that the rotation
// and its once-only log lines are tested without a card.
#include "common.h"

namespace pica {

// Result codes as Direct3D gives them: 0 done, 1 (S_FALSE) not yet, negative a failure.
class FrameQueries {
 public:
  virtual ~FrameQueries() = default;
  virtual bool hasQuery(int slot) = 0;
  // Makes the event query of the slot.
  virtual s32 createQuery(int slot) = 0;
  // Asks whether the card has passed the query (GetData with no output).
  virtual s32 queryDone(int slot) = 0;
  virtual void endQuery(int slot) = 0;
  virtual void flush() = 0;
  virtual s32 removedReason() = 0;
  // Gives up the processor while waiting.
  virtual void yield() = 0;
};

struct FrameFence {
  int index = 0;
  bool lostReported = false;
  bool noQueryReported = false;

  // Waits for the query issued two frames ago (making it on the first two frames), ends it
  // anew and flushes.
  void endFrame(FrameQueries& card);
};

}  // namespace pica
