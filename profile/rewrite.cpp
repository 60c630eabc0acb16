// RewriteProfileKey: one key of one section set through a temporary copy of
// the whole profile.
//
// The profile is never given up before its replacement is safe: the new text
// goes to a temporary file first, the old profile is kept in a second
// temporary file, and only then is the profile written anew. When that fails
// the old profile is put back, and the user is told that the key was not set.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "profile.h"

namespace {

PCSZ MSG_NO_MEMORY = "No memory.";
PCSZ MSG_OPEN_FAILED = "File open failed.";
PCSZ MSG_NO_SECTION = "Section not found.";
PCSZ MSG_NO_TEMP_NAME = "Temp file failed.";
PCSZ MSG_TEMP_OPEN_FAILED = "Temp open failed.";
PCSZ MSG_NO_KEY = "Key not found.";
PCSZ MSG_TEMP_WRITE_FAILED = "Temp write failed. Key not set.";
PCSZ MSG_COPY_BACK_FAILED = "Profile write failed. Key not set.";
PCSZ MSG_PROFILE_LOST = "Profile write failed. Key not set. The old profile is kept in %s";

// Writes the profile's text into the temporary file with the key's line
// replaced. FALSE when the profile could not be read from its start to its
// end or the copy could not be written.
BOOL WriteChangedCopy(CRTFILE* pfProfile, CRTFILE* pfTemp, LONG lKeyLine, PCSZ pszKey,
                      PCSZ pszValue) {
  PROFILEREADER reader;
  // rewind cannot say that it failed, and a copy from anywhere but the start
  // would lose the profile's head.
  if (fseek(pfProfile, 0, SEEK_SET) != 0) return FALSE;
  StartProfileReader(&reader, pfProfile);
  while (ReadProfileLine(&reader)) {
    const PROFILELINE* pLine = &reader.line;
    if (reader.lLine == lKeyLine) {
      fprintf(pfTemp, "%s=%s\n", pszKey, pszValue);
      continue;
    }
    fwrite(pLine->szText, 1, pLine->cchText, pfTemp);
    // The parts of a long line go out joined, as they came in.
    if (!pLine->fContinued) fputc('\n', pfTemp);
  }
  return !reader.fFailed && !ferror(pfTemp);
}

// Puts the new text in place of the profile. The old profile has been copied
// to pszBackup before.
ULONG ReplaceProfile(PCSZ pszProfile, PCSZ pszTemp, PCSZ pszBackup) {
  APIRET rcDelete = DosDelete(pszProfile);
  ULONG rcCopy = CopyTextFile(pszTemp, pszProfile);
  if (rcCopy == CTF_OK) {
    DosDelete(pszBackup);
    return PRK_OK;
  }
  // The profile is as it was only when it was neither deleted nor opened.
  if (rcDelete == NO_ERROR || rcCopy == CTF_COPY_FAILED) {
    DosDelete(pszProfile);
    if (CopyBinaryFile(pszBackup, pszProfile) != CTF_OK) {
      // No half-written profile stays behind to be taken for the real one.
      DosDelete(pszProfile);
      CHAR szMessage[CCHMAXPATH + 128];
      snprintf(szMessage, sizeof szMessage, MSG_PROFILE_LOST, pszBackup);
      ShowProfileError(szMessage);
      return PRK_PROFILE_LOST;
    }
  }
  DosDelete(pszBackup);
  ShowProfileError(MSG_COPY_BACK_FAILED);
  return PRK_COPY_BACK_FAILED;
}

}  // namespace

ULONG RewriteProfileKey(PCSZ pszSection, PCSZ pszKey, PCSZ pszValue, PCSZ pszProfile) {
  // The work buffer holds the names of the two temporary files.
  PSZ pszWork = (PSZ)malloc(CBWORKBUFFER);
  if (!pszWork) {
    ShowProfileError(MSG_NO_MEMORY);
    return PRK_NO_MEMORY;
  }
  PSZ pszTemp = pszWork;
  PSZ pszBackup = pszWork + CCHMAXPATH;

  CRTFILE* pfProfile = _fsopen(pszProfile, "r+", SH_DENYWR);
  if (!pfProfile) {
    free(pszWork);
    ShowProfileError(MSG_OPEN_FAILED);
    return PRK_OPEN_FAILED;
  }

  PROFILEREADER reader;
  StartProfileReader(&reader, pfProfile);
  LONG lSectionLine = FindSectionLine(&reader, pszSection);
  if (lSectionLine < 0) {
    fclose(pfProfile);
    free(pszWork);
    ShowProfileError(MSG_NO_SECTION);
    return PRK_NO_SECTION;
  }

  if (!MakeTempFileName(pszTemp)) {
    fclose(pfProfile);
    free(pszWork);
    ShowProfileError(MSG_NO_TEMP_NAME);
    return PRK_NO_TEMP_NAME;
  }
  CRTFILE* pfTemp = _fsopen(pszTemp, "w+", SH_DENYWR);
  if (!pfTemp) {
    fclose(pfProfile);
    free(pszWork);
    ShowProfileError(MSG_TEMP_OPEN_FAILED);
    return PRK_TEMP_OPEN_FAILED;
  }

  LONG lKeyLine = FindKeyLine(&reader, lSectionLine, pszKey);
  if (lKeyLine < 0) {
    fclose(pfProfile);
    fclose(pfTemp);
    DosDelete(pszTemp);
    free(pszWork);
    ShowProfileError(MSG_NO_KEY);
    return PRK_NO_KEY;
  }

  BOOL fCopied = WriteChangedCopy(pfProfile, pfTemp, lKeyLine, pszKey, pszValue);
  fclose(pfProfile);
  if (fclose(pfTemp) != 0) fCopied = FALSE;
  // Without a complete new copy, and a copy of the old profile to fall back
  // on, the profile is left alone.
  if (fCopied) fCopied = MakeTempFileName(pszBackup);
  if (fCopied && CopyBinaryFile(pszProfile, pszBackup) != CTF_OK) {
    DosDelete(pszBackup);
    fCopied = FALSE;
  }
  if (!fCopied) {
    DosDelete(pszTemp);
    free(pszWork);
    ShowProfileError(MSG_TEMP_WRITE_FAILED);
    return PRK_TEMP_WRITE_FAILED;
  }

  ULONG ulResult = ReplaceProfile(pszProfile, pszTemp, pszBackup);
  DosDelete(pszTemp);
  free(pszWork);
  return ulResult;
}
