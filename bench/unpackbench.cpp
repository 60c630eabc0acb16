// UNPACKBENCH SOURCE TARGETDIR [single]: expands a packed file with the
// packed-file core and the smallest program side that serves it (targets
// named by the stored name's last component), for timing the decoder as a
// whole process, file to file.
#include <cstdio>
#include <cstring>

#include "unpack.h"

// Follows the chain of members in the source: ReadMemberHeader fetches a header, ProcessMember
// opens the target, UnpackMember fills it, and next_file_offset leads on. Failures travel through
// the global exitLevel, which ShowMessage sets and the loop resets before the next member. This
// directory must be complete, with its closing separator, before the loop starts, as ProcessMember
// appends the file name directly to it.
static CHAR szTargetDir[CCHMAXPATH];

void ShowMessage(USHORT usMsg, USHORT usLevel, PCSZ* apszInserts, USHORT cInserts) {
  fprintf(stderr, "UNPACKBENCH: message %u\n", usMsg);
  // A recorded interruption is kept. Any other level is overwritten by the newest message, even by
  // a lower one.
  if (exitLevel != LEVEL_INTERRUPTED) exitLevel = usLevel;
}

USHORT ProcessMember(BOOL fFromOuter, USHORT usKind, PMEMBERHEADER pHeader, ULONG ulHeaderLen,
                     PHFILE phfTarget) {
  // With an error pending no target is opened, and the nonzero result makes the loop skip
  // UnpackMember.
  if (exitLevel) return exitLevel;
  const char* pszName = strrchr(pHeader->file_name, '\\');
  pszName = pszName ? pszName + 1 : pHeader->file_name;
  if (strlen(szTargetDir) + strlen(pszName) >= CCHMAXPATH) {
    ShowMessage(1694, LEVEL_FILE_FAILED, nullptr, 0);
    return exitLevel;
  }
  strcpy(szTargetName, szTargetDir);
  strcat(szTargetName, pszName);
  ULONG ulAction = 0;
  APIRET rc = DosOpen(szTargetName, phfTarget, &ulAction, 0, FILE_NORMAL,
                      OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS, 0x1111, nullptr);
  if (rc) {
    ShowMessage((USHORT)rc, LEVEL_FILE_FAILED, nullptr, 0);
    return exitLevel;
  }
  return 0;
}

int main(int argc, char** argv) {
  // The longest directory accepted has CCHMAXPATH - 2 characters, which leaves one byte for the
  // separator added below and one for the NUL.
  if (argc < 3 || strlen(argv[2]) >= CCHMAXPATH - 1) {
    fprintf(stderr, "usage: UNPACKBENCH SOURCE TARGETDIR [single]\n");
    return 5;
  }
  strcpy(szTargetDir, argv[2]);
  size_t cch = strlen(szTargetDir);
  if (cch && szTargetDir[cch - 1] != '\\' && szTargetDir[cch - 1] != '/') strcat(szTargetDir, "\\");
  fRealMode = argc > 3 && strcmp(argv[3], "single") == 0;
  eaSupport = EA_UNSUPPORTED;
  fFirstHeader = TRUE;
  ULONG ulAction = 0;
  APIRET rc = DosOpen(argv[1], &hfSource, &ulAction, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x0120,
                      nullptr);
  if (rc) {
    ShowMessage((USHORT)rc, LEVEL_FILE_FAILED, nullptr, 0);
    return exitLevel;
  }
  MEMBERHEADER h;
  ULONG ulNext = 0;
  for (;;) {
    // The first header is read from where the open left the file pointer; later ones need a seek.
    if (!fFirstHeader) {
      ULONG ulPos;
      DosSetFilePtr(hfSource, (LONG)ulNext, FILE_BEGIN, &ulPos);
    }
    USHORT usKind = 0;
    ULONG ulLen = 0;
    if (ReadMemberHeader(hfSource, &h, &usKind, &ulLen) != 0) return exitLevel;
    if (usKind != KIND_PACKED) {
      fprintf(stderr, "UNPACKBENCH: not a packed file\n");
      return 2;
    }
    if (ProcessMember(TRUE, usKind, &h, ulLen, &hfTarget) == 0) UnpackMember(szTargetName, &h, ulLen);
    ulNext = h.next_file_offset;
    if (ulNext == 0 || exitLevel >= LEVEL_INTERRUPTED) break;
    // A nonzero offset alone does not continue the loop: the source must be multi-member, or the
    // last run must have ended with code 2.
    if (!fMultiMember && usLastRunError != 2) break;
    exitLevel = LEVEL_OK;
  }
  DosClose(hfSource);
  fprintf(stderr, "UNPACKBENCH: %u file(s) unpacked\n", cFilesUnpacked);
  return exitLevel;
}
