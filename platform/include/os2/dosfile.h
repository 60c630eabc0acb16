// Files, directories, extended attributes and drives (32-bit control program).
#pragma once
#include "os2/os2def.h"

// ---- DosOpen ----
// ulAttribute (file attributes)
#define FILE_NORMAL    0x0000
#define FILE_READONLY  0x0001
#define FILE_HIDDEN    0x0002
#define FILE_SYSTEM    0x0004
#define FILE_DIRECTORY 0x0010
#define FILE_ARCHIVED  0x0020

// pulAction results
#define FILE_EXISTED   1
#define FILE_CREATED   2
#define FILE_TRUNCATED 3

// fsOpenFlags: low nibble = action if the file exists, high nibble = if not
#define OPEN_ACTION_FAIL_IF_EXISTS    0x0000
#define OPEN_ACTION_OPEN_IF_EXISTS    0x0001
#define OPEN_ACTION_REPLACE_IF_EXISTS 0x0002
#define OPEN_ACTION_FAIL_IF_NEW       0x0000
#define OPEN_ACTION_CREATE_IF_NEW     0x0010

// fsOpenMode
#define OPEN_ACCESS_READONLY       0x0000
#define OPEN_ACCESS_WRITEONLY      0x0001
#define OPEN_ACCESS_READWRITE      0x0002
#define OPEN_SHARE_DENYREADWRITE   0x0010
#define OPEN_SHARE_DENYWRITE       0x0020
#define OPEN_SHARE_DENYREAD        0x0030
#define OPEN_SHARE_DENYNONE        0x0040
#define OPEN_FLAGS_NOINHERIT       0x0080
#define OPEN_FLAGS_NO_LOCALITY     0x0000
#define OPEN_FLAGS_SEQUENTIAL      0x0100
#define OPEN_FLAGS_RANDOM          0x0200
#define OPEN_FLAGS_RANDOMSEQUENTIAL 0x0300
#define OPEN_FLAGS_NO_CACHE        0x1000
#define OPEN_FLAGS_FAIL_ON_ERROR   0x2000
#define OPEN_FLAGS_WRITE_THROUGH   0x4000
#define OPEN_FLAGS_DASD            0x8000

// ---- dates and times, FAT packing ----
#pragma pack(push, 1)
typedef struct _FDATE {
  USHORT day : 5;
  USHORT month : 4;
  USHORT year : 7;  // years since 1980
} FDATE, *PFDATE;

typedef struct _FTIME {
  USHORT twosecs : 5;
  USHORT minutes : 6;
  USHORT hours : 5;
} FTIME, *PFTIME;

// Information level 1 (FIL_STANDARD)
typedef struct _FILESTATUS3 {
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
} FILESTATUS3, *PFILESTATUS3;

// Information level 2 (FIL_QUERYEASIZE): level 1 plus the size of the EA list
typedef struct _FILESTATUS4 {
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
  ULONG cbList;
} FILESTATUS4, *PFILESTATUS4;

// ---- extended attributes, 32-bit forms (FEA2LIST / GEA2LIST) ----
#define FEA_NEEDEA 0x80  // the attribute is critical

typedef struct _FEA2 {
  ULONG oNextEntryOffset;  // 0 for the last entry
  BYTE fEA;
  BYTE cbName;
  USHORT cbValue;
  CHAR szName[1];          // name, NUL, then value
} FEA2, *PFEA2;

typedef struct _FEA2LIST {
  ULONG cbList;            // total length including this field
  FEA2 list[1];
} FEA2LIST, *PFEA2LIST;

typedef struct _GEA2 {
  ULONG oNextEntryOffset;
  BYTE cbName;
  CHAR szName[1];
} GEA2, *PGEA2;

typedef struct _GEA2LIST {
  ULONG cbList;
  GEA2 list[1];
} GEA2LIST, *PGEA2LIST;

typedef struct _EAOP2 {
  PGEA2LIST fpGEA2List;
  PFEA2LIST fpFEA2List;
  ULONG oError;
} EAOP2, *PEAOP2;

// Directory search result, level 1
typedef struct _FILEFINDBUF3 {
  ULONG oNextEntryOffset;
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
  UCHAR cchName;
  CHAR achName[CCHMAXPATHCOMP];
} FILEFINDBUF3, *PFILEFINDBUF3;

// DosEnumAttribute level 1 result entry (DENA1)
typedef struct _DENA1 {
  UCHAR reserved;
  UCHAR cbName;
  USHORT cbValue;
  CHAR szName[1];
} DENA1, *PDENA1;

typedef struct _FSALLOCATE {
  ULONG idFileSystem;
  ULONG cSectorUnit;
  ULONG cUnit;
  ULONG cUnitAvail;
  USHORT cbSector;
} FSALLOCATE, *PFSALLOCATE;
#pragma pack(pop)

// information levels
#define FIL_STANDARD      1
#define FIL_QUERYEASIZE   2
#define FIL_QUERYEASFROMLIST 3
#define FIL_QUERYFULLNAME 5
#define FSIL_ALLOC        1

// DosSetFilePtr methods
#define FILE_BEGIN   0
#define FILE_CURRENT 1
#define FILE_END     2

// DosFindFirst
#define HDIR_SYSTEM 1
#define HDIR_CREATE ((HDIR)-1)
#define MUST_HAVE_READONLY  0x0100
#define MUST_HAVE_HIDDEN    0x0200
#define MUST_HAVE_SYSTEM    0x0400
#define MUST_HAVE_DIRECTORY 0x1000
#define MUST_HAVE_ARCHIVED  0x2000

// DosEnumAttribute
#define ENUMEA_REFTYPE_FHANDLE 0
#define ENUMEA_REFTYPE_PATH    1
#define ENUMEA_LEVEL_NO_VALUE  1

// DosSetPathInfo options
#define DSPI_WRTTHRU 0x10

// A handle is the host descriptor number (0, 1 and 2 are the standard ones).
// Handles of DosOpen are never inherited by programs the layer starts, so a
// child cannot keep a parent's sharing locks alive. Sharing modes hold between
// handles and between processes (answer 32); a read-only file is never opened
// for writing, replaced or deleted (5). Creating a file whose name ends .EXE,
// .COM or .CMD gives it execute permission.
APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile,
               ULONG ulAttribute, ULONG fsOpenFlags, ULONG fsOpenMode, PEAOP2 peaop2);
APIRET DosClose(HFILE hFile);
APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual);
// A full disk is a short write: NO_ERROR with *pcbActual below cbWrite.
APIRET DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, PULONG pcbActual);
APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, PULONG ibActual);
// 32 while any handle (of any process) has the file open, a running program
// of the layer included.
APIRET DosDelete(PCSZ pszFile);
APIRET DosQueryFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf);
APIRET DosSetFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf);
APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf);
APIRET DosSetPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf,
                      ULONG flOptions);
APIRET DosEnumAttribute(ULONG ulRefType, PVOID pvFile, ULONG ulEntry, PVOID pvBuf,
                        ULONG cbBuf, PULONG pulCount, ULONG ulInfoLevel);
// '*' and '?' match without regard to case; hidden, system and directory
// entries only when flAttribute names them; "." and ".." are not reported.
APIRET DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf,
                    ULONG cbBuf, PULONG pcFileNames, ULONG ulInfoLevel);
APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, PULONG pcFilenames);
APIRET DosFindClose(HDIR hDir);
APIRET DosCreateDir(PCSZ pszDirName, PEAOP2 peaop2);
APIRET DosDeleteDir(PCSZ pszDir);
// The layer's own call, for a program about to trust what it finds under a
// name (run it, or empty it): how the name stands on the host, which knows
// owners and links where the platform does not. The bits of *pflTrust:
#define PATHTRUST_LINK        0x0001  // the final component is a symbolic link
#define PATHTRUST_FOREIGN     0x0002  // it belongs to another user
#define PATHTRUST_OTHERSWRITE 0x0004  // others than its owner may write to it
APIRET DosQueryPathTrust(PCSZ pszPath, PULONG pflTrust);
APIRET DosQueryCurrentDisk(PULONG pdisknum, PULONG plogical);  // 1 = A:
APIRET DosQueryCurrentDir(ULONG disknum, PBYTE pBuf, PULONG pcbBuf);
// FSIL_ALLOC: the free space of the drive's host directory, capped by the
// drive table's free=; units x sectors x bytes gives it exactly when it fits
// 32 bits per field.
APIRET DosQueryFSInfo(ULONG disknum, ULONG infolevel, PVOID pBuf, ULONG cbBuf);
// Only IOCTL_DISK / DSK_GETDEVICEPARAMS on a whole-drive handle: fixed drives
// answer device type 5 without change line, removable ones type 5 with change
// line, floppies type 2, optical drives type 8. Network drives cannot be opened
// as a whole (50).
APIRET DosDevIOCtl(HFILE hDevice, ULONG category, ULONG function, PVOID pParams,
                   ULONG cbParmLenMax, PULONG pcbParmLen, PVOID pData, ULONG cbDataLenMax,
                   PULONG pcbDataLen);

// DosDevIOCtl: disk category, get device parameters
#define IOCTL_DISK          8
#define DSK_GETDEVICEPARAMS 0x63
#define DEVTYPE_48TPI   0
#define DEVTYPE_96TPI   1
#define DEVTYPE_35      2
#define DEVTYPE_8SD     3
#define DEVTYPE_8DD     4
#define DEVTYPE_FIXED   5
#define DEVTYPE_TAPE    6
#define DEVTYPE_UNKNOWN 7
#define DEVTYPE_CDROM   8  // layer's own answer for optical drives
#pragma pack(push, 1)
typedef struct _DEVICEPARAMETERBLOCK {  // answer of function 0x63
  USHORT reserved1;
  USHORT cCylinders;
  USHORT cHeads;
  USHORT cSectorsPerTrack;
  USHORT reserved2;
  USHORT reserved3;
  USHORT reserved4;
  USHORT reserved5;
} DEVICEPARAMETERBLOCK, *PDEVICEPARAMETERBLOCK;
typedef struct _BIOSPARAMETERBLOCK {
  USHORT usBytesPerSector;
  BYTE bSectorsPerCluster;
  USHORT usReservedSectors;
  BYTE cFATs;
  USHORT cRootEntries;
  USHORT cSectors;
  BYTE bMedia;
  USHORT usSectorsPerFAT;
  USHORT usSectorsPerTrack;
  USHORT cHeads;
  ULONG cHiddenSectors;
  ULONG cLargeSectors;
  BYTE abReserved[6];
  USHORT cCylinders;
  BYTE bDeviceType;
  USHORT fsDeviceAttr;  // bit 0: not removable, bit 1: change line
} BIOSPARAMETERBLOCK, *PBIOSPARAMETERBLOCK;
#pragma pack(pop)
