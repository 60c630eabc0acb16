// Extended-attribute lists as packed files carry them (16-bit FEALIST) and
// their hand-over to the file system in the 32-bit FEA2LIST form.
#include <cstdlib>
#include <cstring>

#include "decoder.h"

// Walks the entries of the list pb/cb, handing each one (its offset and
// size) to pfnEntry when there is one. FALSE when the list is not complete:
// its total length is not cb, or its entries do not fill it exactly.
static BOOL WalkFeaList(const BYTE* pb, ULONG cb, void (*pfnEntry)(void*, ULONG, ULONG),
                        void* pv) {
  if (cb < sizeof(ULONG)) return FALSE;
  ULONG cbList;
  memcpy(&cbList, pb, sizeof(cbList));
  if (cbList != cb) return FALSE;
  ULONG off = sizeof(ULONG);
  while (off < cb) {
    if (cb - off < sizeof(FEA)) return FALSE;
    FEA fea;
    memcpy(&fea, pb + off, sizeof(fea));
    ULONG cbEntry = FeaEntrySize(&fea);
    if (cb - off < cbEntry) return FALSE;
    if (pb[off + sizeof(FEA) + fea.cbName] != 0) return FALSE;  // the name's NUL
    if (pfnEntry) pfnEntry(pv, off, cbEntry);
    off += cbEntry;
  }
  return TRUE;
}

BOOL IsWellFormedFeaList(const BYTE* pb, ULONG cb) { return WalkFeaList(pb, cb, nullptr, nullptr); }

namespace {
// The FEA2LIST being built from a FEALIST.
struct WIDELIST {
  const BYTE* pb;     // the FEALIST
  BYTE* pbWide;
  ULONG offWide;
  FEA2* pLast;
};

// Each FEA2 entry is the FEA entry behind a 4-byte link, padded to 4 bytes.
void WidenEntry(void* pv, ULONG off, ULONG cbEntry) {
  WIDELIST* w = (WIDELIST*)pv;
  ULONG cbSlot = (sizeof(ULONG) + cbEntry + 3) & ~3UL;
  FEA2* p2 = (FEA2*)(w->pbWide + w->offWide);
  p2->oNextEntryOffset = cbSlot;
  memcpy(&p2->fEA, w->pb + off, cbEntry);  // fEA, cbName, cbValue, name, NUL, value
  w->pLast = p2;
  w->offWide += cbSlot;
}
}  // namespace

APIRET WriteEaList(HFILE hf, const BYTE* pb, ULONG cb, BOOL fDrop, PULONG pcbAccepted) {
  *pcbAccepted = 0;
  if (!IsWellFormedFeaList(pb, cb)) return ERROR_CRC;
  if (fDrop || cb == sizeof(ULONG)) {
    *pcbAccepted = cb;
    return NO_ERROR;
  }
  // An entry takes at least sizeof(FEA) + 1 bytes and widens by at most 7.
  ULONG cbWideMax = cb + 7 * ((cb - (ULONG)sizeof(ULONG)) / ((ULONG)sizeof(FEA) + 1));
  WIDELIST w = {pb, (BYTE*)calloc(1, cbWideMax), sizeof(ULONG), nullptr};
  if (!w.pbWide) return ERROR_NOT_ENOUGH_MEMORY;
  WalkFeaList(pb, cb, WidenEntry, &w);
  if (w.pLast) w.pLast->oNextEntryOffset = 0;
  ULONG cbListWide = w.offWide;
  memcpy(w.pbWide, &cbListWide, sizeof(ULONG));
  EAOP2 eaop;
  eaop.fpGEA2List = nullptr;
  eaop.fpFEA2List = (PFEA2LIST)w.pbWide;
  eaop.oError = 0;
  APIRET rc = DosSetFileInfo(hf, FIL_QUERYEASIZE, &eaop, sizeof(eaop));
  free(w.pbWide);
  if (rc) return rc;
  *pcbAccepted = cb;
  return NO_ERROR;
}
