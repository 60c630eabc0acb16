// The shared variable store's block and its own operations (the store's users
// call QuerySharedVar and SetSharedVar of support.h).
//
// The block starts with the entry list: NAME=value and a zero byte for each
// entry, newest first, and one more zero byte at the end (an empty list is two
// zero bytes). Names are upper-case (a to z only). Other programs of the
// installation read and write the same block, so this layout is fixed.
#pragma once
#include <os2.h>

#define SHAREDVAR_BLOCK_SIZE ((ULONG)1000000)
#define SHAREDVAR_PAGE_SIZE  ((ULONG)4096)
#define CCH_SHAREDVAR_STORE_NAME 32

// "\SHAREMEM\VARS" and the product prefix.
VOID QuerySharedVarStoreName(PSZ pszStoreName);

// Allocates the named block, commits its first page and writes an empty list.
ULONG CreateSharedVarBlock(PCSZ pszStoreName, PPVOID ppBlock);
// The entry of the upper-case name, or NULL.
PSZ FindSharedVar(PSZ pBlock, PCSZ pszUpperName);
// Removes the entry of the upper-case name: 1 when there was one, else 0.
ULONG DeleteSharedVar(PSZ pBlock, PCSZ pszUpperName);
// Bytes from the block's start through the list's second closing zero byte;
// 0 when no end lies within the committed pages (a damaged list).
ULONG SharedVarListSize(PCSZ pBlock);
// Bytes that a list of ulListSize bytes needs beyond the committed pages.
ULONG QueryCommitShortfall(PVOID pBlock, ULONG ulListSize);

// Calls pfnEntry for each entry, newest first, from a copy of the list taken
// under the store's lock.
// 1 when the store exists, else 0.
typedef VOID (*PFNSHAREDVARENTRY)(PCSZ pszEntry, PVOID pUser);
ULONG EnumSharedVars(PFNSHAREDVARENTRY pfnEntry, PVOID pUser);
