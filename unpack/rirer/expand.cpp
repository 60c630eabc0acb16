// Expanding a packed member: the decoding run lent the command's source,
// options and counter, the members it meets created by the command (or by
// the mode that runs it), and its failure reported.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rirer.h"

// What the run's hook works for besides the job.
typedef struct _EXPANSION {
  PRIRERCMD pCmd;
  PFNRUNMEMBER pfnRunMember;
  PVOID pvMode;
} EXPANSION;

// "/test": ends the line of the member tested last with its verdict, its
// size and "ok", or nothing more when the decoding failed (the message that
// follows says why). The member is counted either way.
static void EndTestLine(PRIRERCMD pCmd, APIRET rc, ULONG cbData) {
  if (!pCmd->fTestLineOpen) return;
  pCmd->fTestLineOpen = FALSE;
  pCmd->cMembersTested++;
  if (rc == NO_ERROR)
    printf("  %lu ok\n", (unsigned long)cbData);
  else
    fputs("\n", stdout);
}

// Runs on the decoder thread in the threaded run, while the command's thread
// waits for the run; with members decoded ahead, on the command's thread.
static USHORT RunNewMember(MEMBERJOB* job, PMEMBERHEADER pHeader, ULONG ulHeaderLen,
                           PHFILE phfTarget, PSZ pszTarget) {
  const EXPANSION* px = (const EXPANSION*)job->pvCaller;
  PRIRERCMD pCmd = px->pCmd;
  HFILE hf = NULLHANDLE;
  USHORT usLevel;
  if (px->pfnRunMember) {
    Interrupted();
    usLevel = exitLevel != LEVEL_OK ? exitLevel : px->pfnRunMember(pCmd, px->pvMode, pHeader, &hf);
  } else {
    // The run has finished the member before this one: it was whole.
    EndTestLine(pCmd, NO_ERROR, job->cbData);
    usLevel = ProcessMember(pCmd, FALSE, KIND_PACKED, pHeader, ulHeaderLen, &hf);
  }
  // Creating the target may have probed its file system.
  job->eaSupport = pCmd->eaSupport;
  if (usLevel) return usLevel;
  // A member the command does not write (another name than "/N:" asks for)
  // ends the run; the member loop seeks on to the next one. A test has no
  // target: the member's open line says that it is taken.
  if (job->fTestOnly ? !pCmd->fTestLineOpen : hf == NULLHANDLE) return LEVEL_FILE_FAILED;
  strcpy(pszTarget, pCmd->szTargetName);
  *phfTarget = hf;
  return 0;
}

// Workers that decode members ahead of the one being written: RIRER_WORKERS
// when set (0 or 1: none), else one a processor the process may use, up to
// DEFAULT_WORKERS, and none on one or two processors, where the threaded run
// of today is as fast.
#define DEFAULT_WORKERS 4
static ULONG DecodeWorkers(void) {
  static ULONG cWorkers = ~0U;
  if (cWorkers != ~0U) return cWorkers;
  PSZ pszValue = nullptr;
  if (DosScanEnv("RIRER_WORKERS", &pszValue) == NO_ERROR && pszValue && pszValue[0] >= '0' &&
      pszValue[0] <= '9') {
    char* pEnd = nullptr;
    unsigned long n = strtoul(pszValue, &pEnd, 10);
    if (pEnd != pszValue && *pEnd == '\0') {
      cWorkers = n > AHEAD_MAX_WORKERS ? AHEAD_MAX_WORKERS : (ULONG)n;
      return cWorkers;
    }
  }
  ULONG cProcessors = 1;
  if (DosQuerySysInfo(QSV_NUMPROCESSORS, QSV_NUMPROCESSORS, &cProcessors, sizeof cProcessors) !=
      NO_ERROR)
    cProcessors = 1;
  cWorkers = cProcessors <= 2 ? 0 : cProcessors < DEFAULT_WORKERS ? cProcessors : DEFAULT_WORKERS;
  return cWorkers;
}

void UnpackMember(PRIRERCMD pCmd, PMEMBERHEADER pHeader, ULONG ulHeaderLen,
                  PFNRUNMEMBER pfnRunMember, PVOID pvMode) {
  EXPANSION x = {pCmd, pfnRunMember, pvMode};
  MEMBERJOB job = {pCmd->hfSource, pCmd->fRealMode, pCmd->sw.fNameOnly, pCmd->eaSupport,
                   pCmd->cFilesUnpacked, RunNewMember, &x, pCmd->sw.fTestOnly};
  job.pszSource = pCmd->szCurrentSource;
  job.cWorkers = DecodeWorkers();
  APIRET rc = UnpackMemberRun(&job, pCmd->hfTarget, pCmd->szTargetName, pHeader, ulHeaderLen);
  pCmd->cFilesUnpacked = job.cUnpacked;
  pCmd->hfTarget = NULLHANDLE;
  pCmd->usLastRunError = (USHORT)rc;
  EndTestLine(pCmd, rc, job.cbData);
  if (rc != NO_ERROR && !job.fLevelError) ShowMessage((USHORT)rc, LEVEL_FATAL, nullptr, 0);
  // A partial target that stays is said as well.
  if (job.rcDelete != NO_ERROR) ShowMessage((USHORT)job.rcDelete, LEVEL_FATAL, nullptr, 0);
}
