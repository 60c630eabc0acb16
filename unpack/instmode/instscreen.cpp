// The installation mode's full screens: the box shown while files are
// transferred and the prompt to change diskettes.
#include <cstdio>
#include <cstring>

#include "instmode/instpriv.h"
#include "rirer/rirer.h"

#define BOX_ROW    9
#define BOX_COL    3
#define BOX_ROWS   7
#define BOX_COLS   74
#define SCREEN_ROWS 25
#define SCREEN_COLS 80

#define CB_PROMPT_TEXT 2000

// Code page 437 double-line frame.
#define CH_TOP_LEFT     '\xC9'
#define CH_TOP_RIGHT    '\xBB'
#define CH_BOTTOM_LEFT  '\xC8'
#define CH_BOTTOM_RIGHT '\xBC'
#define CH_HORIZONTAL   '\xCD'
#define CH_VERTICAL     '\xBA'

static BOOL IsFrameChar(CHAR ch) {
  return ch == CH_TOP_LEFT || ch == CH_TOP_RIGHT || ch == CH_BOTTOM_LEFT ||
         ch == CH_BOTTOM_RIGHT || ch == CH_HORIZONTAL || ch == CH_VERTICAL;
}

// Message 1222 as bound is itself a framed box. The screen has a frame of its
// own, so only the message's words are taken: every line stripped of its
// frame characters and outer blanks, the non-empty ones joined by a blank.
static ULONG TransferNotice(PCHAR pchMsg, ULONG cbMsg, PCHAR pchOut, ULONG cbOut) {
  ULONG cchOut = 0;
  ULONG i = 0;
  while (i < cbMsg) {
    ULONG iEnd = i;
    while (iEnd < cbMsg && pchMsg[iEnd] != '\r' && pchMsg[iEnd] != '\n') iEnd++;
    ULONG a = i, b = iEnd;
    while (a < b && (pchMsg[a] == ' ' || IsFrameChar(pchMsg[a]))) a++;
    while (b > a && (pchMsg[b - 1] == ' ' || IsFrameChar(pchMsg[b - 1]))) b--;
    if (b > a) {
      if (cchOut > 0 && cchOut < cbOut) pchOut[cchOut++] = ' ';
      for (ULONG k = a; k < b && cchOut < cbOut; k++) pchOut[cchOut++] = pchMsg[k];
    }
    i = iEnd;
    while (i < cbMsg && (pchMsg[i] == '\r' || pchMsg[i] == '\n')) i++;
  }
  return cchOut;
}

static void ShowTransferBox(void) {
  CHAR achRow[2 * BOX_COLS];
  for (int r = 0; r < BOX_ROWS; r++) {
    for (int c = 0; c < BOX_COLS; c++) {
      CHAR ch = ' ';
      BOOL fTop = r == 0, fBottom = r == BOX_ROWS - 1;
      BOOL fLeft = c == 0, fRight = c == BOX_COLS - 1;
      if (fTop && fLeft) ch = CH_TOP_LEFT;
      else if (fTop && fRight) ch = CH_TOP_RIGHT;
      else if (fBottom && fLeft) ch = CH_BOTTOM_LEFT;
      else if (fBottom && fRight) ch = CH_BOTTOM_RIGHT;
      else if (fTop || fBottom) ch = CH_HORIZONTAL;
      else if (fLeft || fRight) ch = CH_VERTICAL;
      achRow[2 * c] = ch;
      achRow[2 * c + 1] = (CHAR)ATTR_BOX;
    }
    VioWrtCellStr(achRow, sizeof achRow, (USHORT)(BOX_ROW + r), BOX_COL, 0);
  }

  CHAR achMsg[1024];
  ULONG cbMsg = 0;
  if (DosGetMessage(nullptr, 0, achMsg, sizeof achMsg, MSG_TRANSFERRING, MSG_FILE_NAME, &cbMsg) !=
      NO_ERROR)
    return;
  CHAR achText[BOX_COLS - 2];
  ULONG cchText = TransferNotice(achMsg, cbMsg, achText, sizeof achText);
  if (cchText == 0) return;
  // Centred in the box's middle row, inside its frame.
  USHORT usRow = BOX_ROW + BOX_ROWS / 2;
  USHORT usCol = (USHORT)(BOX_COL + 1 + (BOX_COLS - 2 - cchText) / 2);
  BYTE bAttr = ATTR_BOX;
  VioWrtCharStrAtt(achText, (USHORT)cchText, usRow, usCol, &bAttr, 0);
}

// The drive the prompt names: the source path's, or the current drive's.
static CHAR PromptDrive(PCSZ pszSourcePath) {
  if (pszSourcePath[0] && !IsLeadByte((UCHAR)pszSourcePath[0]) && pszSourcePath[1] == ':') {
    CHAR ch = pszSourcePath[0];
    return (ch >= 'a' && ch <= 'z') ? (CHAR)(ch - 'a' + 'A') : ch;
  }
  ULONG ulDisk = 0, ulMap = 0;
  if (DosQueryCurrentDisk(&ulDisk, &ulMap) != NO_ERROR || ulDisk < 1 || ulDisk > 26) return 'A';
  return (CHAR)('A' + ulDisk - 1);
}

static void ShowDiskettePrompt(const INSTALLSTATE* pInst, USHORT usMsg, USHORT usDisk,
                               PCSZ pszSourcePath) {
  CHAR szDrive[2] = {PromptDrive(pszSourcePath), '\0'};
  CHAR szDisk[8];
  snprintf(szDisk, sizeof szDisk, "%u", (unsigned)usDisk);
  PCHAR apszInserts[3] = {const_cast<PCHAR>(pInst->szTitle), szDrive, nullptr};
  ULONG cInserts = 2;
  if (usMsg == MSG_INSERT_DISK_N) {
    apszInserts[1] = szDisk;
    apszInserts[2] = szDrive;
    cInserts = 3;
  }
  static CHAR achText[CB_PROMPT_TEXT];
  ULONG cbText = 0;
  if (DosGetMessage(apszInserts, cInserts, achText, sizeof achText, usMsg, MSG_FILE_NAME,
                    &cbText) != NO_ERROR &&
      cbText == 0)
    return;

  // The text laid out on a grid of blanks: each CR LF starts the next row.
  static CHAR achCells[2 * SCREEN_ROWS * SCREEN_COLS];
  for (int i = 0; i < SCREEN_ROWS * SCREEN_COLS; i++) {
    achCells[2 * i] = ' ';
    achCells[2 * i + 1] =
        (CHAR)(i < (SCREEN_ROWS - 1) * SCREEN_COLS ? pInst->bPromptAttr : ATTR_PROMPT_MONO);
  }
  int iCell = 0, iRow = 0;
  for (ULONG k = 0; k < cbText && iCell < SCREEN_ROWS * SCREEN_COLS; k++) {
    if (achText[k] == '\r' && k + 1 < cbText && achText[k + 1] == '\n') {
      k++;
      iCell = ++iRow * SCREEN_COLS;
      continue;
    }
    achCells[2 * iCell++] = achText[k];
  }
  VioWrtCellStr(achCells, sizeof achCells, 0, 0, 0);
}

void ShowInstallScreen(const INSTALLSTATE* pInst, USHORT usMsg, USHORT usDisk,
                       PCSZ pszSourcePath) {
  if (usMsg == MSG_TRANSFERRING)
    ShowTransferBox();
  else
    ShowDiskettePrompt(pInst, usMsg, usDisk, pszSourcePath);
}

// Without a keyboard (no terminal) the prompt was not even seen: the user is
// told why the file is then reported missing and the rest not installed.
static void ShowPromptUnanswered(void) {
  static CHAR szNote[] =
      "A diskette prompt cannot be answered without a keyboard;\r\n"
      "the files still to be installed are skipped.\r\n";
  DosPutMessage(2, sizeof szNote - 1, szNote);
}

BOOL WaitForEnter(void) {
  KbdFlushBuffer(0);
  for (;;) {
    // Ctrl+C while the keyboard was not being read came as a signal.
    if (exitLevel == LEVEL_INTERRUPTED) return TRUE;
    KBDKEYINFO key;
    if (KbdCharIn(&key, IO_WAIT, 0) != NO_ERROR) {
      ShowPromptUnanswered();
      return FALSE;
    }
    UCHAR ch = key.chChar;
    if (ch == 0xE0 && key.chScan != 0) ch = 0;  // an extended key, no character
    if (key.chScan == 0x1C || ch == '\r') return TRUE;
    if (ch == 0x03) {
      // Ctrl+C read as a key: what the program's Ctrl+C handler does.
      fputs("^C\n", stdout);
      exitLevel = LEVEL_INTERRUPTED;
      return TRUE;
    }
  }
}
