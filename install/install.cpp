// INSTALL: the main thread. Starts Presentation Manager and the progress
// dialog, hands the install sequence to the worker thread and serves the
// dialog until the sequence is over.
#include "install.h"
#include "support.h"

#include <cstring>

namespace {

// Presentation Manager cannot be had: the alarm and the exit code say it.
[[noreturn]] VOID FailStart() {
  WinAlarm(HWND_DESKTOP, WA_ERROR);
  DosExit(EXIT_PROCESS, EXIT_INSTALL_FAILED);
  for (;;) {}
}

// The sequence cannot start although Presentation Manager runs: reported as
// the sequence's own failures are, so that an unattended run's status file
// says why it ended.
[[noreturn]] VOID FailStartReported(USHORT usCode) {
  ReportInstallError(HWND_DESKTOP, usCode);
  DosExit(EXIT_PROCESS, ulExitCode);
  for (;;) {}
}

// How often the main loop looks at the done flag without being woken: the
// worker's wake-up message could be lost, the loop's end must not be.
constexpr ULONG DONE_CHECK_INTERVAL = 250;

}  // namespace

int main(int argc, char** argv) {
  ParseArguments((ULONG)argc, argv, &installOptions);
  fInstallDone.store(0);

  hab = WinInitialize(0);
  if (hab == NULLHANDLE) FailStart();
  hmqMain = WinCreateMsgQueue(hab, 0);
  if (hmqMain == NULLHANDLE) FailStart();

  static ProgressDialogParams params;
  memset(&params, 0, sizeof params);
  WinLoadString(hab, NULLHANDLE, IDS_LOADING, CCH_STATUSTEXT, params.szStatusText);
  WinLoadString(hab, NULLHANDLE, IDS_DOT, CCH_SUFFIX, params.szSuffix);

  hwndProgress = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, InstallDlgProc, NULLHANDLE, IDD_PROGRESS, &params);
  if (hwndProgress == NULLHANDLE) FailStartReported(IERR_NO_MEMORY);
  CenterWindow(hwndProgress);
  if (!(installOptions.fsFlags & OPT_UNATTENDED))
    WinSetWindowPos(hwndProgress, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE);

  MakeFullPath(argc > 0 ? argv[0] : "", szProgramPath);
  MakeSourceDir(szProgramPath, szSourceDir);
  ulArgCount = (ULONG)argc;
  papszArgs = argv;

  TID tidWorker = 0;
  if (DosCreateThread(&tidWorker, InstallThread, 0, CREATE_READY, WORKER_STACK) != NO_ERROR)
    FailStartReported(IERR_NO_MEMORY);

  HWND hwndFocus = WinQueryFocus(HWND_DESKTOP);
  WinStartTimer(hab, NULLHANDLE, 0, DONE_CHECK_INTERVAL);
  QMSG qmsg;
  while (!fInstallDone.load()) {
    WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0);
    WinDispatchMsg(hab, &qmsg);
  }
  // The worker ends right after it set the flag or posted its error; let it
  // finish before the process's exit takes down what it still touches.
  DosWaitThread(&tidWorker, DCWW_WAIT);
  if (hwndFocus != NULLHANDLE) WinSetFocus(HWND_DESKTOP, hwndFocus);
  SetSharedVar("VERIDERO", NULL);
  DosExit(EXIT_PROCESS, ulExitCode);
  return (int)ulExitCode;
}
