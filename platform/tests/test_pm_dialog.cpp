// Dialogs from templates: creation, WM_INITDLG, controls and window words,
// subclassing, the default dialog keys, modal dialogs, positions and focus.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "os2.h"

namespace {

// Registers two dialog templates and a pointer resource inside the test program, then drives them
// through the window calls and checks both return values and what the window procedure saw. A
// fixture gives each test its own anchor block and message queue. Sent messages reach ProgressProc
// before the call returns, while posted ones wait until Drain or a modal loop dispatches them.
// ProgressProc writes what it receives to the global g_log, which the tests read, so that state is
// reset before each test.
constexpr USHORT ID_ICON = 983, ID_CAPTION = 980, ID_LINE = 981, ID_HELPBTN = 982, ID_OKBTN = 984;

// The first entry is the frame and the rest are its controls, placed relative to it. The frame
// lacks WS_VISIBLE, so loading leaves the dialog hidden. Entry order matters: Help is the first
// one with WS_TABSTOP, which makes it the control offered the focus in WM_INITDLG.
static const DLGTITEM aProgress[] = {
    {WC_FRAME, "Progress", FS_DLGBORDER | FS_NOBYTEALIGN | WS_SAVEBITS | WS_CLIPSIBLINGS, 34, 31,
     174, 44, 420, 0},
    {WC_STATIC, "#985", SS_ICON | WS_GROUP | WS_VISIBLE, 4, 24, 21, 16, ID_ICON, 0},
    {WC_STATIC, "One moment", SS_TEXT | DT_CENTER | DT_VCENTER | WS_GROUP | WS_VISIBLE, 39, 27, 129,
     8, ID_CAPTION, 0},
    {WC_STATIC, nullptr, SS_TEXT | DT_LEFT | DT_VCENTER | WS_GROUP | WS_VISIBLE, 4, 9, 162, 8,
     ID_LINE, 0},
    {WC_BUTTON, "~Help", BS_PUSHBUTTON | BS_HELP | WS_TABSTOP | WS_VISIBLE, 48, 0, 38, 9,
     ID_HELPBTN, 0},
    {WC_BUTTON, "OK", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE, 90, 0, 38, 9, ID_OKBTN,
     0},
    {WC_BUTTON, "Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 0, 38, 9, DID_CANCEL, 0},
};
// The count covers the frame as well as the controls, seven entries here.
static const DLGTEMPLATE dlgProgress = {850, 0, sizeof aProgress / sizeof aProgress[0], aProgress};
OS2_DIALOG(420, dlgProgress);
static const unsigned char abIcon[] = {1, 2, 3};
// The number has to match the "#985" text of the SS_ICON control, which is how the template refers
// to its picture.
OS2_RESOURCE(RT_POINTER, 985, abIcon, sizeof abIcon);

// A dialog whose template shows it at once, for the modal calls.
static const DLGTITEM aAsk[] = {
    {WC_FRAME, "Ask", FS_DLGBORDER | WS_VISIBLE, 10, 10, 100, 40, 421, FCF_TITLEBAR},
    {WC_BUTTON, "Yes", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE, 4, 4, 30, 9, 11, 0},
};
// Here the count is written by hand, so it must change with the number of entries in aAsk.
static const DLGTEMPLATE dlgAsk = {850, 0, 2, aAsk};
OS2_DIALOG(421, dlgAsk);

// ProgressProc appends to commands and sources together, so equal indexes describe the same
// WM_COMMAND as long as neither is cleared alone.
struct Log {
  std::vector<ULONG> msgs;
  std::vector<USHORT> commands;
  std::vector<USHORT> sources;
  PVOID initParams = nullptr;
  HWND initFocus = 0;
} g_log;

// Asks ProgressProc to end the dialog with the result carried in mp1.
constexpr ULONG UM_FINISH = WM_USER + 1;
bool g_destroyButtonsAtInit = false;

// Records each message before acting on it. WM_COMMAND is kept from WinDefDlgProc, which would
// dismiss the dialog, so one dialog can receive several commands in a test.
MRESULT EXPENTRY ProgressProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  g_log.msgs.push_back(msg);
  switch (msg) {
    case WM_INITDLG:
      g_log.initParams = PVOIDFROMMP(mp2);
      g_log.initFocus = HWNDFROMMP(mp1);
      // This runs while WinLoadDlg is still at work, and Help is the very control mp1 offers for
      // the focus, so the loader must cope with that window being gone.
      if (g_destroyButtonsAtInit) {
        WinDestroyWindow(WinWindowFromID(hwnd, ID_HELPBTN));
        WinDestroyWindow(WinWindowFromID(hwnd, DID_CANCEL));
      }
      // TRUE tells the loader to leave the focus alone; ShowActivateHideAndFocus depends on this.
      return MRFROMSHORT(TRUE);
    case WM_COMMAND:
      g_log.commands.push_back(SHORT1FROMMP(mp1));
      g_log.sources.push_back(SHORT1FROMMP(mp2));
      return 0;  // never dismissed
    case UM_FINISH:
      WinDismissDlg(hwnd, LONGFROMMP(mp1));
      return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

class Dialog : public ::testing::Test {
 protected:
  // The queue needs the anchor block, so it is created second and destroyed first. A failed ASSERT
  // here keeps the test body from running.
  void SetUp() override {
    g_log = Log{};
    g_destroyButtonsAtInit = false;
    hab = WinInitialize(0);
    ASSERT_NE(hab, NULLHANDLE);
    hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_NE(hmq, NULLHANDLE);
  }
  void TearDown() override {
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }
  // WM_INITDLG is sent during the load, so g_log is already filled when this returns. The params
  // pointer arrives in the procedure as mp2.
  HWND Load(PVOID params = nullptr) {
    return WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, ProgressProc, NULLHANDLE, 420, params);
  }
  // Dispatches what is waiting, without blocking.
  void Drain() {
    // The zero filters accept messages for any window. PM_REMOVE is what lets the loop end, and
    // messages posted during a dispatch are picked up too.
    QMSG q;
    while (WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
  }
  HAB hab = 0;
  HMQ hmq = 0;
};

TEST_F(Dialog, LoadBuildsTheTemplateInvisibleAndSendsInitDlg) {
  int params = 5;
  HWND dlg = Load(&params);
  ASSERT_NE(dlg, NULLHANDLE);
  ASSERT_FALSE(g_log.msgs.empty());
  // No earlier message may reach the procedure, so a dialog can rely on WM_INITDLG to set up its
  // state.
  EXPECT_EQ(g_log.msgs[0], (ULONG)WM_INITDLG);
  EXPECT_EQ(g_log.initParams, &params);
  EXPECT_EQ(g_log.initFocus, WinWindowFromID(dlg, ID_HELPBTN));  // the first tab stop
  EXPECT_FALSE(WinIsWindowVisible(dlg));
  EXPECT_EQ(WinQueryWindowUShort(dlg, QWS_ID), 420);
  EXPECT_EQ(WinQueryWindow(dlg, QW_OWNER), NULLHANDLE);  // the desktop owns nothing
  EXPECT_EQ(WinQueryWindow(dlg, QW_PARENT), HWND_DESKTOP);

  SWP swp;
  ASSERT_TRUE(WinQueryWindowPos(dlg, &swp));
  EXPECT_EQ(swp.hwnd, dlg);
  // The frame's 34, 31, 174, 44 in the template double to 68, 62, 348, 88.
  EXPECT_EQ(swp.x, 68);  // two pixels per dialog unit each way
  EXPECT_EQ(swp.y, 62);
  EXPECT_EQ(swp.cx, 348);
  EXPECT_EQ(swp.cy, 88);

  HWND line = WinWindowFromID(dlg, ID_LINE);
  ASSERT_NE(line, NULLHANDLE);
  EXPECT_EQ(WinQueryWindow(line, QW_PARENT), dlg);
  EXPECT_EQ(WinQueryWindow(line, QW_OWNER), dlg);
  RECTL r;
  ASSERT_TRUE(WinQueryWindowRect(line, &r));
  EXPECT_EQ(r.xLeft, 0);
  EXPECT_EQ(r.yBottom, 0);
  // The rectangle starts at the control's own corner, so only its size shows: 162 by 8 units gives
  // 324 by 16. The position relative to the dialog, 4 and 9 units, comes from WinQueryWindowPos
  // below as 8 and 18.
  EXPECT_EQ(r.xRight, 324);
  EXPECT_EQ(r.yTop, 16);
  ASSERT_TRUE(WinQueryWindowPos(line, &swp));
  EXPECT_EQ(swp.x, 8);
  EXPECT_EQ(swp.y, 18);
  // A null text in the template counts as an empty one.
  EXPECT_EQ(WinQueryWindowTextLength(line), 0);

  char text[64];
  // The returned length leaves out the terminating zero.
  EXPECT_EQ(WinQueryDlgItemText(dlg, ID_CAPTION, sizeof text, text), 10u);
  EXPECT_STREQ(text, "One moment");
  EXPECT_EQ(WinQueryWindowULong(WinWindowFromID(dlg, ID_CAPTION), QWL_STYLE),
            SS_TEXT | DT_CENTER | DT_VCENTER | WS_GROUP | WS_VISIBLE);
  EXPECT_EQ(WinWindowFromID(dlg, 4711), NULLHANDLE);
  ASSERT_TRUE(WinDestroyWindow(dlg));
  EXPECT_FALSE(WinIsWindow(hab, line));  // the controls go with the dialog
}

TEST_F(Dialog, InitDlgMayDestroyControls) {
  // Must be set before Load, because WM_INITDLG has been handled by the time Load returns.
  g_destroyButtonsAtInit = true;
  HWND dlg = Load();
  ASSERT_NE(dlg, NULLHANDLE);
  EXPECT_EQ(WinWindowFromID(dlg, ID_HELPBTN), NULLHANDLE);
  EXPECT_EQ(WinWindowFromID(dlg, DID_CANCEL), NULLHANDLE);
  EXPECT_NE(WinWindowFromID(dlg, ID_OKBTN), NULLHANDLE);
  WinDestroyWindow(dlg);
}

TEST_F(Dialog, MissingTemplateOrFaultyArgumentsGiveNoWindow) {
  EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, ProgressProc, NULLHANDLE, 999, nullptr),
            NULLHANDLE);
  // LOUSHORT keeps the error number and drops the severity held in the upper half.
  EXPECT_EQ(LOUSHORT(WinGetLastError(hab)), PMERR_RESOURCE_NOT_FOUND);
  // Template 420 exists, so it is the module handle 77 that makes this load fail. NULLHANDLE would
  // mean the program's own resources.
  EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, ProgressProc, 77, 420, nullptr), NULLHANDLE);
  EXPECT_TRUE(g_log.msgs.empty());
}

// The subclassing procedure keeps its predecessor in the control's QWL_USER word.
ULONG g_subclassed = 0;
// Answers WM_USER + 5 itself and forwards the rest. The predecessor is read from the window word
// on each call, so that word must hold a valid procedure whenever another message can arrive.
MRESULT EXPENTRY CountingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_USER + 5) {
    ++g_subclassed;
    return MRFROMLONG(55);
  }
  PFNWP old = reinterpret_cast<PFNWP>(WinQueryWindowPtr(hwnd, QWL_USER));
  return old(hwnd, msg, mp1, mp2);
}

TEST_F(Dialog, SubclassingAndWindowWords) {
  HWND dlg = Load();
  HWND line = WinWindowFromID(dlg, ID_LINE);
  ASSERT_NE(line, NULLHANDLE);
  PFNWP before = reinterpret_cast<PFNWP>(WinQueryWindowPtr(line, QWP_PFNWP));
  PFNWP old = WinSubclassWindow(line, CountingProc);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old, before);
  EXPECT_EQ(reinterpret_cast<PFNWP>(WinQueryWindowPtr(line, QWP_PFNWP)), CountingProc);
  // No message may reach the control between the subclassing and this store, or CountingProc would
  // call through an unset pointer.
  ASSERT_TRUE(WinSetWindowPtr(line, QWL_USER, reinterpret_cast<PVOID>(old)));

  EXPECT_EQ(LONGFROMMR(WinSendMsg(line, WM_USER + 5, MPVOID, MPVOID)), 55u);
  EXPECT_EQ(g_subclassed, 1u);
  // Everything else reaches the control's own procedure.
  EXPECT_EQ(WinSendMsg(line, WM_USER + 6, MPVOID, MPVOID), nullptr);
  // Posting alone does not raise the count; the second call happens when Drain dispatches the
  // message.
  ASSERT_TRUE(WinPostMsg(line, WM_USER + 5, MPVOID, MPVOID));
  Drain();
  EXPECT_EQ(g_subclassed, 2u);

  // The ULONG form reaches the low 32 bits of the same word.
  ASSERT_TRUE(WinSetWindowULong(line, QWL_USER, 0xCAFEF00Du));
  EXPECT_EQ(WinQueryWindowULong(line, QWL_USER), 0xCAFEF00Du);
  // The full word equals 0xCAFEF00D exactly, so the 32-bit store leaves nothing of the former
  // pointer in the upper half.
  EXPECT_EQ(WinQueryWindowPtr(line, QWL_USER), reinterpret_cast<PVOID>(uintptr_t{0xCAFEF00Du}));
  EXPECT_FALSE(WinSetWindowULong(line, 12345, 1));
  EXPECT_EQ(WinSubclassWindow(NULLHANDLE, CountingProc), nullptr);
  // Destroying the dialog sends messages to the control, and CountingProc would otherwise jump to
  // 0xCAFEF00D.
  ASSERT_TRUE(WinSetWindowPtr(line, QWL_USER, reinterpret_cast<PVOID>(old)));
  WinDestroyWindow(dlg);
}

TEST_F(Dialog, EscapeEnterAndCloseBecomeCommands) {
  HWND dlg = Load();
  ASSERT_NE(dlg, NULLHANDLE);
  MPARAM esc1, esc2, enter1, enter2;
  // The key parameters WM_CHAR carries for Escape and Enter.
  esc1 = MPFROMSH2CH(KC_CHAR | KC_VIRTUALKEY | KC_SCANCODE, 1, 1);
  // The character sits in the low half and the virtual key in the high half.
  esc2 = MPFROM2SHORT(0x1b, VK_ESC);
  enter1 = MPFROMSH2CH(KC_CHAR | KC_VIRTUALKEY | KC_SCANCODE, 1, 0x1c);
  enter2 = MPFROM2SHORT('\r', VK_NEWLINE);

  WinSendMsg(dlg, WM_CHAR, esc1, esc2);
  WinSendMsg(dlg, WM_CHAR, enter1, enter2);
  // A key given to a control that does not want it travels to the dialog.
  WinSendMsg(WinWindowFromID(dlg, ID_LINE), WM_CHAR, esc1, esc2);
  // A released key does nothing.
  WinSendMsg(dlg, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY | KC_KEYUP, 1, 1), esc2);
  // Closing asks the dialog to cancel, by a posted command.
  WinSendMsg(dlg, WM_CLOSE, MPVOID, MPVOID);
  // The commands are posted, so g_log.commands stays empty until this point.
  Drain();
  // In order: Escape, Enter on the BS_DEFAULT button, Escape passed up from the static control,
  // and WM_CLOSE. The key release adds no entry.
  EXPECT_EQ(g_log.commands, (std::vector<USHORT>{DID_CANCEL, ID_OKBTN, DID_CANCEL, DID_CANCEL}));
  ASSERT_EQ(g_log.sources.size(), 4u);
  // Index 1 is the Enter key, which acts as a click on OK and so reports a push button as its
  // source.
  EXPECT_EQ(g_log.sources[1], CMDSRC_PUSHBUTTON);
  EXPECT_TRUE(WinIsWindow(hab, dlg));  // the procedure ignored them all

  // With the focus on a push button, Enter presses that one; Space presses it too.
  HWND cancel = WinWindowFromID(dlg, DID_CANCEL);
  ASSERT_TRUE(WinSetFocus(HWND_DESKTOP, cancel));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), cancel);
  // Only commands is cleared; sources keeps its four entries, so the two no longer line up from
  // here on.
  g_log.commands.clear();
  WinSendMsg(cancel, WM_CHAR, enter1, enter2);
  WinSendMsg(cancel, WM_CHAR, MPFROMSH2CH(KC_CHAR | KC_VIRTUALKEY, 1, 0x39),
             MPFROM2SHORT(' ', VK_SPACE));
  Drain();
  // One entry comes from Enter and one from Space. Focus outranks BS_DEFAULT, so OK does not
  // appear.
  EXPECT_EQ(g_log.commands, (std::vector<USHORT>{DID_CANCEL, DID_CANCEL}));
  WinDestroyWindow(dlg);
}

TEST_F(Dialog, ShowActivateHideAndFocus) {
  HWND dlg = Load();
  ASSERT_NE(dlg, NULLHANDLE);
  // Without SWP_MOVE and SWP_SIZE the four zeros are ignored.
  ASSERT_TRUE(WinSetWindowPos(dlg, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE));
  EXPECT_TRUE(WinIsWindowVisible(dlg));
  EXPECT_TRUE(WinIsWindowVisible(WinWindowFromID(dlg, ID_LINE)));
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), dlg);
  // WM_INITDLG answered TRUE: no control was given the focus.
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), dlg);
  ASSERT_TRUE(WinShowWindow(dlg, FALSE));
  EXPECT_FALSE(WinIsWindowVisible(dlg));
  // The control still has its own WS_VISIBLE style; visibility also depends on the parent being
  // shown.
  EXPECT_FALSE(WinIsWindowVisible(WinWindowFromID(dlg, ID_LINE)));
  ASSERT_TRUE(WinDestroyWindow(dlg));
  // Destroying the focus window leaves no focus behind, and the stale handle is then refused by
  // both calls below.
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), NULLHANDLE);
  EXPECT_FALSE(WinSetFocus(HWND_DESKTOP, dlg));
  EXPECT_FALSE(WinShowWindow(dlg, TRUE));
}

TEST_F(Dialog, MoveAndScreenSize) {
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), 640);
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN), 400);
  SWP swp;
  ASSERT_TRUE(WinQueryWindowPos(HWND_DESKTOP, &swp));
  EXPECT_EQ(swp.cx, 640);
  EXPECT_EQ(swp.cy, 400);
  HWND dlg = Load();
  ASSERT_TRUE(WinSetWindowPos(dlg, HWND_TOP, 146, 156, 0, 0, SWP_MOVE));
  ASSERT_TRUE(WinQueryWindowPos(dlg, &swp));
  EXPECT_EQ(swp.x, 146);
  EXPECT_EQ(swp.y, 156);
  EXPECT_EQ(swp.cx, 348);  // the size stays without SWP_SIZE
  EXPECT_EQ(swp.cy, 88);
  ASSERT_TRUE(WinSetWindowPos(dlg, HWND_TOP, 1, 2, 30, 40, SWP_SIZE));
  ASSERT_TRUE(WinQueryWindowPos(dlg, &swp));
  // The 1 and 2 passed above are ignored without SWP_MOVE, so x remains 146.
  EXPECT_EQ(swp.x, 146);
  EXPECT_EQ(swp.cx, 30);
  EXPECT_EQ(swp.cy, 40);
  EXPECT_FALSE(WinSetWindowPos(NULLHANDLE, HWND_TOP, 0, 0, 0, 0, SWP_MOVE));
  WinDestroyWindow(dlg);
}

TEST_F(Dialog, TextsAreCutToTheBuffer) {
  HWND dlg = Load();
  ASSERT_TRUE(WinSetDlgItemText(dlg, ID_LINE, "Working. . . ."));
  char buf[8];
  // Eight bytes hold seven characters and the terminator. The stored text is not cut: its length
  // is still 14 below.
  EXPECT_EQ(WinQueryWindowText(WinWindowFromID(dlg, ID_LINE), sizeof buf, buf), 7);
  EXPECT_STREQ(buf, "Working");
  EXPECT_EQ(WinQueryWindowTextLength(WinWindowFromID(dlg, ID_LINE)), 14);
  EXPECT_FALSE(WinSetDlgItemText(dlg, 4711, "x"));
  WinDestroyWindow(dlg);
}

TEST_F(Dialog, ModalDialogEndsWithItsResult) {
  // The dialog is ended from its own queue: a posted message asks it to.
  HWND dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, ProgressProc, NULLHANDLE, 421, nullptr);
  ASSERT_NE(dlg, NULLHANDLE);
  EXPECT_TRUE(WinIsWindowVisible(dlg));  // its template says visible
  // Posted before the modal loop starts, so WinProcessDlg finds it waiting. The 7 travels in mp1
  // to WinDismissDlg and comes back as the loop's result.
  ASSERT_TRUE(WinPostMsg(dlg, UM_FINISH, MPFROMLONG(7), MPVOID));
  EXPECT_EQ(WinProcessDlg(dlg), 7u);
  EXPECT_FALSE(WinIsWindowVisible(dlg));
  // Dismissing only hides a dialog loaded with WinLoadDlg; the caller still has to destroy it.
  EXPECT_TRUE(WinIsWindow(hab, dlg));
  WinDestroyWindow(dlg);

  // The default procedure ends a dialog on any command: Enter presses "Yes" (11).
  struct Local {
    // WinDlgBox blocks and gives its caller no handle, so the key press is queued from WM_INITDLG,
    // the first point where the window is known.
    static MRESULT EXPENTRY Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
      if (msg == WM_INITDLG)
        WinPostMsg(hwnd, WM_CHAR, MPFROMSH2CH(KC_CHAR | KC_VIRTUALKEY, 1, 0x1c),
                   MPFROM2SHORT('\r', VK_NEWLINE));
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
  };
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, Local::Proc, NULLHANDLE, 421, nullptr), 11u);
  // A missing template yields DID_ERROR here, not the NULLHANDLE that WinLoadDlg gives.
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, Local::Proc, NULLHANDLE, 999, nullptr),
            (ULONG)DID_ERROR);
}

TEST_F(Dialog, AlarmsOfTheKnownKinds) {
  // Headless there is nothing to hear, but the call answers as the platform does.
  EXPECT_TRUE(WinAlarm(HWND_DESKTOP, WA_ERROR));
  EXPECT_TRUE(WinAlarm(HWND_DESKTOP, WA_WARNING));
  EXPECT_TRUE(WinAlarm(HWND_DESKTOP, WA_NOTE));
  // 17 is none of the alarm kinds, so the call is refused.
  EXPECT_FALSE(WinAlarm(HWND_DESKTOP, 17));
}

TEST_F(Dialog, NoHelpLibrary) {
  HWND dlg = Load();
  EXPECT_EQ(WinCreateHelpInstance(hab, nullptr), NULLHANDLE);
  EXPECT_FALSE(WinAssociateHelpInstance(0x1234, dlg));
  // Associating NULLHANDLE detaches help from the window, which succeeds even though no instance
  // can be created.
  EXPECT_TRUE(WinAssociateHelpInstance(NULLHANDLE, dlg));
  WinDestroyWindow(dlg);
}

}  // namespace
