// The progress dialog, its animated status line, and the error report.
#include "install.h"
#include "support.h"

#include <cstring>

namespace {

// The parameters the dialog was created with; kept for the dialog's life.
ProgressDialogParams* pDialogParams = NULL;

// Animation state of the one animated status line.
BOOL fFirstTick = FALSE;
CHAR szDotSuffix[4] = "";
// The status text without dots, taken at the first tick and restored when the line is full.
CHAR szBaseText[128] = "";

struct ErrorMessage {
  USHORT usCode;
  ULONG idString;
};

// Maps internal codes to string ids. The two number ranges overlap, so they must not be mixed up:
// code 103 is IERR_NO_WORK_DRIVE and shows string 104, while string 103 belongs to
// IERR_NO_DISK_SPACE.
constexpr ErrorMessage aErrorMessages[] = {
    {IERR_NO_WORK_DRIVE, 104},       {IERR_DIR_ERROR, 104},      {IERR_CREATE_DIR, 104},
    {IERR_NOT_FOUND, 105},           {IERR_PACKED_FILE_MISSING, 105},
    {IERR_FILE_IN_USE, 106},         {IERR_DISK_FULL, 107},      {IERR_COPY_FAILED, 108},
    {IERR_NO_MEMORY, 109},           {IERR_EXEC_FAILED, 110},    {IERR_NO_DISK_SPACE, 103},
    {IERR_UNPACK_ABENDED, 111},      {IERR_UNPACK_FAILED, 111},  {IERR_START_SESSION, 112},
};
// Shown for a code that is not in the table; it is the same string as for IERR_EXEC_FAILED.
constexpr ULONG ID_DEFAULT_MESSAGE = 110;

}  // namespace

ULONG MessageIdForError(USHORT usCode) {
  for (const auto& m : aErrorMessages)
    if (m.usCode == usCode) return m.idString;
  return ID_DEFAULT_MESSAGE;
}

// Centers over the owner, or on the screen if there is none or it is the desktop. On a 1024 by 768
// screen a 400 by 200 dialog goes to x = 312, y = 284.
VOID CenterWindow(HWND hwnd) {
  SWP swp, swpOwner;
  WinQueryWindowPos(hwnd, &swp);
  HWND hwndOwner = WinQueryWindow(hwnd, QW_OWNER);
  LONG cxScreen = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  LONG cyScreen = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  LONG xRef = 0, yRef = 0, cxRef = cxScreen, cyRef = cyScreen;
  if (hwndOwner != NULLHANDLE && hwndOwner != HWND_DESKTOP && WinQueryWindowPos(hwndOwner, &swpOwner)) {
    xRef = swpOwner.x;
    yRef = swpOwner.y;
    cxRef = swpOwner.cx;
    cyRef = swpOwner.cy;
  }
  SHORT x = (SHORT)(xRef + (cxRef - swp.cx) / 2);
  SHORT y = (SHORT)(yRef + (cyRef - swp.cy) / 2);
  // A window that would stick out is moved to 0 on that axis, not just pushed back to the edge.
  if (x + swp.cx > cxScreen) x = 0;
  if (y + swp.cy > cyScreen) y = 0;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  // With SWP_MOVE alone the zero sizes and HWND_TOP have no effect.
  WinSetWindowPos(hwnd, HWND_TOP, x, y, 0, 0, SWP_MOVE);
}

MRESULT EXPENTRY InstallDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_COMMAND:
      // Cancel is swallowed. Closing the dialog ends here too, because ProgressDlgProc turns
      // WM_CLOSE into this command and sends it to the same window.
      if (SHORT1FROMMP(mp1) == DID_CANCEL) return (MRESULT)0;
      break;
    case UM_INSTALLERROR:
      // The report comes first: its message box is owned by this dialog, and it sets the exit
      // code. The flag is stored last, as it ends main's message loop.
      ReportInstallError(hwnd, SHORT1FROMMP(mp1));
      WinDestroyWindow(hwndProgress);
      fInstallDone.store(1);
      return (MRESULT)0;
  }
  return ProgressDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY ProgressDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      // The structure given to WinLoadDlg. It must outlive this call, because the suffix inside it
      // is read later, when the posted UM_STARTDOTS arrives.
      pDialogParams = (ProgressDialogParams*)PVOIDFROMMP(mp2);
      if (!pDialogParams) return (MRESULT)TRUE;
      WinSetDlgItemText(hwnd, ID_STATUSTEXT, pDialogParams->szStatusText);
      // Help remains only with a help instance and cancelling allowed. For main's zeroed
      // parameters both buttons are removed.
      if (pDialogParams->hwndHelpInstance && pDialogParams->fCancelAllowed) {
        WinAssociateHelpInstance(pDialogParams->hwndHelpInstance, hwnd);
      } else {
        WinDestroyWindow(WinWindowFromID(hwnd, ID_HELPBUTTON));
        if (!pDialogParams->fCancelAllowed) WinDestroyWindow(WinWindowFromID(hwnd, DID_CANCEL));
      }
      HWND hwndStatus = WinWindowFromID(hwnd, ID_STATUSTEXT);
      PFNWP pfnPrevious = WinSubclassWindow(hwndStatus, StatusTextWndProc);
      // StatusTextWndProc fetches the former procedure from here to pass on the messages it does
      // not handle itself.
      WinSetWindowPtr(hwndStatus, QWL_USER, (PVOID)pfnPrevious);
      WinPostMsg(hwndStatus, UM_STARTDOTS, MPVOID, MPFROMP(pDialogParams->szSuffix));
      return (MRESULT)TRUE;
    }
    case WM_CLOSE:
      WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPVOID);
      return (MRESULT)0;
    case WM_COMMAND:
      return (MRESULT)0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY StatusTextWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case UM_STARTDOTS: {
      // Makes the next tick take the text then shown as the new base text.
      fFirstTick = TRUE;
      PCSZ pszSuffix = (PCSZ)PVOIDFROMMP(mp2);
      if (pszSuffix) {
        strncpy(szDotSuffix, pszSuffix, sizeof szDotSuffix - 1);
        szDotSuffix[sizeof szDotSuffix - 1] = '\0';
      }
      WinStartTimer(WinQueryAnchorBlock(hwnd), hwnd, TID_DOTS, DOTS_PERIOD);
      return (MRESULT)0;
    }
    case WM_TIMER:
      if (SHORT1FROMMP(mp1) == TID_DOTS) {
        HPS hps = WinGetPS(hwnd);
        RECTL rcl;
        WinQueryWindowRect(hwnd, &rcl);
        CHAR szText[sizeof szBaseText + 1 + sizeof szDotSuffix];
        // The limit is the size of szBaseText, so the copy below fits, and szText keeps room for
        // the blank and the suffix.
        WinQueryWindowText(hwnd, sizeof szBaseText, szText);
        if (fFirstTick) strcpy(szBaseText, szText);
        strcat(szText, " ");
        strcat(szText, szDotSuffix);
        LONG cchText = (LONG)strlen(szText);
        // DT_QUERYEXTENT measures without drawing, and the result is the number of characters that
        // fit on the line. With base "Wait" and suffix ".", the ticks show "Wait .", then "Wait .
        // .", until one no longer fits and "Wait" returns.
        LONG cchFit = WinDrawText(hps, cchText, szText, &rcl, 0, 0,
                                  DT_LEFT | DT_VCENTER | DT_QUERYEXTENT | DT_WORDBREAK);
        WinSetWindowText(hwnd, cchFit < cchText ? szBaseText : szText);
        fFirstTick = FALSE;
        WinReleasePS(hps);
        return (MRESULT)0;
      }
      break;
  }
  PFNWP pfnPrevious = (PFNWP)WinQueryWindowPtr(hwnd, QWL_USER);
  if (pfnPrevious) return pfnPrevious(hwnd, msg, mp1, mp2);
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

ULONG ReportInstallError(HWND hwndOwner, USHORT usCode) {
  // Two bytes more than the longest message: the status file appends CR LF.
  CHAR szText[CCH_MSGTEXT + 2] = "";
  CHAR szTitle[CCH_MSGTITLE] = "";
  WinLoadString(hab, NULLHANDLE, MessageIdForError(usCode), CCH_MSGTEXT, szText);
  WinLoadString(hab, NULLHANDLE, IDS_ERRORTITLE, CCH_MSGTITLE, szTitle);
  WinAlarm(HWND_DESKTOP, WA_ERROR);
  // Written before the message box, so the status file already has the error while the box waits
  // for an answer.
  if (installOptions.szStatusFile[0]) WriteStatusLine(installOptions.szStatusFile, szText);
  // An unattended run shows no box and returns what its only button would give.
  ULONG ulAnswer = MBID_CANCEL;
  if (!(installOptions.fsFlags & OPT_UNATTENDED)) {
    ulAnswer = WinMessageBox(HWND_DESKTOP, hwndOwner, szText, szTitle, usCode,
                             MB_CANCEL | MB_ICONHAND | MB_MOVEABLE);
  }
  // Updates the process exit code, which main hands to DosExit after its loop.
  RaiseExitCodeForMessage(&ulExitCode, szText);
  return ulAnswer;
}
