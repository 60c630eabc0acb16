// ZQMINI: sets the product's keys in VELMORAS.INI.
//
//   ZQMINI directory [dictionary-directory]
//
// The profile lies in the first directory, which is also the document and macro
// path. With exactly two arguments the second is the dictionary, library and
// PIM path; with three or more the dictionary and library paths are left as
// they are. The exit code is always 1 (0 only for "--help" or "/?" alone).
#include <cstdio>
#include <cstring>

#include "profile.h"

#define CBDIRECTORY 256
#define CBPROFILEPATH 256
#define CCHMAXDIRECTORY 243        // longest directory value: "PIMInitPath=" + 243 = 255
#define CCHMAXPROFILEDIR 242       // leaves room for "\VELMORAS.INI"
#define ZQMINI_EXIT 1

static PCSZ PROFILE_NAME = "VELMORAS.INI";

static const char szUsage[] =
    "usage: ZQMINI PRODUCTDIR [DICTDIR]\n"
    "Sets the product's keys in PRODUCTDIR\\VELMORAS.INI: Measurement and page Size,\n"
    "DocPath and MacroPath to PRODUCTDIR, DictPath, LibPath and PIMInitPath to DICTDIR\n"
    "(or PRODUCTDIR when it is the only argument), PIMInitFile. With three or more\n"
    "arguments DictPath and LibPath stay as they are.\n"
    "Failures are shown in a message box (standard error without a terminal).\n"
    "It ends with 1 whether the keys were set or not. See ZQMINI(1).\n";

// The values the rows receive.
enum ROWVALUE { VALUE_FIXED, VALUE_DIRECTORY, VALUE_DICTIONARY };

typedef struct _PROFILEROW {
  PCSZ pszSection;
  PCSZ pszKey;
  ROWVALUE value;
  PCSZ pszFixed;  // VALUE_FIXED only
} PROFILEROW;

// VALUE_DICTIONARY rows are skipped when three or more arguments are given.
static const PROFILEROW aRows[] = {
    {"Preferences", "Measurement", VALUE_FIXED, "SIXTEENTHS"},
    {"Page", "Size", VALUE_FIXED, "Letter"},
    {"Preferences", "DocPath", VALUE_DIRECTORY, NULL},
    {"Preferences", "MacroPath", VALUE_DIRECTORY, NULL},
    {"Preferences", "DictPath", VALUE_DICTIONARY, NULL},
    {"Preferences", "LibPath", VALUE_DICTIONARY, NULL},
    {"PIM", "PIMInitPath", VALUE_DIRECTORY, NULL},
    {"PIM", "PIMInitFile", VALUE_FIXED, "ZQMPIM.INI"},
};

// Row after which the second of exactly two arguments takes the first's place.
#define ROW_SECOND_DIRECTORY 4

int main(int argc, char* argv[]) {
  CHAR szDirectory[CBDIRECTORY];
  CHAR szProfile[CBPROFILEPATH];

  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "/?") == 0)) {
    fputs(szUsage, stdout);
    return 0;
  }
  // Nothing is touched unless every value and the profile path fit.
  if (argc < 2 || argv[1][0] == '\0') {
    ShowProfileError("No directory given.");
    return ZQMINI_EXIT;
  }
  size_t cchFirst = strlen(argv[1]);
  BOOL fBackslash = argv[1][cchFirst - 1] == '\\';
  if (cchFirst > (fBackslash ? CCHMAXDIRECTORY : CCHMAXPROFILEDIR) ||
      (argc == 3 && strlen(argv[2]) > CCHMAXDIRECTORY)) {
    ShowProfileError("Directory too long.");
    return ZQMINI_EXIT;
  }

  strcpy(szDirectory, argv[1]);
  if ((size_t)snprintf(szProfile, sizeof szProfile, "%s%s%s", argv[1], fBackslash ? "" : "\\",
                       PROFILE_NAME) >= sizeof szProfile) {
    ShowProfileError("Directory too long.");
    return ZQMINI_EXIT;
  }

  for (ULONG iRow = 0; iRow < sizeof aRows / sizeof aRows[0]; iRow++) {
    const PROFILEROW* pRow = &aRows[iRow];
    if (iRow == ROW_SECOND_DIRECTORY && argc == 3) strcpy(szDirectory, argv[2]);
    if (pRow->value == VALUE_DICTIONARY && argc > 3) continue;
    PCSZ pszValue = pRow->value == VALUE_FIXED ? pRow->pszFixed : szDirectory;
    RewriteProfileKey(pRow->pszSection, pRow->pszKey, pszValue, szProfile);
  }
  return ZQMINI_EXIT;
}
