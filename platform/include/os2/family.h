// The 16-bit family interface calls the unpacker makes, over the same files as
// the 32-bit calls. Where both interfaces share a name (DosRead, DosWrite,
// DosClose, DosDelete, DosFindNext, DosSetFilePtr, DosEnumAttribute, ...), the
// 32-bit call of os2/dosfile.h serves.
#pragma once
#include "os2/os2def.h"
#include "os2/dosfile.h"

#pragma pack(push, 1)
// 16-bit EA forms: the list form that packed files carry (FEALIST).
typedef struct _FEA {
  BYTE fEA;        // 0x80 = critical
  BYTE cbName;
  USHORT cbValue;  // name, NUL, value follow
} FEA, *PFEA;

typedef struct _FEALIST {
  ULONG cbList;    // total length including this field
  FEA list[1];
} FEALIST, *PFEALIST;

typedef struct _GEA {
  BYTE cbName;
  CHAR szName[1];
} GEA, *PGEA;

typedef struct _GEALIST {
  ULONG cbList;
  GEA list[1];
} GEALIST, *PGEALIST;

typedef struct _EAOP {
  PGEALIST fpGEAList;
  PFEALIST fpFEAList;
  ULONG oError;
} EAOP, *PEAOP;

typedef struct _FILESTATUS {  // 16-bit level 1
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  USHORT attrFile;
} FILESTATUS, *PFILESTATUS;

typedef struct _FILESTATUS2 {  // 16-bit level 2: level 1 plus the EA list size
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  USHORT attrFile;
  ULONG cbList;
} FILESTATUS2, *PFILESTATUS2;

typedef struct _FILEFINDBUF {  // 16-bit search result, level 1
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  USHORT attrFile;
  UCHAR cchName;
  CHAR achName[CCHMAXPATHCOMP];
} FILEFINDBUF, *PFILEFINDBUF;
#pragma pack(pop)

// 16-bit information levels of DosQFileInfo / DosQPathInfo
#define FIL_STANDARD16       1  // FILESTATUS
#define FIL_QUERYEASIZE16    2  // FILESTATUS2
#define FIL_QUERYEASFROMLIST16 3  // EAOP: values of the names in the GEA list
#define FIL_QUERYALLEAS16    4  // EAOP: every attribute
#define FIL_QUERYFULLNAME16  5

APIRET16 DosQFileMode(PCSZ pszFName, PUSHORT pusAttr, ULONG ulReserved);
APIRET16 DosSetFileMode(PCSZ pszFName, USHORT usAttr, ULONG ulReserved);
// fsOpenMode of the family interface: the low word as in DosOpen.
APIRET16 DosOpen2(PCSZ pszFName, PHFILE phf, PUSHORT pusAction, ULONG ulFSize,
                  USHORT usAttr, USHORT usOpenFlags, ULONG ulOpenMode, PEAOP pEABuf,
                  ULONG ulReserved);
APIRET16 DosFindFirst2(PCSZ pszFSpec, PHDIR phdir, USHORT usAttr, PVOID pBuf, USHORT cbBuf,
                       PUSHORT pcSearch, USHORT usInfoLevel, ULONG ulReserved);
APIRET16 DosFindNext16(HDIR hdir, PFILEFINDBUF pfindbuf, USHORT cbBuf, PUSHORT pcSearch);
APIRET16 DosQPathInfo(PCSZ pszPath, USHORT usInfoLevel, PBYTE pInfoBuf, USHORT cbInfoBuf,
                      ULONG ulReserved);
APIRET16 DosQFileInfo(HFILE hf, USHORT usInfoLevel, PVOID pInfoBuf, USHORT cbInfoBuf);
// Level 2 with a 16-bit EAOP: applies its FEALIST (a value of length 0 deletes
// that attribute). An EAOP2 (FEA2LIST) goes to the 32-bit DosSetFileInfo, which
// also takes level 1 in either record size.
APIRET16 DosSetFileInfo(HFILE hf, USHORT usInfoLevel, PEAOP pInfoBuf, USHORT cbInfoBuf);
// DosMkdir is DosCreateDir without attributes.
APIRET16 DosMkdir(PCSZ pszDirName, ULONG ulReserved);
// On: data written with DosWrite is on the disk when the call returns.
APIRET16 DosSetVerify(USHORT fVerifySetting);
