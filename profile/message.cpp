// ZQMINI's failure box: the only window the program ever shows.
#include "profile.h"

VOID ShowProfileError(PCSZ pszText) {
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, pszText, "Error", 0, 0);
}
