// Messages of the system message file format: retrieval with inserts and output.
//
// A message is a number, a class letter and a text whose lines end with CR LF,
// as in a message file. Messages a program binds into itself are looked up
// first (DosBindMessages); then, for the system message file "OSO001.MSG",
// the layer's own table of platform texts. Error and warning messages come
// back as "SYSnnnn: " followed by the text (the component and four digits).
#pragma once
#include "os2/os2def.h"

#define MSG_CLASS_ERROR   'E'
#define MSG_CLASS_WARNING 'W'
#define MSG_CLASS_INFO    'I'
#define MSG_CLASS_PROMPT  'P'
#define MSG_CLASS_HELP    'H'

#define MSG_SYSTEM_FILE "OSO001.MSG"

// One bound message: number, class letter, text (lines end with CR LF, and
// "%1" to "%9" mark the inserts).
typedef struct _BOUNDMSG {
  USHORT usMsgNumber;
  CHAR chClass;
  PCSZ pszText;
} BOUNDMSG, *PBOUNDMSG;
typedef const BOUNDMSG* PCBOUNDMSG;

// Binds a table of messages of message file pszMsgFile (name without regard
// to case or directory) with the three-letter component pszComponent ("SYS"
// for the system file). The table must stay valid while the process runs; a
// later table for the same file is searched before earlier ones.
// Answers 0, or 87 for a missing table, file or component.
APIRET DosBindMessages(PCSZ pszMsgFile, PCSZ pszComponent, PCBOUNDMSG pMsgs, ULONG cMsgs);

// Retrieves message ulMsgNumber of pszFile into pBuf (no NUL is added) with
// inserts %1..%n taken from pTable (at most 9). *pcbMsg is the length.
// Answers 0; 316 when the text had to be cut to cbBuf; 317 when the file has
// no such message and 318 when the file is unknown (the buffer then holds the
// platform's message saying so); 320 for more than 9 inserts; 87 for a
// missing buffer.
APIRET DosGetMessage(PCHAR* pTable, ULONG cTable, PCHAR pBuf, ULONG cbBuf, ULONG ulMsgNumber,
                     PCSZ pszFile, PULONG pcbMsg);

// Writes a retrieved message to a file handle (1 standard output, 2 standard
// error). Console text uses the host's line end: each CR LF is written as LF.
APIRET DosPutMessage(HFILE hfile, ULONG cbMsg, PCHAR pBuf);

#ifndef ERROR_MR_MSG_TOO_LONG
#define ERROR_MR_MSG_TOO_LONG 316
#endif
