// Presentation Manager: anchor blocks, message queues, windows, dialogs, timers,
// text drawing and measuring, message boxes, string resources.
//
// What the layer guarantees:
// - The screen is SV_CXSCREEN x SV_CYSCREEN = 640 x 400 pixels, origin at the lower
//   left. It is drawn on the controlling terminal's 80 x 25 cell grid: one cell is
//   8 x 16 pixels, and text is measured at one cell per byte. A dialog unit is a
//   quarter of a character horizontally and an eighth vertically: 2 x 2 pixels.
// - A message queue belongs to the thread that created it. WinPostMsg and
//   WinPostQueueMsg may be called from any thread and wake the owner's WinGetMsg.
//   WinSendMsg and WinDestroyWindow called from another thread are carried out on
//   the owner thread while the caller waits, as the platform does; the owner must be
//   in WinGetMsg, WinPeekMsg or a message box then (a thread that has ended serves
//   nothing: the call is then carried out at once). A window belongs to the queue
//   of the thread that made it; a thread without a queue makes none
//   (PMERR_NO_MSG_QUEUE).
// - Timers post WM_TIMER (first parameter: the timer id) to the queue of the thread
//   that owns the window; at most one WM_TIMER per timer waits in a queue.
//   Destroying a window stops its timers.
// - With a terminal, WinGetMsg also reads keys and sends WM_CHAR to the focus window
//   (else to the active window), as long as that window is on the screen: a program
//   whose windows are all hidden leaves the keyboard to the programs it started.
//   Unhandled WM_CHAR travels to the owner; in a dialog, WinDefDlgProc turns Escape
//   into WM_COMMAND DID_CANCEL and Enter into WM_COMMAND of the default push button.
// - WinWindowFromID, WinQueryWindowPos, WinQueryWindowRect and WinQueryWindow also
//   take HWND_DESKTOP (the screen); a dialog owned by HWND_DESKTOP has no owner.
// - Headless (no terminal): nothing is drawn and no key comes. WinMessageBox writes
//   a line with its caption, then its text exactly as given, then a line end, to
//   standard error, and answers with the default button of its style (MB_OK ->
//   MBID_OK, MB_CANCEL -> MBID_CANCEL, MB_YESNO | MB_DEFBUTTON2 -> MBID_NO, ...).
//   WinMessageBox works without a message queue as well.
// - Window words: QWL_USER holds a pointer-sized value, so that a window procedure
//   fits. On this 64-bit host a pointer does not fit a ULONG: keep procedure
//   addresses with WinSetWindowPtr / WinQueryWindowPtr (QWL_USER). WinSetWindowULong
//   on QWL_USER stores its value zero-extended in the same word, and
//   WinQueryWindowULong answers the word's low 32 bits.
// - There is no help library: WinCreateHelpInstance answers NULLHANDLE and
//   WinAssociateHelpInstance FALSE for any help instance (ending an association,
//   instance 0, succeeds).
// - A program declares its dialog templates and string tables with OS2_DIALOG and
//   OS2_STRINGTABLE (below, and os2/dosres.h) in a source file of the executable.
#pragma once
#include "os2/os2def.h"
#include <cstdint>

typedef LHANDLE HAB, *PHAB;
typedef LHANDLE HMQ, *PHMQ;
typedef LHANDLE HWND, *PHWND;
typedef LHANDLE HPS, *PHPS;
typedef ULONG ERRORID;
typedef VOID* MPARAM;
typedef MPARAM* PMPARAM;
typedef VOID* MRESULT;
typedef MRESULT* PMRESULT;
typedef const CHAR* PCCH;
typedef CHAR* PCH;

typedef MRESULT (EXPENTRY* PFNWP)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

typedef struct _POINTL {
  LONG x;
  LONG y;
} POINTL, *PPOINTL;

typedef struct _RECTL {
  LONG xLeft;
  LONG yBottom;
  LONG xRight;
  LONG yTop;
} RECTL, *PRECTL;

typedef struct _QMSG {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  ULONG time;  // milliseconds since the system started
  POINTL ptl;
  ULONG reserved;
} QMSG, *PQMSG;

typedef struct _SWP {
  ULONG fl;
  LONG cy;
  LONG cx;
  LONG y;
  LONG x;
  HWND hwndInsertBehind;
  HWND hwnd;
  ULONG ulReserved1;
  ULONG ulReserved2;
} SWP, *PSWP;

#ifndef MAKELONG
#define MAKELONG(l, h) MAKEULONG(l, h)
#endif
#ifndef MAKESHORT
#define MAKESHORT(l, h) MAKEUSHORT(l, h)
#endif

// Message parameters and results carry pointers, handles, or up to 32 bits of data.
#define MPVOID              ((MPARAM)0)
#define MPFROMP(p)          ((MPARAM)(p))
#define MPFROMHWND(h)       ((MPARAM)(uintptr_t)(ULONG)(h))
#define MPFROMCHAR(c)       ((MPARAM)(uintptr_t)(UCHAR)(c))
#define MPFROMSHORT(s)      ((MPARAM)(uintptr_t)(USHORT)(s))
#define MPFROM2SHORT(s1, s2) ((MPARAM)(uintptr_t)MAKEULONG(s1, s2))
#define MPFROMSH2CH(s, uc1, uc2) ((MPARAM)(uintptr_t)MAKEULONG(s, MAKEUSHORT(uc1, uc2)))
#define MPFROMLONG(l)       ((MPARAM)(uintptr_t)(ULONG)(l))
#define PVOIDFROMMP(mp)     ((PVOID)(mp))
#define HWNDFROMMP(mp)      ((HWND)(ULONG)(uintptr_t)(mp))
#define CHAR1FROMMP(mp)     ((UCHAR)(uintptr_t)(mp))
#define CHAR2FROMMP(mp)     ((UCHAR)((uintptr_t)(mp) >> 8))
#define CHAR3FROMMP(mp)     ((UCHAR)((uintptr_t)(mp) >> 16))
#define CHAR4FROMMP(mp)     ((UCHAR)((uintptr_t)(mp) >> 24))
#define SHORT1FROMMP(mp)    ((USHORT)(uintptr_t)(mp))
#define SHORT2FROMMP(mp)    ((USHORT)((uintptr_t)(mp) >> 16))
#define LONGFROMMP(mp)      ((ULONG)(uintptr_t)(mp))
#define MRFROMP(p)          ((MRESULT)(p))
#define MRFROMSHORT(s)      ((MRESULT)(uintptr_t)(USHORT)(s))
#define MRFROM2SHORT(s1, s2) ((MRESULT)(uintptr_t)MAKEULONG(s1, s2))
#define MRFROMLONG(l)       ((MRESULT)(uintptr_t)(ULONG)(l))
#define PVOIDFROMMR(mr)     ((PVOID)(mr))
#define SHORT1FROMMR(mr)    ((USHORT)(uintptr_t)(mr))
#define SHORT2FROMMR(mr)    ((USHORT)((uintptr_t)(mr) >> 16))
#define LONGFROMMR(mr)      ((ULONG)(uintptr_t)(mr))

// Predefined window handles.
#define HWND_DESKTOP ((HWND)1)
#define HWND_OBJECT  ((HWND)2)
#define HWND_TOP     ((HWND)3)
#define HWND_BOTTOM  ((HWND)4)

// Public window classes (class names given as small numbers).
#define WC_FRAME      ((PCSZ)(uintptr_t)0xffff0001u)
#define WC_BUTTON     ((PCSZ)(uintptr_t)0xffff0003u)
#define WC_STATIC     ((PCSZ)(uintptr_t)0xffff0005u)
#define WC_ENTRYFIELD ((PCSZ)(uintptr_t)0xffff0006u)

// Messages.
#define WM_NULL             0x0000
#define WM_CREATE           0x0001
#define WM_DESTROY          0x0002
#define WM_ENABLE           0x0004
#define WM_SHOW             0x0005
#define WM_MOVE             0x0006
#define WM_SIZE             0x0007
#define WM_SETWINDOWPARAMS  0x000a
#define WM_QUERYWINDOWPARAMS 0x000b
#define WM_ACTIVATE         0x000d
#define WM_SETFOCUS         0x000f
#define WM_COMMAND          0x0020
#define WM_SYSCOMMAND       0x0021
#define WM_HELP             0x0022
#define WM_PAINT            0x0023
#define WM_TIMER            0x0024
#define WM_CLOSE            0x0029
#define WM_QUIT             0x002a
#define WM_CONTROL          0x0030
#define WM_INITDLG          0x003b
#define WM_CHAR             0x007a
#define WM_USER             0x1000

// WM_COMMAND second parameter, low word: where the command came from.
#define CMDSRC_OTHER        0
#define CMDSRC_PUSHBUTTON   1
#define CMDSRC_MENU         2
#define CMDSRC_ACCELERATOR  3

// WM_CHAR: first parameter = flags (low word), repeat count (byte 2), scan code
// (byte 3); second parameter = character (low word), virtual key (high word).
#define KC_CHAR       0x0001
#define KC_VIRTUALKEY 0x0002
#define KC_SCANCODE   0x0004
#define KC_SHIFT      0x0008
#define KC_CTRL       0x0010
#define KC_ALT        0x0020
#define KC_KEYUP      0x0040
#define VK_BACKSPACE  0x05
#define VK_TAB        0x06
#define VK_BACKTAB    0x07
#define VK_NEWLINE    0x08
#define VK_ESC        0x0f
#define VK_SPACE      0x10
#define VK_PAGEUP     0x11
#define VK_PAGEDOWN   0x12
#define VK_END        0x13
#define VK_HOME       0x14
#define VK_LEFT       0x15
#define VK_UP         0x16
#define VK_RIGHT      0x17
#define VK_DOWN       0x18
#define VK_INSERT     0x1a
#define VK_DELETE     0x1b
#define VK_ENTER      0x1e
#define VK_F1         0x20

// Window styles.
#define WS_VISIBLE      0x80000000u
#define WS_DISABLED     0x40000000u
#define WS_CLIPCHILDREN 0x20000000u
#define WS_CLIPSIBLINGS 0x10000000u
#define WS_PARENTCLIP   0x08000000u
#define WS_SAVEBITS     0x04000000u
#define WS_SYNCPAINT    0x02000000u
#define WS_GROUP        0x00010000u
#define WS_TABSTOP      0x00020000u

// Frame styles and frame creation flags.
#define FS_ICON          0x00000001u
#define FS_NOBYTEALIGN   0x00000010u
#define FS_SYSMODAL      0x00000040u
#define FS_DLGBORDER     0x00000080u
#define FS_BORDER        0x00000100u
#define FS_SIZEBORDER    0x00000800u
#define FCF_TITLEBAR     0x00000001u
#define FCF_SYSMENU      0x00000002u
#define FCF_DLGBORDER    0x00000200u
#define FCF_BORDER       0x00000100u

// Static control styles (a static's text also takes the DT_ alignment flags).
#define SS_TEXT       0x0001u
#define SS_GROUPBOX   0x0002u
#define SS_ICON       0x0003u
#define SS_BITMAP     0x0004u

// Button styles.
#define BS_PUSHBUTTON     0x0000u
#define BS_CHECKBOX       0x0001u
#define BS_AUTOCHECKBOX   0x0002u
#define BS_RADIOBUTTON    0x0003u
#define BS_HELP           0x0100u
#define BS_SYSCOMMAND     0x0200u
#define BS_DEFAULT        0x0400u
#define BS_NOPOINTERFOCUS 0x0800u
#define BS_NOBORDER       0x1000u

// WinDrawText and static text alignment.
#define DT_LEFT         0x0000u
#define DT_QUERYEXTENT  0x0002u
#define DT_UNDERSCORE   0x0010u
#define DT_STRIKEOUT    0x0020u
#define DT_TEXTATTRS    0x0040u
#define DT_EXTERNALLEADING 0x0080u
#define DT_CENTER       0x0100u
#define DT_RIGHT        0x0200u
#define DT_TOP          0x0000u
#define DT_VCENTER      0x0400u
#define DT_BOTTOM       0x0800u
#define DT_MNEMONIC     0x2000u
#define DT_WORDBREAK    0x4000u
#define DT_ERASERECT    0x8000u

// Colours for WinDrawText.
#define CLR_DEFAULT     (-3L)
#define CLR_BACKGROUND  0L
#define CLR_NEUTRAL     (-255L)

// WinSetWindowPos / SWP.fl.
#define SWP_SIZE        0x0001u
#define SWP_MOVE        0x0002u
#define SWP_ZORDER      0x0004u
#define SWP_SHOW        0x0008u
#define SWP_HIDE        0x0010u
#define SWP_NOREDRAW    0x0020u
#define SWP_NOADJUST    0x0040u
#define SWP_ACTIVATE    0x0080u
#define SWP_DEACTIVATE  0x0100u

// WinQueryWindow relationships.
#define QW_NEXT      0
#define QW_PREV      1
#define QW_TOP       2
#define QW_BOTTOM    3
#define QW_OWNER     4
#define QW_PARENT    5

// Window words.
#define QWL_USER     0
#define QWS_ID       (-1)
#define QWL_STYLE    (-2)
#define QWP_PFNWP    (-3)
#define QWL_HMQ      (-4)

// System values.
#define SV_CXSCREEN  20
#define SV_CYSCREEN  21

// WinAlarm.
#define WA_WARNING   0
#define WA_NOTE      1
#define WA_ERROR     2

// WinPeekMsg.
#define PM_REMOVE    0x0001u
#define PM_NOREMOVE  0x0000u

// Dialog results and standard ids.
#define DID_OK       1
#define DID_CANCEL   2
#define DID_ERROR    0xffff

// WinMessageBox styles: buttons, icon, default button, modality.
#define MB_OK               0x0000u
#define MB_OKCANCEL         0x0001u
#define MB_RETRYCANCEL      0x0002u
#define MB_ABORTRETRYIGNORE 0x0003u
#define MB_YESNO            0x0004u
#define MB_YESNOCANCEL      0x0005u
#define MB_CANCEL           0x0006u
#define MB_ENTER            0x0007u
#define MB_ENTERCANCEL      0x0008u
#define MB_NOICON           0x0000u
#define MB_ICONQUESTION     0x0010u
#define MB_ICONEXCLAMATION  0x0020u
#define MB_ICONASTERISK     0x0030u
#define MB_ICONHAND         0x0040u
#define MB_QUERY            MB_ICONQUESTION
#define MB_WARNING          MB_ICONEXCLAMATION
#define MB_INFORMATION      MB_ICONASTERISK
#define MB_ERROR            MB_ICONHAND
#define MB_DEFBUTTON1       0x0000u
#define MB_DEFBUTTON2       0x0100u
#define MB_DEFBUTTON3       0x0200u
#define MB_APPLMODAL        0x0000u
#define MB_SYSTEMMODAL      0x1000u
#define MB_HELP             0x2000u
#define MB_MOVEABLE         0x4000u
#define MB_NONMODAL         0x8000u

// WinMessageBox answers.
#define MBID_OK      1
#define MBID_CANCEL  2
#define MBID_ABORT   3
#define MBID_RETRY   4
#define MBID_IGNORE  5
#define MBID_YES     6
#define MBID_NO      7
#define MBID_HELP    8
#define MBID_ENTER   9
#define MBID_ERROR   0xffff

// WinGetLastError answers (low word; the high word is the severity).
#define PMERR_INVALID_HWND            0x1001
#define PMERR_INVALID_HMQ             0x1002
#define PMERR_PARAMETER_OUT_OF_RANGE  0x1003
#define PMERR_INVALID_PARAMETER       0x1208
#define PMERR_NO_MSG_QUEUE            0x100c
#define PMERR_MSG_QUEUE_ALREADY_EXISTS 0x100d
#define PMERR_RESOURCE_NOT_FOUND      0x100a
#define PMERR_NOT_IN_A_PM_SESSION     0x1017
#define PMERR_INVALID_FLAG            0x1019
#define PMERR_CALL_FROM_WRONG_THREAD  0x1050
#define PMERR_HELP_NOT_LOADED         0x4103

// ---------------------------------------------------------------------------
// Dialog templates, in structure form. A template lists the dialog frame first and
// its controls after it; positions and sizes are in dialog units, the frame's
// relative to its parent, each control's relative to the frame's lower left corner.
// The text of an SS_ICON static names its pointer resource: "#984".
typedef struct _DLGTITEM {
  PCSZ   pszClass;       // WC_FRAME, WC_STATIC, WC_BUTTON, ...
  PCSZ   pszText;        // window text; NULL = empty
  ULONG  flStyle;        // WS_*, and the class's own style bits
  SHORT  x, y, cx, cy;   // dialog units
  USHORT id;             // window id
  ULONG  flCreateFlags;  // the frame only: FCF_* (0 = no title bar, no system menu)
} DLGTITEM, *PDLGTITEM;

typedef struct _DLGTEMPLATE {
  USHORT codepage;          // code page of the texts
  USHORT idFocus;           // id of the control that gets the focus, 0 = none
  ULONG  cItems;            // number of items; items[0] is the dialog frame
  const DLGTITEM* pItems;
} DLGTEMPLATE, *PDLGTEMPLATE;

// String tables: one entry per string; WinLoadString finds them by id.
typedef struct _STRINGTABLEITEM {
  USHORT id;
  PCSZ   psz;  // text in the program's code page
} STRINGTABLEITEM, *PSTRINGTABLEITEM;

#include "os2/dosres.h"

// In a source file of the executable:
//   static const DLGTITEM aItems[] = { { WC_FRAME, "Title", FS_DLGBORDER, 34, 31, 174, 44, 420, 0 }, ... };
//   static const DLGTEMPLATE dlgProgress = { 850, 0, 6, aItems };
//   OS2_DIALOG(420, dlgProgress);
//   static const STRINGTABLEITEM aStrings[] = { { 100, "Loading files. . ." }, ... };
//   OS2_STRINGTABLE(aStrings);
#define OS2_DIALOG(id, tmpl) OS2_RESOURCE(RT_DIALOG, id, &(tmpl), sizeof(tmpl))
#define OS2_STRINGTABLE(table)                                               \
  static ::os2::StringTableRegistration OS2_RES_CAT_(os2_strings_, __LINE__)( \
      table, sizeof(table) / sizeof((table)[0]))

namespace os2 {
// Registers each string of a table as an RT_STRING resource whose id is the string id.
struct StringTableRegistration {
  StringTableRegistration(const STRINGTABLEITEM* items, ULONG count);
};
}  // namespace os2

// ---------------------------------------------------------------------------
// Anchor blocks and message queues.
HAB  WinInitialize(ULONG flOptions);
BOOL WinTerminate(HAB hab);
ERRORID WinGetLastError(HAB hab);
HMQ  WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL WinDestroyMsgQueue(HMQ hmq);
HAB  WinQueryAnchorBlock(HWND hwnd);

// Messages. WinGetMsg answers FALSE for WM_QUIT.
BOOL    WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast);
BOOL    WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast, ULONG fl);
MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg);
BOOL    WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL    WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);

// Windows.
BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData);
HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle,
                     LONG x, LONG y, LONG cx, LONG cy, HWND hwndOwner,
                     HWND hwndInsertBehind, ULONG id, PVOID pCtlData, PVOID pPresParams);
BOOL WinDestroyWindow(HWND hwnd);
BOOL WinIsWindow(HAB hab, HWND hwnd);
BOOL WinIsWindowVisible(HWND hwnd);
BOOL WinShowWindow(HWND hwnd, BOOL fShow);
HWND WinQueryWindow(HWND hwnd, LONG cmd);
HWND WinWindowFromID(HWND hwndParent, ULONG id);
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp);
BOOL WinQueryWindowRect(HWND hwnd, PRECTL prclDest);
LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue);
BOOL WinSetWindowText(HWND hwnd, PCSZ pszText);
LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer);
LONG WinQueryWindowTextLength(HWND hwnd);
BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText);
ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer);
PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp);
BOOL  WinSetWindowULong(HWND hwnd, LONG index, ULONG ul);
ULONG WinQueryWindowULong(HWND hwnd, LONG index);
BOOL  WinSetWindowPtr(HWND hwnd, LONG index, PVOID p);
PVOID WinQueryWindowPtr(HWND hwnd, LONG index);
USHORT WinQueryWindowUShort(HWND hwnd, LONG index);
HWND WinQueryFocus(HWND hwndDesktop);
BOOL WinSetFocus(HWND hwndDesktop, HWND hwndNewFocus);
HWND WinQueryActiveWindow(HWND hwndDesktop);

// Dialogs. WinLoadDlg creates the dialog from template idDlg of module hmod (0 = this
// program) and sends WM_INITDLG (first parameter: the focus window, second:
// pCreateParams). WinDismissDlg hides a dialog and ends WinProcessDlg / WinDlgBox.
HWND  WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, PVOID pCreateParams);
ULONG WinProcessDlg(HWND hwndDlg);
ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, PVOID pCreateParams);
BOOL  WinDismissDlg(HWND hwndDlg, ULONG usResult);

// Timers: the answer is the timer id, 0 on failure.
ULONG WinStartTimer(HAB hab, HWND hwnd, ULONG idTimer, ULONG dtTimeout);
BOOL  WinStopTimer(HAB hab, HWND hwnd, ULONG idTimer);

// Presentation spaces and text. WinDrawText answers the number of characters drawn
// (with DT_QUERYEXTENT: that would be drawn, and *prcl becomes their bounding box;
// nothing is drawn). With DT_WORDBREAK only the words that fit on the first line of
// the rectangle count (the blanks after the last of them included); without it, all
// cchText characters (-1: up to the NUL).
HPS  WinGetPS(HWND hwnd);
BOOL WinReleasePS(HPS hps);
LONG WinDrawText(HPS hps, LONG cchText, PCCH lpchText, PRECTL prcl, LONG clrFore, LONG clrBack, ULONG flCmd);

// Sound, message boxes, strings, help.
BOOL  WinAlarm(HWND hwndDesktop, ULONG rgfType);
ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG flStyle);
LONG  WinLoadString(HAB hab, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer);
HWND  WinCreateHelpInstance(HAB hab, PVOID phinitHMInitStructure);
BOOL  WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp);
