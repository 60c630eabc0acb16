// What both run variants over files share.
#pragma once
#include "decoder.h"

// Writes a portion to the run's target (data mode; short write = 112) or
// applies it as an EA list (EA mode). An empty portion is neither written nor
// applied.
APIRET HandOnOutput(DECODERUN* r, int mode, const BYTE* pb, ULONG cb);
// pfnNewMember of the file runs: the job's caller creates the next target.
USHORT JobNewMember(DECODERUN* r, PMEMBERHEADER pHeader, ULONG ulHeaderLen);
