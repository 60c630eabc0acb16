// Whole-file copies: the text copy that puts a rewritten profile in place, and
// the byte copy that keeps the old profile until the new one is complete.
#include "profile.h"

namespace {

ULONG CopyStream(PCSZ pszSource, PCSZ pszDestination, PCSZ pszReadMode, PCSZ pszWriteMode) {
  CRTFILE* pfSource = _fsopen(pszSource, pszReadMode, SH_DENYWR);
  if (!pfSource) return CTF_SOURCE_FAILED;
  CRTFILE* pfDestination = _fsopen(pszDestination, pszWriteMode, SH_DENYWR);
  if (!pfDestination) {
    fclose(pfSource);
    return CTF_DEST_FAILED;
  }
  BOOL fOk = TRUE;
  int c;
  while ((c = fgetc(pfSource)) != EOF) {
    if (fputc(c, pfDestination) == EOF) {
      fOk = FALSE;
      break;
    }
  }
  if (ferror(pfSource)) fOk = FALSE;
  fclose(pfSource);
  if (fclose(pfDestination) != 0) fOk = FALSE;
  return fOk ? CTF_OK : CTF_COPY_FAILED;
}

}  // namespace

ULONG CopyTextFile(PCSZ pszSource, PCSZ pszDestination) {
  return CopyStream(pszSource, pszDestination, "r", "w");
}

ULONG CopyBinaryFile(PCSZ pszSource, PCSZ pszDestination) {
  return CopyStream(pszSource, pszDestination, "rb", "wb");
}
