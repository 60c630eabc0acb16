// RIRER's own state and routines: the command driver, the member loop, target
// names, listing and header dump, target files, messages.
#pragma once
#include "os2.h"
#include "packed.h"

#define CCHPATHLIMIT (CCHMAXPATH - 1)  // longest path the program builds
#define CCHLINEBUF 1024                // one command line in standard-input mode
#define MAXARGS 9                      // program name and up to eight arguments

#define MSG_FILE_NAME "oso001.msg"

// Messages of the program (numbers of the system message file).
#define MSG_FILE_NOT_FOUND   2
#define MSG_PATH_NOT_FOUND   3
#define MSG_NO_MEMORY        8
#define MSG_INVALID_DRIVE    15
#define MSG_DISK_FULL        112
#define MSG_EAS_NOT_SUPPORTED 282
#define MSG_EAS_DISCARDED    284
#define MSG_SYNTAX           1003
#define MSG_FILES_COPIED     1049
#define MSG_COPY_ONTO_ITSELF 1078
#define MSG_FILES_UNPACKED   1216
#define MSG_PATH_TOO_LONG    1694

// ---- exit levels ----
#define LEVEL_OK          0
#define LEVEL_NOT_FOUND   1
#define LEVEL_FILE_FAILED 2
#define LEVEL_INTERRUPTED 3
#define LEVEL_FATAL       4
#define LEVEL_SYNTAX      5

// The one process-wide variable: the Ctrl+C handler, on a thread of the
// layer's, sets it to LEVEL_INTERRUPTED whatever command is running.
extern USHORT exitLevel;
// A sequence of steps (the files of a command, the members of a file, the
// files of a group) ends at the highest level of its steps, each of which
// starts at level 0 unless the command was interrupted. NextStep comes before
// each step, EndSteps after the last.
void NextStep(PUSHORT pusHighest);
void EndSteps(USHORT usHighest);
// Shows message usMsg (bound text first, then the system message table) with
// its inserts, and sets exitLevel to usLevel unless it is LEVEL_INTERRUPTED.
void ShowMessage(USHORT usMsg, USHORT usLevel, PCSZ* apszInserts, USHORT cInserts);

// Argument set of one command.
typedef struct _ARGUMENTSET {
  USHORT argc;
  PSZ argv[MAXARGS];
  USHORT lastPositional;  // 1 = source only, 2 = source and target
} ARGUMENTSET, *PARGUMENTSET;

// Switch state, reset for every command.
typedef struct _SWITCHES {
  BOOL fNameOnly;                 // "/N:"
  CHAR szName[CCHMAXPATH];
  BOOL fKeepPaths;                // "/P"
  BOOL fCreateDirs;               // "/C"
  BOOL fFailOnEas;                // "/F"
  BOOL fVerifyWrites;             // "/V"
  BOOL fListOnly;                 // "/show"
  BOOL fDumpHeaders;              // "/header"
  BOOL fTestOnly;                 // "/test"
  BOOL fTargetGiven;
} SWITCHES, *PSWITCHES;

// One command line of RIRER (its own command or the installation mode): the
// switches, the source and the target, what it has learnt of the target's
// file system, and its counts. Made anew for every command line and passed
// down from there; the decoding run reaches it through its job, from the
// decoder thread, while the command's thread waits for the run.
typedef struct _RIRERCMD {
  SWITCHES sw;
  BOOL fRealMode;                 // decoder runs single-threaded
  ULONG ulDriveMap;               // bit n: drive A + n exists
  int eaSupport;                  // EaSupport of the target's file system

  CHAR szSourceSpec[CCHMAXPATH];
  USHORT cchSourceDir;            // up to and including the last backslash (or bare drive colon)
  CHAR szCurrentSource[CCHMAXPATH];
  FILEFINDBUF findSource;         // directory entry of the plain file being copied
  HFILE hfSource;                 // current source file, open while fSourceOpen
  BOOL fSourceOpen;
  BOOL fMultiMember;              // the source holds several members, kept open
  BOOL fNameFound;                // a member matched the "/N:" name

  CHAR szTargetSpec[CCHMAXPATH];
  USHORT cchTargetDir;
  CHAR szTargetName[CCHMAXPATH];
  HFILE hfTarget;                 // current target file
  USHORT usLastRunError;          // outcome of the last decoding run (2 = member failed)
  BOOL fTestLineOpen;             // "/test": a member's line waits for its verdict

  USHORT cFilesCopied;
  USHORT cFilesUnpacked;
  USHORT cMembersTested;
} RIRERCMD, *PRIRERCMD;

// Creates a member met inside a decoding run in a mode that names its
// members itself (the installation mode): 0 with *phfTarget and
// szTargetName set, or the exit level of the failure shown.
typedef USHORT (*PFNRUNMEMBER)(PRIRERCMD pCmd, PVOID pvMode, PMEMBERHEADER pHeader,
                               PHFILE phfTarget);
// Expands the member whose header was just read; source positioned at its
// first data byte, target open (hfTarget). Closes the target; stores the
// outcome in usLastRunError (a failure of the run reported at level 4; one
// of the members met inside it reported already by whoever created it).
// pfnRunMember (with pvMode) creates those members; NULL: ProcessMember does.
void UnpackMember(PRIRERCMD pCmd, PMEMBERHEADER pHeader, ULONG ulHeaderLen,
                  PFNRUNMEMBER pfnRunMember, PVOID pvMode);

// Called for each member: from the member loop (fFromOuter) or from inside a
// decoding run with the next member's header. Builds szTargetName, creates
// the target, stores its handle in *phfTarget; returns 0 or exitLevel.
USHORT ProcessMember(PRIRERCMD pCmd, BOOL fFromOuter, USHORT usKind, PMEMBERHEADER pHeader,
                     ULONG ulHeaderLen, PHFILE phfTarget);
USHORT CreateTarget(PRIRERCMD pCmd, PCSZ pszTarget, PCSZ pszSource, PMEMBERHEADER pHeader,
                    USHORT usKind);
void CopyPlainFile(PRIRERCMD pCmd, PCSZ pszSource, PCSZ pszTarget);
void MakeTargetDirs(PCSZ pszTarget);

// ---- DBCS-aware path characters ----
void BuildLeadByteTable(void);
BOOL IsLeadByte(UCHAR ch);
BOOL IsPathSep(CHAR ch);          // '\' and, as the layer takes it, '/'
// Offset just past the last separator, or past the colon of a leading drive.
USHORT DirPartLength(PCSZ psz);
// The last character of psz, not a trail byte (0 for an empty string).
CHAR LastPathChar(PCSZ psz);
// Position of the first of the characters in pszSet that is not a trail byte, or -1.
int FindPathChar(PCSZ psz, PCSZ pszSet);
// True when two names are the same without regard to case, as the platform
// compares names: both upper-cased with the country's case map (DosMapCase),
// which leaves double-byte characters as they are.
BOOL SameNameIgnoringCase(PCSZ pszA, PCSZ pszB);

// ---- messages ----
void BindProgramMessages(void);
void ShowCounts(const RIRERCMD* pCmd);
// "/test": the count of members tested, right-justified in eight characters.
void ShowTestedCount(const RIRERCMD* pCmd);
// A stored name that would leave the target directory (level 2).
void ShowUnsafeName(PCSZ pszStoredName);

// ---- command driver ----
// The installation mode, a library above the program's own routines: main
// hands it down.
typedef void (*PFNINSTALLMODE)(PRIRERCMD pCmd, USHORT argc, PSZ* argv);
int RirerMain(int argc, char** argv, PFNINSTALLMODE pfnInstallMode);
// Splits a standard-input line into args (argv[0] preset by the caller);
// returns the argument count, counting beyond MAXARGS without storing.
USHORT SplitCommandLine(PSZ pszLine, PSZ* argv, USHORT usFirst);
// Parses the switches of the argument set into sw; 0 or a syntax error shown.
USHORT ParseSwitches(PSWITCHES pSw, PARGUMENTSET pArgs);
void RunCommand(PRIRERCMD pCmd, PARGUMENTSET pArgs);
// Whether the command was interrupted (exit level 3); a Ctrl+C whose level a
// store of the program's overwrote sets it again.
BOOL Interrupted(void);

// ---- sources and members ----
void ProcessSourceSpec(PRIRERCMD pCmd);
void ProcessSourceFile(PRIRERCMD pCmd);
// Walks the members of the open source file, pfnMember called for each header
// (MEMBERWALK's rules); a walk that failed is shown at level 2.
void WalkSourceMembers(PRIRERCMD pCmd, BOOL (*pfnMember)(MEMBERWALK* w), void* pvCaller);
void CloseSourceFile(PRIRERCMD pCmd);
// Builds szTargetName for the member; 0, or the exit level of a failure shown.
// *pfMatched tells whether the member matched "/N:".
USHORT BuildTargetName(PRIRERCMD pCmd, USHORT usKind, PMEMBERHEADER pHeader, PBOOL pfMatched,
                       PBOOL pfUnsafe);
// Whether a stored name may be written below the target (no "..", no drive).
BOOL IsSafeStoredPart(PCSZ pszPart);
// Formats the header dump of one member into psz (at most cb bytes).
void FormatHeaderDump(PMEMBERHEADER pHeader, PSZ psz, size_t cb);

// ---- target files ----
BOOL SameFileTest(PCSZ pszSource, PCSZ pszTarget);
