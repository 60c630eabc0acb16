// Status file: one time-stamped line per reported error, appended after the
// last line end already in the file; and the exit-code rule of the messages.
#include <cstdlib>
#include <cstring>

#include "support.h"

#define CB_STAMP_BUFFER 33
#define CCH_MSGID_SEVERITY 4  // "KLVIE601:": severity letter
#define CCH_MSGID_COLON    8  //             and the colon behind the identifier

static const CHAR szLineEnd[] = "\r\n";

static ULONG IsLineEnd(BYTE b) {
  return b == '\r' || b == '\n';
}

VOID WriteStatusLine(PCSZ pszStatusFile, PSZ pszText) {
  CHAR szStamp[CB_STAMP_BUFFER];

  memset(szStamp, 0, sizeof szStamp);
  MakeTimeStamp(szStamp);
  strcat(pszText, szLineEnd);

  PSZ pszLine = (PSZ)calloc(strlen(szStamp) + 2 + strlen(pszText) + 1, 1);
  if (pszLine) {
    strcpy(pszLine, szStamp);
    strcat(pszLine, "  ");
    strcat(pszLine, pszText);
    AppendTextLine(pszStatusFile, pszLine);
  } else {
    AppendTextLine(pszStatusFile, pszText);
  }
  free(pszLine);
}

// Moves the file pointer to where the new text of an existing file starts: on
// the first of the line-end bytes that end the file (up to three of them are
// taken over), but never onto a byte that is neither CR nor LF, so that no text
// of the file is lost; behind such a byte instead.
static APIRET PositionAfterLastLine(HFILE hf) {
  ULONG ulPos = 0;
  BYTE abTail[3];
  ULONG cbTail = 0;
  ULONG cbRead = 0;
  APIRET rc;

  rc = DosSetFilePtr(hf, -3, FILE_END, &ulPos);
  if (rc == ERROR_NEGATIVE_SEEK) {
    // Shorter than three bytes: the whole file is the tail.
    rc = DosSetFilePtr(hf, 0, FILE_BEGIN, &ulPos);
  }
  if (rc != NO_ERROR) return rc;
  rc = DosRead(hf, abTail, sizeof abTail, &cbRead);
  if (rc != NO_ERROR) return rc;
  cbTail = cbRead;

  // n counts the line-end bytes among the first two of the tail.
  ULONG n = 0;
  for (ULONG i = 0; i < 2 && i < cbTail; i++)
    if (IsLineEnd(abTail[i])) n++;

  // Offset, within the tail, where the new text starts; it may lie before the
  // tail's start, which is the negative seek of a file of line ends only.
  LONG lStart;
  if (n > 0)
    lStart = (LONG)cbTail - (LONG)(n + 1);
  else
    lStart = cbTail < 2 ? (LONG)cbTail : 2;
  for (LONG i = (lStart < 0 ? 0 : lStart); i < (LONG)cbTail; i++)
    if (!IsLineEnd(abTail[i])) lStart = i + 1;

  return DosSetFilePtr(hf, lStart - (LONG)cbTail, FILE_END, &ulPos);
}

APIRET AppendTextLine(PCSZ pszFile, PCSZ pszText) {
  HFILE hf = NULLHANDLE;
  ULONG ulAction = 0;
  ULONG cbWritten = 0;
  APIRET rc;

  rc = DosOpen(pszFile, &hf, &ulAction, 0, FILE_NORMAL,
               OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
               OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_SEQUENTIAL | OPEN_FLAGS_NOINHERIT |
                   OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READWRITE,
               NULL);
  if (rc != NO_ERROR) return rc;

  if (ulAction != FILE_CREATED) {
    rc = PositionAfterLastLine(hf);
    if (rc == NO_ERROR) rc = DosWrite(hf, szLineEnd, 2, &cbWritten);
  }
  if (rc == NO_ERROR) rc = DosWrite(hf, pszText, (ULONG)strlen(pszText), &cbWritten);
  if (rc == NO_ERROR) rc = DosWrite(hf, szLineEnd, 2, &cbWritten);
  DosClose(hf);
  return rc;
}

VOID RaiseExitCodeForMessage(PULONG pulExitCode, PCSZ pszText) {
  if (!pszText || strlen(pszText) <= CCH_MSGID_COLON) return;
  if (pszText[CCH_MSGID_COLON] != ':') return;
  CHAR chSeverity = pszText[CCH_MSGID_SEVERITY];
  if (chSeverity != 'W' && chSeverity != 'E' && chSeverity != 'F') return;
  if (*pulExitCode < EXIT_INSTALL_FAILED) *pulExitCode = EXIT_INSTALL_FAILED;
}
