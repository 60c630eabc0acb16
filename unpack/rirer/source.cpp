// The loop over the files that match the source, the loop over the members of
// one packed file, and what happens to each member: its target name, the
// listing and header dump, and its expansion.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "rirer.h"

BOOL fNameFound;
CHAR szCurrentSource[CCHMAXPATH];
USHORT cchSourceDir;
USHORT cchTargetDir;
FILEFINDBUF findSource;
BOOL fSourceOpen;

void CloseSourceFile(void) {
  if (fSourceOpen) DosClose(hfSource);
  fSourceOpen = FALSE;
}

void ProcessSourceSpec(void) {
  HDIR hdir = HDIR_CREATE;
  USHORT cFound = 1;
  APIRET16 rc = DosFindFirst2(szSourceSpec, &hdir, FILE_NORMAL, &findSource, sizeof findSource,
                              &cFound, 1, 0);
  if (rc != NO_ERROR || cFound == 0) {
    ShowMessage(rc != NO_ERROR ? rc : ERROR_FILE_NOT_FOUND, LEVEL_NOT_FOUND, nullptr, 0);
    return;
  }
  USHORT usHighest = LEVEL_OK;
  do {
    fMultiMember = FALSE;
    if (cchSourceDir + strlen(findSource.achName) > CCHPATHLIMIT) {
      ShowMessage(MSG_PATH_TOO_LONG, LEVEL_FILE_FAILED, nullptr, 0);
    } else {
      memcpy(szCurrentSource, szSourceSpec, cchSourceDir);
      strcpy(szCurrentSource + cchSourceDir, findSource.achName);
      printf("%s\n", szCurrentSource);
      NextStep(&usHighest);
      ProcessSourceFile();
    }
    if (Interrupted() || exitLevel == LEVEL_FATAL) break;
    cFound = 1;
    rc = DosFindNext16(hdir, &findSource, sizeof findSource, &cFound);
  } while (rc == NO_ERROR && cFound != 0);
  EndSteps(usHighest);
  DosFindClose(hdir);
}

// One member of the source file's walk: what the program does with it, and
// whether the member loop goes on to the next one.
static BOOL SourceMember(MEMBERWALK* w) {
  if (!w->fLinked && w->header.next_file_offset != 0) fMultiMember = TRUE;
  usLastRunError = 0;
  ProcessMember(TRUE, w->usKind, &w->header, w->ulHeaderLen, &hfTarget);
  BOOL fMore = w->header.next_file_offset != 0 && !Interrupted() && exitLevel != LEVEL_FATAL &&
               (sw.fListOnly || sw.fDumpHeaders || fMultiMember || usLastRunError == 2 ||
                (sw.fNameOnly && !fNameFound));
  if (!fMore) return FALSE;
  NextStep((PUSHORT)w->pvCaller);
  return fSourceOpen;
}

void ProcessSourceFile(void) {
  USHORT usAction = 0;
  APIRET16 rc = DosOpen2(szCurrentSource, &hfSource, &usAction, 0, FILE_NORMAL,
                         OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                         OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_SEQUENTIAL,
                         nullptr, 0);
  if (rc != NO_ERROR) {
    ShowMessage(rc, LEVEL_FILE_FAILED, nullptr, 0);
    return;
  }
  fSourceOpen = TRUE;
  USHORT usHighest = LEVEL_OK;
  NextStep(&usHighest);
  MEMBERWALK walk;
  memset(&walk, 0, sizeof walk);
  walk.hfSource = hfSource;
  walk.pfnMember = SourceMember;
  walk.pvCaller = &usHighest;
  APIRET rcWalk = WalkMembers(&walk);
  if (rcWalk != NO_ERROR) ShowMessage((USHORT)rcWalk, LEVEL_FILE_FAILED, nullptr, 0);
  EndSteps(usHighest);
  // "Not found" neither follows an interruption nor hides a worse failure.
  if (sw.fNameOnly && !fNameFound && !Interrupted()) {
    usHighest = exitLevel;
    ShowMessage(MSG_FILE_NOT_FOUND, LEVEL_NOT_FOUND, nullptr, 0);
    EndSteps(usHighest);
  }
  CloseSourceFile();
}

// The part of a stored name after its last backslash.
static PCSZ NamePart(PCSZ psz) { return psz + DirPartLength(psz); }

// A part of a stored name that stays below the target directory: no ".."
// component, no drive, and a name at the end.
BOOL IsSafeStoredPart(PCSZ pszPart) {
  if (FindPathChar(pszPart, ":") >= 0) return FALSE;
  if (*NamePart(pszPart) == '\0') return FALSE;
  PCSZ p = pszPart;
  while (*p) {
    PCSZ pEnd = p;
    while (*pEnd && !IsPathSep(*pEnd)) pEnd += (IsLeadByte((UCHAR)*pEnd) && pEnd[1]) ? 2 : 1;
    if (pEnd - p == 2 && p[0] == '.' && p[1] == '.') return FALSE;
    if (pEnd - p == 1 && p[0] == '.' && !*pEnd) return FALSE;
    p = *pEnd ? pEnd + 1 : pEnd;
  }
  return TRUE;
}

USHORT BuildTargetName(USHORT usKind, PMEMBERHEADER pHeader, PBOOL pfMatched, PBOOL pfUnsafe) {
  USHORT usLevel = fMultiMember ? LEVEL_FILE_FAILED : LEVEL_FATAL;
  *pfMatched = FALSE;
  *pfUnsafe = FALSE;
  strcpy(szTargetName, szTargetSpec);
  size_t cchTarget = strlen(szTargetName);
  if (usKind == KIND_PLAIN) {
    if (cchTarget + strlen(findSource.achName) > CCHPATHLIMIT) {
      ShowMessage(MSG_PATH_TOO_LONG, LEVEL_FILE_FAILED, nullptr, 0);
      CloseSourceFile();
      return exitLevel;
    }
    strcat(szTargetName, findSource.achName);
    return 0;
  }

  CHAR szStored[PACK_NAME_MAX + 1];
  memcpy(szStored, pHeader->file_name, PACK_NAME_MAX);
  szStored[PACK_NAME_MAX] = '\0';
  PCSZ pszAdd = szStored;
  if (sw.fTargetGiven) {
    BOOL fBareDrive = cchTarget > 0 && szTargetName[cchTarget - 1] == ':' &&
                      !IsPathSep(LastPathChar(szTargetName));
    if (!fBareDrive) {
      if (!IsPathSep(LastPathChar(szTargetName)) && cchTarget < CCHPATHLIMIT) {
        strcat(szTargetName, "\\");
        cchTarget++;
      }
      if (DirPartLength(szStored) == 0 || FindPathChar(szStored, "\\/") < 0)
        pszAdd = szStored;
      else if (sw.fKeepPaths)
        pszAdd = IsPathSep(szStored[0]) ? szStored + 1 : szStored;
      else
        pszAdd = NamePart(szStored);
    }
    *pfUnsafe = !IsSafeStoredPart(pszAdd);
  }
  if (cchTarget + strlen(pszAdd) > CCHPATHLIMIT) {
    ShowMessage(MSG_PATH_TOO_LONG, usLevel, nullptr, 0);
    // A multi-member file stays open: the members after this one follow.
    if (!fMultiMember) CloseSourceFile();
    return exitLevel;
  }
  strcat(szTargetName, pszAdd);
  if (sw.fTargetGiven && DirPartLength(szTargetName) == 0) {
    ShowMessage(MSG_SYNTAX, usLevel, nullptr, 0);
    return exitLevel;
  }
  if (sw.fNameOnly && strcasecmp(NamePart(szStored), sw.szName) == 0) {
    fNameFound = TRUE;
    fMultiMember = FALSE;
    *pfMatched = TRUE;
  }
  return 0;
}

void FormatHeaderDump(PMEMBERHEADER pHeader, PSZ psz, size_t cb) {
  CHAR szName[PACK_NAME_MAX + 1];
  memcpy(szName, pHeader->file_name, PACK_NAME_MAX);
  szName[PACK_NAME_MAX] = '\0';
  size_t cch = (size_t)snprintf(psz, cb, "->pack_flag = 0x%x\n", (unsigned)pHeader->pack_flag);
  if (cch >= cb) return;
  psz += cch;
  cb -= cch;
  if (pHeader->pack_flag != PACK_SIGNATURE) {
    snprintf(psz, cb, "\n");
  } else if (pHeader->ver == PACK_VER_13) {
    snprintf(psz, cb,
             "->ver = 1.3\n->date = 0x%x\n->time = 0x%x\n->attribute = 0x%x\n"
             "->ea_offset = 0x%x\n->flags = %d\n->file_name = %s\n\n",
             (unsigned)pHeader->date, (unsigned)pHeader->time, (unsigned)pHeader->attribute,
             (unsigned)pHeader->ea_offset, (int)pHeader->flags, szName);
  } else if (pHeader->ver == PACK_VER_20) {
    snprintf(psz, cb,
             "->ver = 2.0\n->date = 0x%x\n->time = 0x%x\n->attribute = 0x%x\n"
             "->flags = %d\n->ea_offset = 0x%x\n->file_size = %u\n"
             "->next_file_offset = 0x%x\n->filename_length = %d\n->file_name = %s\n\n",
             (unsigned)pHeader->date, (unsigned)pHeader->time, (unsigned)pHeader->attribute,
             (int)pHeader->flags, (unsigned)pHeader->ea_offset, (unsigned)pHeader->file_size,
             (unsigned)pHeader->next_file_offset, (int)pHeader->filename_length, szName);
  } else {
    snprintf(psz, cb,
             "->ver = 1.1, 1.2\n->date = 0x%x\n->time = 0x%x\n"
             "->attribute = 0x%x\n->file_name = %s\n\n",
             (unsigned)pHeader->date, (unsigned)pHeader->time, (unsigned)pHeader->attribute,
             szName);
  }
}

USHORT ProcessMember(BOOL fFromOuter, USHORT usKind, PMEMBERHEADER pHeader, ULONG ulHeaderLen,
                     PHFILE phfTarget) {
  Interrupted();
  if (exitLevel != LEVEL_OK) return exitLevel;
  BOOL fMatched = FALSE, fUnsafe = FALSE;
  if (BuildTargetName(usKind, pHeader, &fMatched, &fUnsafe) != 0) return exitLevel;

  if (sw.fDumpHeaders) {
    CHAR achDump[2048];
    FormatHeaderDump(pHeader, achDump, sizeof achDump);
    fputs(achDump, stdout);
  }
  if (sw.fListOnly && usKind == KIND_PACKED) {
    printf("->%s\n", szTargetName);
    if (!fMultiMember) CloseSourceFile();
  } else if ((!sw.fNameOnly && !sw.fDumpHeaders) || (sw.fNameOnly && fMatched)) {
    printf("- %s\n", szTargetName);
  }
  if ((sw.fListOnly && usKind == KIND_PLAIN) || (sw.fDumpHeaders && !fMultiMember))
    CloseSourceFile();

  BOOL fWrite = (!sw.fListOnly && !sw.fDumpHeaders && !sw.fNameOnly) || (sw.fNameOnly && fMatched);
  if (!fWrite) return exitLevel;
  if (fUnsafe) {
    CHAR szStored[PACK_NAME_MAX + 1];
    memcpy(szStored, pHeader->file_name, PACK_NAME_MAX);
    szStored[PACK_NAME_MAX] = '\0';
    ShowUnsafeName(szStored);
    if (!fMultiMember) CloseSourceFile();
    return exitLevel;
  }
  if (CreateTarget(szTargetName, szCurrentSource, usKind == KIND_PACKED ? pHeader : nullptr,
                   usKind) != 0)
    return exitLevel;
  if (!fFromOuter) {
    *phfTarget = hfTarget;
  } else if (usKind == KIND_PACKED) {
    UnpackMember(szTargetName, pHeader, ulHeaderLen, nullptr);
  } else {
    CopyPlainFile(szCurrentSource, szTargetName);
  }
  return exitLevel;
}
