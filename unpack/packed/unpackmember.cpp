// Expanding one member into its target file, and finishing target files.
#include <cstring>
#include <memory>

#include "ahead.h"
#include "decoder.h"
#include "filerun.h"

APIRET FinishTarget(RUNTARGET* pt, USHORT* pcUnpacked) {
  if (!pt->fOpen) return NO_ERROR;
  if (pt->fNoFile) {
    pt->fOpen = FALSE;
    (*pcUnpacked)++;
    return NO_ERROR;
  }
  // Only the last-write stamp is set; zero fields leave the others unchanged.
  FILESTATUS3 fs;
  memset(&fs, 0, sizeof(fs));
  memcpy(&fs.fdateLastWrite, &pt->date, sizeof(USHORT));
  memcpy(&fs.ftimeLastWrite, &pt->time, sizeof(USHORT));
  APIRET rc = DosSetFileInfo(pt->hf, FIL_STANDARD, &fs, sizeof(fs));
  APIRET rcClose = CloseFile(pt->hf);
  pt->fOpen = FALSE;
  APIRET rcMode = DosSetFileMode(pt->szName, pt->attribute, 0);
  if (!rc) rc = rcClose;
  if (!rc) rc = rcMode;
  if (!rc) (*pcUnpacked)++;
  return rc;
}

void BeginFileRun(DECODERUN* r, void* pVariant) {
  r->pVariant = pVariant;
  r->ulInEndPos = 0;
  r->fWindow = TRUE;
  r->pOut = r->abWindow;
  r->cbOut = 0;
}

void ResetFileInput(DECODERUN* r, FILEINPUT* in) {
  in->fEof = FALSE;
  r->pIn = r->pInEnd = in->abIn + INPUT_SLACK;
}

APIRET FillFromFile(DECODERUN* r, HFILE hf, FILEINPUT* in, ULONG cbNeed) {
  while ((ULONG)(r->pInEnd - r->pIn) < cbNeed) {
    if (in->fEof) return ERROR_CRC;  // the input ended inside a block
    ULONG cbLeft = (ULONG)(r->pInEnd - r->pIn);
    BYTE* pbData = in->abIn + INPUT_SLACK;
    memmove(pbData - cbLeft, r->pIn, cbLeft);
    ULONG cbRead = 0;
    APIRET rc = DosRead(hf, pbData, INPUT_CHUNK, &cbRead);
    if (rc) return rc;
    if (cbRead < INPUT_CHUNK) in->fEof = TRUE;
    r->pIn = pbData - cbLeft;
    r->pInEnd = pbData + cbRead;
    r->ulInEndPos += cbRead;
  }
  return NO_ERROR;
}

APIRET HandOnOutput(DECODERUN* r, int mode, const BYTE* pb, ULONG cb) {
  if (cb == 0) return NO_ERROR;
  if (mode == RUN_DATA) r->tgt.cbData += cb;
  // A test takes what a target would: the data as they come, and an EA block
  // only as the complete list that WriteEaList requires.
  if (r->tgt.fNoFile) return mode == RUN_DATA || IsWellFormedFeaList(pb, cb) ? NO_ERROR : ERROR_CRC;
  ULONG cbDone = 0;
  APIRET rc = mode == RUN_EA
                  ? WriteEaList(r->tgt.hf, pb, cb, r->pJob->eaSupport == EA_UNSUPPORTED, &cbDone)
                  : DosWrite(r->tgt.hf, pb, cb, &cbDone);
  // A run that never probed its target (installation mode) learns here that
  // the file system keeps no extended attributes: the member is kept without
  // them, as a member that such a run does not decode is, and so are the
  // members after it.
  if (rc == ERROR_EAS_NOT_SUPPORTED && mode == RUN_EA && r->pJob->eaSupport == EA_UNDETERMINED) {
    r->pJob->eaSupport = EA_UNSUPPORTED;
    rc = NO_ERROR;
    cbDone = cb;
  }
  if (rc) return rc;
  return cbDone < cb ? ERROR_DISK_FULL : NO_ERROR;
}

static void TakeTarget(RUNTARGET* pt, const MEMBERJOB* job, HFILE hf,
                       const MEMBERHEADER* pHeader, PCSZ pszName) {
  pt->hf = job->fTestOnly ? NULLHANDLE : hf;
  pt->fOpen = TRUE;
  pt->fNoFile = job->fTestOnly;
  pt->cbData = 0;
  pt->date = pHeader->date;
  pt->time = pHeader->time;
  pt->attribute = pHeader->attribute;
  size_t cchName = strnlen(pszName, CCHMAXPATH - 1);
  memcpy(pt->szName, pszName, cchName);
  pt->szName[cchName] = 0;
}

USHORT JobNewMember(DECODERUN* r, PMEMBERHEADER pHeader, ULONG ulHeaderLen) {
  HFILE hf = NULLHANDLE;
  CHAR szName[CCHMAXPATH] = "";
  // The previous member is finished: its count is the caller's to take.
  r->pJob->cbData = r->tgt.cbData;
  USHORT usLevel = r->pJob->pfnNewMember(r->pJob, pHeader, ulHeaderLen, &hf, szName);
  if (usLevel) return usLevel;
  TakeTarget(&r->tgt, r->pJob, hf, pHeader, szName);
  return 0;
}

// A run that goes on into further members of a version 2.0 file has them
// decoded ahead when the caller lends workers; a member found by its name
// never runs on. The single-thread decoder is the real mode's: it stays.
static APIRET RunVariant(DECODERUN* r) {
  const MEMBERJOB* job = r->pJob;
  if (job->fSingleThread) return RealModeRun(r);
  if (job->cWorkers >= 2 && job->pszSource && !job->fNameOnly && r->ver == PACK_VER_20 &&
      r->next_file_offset != 0)
    return AheadRun(r);
  return ThreadedRun(r);
}

// Opens a finished target again, at its end, for the EA block that versions
// 1.1 to 1.3 keep apart (a read-only file has to be made writable first).
static APIRET ReopenTarget(RUNTARGET* pt, const MEMBERHEADER* pHeader) {
  APIRET rc = NO_ERROR;
  if (pHeader->attribute & FILE_READONLY)
    rc = DosSetFileMode(pt->szName, pHeader->attribute & ~FILE_READONLY, 0);
  HFILE hf = NULLHANDLE;
  ULONG ulAction = 0;
  if (!rc)
    rc = DosOpen(pt->szName, &hf, &ulAction, 0, FILE_NORMAL,
                 OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, 0x1111, nullptr);
  if (rc) return rc;
  pt->hf = hf;
  pt->fOpen = TRUE;
  ULONG ulPos = 0;
  return DosSetFilePtr(hf, 0, FILE_END, &ulPos);
}

APIRET UnpackMemberRun(MEMBERJOB* job, HFILE hfTarget, PCSZ pszTarget, PMEMBERHEADER pHeader,
                       ULONG ulHeaderLen) {
  job->fLevelError = FALSE;
  job->rcDelete = NO_ERROR;
  job->cbData = 0;
  std::unique_ptr<DECODERUN> r(NewDecodeRun());
  if (!r) {
    if (!job->fTestOnly) {
      CloseFile(hfTarget);
      job->rcDelete = DosDelete(pszTarget);
    }
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  r->pJob = job;
  TakeTarget(&r->tgt, job, hfTarget, pHeader, pszTarget);
  TakeMemberFields(r.get(), pHeader);
  r->fNameOnly = job->fNameOnly;

  // Where the member starts decides its first block. A member reached by
  // seeking into a version 2.0 stream (its header not at offset 0) with
  // file_size 0 begins with its EA block, as it would inside a run.
  ULONG ulPos = 0;
  DosSetFilePtr(job->hfSource, 0, FILE_CURRENT, &ulPos);
  BOOL fFirstOfFile = ulPos == ulHeaderLen;
  BOOL fDecode = TRUE;
  // A test checks every EA block, whatever file system a target would be on.
  BOOL fEas = job->fTestOnly || job->eaSupport == EA_SUPPORTED;
  APIRET rc = NO_ERROR;
  r->mode = RUN_DATA;
  if (pHeader->ea_offset == ulHeaderLen ||
      (pHeader->ver == PACK_VER_20 && !fFirstOfFile && pHeader->file_size == 0)) {
    if (fEas) {
      r->mode = RUN_EA;
      if (pHeader->ea_offset == ulHeaderLen)
        rc = DosSetFilePtr(job->hfSource, (LONG)pHeader->ea_offset, FILE_BEGIN, &ulPos);
    } else {
      fDecode = FALSE;
    }
  }
  int modeStart = r->mode;
  BOOL fSecondPass = FALSE;
  if (!fDecode) {
    rc = FinishTarget(&r->tgt, &job->cUnpacked);
  } else {
    if (!rc) rc = RunVariant(r.get());
    if (!rc && pHeader->ver != PACK_VER_20 && pHeader->ea_offset != 0 && modeStart == RUN_DATA &&
        fEas) {
      // Versions 1.1 to 1.3 keep the EA block apart; it is applied to the
      // finished file in a second run, which counts the file again.
      fSecondPass = TRUE;
      rc = DosSetFilePtr(job->hfSource, (LONG)pHeader->ea_offset, FILE_BEGIN, &ulPos);
      if (!rc && !job->fTestOnly) rc = ReopenTarget(&r->tgt, pHeader);
      if (!rc) {
        r->tgt.fOpen = TRUE;
        job->cUnpacked--;
        r->mode = RUN_EA;
        r->fLevelError = FALSE;
        rc = RunVariant(r.get());
      }
    }
  }
  pHeader->next_file_offset = r->next_file_offset;
  job->fLevelError = r->fLevelError;
  job->cbData = r->tgt.cbData;
  if (rc == NO_ERROR || r->fLevelError) return rc;  // the caller has reported its failure
  if (job->fTestOnly) return rc;                    // nothing to delete
  if (r->tgt.fOpen) {
    CloseFile(r->tgt.hf);
    r->tgt.fOpen = FALSE;
    job->rcDelete = DosDelete(r->tgt.szName);
  } else if (fSecondPass) {
    DosSetFileMode(r->tgt.szName, 0, 0);
    job->rcDelete = DosDelete(r->tgt.szName);
  }
  return rc;
}
