// The installation control file: product title, group table, file lists.
//
//   0x00   product title, NUL-terminated (at most 63 characters)
//   0x90   group entries of 77 bytes, up to the first entry's list offset
//   ...    file lists, 14 bytes per record
//
// MKINSCTL (tools/mkinsctl) writes these files; the reader here takes them as
// outside input and checks every offset against the size read.
#pragma once
#include "os2.h"

#define CTL_TITLE_MAX    64      // title field, NUL included
#define CTL_GROUP_TABLE  0x90
#define CTL_GROUP_LEN    77
#define CTL_RECORD_LEN   14
#define CTL_DIR_MAX      64      // targetDir field, NUL included
#define CTL_NAME_MAX     13      // fileName field (8.3), NUL included
#define CTL_FILE_MAX     0xFFFF  // a control file is read whole into one segment

#pragma pack(push, 1)
typedef struct _GROUPENTRY {
  BYTE groupCode;            // 1 to 255
  BYTE nextGroup;            // group installed after this one; 0 ends the chain
  USHORT listOffset;         // the group's file list; the first entry's ends the table
  BYTE fileCount;            // records in the list; 0 installs nothing
  BYTE abReserved[8];        // not used by the unpacker
  CHAR targetDir[CTL_DIR_MAX];  // relative to the target drive
} GROUPENTRY, *PGROUPENTRY;

typedef struct _FILERECORD {
  BYTE diskNumber;           // 0 = the single installation diskette
  CHAR fileName[CTL_NAME_MAX];
} FILERECORD, *PFILERECORD;
#pragma pack(pop)
static_assert(sizeof(GROUPENTRY) == CTL_GROUP_LEN);
static_assert(sizeof(FILERECORD) == CTL_RECORD_LEN);

// A control file in memory.
typedef struct _CONTROLFILE {
  PBYTE pb;
  ULONG cb;
} CONTROLFILE, *PCONTROLFILE;

// Copies the title (cut at 63 characters when its NUL is missing).
void ControlTitle(const CONTROLFILE* pctl, PSZ pszTitle, ULONG cbTitle);
// The group entry with code usCode, copied to *pGroup (its directory ends in a
// NUL within the field); FALSE when no entry of the table has it.
BOOL FindGroup(const CONTROLFILE* pctl, USHORT usCode, PGROUPENTRY pGroup);
// Whether the group's file list lies inside the file.
BOOL GroupListInFile(const CONTROLFILE* pctl, const GROUPENTRY* pGroup);
// Record i of the group's list (whose bounds the caller has checked), its file
// name ended within the field.
void GroupRecord(const CONTROLFILE* pctl, const GROUPENTRY* pGroup, USHORT i, PFILERECORD pRec);
