// Shared variable store: named text values in one block of named shared memory
// that every process of the installation can open.
//
// Each operation holds the store's named mutex semaphore, so that writers in
// several processes never interleave. A set that cannot succeed (no memory, list too
// large, commit failed) is found out before the old entry is removed, so it
// leaves the store as it was.
#include <cstdlib>
#include <cstring>

#include "sharedvarblock.h"
#include "support.h"

static const CHAR szPrefixConstant[] = "KLVPREFIX:ZQM";
static const CHAR szStoreNameBase[] = "\\SHAREMEM\\VARS";
static const CHAR szLockNameBase[] = "\\SEM32\\VARS";

VOID GetProductPrefix(PSZ pszPrefix) {
  strcpy(pszPrefix, strchr(szPrefixConstant, ':') + 1);
}

VOID QuerySharedVarStoreName(PSZ pszStoreName) {
  CHAR szPrefix[CCH_PRODUCT_PREFIX];
  GetProductPrefix(szPrefix);
  strcpy(pszStoreName, szStoreNameBase);
  strcat(pszStoreName, szPrefix);
}

// Takes the store's lock: the mutex semaphore of the store's name, opened, or
// created by the first process that wants it. NULLHANDLE when it cannot be
// had; the operation then goes on without it, as the store has no other guard.
static HMTX RequestStoreLock(VOID) {
  CHAR szPrefix[CCH_PRODUCT_PREFIX];
  CHAR szLockName[CCH_SHAREDVAR_STORE_NAME];
  GetProductPrefix(szPrefix);
  strcpy(szLockName, szLockNameBase);
  strcat(szLockName, szPrefix);
  HMTX hmtx = NULLHANDLE;
  APIRET rc = ERROR_SEM_NOT_FOUND;
  // Another process may create it, or close it for good, between our tries.
  for (ULONG cTries = 0; cTries < 16 && rc != NO_ERROR; cTries++) {
    rc = DosOpenMutexSem(szLockName, &hmtx);
    if (rc == ERROR_SEM_NOT_FOUND) rc = DosCreateMutexSem(szLockName, &hmtx, 0, FALSE);
    if (rc != NO_ERROR && rc != ERROR_SEM_NOT_FOUND && rc != ERROR_DUPLICATE_NAME) break;
  }
  if (rc != NO_ERROR) return NULLHANDLE;
  if (DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT) != NO_ERROR) {
    DosCloseMutexSem(hmtx);
    return NULLHANDLE;
  }
  return hmtx;
}

static VOID ReleaseStoreLock(HMTX hmtx) {
  if (hmtx == NULLHANDLE) return;
  DosReleaseMutexSem(hmtx);
  DosCloseMutexSem(hmtx);
}

static PSZ UpperCaseCopy(PCSZ pszName) {
  PSZ pszCopy = (PSZ)malloc(strlen(pszName) + 1);
  if (!pszCopy) return NULL;
  PSZ psz = pszCopy;
  for (PCSZ p = pszName; *p; p++) *psz++ = (*p >= 'a' && *p <= 'z') ? (CHAR)(*p - 'a' + 'A') : *p;
  *psz = '\0';
  return pszCopy;
}

ULONG CreateSharedVarBlock(PCSZ pszStoreName, PPVOID ppBlock) {
  PVOID pBlock = NULL;
  if (DosAllocSharedMem(&pBlock, pszStoreName, SHAREDVAR_BLOCK_SIZE, PAG_READ | PAG_WRITE) != NO_ERROR)
    return 0;
  if (DosSetMem(pBlock, 2, PAG_COMMIT | PAG_DEFAULT) != NO_ERROR) {
    DosFreeMem(pBlock);
    return 0;
  }
  ((PBYTE)pBlock)[0] = 0;
  ((PBYTE)pBlock)[1] = 0;
  *ppBlock = pBlock;
  return 1;
}

static ULONG QueryCommittedSize(PVOID pBlock) {
  ULONG cb = SHAREDVAR_BLOCK_SIZE;
  ULONG fl = 0;
  if (DosQueryMem(pBlock, &cb, &fl) != NO_ERROR || !(fl & PAG_COMMIT)) return 0;
  return cb;
}

ULONG SharedVarListSize(PCSZ pBlock) {
  ULONG cbCommitted = QueryCommittedSize((PVOID)pBlock);
  for (ULONG i = 0; i + 1 < cbCommitted; i++)
    if (pBlock[i] == 0 && pBlock[i + 1] == 0) return i + 2;
  return 0;
}

PSZ FindSharedVar(PSZ pBlock, PCSZ pszUpperName) {
  ULONG cchName = (ULONG)strlen(pszUpperName);
  for (PSZ pszEntry = pBlock; *pszEntry; pszEntry += strlen(pszEntry) + 1)
    if (strncmp(pszEntry, pszUpperName, cchName) == 0 && pszEntry[cchName] == '=') return pszEntry;
  return NULL;
}

ULONG DeleteSharedVar(PSZ pBlock, PCSZ pszUpperName) {
  ULONG cbList = SharedVarListSize(pBlock);
  PSZ pszEntry = FindSharedVar(pBlock, pszUpperName);
  if (!pszEntry) return 0;
  PSZ pszNext = pszEntry + strlen(pszEntry) + 1;
  ULONG cbMoved = (ULONG)(pBlock + cbList - pszNext);
  memmove(pszEntry, pszNext, cbMoved);
  if (cbMoved == 1) pszEntry[1] = 0;  // the last entry went: keep two closing zeros
  return 1;
}

ULONG QueryCommitShortfall(PVOID pBlock, ULONG ulListSize) {
  ULONG cbCommitted = QueryCommittedSize(pBlock);
  cbCommitted = (cbCommitted + SHAREDVAR_PAGE_SIZE - 1) / SHAREDVAR_PAGE_SIZE * SHAREDVAR_PAGE_SIZE;
  return ulListSize > cbCommitted ? ulListSize - cbCommitted : 0;
}

// Makes [ulFrom, ulTo) of the block usable; the pages there may be committed
// already or not yet.
static APIRET MakeUsable(PBYTE pbBlock, ULONG ulFrom, ULONG ulTo) {
  APIRET rc = DosSetMem(pbBlock + ulFrom, ulTo - ulFrom, PAG_COMMIT | PAG_DEFAULT);
  if (rc == ERROR_ACCESS_DENIED) rc = DosSetMem(pbBlock + ulFrom, ulTo - ulFrom, PAG_DEFAULT);
  return rc;
}

static APIRET CommitList(PBYTE pbBlock, ULONG ulOldSize, ULONG ulNewSize) {
  ULONG ulShortfall = QueryCommitShortfall(pbBlock, ulNewSize);
  if (ulShortfall == 0) return MakeUsable(pbBlock, ulOldSize, ulNewSize);
  if (ulNewSize - ulShortfall > ulOldSize) MakeUsable(pbBlock, ulOldSize, ulNewSize - ulShortfall);
  return DosSetMem(pbBlock + ulNewSize - ulShortfall, ulShortfall, PAG_COMMIT | PAG_DEFAULT);
}

ULONG SetSharedVar(PCSZ pszName, PCSZ pszValue) {
  CHAR szStoreName[CCH_SHAREDVAR_STORE_NAME];
  PVOID pBlock = NULL;
  ULONG fCreated = 0;
  ULONG fOk = 0;
  PSZ pszUpper = NULL;
  PSZ pszEntry = NULL;

  // A name holding '=' would make an entry that reads as another name's.
  if (!pszName || !*pszName || strchr(pszName, '=')) return 0;
  QuerySharedVarStoreName(szStoreName);
  HMTX hmtxStore = RequestStoreLock();

  if (DosGetNamedSharedMem(&pBlock, szStoreName, PAG_READ | PAG_WRITE) != NO_ERROR) {
    if (!CreateSharedVarBlock(szStoreName, &pBlock)) {
      ReleaseStoreLock(hmtxStore);
      return 0;
    }
    fCreated = 1;
  }
  pszUpper = UpperCaseCopy(pszName);
  if (pszUpper) {
    PSZ pBlockText = (PSZ)pBlock;
    ULONG cbList = SharedVarListSize(pBlockText);
    if (cbList == 0) {
      // A list without its end: leave it to whoever damaged it.
    } else if (!pszValue) {
      DeleteSharedVar(pBlockText, pszUpper);
      fOk = 1;
    } else {
      ULONG cbEntry = (ULONG)(strlen(pszUpper) + strlen(pszValue) + 2);
      PSZ pszOld = FindSharedVar(pBlockText, pszUpper);
      ULONG cbOldSize = cbList - (pszOld ? (ULONG)strlen(pszOld) + 1 : 0);
      pszEntry = (PSZ)malloc(cbEntry);
      if (pszEntry && cbOldSize + (unsigned long long)cbEntry <= SHAREDVAR_BLOCK_SIZE) {
        ULONG cbNewSize = cbOldSize + cbEntry;
        strcpy(pszEntry, pszUpper);
        strcat(pszEntry, "=");
        strcat(pszEntry, pszValue);
        if (CommitList((PBYTE)pBlock, cbOldSize, cbNewSize) == NO_ERROR) {
          DeleteSharedVar(pBlockText, pszUpper);
          memmove(pBlockText + cbEntry, pBlockText, cbOldSize);
          memcpy(pBlockText, pszEntry, cbEntry);
          fOk = 1;
        }
      }
    }
  }
  free(pszEntry);
  free(pszUpper);
  if (!fCreated) DosFreeMem(pBlock);
  ReleaseStoreLock(hmtxStore);
  return fOk;
}

// The value of an environment variable of the process, or NULL.
static PCSZ ScanEnvironment(PCSZ pszName) {
  PSZ pszValue = NULL;
  return DosScanEnv(pszName, &pszValue) == NO_ERROR ? pszValue : NULL;
}

ULONG QuerySharedVar(PCSZ pszName, PSZ pszValue, PULONG pcbValue) {
  CHAR szStoreName[CCH_SHAREDVAR_STORE_NAME];
  PVOID pBlock = NULL;
  ULONG fOpened = 0;
  ULONG fFound = 0;
  PCSZ pszFound = NULL;

  if (!pszName || !*pszName || !pszValue || !pcbValue) return 0;
  PSZ pszUpper = UpperCaseCopy(pszName);
  if (!pszUpper) return 0;
  QuerySharedVarStoreName(szStoreName);
  HMTX hmtxStore = RequestStoreLock();

  if (DosGetNamedSharedMem(&pBlock, szStoreName, PAG_READ | PAG_WRITE) == NO_ERROR) {
    fOpened = 1;
    if (SharedVarListSize((PCSZ)pBlock) != 0) {
      PSZ pszEntry = FindSharedVar((PSZ)pBlock, pszUpper);
      if (pszEntry) pszFound = pszEntry + strlen(pszUpper) + 1;
    }
  }
  if (!pszFound) pszFound = ScanEnvironment(pszUpper);

  if (pszFound) {
    ULONG cchValue = (ULONG)strlen(pszFound);
    if (cchValue + 1 <= *pcbValue) {
      memcpy(pszValue, pszFound, cchValue + 1);
      *pcbValue = cchValue + 1;
    } else {
      memcpy(pszValue, pszFound, *pcbValue);  // cut, with no terminator; the size tells
    }
    fFound = 1;
  } else {
    if (*pcbValue > 0) pszValue[0] = '\0';
    *pcbValue = 0;
  }
  if (fOpened) DosFreeMem(pBlock);
  ReleaseStoreLock(hmtxStore);
  free(pszUpper);
  return fFound;
}

ULONG EnumSharedVars(PFNSHAREDVARENTRY pfnEntry, PVOID pUser) {
  CHAR szStoreName[CCH_SHAREDVAR_STORE_NAME];
  PVOID pBlock = NULL;
  PSZ pszList = NULL;

  QuerySharedVarStoreName(szStoreName);
  // The entries are handed out from a copy, so that a slow consumer (a full
  // pipe) never keeps the lock from the store's other users.
  HMTX hmtxStore = RequestStoreLock();
  if (DosGetNamedSharedMem(&pBlock, szStoreName, PAG_READ | PAG_WRITE) != NO_ERROR) {
    ReleaseStoreLock(hmtxStore);
    return 0;
  }
  ULONG cbList = SharedVarListSize((PCSZ)pBlock);
  if (cbList != 0) {
    pszList = (PSZ)malloc(cbList);
    if (pszList) memcpy(pszList, pBlock, cbList);
  }
  DosFreeMem(pBlock);
  ReleaseStoreLock(hmtxStore);
  if (pszList)
    for (PSZ pszEntry = pszList; *pszEntry; pszEntry += strlen(pszEntry) + 1) pfnEntry(pszEntry, pUser);
  free(pszList);
  return 1;
}
