// The single-thread run (real mode): one input buffer, the decoder's output
// window, everything on the calling thread.
#include <cstring>
#include <memory>

#include "decoder.h"
#include "filerun.h"

namespace {

struct REALVARIANT {
  BYTE abIn[INPUT_SLACK + INPUT_CHUNK];
  BOOL fEof;
};

// Bytes still unread move down before the buffer's data area, so a code or a
// header that straddles two reads is contiguous.
APIRET RealFill(DECODERUN* r, ULONG cbNeed) {
  REALVARIANT* v = (REALVARIANT*)r->pVariant;
  while ((ULONG)(r->pInEnd - r->pIn) < cbNeed) {
    if (v->fEof) return ERROR_CRC;  // the input ended inside a block
    ULONG cbLeft = (ULONG)(r->pInEnd - r->pIn);
    BYTE* pbData = v->abIn + INPUT_SLACK;
    memmove(pbData - cbLeft, r->pIn, cbLeft);
    ULONG cbRead = 0;
    APIRET rc = DosRead(r->pJob->hfSource, pbData, INPUT_CHUNK, &cbRead);
    if (rc) return rc;
    if (cbRead < INPUT_CHUNK) v->fEof = TRUE;
    r->pIn = pbData - cbLeft;
    r->pInEnd = pbData + cbRead;
    r->ulInEndPos += cbRead;
  }
  return NO_ERROR;
}

APIRET RealHandOn(DECODERUN* r) {
  APIRET rc = HandOnOutput(r, r->mode, r->pOut, r->cbOut);
  r->cbOut = 0;
  return rc;
}

APIRET RealFlush(DECODERUN* r) { return RealHandOn(r); }

APIRET RealEndBlock(DECODERUN* r, BOOL fRunEnds) { return RealHandOn(r); }

APIRET RealSwitch(DECODERUN* r, BOOL fNewMember) {
  if (fNewMember)
    if (APIRET rc = FinishTarget(&r->tgt, &r->pJob->cUnpacked)) return rc;
  r->cbOutLimit = r->mode == RUN_EA ? EA_BLOCK_MAX : OUTPUT_PORTION;
  return NO_ERROR;
}

}  // namespace

APIRET RealModeRun(DECODERUN* r) {
  std::unique_ptr<REALVARIANT> v(new (std::nothrow) REALVARIANT);
  if (!v) return ERROR_NOT_ENOUGH_MEMORY;
  v->fEof = FALSE;
  r->pVariant = v.get();
  r->pIn = r->pInEnd = v->abIn + INPUT_SLACK;
  r->ulInEndPos = 0;
  r->fWindow = TRUE;
  r->pOut = r->abWindow;
  r->cbOut = 0;
  r->cbOutLimit = r->mode == RUN_EA ? EA_BLOCK_MAX : OUTPUT_PORTION;
  r->pfnFill = RealFill;
  r->pfnFlush = RealFlush;
  r->pfnEndBlock = RealEndBlock;
  r->pfnSwitch = RealSwitch;
  r->pfnNewMember = JobNewMember;
  APIRET rc = RunBlocks(r);
  if (rc == NO_ERROR) rc = FinishTarget(&r->tgt, &r->pJob->cUnpacked);
  r->pVariant = nullptr;
  return rc;
}
