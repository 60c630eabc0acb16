// Expanding a packed member: the decoding run lent the program's source,
// options and counter, the members it meets created by the program (or by
// the mode that runs it), and its failure reported.
#include <cstring>

#include "rirer.h"

// What the run's hook needs besides the job.
typedef struct _EXPANSION {
  PFNRUNMEMBER pfnRunMember;
} EXPANSION;

// Runs on the decoder thread in the threaded run, while the program's thread
// waits for the run.
static USHORT RunNewMember(MEMBERJOB* job, PMEMBERHEADER pHeader, ULONG ulHeaderLen,
                           PHFILE phfTarget, PSZ pszTarget) {
  PFNRUNMEMBER pfnRunMember = ((EXPANSION*)job->pvCaller)->pfnRunMember;
  HFILE hf = NULLHANDLE;
  USHORT usLevel;
  if (pfnRunMember) {
    Interrupted();
    usLevel = exitLevel != LEVEL_OK ? exitLevel : pfnRunMember(pHeader, &hf);
  } else {
    usLevel = ProcessMember(FALSE, KIND_PACKED, pHeader, ulHeaderLen, &hf);
  }
  // Creating the target may have probed its file system.
  job->eaSupport = eaSupport;
  if (usLevel) return usLevel;
  // A member the command does not write (another name than "/N:" asks for)
  // ends the run; the member loop seeks on to the next one.
  if (hf == NULLHANDLE) return LEVEL_FILE_FAILED;
  strcpy(pszTarget, szTargetName);
  *phfTarget = hf;
  return 0;
}

void UnpackMember(PCSZ pszTargetName, PMEMBERHEADER pHeader, ULONG ulHeaderLen,
                  PFNRUNMEMBER pfnRunMember) {
  EXPANSION x = {pfnRunMember};
  MEMBERJOB job = {hfSource, fRealMode, fNameOnly, eaSupport, cFilesUnpacked, RunNewMember, &x};
  APIRET rc = UnpackMemberRun(&job, hfTarget, pszTargetName, pHeader, ulHeaderLen);
  cFilesUnpacked = job.cUnpacked;
  hfTarget = NULLHANDLE;
  usLastRunError = (USHORT)rc;
  if (rc != NO_ERROR && !job.fLevelError) ShowMessage((USHORT)rc, LEVEL_FATAL, nullptr, 0);
}
