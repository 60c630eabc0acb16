// Memory: private blocks and named shared memory.
// A named block is host shared memory: its address space is reserved whole,
// pages are committed for every process that holds the block, an access beyond
// the committed pages faults, and the block is gone once the last process
// holding it has freed it or ended.
#pragma once
#include "os2/os2def.h"

#define ERROR_ALREADY_EXISTS 183

// allocation and attribute flags
#define PAG_READ      0x00000001
#define PAG_WRITE     0x00000002
#define PAG_EXECUTE   0x00000004
#define PAG_GUARD     0x00000008
#define PAG_COMMIT    0x00000010
#define PAG_DECOMMIT  0x00000020
#define OBJ_TILE      0x00000040
#define OBJ_GETTABLE  0x00000100
#define OBJ_GIVEABLE  0x00000200
#define PAG_DEFAULT   0x00000400
#define PAG_SHARED    0x00002000
#define PAG_FREE      0x00004000
#define PAG_BASE      0x00010000
#define fPERM (PAG_READ | PAG_WRITE | PAG_EXECUTE)

// pszName begins "\SHAREMEM\" (123 otherwise); a name that is in use answers 183.
// With PAG_COMMIT every page is committed at once.
APIRET DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag);
// 2 when no process holds a block of that name. A process that holds the block
// already gets the same address again; each get needs its own DosFreeMem.
APIRET DosGetNamedSharedMem(PPVOID ppb, PCSZ pszName, ULONG flag);
// Private memory: PAG_COMMIT and the access are required (a block is never
// only reserved); 8 when the host has no memory for it.
APIRET DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag);
// A private block, or one get of a shared block.
APIRET DosFreeMem(PVOID pb);
// PAG_COMMIT commits the pages of [pb, pb + cb) and answers 5 when one of them
// is committed already (nothing is changed then); without PAG_COMMIT the pages'
// access is set (PAG_DEFAULT: the block's own), and uncommitted pages answer 5.
APIRET DosSetMem(PVOID pb, ULONG cb, ULONG flag);
// *pcb: on entry the most bytes to look at from pb, on return the length of the
// run of pages that share pb's state; *pFlag that state.
APIRET DosQueryMem(PVOID pb, PULONG pcb, PULONG pFlag);
