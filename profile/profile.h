// ZQMINI: reading a text profile and rewriting one key of it.
//
// A text profile is made of section header lines ("[name]") and key lines
// ("key=value"). Lines end with LF or CR LF when read and with CR LF when
// written; a line holds at most CCHPROFILELINE characters.
#pragma once
#include "os2.h"
#include "os2/crt.h"

#define CCHPROFILELINE 255
#define CBWORKBUFFER   4096

// Results of RewriteProfileKey; every failure has been shown to the user.
#define PRK_OK               0
#define PRK_NO_MEMORY        1
#define PRK_OPEN_FAILED      2
#define PRK_NO_SECTION       3
#define PRK_NO_TEMP_NAME     4
#define PRK_TEMP_OPEN_FAILED 5
#define PRK_NO_KEY           6
#define PRK_TEMP_WRITE_FAILED 7  // the new copy could not be made; profile untouched
#define PRK_COPY_BACK_FAILED  8  // the new copy could not replace the profile; old one restored
#define PRK_PROFILE_LOST      9  // neither copy could be written; the old one is kept in the backup

// Results of CopyTextFile and CopyBinaryFile.
#define CTF_OK            0
#define CTF_SOURCE_FAILED 1  // source not opened; destination untouched
#define CTF_DEST_FAILED   2  // destination not opened; it is as it was
#define CTF_COPY_FAILED   3  // destination opened and incomplete

// One read of the profile: a whole line, or one part of a line too long for
// the line buffer. Long lines are copied through in parts and take no part in
// the search for headers and keys.
typedef struct _PROFILELINE {
  CHAR szText[CCHPROFILELINE + 1];  // text without its line end
  ULONG cchText;      // bytes in szText; a line may hold NUL bytes
  ULONG cchMatch;     // the bytes that headers and keys are matched on: up to the first CR
  BOOL fContinued;    // the text stopped at the buffer's end; the line goes on in the next read
  BOOL fLong;         // part of a line longer than CCHPROFILELINE
} PROFILELINE, *PPROFILELINE;

typedef struct _PROFILEREADER {
  CRTFILE* pf;
  LONG lLine;         // number of the last read (the first line of the file is 1)
  BOOL fInLongLine;   // the last read stopped inside a long line
  BOOL fFailed;       // the file could not be read on: what was read is not all of it
  PROFILELINE line;   // the last read
} PROFILEREADER, *PPROFILEREADER;

VOID StartProfileReader(PPROFILEREADER pReader, CRTFILE* pf);
BOOL ReadProfileLine(PPROFILEREADER pReader);
BOOL IsCommentLine(PCSZ pszText, ULONG cchText);
LONG FindSectionLine(PPROFILEREADER pReader, PCSZ pszSection);
LONG FindKeyLine(PPROFILEREADER pReader, LONG lHeaderLine, PCSZ pszKey);

ULONG CopyTextFile(PCSZ pszSource, PCSZ pszDestination);
ULONG CopyBinaryFile(PCSZ pszSource, PCSZ pszDestination);
// A name of the form TMPDIR\pppnnnnn.CTN that does not exist yet (buffer of
// CCHMAXPATH bytes); FALSE when none can be had.
BOOL MakeTempFileName(PSZ pszName);

ULONG RewriteProfileKey(PCSZ pszSection, PCSZ pszKey, PCSZ pszValue, PCSZ pszProfile);

// The "Error" box of ZQMINI.
VOID ShowProfileError(PCSZ pszText);
