// What the parts of the unpacker share: the member header in its version 2.0
// layout, the program state the decoder and the program both touch, and the
// calls between the format reader, the decoder, the target-file code and the
// program driver.
#pragma once
#include "os2.h"

// ---- packed file format ----
#define PACK_SIGNATURE 0x96A5
#define PACK_VER_13    0xFFFF
#define PACK_VER_20    0xFFFE
#define PACK_HEAD_LEN  26    // fixed part of a version 2.0 header
#define PACK_NAME_MAX  260

#define KIND_PLAIN  1
#define KIND_PACKED 2

#pragma pack(push, 1)
// Every header is kept in the version 2.0 layout, whatever its version.
typedef struct _MEMBERHEADER {
  USHORT pack_flag;
  USHORT ver;
  USHORT date;
  USHORT time;
  USHORT attribute;
  USHORT flags;             // bit 0: extended attributes are critical
  ULONG ea_offset;
  ULONG file_size;
  ULONG next_file_offset;
  USHORT filename_length;
  CHAR file_name[PACK_NAME_MAX];
} MEMBERHEADER, *PMEMBERHEADER;
#pragma pack(pop)
static_assert(sizeof(MEMBERHEADER) == PACK_HEAD_LEN + PACK_NAME_MAX);

// Reads the header at the source's current position (see the format reader).
// Returns 0 with *pusKind and *pulHeaderLen set, or the platform error / 1217
// after having reported it and closed the source.
USHORT ReadMemberHeader(HFILE hfSource, PMEMBERHEADER pHeader, PUSHORT pusKind,
                        PULONG pulHeaderLen);
// A header cut short, a filename_length above 260 or a name without its NUL is
// damaged data: error 23, reported and closed like a read error. When the
// handle closed is hfSource, hfSource becomes NULLHANDLE.

// ---- program state shared by driver, decoder and target files ----
#define LEVEL_OK          0
#define LEVEL_NOT_FOUND   1
#define LEVEL_FILE_FAILED 2
#define LEVEL_INTERRUPTED 3
#define LEVEL_FATAL       4
#define LEVEL_SYNTAX      5

enum EaSupport { EA_UNDETERMINED = 0, EA_SUPPORTED = 1, EA_UNSUPPORTED = 2 };

extern USHORT exitLevel;
extern int eaSupport;            // EaSupport
extern BOOL fMultiMember;        // the source holds several members, kept open
extern BOOL fFirstHeader;        // no header read from this source yet
extern BOOL fNameOnly;           // "/N:" single-name mode
extern BOOL fRealMode;           // decoder runs single-threaded
extern USHORT cFilesCopied;
extern USHORT cFilesUnpacked;
extern HFILE hfSource;           // current source file
extern HFILE hfTarget;           // current target file
extern CHAR szTargetName[CCHMAXPATH];
extern USHORT usLastRunError;    // outcome of the last decoding run (2 = member failed)

// Shows message usMsg (bound text first, then the system message table) with
// its inserts, and sets exitLevel to usLevel unless it is LEVEL_INTERRUPTED.
void ShowMessage(USHORT usMsg, USHORT usLevel, PCSZ* apszInserts, USHORT cInserts);

// ---- decoder ----
// Expands the member whose header was just read; source positioned at its
// first data byte, target open (hfTarget). Closes the target; stores the
// outcome in usLastRunError.
void UnpackMember(PCSZ pszTargetName, PMEMBERHEADER pHeader, ULONG ulHeaderLen);
// Decodes with the single-thread decoder when fRealMode, else threaded.
// On return pHeader->next_file_offset is that of the last member the run
// handled (0 when it went through to the end), hfTarget is NULLHANDLE and
// usLastRunError holds 0, a platform error (reported with LEVEL_FATAL; the
// partial target deleted; 23 for damaged data) or the exit level a failing
// ProcessMember returned (already reported; nothing deleted).

// Applies a decompressed EA block (FEALIST form) to the target, or accepts it
// unchanged when the target cannot keep extended attributes.
APIRET WriteEaList(HFILE hf, const BYTE* pb, ULONG cb, PULONG pcbAccepted);

// ---- program (driver and target files) ----
// Called for each member: from the member loop (fFromOuter) or from inside a
// decoding run with the next member's header. Builds szTargetName, creates
// the target, stores its handle in *phfTarget; returns 0 or exitLevel.
USHORT ProcessMember(BOOL fFromOuter, USHORT usKind, PMEMBERHEADER pHeader, ULONG ulHeaderLen,
                     PHFILE phfTarget);
USHORT CreateTarget(PCSZ pszTarget, PCSZ pszSource, PMEMBERHEADER pHeader, USHORT usKind);
void CopyPlainFile(PCSZ pszSource, PCSZ pszTarget);
void MakeTargetDirs(PCSZ pszTarget);
