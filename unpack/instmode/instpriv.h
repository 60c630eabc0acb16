// The installation mode's run state and its parts: the command line and the
// group chain (instmode.cpp), groups and files (instfile.cpp), the screens
// (instscreen.cpp).
#pragma once
#include "instmode/insctl.h"
#include "instmode/instmode.h"
#include "os2.h"
#include "rirer/rirer.h"

#define MSG_INSERT_DISKETTE   1218  // the single installation diskette
#define MSG_INSERT_DISK_N     1220  // diskette n of the set
#define MSG_TRANSFERRING      1222
#define MSG_GROUP_NOT_FOUND   1223
#define MSG_GROUP_TOO_HIGH    1224

#define ATTR_PROMPT_COLOR     0x71  // blue on grey
#define ATTR_PROMPT_MONO      0x70  // black on grey
#define ATTR_BOX              0x70

// One run of the mode, passed down from RunInstallMode.
typedef struct _INSTALLSTATE {
  PRIRERCMD pCmd;                   // the command's source, target and counts
  CHAR szControlFile[CCHMAXPATH];   // upper-cased
  BOOL fSourceDir;
  CHAR szSourceDir[CCHMAXPATH];
  CHAR szTargetDrive[3];            // letter and colon
  USHORT usGroupCode;
  BOOL fSingleFile;
  CHAR szSingleFile[CCHMAXPATH];
  BOOL fSilent;                     // "/SE": no screens, no prompts
  BOOL fVerify;                     // "/V"
  BOOL fBoxNeeded;                  // the transfer box is to be drawn before the next file
  BOOL fPromptAllowed;
  BOOL fFlatSource;                 // no DISK_n directories: every file from the base
  BYTE bPromptAttr;                 // rows 0 to 23 of a prompt
  VIOCURSORINFO cursorSaved;
  CHAR szTitle[CTL_TITLE_MAX];
  CONTROLFILE ctl;
} INSTALLSTATE, *PINSTALLSTATE;

// Upper-cases a path in place (double-byte characters stay as they are).
void UpperCasePath(PSZ psz);

// Installs the group's files; returns the highest exit level seen.
USHORT InstallGroup(PINSTALLSTATE pInst, const GROUPENTRY* pGroup);

// Draws the transfer box (MSG_TRANSFERRING) or the diskette prompt
// (MSG_INSERT_DISKETTE, MSG_INSERT_DISK_N) for the given source path.
void ShowInstallScreen(const INSTALLSTATE* pInst, USHORT usMsg, USHORT usDisk, PCSZ pszSourcePath);
// Waits for Enter or Ctrl+C at a prompt. FALSE when no key can come (no
// keyboard): the prompt cannot be answered, and the user has been told so.
BOOL WaitForEnter(void);
