// The program state shared by the driver, the decoder and the target files.
#include "unpack.h"

USHORT exitLevel = LEVEL_OK;
int eaSupport = EA_UNDETERMINED;
BOOL fMultiMember = FALSE;
BOOL fFirstHeader = FALSE;
BOOL fNameOnly = FALSE;
BOOL fRealMode = FALSE;
USHORT cFilesCopied = 0;
USHORT cFilesUnpacked = 0;
HFILE hfSource = NULLHANDLE;
HFILE hfTarget = NULLHANDLE;
CHAR szTargetName[CCHMAXPATH];
USHORT usLastRunError = 0;
