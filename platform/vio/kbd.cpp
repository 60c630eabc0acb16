// Kbd: keys from the terminal, with the scan codes of the platform's keyboard.
#include <cstring>

#include "internal/faults.h"
#include "internal/terminal.h"
#include "os2/errors.h"
#include "os2/vio.h"

namespace {

// Scan codes of a US keyboard for the characters a terminal sends: each row of
// keys from its first scan code, unshifted and shifted.
struct KeyRow {
  UCHAR firstScan;
  const char* plain;
  const char* shifted;
};
constexpr KeyRow kKeyRows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

UCHAR ScanOfChar(int c) {
  switch (c) {
    case 0x0D: case 0x0A: return 0x1C;  // Enter (Ctrl+Enter)
    case 0x1B: return 0x01;
    case 0x08: return 0x0E;
    case 0x09: return 0x0F;
    case ' ': return 0x39;
  }
  if (c >= 1 && c <= 26) c = 'a' + c - 1;  // Ctrl+letter: the letter's key
  for (const KeyRow& row : kKeyRows) {
    if (const char* p = std::strchr(row.plain, c); p && c)
      return static_cast<UCHAR>(row.firstScan + (p - row.plain));
    if (const char* p = std::strchr(row.shifted, c); p && c)
      return static_cast<UCHAR>(row.firstScan + (p - row.shifted));
  }
  return 0;  // a character of the code page without a key of its own
}

// Function keys come with character 0; the cursor block keys with 0xE0.
bool IsFunctionKey(int scan) {
  return (scan >= 0x3B && scan <= 0x44) || scan == 0x85 || scan == 0x86;
}

}  // namespace

APIRET16 KbdFlushBuffer(HKBD hkbd) {
  OS2_FAULT_POINT("KbdFlushBuffer");
  if (hkbd != 0) return ERROR_KBD_INVALID_HANDLE;
  os2::term::FlushKeys();
  return NO_ERROR;
}

APIRET16 KbdCharIn(PKBDKEYINFO pkbci, USHORT fWait, HKBD hkbd) {
  OS2_FAULT_POINT("KbdCharIn");
  if (hkbd != 0) return ERROR_KBD_INVALID_HANDLE;
  if (fWait != IO_WAIT && fWait != IO_NOWAIT) return ERROR_KBD_INVALID_IOWAIT;
  if (!pkbci) return ERROR_INVALID_PARAMETER;
  std::memset(pkbci, 0, sizeof *pkbci);
  int c = os2::term::ReadKey(fWait == IO_WAIT ? -1 : 0);
  if (c < 0) {
    os2::term::ReleaseKeys();
    // A wait without a keyboard behind it would never end.
    return fWait == IO_WAIT ? ERROR_KBD_DETACHED : NO_ERROR;
  }
  if (c == 0xE0) {
    // The terminal sends 0xE0 and then the scan code of an extended key, or 0
    // after the character 0xE0 itself.
    int scan = os2::term::ReadKey(-1);
    if (scan < 0) scan = 0;
    if (scan != 0) {
      pkbci->chChar = IsFunctionKey(scan) ? 0 : 0xE0;
      pkbci->chScan = static_cast<UCHAR>(scan);
      pkbci->fbStatus = KBDTRF_FINAL_CHAR_IN | KBDTRF_EXTENDED_CODE;
    } else {
      pkbci->chChar = 0xE0;
      pkbci->fbStatus = KBDTRF_FINAL_CHAR_IN;
    }
  } else {
    pkbci->chChar = static_cast<UCHAR>(c);
    pkbci->chScan = ScanOfChar(c);
    pkbci->fbStatus = KBDTRF_FINAL_CHAR_IN;
  }
  os2::term::ReleaseKeys();
  return NO_ERROR;
}
