// RIRER's messages: the messages of the system message file bound into the
// program (found even where the file is missing), and their display.
#include <cstdio>
#include <cstring>

#include "rirer.h"

// Binds a table of message texts to the message file's name, then fetches, fills in and displays
// messages by number. BindProgramMessages comes first, as ShowMessage finds the bound texts only
// after it. Showing a message also stores the exit level that goes with it, unless the command was
// interrupted, so callers report a failure and record it in one call. ShowCounts goes through
// ShowMessage as well, while the tested count and the refusal of a stored name are formatted here
// because the table has no entry for them.
#define E MSG_CLASS_ERROR
#define W MSG_CLASS_WARNING
#define I MSG_CLASS_INFO
#define P MSG_CLASS_PROMPT

// Message 1222, framed when bound; the layer keeps the bound table, and with
// it this text, for the process.
static CHAR szTransferBox[1024];

// The digits after % are positions in the caller's insert array, starting at 1, and one insert may
// be used twice: 1218 takes two inserts and 1220 three, each showing %1 in two places. Entry 1222
// points at a buffer that is empty until BuildTransferBox fills it.
static BOUNDMSG aBoundMsgs[] = {
    {0, I, "The system has completed the requested operation.\r\n"},
    {2, E, "The system cannot find the file specified.\r\n"},
    {3, E, "The system cannot find the path specified.\r\n"},
    {4, E, "The system cannot open the file.\r\n"},
    {5, E, "Access is denied.\r\n"},
    {8, E, "There is not enough memory available to process this command.\r\n"},
    {12, E, "The access code is incorrect.\r\n"},
    {15, E, "The system cannot find the drive specified.\r\n"},
    {18, E, "There are no more files.\r\n"},
    {19, E, "The diskette is write-protected.\r\n"},
    {20, E, "The system cannot find the device specified.\r\n"},
    {21, E, "The drive is not ready.\r\n"},
    {23, E, "Data error (cyclic redundancy check).\r\n"},
    {24, E, "The program issued a command but the command length is incorrect.\r\n"},
    {25, E, "The drive cannot locate a specific area or track on the disk.\r\n"},
    {26, E, "The specified disk or diskette cannot be accessed.\r\n"},
    {27, E, "The drive cannot find the sector requested.\r\n"},
    {28, E, "The printer is out of paper.\r\n"},
    {29, E, "The system cannot write to the specified device.\r\n"},
    {30, E, "The system cannot read from the specified device.\r\n"},
    {31, E, "A device attached to the system is not functioning.\r\n"},
    {32, E, "The process cannot access the file because it is being used by another process.\r\n"},
    {33, E, "The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {36, E, "Too many files opened for sharing.\r\n"},
    {82, E, "The directory or file cannot be created.\r\n"},
    {108, E, "The disk is in use or locked by another process.\r\n"},
    {110, E, "The system cannot open the device or file specified.\r\n"},
    {112, E, "There is not enough space on the disk.\r\n"},
    {113, E, "No more internal file identifiers are available.\r\n"},
    {206, E, "The file name or extension is too long.\r\n"},
    {208, E, "The global filename characters, * or ?, are entered incorrectly or too many\r\n"
             "global filename characters are specified.\r\n"},
    {284, W, "The extended attributes for the file or directory\r\n"
             "were discarded because the target file system does not\r\n"
             "support extended attributes.\r\n"},
    {396, E, "The code page list is too small.\r\n"},
    {397, E, "The code page could not be moved.\r\n"},
    {401, E, "The function cannot be performed in this mode.\r\n"},
    {1003, E, "The syntax of the command is incorrect.\r\n"},
    {1049, I, "%1 file(s) copied.\r\n"},
    {1078, E, "The file cannot be copied onto itself.\r\n"},
    {1216, I, "%1 file(s) unpacked.\r\n"},
    {1217, E, "The file cannot be decompressed with this version\r\n"
              "of the RIRER command.\r\n"},
    {1218, P, "\r\n"
              "              Installing %1\r\n"
              "\r\n\r\n\r\n\r\n\r\n\r\n\r\n"
              "            Remove the diskette from drive %2.\r\n"
              "\r\n"
              "            Insert the %1\r\n"
              "            Installation Diskette into drive %2.  Then, press Enter.\r\n"},
    {1220, P, "\r\n"
              "              Installing %1\r\n"
              "\r\n\r\n\r\n\r\n\r\n\r\n\r\n"
              "                 Remove the diskette from drive %3.\r\n"
              "\r\n"
              "                 Insert the %1\r\n"
              "                 Diskette %2 into drive %3.  Then, press Enter.\r\n"},
    {1222, I, szTransferBox},
    {1223, E, "The group code was not found in the group code table.\r\n"},
    {1224, E, "The group code exceeds the maximum value.\r\n"},
    {1694, E, "The path name is too long.\r\n"},
};

#undef E
#undef W
#undef I
#undef P

// Message 1222: an empty line, then a double-line frame of 7 lines and 74
// columns (code page 437) whose fourth line holds the transfer notice.
static void BuildTransferBox(void) {
  static const char szNotice[] = "Transferring files, please wait...";
  const int cxInner = 72;
  // The text takes 2 bytes for the empty line and 7 rows of 76 (74 columns, CR and LF), 534 in
  // all, plus the final null. A larger frame must still fit the 1024 bytes here and those of
  // achMsg in ShowMessage.
  char* p = szTransferBox;
  p += sprintf(p, "\r\n");
  for (int row = 0; row < 7; row++) {
    // The side pieces and blank fill of a middle row; the first and last rows replace all three
    // with corners and a horizontal line.
    char chLeft = '\xBA', chRight = '\xBA', chFill = ' ';
    if (row == 0) chLeft = '\xC9', chRight = '\xBB', chFill = '\xCD';
    if (row == 6) chLeft = '\xC8', chRight = '\xBC', chFill = '\xCD';
    *p++ = chLeft;
    int col = 0;
    // The notice row writes 20 blanks and the 34 characters of the notice itself, then sets col to
    // 54, so that the fill loop below adds the missing 18 to reach 72. A longer notice shortens
    // the fill by itself.
    if (row == 3) {
      memset(p, ' ', 20);
      p += 20;
      memcpy(p, szNotice, sizeof szNotice - 1);
      p += sizeof szNotice - 1;
      col = 20 + (int)(sizeof szNotice - 1);
    }
    for (; col < cxInner; col++) *p++ = chFill;
    *p++ = chRight;
    *p++ = '\r';
    *p++ = '\n';
  }
  *p = '\0';
}

void BindProgramMessages(void) {
  // The frame is built before the table is handed over, so that entry 1222 has its text by then.
  BuildTransferBox();
  // The count comes from the array itself, so a new entry needs no other change.
  DosBindMessages(MSG_FILE_NAME, "SYS", aBoundMsgs, sizeof aBoundMsgs / sizeof aBoundMsgs[0]);
}

// The message is displayed first and the level stored after it, replacing a higher one too;
// callers that must keep the higher level save it and call EndSteps.
void ShowMessage(USHORT usMsg, USHORT usLevel, PCSZ* apszInserts, USHORT cInserts) {
  CHAR achMsg[1024];
  // Starts at 0, so that nothing is put out if no length is stored.
  ULONG cbMsg = 0;
  DosGetMessage((PCHAR*)apszInserts, cInserts, achMsg, sizeof achMsg, usMsg, MSG_FILE_NAME,
                &cbMsg);
  // The two file counts are results and go to standard output (1); all other messages go to
  // standard error (2) and stay visible when the output is redirected.
  HFILE hf = (usMsg == MSG_FILES_COPIED || usMsg == MSG_FILES_UNPACKED) ? 1 : 2;
  DosPutMessage(hf, cbMsg, achMsg);
  if (!Interrupted()) exitLevel = usLevel;
}

// Both counts, each right-justified in eight characters; the level stays.
void ShowCounts(const RIRERCMD* pCmd) {
  // One buffer serves both messages: the first is shown before the second count overwrites it.
  // Eight columns hold any USHORT, whose largest value, 65535, has five digits.
  CHAR szCount[16];
  PCSZ apsz[1] = {szCount};
  snprintf(szCount, sizeof szCount, "%8u", (unsigned)pCmd->cFilesCopied);
  // Passing the current exitLevel makes ShowMessage store the value that is already there.
  ShowMessage(MSG_FILES_COPIED, exitLevel, apsz, 1);
  snprintf(szCount, sizeof szCount, "%8u", (unsigned)pCmd->cFilesUnpacked);
  ShowMessage(MSG_FILES_UNPACKED, exitLevel, apsz, 1);
}

// Leaves exitLevel alone, as it does not go through ShowMessage.
void ShowTestedCount(const RIRERCMD* pCmd) {
  printf("%8u member(s) tested.\n", (unsigned)pCmd->cMembersTested);
}

void ShowUnsafeName(PCSZ pszStoredName) {
  CHAR achMsg[CCHMAXPATH + 128];
  // The fixed text takes 89 bytes, so a name of up to CCHMAXPATH + 38 characters is shown whole.
  int cch = snprintf(achMsg, sizeof achMsg,
                     "The stored name %s would be written outside the target directory;\r\n"
                     "the member is skipped.\r\n",
                     pszStoredName);
  if (cch < 0) return;
  // snprintf returns the length the whole text would have had. For a text cut short, the count is
  // brought back to the bytes really in the buffer, without the null.
  if ((size_t)cch >= sizeof achMsg) cch = (int)sizeof achMsg - 1;
  DosPutMessage(2, (ULONG)cch, achMsg);
  // Same rule as in ShowMessage: level 3 of an interruption is not replaced.
  if (!Interrupted()) exitLevel = LEVEL_FILE_FAILED;
}
