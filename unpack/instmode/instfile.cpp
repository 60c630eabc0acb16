// Installing a group of the control file and each of its files: where a file
// is looked for (DISK_n below the source directory, the source directory
// itself, or drive A:), the diskette prompts while it cannot be found, and
// its transfer into the group's directory on the target drive.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "instmode/instpriv.h"

#define OPEN_MODE_SOURCE (OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_SEQUENTIAL)
#define OPEN_MODE_TARGET \
  (OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_SEQUENTIAL | OPEN_FLAGS_NO_CACHE)

// The answers of an open that mean "the diskette is not (yet) there".
static BOOL IsMissingDiskette(APIRET16 rc) {
  return rc == ERROR_OPEN_FAILED || rc == ERROR_NOT_READY || rc == ERROR_PATH_NOT_FOUND;
}

// psz + pszTail into pszOut (CCHMAXPATH bytes); FALSE when too long.
static BOOL JoinPath(PSZ pszOut, PCSZ psz, PCSZ pszTail) {
  if (strlen(psz) + strlen(pszTail) > CCHPATHLIMIT) return FALSE;
  strcpy(pszOut, psz);
  strcat(pszOut, pszTail);
  return TRUE;
}

// A drive alone ("C:") becomes its root, as a directory does its own path.
static void AddBackslash(PSZ psz) {
  size_t cch = strlen(psz);
  if (cch > 0 && !IsPathSep(LastPathChar(psz)) && cch < CCHPATHLIMIT) strcat(psz, "\\");
}

// The plain file's date, time and attributes for CopyPlainFile, from its
// directory entry (or the open file when the search fails).
static void TakeSourceEntry(PRIRERCMD pCmd, PCSZ pszSource) {
  memset(&pCmd->findSource, 0, sizeof pCmd->findSource);
  HDIR hdir = HDIR_CREATE;
  USHORT cFound = 1;
  if (DosFindFirst2(pszSource, &hdir, FILE_NORMAL | FILE_READONLY | FILE_ARCHIVED,
                    &pCmd->findSource, sizeof pCmd->findSource, &cFound, 1, 0) == NO_ERROR) {
    DosFindClose(hdir);
    if (cFound == 1) return;
  }
  FILESTATUS fs;
  memset(&fs, 0, sizeof fs);
  if (DosQFileInfo(pCmd->hfSource, FIL_STANDARD16, &fs, sizeof fs) == NO_ERROR) {
    pCmd->findSource.fdateLastWrite = fs.fdateLastWrite;
    pCmd->findSource.ftimeLastWrite = fs.ftimeLastWrite;
    pCmd->findSource.attrFile = fs.attrFile;
  }
}

// Opens the source, prompting for its diskette while it is missing. Answers
// the open's last result.
static APIRET16 OpenSource(PINSTALLSTATE pInst, PSZ pszSource, PCSZ pszFlat, USHORT usDisk) {
  PRIRERCMD pCmd = pInst->pCmd;
  APIRET16 rc;
  DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);
  do {
    USHORT usAction = 0;
    rc = DosOpen2(pszSource, &pCmd->hfSource, &usAction, 0, FILE_NORMAL,
                  OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, OPEN_MODE_SOURCE, nullptr,
                  0);
    if (!IsMissingDiskette(rc)) break;
    if (pInst->fSourceDir && !pInst->fFlatSource) {
      // No DISK_n directory: the images lie in the source directory itself,
      // for this file and every later one.
      pInst->fFlatSource = TRUE;
      strcpy(pszSource, pszFlat);
    } else if (pInst->fSilent) {
      pInst->fPromptAllowed = FALSE;
    } else {
      DosBeep(1200, 130);
      ShowInstallScreen(pInst, usDisk == 0 ? MSG_INSERT_DISKETTE : MSG_INSERT_DISK_N, usDisk,
                        pszSource);
      if (!WaitForEnter()) pInst->fPromptAllowed = FALSE;
      pInst->fBoxNeeded = TRUE;
    }
  } while (exitLevel != LEVEL_INTERRUPTED && pInst->fPromptAllowed);
  DosError(FERR_ENABLEHARDERR);
  return rc;
}

// The target of a file or member: the group's directory and the file's own
// name, or the part of the stored name after its last backslash, upper-cased
// and written to standard output; created without extended attributes, since
// this mode never probes the target. A failure is shown at level 2; the source
// is closed then unless a decoding run is still reading it.
static APIRET16 CreateInstallTarget(PRIRERCMD pCmd, PCSZ pszTargetDir, PCSZ pszSource,
                                    PMEMBERHEADER pHeader, BOOL fCloseSource) {
  CHAR szStored[PACK_NAME_MAX + 1];
  PCSZ pszName = pszSource + DirPartLength(pszSource);
  if (pHeader) {
    memcpy(szStored, pHeader->file_name, PACK_NAME_MAX);
    szStored[PACK_NAME_MAX] = '\0';
    pszName = szStored + DirPartLength(szStored);
    if (!IsSafeStoredPart(pszName)) {
      ShowUnsafeName(szStored);
      if (fCloseSource) CloseSourceFile(pCmd);
      return ERROR_INVALID_NAME;
    }
  }
  if (!JoinPath(pCmd->szTargetName, pszTargetDir, pszName)) {
    ShowMessage(MSG_PATH_TOO_LONG, LEVEL_FILE_FAILED, nullptr, 0);
    if (fCloseSource) CloseSourceFile(pCmd);
    return ERROR_FILENAME_EXCED_RANGE;
  }
  UpperCasePath(pCmd->szTargetName);
  printf("%s\n", pCmd->szTargetName);

  USHORT usAction = 0;
  APIRET16 rc = DosOpen2(pCmd->szTargetName, &pCmd->hfTarget, &usAction, 0, FILE_NORMAL,
                         OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                         OPEN_MODE_TARGET, nullptr, 0);
  if (rc != NO_ERROR) {
    if (fCloseSource) CloseSourceFile(pCmd);
    ShowMessage(rc, LEVEL_FILE_FAILED, nullptr, 0);
  }
  return rc;
}

// A later member of the packed file being expanded, into the same group
// directory (pvTargetDir).
static USHORT InstallRunMember(PRIRERCMD pCmd, PVOID pvTargetDir, PMEMBERHEADER pHeader,
                               PHFILE phfTarget) {
  if (CreateInstallTarget(pCmd, (PCSZ)pvTargetDir, pCmd->szCurrentSource, pHeader, FALSE) ==
      NO_ERROR)
    *phfTarget = pCmd->hfTarget;
  return exitLevel;
}

// The walk over the members of a group's file.
typedef struct _INSTALLWALK {
  PRIRERCMD pCmd;
  PCSZ pszSource;
  PCSZ pszTargetDir;
  USHORT usHighest;  // the highest level of the members so far
} INSTALLWALK;

// A member read by the walk: the file's first, or one that a decoding run did
// not reach (a member it could not decode, such as one that holds only
// extended attributes which this mode cannot apply, or one after a member
// that failed). Members the run meets are created by it (InstallRunMember).
static BOOL InstallWalkedMember(MEMBERWALK* w) {
  INSTALLWALK* piw = (INSTALLWALK*)w->pvCaller;
  PRIRERCMD pCmd = piw->pCmd;
  if (w->usKind != KIND_PACKED) {
    if (CreateInstallTarget(pCmd, piw->pszTargetDir, piw->pszSource, nullptr, TRUE) == NO_ERROR) {
      TakeSourceEntry(pCmd, piw->pszSource);
      CopyPlainFile(pCmd, piw->pszSource, pCmd->szTargetName);
    }
    return FALSE;
  }
  if (w->fLinked) NextStep(&piw->usHighest);
  if (CreateInstallTarget(pCmd, piw->pszTargetDir, piw->pszSource, &w->header, FALSE) == NO_ERROR)
    UnpackMember(pCmd, &w->header, w->ulHeaderLen, InstallRunMember, (PVOID)piw->pszTargetDir);
  return !Interrupted() && exitLevel != LEVEL_FATAL && pCmd->fSourceOpen;
}

// One file of a group: from pszSource (or pszFlat) into pszTargetDir.
static void InstallFile(PINSTALLSTATE pInst, PSZ pszSource, PCSZ pszFlat, USHORT usDisk,
                        PCSZ pszTargetDir) {
  PRIRERCMD pCmd = pInst->pCmd;
  APIRET16 rc = OpenSource(pInst, pszSource, pszFlat, usDisk);
  if (exitLevel == LEVEL_INTERRUPTED) {
    if (rc == NO_ERROR) DosClose(pCmd->hfSource);
    return;
  }
  if (rc != NO_ERROR) {
    printf("%s\n", pszSource);
    ShowMessage(rc, LEVEL_FILE_FAILED, nullptr, 0);
    return;
  }
  pCmd->fSourceOpen = TRUE;
  pCmd->fMultiMember = FALSE;
  strcpy(pCmd->szCurrentSource, pszSource);
  if (pInst->fBoxNeeded && !pInst->fSilent) {
    ShowInstallScreen(pInst, MSG_TRANSFERRING, 0, pszSource);
    pInst->fBoxNeeded = FALSE;
  }

  // Every member of a packed file goes to the same directory, named and
  // created as the first one.
  INSTALLWALK iw = {pCmd, pszSource, pszTargetDir, LEVEL_OK};
  WalkSourceMembers(pCmd, InstallWalkedMember, &iw);
  EndSteps(iw.usHighest);
  if (pCmd->fSourceOpen) CloseSourceFile(pCmd);
}

USHORT InstallGroup(PINSTALLSTATE pInst, const GROUPENTRY* pGroup) {
  CHAR szTargetDir[CCHMAXPATH];
  JoinPath(szTargetDir, pInst->szTargetDrive, pGroup->targetDir);  // 2 + 63 characters fit
  AddBackslash(szTargetDir);
  // Upper-cased here too, for the members after the first of a packed file,
  // which the decoding run names below it.
  UpperCasePath(szTargetDir);

  CHAR szBase[CCHMAXPATH];
  if (pInst->fSourceDir) {
    strcpy(szBase, pInst->szSourceDir);
    AddBackslash(szBase);
  } else {
    strcpy(szBase, "A:\\");
  }

  USHORT usHighest = LEVEL_OK;
  BOOL fMatched = FALSE;
  for (USHORT i = 0; i < pGroup->fileCount; i++) {
    if (exitLevel == LEVEL_INTERRUPTED || exitLevel == LEVEL_FATAL || !pInst->fPromptAllowed) break;
    FILERECORD rec;
    GroupRecord(&pInst->ctl, pGroup, i, &rec);

    CHAR szDir[CCHMAXPATH], szSource[CCHMAXPATH], szFlat[CCHMAXPATH];
    strcpy(szDir, szBase);
    if (pInst->fSourceDir && !pInst->fFlatSource) {
      CHAR szDisk[16];
      snprintf(szDisk, sizeof szDisk, "DISK_%u\\", (unsigned)rec.diskNumber);
      if (!JoinPath(szDir, szBase, szDisk)) szDir[0] = '\0';
    }
    BOOL fFits = szDir[0] && JoinPath(szSource, szDir, rec.fileName) &&
                 JoinPath(szFlat, szBase, rec.fileName);
    NextStep(&usHighest);
    if (pInst->fSingleFile && !SameNameIgnoringCase(rec.fileName, pInst->szSingleFile)) continue;
    if (!fFits) {
      ShowMessage(MSG_PATH_TOO_LONG, LEVEL_FILE_FAILED, nullptr, 0);
    } else {
      UpperCasePath(szSource);
      UpperCasePath(szFlat);
      InstallFile(pInst, szSource, szFlat, rec.diskNumber, szTargetDir);
    }
    if (pInst->fSingleFile) {
      fMatched = TRUE;
      break;
    }
  }
  EndSteps(usHighest);
  if (pInst->fSingleFile && !fMatched) ShowMessage(MSG_FILE_NOT_FOUND, LEVEL_NOT_FOUND, nullptr, 0);
  return exitLevel;
}
