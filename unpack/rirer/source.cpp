// The loop over the files that match the source, the loop over the members of
// one packed file, and what happens to each member: its target name, the
// listing and header dump, and its expansion.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "rirer.h"

// Finds the files that match the source, walks the members of each and lists, dumps, tests, copies
// or expands them. Control runs from ProcessSourceSpec through ProcessSourceFile and the walk's
// callback to ProcessMember, which a decoding run also enters for the members it meets itself. The
// command's state ties these together: fMultiMember tells whether the source must stay open for
// further members, and fSourceOpen makes closing it twice harmless. Results travel in exitLevel,
// which NextStep and EndSteps gather to the highest level of the steps.
void CloseSourceFile(PRIRERCMD pCmd) {
  if (pCmd->fSourceOpen) DosClose(pCmd->hfSource);
  pCmd->fSourceOpen = FALSE;
}

void ProcessSourceSpec(PRIRERCMD pCmd) {
  HDIR hdir = HDIR_CREATE;
  USHORT cFound = 1;
  APIRET16 rc = DosFindFirst2(pCmd->szSourceSpec, &hdir, FILE_NORMAL, &pCmd->findSource,
                              sizeof pCmd->findSource, &cFound, 1, 0);
  if (rc != NO_ERROR || cFound == 0) {
    // A search that succeeds but returns no entry has no error code of its own, so it is shown as
    // file not found.
    ShowMessage(rc != NO_ERROR ? rc : ERROR_FILE_NOT_FOUND, LEVEL_NOT_FOUND, nullptr, 0);
    return;
  }
  USHORT usHighest = LEVEL_OK;
  do {
    // SourceMember only ever sets this flag, so it must be cleared for each file.
    pCmd->fMultiMember = FALSE;
    // The limit is CCHMAXPATH - 1, which leaves room for the null.
    if (pCmd->cchSourceDir + strlen(pCmd->findSource.achName) > CCHPATHLIMIT) {
      ShowMessage(MSG_PATH_TOO_LONG, LEVEL_FILE_FAILED, nullptr, 0);
    } else {
      // memcpy ends without a null; the strcpy that follows supplies it.
      memcpy(pCmd->szCurrentSource, pCmd->szSourceSpec, pCmd->cchSourceDir);
      strcpy(pCmd->szCurrentSource + pCmd->cchSourceDir, pCmd->findSource.achName);
      printf("%s\n", pCmd->szCurrentSource);
      NextStep(&usHighest);
      ProcessSourceFile(pCmd);
    }
    // Level 4 or Ctrl+C stops the remaining files; a level 2 failure costs only its own file.
    if (Interrupted() || exitLevel == LEVEL_FATAL) break;
    // The count is both input and output: it asks for one entry and returns the number found, so
    // it is set again before each search.
    cFound = 1;
    rc = DosFindNext16(hdir, &pCmd->findSource, sizeof pCmd->findSource, &cFound);
  } while (rc == NO_ERROR && cFound != 0);
  EndSteps(usHighest);
  DosFindClose(hdir);
}

// One member of the source file's walk: what the program does with it, and
// whether the member loop goes on to the next one.
typedef struct _SOURCEWALK {
  PRIRERCMD pCmd;
  USHORT usHighest;  // the highest level of the members so far
} SOURCEWALK;

// Called by the walk for each header; FALSE ends the walk.
static BOOL SourceMember(MEMBERWALK* w) {
  SOURCEWALK* psw = (SOURCEWALK*)w->pvCaller;
  PRIRERCMD pCmd = psw->pCmd;
  // Set before ProcessMember, because BuildTargetName reads the flag to choose its failure level
  // and clears it when the "/N:" name matches.
  if (!w->fLinked && w->header.next_file_offset != 0) pCmd->fMultiMember = TRUE;
  pCmd->usLastRunError = 0;
  // The return value is not needed, as the level is in exitLevel.
  ProcessMember(pCmd, TRUE, w->usKind, &w->header, w->ulHeaderLen, &pCmd->hfTarget);
  const SWITCHES* pSw = &pCmd->sw;
  // Going on needs a next member, no stop, and a reason. After a "/N:" match fMultiMember is off
  // and fNameFound on, so only a listing, a dump or a run that ended with 2 continues.
  BOOL fMore = w->header.next_file_offset != 0 && !Interrupted() && exitLevel != LEVEL_FATAL &&
               (pSw->fListOnly || pSw->fDumpHeaders || pCmd->fMultiMember ||
                pCmd->usLastRunError == 2 || (pSw->fNameOnly && !pCmd->fNameFound));
  if (!fMore) return FALSE;
  // Called only when another member follows; the last member's level stays in exitLevel for
  // EndSteps.
  NextStep(&psw->usHighest);
  // ProcessMember may have closed the source, and the walk must not read from a closed handle.
  return pCmd->fSourceOpen;
}

void WalkSourceMembers(PRIRERCMD pCmd, BOOL (*pfnMember)(MEMBERWALK* w), void* pvCaller) {
  MEMBERWALK walk;
  // Fields not set below start at zero.
  memset(&walk, 0, sizeof walk);
  walk.hfSource = pCmd->hfSource;
  walk.pfnMember = pfnMember;
  walk.pvCaller = pvCaller;
  APIRET rcWalk = WalkMembers(&walk);
  if (rcWalk != NO_ERROR) ShowMessage((USHORT)rcWalk, LEVEL_FILE_FAILED, nullptr, 0);
}

void ProcessSourceFile(PRIRERCMD pCmd) {
  USHORT usAction = 0;
  // Opens an existing file only, never creating one, and keeps others from writing to it while it
  // is read.
  APIRET16 rc = DosOpen2(pCmd->szCurrentSource, &pCmd->hfSource, &usAction, 0, FILE_NORMAL,
                         OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                         OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_SEQUENTIAL,
                         nullptr, 0);
  if (rc != NO_ERROR) {
    ShowMessage(rc, LEVEL_FILE_FAILED, nullptr, 0);
    return;
  }
  // Set only after a successful open, so that CloseSourceFile never closes a handle left from an
  // earlier file.
  pCmd->fSourceOpen = TRUE;
  SOURCEWALK state = {pCmd, LEVEL_OK};
  NextStep(&state.usHighest);
  WalkSourceMembers(pCmd, SourceMember, &state);
  EndSteps(state.usHighest);
  // "Not found" neither follows an interruption nor hides a worse failure.
  if (pCmd->sw.fNameOnly && !pCmd->fNameFound && !Interrupted()) {
    // ShowMessage stores level 1 even over a 2; EndSteps then restores the higher of the two.
    USHORT usHighest = exitLevel;
    ShowMessage(MSG_FILE_NOT_FOUND, LEVEL_NOT_FOUND, nullptr, 0);
    EndSteps(usHighest);
  }
  CloseSourceFile(pCmd);
}

// The part of a stored name after its last backslash.
static PCSZ NamePart(PCSZ psz) { return psz + DirPartLength(psz); }

// A part of a stored name that stays below the target directory: no ".."
// component, no drive, and a name at the end.
BOOL IsSafeStoredPart(PCSZ pszPart) {
  // A colon anywhere is refused, not just one after a drive letter.
  if (FindPathChar(pszPart, ":") >= 0) return FALSE;
  if (*NamePart(pszPart) == '\0') return FALSE;
  PCSZ p = pszPart;
  while (*p) {
    PCSZ pEnd = p;
    while (*pEnd && !IsPathSep(*pEnd)) pEnd += (IsLeadByte((UCHAR)*pEnd) && pEnd[1]) ? 2 : 1;
    // Only a whole component counts: "A\..\B" is refused, "..A" is not.
    if (pEnd - p == 2 && p[0] == '.' && p[1] == '.') return FALSE;
    // A lone "." is refused at the end, where a file name must stand; ".\A" passes.
    if (pEnd - p == 1 && p[0] == '.' && !*pEnd) return FALSE;
    p = *pEnd ? pEnd + 1 : pEnd;
  }
  return TRUE;
}

USHORT BuildTargetName(PRIRERCMD pCmd, USHORT usKind, PMEMBERHEADER pHeader, PBOOL pfMatched,
                       PBOOL pfUnsafe) {
  const SWITCHES* pSw = &pCmd->sw;
  // Level 4 ends the command; with several members level 2 lets the others follow.
  USHORT usLevel = pCmd->fMultiMember ? LEVEL_FILE_FAILED : LEVEL_FATAL;
  *pfMatched = FALSE;
  *pfUnsafe = FALSE;
  strcpy(pCmd->szTargetName, pCmd->szTargetSpec);
  size_t cchTarget = strlen(pCmd->szTargetName);
  if (usKind == KIND_PLAIN) {
    if (cchTarget + strlen(pCmd->findSource.achName) > CCHPATHLIMIT) {
      ShowMessage(MSG_PATH_TOO_LONG, LEVEL_FILE_FAILED, nullptr, 0);
      CloseSourceFile(pCmd);
      return exitLevel;
    }
    strcat(pCmd->szTargetName, pCmd->findSource.achName);
    return 0;
  }

  // The name field may be full with no null in it, hence the extra byte.
  CHAR szStored[PACK_NAME_MAX + 1];
  memcpy(szStored, pHeader->file_name, PACK_NAME_MAX);
  szStored[PACK_NAME_MAX] = '\0';
  PCSZ pszAdd = szStored;
  if (pSw->fTargetGiven) {
    // After a bare drive the stored name is added whole and without a separator: "C:" and "DIR\A"
    // give "C:DIR\A".
    BOOL fBareDrive = cchTarget > 0 && pCmd->szTargetName[cchTarget - 1] == ':' &&
                      !IsPathSep(LastPathChar(pCmd->szTargetName));
    if (!fBareDrive) {
      // LastPathChar keeps a trail byte that looks like a backslash from passing for a separator.
      // cchTarget grows with the string because the length check below relies on it.
      if (!IsPathSep(LastPathChar(pCmd->szTargetName)) && cchTarget < CCHPATHLIMIT) {
        strcat(pCmd->szTargetName, "\\");
        cchTarget++;
      }
      // With target "C:\OUT", the stored "\DIR\A" becomes "C:\OUT\DIR\A" under "/P" and "C:\OUT\A"
      // without it. A name such as "D:A" has no separator and is kept whole, so its colon makes it
      // unsafe.
      if (DirPartLength(szStored) == 0 || FindPathChar(szStored, "\\/") < 0)
        pszAdd = szStored;
      else if (pSw->fKeepPaths)
        pszAdd = IsPathSep(szStored[0]) ? szStored + 1 : szStored;
      else
        pszAdd = NamePart(szStored);
    }
    *pfUnsafe = !IsSafeStoredPart(pszAdd);
  }
  // Checked before strcat, which has no bound of its own.
  if (cchTarget + strlen(pszAdd) > CCHPATHLIMIT) {
    ShowMessage(MSG_PATH_TOO_LONG, usLevel, nullptr, 0);
    // A multi-member file stays open: the members after this one follow.
    if (!pCmd->fMultiMember) CloseSourceFile(pCmd);
    return exitLevel;
  }
  strcat(pCmd->szTargetName, pszAdd);
  if (pSw->fTargetGiven && DirPartLength(pCmd->szTargetName) == 0) {
    ShowMessage(MSG_SYNTAX, usLevel, nullptr, 0);
    return exitLevel;
  }
  // Only the part after the directory is compared, so "/N:A" matches "DIR\A". Clearing
  // fMultiMember ends the walk after this member.
  if (pSw->fNameOnly && SameNameIgnoringCase(NamePart(szStored), pSw->szName)) {
    pCmd->fNameFound = TRUE;
    pCmd->fMultiMember = FALSE;
    *pfMatched = TRUE;
  }
  return 0;
}

void FormatHeaderDump(PMEMBERHEADER pHeader, PSZ psz, size_t cb) {
  CHAR szName[PACK_NAME_MAX + 1];
  memcpy(szName, pHeader->file_name, PACK_NAME_MAX);
  szName[PACK_NAME_MAX] = '\0';
  size_t cch = (size_t)snprintf(psz, cb, "->pack_flag = 0x%x\n", (unsigned)pHeader->pack_flag);
  // Stops when the first line filled the buffer; a negative result, turned into a huge size_t,
  // ends here too.
  if (cch >= cb) return;
  psz += cch;
  cb -= cch;
  // Without the signature only the flag is shown, and no other field is interpreted.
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

// "/test": the member's "/show" line, left open for the verdict that the
// decoding (UnpackMember, or the run that met the member) gives it. A plain
// file is whole as it is.
static USHORT TestMember(PRIRERCMD pCmd, BOOL fFromOuter, USHORT usKind, PMEMBERHEADER pHeader,
                         ULONG ulHeaderLen, BOOL fMatched) {
  if (usKind == KIND_PLAIN) {
    printf("- %s  %lu not packed\n", pCmd->szTargetName, (unsigned long)pCmd->findSource.cbFile);
    return exitLevel;
  }
  // The line stays closed, which tells RunNewMember that the member is not taken.
  if (pCmd->sw.fNameOnly && !fMatched) return exitLevel;
  printf("->%s", pCmd->szTargetName);
  // Set before the decoding, as EndTestLine does nothing without it.
  pCmd->fTestLineOpen = TRUE;
  if (fFromOuter) UnpackMember(pCmd, pHeader, ulHeaderLen, nullptr, nullptr);
  return exitLevel;
}

USHORT ProcessMember(PRIRERCMD pCmd, BOOL fFromOuter, USHORT usKind, PMEMBERHEADER pHeader,
                     ULONG ulHeaderLen, PHFILE phfTarget) {
  const SWITCHES* pSw = &pCmd->sw;
  // Called for its effect: it puts back a level 3 that another store overwrote, so the next test
  // sees it.
  Interrupted();
  if (exitLevel != LEVEL_OK) return exitLevel;
  BOOL fMatched = FALSE, fUnsafe = FALSE;
  if (BuildTargetName(pCmd, usKind, pHeader, &fMatched, &fUnsafe) != 0) return exitLevel;

  if (pSw->fDumpHeaders) {
    CHAR achDump[2048];
    FormatHeaderDump(pHeader, achDump, sizeof achDump);
    fputs(achDump, stdout);
  }
  // Returns before CreateTarget, so a test creates no file.
  if (pSw->fTestOnly) return TestMember(pCmd, fFromOuter, usKind, pHeader, ulHeaderLen, fMatched);
  if (pSw->fListOnly && usKind == KIND_PACKED) {
    printf("->%s\n", pCmd->szTargetName);
    // With several members the source stays open for the next header.
    if (!pCmd->fMultiMember) CloseSourceFile(pCmd);
  } else if ((!pSw->fNameOnly && !pSw->fDumpHeaders) || (pSw->fNameOnly && fMatched)) {
    printf("- %s\n", pCmd->szTargetName);
  }
  if ((pSw->fListOnly && usKind == KIND_PLAIN) || (pSw->fDumpHeaders && !pCmd->fMultiMember))
    CloseSourceFile(pCmd);

  // For "/N:" a member that does not match is passed over at level 0, with *phfTarget untouched.
  BOOL fWrite =
      (!pSw->fListOnly && !pSw->fDumpHeaders && !pSw->fNameOnly) || (pSw->fNameOnly && fMatched);
  if (!fWrite) return exitLevel;
  // Tested only when writing, so listings and dumps still show such names.
  if (fUnsafe) {
    CHAR szStored[PACK_NAME_MAX + 1];
    memcpy(szStored, pHeader->file_name, PACK_NAME_MAX);
    szStored[PACK_NAME_MAX] = '\0';
    ShowUnsafeName(szStored);
    if (!pCmd->fMultiMember) CloseSourceFile(pCmd);
    return exitLevel;
  }
  if (CreateTarget(pCmd, pCmd->szTargetName, pCmd->szCurrentSource,
                   usKind == KIND_PACKED ? pHeader : nullptr, usKind) != 0)
    return exitLevel;
  // Inside a run the open target is handed back for that run to fill; starting UnpackMember here
  // would nest a second run.
  if (!fFromOuter) {
    *phfTarget = pCmd->hfTarget;
  } else if (usKind == KIND_PACKED) {
    UnpackMember(pCmd, pHeader, ulHeaderLen, nullptr, nullptr);
  } else {
    CopyPlainFile(pCmd, pCmd->szCurrentSource, pCmd->szTargetName);
  }
  return exitLevel;
}
