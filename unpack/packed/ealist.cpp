// Extended-attribute lists as packed files carry them (16-bit FEALIST) and
// their hand-over to the file system in the 32-bit FEA2LIST form.
#include <cstdlib>
#include <cstring>

#include "decoder.h"

BOOL IsWellFormedFeaList(const BYTE* pb, ULONG cb) {
  if (cb < sizeof(ULONG)) return FALSE;
  ULONG cbList;
  memcpy(&cbList, pb, sizeof(cbList));
  if (cbList != cb) return FALSE;
  ULONG off = sizeof(ULONG);
  while (off < cb) {
    if (cb - off < sizeof(FEA)) return FALSE;
    FEA fea;
    memcpy(&fea, pb + off, sizeof(fea));
    ULONG cbEntry = sizeof(FEA) + fea.cbName + 1 + fea.cbValue;
    if (cb - off < cbEntry) return FALSE;
    if (pb[off + sizeof(FEA) + fea.cbName] != 0) return FALSE;  // the name's NUL
    off += cbEntry;
  }
  return TRUE;
}

APIRET WriteEaList(HFILE hf, const BYTE* pb, ULONG cb, PULONG pcbAccepted) {
  *pcbAccepted = 0;
  if (!IsWellFormedFeaList(pb, cb)) return ERROR_CRC;
  if (eaSupport == EA_UNSUPPORTED || cb == sizeof(ULONG)) {
    *pcbAccepted = cb;
    return NO_ERROR;
  }
  // Each FEA2 entry is the FEA entry behind a 4-byte link, padded to 4 bytes.
  ULONG cbWide = sizeof(ULONG);
  for (ULONG off = sizeof(ULONG); off < cb;) {
    FEA fea;
    memcpy(&fea, pb + off, sizeof(fea));
    ULONG cbEntry = sizeof(FEA) + fea.cbName + 1 + fea.cbValue;
    cbWide += (sizeof(ULONG) + cbEntry + 3) & ~3UL;
    off += cbEntry;
  }
  BYTE* pbWide = (BYTE*)calloc(1, cbWide);
  if (!pbWide) return ERROR_NOT_ENOUGH_MEMORY;
  ULONG offWide = sizeof(ULONG);
  FEA2* pLast = nullptr;
  for (ULONG off = sizeof(ULONG); off < cb;) {
    FEA fea;
    memcpy(&fea, pb + off, sizeof(fea));
    ULONG cbEntry = sizeof(FEA) + fea.cbName + 1 + fea.cbValue;
    ULONG cbSlot = (sizeof(ULONG) + cbEntry + 3) & ~3UL;
    FEA2* p2 = (FEA2*)(pbWide + offWide);
    p2->oNextEntryOffset = cbSlot;
    memcpy(&p2->fEA, pb + off, cbEntry);  // fEA, cbName, cbValue, name, NUL, value
    pLast = p2;
    offWide += cbSlot;
    off += cbEntry;
  }
  if (pLast) pLast->oNextEntryOffset = 0;
  ULONG cbListWide = cbWide;
  memcpy(pbWide, &cbListWide, sizeof(ULONG));
  EAOP2 eaop;
  eaop.fpGEA2List = nullptr;
  eaop.fpFEA2List = (PFEA2LIST)pbWide;
  eaop.oError = 0;
  APIRET rc = DosSetFileInfo(hf, FIL_QUERYEASIZE, &eaop, sizeof(eaop));
  free(pbWide);
  if (rc) return rc;
  *pcbAccepted = cb;
  return NO_ERROR;
}
