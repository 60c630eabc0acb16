// The program state shared by the driver, the member loop and the target
// files, and the bookkeeping of exit levels.
#include "rirer.h"

USHORT exitLevel = LEVEL_OK;
int eaSupport = EA_UNDETERMINED;
BOOL fMultiMember = FALSE;
BOOL fNameOnly = FALSE;
BOOL fRealMode = FALSE;
USHORT cFilesCopied = 0;
USHORT cFilesUnpacked = 0;
HFILE hfSource = NULLHANDLE;
HFILE hfTarget = NULLHANDLE;
CHAR szTargetName[CCHMAXPATH];
USHORT usLastRunError = 0;

void NextStep(PUSHORT pusHighest) {
  if (exitLevel > *pusHighest) *pusHighest = exitLevel;
  if (!Interrupted()) exitLevel = LEVEL_OK;
}

void EndSteps(USHORT usHighest) {
  if (usHighest > exitLevel) exitLevel = usHighest;
}
