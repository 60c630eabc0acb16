// STAMPOBJ: asks the product's desktop object to make objects templates, or
// to undo that.
//
//   STAMPOBJ [-u | /u] object-id ...
//
// Each existing object becomes one setup string, MAKETEMPLATE(handle) or
// UNDOTEMPLATE(handle), handed to <ZQM_NEXARIUM>, which does the template work.
// The program reports nothing and always ends with 0.
#include <cstdio>
#include <cstring>

#include "os2.h"

#define CBCOMMAND 64
#define CBNUMBER 64
#define CBSETUP 1024

static PCSZ PRODUCT_OBJECT = "<ZQM_NEXARIUM>";
static PCSZ MAKE_COMMAND = "MAKETEMPLATE(";
static PCSZ UNDO_COMMAND = "UNDOTEMPLATE(";

// Only the first two characters of the first argument select undo mode.
static BOOL IsUndoSwitch(PCSZ pszArg) {
  return (pszArg[0] == '-' || pszArg[0] == '/') && (pszArg[1] == 'u' || pszArg[1] == 'U');
}

int main(int argc, char* argv[]) {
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
