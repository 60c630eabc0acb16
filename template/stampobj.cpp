// STAMPOBJ: asks the product's desktop object to make objects templates, or
// to undo that.
//
//   STAMPOBJ [-u | /u] object-id ...
//
// Each existing object becomes one setup string, MAKETEMPLATE(handle) or
// UNDOTEMPLATE(handle), handed to <ZQM_NEXARIUM>, which does the template work.
// The program reports nothing and always ends with 0; "--help" or "/?" alone
// prints its usage.
#include <cstdio>
#include <cstring>

#include "os2.h"

#define CBCOMMAND 64
#define CBNUMBER 64
#define CBSETUP 1024

static PCSZ PRODUCT_OBJECT = "<ZQM_NEXARIUM>";
static PCSZ MAKE_COMMAND = "MAKETEMPLATE(";
static PCSZ UNDO_COMMAND = "UNDOTEMPLATE(";

static const char szUsage[] =
    "usage: STAMPOBJ [-u | /u] OBJECTID...\n"
    "Asks the desktop object <ZQM_NEXARIUM> to make each existing object a template\n"
    "(MAKETEMPLATE(handle)), or with -u or /u first to undo that (UNDOTEMPLATE(handle)).\n"
    "Prints nothing and ends with 0, also for ids that name no object. The objects are\n"
    "those of the registry directory OS2_DESKTOP names; the requests are appended to\n"
    "the file of <ZQM_NEXARIUM> there, one a line. See STAMPOBJ(1).\n";

// Only the first two characters of the first argument select undo mode.
static BOOL IsUndoSwitch(PCSZ pszArg) {
  return (pszArg[0] == '-' || pszArg[0] == '/') && (pszArg[1] == 'u' || pszArg[1] == 'U');
}

int main(int argc, char* argv[]) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "/?") == 0)) {
    fputs(szUsage, stdout);
    return 0;
  }
  if (argc < 2) return 0;

  CHAR szCommand[CBCOMMAND];
  CHAR szNumber[CBNUMBER];
  CHAR szSetup[CBSETUP];
  int iFirstObject = 1;
  if (IsUndoSwitch(argv[1])) {
    snprintf(szCommand, sizeof szCommand, "%s", UNDO_COMMAND);
    iFirstObject = 2;
  } else {
    snprintf(szCommand, sizeof szCommand, "%s", MAKE_COMMAND);
  }

  for (int i = iFirstObject; i < argc; i++) {
    HOBJECT hObject = WinQueryObject(argv[i]);
    if (hObject == NULLHANDLE) continue;
    snprintf(szNumber, sizeof szNumber, "%lu", (unsigned long)hObject);
    snprintf(szSetup, sizeof szSetup, "%s%s)", szCommand, szNumber);
    // The product's object is looked up for every request, and the request is
    // made even when it is missing: that is its own affair.
    HOBJECT hProduct = WinQueryObject(PRODUCT_OBJECT);
    WinSetObjectData(hProduct, szSetup);
  }
  return 0;
}
