// RIRER's command driver: start-up, the command line or the commands read from
// standard input, the switches, the checks of source and target, the counts.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "rirer.h"

// The layer calls the handler on a thread of its own. Its store to exitLevel
// can fall between a check and a store of the program's ("unless it is 3");
// the flag lets the program put the level back at its next look (Interrupted).
static std::atomic<bool> fCtrlC;

static VOID APIENTRY CtrlCHandler(USHORT usSigArg, USHORT usSigNum) {
  // The level first: the notice may wait while the program writes elsewhere.
  fCtrlC.store(true);
  __atomic_store_n(&exitLevel, (USHORT)LEVEL_INTERRUPTED, __ATOMIC_SEQ_CST);
  fputs("^C\n", stdout);
  DosSetSigHandler(nullptr, nullptr, nullptr, SIGA_ACKNOWLEDGE, usSigNum);
}

BOOL Interrupted(void) {
  if (fCtrlC.load()) exitLevel = LEVEL_INTERRUPTED;
  return exitLevel == LEVEL_INTERRUPTED;
}

USHORT SplitCommandLine(PSZ pszLine, PSZ* argv, USHORT usFirst) {
  USHORT argc = usFirst;
  PSZ pIn = pszLine, pOut = pszLine;
  for (;;) {
    while (*pIn == ' ' || *pIn == '\t' || *pIn == '\n' || *pIn == '\r') pIn++;
    if (!*pIn) break;
    PSZ pszArg = pOut;
    BOOL fQuoted = FALSE;
    while (*pIn && (fQuoted || (*pIn != ' ' && *pIn != '\t' && *pIn != '\n' && *pIn != '\r'))) {
      if (*pIn == '"')
        fQuoted = !fQuoted;
      else
        *pOut++ = *pIn;
      pIn++;
    }
    BOOL fEnd = *pIn == '\0';
    if (!fEnd) pIn++;
    *pOut++ = '\0';
    if (argc < MAXARGS) argv[argc] = pszArg;
    argc++;
    if (fEnd) break;
  }
  for (USHORT i = argc; i < MAXARGS; i++) argv[i] = nullptr;
  return argc;
}

static BOOL IsSwitchArg(PCSZ psz) { return psz[0] == '/'; }

static USHORT SyntaxError(void) {
  ShowMessage(MSG_SYNTAX, LEVEL_SYNTAX, nullptr, 0);
  return LEVEL_SYNTAX;
}

USHORT ParseSwitches(PSWITCHES pSw, PARGUMENTSET pArgs) {
  for (USHORT i = 2; i < pArgs->argc; i++) {
    PCSZ psz = pArgs->argv[i];
    BOOL fShowHeader = pSw->fListOnly || pSw->fDumpHeaders;
    // A test writes nothing: of the other switches only "/N:" means anything to it.
    BOOL fWritesNothing = fShowHeader || pSw->fTestOnly;
    if (strncasecmp(psz, "/N:", 3) == 0) {
      if (pSw->fNameOnly || fShowHeader || FindPathChar(psz + 3, "\\:") >= 0) return SyntaxError();
      pSw->fNameOnly = TRUE;
      strcpy(pSw->szName, psz + 3);
    } else if (strcasecmp(psz, "/P") == 0) {
      if (pSw->fKeepPaths || fWritesNothing) return SyntaxError();
      pSw->fKeepPaths = TRUE;
    } else if (strcasecmp(psz, "/C") == 0) {
      if (pSw->fCreateDirs || pSw->fListOnly || pSw->fTestOnly) return SyntaxError();
      pSw->fCreateDirs = TRUE;
    } else if (strcasecmp(psz, "/F") == 0) {
      if (pSw->fFailOnEas || fWritesNothing) return SyntaxError();
      pSw->fFailOnEas = TRUE;
    } else if (strcasecmp(psz, "/V") == 0) {
      if (pSw->fVerifyWrites || fWritesNothing) return SyntaxError();
      pSw->fVerifyWrites = TRUE;
    } else if (strcasecmp(psz, "/show") == 0) {
      if (i != 2) return SyntaxError();
      pSw->fListOnly = TRUE;
    } else if (strcasecmp(psz, "/test") == 0) {
      if (i != 2) return SyntaxError();
      pSw->fTestOnly = TRUE;
    } else if (strcmp(psz, "/header") == 0) {
      if (i != 2) return SyntaxError();
      pSw->fDumpHeaders = TRUE;
    } else if (i == 2 && !IsSwitchArg(psz)) {
      // the target: it must directly follow the source
      pSw->fTargetGiven = TRUE;
      pArgs->lastPositional = 2;
      continue;
    } else if (i == 7 && !IsSwitchArg(psz)) {
      continue;  // a non-switch in the last position is ignored
    } else {
      return SyntaxError();
    }
  }
  return 0;
}

static USHORT PathTooLong(USHORT usLevel) {
  ShowMessage(MSG_PATH_TOO_LONG, usLevel, nullptr, 0);
  return usLevel;
}

static USHORT AppendToSpec(PSZ psz, PCSZ pszTail) {
  if (strlen(psz) + strlen(pszTail) > CCHPATHLIMIT) return PathTooLong(LEVEL_FATAL);
  strcat(psz, pszTail);
  return 0;
}

// Checks the source (fTarget FALSE) or the target and completes it: "*" or
// "\*" after a source directory, "\" after a target directory.
static USHORT CheckPath(const RIRERCMD* pCmd, PSZ psz, BOOL fTarget) {
  if (psz[0] && !IsLeadByte((UCHAR)psz[0]) && psz[1] == ':') {
    CHAR chDrive = psz[0];
    if (chDrive >= 'a' && chDrive <= 'z') chDrive = (CHAR)(chDrive - 'a' + 'A');
    if (chDrive < 'A' || chDrive > 'Z' || !(pCmd->ulDriveMap & (1UL << (chDrive - 'A')))) {
      ShowMessage(MSG_INVALID_DRIVE, LEVEL_FATAL, nullptr, 0);
      return LEVEL_FATAL;
    }
    if (psz[2] == '\0') {
      if (fTarget) return 0;
      ShowMessage(MSG_PATH_NOT_FOUND, LEVEL_FATAL, nullptr, 0);
      return LEVEL_FATAL;
    }
  }
  if (IsPathSep(LastPathChar(psz))) return fTarget ? 0 : AppendToSpec(psz, "*");
  if (FindPathChar(psz + DirPartLength(psz), "*?") >= 0) {
    if (fTarget) return SyntaxError();
    return 0;
  }
  USHORT usAttr = 0;
  APIRET16 rc = DosQFileMode(psz, &usAttr, 0);
  if (!fTarget) {
    if (rc != NO_ERROR) {
      ShowMessage(rc, LEVEL_NOT_FOUND, nullptr, 0);
      return LEVEL_NOT_FOUND;
    }
    if (usAttr & (FILE_HIDDEN | FILE_SYSTEM)) {
      ShowMessage(MSG_FILE_NOT_FOUND, LEVEL_NOT_FOUND, nullptr, 0);
      return LEVEL_NOT_FOUND;
    }
    if (usAttr & FILE_DIRECTORY) return AppendToSpec(psz, "\\*");
    return 0;
  }
  if (rc == ERROR_FILE_NOT_FOUND) return SyntaxError();
  if (rc != NO_ERROR) {
    ShowMessage(rc, LEVEL_FATAL, nullptr, 0);
    return LEVEL_FATAL;
  }
  if (!(usAttr & FILE_DIRECTORY)) return SyntaxError();
  return AppendToSpec(psz, "\\");
}

void RunCommand(PRIRERCMD pCmd, PARGUMENTSET pArgs) {
  if (pArgs->argc < 2 || pArgs->argc > 8) {
    SyntaxError();
    return;
  }
  pArgs->lastPositional = 1;
  ULONG ulDisk = 0, ulMap = 0;
  if (DosQueryCurrentDisk(&ulDisk, &ulMap) == NO_ERROR) pCmd->ulDriveMap = ulMap;

  PSWITCHES pSw = &pCmd->sw;
  strcpy(pCmd->szSourceSpec, pArgs->argv[1]);
  pCmd->szTargetSpec[0] = '\0';
  if (ParseSwitches(pSw, pArgs) != 0) return;
  if (pSw->fTargetGiven) strcpy(pCmd->szTargetSpec, pArgs->argv[2]);

  BOOL fChecked = TRUE;
  if (!pSw->fCreateDirs) {
    if (CheckPath(pCmd, pCmd->szSourceSpec, FALSE) != 0)
      fChecked = FALSE;
    else if (pSw->fTargetGiven && CheckPath(pCmd, pCmd->szTargetSpec, TRUE) != 0)
      fChecked = FALSE;
  } else if (pSw->fTargetGiven) {
    // Unchecked targets still name a directory: the file names go below it.
    PSZ pszTarget = pCmd->szTargetSpec;
    CHAR chLast = LastPathChar(pszTarget);
    BOOL fBareDrive = pszTarget[0] && pszTarget[1] == ':' && pszTarget[2] == '\0';
    if (!IsPathSep(chLast) && !fBareDrive && AppendToSpec(pszTarget, "\\") != 0)
      fChecked = FALSE;
  }
  pCmd->cchSourceDir = DirPartLength(pCmd->szSourceSpec);
  pCmd->cchTargetDir = DirPartLength(pCmd->szTargetSpec);

  if (fChecked && exitLevel == LEVEL_OK) {
    if (pSw->fVerifyWrites) DosSetVerify(TRUE);
    ProcessSourceSpec(pCmd);
    if (pSw->fVerifyWrites) DosSetVerify(FALSE);
  }
  if (Interrupted() || exitLevel == LEVEL_SYNTAX || pSw->fListOnly || pSw->fDumpHeaders) return;
  if (pSw->fTestOnly)
    ShowTestedCount(pCmd);
  else
    ShowCounts(pCmd);
}

// One command line: the argument length check, the Ctrl+C handler around it,
// and the choice between installation mode and a normal command.
static void RunCommandLine(PARGUMENTSET pArgs, PFNINSTALLMODE pfnInstallMode) {
  USHORT cArgs = pArgs->argc < MAXARGS ? pArgs->argc : MAXARGS;
  for (USHORT i = 0; i < cArgs; i++) {
    if (i > 0 && strlen(pArgs->argv[i]) > CCHPATHLIMIT) {
      ShowMessage(MSG_PATH_TOO_LONG, LEVEL_FATAL, nullptr, 0);
      return;
    }
  }
  PFNSIGHANDLER pfnPrev = nullptr;
  USHORT fPrevAction = SIGA_KILL;
  BOOL fHandler = DosSetSigHandler(CtrlCHandler, &pfnPrev, &fPrevAction, SIGA_ACCEPT,
                                   SIG_CTRLC) == NO_ERROR;
  // Each command line has its own target, maybe on another file system: what
  // the last one learnt about extended attributes does not hold for it.
  RIRERCMD cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.eaSupport = EA_UNDETERMINED;
  if (pArgs->argc >= 2 && strcmp(pArgs->argv[1], "/KaVuRePoLyMix") == 0)
    pfnInstallMode(&cmd, pArgs->argc, pArgs->argv);
  else if (pArgs->argc >= 2 && pArgs->argv[1][0] == '/')
    SyntaxError();
  else
    RunCommand(&cmd, pArgs);
  if (fHandler) DosSetSigHandler(pfnPrev, nullptr, nullptr, fPrevAction, SIG_CTRLC);
}

static void StdinMode(PSZ pszProgram, PFNINSTALLMODE pfnInstallMode) {
  CHAR achLine[CCHLINEBUF];
  while (fgets(achLine, sizeof achLine, stdin)) {
    size_t cch = strlen(achLine);
    BOOL fTooLong = FALSE;
    if (cch == sizeof achLine - 1 && achLine[cch - 1] != '\n') {
      // A full buffer: the line may end right here (its line end, or the end
      // of input, comes next). Longer lines are refused, since a command cut
      // short could name another file than meant.
      int ch = getchar();
      if (ch == '\r') ch = getchar();
      if (ch != '\n' && ch != EOF) {
        fTooLong = TRUE;
        while ((ch = getchar()) != EOF && ch != '\n') {
        }
      }
    }
    if (fTooLong) {
      SyntaxError();
    } else {
      ARGUMENTSET args;
      memset(&args, 0, sizeof args);
      args.argv[0] = pszProgram;
      args.argc = SplitCommandLine(achLine, args.argv, 1);
      RunCommandLine(&args, pfnInstallMode);
    }
    fputs("\n", stdout);
    exitLevel = LEVEL_OK;
    fCtrlC.store(false);
  }
}

int RirerMain(int argc, char** argv, PFNINSTALLMODE pfnInstallMode) {
  exitLevel = LEVEL_OK;
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  BuildLeadByteTable();
  BindProgramMessages();

  if (argc < 2) {
    ShowMessage(MSG_SYNTAX, LEVEL_SYNTAX, nullptr, 0);
  } else if (argc == 2 && strcasecmp(argv[1], "/stdin") == 0) {
    StdinMode(argv[0], pfnInstallMode);
    return 0;
  } else {
    ARGUMENTSET args;
    memset(&args, 0, sizeof args);
    args.argc = (USHORT)(argc > 0xFFFF ? 0xFFFF : argc);
    for (int i = 0; i < argc && i < MAXARGS; i++) args.argv[i] = argv[i];
    RunCommandLine(&args, pfnInstallMode);
  }
  return exitLevel == LEVEL_SYNTAX ? LEVEL_FATAL : exitLevel;
}
