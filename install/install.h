// INSTALL's bootstrap: options, process-wide state, internal error codes and
// the routines of the install sequence.
#pragma once
// The C library's headers come first: os2/crt.h overloads some of its names.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <atomic>
#include <os2.h>

// ---- options ----
#define OPT_UNATTENDED 0x0001
#define CCH_STATUSFILE 256

typedef struct _InstallOptions {
  USHORT fsFlags;                     // OPT_UNATTENDED
  CHAR szStatusFile[CCH_STATUSFILE];  // "l1" path; empty = none
} InstallOptions;

// ---- constants ----
#define REQUIRED_WORK_SPACE 1500000UL
#define UM_INSTALLERROR (WM_USER + 1)
#define ID_UNPACKER_RESOURCE 5801
#define RT_UNPACKER 300
#define WORKER_STACK 4096
#define CCH_PATHBUF (CCHMAXPATH + 1)

// ---- internal error codes ----
#define IERR_NO_WORK_DRIVE       103
#define IERR_FILE_IN_USE         112
#define IERR_DIR_ERROR           113
#define IERR_NOT_FOUND           114
#define IERR_DISK_FULL           129
#define IERR_CREATE_DIR          132
#define IERR_COPY_FAILED         142
#define IERR_NO_MEMORY           163
#define IERR_EXEC_FAILED         165
#define IERR_NO_DISK_SPACE       185
#define IERR_UNPACK_ABENDED      196
#define IERR_UNPACK_FAILED       197
#define IERR_PACKED_FILE_MISSING 200
#define IERR_START_SESSION       227

// ---- process-wide state (written before the worker starts, see main) ----
extern InstallOptions installOptions;
extern HAB hab;
extern HMQ hmqMain;
extern HWND hwndProgress;
extern std::atomic<ULONG> fInstallDone;
extern ULONG ulExitCode;
extern CHAR szProgramPath[CCH_PATHBUF];
extern CHAR szSourceDir[CCH_PATHBUF];
extern ULONG ulArgCount;
extern PSZ* papszArgs;

// ---- arguments and paths ----
VOID ParseArguments(ULONG argc, PSZ* argv, InstallOptions* pOptions);
VOID MakeFullPath(PCSZ pszPath, PSZ pszFullPath);
VOID MakeSourceDir(PCSZ pszProgramPath, PSZ pszSourceDir);

// ---- install sequence ----
VOID InstallThread(ULONG ulParam);
// The utility's argument string, zero-filled and exactly as large as the rule
// for its size says (free it with free()); NULL when it cannot be allocated.
PSZ BuildUtilityArgs(PCSZ pszSourceDir, ULONG argc, PSZ* argv, BOOL fUnattended);
// Size of the buffer for BuildUtilityArgs' result, its NUL included.
ULONG UtilityArgsSize(PCSZ pszSourceDir, ULONG argc, PSZ* argv);
// Reads end notices from hq until the one of idSession; *pulResult gets its
// result code. 0, or the error code of a failed read.
ULONG WaitForSession(HQUEUE hq, ULONG idSession, PULONG pulResult);
// Internal code for the platform code of WriteResourceToFile.
USHORT MapWriteError(APIRET rc);
// Creates the work directory, or takes an existing one that only this user may
// change. 0 or IERR_CREATE_DIR.
USHORT CreateWorkDir(PCSZ pszWorkDir);

// ---- progress dialog and error report ----
#define IDD_PROGRESS    420
#define ID_PLEASEWAIT   980
#define ID_STATUSTEXT   981
#define ID_HELPBUTTON   982
#define ID_PROGRESSICON 983
#define IDP_PROGRESS    984
#define IDP_PROGRAM     1
#define IDS_LOADING     100
#define IDS_DOT         101
#define IDS_ERRORTITLE  102
#define IDS_FIRSTMSG    103
#define UM_STARTDOTS    2501
#define TID_DOTS        2500
#define DOTS_PERIOD     500

#define CCH_STATUSTEXT 61
#define CCH_SUFFIX     2
#define CCH_MSGTEXT    1024
#define CCH_MSGTITLE   50

typedef struct _ProgressDialogParams {
  HWND hwndHelpInstance;              // 0 = none
  CHAR szStatusText[CCH_STATUSTEXT];  // first text of the status line
  CHAR szSuffix[CCH_SUFFIX];          // appended, after a blank, on each tick
  BOOL fCancelAllowed;
} ProgressDialogParams;

VOID CenterWindow(HWND hwnd);
MRESULT EXPENTRY InstallDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY ProgressDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY StatusTextWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
ULONG ReportInstallError(HWND hwndOwner, USHORT usCode);
// String id of the message for an internal code.
ULONG MessageIdForError(USHORT usCode);

// ---- work drive ----
#define DRIVE_FIXED     1
#define DRIVE_ABSENT    2
#define DRIVE_ONE_HEAD  3
#define DRIVE_REMOVABLE 4
#define CCH_DRIVE       3

USHORT FindWorkDrive(ULONG ulRequired, PSZ pszDrive);
USHORT QueryDriveClass(CHAR chDrive);
ULONG QueryFreeSpace(ULONG ulDrive, PULONG pulFree);
ULONG QueryInstallDir(PSZ pszDir);
APIRET QueryBootDrive(PSZ pszDrive);

// ---- unpacker ----
USHORT WriteResourceToFile(USHORT idResource, PCSZ pszFile);
USHORT RunUnpacker(PCSZ pszUnpacker, PCSZ pszPackedFile, PCSZ pszWorkDir);

// ---- clean-up ----
APIRET DeleteFiles(PCSZ pszDir, PCSZ pszPattern);
// Empties and removes the work directory of this run (created or taken by
// CreateWorkDir); nothing is reported.
VOID CleanUpWorkDir(PCSZ pszWorkDir);
APIRET SetPathAttributes(PCSZ pszPath, ULONG ulAttributes);
