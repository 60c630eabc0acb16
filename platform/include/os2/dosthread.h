// Threads, semaphores and critical sections.
#pragma once
#include "os2/os2def.h"

// Starts threads and coordinates them through event and mutex semaphores held as 32-bit handles; a
// thread function's single ULONG cannot carry a pointer on a 64-bit host.
typedef void (*PFNTHREAD)(ULONG);
#define CREATE_READY     0
#define STACK_SPARSE     0
// Creation flags combine by OR; the two above are 0, so only this one changes the value.
#define STACK_COMMITTED  2
#define DCWW_WAIT        0
#define DCWW_NOWAIT      1
// Becomes 0xFFFFFFFF, leaving 4294967294 as the longest finite timeout.
#define SEM_INDEFINITE_WAIT ((ULONG)-1)
#define SEM_IMMEDIATE_RETURN 0
#define DC_SEM_SHARED    1

APIRET DosCreateThread(PTID ptid, PFNTHREAD pfn, ULONG param, ULONG flag, ULONG cbStack);
APIRET DosWaitThread(PTID ptid, ULONG option);
APIRET DosSleep(ULONG msec);
APIRET DosEnterCritSec(void);
APIRET DosExitCritSec(void);

APIRET DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL fState);
APIRET DosCloseEventSem(HEV hev);
APIRET DosPostEventSem(HEV hev);
// *pulPostCt receives the posts counted since the previous reset.
APIRET DosResetEventSem(HEV hev, PULONG pulPostCt);
APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout);

// A name ("\SEM32\...") makes the mutex semaphore one that every process of
// the instance can open by that name while some process has it open.
APIRET DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG flAttr, BOOL fState);
// By name (*phmtx ignored), or by handle when pszName is NULL.
APIRET DosOpenMutexSem(PCSZ pszName, PHMTX phmtx);
APIRET DosCloseMutexSem(HMTX hmtx);
APIRET DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout);
APIRET DosReleaseMutexSem(HMTX hmtx);
