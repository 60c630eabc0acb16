// Decoding ahead: a run through the members of a version 2.0 file whose
// blocks worker threads decode side by side, while the run itself (the
// ordered side) creates, writes, finishes and counts the targets in member
// order. See ahead.cpp.
#pragma once
#include "decoder.h"

// The run's framing between blocks (run.cpp), which the workers follow as well.
// SkipPadding: to the next multiple of 4 counted from the run's first
// compressed byte, then over every zero double word (at least four bytes
// available after it). AtMemberHeader: the next four bytes are A5 96 FE FF.
APIRET SkipPadding(DECODERUN* r);
BOOL AtMemberHeader(const DECODERUN* r);

// What one worker holds, whatever the members: its output ring, the decoder
// run it decodes in, its input buffer and its records. The ring holds more
// than a member of a few megabytes, so that a worker whose member is decoded
// before the run has reached it can go on with the next one meanwhile.
#define AHEAD_RING_BYTES (6u << 20)
#define AHEAD_WORKER_BYTES (AHEAD_RING_BYTES + sizeof(DECODERUN) + 65536u)

// The run of a member that continues into the members after it, with
// job->cWorkers workers decoding ahead, on the calling thread. The source is
// positioned at the run's first compressed byte, as for the other variants.
APIRET AheadRun(DECODERUN* r);

// What the runs with workers did since the last look, for tests: runs,
// workers started, the blocks the ordered side took from them and those it
// decoded itself, and the most bytes the workers of one run allocated (at
// most cWorkers * AHEAD_WORKER_BYTES, whatever the members).
typedef struct _AHEADSTATS {
  ULONG cRuns;
  ULONG cWorkers;
  ULONG cBlocksTaken;
  ULONG cBlocksDecoded;
  ULONG cbAllocated;
} AHEADSTATS;
// Hands out the figures and starts them anew.
void TakeAheadStats(AHEADSTATS* pStats);
