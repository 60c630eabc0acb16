// Resources compiled into a program: DosGetResource, DosQueryResourceSize,
// DosFreeResource. Module handle 0 is the running program.
//
// A program declares its resources in a source file of the executable itself (not in
// a static library: the linker would drop a file that nothing references):
//   OS2_RESOURCE(RT_POINTER, 984, abIcon, sizeof(abIcon));   // any bytes
//   OS2_DIALOG(420, dlgProgress);          // os2/pm.h: a DLGTEMPLATE
//   OS2_STRINGTABLE(aStrings);             // os2/pm.h: STRINGTABLEITEM[]
// and a resource made from a file at build time (the file's bytes, unchanged) with
// the CMake function os2_add_binary_resource(TARGET TYPE ID FILE) of
// cmake/Resources.cmake. DosGetResource answers the address of the resource's
// bytes, read-only, valid for the program's life; DosFreeResource releases nothing.
//
// An RT_STRING resource is one string (id = the string id), its NUL included in its
// size; an RT_DIALOG resource is a DLGTEMPLATE structure.
#pragma once
#include "os2/os2def.h"
#include "os2/errors.h"

#define RT_POINTER     1
#define RT_BITMAP      2
#define RT_MENU        3
#define RT_DIALOG      4
#define RT_STRING      5
#define RT_FONTDIR     6
#define RT_FONT        7
#define RT_ACCELTABLE  8
#define RT_RCDATA      9
#define RT_MESSAGE     10
#define RT_DLGINCLUDE  11
#define RT_HELPTABLE   18

// Not found: ERROR_RESOURCE_NOT_FOUND (1803); a module other than 0: ERROR_INVALID_HANDLE (6).
APIRET DosGetResource(HMODULE hmod, ULONG idType, ULONG idName, PPVOID ppb);
APIRET DosQueryResourceSize(HMODULE hmod, ULONG idType, ULONG idName, PULONG pulsize);
// An address that no DosGetResource gave: ERROR_INVALID_ADDRESS (487).
APIRET DosFreeResource(PVOID pb);

namespace os2 {
// One resource of the program. Registering the same type and id twice ends the
// program at start-up with a message: that is a build mistake.
struct ResourceRegistration {
  ResourceRegistration(ULONG idType, ULONG idName, const void* data, ULONG size);
};
// The resource's bytes and size, or nullptr when the program has none such.
const void* FindResource(ULONG idType, ULONG idName, ULONG* size);
}  // namespace os2

#define OS2_RES_CAT2_(a, b) a##b
#define OS2_RES_CAT_(a, b) OS2_RES_CAT2_(a, b)
#define OS2_RESOURCE(type, id, data, size)                                      \
  static ::os2::ResourceRegistration OS2_RES_CAT_(os2_resource_, __LINE__)(    \
      (type), (id), (data), (ULONG)(size))
