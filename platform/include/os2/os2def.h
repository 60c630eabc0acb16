// Base types of the platform's programming interface, as our programs use them.
// The platform is 32-bit: ULONG and LONG are 32 bits here too, so that records
// whose layout is fixed on disk or in shared memory keep their sizes.
#pragma once
#include <cstdint>
#include <cstddef>

typedef uint8_t  BYTE;
typedef uint8_t  UCHAR;
typedef char     CHAR;
typedef int16_t  SHORT;
typedef uint16_t USHORT;
typedef int32_t  LONG;
typedef uint32_t ULONG;
typedef uint32_t BOOL;
typedef void     VOID;
typedef uint32_t APIRET;    // 32-bit call result: 0 or a platform error code
typedef uint16_t APIRET16;  // 16-bit (family interface) call result

typedef BYTE*   PBYTE;
typedef UCHAR*  PUCHAR;
typedef CHAR*   PCHAR;
typedef CHAR*   PSZ;
typedef const CHAR* PCSZ;
typedef USHORT* PUSHORT;
typedef SHORT*  PSHORT;
typedef ULONG*  PULONG;
typedef LONG*   PLONG;
typedef BOOL*   PBOOL;
typedef void*   PVOID;
typedef PVOID*  PPVOID;

typedef ULONG LHANDLE;
typedef LHANDLE HFILE, *PHFILE;
typedef LHANDLE HDIR, *PHDIR;
typedef LHANDLE HEV, *PHEV;
typedef LHANDLE HMTX, *PHMTX;
typedef LHANDLE HQUEUE, *PHQUEUE;
typedef LHANDLE HMODULE, *PHMODULE;
typedef LHANDLE PID, *PPID;
typedef LHANDLE TID, *PTID;

#ifndef TRUE
#define TRUE  1
#define FALSE 0
#endif
#define NULLHANDLE ((LHANDLE)0)

#define MAKEUSHORT(l, h) ((USHORT)(((BYTE)(l)) | ((USHORT)(BYTE)(h)) << 8))
#define MAKEULONG(l, h)  ((ULONG)(((USHORT)(l)) | ((ULONG)(USHORT)(h)) << 16))
#define LOUCHAR(w) ((UCHAR)(w))
#define HIUCHAR(w) ((UCHAR)(((USHORT)(w) >> 8) & 0xff))
#define LOUSHORT(l) ((USHORT)((ULONG)(l)))
#define HIUSHORT(l) ((USHORT)(((ULONG)(l) >> 16) & 0xffff))

#define CCHMAXPATH     260
#define CCHMAXPATHCOMP 256

// Calling-convention markers of the platform; nothing on this host.
#define APIENTRY
#define EXPENTRY
