// RIRER /KaVuRePoLyMix: installs a chain of file groups described by an
// installation control file, from numbered diskettes or a directory of their
// images. This file holds the command line, the control file and the chain.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "instmode/instpriv.h"
#include "rirer/rirer.h"

void UpperCasePath(PSZ psz) {
  // The country's case map, which leaves double-byte characters as they are.
  COUNTRYCODE cc = {0, 0};
  if (DosMapCase((ULONG)strlen(psz), &cc, psz) == NO_ERROR) return;
  for (size_t i = 0; psz[i];) {  // without it: a to z
    if (IsLeadByte((UCHAR)psz[i]) && psz[i + 1]) {
      i += 2;
      continue;
    }
    if (psz[i] >= 'a' && psz[i] <= 'z') psz[i] = (CHAR)(psz[i] - 'a' + 'A');
    i++;
  }
}

static BOOL HasDriveColon(PCSZ psz) {
  return psz[0] && !IsLeadByte((UCHAR)psz[0]) && psz[1] == ':';
}

static USHORT SyntaxError(void) {
  ShowMessage(MSG_SYNTAX, LEVEL_SYNTAX, nullptr, 0);
  return LEVEL_SYNTAX;
}

// The arguments after the mode switch: control file, [source directory],
// target drive, group code, [file name], ["/SE"], ["/V"].
static USHORT ParseInstallArgs(PINSTALLSTATE pInst, USHORT argc, PSZ* argv) {
  if (argc < 5 || argc > 9) return SyntaxError();
  USHORT i = 2;
  strcpy(pInst->szControlFile, argv[i++]);
  UpperCasePath(pInst->szControlFile);

  // A source directory comes first when the argument after it is the drive,
  // or when it is no drive itself.
  if ((i + 1 < argc && HasDriveColon(argv[i + 1])) || !HasDriveColon(argv[i])) {
    pInst->fSourceDir = TRUE;
    strcpy(pInst->szSourceDir, argv[i++]);
  }
  if (i >= argc || strlen(argv[i]) != 2 || !HasDriveColon(argv[i])) return SyntaxError();
  strcpy(pInst->szTargetDrive, argv[i++]);

  if (i >= argc || argv[i][0] == '\0') return SyntaxError();
  ULONG ulCode = 0;
  for (PCSZ p = argv[i]; *p; p++) {
    if (*p < '0' || *p > '9') return SyntaxError();
    if (ulCode <= 0xFFFF) ulCode = ulCode * 10 + (ULONG)(*p - '0');
  }
  i++;
  if (ulCode > 255) {
    ShowMessage(MSG_GROUP_TOO_HIGH, LEVEL_FATAL, nullptr, 0);
    return LEVEL_FATAL;
  }
  pInst->usGroupCode = (USHORT)ulCode;

  if (i < argc && argv[i][0] != '/') {
    pInst->fSingleFile = TRUE;
    strcpy(pInst->szSingleFile, argv[i++]);
  }
  for (; i < argc; i++) {
    if (strcmp(argv[i], "/SE") == 0 && !pInst->fSilent)
      pInst->fSilent = TRUE;
    else if (strcasecmp(argv[i], "/V") == 0 && !pInst->fVerify)
      pInst->fVerify = TRUE;
    else
      return SyntaxError();
  }
  return 0;
}

// Opens and reads the whole control file; 0 or the exit level of the error shown.
static USHORT ReadControlFile(PINSTALLSTATE pInst) {
  HFILE hf = NULLHANDLE;
  USHORT usAction = 0;
  APIRET16 rc = DosOpen2(pInst->szControlFile, &hf, &usAction, 0, FILE_NORMAL,
                         OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                         OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_SEQUENTIAL,
                         nullptr, 0);
  if (rc != NO_ERROR) {
    ShowMessage(rc, LEVEL_FATAL, nullptr, 0);
    return LEVEL_FATAL;
  }
  pInst->ctl.pb = (PBYTE)malloc(CTL_FILE_MAX);
  if (!pInst->ctl.pb) {
    DosClose(hf);
    ShowMessage(ERROR_NOT_ENOUGH_MEMORY, LEVEL_FATAL, nullptr, 0);
    return LEVEL_FATAL;
  }
  // Offsets in the file are 16-bit: nothing past the first 64 KB is reachable.
  ULONG cbTotal = 0;
  while (cbTotal < CTL_FILE_MAX) {
    ULONG cbRead = 0;
    APIRET rcRead = DosRead(hf, pInst->ctl.pb + cbTotal, CTL_FILE_MAX - cbTotal, &cbRead);
    if (rcRead != NO_ERROR) {
      DosClose(hf);
      ShowMessage((USHORT)rcRead, LEVEL_FATAL, nullptr, 0);
      return LEVEL_FATAL;
    }
    if (cbRead == 0) break;
    cbTotal += cbRead;
  }
  pInst->ctl.cb = cbTotal;
  DosClose(hf);
  return 0;
}

// Before the first screen: the title, the cursor saved and hidden, and the
// prompt colours for the display.
static void PrepareScreens(PINSTALLSTATE pInst) {
  ControlTitle(&pInst->ctl, pInst->szTitle, sizeof pInst->szTitle);
  VioGetCurType(&pInst->cursorSaved, 0);
  VIOCURSORINFO hidden = pInst->cursorSaved;
  hidden.attr = 0xFFFF;
  VioSetCurType(&hidden, 0);
  VIOCONFIGINFO config;
  memset(&config, 0, sizeof config);
  config.cb = sizeof config;
  BOOL fMono = VioGetConfig(0, &config, 0) == NO_ERROR &&
               (config.display == MONITOR_MONOCHROME || config.display == MONITOR_8503);
  pInst->bPromptAttr = fMono ? ATTR_PROMPT_MONO : ATTR_PROMPT_COLOR;
  pInst->fBoxNeeded = TRUE;
}

// The chain from the group code given: each group found is installed and
// names the next. A chain that comes back to a group installed already ends
// there (it would otherwise install the same files for ever).
static void RunGroupChain(PINSTALLSTATE pInst) {
  BOOL afDone[256];
  memset(afDone, 0, sizeof afDone);
  USHORT usCode = pInst->usGroupCode;
  do {
    GROUPENTRY group;
    if (!FindGroup(&pInst->ctl, usCode, &group)) {
      ShowMessage(MSG_GROUP_NOT_FOUND, LEVEL_FATAL, nullptr, 0);
      return;
    }
    afDone[usCode] = TRUE;
    USHORT usNext = pInst->fSingleFile ? 0 : group.nextGroup;
    USHORT usHighest = LEVEL_OK;
    if (group.fileCount != 0) {
      if (!GroupListInFile(&pInst->ctl, &group)) {
        ShowMessage(ERROR_INVALID_DATA, LEVEL_FATAL, nullptr, 0);
        return;
      }
      usHighest = InstallGroup(pInst, &group);
    }
    if (usHighest > exitLevel && exitLevel != LEVEL_INTERRUPTED) exitLevel = usHighest;
    if (afDone[usNext]) usNext = 0;
    usCode = usNext;
  } while (usCode != 0 && exitLevel != LEVEL_INTERRUPTED && exitLevel != LEVEL_FATAL);
}

void RunInstallMode(PRIRERCMD pCmd, USHORT argc, PSZ* argv) {
  INSTALLSTATE inst;
  memset(&inst, 0, sizeof inst);
  PINSTALLSTATE pInst = &inst;
  pInst->pCmd = pCmd;
  pInst->fPromptAllowed = TRUE;
  if (ParseInstallArgs(pInst, argc, argv) != 0) return;
  if (ReadControlFile(pInst) != 0) {
    free(pInst->ctl.pb);
    return;
  }
  if (!pInst->fSilent) PrepareScreens(pInst);
  if (pInst->fVerify) DosSetVerify(TRUE);

  RunGroupChain(pInst);

  if (pInst->fVerify) DosSetVerify(FALSE);
  if (exitLevel != LEVEL_INTERRUPTED) ShowCounts(pCmd);
  if (!pInst->fSilent) VioSetCurType(&pInst->cursorSaved, 0);
  free(pInst->ctl.pb);
}
