// Memory files: files that live in the process under a platform name, with no
// host file behind them, for fuzzing and tests of code that reads and writes
// through the file calls. Nothing of a program creates one; a process that
// never calls AddMemorySource or AddMemorySink pays one load of a counter in
// the calls that look for them.
//
// A source serves reads from a buffer of the caller's (not copied: it must
// outlive the file and its handles) and refuses writes. A sink keeps no data:
// it counts what is written and folds it into a checksum, and keeps its size,
// attribute word, last-write stamp and the extended-attribute lists set on it
// (counted, after the checks the host files' lists get).
//
// The calls serve them as they serve host files: DosOpen (and DosOpen2) of the
// name opens a handle, honouring the open flags, the sharing modes and the
// read-only attribute; DosRead, DosWrite, DosSetFilePtr, DosClose,
// DosQueryFileInfo and DosSetFileInfo serve the handle; DosSetFileMode and
// DosDelete act on the name (a file open anywhere is not deleted: 32). Names
// are compared without regard to case, whole: "C:\T" and "c:\t" are one file,
// "C:T" another.
#pragma once
#include "os2/dosfile.h"
#include "os2/os2def.h"

namespace os2 {

// What a sink has seen since it was added or last replaced by an open.
struct MemorySinkInfo {
  ULONG cbFile;        // its size: the highest offset written
  ULONG cbWritten;     // bytes written, overwrites counted again
  ULONG ulChecksum;    // of the bytes written, in the order written
  ULONG cEaLists;      // extended-attribute lists applied (an empty list too)
  ULONG cbEaLists;     // their total cbList
  ULONG attrFile;      // FILE_READONLY, FILE_HIDDEN, FILE_SYSTEM, FILE_ARCHIVED
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
};

// The checksum a sink keeps, of the bytes pb/cb following a checksum `ul`
// (start with 0): so that a test can say what a sink should have seen.
ULONG MemoryChecksum(ULONG ul, const void* pb, ULONG cb);

// Adds a source of cb bytes at pb under `name`, or replaces the file of that
// name. ERROR_SHARING_VIOLATION when a file of that name is open.
APIRET AddMemorySource(PCSZ name, const void* pb, ULONG cb);
// Adds an empty sink; keepsEas false makes it a file on a file system without
// extended attributes (a list with entries answers 282).
APIRET AddMemorySink(PCSZ name, bool keepsEas);
// False when no memory file has the name (never added, or deleted).
bool QueryMemorySink(PCSZ name, MemorySinkInfo* info);
// Handles of memory files open now.
ULONG MemoryHandlesOpen();
// Forgets every memory file; their open handles are closed.
void RemoveMemoryFiles();

// ---- the calls' hooks ----
// Memory handles have the bit 0x40000000, which no host descriptor reaches.
inline bool IsMemoryHandle(HFILE hf) { return (hf & 0xC0000000u) == 0x40000000u; }
// True when a memory file has the name.
bool IsMemoryName(PCSZ name);
APIRET MemoryOpen(PCSZ name, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
                  ULONG fsOpenFlags, ULONG fsOpenMode, const void* eaList, bool wideEas,
                  PULONG oError);
APIRET MemoryClose(HFILE hf);
APIRET MemoryRead(HFILE hf, PVOID pBuffer, ULONG cbRead, PULONG pcbActual);
APIRET MemoryWrite(HFILE hf, const void* pBuffer, ULONG cbWrite, PULONG pcbActual);
APIRET MemorySetFilePtr(HFILE hf, LONG ib, ULONG method, PULONG ibActual);
APIRET MemoryQueryFileInfo(HFILE hf, ULONG level, PVOID pInfo, ULONG cbInfo);
APIRET MemorySetFileInfo(HFILE hf, ULONG level, PVOID pInfo, ULONG cbInfo);
APIRET MemorySetFileMode(PCSZ name, ULONG attr);
APIRET MemoryDelete(PCSZ name);

}  // namespace os2
