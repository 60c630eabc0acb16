// Expanding one member into its target file, and finishing target files.
#include <cstring>
#include <memory>

#include "decoder.h"
#include "filerun.h"

void FinishTarget(RUNTARGET* pt, USHORT* pcUnpacked) {
  if (!pt->fOpen) return;
  // Only the last-write stamp is set; zero fields leave the others unchanged.
  FILESTATUS3 fs;
  memset(&fs, 0, sizeof(fs));
  memcpy(&fs.fdateLastWrite, &pt->date, sizeof(USHORT));
  memcpy(&fs.ftimeLastWrite, &pt->time, sizeof(USHORT));
  DosSetFileInfo(pt->hf, FIL_STANDARD, &fs, sizeof(fs));
  DosClose(pt->hf);
  pt->fOpen = FALSE;
  DosSetFileMode(pt->szName, pt->attribute, 0);
  (*pcUnpacked)++;
}

APIRET HandOnOutput(RUNTARGET* pt, int mode, const BYTE* pb, ULONG cb) {
  if (cb == 0) return NO_ERROR;
  ULONG cbDone = 0;
  APIRET rc = mode == RUN_EA ? WriteEaList(pt->hf, pb, cb, &cbDone)
                             : DosWrite(pt->hf, pb, cb, &cbDone);
  if (rc) return rc;
  return cbDone < cb ? ERROR_DISK_FULL : NO_ERROR;
}

static void TakeTarget(RUNTARGET* pt, HFILE hf, const MEMBERHEADER* pHeader, PCSZ pszName) {
  pt->hf = hf;
  pt->fOpen = TRUE;
  pt->date = pHeader->date;
  pt->time = pHeader->time;
  pt->attribute = pHeader->attribute;
  strncpy(pt->szName, pszName, CCHMAXPATH - 1);
  pt->szName[CCHMAXPATH - 1] = 0;
}

USHORT FileNewMember(DECODERUN* r, PMEMBERHEADER pHeader, ULONG ulHeaderLen) {
  HFILE hf = NULLHANDLE;
  USHORT usLevel = ProcessMember(FALSE, KIND_PACKED, pHeader, ulHeaderLen, &hf);
  if (usLevel) return usLevel;
  if (hf == NULLHANDLE) return LEVEL_FILE_FAILED;
  TakeTarget(&r->tgt, hf, pHeader, szTargetName);
  return 0;
}

static APIRET RunVariant(DECODERUN* r) { return fRealMode ? RealModeRun(r) : ThreadedRun(r); }

void UnpackMember(PCSZ pszTargetName, PMEMBERHEADER pHeader, ULONG ulHeaderLen) {
  usLastRunError = 0;
  std::unique_ptr<DECODERUN> r(new (std::nothrow) DECODERUN());
  if (!r) {
    DosClose(hfTarget);
    DosDelete(pszTargetName);
    hfTarget = NULLHANDLE;
    usLastRunError = ERROR_NOT_ENOUGH_MEMORY;
    ShowMessage(ERROR_NOT_ENOUGH_MEMORY, LEVEL_FATAL, nullptr, 0);
    return;
  }
  TakeTarget(&r->tgt, hfTarget, pHeader, pszTargetName);
  r->hfSource = hfSource;
  TakeMemberFields(r.get(), pHeader);
  r->fNameOnly = fNameOnly;
  r->cUnpacked = cFilesUnpacked;

  // Where the member starts decides its first block. A member reached by
  // seeking into a version 2.0 stream (its header not at offset 0) with
  // file_size 0 begins with its EA block, as it would inside a run.
  ULONG ulPos = 0;
  DosSetFilePtr(hfSource, 0, FILE_CURRENT, &ulPos);
  BOOL fFirstOfFile = ulPos == ulHeaderLen;
  BOOL fDecode = TRUE;
  APIRET rc = NO_ERROR;
  r->mode = RUN_DATA;
  if (pHeader->ea_offset == ulHeaderLen ||
      (pHeader->ver == PACK_VER_20 && !fFirstOfFile && pHeader->file_size == 0)) {
    if (eaSupport == EA_SUPPORTED) {
      r->mode = RUN_EA;
      if (pHeader->ea_offset == ulHeaderLen)
        rc = DosSetFilePtr(hfSource, (LONG)pHeader->ea_offset, FILE_BEGIN, &ulPos);
    } else {
      fDecode = FALSE;
    }
  }
  int modeStart = r->mode;
  BOOL fSecondPass = FALSE;
  if (!fDecode) {
    FinishTarget(&r->tgt, &r->cUnpacked);
  } else {
    if (!rc) rc = RunVariant(r.get());
    if (!rc && pHeader->ver != PACK_VER_20 && pHeader->ea_offset != 0 && modeStart == RUN_DATA &&
        eaSupport == EA_SUPPORTED) {
      // Versions 1.1 to 1.3 keep the EA block apart; it is applied to the
      // finished file in a second run, which counts the file again.
      fSecondPass = TRUE;
      rc = DosSetFilePtr(hfSource, (LONG)pHeader->ea_offset, FILE_BEGIN, &ulPos);
      if (!rc && (pHeader->attribute & FILE_READONLY))
        rc = DosSetFileMode(r->tgt.szName, pHeader->attribute & ~FILE_READONLY, 0);
      HFILE hf = NULLHANDLE;
      ULONG ulAction = 0;
      if (!rc)
        rc = DosOpen(r->tgt.szName, &hf, &ulAction, 0, FILE_NORMAL,
                     OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, 0x1111, nullptr);
      if (!rc) {
        r->tgt.hf = hf;
        r->tgt.fOpen = TRUE;
        rc = DosSetFilePtr(hf, 0, FILE_END, &ulPos);
      }
      if (!rc) {
        r->cUnpacked--;
        r->mode = RUN_EA;
        r->fLevelError = FALSE;
        rc = RunVariant(r.get());
      }
    }
  }
  cFilesUnpacked = r->cUnpacked;
  pHeader->next_file_offset = r->next_file_offset;
  hfTarget = NULLHANDLE;
  usLastRunError = (USHORT)rc;
  if (rc == NO_ERROR || r->fLevelError) return;  // ProcessMember has reported its failure
  if (r->tgt.fOpen) {
    DosClose(r->tgt.hf);
    r->tgt.fOpen = FALSE;
    DosDelete(r->tgt.szName);
  } else if (fSecondPass) {
    DosSetFileMode(r->tgt.szName, 0, 0);
    DosDelete(r->tgt.szName);
  }
  ShowMessage((USHORT)rc, LEVEL_FATAL, nullptr, 0);
}
