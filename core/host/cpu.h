#pragma once
// Processor facts and time-slice control for the worker pool. Names nothing of any OS.

namespace host {

struct ProcessorCounts {
  unsigned logical;  // logical processors this process may run on, at least 1
  unsigned cores;    // physical cores those belong to, at least 1
};

// Reads the process's affinity mask and the system's processor cores. When the mask cannot be
// read, every active processor counts, and cores = logical; likewise when the cores cannot be
// told apart.
ProcessorCounts processorCounts();

// Gives the rest of the time slice to another ready thread.
void yieldThread();

// Lowers the calling thread's priority below normal (background work that must not slow the
// game). A failure is ignored.
void lowerThreadPriority();

}  // namespace host
