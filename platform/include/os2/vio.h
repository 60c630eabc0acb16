// Full-screen text (Vio), the keyboard (Kbd) and DosBeep, on the terminal.
//
// The screen is 80 columns by 25 rows of cells: a code-page character and an
// attribute byte (background in the high nibble, foreground in the low).
// Handles are 0 (the default screen and keyboard of the session). On a
// terminal the screen is the terminal's own, shared with the program's
// standard output, and stays as drawn when the program ends. Without a
// terminal the calls keep the screen's contents and succeed, nothing is shown,
// and a keyboard read that would wait answers ERROR_KBD_DETACHED.
#pragma once
#include "os2/os2def.h"

typedef USHORT HVIO;
typedef USHORT HKBD;
typedef CHAR* PCH;

#define ERROR_VIO_ROW             358
#define ERROR_VIO_COL             359
#define ERROR_INVALID_FREQUENCY   395
#define ERROR_VIO_INVALID_PARMS   421
#define ERROR_VIO_INVALID_HANDLE  436
#define ERROR_VIO_INVALID_LENGTH  438
#define ERROR_KBD_INVALID_HANDLE  439
#define ERROR_KBD_INVALID_IOWAIT  375
#define ERROR_KBD_DETACHED        464

#pragma pack(push, 1)
// VioGetConfig: the caller sets cb to the size it wants filled.
typedef struct _VIOCONFIGINFO {
  USHORT cb;
  USHORT adapter;
  USHORT display;
  ULONG cbMemory;
  USHORT Configuration;
  USHORT VDHVersion;
  USHORT Flags;
  ULONG HWBufferSize;
  ULONG FullSaveSize;
  ULONG PartSaveSize;
  USHORT EMAdaptersOFF;
  USHORT EMDisplaysOFF;
} VIOCONFIGINFO, *PVIOCONFIGINFO;

typedef struct _VIOCURSORINFO {
  USHORT yStart;
  USHORT cEnd;
  USHORT cx;
  USHORT attr;  // 0xFFFF (-1): hidden
} VIOCURSORINFO, *PVIOCURSORINFO;

typedef struct _KBDKEYINFO {
  UCHAR chChar;   // 0 or 0xE0 for an extended key, whose code is in chScan
  UCHAR chScan;
  UCHAR fbStatus;
  UCHAR bNlsShift;
  USHORT fsState;
  ULONG time;
} KBDKEYINFO, *PKBDKEYINFO;
#pragma pack(pop)

// VioGetConfig
#define VIO_CONFIG_CURRENT 0
#define DISPLAY_MONOCHROME 0x0000
#define DISPLAY_CGA        0x0001
#define DISPLAY_EGA        0x0002
#define DISPLAY_VGA        0x0003
#define DISPLAY_8514A      0x0007
// display: monitor types (0 and 3 are monochrome monitors)
#define MONITOR_MONOCHROME 0x0000
#define MONITOR_COLOR      0x0001
#define MONITOR_ENHANCED   0x0002
#define MONITOR_8503       0x0003
#define MONITOR_851X_COLOR 0x0004

// KbdCharIn
#define IO_WAIT   0
#define IO_NOWAIT 1
// fbStatus
#define KBDTRF_SHIFT_KEY_IN     0x01
#define KBDTRF_EXTENDED_CODE    0x02
#define KBDTRF_FINAL_CHAR_IN    0x40

// The display is a colour one unless the user asked for none (NO_COLOR set).
APIRET16 VioGetConfig(USHORT usConfigId, PVIOCONFIGINFO pvioin, HVIO hvio);
APIRET16 VioGetCurType(PVIOCURSORINFO pvioCursorInfo, HVIO hvio);
APIRET16 VioSetCurType(PVIOCURSORINFO pvioCursorInfo, HVIO hvio);
APIRET16 VioGetCurPos(PUSHORT pusRow, PUSHORT pusColumn, HVIO hvio);
APIRET16 VioSetCurPos(USHORT usRow, USHORT usColumn, HVIO hvio);
// Writes go on at the start of the next row and stop at the end of the screen.
APIRET16 VioWrtCellStr(PCH pchCellStr, USHORT cb, USHORT usRow, USHORT usColumn, HVIO hvio);
APIRET16 VioWrtCharStrAtt(PCH pchString, USHORT cb, USHORT usRow, USHORT usColumn, PBYTE pAttr,
                          HVIO hvio);
APIRET16 VioWrtNCell(PBYTE pCell, USHORT usTimes, USHORT usRow, USHORT usColumn, HVIO hvio);
// *pcb: bytes wanted on entry, bytes read on return.
APIRET16 VioReadCellStr(PCH pchCellStr, PUSHORT pcb, USHORT usRow, USHORT usColumn, HVIO hvio);
// Rectangle edges beyond the screen mean its edge; cbLines 0xFFFF (or the
// rectangle's height and more) clears it with the cell pCell.
APIRET16 VioScrollUp(USHORT usTopRow, USHORT usLeftCol, USHORT usBotRow, USHORT usRightCol,
                     USHORT cbLines, PBYTE pCell, HVIO hvio);

APIRET16 KbdFlushBuffer(HKBD hkbd);
// Ctrl+C is a key (chChar 3) while a key is being read.
APIRET16 KbdCharIn(PKBDKEYINFO pkbci, USHORT fWait, HKBD hkbd);

// Sounds the terminal's bell; returns after the tone's duration.
APIRET DosBeep(ULONG ulFrequency, ULONG ulDuration);
