// Reading the profile line by line and recognising comments, headers and keys.
#include <cstring>

#include "profile.h"

namespace {

BOOL IsWhite(UCHAR c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

UCHAR FoldAscii(UCHAR c) { return (c >= 'a' && c <= 'z') ? (UCHAR)(c - 'a' + 'A') : c; }

// Names match byte for byte; only the ASCII letters are taken without regard
// to case, national letters must match exactly.
BOOL SameName(PCSZ pchText, ULONG cchText, PCSZ pszName) {
  ULONG cchName = (ULONG)strlen(pszName);
  if (cchText != cchName) return FALSE;
  for (ULONG i = 0; i < cchName; i++)
    if (FoldAscii((UCHAR)pchText[i]) != FoldAscii((UCHAR)pszName[i])) return FALSE;
  return TRUE;
}

// The first '[' of the matched text and the first ']' after it.
BOOL FindBrackets(const PROFILELINE* pLine, ULONG* piOpen, ULONG* piClose) {
  const CHAR* pOpen = (const CHAR*)memchr(pLine->szText, '[', pLine->cchMatch);
  if (!pOpen) return FALSE;
  ULONG iOpen = (ULONG)(pOpen - pLine->szText);
  const CHAR* pClose = (const CHAR*)memchr(pOpen + 1, ']', pLine->cchMatch - iOpen - 1);
  if (!pClose) return FALSE;
  *piOpen = iOpen;
  *piClose = (ULONG)(pClose - pLine->szText);
  return TRUE;
}

// Lines outside the profile format are copied, never matched.
BOOL IsCandidate(const PROFILELINE* pLine) {
  return !pLine->fLong && !IsCommentLine(pLine->szText, pLine->cchMatch);
}

}  // namespace

VOID StartProfileReader(PPROFILEREADER pReader, CRTFILE* pf) {
  memset(pReader, 0, sizeof *pReader);
  pReader->pf = pf;
}

BOOL ReadProfileLine(PPROFILEREADER pReader) {
  PPROFILELINE pLine = &pReader->line;
  ULONG cch = 0;
  BOOL fContinued = FALSE;
  BOOL fAny = FALSE;
  for (;;) {
    int c = fgetc(pReader->pf);
    if (c == EOF) break;
    fAny = TRUE;
    if (c == '\n') break;
    pLine->szText[cch++] = (CHAR)c;
    if (cch == CCHPROFILELINE) {
      // A full buffer: the line ends here only when its line end or the end
      // of the file follows.
      int cNext = fgetc(pReader->pf);
      if (cNext != '\n' && cNext != EOF) {
        if (ungetc(cNext, pReader->pf) == EOF) pReader->fFailed = TRUE;
        fContinued = TRUE;
      }
      break;
    }
  }
  if (ferror(pReader->pf)) pReader->fFailed = TRUE;
  if (!fAny || pReader->fFailed) return FALSE;
  pLine->szText[cch] = '\0';
  pLine->cchText = cch;
  const CHAR* pCR = (const CHAR*)memchr(pLine->szText, '\r', cch);
  pLine->cchMatch = pCR ? (ULONG)(pCR - pLine->szText) : cch;
  pLine->fContinued = fContinued;
  pLine->fLong = pReader->fInLongLine || fContinued;
  pReader->fInLongLine = fContinued;
  pReader->lLine++;
  return TRUE;
}

BOOL IsCommentLine(PCSZ pszText, ULONG cchText) {
  for (ULONG i = 0; i < cchText; i++)
    if (!IsWhite((UCHAR)pszText[i])) return pszText[i] == ';';
  return FALSE;
}

LONG FindSectionLine(PPROFILEREADER pReader, PCSZ pszSection) {
  ULONG cchSection = (ULONG)strlen(pszSection);
  while (ReadProfileLine(pReader)) {
    const PROFILELINE* pLine = &pReader->line;
    ULONG iOpen, iClose;
    if (!IsCandidate(pLine) || !FindBrackets(pLine, &iOpen, &iClose)) continue;
    if (iClose == iOpen + cchSection + 1 &&
        SameName(pLine->szText + iOpen + 1, cchSection, pszSection))
      return pReader->lLine;
  }
  return -1;
}

LONG FindKeyLine(PPROFILEREADER pReader, LONG lHeaderLine, PCSZ pszKey) {
  ULONG cchKey = (ULONG)strlen(pszKey);
  pReader->lLine = lHeaderLine;
  while (ReadProfileLine(pReader)) {
    const PROFILELINE* pLine = &pReader->line;
    ULONG iOpen, iClose;
    if (!IsCandidate(pLine)) continue;
    // Any bracketed text ends the section, even in a key's value.
    if (FindBrackets(pLine, &iOpen, &iClose)) return -1;
    const CHAR* pEquals = (const CHAR*)memchr(pLine->szText, '=', pLine->cchMatch);
    if (!pEquals) continue;
    if ((ULONG)(pEquals - pLine->szText) == cchKey &&
        SameName(pLine->szText, cchKey, pszKey))
      return pReader->lLine;
  }
  return -1;
}
