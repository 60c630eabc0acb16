// The packed-file core as its callers see it: the member header in its
// version 2.0 layout, the header reader, the walk over the members of a
// source file, the decoding run of a member, and extended-attribute lists.
// Nothing here reports: every routine returns a platform error code, and the
// caller decides what the user is told.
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

// Reads the header at the source's current position. 0 with *pusKind and
// *pulHeaderLen set (a file without the signature is KIND_PLAIN, positioned
// at its start again), the platform error of a read, 1217 for a version this
// reader does not know, or 23 for damaged data: a header cut short, a
// filename_length above 260, a name without its NUL. The source stays open.
USHORT ReadMemberHeader(HFILE hfSource, PMEMBERHEADER pHeader, PUSHORT pusKind,
                        PULONG pulHeaderLen);

// ---- the members of one source file ----
// Members follow each other through next_file_offset; the walk reads each
// header where the previous one's link points (as the callback left it: a
// decoding run moves it to the last member the run handled).
typedef struct _MEMBERWALK MEMBERWALK;
struct _MEMBERWALK {
  HFILE hfSource;
  MEMBERHEADER header;  // the header read last
  USHORT usKind;
  ULONG ulHeaderLen;
  BOOL fLinked;         // the header was reached through a link, not read first
  // Called for each header read; TRUE to follow its link (when it has one).
  BOOL (*pfnMember)(MEMBERWALK* w);
  void* pvCaller;
};
// NO_ERROR once a member has no link or the callback stops the walk, else
// what stopped it: the header reader's answer, a failed seek, or 23 for a
// link that does not lead forward (following it would never end) or that
// leads to no header.
APIRET WalkMembers(MEMBERWALK* w);

// ---- decoding a member ----
enum EaSupport { EA_UNDETERMINED = 0, EA_SUPPORTED = 1, EA_UNSUPPORTED = 2 };

#define AHEAD_MAX_WORKERS 16

// A member's expansion into its target file, and what the caller lends it.
typedef struct _MEMBERJOB MEMBERJOB;
struct _MEMBERJOB {
  HFILE hfSource;       // positioned at the member's first data byte
  BOOL fSingleThread;   // the single-thread decoder instead of the threaded one
  BOOL fNameOnly;       // a member found by its name never runs on into the next
  int eaSupport;        // EaSupport of the target's file system
  USHORT cUnpacked;     // counts every target finished
  // Creates the target of a member met inside the run: 0 with *phfTarget
  // and pszTarget (CCHMAXPATH bytes) set, or an exit level (the failure is
  // the caller's to have reported). May update eaSupport, before any of the
  // new member's bytes are handed on.
  USHORT (*pfnNewMember)(MEMBERJOB* job, PMEMBERHEADER pHeader, ULONG ulHeaderLen,
                         PHFILE phfTarget, PSZ pszTarget);
  void* pvCaller;
  // Nothing is written: there are no target files (hfTarget and the handles
  // of pfnNewMember are not used), data bytes are only counted, and an EA
  // block is only checked to be a complete FEALIST, whatever eaSupport says.
  // The decoding is the same, so a member that passes expands whole.
  BOOL fTestOnly;
  // Decoding ahead (ahead.cpp): with cWorkers of 2 or more, a run through
  // several members of a version 2.0 file has the members after the current
  // one decoded on that many worker threads, which read pszSource (the
  // source's name) through handles of their own. 0 or 1: the run decodes
  // every member itself.
  PCSZ pszSource;
  ULONG cWorkers;       // at most AHEAD_MAX_WORKERS are started

  // Outcome.
  BOOL fLevelError;     // the error is an exit level pfnNewMember returned
  APIRET rcDelete;      // the partial target could not be deleted: why
  // Data bytes of the member finished last: when pfnNewMember is called, of
  // the member before the new one; after the run, of the member it ended in.
  ULONG cbData;
};

// Expands the member whose header was just read into hfTarget (open, named
// pszTarget; with fTestOnly neither opened nor used). Closes the target. Sets pHeader->next_file_offset to that of
// the last member the run handled (0 when it went through to the end). 0, a
// platform error (the partial target deleted, or job->rcDelete set; 23 for
// damaged data), or with job->fLevelError the exit level of pfnNewMember
// (nothing deleted).
APIRET UnpackMemberRun(MEMBERJOB* job, HFILE hfTarget, PCSZ pszTarget, PMEMBERHEADER pHeader,
                       ULONG ulHeaderLen);

// ---- files ----
// Closes a file. A close that failed may not have stored everything and may
// have left the handle open, which would keep the file from being replaced or
// deleted: it is tried once more, and the first failure's code stands.
inline APIRET CloseFile(HFILE hf) {
  APIRET rc = DosClose(hf);
  if (rc != NO_ERROR) DosClose(hf);
  return rc;
}

// ---- extended-attribute lists ----
// The size of a FEALIST entry: its fixed part, the name and its NUL, the value.
inline ULONG FeaEntrySize(const FEA* pfea) {
  return static_cast<ULONG>(sizeof(FEA)) + pfea->cbName + 1 + pfea->cbValue;
}
// Checks that pb/cb is a complete FEALIST: its total length is cb and its
// entries fill it exactly.
BOOL IsWellFormedFeaList(const BYTE* pb, ULONG cb);
// Applies a decompressed EA block (FEALIST form) to the target, or, with
// fDrop (the target cannot keep extended attributes), accepts it unchanged.
APIRET WriteEaList(HFILE hf, const BYTE* pb, ULONG cb, BOOL fDrop, PULONG pcbAccepted);
