// Processes, sessions, queues, environment, system values, DosError, DosExit.
#pragma once
#include "os2/os2def.h"
#include "os2/dosthread.h"

// Error codes of this area that errors.h does not carry.
#ifndef ERROR_ENVVAR_NOT_FOUND
#define ERROR_ENVVAR_NOT_FOUND 203
#endif
#ifndef ERROR_QUE_ELEMENT_NOT_EXIST
#define ERROR_QUE_ELEMENT_NOT_EXIST 333
#endif
#ifndef ERROR_QUE_INVALID_NAME
#define ERROR_QUE_INVALID_NAME 335
#endif
#ifndef ERROR_QUE_INVALID_PRIORITY
#define ERROR_QUE_INVALID_PRIORITY 336
#endif
#ifndef ERROR_QUE_INVALID_WAIT
#define ERROR_QUE_INVALID_WAIT 348
#endif
#ifndef ERROR_SMG_INVALID_PROGRAM_TYPE
#define ERROR_SMG_INVALID_PROGRAM_TYPE 349
#endif
#ifndef ERROR_SMG_INVALID_RELATED_OPT
#define ERROR_SMG_INVALID_RELATED_OPT 455
#endif

// ---- DosExecPgm ----
#define EXEC_SYNC        0
#define EXEC_ASYNC       1
#define EXEC_ASYNCRESULT 2

// codeTerminate
#define TC_EXIT        0  // the program ended by itself; codeResult is its result code
#define TC_HARDERROR   1
#define TC_TRAP        2  // host: ended by SIGSEGV, SIGBUS, SIGILL, SIGFPE
#define TC_KILLPROCESS 3  // host: ended by any other signal
#define TC_EXCEPTION   4

typedef struct _RESULTCODES {
  ULONG codeTerminate;
  ULONG codeResult;  // all 16 bits when the child is a program of this layer
} RESULTCODES, *PRESULTCODES;

// pArg is the platform's argument block: the program name, NUL, the argument
// string, NUL, NUL. The argument string is split into the child's arguments by
// the C runtime's rules (blanks separate, double quotes group and are dropped,
// 2n backslashes before a quote give n, 2n+1 give n and a literal quote).
// pEnv: NULL inherits this process's environment, else a block of
// "NAME=VALUE" strings closed by an empty one. pName is a platform path; any
// host executable, a script included, can be started.
APIRET DosExecPgm(PCHAR pObjname, LONG cbObjname, ULONG execFlag, PCSZ pArg, PCSZ pEnv,
                  PRESULTCODES pRes, PCSZ pName);

// ---- DosExit ----
#define EXIT_THREAD  0
#define EXIT_PROCESS 1
// Ends the thread or the process. The whole 16-bit result reaches a parent of
// this layer; the host exit status carries its low 8 bits.
void DosExit(ULONG action, ULONG result);

// ---- DosError ----
#define FERR_DISABLEHARDERR   0x0000
#define FERR_ENABLEHARDERR    0x0001
#define FERR_ENABLEEXCEPTION  0x0000
#define FERR_DISABLEEXCEPTION 0x0002
APIRET DosError(ULONG error);

// ---- DosScanEnv ----
// *ppszValue points into the process environment; ERROR_ENVVAR_NOT_FOUND when
// the variable is not set.
APIRET DosScanEnv(PCSZ pszName, PSZ* ppszValue);

// ---- DosGetInfoBlocks ----
// The fields our programs read: the ids of the process, its parent and the
// calling thread. Both blocks stay valid while the calling thread runs.
typedef struct _TIB2 {
  ULONG tib2_ultid;     // the calling thread's id (1 for the main thread)
  ULONG tib2_ulpri;     // not kept: 0
} TIB2, *PTIB2;
typedef struct _TIB {
  PTIB2 tib_ptib2;
} TIB, *PTIB;
typedef struct _PIB {
  ULONG pib_ulpid;      // process id
  ULONG pib_ulppid;     // the parent's process id
} PIB, *PPIB;
APIRET DosGetInfoBlocks(PTIB* pptib, PPIB* pppib);

// ---- DosQuerySysInfo ----
#define QSV_MAX_PATH_LENGTH   1
#define QSV_MAX_TEXT_SESSIONS 2
#define QSV_MAX_PM_SESSIONS   3
#define QSV_MAX_VDM_SESSIONS  4
#define QSV_BOOT_DRIVE        5  // 1 = A:; the drive that maps the host's "/", else C:
#define QSV_DYN_PRI_VARIATION 6
#define QSV_MAX_WAIT          7
#define QSV_MIN_SLICE         8
#define QSV_MAX_SLICE         9
#define QSV_PAGE_SIZE         10
#define QSV_VERSION_MAJOR     11
#define QSV_VERSION_MINOR     12
#define QSV_VERSION_REVISION  13
#define QSV_MS_COUNT          14
#define QSV_TIME_LOW          15
#define QSV_TIME_HIGH         16
#define QSV_TOTPHYSMEM        17
#define QSV_TOTRESMEM         18
#define QSV_TOTAVAILMEM       19
#define QSV_MAXPRMEM          20
#define QSV_MAXSHMEM          21
#define QSV_TIMER_INTERVAL    22
#define QSV_MAX_COMP_LENGTH   23
#define QSV_FOREGROUND_FS_SESSION 24  // answered as 0
#define QSV_FOREGROUND_PROCESS 25     // answered as 0
#define QSV_NUMPROCESSORS     26  // processors the process may run on
#define QSV_MAX               QSV_NUMPROCESSORS
APIRET DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf);

// ---- Queues ----
// A queue lives inside the process that created it; its name begins \QUEUES\.
#define QUE_FIFO              0
#define QUE_LIFO              1
#define QUE_PRIORITY          2
#define QUE_NOCONVERT_ADDRESS 0
#define QUE_CONVERT_ADDRESS   4

typedef struct _REQUESTDATA {
  PID pid;       // the writing process
  ULONG ulData;  // the request word given to DosWriteQueue
} REQUESTDATA, *PREQUESTDATA;

APIRET DosCreateQueue(PHQUEUE phq, ULONG priority, PCSZ pszName);
APIRET DosOpenQueue(PPID ppid, PHQUEUE phq, PCSZ pszName);
// pbData is handed to the reader as it is; the queue does not copy it.
APIRET DosWriteQueue(HQUEUE hq, ULONG request, ULONG cbData, PVOID pbData, ULONG priority);
// element 0 = the first element; wait is DCWW_WAIT or DCWW_NOWAIT (ERROR_QUE_EMPTY).
// Closing the queue releases a waiting reader with ERROR_QUE_INVALID_HANDLE.
APIRET DosReadQueue(HQUEUE hq, PREQUESTDATA pRequest, PULONG pcbData, PPVOID ppbuf,
                    ULONG element, BOOL wait, PBYTE ppriority, HEV hsem);
APIRET DosQueryQueue(HQUEUE hq, PULONG pcbEntries);
APIRET DosPurgeQueue(HQUEUE hq);
APIRET DosCloseQueue(HQUEUE hq);

// ---- Sessions ----
#define SSF_RELATED_INDEPENDENT 0
#define SSF_RELATED_CHILD       1
#define SSF_FGBG_FORE           0
#define SSF_FGBG_BACK           1
#define SSF_TRACEOPT_NONE       0
#define SSF_INHERTOPT_SHELL     0
#define SSF_INHERTOPT_PARENT    1
#define SSF_TYPE_DEFAULT        0
#define SSF_TYPE_FULLSCREEN     1
#define SSF_TYPE_WINDOWABLEVIO  2
#define SSF_TYPE_PM             3
#define SSF_TYPE_VDM            4
#define SSF_CONTROL_VISIBLE     0x0000
#define SSF_CONTROL_INVISIBLE   0x0001
#define SSF_CONTROL_MAXIMIZE    0x0002
#define SSF_CONTROL_MINIMIZE    0x0004
#define SSF_CONTROL_NOAUTOCLOSE 0x0008
#define SSF_CONTROL_SETPOS      0x8000

// Length counts the fields as the platform lays them out with 32-bit
// pointers: 24 (up to TermQ), 30 (to InheritOpt), 32 (to SessionType),
// 50 (to InitYSize) or 60 (everything).
typedef struct _STARTDATA {
  USHORT Length;
  USHORT Related;
  USHORT FgBg;
  USHORT TraceOpt;
  PSZ PgmTitle;
  PSZ PgmName;
  PBYTE PgmInputs;
  PBYTE TermQ;
  PBYTE Environment;
  USHORT InheritOpt;
  USHORT SessionType;
  PSZ IconFile;
  ULONG PgmHandle;
  USHORT PgmControl;
  USHORT InitXPos;
  USHORT InitYPos;
  USHORT InitXSize;
  USHORT InitYSize;
  USHORT Reserved;
  PSZ ObjectBuffer;
  ULONG ObjectBuffLen;
} STARTDATA, *PSTARTDATA;

// Starts PgmName (a platform path) with the argument string PgmInputs as a new
// process. For a related child session with a TermQ, the end notice is written
// to that queue of this process when the program ends: request word 0, data
// one ULONG with the session id in the low word and the result code in the
// high word (a program killed by a signal reports 128 + the signal number).
// A foreground start while the layer has no terminal answers
// ERROR_SMG_START_IN_BACKGROUND (457): the session runs, headless.
APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid);
