// Installing a group of the control file and each of its files: where a file
// is looked for (DISK_n below the source directory, the source directory
// itself, or drive A:), the diskette prompts while it cannot be found, and
// its transfer into the group's directory on the target drive.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "instmode/instpriv.h"
#include "rirer/rirer.h"

#define OPEN_MODE_SOURCE (OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_SEQUENTIAL)
#define OPEN_MODE_TARGET \
  (OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_SEQUENTIAL | OPEN_FLAGS_NO_CACHE)

static MEMBERHEADER header;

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
static void TakeSourceEntry(PCSZ pszSource) {
  memset(&findSource, 0, sizeof findSource);
  HDIR hdir = HDIR_CREATE;
  USHORT cFound = 1;
  if (DosFindFirst2(pszSource, &hdir, FILE_NORMAL | FILE_READONLY | FILE_ARCHIVED, &findSource,
                    sizeof findSource, &cFound, 1, 0) == NO_ERROR) {
    DosFindClose(hdir);
    if (cFound == 1) return;
  }
  FILESTATUS fs;
  memset(&fs, 0, sizeof fs);
  if (DosQFileInfo(hfSource, FIL_STANDARD16, &fs, sizeof fs) == NO_ERROR) {
    findSource.fdateLastWrite = fs.fdateLastWrite;
    findSource.ftimeLastWrite = fs.ftimeLastWrite;
    findSource.attrFile = fs.attrFile;
  }
}

// Opens the source, prompting for its diskette while it is missing. Answers
// the open's last result.
static APIRET16 OpenSource(PSZ pszSource, PCSZ pszFlat, USHORT usDisk) {
  APIRET16 rc;
  DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);
  do {
    USHORT usAction = 0;
    rc = DosOpen2(pszSource, &hfSource, &usAction, 0, FILE_NORMAL,
                  OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, OPEN_MODE_SOURCE, nullptr,
                  0);
    if (!IsMissingDiskette(rc)) break;
    if (inst.fSourceDir && !inst.fFlatSource) {
      // No DISK_n directory: the images lie in the source directory itself,
      // for this file and every later one.
      inst.fFlatSource = TRUE;
      strcpy(pszSource, pszFlat);
    } else if (inst.fSilent) {
      inst.fPromptAllowed = FALSE;
    } else {
      DosBeep(1200, 130);
      ShowInstallScreen(usDisk == 0 ? MSG_INSERT_DISKETTE : MSG_INSERT_DISK_N, usDisk, pszSource);
      if (!WaitForEnter()) inst.fPromptAllowed = FALSE;
      inst.fBoxNeeded = TRUE;
    }
  } while (exitLevel != LEVEL_INTERRUPTED && inst.fPromptAllowed);
  DosError(FERR_ENABLEHARDERR);
  return rc;
}

// The target of a file or member: the group's directory and the file's own
// name, or the part of the stored name after its last backslash, upper-cased
// and written to standard output; created without extended attributes, since
// this mode never probes the target. A failure is shown at level 2; the source
// is closed then unless a decoding run is still reading it.
static APIRET16 CreateInstallTarget(PCSZ pszTargetDir, PCSZ pszSource, PMEMBERHEADER pHeader,
                                    BOOL fCloseSource) {
  CHAR szStored[PACK_NAME_MAX + 1];
  PCSZ pszName = pszSource + DirPartLength(pszSource);
  if (pHeader) {
    memcpy(szStored, pHeader->file_name, PACK_NAME_MAX);
    szStored[PACK_NAME_MAX] = '\0';
    pszName = szStored + DirPartLength(szStored);
    if (!IsSafeStoredPart(pszName)) {
      ShowUnsafeName(szStored);
      if (fCloseSource) CloseSourceFile();
      return ERROR_INVALID_NAME;
    }
  }
  if (!JoinPath(szTargetName, pszTargetDir, pszName)) {
    ShowMessage(MSG_PATH_TOO_LONG, LEVEL_FILE_FAILED, nullptr, 0);
    if (fCloseSource) CloseSourceFile();
    return ERROR_FILENAME_EXCED_RANGE;
  }
  UpperCasePath(szTargetName);
  printf("%s\n", szTargetName);

  USHORT usAction = 0;
  APIRET16 rc = DosOpen2(szTargetName, &hfTarget, &usAction, 0, FILE_NORMAL,
                         OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                         OPEN_MODE_TARGET, nullptr, 0);
  if (rc != NO_ERROR) {
    if (fCloseSource) CloseSourceFile();
    ShowMessage(rc, LEVEL_FILE_FAILED, nullptr, 0);
  }
  return rc;
}

// The group directory of the packed file being expanded, for its later members.
static PCSZ pszRunTargetDir;

static USHORT InstallRunMember(PMEMBERHEADER pHeader, PHFILE phfTarget) {
  if (CreateInstallTarget(pszRunTargetDir, szCurrentSource, pHeader, FALSE) == NO_ERROR)
    *phfTarget = hfTarget;
  return exitLevel;
}

// One file of a group: from pszSource (or pszFlat) into pszTargetDir.
static void InstallFile(PSZ pszSource, PCSZ pszFlat, USHORT usDisk, PCSZ pszTargetDir) {
  APIRET16 rc = OpenSource(pszSource, pszFlat, usDisk);
  if (exitLevel == LEVEL_INTERRUPTED) {
    if (rc == NO_ERROR) DosClose(hfSource);
    return;
  }
  if (rc != NO_ERROR) {
    printf("%s\n", pszSource);
    ShowMessage(rc, LEVEL_FILE_FAILED, nullptr, 0);
    return;
  }
  fSourceOpen = TRUE;
  fMultiMember = FALSE;
  strcpy(szCurrentSource, pszSource);
  if (inst.fBoxNeeded && !inst.fSilent) {
    ShowInstallScreen(MSG_TRANSFERRING, 0, pszSource);
    inst.fBoxNeeded = FALSE;
  }

  USHORT usKind = KIND_PLAIN;
  ULONG ulHeaderLen = 0;
  memset(&header, 0, sizeof header);
  USHORT rcHeader = ReadMemberHeader(hfSource, &header, &usKind, &ulHeaderLen);
  if (rcHeader != 0) {
    ShowMessage(rcHeader, LEVEL_FILE_FAILED, nullptr, 0);
    CloseSourceFile();
    return;
  }

  if (CreateInstallTarget(pszTargetDir, pszSource, usKind == KIND_PACKED ? &header : nullptr,
                          TRUE) != NO_ERROR)
    return;
  if (usKind == KIND_PACKED) {
    // The members after the first one of a packed file go to the same
    // directory, named and created as this one.
    pszRunTargetDir = pszTargetDir;
    UnpackMember(szTargetName, &header, ulHeaderLen, InstallRunMember);
    CloseSourceFile();
  } else {
    TakeSourceEntry(pszSource);
    CopyPlainFile(pszSource, szTargetName);
  }
}

USHORT InstallGroup(const GROUPENTRY* pGroup) {
  CHAR szTargetDir[CCHMAXPATH];
  JoinPath(szTargetDir, inst.szTargetDrive, pGroup->targetDir);  // 2 + 63 characters fit
  AddBackslash(szTargetDir);
  // Upper-cased here too, for the members after the first of a packed file,
  // which the decoding run names below it.
  UpperCasePath(szTargetDir);

  CHAR szBase[CCHMAXPATH];
  if (inst.fSourceDir) {
    strcpy(szBase, inst.szSourceDir);
    AddBackslash(szBase);
  } else {
    strcpy(szBase, "A:\\");
  }

  USHORT usHighest = LEVEL_OK;
  BOOL fMatched = FALSE;
  for (USHORT i = 0; i < pGroup->fileCount; i++) {
    if (exitLevel == LEVEL_INTERRUPTED || exitLevel == LEVEL_FATAL || !inst.fPromptAllowed) break;
    FILERECORD rec;
    GroupRecord(&inst.ctl, pGroup, i, &rec);

    CHAR szDir[CCHMAXPATH], szSource[CCHMAXPATH], szFlat[CCHMAXPATH];
    strcpy(szDir, szBase);
    if (inst.fSourceDir && !inst.fFlatSource) {
      CHAR szDisk[16];
      snprintf(szDisk, sizeof szDisk, "DISK_%u\\", (unsigned)rec.diskNumber);
      if (!JoinPath(szDir, szBase, szDisk)) szDir[0] = '\0';
    }
    BOOL fFits = szDir[0] && JoinPath(szSource, szDir, rec.fileName) &&
                 JoinPath(szFlat, szBase, rec.fileName);
    NextStep(&usHighest);
    if (inst.fSingleFile && strcasecmp(rec.fileName, inst.szSingleFile) != 0) continue;
    if (!fFits) {
      ShowMessage(MSG_PATH_TOO_LONG, LEVEL_FILE_FAILED, nullptr, 0);
    } else {
      UpperCasePath(szSource);
      UpperCasePath(szFlat);
      InstallFile(szSource, szFlat, rec.diskNumber, szTargetDir);
    }
    if (inst.fSingleFile) {
      fMatched = TRUE;
      break;
    }
  }
  EndSteps(usHighest);
  if (inst.fSingleFile && !fMatched) ShowMessage(MSG_FILE_NOT_FOUND, LEVEL_NOT_FOUND, nullptr, 0);
  return exitLevel;
}
