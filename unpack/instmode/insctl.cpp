// Reading the installation control file. Every offset in it is checked
// against the bytes read; texts are cut to their fields.
#include "instmode/insctl.h"

#include <cstring>

void ControlTitle(const CONTROLFILE* pctl, PSZ pszTitle, ULONG cbTitle) {
  ULONG cch = 0;
  ULONG cchMax = CTL_TITLE_MAX - 1;
  if (cchMax > cbTitle - 1) cchMax = cbTitle - 1;
  while (cch < cchMax && cch < pctl->cb && pctl->pb[cch] != 0) cch++;
  memcpy(pszTitle, pctl->pb, cch);
  pszTitle[cch] = '\0';
}

// The entry at ulOffset, with its directory ended inside the field.
static void CopyEntry(const CONTROLFILE* pctl, ULONG ulOffset, PGROUPENTRY pGroup) {
  memcpy(pGroup, pctl->pb + ulOffset, sizeof *pGroup);
  pGroup->targetDir[CTL_DIR_MAX - 1] = '\0';
}

BOOL FindGroup(const CONTROLFILE* pctl, USHORT usCode, PGROUPENTRY pGroup) {
  if (pctl->cb < CTL_GROUP_TABLE + CTL_GROUP_LEN) return FALSE;
  GROUPENTRY first;
  CopyEntry(pctl, CTL_GROUP_TABLE, &first);
  // The first entry's list offset ends the table; an entry that does not fit
  // in the file ends it too.
  ULONG ulEnd = first.listOffset;
  if (ulEnd > pctl->cb) ulEnd = pctl->cb;
  for (ULONG off = CTL_GROUP_TABLE; off < ulEnd && off + CTL_GROUP_LEN <= pctl->cb;
       off += CTL_GROUP_LEN) {
    if (pctl->pb[off] == usCode) {
      CopyEntry(pctl, off, pGroup);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL GroupListInFile(const CONTROLFILE* pctl, const GROUPENTRY* pGroup) {
  ULONG ulEnd = (ULONG)pGroup->listOffset + (ULONG)pGroup->fileCount * CTL_RECORD_LEN;
  return ulEnd <= pctl->cb;
}

void GroupRecord(const CONTROLFILE* pctl, const GROUPENTRY* pGroup, USHORT i, PFILERECORD pRec) {
  memcpy(pRec, pctl->pb + pGroup->listOffset + (ULONG)i * CTL_RECORD_LEN, sizeof *pRec);
  pRec->fileName[CTL_NAME_MAX - 1] = '\0';
}
