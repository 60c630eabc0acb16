// The single-thread run (real mode): one input buffer, the decoder's output
// window, everything on the calling thread.
#include <cstring>
#include <memory>

#include "decoder.h"
#include "filerun.h"

namespace {

APIRET RealFill(DECODERUN* r, ULONG cbNeed) {
  return FillFromFile(r, r->pJob->hfSource, (FILEINPUT*)r->pVariant, cbNeed);
}

APIRET RealHandOn(DECODERUN* r) {
  APIRET rc = HandOnOutput(r, r->mode, r->pOut, r->cbOut);
  // Cleared even when handing on failed; the error is still returned to the caller.
  r->cbOut = 0;
  return rc;
}

APIRET RealFlush(DECODERUN* r) { return RealHandOn(r); }

APIRET RealEndBlock(DECODERUN* r, BOOL fRunEnds) { return RealHandOn(r); }

APIRET RealSwitch(DECODERUN* r, BOOL fNewMember) {
  // The old target must be finished before JobNewMember runs, which RunBlocks calls after this
  // hook. A switch to the same member's EA block keeps the target open.
  if (fNewMember)
    if (APIRET rc = FinishTarget(&r->tgt, &r->pJob->cUnpacked)) return rc;
  r->cbOutLimit = r->mode == RUN_EA ? EA_BLOCK_MAX : OUTPUT_PORTION;
  return NO_ERROR;
}

}  // namespace

APIRET RealModeRun(DECODERUN* r) {
  std::unique_ptr<FILEINPUT> v(new (std::nothrow) FILEINPUT);
  if (!v) return ERROR_NOT_ENOUGH_MEMORY;
  BeginFileRun(r, v.get());
  ResetFileInput(r, v.get());
  r->cbOutLimit = r->mode == RUN_EA ? EA_BLOCK_MAX : OUTPUT_PORTION;
  r->pfnFill = RealFill;
  r->pfnFlush = RealFlush;
  r->pfnEndBlock = RealEndBlock;
  r->pfnSwitch = RealSwitch;
  r->pfnNewMember = JobNewMember;
  APIRET rc = RunBlocks(r);
  // Earlier targets were finished by RealSwitch, so only the last is left; after an error it is
  // not finished here.
  if (rc == NO_ERROR) rc = FinishTarget(&r->tgt, &r->pJob->cUnpacked);
  // The input buffer is freed on return, so the run must not keep a pointer to it.
  r->pVariant = nullptr;
  return rc;
}
