// What both run variants over files share.
#pragma once
#include "decoder.h"

// Writes a portion to the target (data mode; short write = 112) or applies it
// as an EA list (EA mode). An empty portion is neither written nor applied.
APIRET HandOnOutput(RUNTARGET* pt, int mode, const BYTE* pb, ULONG cb);
// pfnNewMember of the file runs: ProcessMember creates the next target.
USHORT FileNewMember(DECODERUN* r, PMEMBERHEADER pHeader, ULONG ulHeaderLen);
