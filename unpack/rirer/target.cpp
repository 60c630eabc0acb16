// Target files: whether the target file system keeps extended attributes and
// whether a file may be written without them, the creation of target files and
// their directories, the same-file test, and the copy of plain files.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "rirer.h"

#define CB_COPY_BUFFER 4096
#define CB_FEA_BUFFER 65536
#define CB_GEA_BUFFER 262
// One attribute with the longest name and value, in its one-entry list.
#define CB_FEA_ENTRY_MAX (4 + sizeof(FEA) + 255 + 1 + 65535)

#define OPEN_MODE_PROBE (OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE)
#define OPEN_MODE_TARGET \
  (OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_SEQUENTIAL | OPEN_FLAGS_NO_CACHE)
#define OPEN_FLAGS_CREATE (OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS)

// The probe list: one empty attribute named "@".
static const BYTE abProbeList[10] = {10, 0, 0, 0, 0, 1, 0, 0, '@', 0};

static BOOL IsVersion11(PMEMBERHEADER pHeader) {
  return pHeader->ver != PACK_VER_13 && pHeader->ver != PACK_VER_20;
}

static void CloseSourceUnlessMulti(PRIRERCMD pCmd) {
  if (!pCmd->fMultiMember) CloseSourceFile(pCmd);
}

BOOL SameFileTest(PCSZ pszSource, PCSZ pszTarget) {
  if (!SameNameIgnoringCase(pszSource + DirPartLength(pszSource), pszTarget + DirPartLength(pszTarget)))
    return FALSE;
  CHAR szFullSource[CCHMAXPATH], szFullTarget[CCHMAXPATH];
  if (DosQPathInfo(pszSource, FIL_QUERYFULLNAME16, (PBYTE)szFullSource, sizeof szFullSource, 0) !=
          NO_ERROR ||
      DosQPathInfo(pszTarget, FIL_QUERYFULLNAME16, (PBYTE)szFullTarget, sizeof szFullTarget, 0) !=
          NO_ERROR)
    return FALSE;
  if (!SameNameIgnoringCase(szFullSource, szFullTarget)) return FALSE;
  ShowMessage(MSG_COPY_ONTO_ITSELF, LEVEL_FATAL, nullptr, 0);
  return TRUE;
}

void MakeTargetDirs(PCSZ pszTarget) {
  CHAR szDir[CCHMAXPATH];
  size_t cch = strlen(pszTarget);
  if (cch >= sizeof szDir) return;
  for (size_t i = 0; i < cch;) {
    if (IsLeadByte((UCHAR)pszTarget[i]) && pszTarget[i + 1]) {
      i += 2;
      continue;
    }
    if (IsPathSep(pszTarget[i]) && i > 0 && pszTarget[i - 1] != ':') {
      memcpy(szDir, pszTarget, i);
      szDir[i] = '\0';
      DosMkdir(szDir, 0);
    }
    i++;
  }
}

// Creates the target as DosOpen2 does, with its directories made first under
// /P. The directories of a tree's targets are mostly there already (the
// member before made them): the target is tried first, and only when that
// fails are the directories made, so that a failed target leaves them as
// making them first would have. Only a missing directory on the way (3) makes
// the target worth a second try; any other failure was not for want of a
// directory, and is the answer.
static APIRET16 OpenTarget(PRIRERCMD pCmd, PCSZ pszTarget, PHFILE phf, ULONG ulMode,
                           PEAOP peaop) {
  USHORT usAction = 0;
  APIRET16 rc = DosOpen2(pszTarget, phf, &usAction, 0, FILE_NORMAL, OPEN_FLAGS_CREATE, ulMode,
                         peaop, 0);
  if (rc == NO_ERROR || !pCmd->sw.fCreateDirs) return rc;
  MakeTargetDirs(pszTarget);
  if (rc != ERROR_PATH_NOT_FOUND) return rc;
  return DosOpen2(pszTarget, phf, &usAction, 0, FILE_NORMAL, OPEN_FLAGS_CREATE, ulMode, peaop, 0);
}

// Creates the target with the probe list; the first answer decides the EA
// support state. 0, or the exit level of a failure shown.
static USHORT ProbeEaSupport(PRIRERCMD pCmd, PCSZ pszTarget, PCSZ pszSource) {
  EAOP eaop = {nullptr, (PFEALIST)abProbeList, 0};
  HFILE hf = 0;
  APIRET16 rc = OpenTarget(pCmd, pszTarget, &hf, OPEN_MODE_PROBE, &eaop);
  if (rc == ERROR_EAS_NOT_SUPPORTED || (pCmd->fRealMode && rc == ERROR_INVALID_PARAMETER)) {
    pCmd->eaSupport = EA_UNSUPPORTED;
    return 0;
  }
  if (rc == NO_ERROR) {
    // The probe file goes again, so that its "@" never stays on the target
    // (the target is created anew right after this).
    CloseFile(hf);
    DosDelete(pszTarget);
    pCmd->eaSupport = EA_SUPPORTED;
    return 0;
  }
  if (!SameFileTest(pszSource, pszTarget)) ShowMessage(rc, LEVEL_FILE_FAILED, nullptr, 0);
  return exitLevel ? exitLevel : LEVEL_FILE_FAILED;
}

// The EAs cannot be kept: critical ones stop the file (282), others are
// dropped with a warning (284) that leaves the exit level as it was.
static USHORT RefuseOrDropEas(PRIRERCMD pCmd, BOOL fCritical) {
  if (fCritical) {
    ShowMessage(MSG_EAS_NOT_SUPPORTED, LEVEL_FILE_FAILED, nullptr, 0);
    CloseSourceUnlessMulti(pCmd);
    return LEVEL_FILE_FAILED;
  }
  USHORT usLevel = exitLevel;
  ShowMessage(MSG_EAS_DISCARDED, LEVEL_FILE_FAILED, nullptr, 0);
  if (!Interrupted()) exitLevel = usLevel;
  return 0;
}

// Whether any attribute of the open plain source is critical; 0 or an error.
static APIRET16 SourceHasCriticalEas(const RIRERCMD* pCmd, PBOOL pfCritical) {
  *pfCritical = FALSE;
  PBYTE pbList = (PBYTE)malloc(CB_FEA_BUFFER);
  if (!pbList) return ERROR_NOT_ENOUGH_MEMORY;
  ULONG cbRoom = CB_FEA_BUFFER;
  memcpy(pbList, &cbRoom, 4);
  EAOP eaop = {nullptr, (PFEALIST)pbList, 0};
  APIRET16 rc = DosQFileInfo(pCmd->hfSource, FIL_QUERYALLEAS16, &eaop, sizeof eaop);
  if (rc == NO_ERROR) {
    ULONG cbList;
    memcpy(&cbList, pbList, 4);
    if (cbList > CB_FEA_BUFFER) cbList = CB_FEA_BUFFER;
    for (ULONG off = 4; off + sizeof(FEA) <= cbList;) {
      PFEA pfea = (PFEA)(pbList + off);
      if (pfea->fEA & FEA_NEEDEA) *pfCritical = TRUE;
      off += FeaEntrySize(pfea);
    }
  }
  free(pbList);
  return rc;
}

// EA decision for a plain file onto a target without EAs; 0 lets the copy go on.
static USHORT DecidePlainFile(PRIRERCMD pCmd) {
  const SWITCHES* pSw = &pCmd->sw;
  FILESTATUS2 fs2;
  memset(&fs2, 0, sizeof fs2);
  APIRET16 rc = DosQFileInfo(pCmd->hfSource, FIL_QUERYEASIZE16, &fs2, sizeof fs2);
  BOOL fHasEas = FALSE;
  if (rc == NO_ERROR)
    fHasEas = fs2.cbList > 4;
  else if (pCmd->fRealMode && rc == ERROR_INVALID_LEVEL)
    fHasEas = FALSE;
  else if (pSw->fFailOnEas)
    fHasEas = FALSE;
  else {
    ShowMessage(rc, LEVEL_FILE_FAILED, nullptr, 0);
    CloseSourceFile(pCmd);
    return LEVEL_FILE_FAILED;
  }
  if (!fHasEas) return 0;
  if (pSw->fFailOnEas) return RefuseOrDropEas(pCmd, TRUE);
  BOOL fCritical = FALSE;
  rc = SourceHasCriticalEas(pCmd, &fCritical);
  if (rc != NO_ERROR) {
    ShowMessage(rc, LEVEL_FILE_FAILED, nullptr, 0);
    CloseSourceFile(pCmd);
    return LEVEL_FILE_FAILED;
  }
  return RefuseOrDropEas(pCmd, fCritical);
}

USHORT CreateTarget(PRIRERCMD pCmd, PCSZ pszTarget, PCSZ pszSource, PMEMBERHEADER pHeader,
                    USHORT usKind) {
  const SWITCHES* pSw = &pCmd->sw;
  // Creating the target truncates it: never when it is the source itself.
  if (SameFileTest(pszSource, pszTarget)) {
    CloseSourceUnlessMulti(pCmd);
    return exitLevel;
  }
  USHORT usLevel;
  if (usKind == KIND_PACKED) {
    BOOL fDecide = pHeader && !IsVersion11(pHeader) && (pSw->fFailOnEas || pHeader->ea_offset != 0);
    if (fDecide) {
      if (pCmd->eaSupport == EA_UNDETERMINED &&
          (usLevel = ProbeEaSupport(pCmd, pszTarget, pszSource)) != 0) {
        CloseSourceUnlessMulti(pCmd);
        return usLevel;
      }
      if (pCmd->eaSupport == EA_UNSUPPORTED && pHeader->ea_offset != 0 &&
          (usLevel = RefuseOrDropEas(pCmd, pHeader->flags & 1)) != 0)
        return usLevel;
    }
  } else {
    if (pCmd->eaSupport == EA_UNDETERMINED &&
        (usLevel = ProbeEaSupport(pCmd, pszTarget, pszSource)) != 0) {
      CloseSourceFile(pCmd);
      return usLevel;
    }
    if (pCmd->eaSupport == EA_UNSUPPORTED && (usLevel = DecidePlainFile(pCmd)) != 0) return usLevel;
  }

  APIRET16 rc = OpenTarget(pCmd, pszTarget, &pCmd->hfTarget, OPEN_MODE_TARGET, nullptr);
  if (rc != NO_ERROR) {
    CloseSourceUnlessMulti(pCmd);
    if (!SameFileTest(pszSource, pszTarget)) ShowMessage(rc, LEVEL_FILE_FAILED, nullptr, 0);
    return exitLevel ? exitLevel : LEVEL_FILE_FAILED;
  }
  return 0;
}

// Copies the source's attributes one by one; failures are not reported.
static void CopyPlainEas(PRIRERCMD pCmd) {
  FILESTATUS2 fs2;
  memset(&fs2, 0, sizeof fs2);
  if (DosQFileInfo(pCmd->hfSource, FIL_QUERYEASIZE16, &fs2, sizeof fs2) != NO_ERROR ||
      fs2.cbList <= 4)
    return;
  PBYTE pbFea = (PBYTE)malloc(CB_FEA_ENTRY_MAX);
  PBYTE pbGea = (PBYTE)malloc(CB_GEA_BUFFER);
  BYTE abDena[CB_GEA_BUFFER + 8];
  if (pbFea && pbGea) {
    for (ULONG ulEntry = 1;; ulEntry++) {
      ULONG cEntries = 1;
      HFILE hf = pCmd->hfSource;
      if (DosEnumAttribute(ENUMEA_REFTYPE_FHANDLE, &hf, ulEntry, abDena, sizeof abDena, &cEntries,
                           ENUMEA_LEVEL_NO_VALUE) != NO_ERROR ||
          cEntries == 0)
        break;
      PDENA1 pdena = (PDENA1)abDena;
      ULONG cbGea = pdena->cbName + 6u;
      memcpy(pbGea, &cbGea, 4);
      pbGea[4] = pdena->cbName;
      memcpy(pbGea + 5, pdena->szName, pdena->cbName + 1u);
      ULONG cbFea = pdena->cbName + (ULONG)pdena->cbValue + 9u;
      if (cbFea > CB_FEA_ENTRY_MAX) break;
      memcpy(pbFea, &cbFea, 4);
      EAOP eaop = {(PGEALIST)pbGea, (PFEALIST)pbFea, 0};
      if (DosQFileInfo(pCmd->hfSource, FIL_QUERYEASFROMLIST16, &eaop, sizeof eaop) != NO_ERROR)
        break;
      PFEA pfea = (PFEA)(pbFea + 4);
      cbFea = sizeof(ULONG) + FeaEntrySize(pfea);  // the list of this one entry
      if (cbFea > CB_FEA_ENTRY_MAX) break;
      memcpy(pbFea, &cbFea, 4);
      ULONG cbAccepted = 0;
      if (WriteEaList(pCmd->hfTarget, pbFea, cbFea, pCmd->eaSupport == EA_UNSUPPORTED,
                      &cbAccepted) != NO_ERROR ||
          cbAccepted < cbFea)
        break;
    }
  }
  free(pbFea);
  free(pbGea);
}

// A target that failed goes again; should it stay, that is said as well, at
// the level of the failure already shown.
static VOID RemoveFailedTarget(PRIRERCMD pCmd, PCSZ pszTarget, USHORT usLevel) {
  CloseFile(pCmd->hfTarget);
  APIRET rc = DosDelete(pszTarget);
  if (rc != NO_ERROR) ShowMessage((USHORT)rc, usLevel, nullptr, 0);
}

void CopyPlainFile(PRIRERCMD pCmd, PCSZ pszSource, PCSZ pszTarget) {
  PBYTE pbBuffer = (PBYTE)malloc(CB_COPY_BUFFER);
  if (!pbBuffer) {
    ShowMessage(MSG_NO_MEMORY, LEVEL_FATAL, nullptr, 0);
    CloseSourceFile(pCmd);
    RemoveFailedTarget(pCmd, pszTarget, LEVEL_FATAL);
    return;
  }
  APIRET rcRead = NO_ERROR, rcWrite = NO_ERROR;
  BOOL fShort = FALSE;
  for (;;) {
    ULONG cbRead = 0, cbWritten = 0;
    rcRead = DosRead(pCmd->hfSource, pbBuffer, CB_COPY_BUFFER, &cbRead);
    if (rcRead != NO_ERROR || cbRead == 0) break;
    rcWrite = DosWrite(pCmd->hfTarget, pbBuffer, cbRead, &cbWritten);
    // A full disk answers with a short write or, from some file systems, 112.
    if (rcWrite == ERROR_DISK_FULL || (rcWrite == NO_ERROR && cbWritten < cbRead)) {
      rcWrite = NO_ERROR;
      fShort = TRUE;
    }
    if (rcWrite != NO_ERROR || fShort) break;
  }
  BOOL fFailed = rcRead != NO_ERROR || rcWrite != NO_ERROR || fShort;
  if (!fFailed && pCmd->eaSupport == EA_SUPPORTED) CopyPlainEas(pCmd);
  CloseSourceFile(pCmd);
  if (fFailed) {
    USHORT usLevel = fShort ? LEVEL_FATAL : LEVEL_FILE_FAILED;
    if (fShort)
      ShowMessage(MSG_DISK_FULL, LEVEL_FATAL, nullptr, 0);
    else
      ShowMessage((USHORT)(rcRead != NO_ERROR ? rcRead : rcWrite), LEVEL_FILE_FAILED, nullptr, 0);
    RemoveFailedTarget(pCmd, pszTarget, usLevel);
  } else {
    pCmd->cFilesCopied++;
    FILESTATUS3 fs;
    memset(&fs, 0, sizeof fs);
    fs.fdateLastWrite = pCmd->findSource.fdateLastWrite;
    fs.ftimeLastWrite = pCmd->findSource.ftimeLastWrite;
    fs.attrFile = pCmd->findSource.attrFile;
    // The copy is whole; a date or attribute that cannot be set is said.
    APIRET rc = DosSetFileInfo(pCmd->hfTarget, FIL_STANDARD, &fs, sizeof fs);
    APIRET rcClose = CloseFile(pCmd->hfTarget);
    APIRET rcMode = DosSetFileMode(pszTarget, pCmd->findSource.attrFile, 0);
    if (!rc) rc = rcClose;
    if (!rc) rc = rcMode;
    if (rc) ShowMessage((USHORT)rc, LEVEL_FILE_FAILED, nullptr, 0);
  }
  free(pbBuffer);
}
