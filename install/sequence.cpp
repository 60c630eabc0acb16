// The install sequence run by the worker thread.
#include "install.h"
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// True when the path ends with a backslash, not with a double-byte character
// whose trail byte has the backslash's value.
BOOL EndsWithBackslash(PCSZ pszPath) {
  size_t cch = strlen(pszPath);
  return cch > 0 && DbcsStrRChr(pszPath, '\\') == pszPath + cch - 1;
}

BOOL EqualsSlashX(PCSZ pszArg) {
  return pszArg[0] == '/' && (pszArg[1] == 'x' || pszArg[1] == 'X') && pszArg[2] == '\0';
}

// Session start data of the installation utility: a Presentation Manager
// program in a related child session that inherits our environment.
VOID FillStartData(STARTDATA* psd, PSZ pszUtility, PSZ pszArgs, PSZ pszQueue) {
  memset(psd, 0, sizeof *psd);
  psd->Length = 50;
  psd->Related = SSF_RELATED_CHILD;
  psd->FgBg = SSF_FGBG_FORE;
  psd->TraceOpt = SSF_TRACEOPT_NONE;
  psd->PgmTitle = NULL;
  psd->PgmName = pszUtility;
  psd->PgmInputs = (PBYTE)pszArgs;
  psd->TermQ = (PBYTE)pszQueue;
  psd->Environment = NULL;
  psd->InheritOpt = SSF_INHERTOPT_PARENT;
  psd->SessionType = SSF_TYPE_PM;
  psd->IconFile = NULL;
  psd->PgmHandle = 0;
  psd->PgmControl = SSF_CONTROL_SETPOS;
  psd->InitXPos = psd->InitYPos = psd->InitXSize = psd->InitYSize = 0;
}

// Wakes the main loop so that it sees fInstallDone: the dialog, and with it
// the timer that kept messages coming, is gone.
VOID FinishSequence() {
  fInstallDone.store(1);
  WinPostQueueMsg(hmqMain, WM_NULL, MPVOID, MPVOID);
}

// The C runtime that splits the string for the utility takes 2n backslashes
// before a double quote as n backslashes and the quote as a delimiter, and
// 2n + 1 as n backslashes and a literal quote. So every backslash of a run
// that ends the argument or stands before a quote is doubled, and a quote in
// the argument gets a backslash of its own; an argument ending in a single
// backslash thus gets exactly one more. Anything else is passed unchanged.
ULONG QuotedArgLength(PCSZ pszArg) {
  ULONG cch = 0;
  ULONG cSlashes = 0;
  for (PCSZ p = pszArg;; p++) {
    if (*p == '\\') {
      cSlashes++;
      continue;
    }
    if (*p == '"') cch += 2 * cSlashes + 2;
    else if (*p == '\0') cch += 2 * cSlashes;
    else cch += cSlashes + 1;
    cSlashes = 0;
    if (*p == '\0') break;
  }
  return cch;
}

PSZ AppendQuotedArg(PSZ p, PCSZ pszArg) {
  *p++ = '"';
  ULONG cSlashes = 0;
  for (PCSZ q = pszArg;; q++) {
    if (*q == '\\') {
      cSlashes++;
      continue;
    }
    BOOL fEscape = *q == '"' || *q == '\0';
    for (ULONG i = 0; i < (fEscape ? 2 * cSlashes : cSlashes); i++) *p++ = '\\';
    cSlashes = 0;
    if (*q == '\0') break;
    if (*q == '"') *p++ = '\\';
    *p++ = *q;
  }
  *p++ = '"';
  return p;
}

// The source directory is passed unquoted, as the utility expects it; only a
// directory whose name holds a blank is quoted, else it would arrive in pieces.
BOOL SourceDirNeedsQuotes(PCSZ pszSourceDir) {
  return strchr(pszSourceDir, ' ') != NULL || strchr(pszSourceDir, '\t') != NULL;
}

}  // namespace

ULONG UtilityArgsSize(PCSZ pszSourceDir, ULONG argc, PSZ* argv) {
  ULONG cb = (ULONG)strlen(pszSourceDir) + 7;
  if (SourceDirNeedsQuotes(pszSourceDir)) cb += 2;
  for (ULONG i = 1; i < argc; i++) {
    ULONG cbPlain = (ULONG)strlen(argv[i]) + 4;
    ULONG cbQuoted = QuotedArgLength(argv[i]) + 3;
    cb += cbQuoted > cbPlain ? cbQuoted : cbPlain;
  }
  return cb;
}

PSZ BuildUtilityArgs(PCSZ pszSourceDir, ULONG argc, PSZ* argv, BOOL fUnattended) {
  ULONG cb = UtilityArgsSize(pszSourceDir, argc, argv);
  PSZ pszArgs = (PSZ)calloc(cb, 1);
  if (!pszArgs) return NULL;
  PSZ p = pszArgs;
  if (SourceDirNeedsQuotes(pszSourceDir))
    p += sprintf(p, "\"/4=%s\"", pszSourceDir);
  else
    p += sprintf(p, "/4=%s", pszSourceDir);
  BOOL fSlashX = FALSE;
  for (ULONG i = 1; i < argc; i++) {
    *p++ = ' ';
    p = AppendQuotedArg(p, argv[i]);
    if (EqualsSlashX(argv[i])) fSlashX = TRUE;
  }
  if (fUnattended && !fSlashX) strcpy(p, " /x");
  return pszArgs;
}

ULONG WaitForSession(HQUEUE hq, ULONG idSession, PULONG pulResult) {
  BOOL fFound = FALSE;
  ULONG ulCode = 0;
  while (!fFound && ulCode == 0) {
    REQUESTDATA request;
    ULONG cbData = 0;
    PVOID pData = NULL;
    BYTE bPriority = 0;
    ulCode = DosReadQueue(hq, &request, &cbData, &pData, 0, DCWW_WAIT, &bPriority, 0);
    if (ulCode != NO_ERROR) break;
    ULONG ulNotice = pData ? *(PULONG)pData : 0;
    if (idSession != 0 && LOUSHORT(ulNotice) == idSession) {
      *pulResult = HIUSHORT(ulNotice);
      fFound = TRUE;
      idSession = 0;
    }
    ulCode = 0;
  }
  return ulCode;
}

USHORT MapWriteError(APIRET rc) {
  switch (rc) {
    case NO_ERROR: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return IERR_NOT_FOUND;
    case ERROR_SHARING_VIOLATION:
    case ERROR_SHARING_BUFFER_EXCEEDED:
    case ERROR_DRIVE_LOCKED: return IERR_FILE_IN_USE;
    case ERROR_DISK_FULL: return IERR_DISK_FULL;
    default: return IERR_COPY_FAILED;
  }
}

USHORT CreateWorkDir(PCSZ pszWorkDir) {
  APIRET rc = DosCreateDir(pszWorkDir, NULL);
  if (rc == NO_ERROR) return 0;
  if (rc != ERROR_ACCESS_DENIED) return IERR_CREATE_DIR;
  // The directory is there already. Everything the sequence writes into it is
  // run afterwards, so it is used again only when nobody but this user can
  // have put anything there: a real directory (no link), ours, writable by
  // nobody else.
  ULONG flTrust = 0;
  if (DosQueryPathTrust(pszWorkDir, &flTrust) != NO_ERROR || flTrust != 0) return IERR_CREATE_DIR;
  FILESTATUS3 fs;
  if (DosQueryPathInfo(pszWorkDir, FIL_STANDARD, &fs, sizeof fs) != NO_ERROR ||
      !(fs.attrFile & FILE_DIRECTORY))
    return IERR_CREATE_DIR;
  return 0;
}

VOID InstallThread(ULONG ulParam) {
  USHORT usCode = 0;
  CHAR szPrefix[CCH_PRODUCT_PREFIX];
  CHAR szDrive[CCH_DRIVE] = "";
  // Sized for what goes in: D:\INSTTEMP.ZQM, D:\INSTTEMP.ZQM\ZQMTUPCK.EXE and
  // \QUEUES\ZQMINITQ.QUE, each with its NUL.
  CHAR szWorkDir[16] = "";
  CHAR szUnpacker[29] = "";
  CHAR szPath[CCH_PATHBUF] = "";
  CHAR szQueue[21] = "";

  GetProductPrefix(szPrefix);

  usCode = FindWorkDrive(REQUIRED_WORK_SPACE, szDrive);

  // The clean-up is for a directory that this run created or took as its
  // own; one that was refused is left exactly as it was.
  BOOL fWorkDirOurs = FALSE;
  if (usCode == 0) {
    snprintf(szWorkDir, sizeof szWorkDir, "%s\\INSTTEMP.%s", szDrive, szPrefix);
    usCode = CreateWorkDir(szWorkDir);
    fWorkDirOurs = usCode == 0;
  }

  if (usCode == 0) {
    snprintf(szUnpacker, sizeof szUnpacker, "%s\\%sTUPCK.EXE", szWorkDir, szPrefix);
    usCode = MapWriteError(WriteResourceToFile(ID_UNPACKER_RESOURCE, szUnpacker));
  }

  if (usCode == 0) {
    BOOL fSlash = EndsWithBackslash(szSourceDir);
    if ((size_t)snprintf(szPath, sizeof szPath, "%s%sINSTALL.IN_", szSourceDir, fSlash ? "" : "\\") >=
        sizeof szPath) {
      usCode = IERR_NOT_FOUND;  // no such file can be named in a path buffer
    } else {
      usCode = RunUnpacker(szUnpacker, szPath, szWorkDir);
    }
  }

  if (usCode == 0) {
    BOOL fSlash = EndsWithBackslash(szWorkDir);
    if ((size_t)snprintf(szPath, sizeof szPath, "%s%s%sIDLDS.EXE", szWorkDir, fSlash ? "" : "\\",
                         szPrefix) >= sizeof szPath)
      szPath[0] = '\0';
    PSZ pszArgs = BuildUtilityArgs(szSourceDir, ulArgCount, papszArgs,
                                   (installOptions.fsFlags & OPT_UNATTENDED) != 0);
    if (!pszArgs) {
      usCode = IERR_NO_MEMORY;
    } else {
      snprintf(szQueue, sizeof szQueue, "\\QUEUES\\%sINITQ.QUE", szPrefix);
      HQUEUE hq = 0;
      DosCreateQueue(&hq, QUE_FIFO | QUE_NOCONVERT_ADDRESS, szQueue);
      STARTDATA sd;
      FillStartData(&sd, szPath, pszArgs, szQueue);
      ULONG idSession = 0;
      PID pid = 0;
      APIRET rc = DosStartSession(&sd, &idSession, &pid);
      free(pszArgs);
      WinShowWindow(hwndProgress, FALSE);
      if (rc != NO_ERROR && rc != ERROR_SMG_START_IN_BACKGROUND) {
        usCode = IERR_START_SESSION;
      } else {
        ULONG ulResult = 0;
        ULONG ulWait = WaitForSession(hq, idSession, &ulResult);
        if (ulWait == 0) ulExitCode = ulResult;
        usCode = (USHORT)ulWait;
      }
      DosCloseQueue(hq);
    }
  }

  if (fWorkDirOurs) CleanUpWorkDir(szWorkDir);

  WinShowWindow(hwndProgress, FALSE);
  if (usCode != 0) {
    if (!WinPostMsg(hwndProgress, UM_INSTALLERROR, MPFROMSHORT(usCode), MPVOID)) {
      // The report cannot reach the main thread, and only the report would
      // end its loop: end the run here, as a failed one, without the message.
      WinAlarm(HWND_DESKTOP, WA_ERROR);
      if (ulExitCode < EXIT_INSTALL_FAILED) ulExitCode = EXIT_INSTALL_FAILED;
      WinDestroyWindow(hwndProgress);
      FinishSequence();
    }
  } else {
    WinDestroyWindow(hwndProgress);
    FinishSequence();
  }
}
