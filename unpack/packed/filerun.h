// What both run variants over files share.
#pragma once
#include "decoder.h"

// Writes a portion to the run's target (data mode; short write = 112) or
// applies it as an EA list (EA mode). An empty portion is neither written nor
// applied.
APIRET HandOnOutput(DECODERUN* r, int mode, const BYTE* pb, ULONG cb);
// The start of every run over files: its variant, no input taken yet, and
// its output at the start of the decoder's window, empty.
void BeginFileRun(DECODERUN* r, void* pVariant);
// The input of a run that reads its source file on its own thread.
struct FILEINPUT {
  BYTE abIn[INPUT_SLACK + INPUT_CHUNK];
  BOOL fEof;  // a read came back short: nothing follows
};
// Empties the input: at the start, and after the file was moved elsewhere.
void ResetFileInput(DECODERUN* r, FILEINPUT* in);
// Reads from hf until cbNeed bytes are unread. Bytes still unread move down
// before the buffer's data area, so a code or a header that straddles two
// reads is contiguous. 0, the read's error, or 23 when the input ends first.
APIRET FillFromFile(DECODERUN* r, HFILE hf, FILEINPUT* in, ULONG cbNeed);
// pfnNewMember of the file runs: the job's caller creates the next target.
USHORT JobNewMember(DECODERUN* r, PMEMBERHEADER pHeader, ULONG ulHeaderLen);
