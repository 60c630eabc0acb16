// The progress dialog, its status line, CenterWindow and ReportInstallError,
// headless (no terminal: message boxes write to standard error).
#include <gtest/gtest.h>

#include "install.h"
#include "support.h"

#include <string>
#include <vector>

#include "boot_env.h"

namespace {

// Presentation Manager for this thread, once for the program.
void EnsurePm() {
  // The anchor block comes first because the message queue is created from it. Both are globals
  // and are made only when still missing, so each suite can call this.
  if (hab == NULLHANDLE) hab = WinInitialize(0);
  ASSERT_NE(hab, NULLHANDLE);
  if (hmqMain == NULLHANDLE) hmqMain = WinCreateMsgQueue(hab, 0);
  ASSERT_NE(hmqMain, NULLHANDLE);
}

// Gives each test a freshly loaded, still hidden dialog. The parameters are a member because the
// dialog procedure receives their address; they outlast the dialog, which TearDown destroys.
struct ProgressFixture : ::testing::Test {
  static void SetUpTestSuite() { EnsurePm(); }
  ProgressDialogParams params{};
  void SetUp() override {
    memset(&params, 0, sizeof params);
    ASSERT_GT(WinLoadString(hab, NULLHANDLE, IDS_LOADING, CCH_STATUSTEXT, params.szStatusText), 0);
    ASSERT_GT(WinLoadString(hab, NULLHANDLE, IDS_DOT, CCH_SUFFIX, params.szSuffix), 0);
    hwndProgress = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, InstallDlgProc, NULLHANDLE, IDD_PROGRESS, &params);
    ASSERT_NE(hwndProgress, NULLHANDLE);
    // These globals outlive a test. Without the reset, an exit code or option set by one test
    // would decide the outcome of the next.
    fInstallDone.store(0);
    ulExitCode = 0;
    memset(&installOptions, 0, sizeof installOptions);
  }
  void TearDown() override {
    // An error message destroys the dialog during the test, so the handle may no longer name a
    // window here.
    if (WinIsWindow(hab, hwndProgress)) WinDestroyWindow(hwndProgress);
  }
  // Dispatches what has been posted, timers aside.
  void Pump() {
    // Two ranges are used, one below and one above WM_TIMER, so that a tick of the running dot
    // timer cannot change the status text between two checks.
    QMSG q;
    while (WinPeekMsg(hab, &q, NULLHANDLE, 0, WM_TIMER - 1, PM_REMOVE)) WinDispatchMsg(hab, &q);
    while (WinPeekMsg(hab, &q, NULLHANDLE, WM_TIMER + 1, 0xFFFFFFFF, PM_REMOVE)) WinDispatchMsg(hab, &q);
  }
  std::string StatusText() {
    CHAR sz[200] = "";
    WinQueryWindowText(WinWindowFromID(hwndProgress, ID_STATUSTEXT), sizeof sz, sz);
    return sz;
  }
};

TEST_F(ProgressFixture, InitialisedCentredWithoutButtons) {
  EXPECT_EQ(WinWindowFromID(hwndProgress, ID_HELPBUTTON), NULLHANDLE);
  EXPECT_EQ(WinWindowFromID(hwndProgress, DID_CANCEL), NULLHANDLE);
  EXPECT_NE(WinWindowFromID(hwndProgress, ID_PLEASEWAIT), NULLHANDLE);
  EXPECT_EQ(StatusText(), "Loading files. . .");
  // The dialog loads invisible, so it can be centred before anyone sees it.
  EXPECT_FALSE(WinIsWindowVisible(hwndProgress));
  CenterWindow(hwndProgress);
  SWP swp;
  ASSERT_TRUE(WinQueryWindowPos(hwndProgress, &swp));
  LONG cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  // The table of the CenterWindow test implies a screen of 640 x 400; there the dialog of 348 x 88
  // pixels would stand at 146, 156.
  EXPECT_EQ(swp.x, (cx - swp.cx) / 2);
  EXPECT_EQ(swp.y, (cy - swp.cy) / 2);
  EXPECT_EQ(swp.cx, 174 * 2);  // dialog units of 2 x 2 pixels
  EXPECT_EQ(swp.cy, 44 * 2);
}

TEST_F(ProgressFixture, DotsGrowUntilTheLineIsFullThenRestart) {
  // The posted start message has to be handled before the ticks are sent by hand.
  Pump();  // UM_STARTDOTS
  HWND hwndStatus = WinWindowFromID(hwndProgress, ID_STATUSTEXT);
  RECTL rcl;
  WinQueryWindowRect(hwndStatus, &rcl);
  size_t cchLine = static_cast<size_t>((rcl.xRight - rcl.xLeft) / 8);  // one cell per character
  const std::string base = "Loading files. . .";
  std::vector<std::string> expected;
  // Each tick adds two characters to the 18 of the base text, and a line filled exactly is still
  // allowed. With 24 cells the lengths would run 20, 22, 24, then 18 and 20 again.
  for (std::string s = base + " ."; s.size() <= cchLine; s += " .") expected.push_back(s);
  // At least two growing steps are needed, or the restart could not be told from the growth.
  ASSERT_GE(expected.size(), 2u);
  expected.push_back(base);
  expected.push_back(base + " .");
  for (size_t i = 0; i < expected.size(); ++i) {
    // The tick goes to the status line's own window, not to the dialog. It is sent, not posted, so
    // the new text can be read at once.
    WinSendMsg(hwndStatus, WM_TIMER, MPFROMSHORT(TID_DOTS), MPVOID);
    EXPECT_EQ(StatusText(), expected[i]) << "tick " << i + 1;
  }
}

TEST_F(ProgressFixture, CancelCloseAndEscapeChangeNothing) {
  Pump();
  EXPECT_EQ(WinSendMsg(hwndProgress, WM_CLOSE, MPVOID, MPVOID), (MRESULT)0);
  EXPECT_EQ(WinSendMsg(hwndProgress, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, 0)),
            (MRESULT)0);
  WinSendMsg(hwndProgress, WM_CHAR, MPFROMSH2CH(KC_CHAR | KC_VIRTUALKEY | KC_SCANCODE, 1, 1),
             MPFROM2SHORT(0x1B, VK_ESC));
  // Handling the key may post further messages, such as a cancel command; they must be dispatched
  // before the checks mean anything.
  Pump();
  EXPECT_TRUE(WinIsWindow(hab, hwndProgress));
  EXPECT_EQ(fInstallDone.load(), 0u);
  EXPECT_EQ(StatusText(), "Loading files. . .");
}

// One posted message has to do everything: write the log line, set the exit code, mark the
// installation as done and destroy the dialog. Unattended mode only suppresses the message box.
TEST_F(ProgressFixture, ErrorMessageEndsTheDialog) {
  installOptions.fsFlags = OPT_UNATTENDED;
  strcpy(installOptions.szStatusFile, "C:\\PROGRESS.LOG");
  // Removes a log left from before, so that the text found below comes from this run.
  std::remove((g_bootEnv.c + "/PROGRESS.LOG").c_str());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(WinPostMsg(hwndProgress, UM_INSTALLERROR, MPFROMSHORT(IERR_UNPACK_ABENDED), MPVOID));
  Pump();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("KLVIE"), std::string::npos);  // unattended: no box
  EXPECT_FALSE(WinIsWindow(hab, hwndProgress));
  EXPECT_EQ(fInstallDone.load(), 1u);
  EXPECT_EQ(ulExitCode, (ULONG)EXIT_INSTALL_FAILED);
  std::string log = boottest::Slurp(g_bootEnv.c + "/PROGRESS.LOG");
  EXPECT_NE(log.find("  KLVIE609: A data error occurred"), std::string::npos) << log;
}

// Code 337 has no message of its own and falls back to KLVIE608. With a status file set, the text
// in the box ends in a line break; without one it does not.
TEST_F(ProgressFixture, AttendedReportShowsTheBoxWithALineBreakWhenLogged) {
  strcpy(installOptions.szStatusFile, "C:\\ATTENDED.LOG");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReportInstallError(hwndProgress, 337), (ULONG)MBID_CANCEL);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error"), std::string::npos) << err;
  EXPECT_NE(err.find("KLVIE608: An error occurred while attempting to execute the unpack program.  Try the "
                     "operation again.  If the error persists, contact the supplier of the application.\r\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(ulExitCode, (ULONG)EXIT_INSTALL_FAILED);

  installOptions.szStatusFile[0] = '\0';
  ulExitCode = 3;  // raised to 5636, never lowered
  testing::internal::CaptureStderr();
  ReportInstallError(hwndProgress, IERR_NO_WORK_DRIVE);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("KLVIE602: An error occurred while attempting to create a directory."), std::string::npos);
  // The start of the message was found above, so this search can fail only because the line break
  // is absent.
  EXPECT_EQ(err.find("KLVIE602: An error occurred while attempting to create a directory.  Ensure that you "
                     "have write access to a drive with adequate disk space.\r\n"),
            std::string::npos);
  EXPECT_EQ(ulExitCode, (ULONG)EXIT_INSTALL_FAILED);
}

// Several codes share a message, and any code without an entry, here 337, 0 and 65535, gets
// message 110.
TEST(MessageIdForError, Table) {
  struct {
    USHORT code;
    ULONG id;
    const char* ident;
  } cases[] = {
      {IERR_NO_WORK_DRIVE, 104, "KLVIE602"}, {IERR_DIR_ERROR, 104, "KLVIE602"},
      {IERR_CREATE_DIR, 104, "KLVIE602"},    {IERR_NOT_FOUND, 105, "KLVIE603"},
      {IERR_PACKED_FILE_MISSING, 105, "KLVIE603"}, {IERR_FILE_IN_USE, 106, "KLVIE604"},
      {IERR_DISK_FULL, 107, "KLVIE605"},     {IERR_COPY_FAILED, 108, "KLVIE606"},
      {IERR_NO_MEMORY, 109, "KLVIE607"},     {IERR_EXEC_FAILED, 110, "KLVIE608"},
      {IERR_NO_DISK_SPACE, 103, "KLVIE601"}, {IERR_UNPACK_ABENDED, 111, "KLVIE609"},
      {IERR_UNPACK_FAILED, 111, "KLVIE609"}, {IERR_START_SESSION, 112, "KLVIE610"},
      {337, 110, "KLVIE608"},                {0, 110, "KLVIE608"},
      {65535, 110, "KLVIE608"},
  };
  EnsurePm();
  for (auto c : cases) {
    EXPECT_EQ(MessageIdForError(c.code), c.id) << c.code;
    CHAR sz[CCH_MSGTEXT];
    ASSERT_GT(WinLoadString(hab, NULLHANDLE, MessageIdForError(c.code), sizeof sz, sz), 0);
    // Nine characters are the eight of the identifier plus the colon; index 4 is the letter after
    // "KLVI".
    EXPECT_EQ(std::string(sz).substr(0, 9), std::string(c.ident) + ":") << c.code;
    EXPECT_EQ(sz[4], 'E');
  }
}

// The first row gives x = 100 + (200 - 100) / 2 = 150 and y = 100 + (100 - 50) / 2 = 125. A
// coordinate that would put the window past an edge becomes 0 and is not moved just far enough: in
// the fourth row 470 + 200 exceeds 640, so x is 0.
TEST(CenterWindow, OverTheOwnerAndKeptOnTheScreen) {
  EnsurePm();
  struct {
    LONG ox, oy, ocx, ocy;  // owner; ocx 0 = no owner
    LONG cx, cy;
    LONG x, y;
  } cases[] = {
      {100, 100, 200, 100, 100, 50, 150, 125},
      {0, 0, 0, 0, 100, 50, 270, 175},
      {0, 0, 0, 0, 700, 50, 0, 175},    // wider than the screen
      {500, 0, 140, 100, 200, 50, 0, 25},  // would pass the right edge
      {0, 300, 100, 100, 50, 150, 25, 0},  // would pass the top edge
      {0, 0, 50, 50, 100, 100, 0, 0},      // negative becomes 0
  };
  for (auto c : cases) {
    HWND hwndOwner = NULLHANDLE;
    // Without an owner the desktop takes that place, and the window is centred on the screen.
    if (c.ocx)
      hwndOwner = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "owner", 0, c.ox, c.oy, c.ocx, c.ocy, NULLHANDLE,
                                  HWND_TOP, 1, NULL, NULL);
    HWND hwnd = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "centred", 0, 1, 1, c.cx, c.cy,
                                hwndOwner ? hwndOwner : HWND_DESKTOP, HWND_TOP, 2, NULL, NULL);
    ASSERT_NE(hwnd, NULLHANDLE);
    CenterWindow(hwnd);
    SWP swp;
    ASSERT_TRUE(WinQueryWindowPos(hwnd, &swp));
    EXPECT_EQ(swp.x, c.x) << c.ox << "," << c.cx;
    EXPECT_EQ(swp.y, c.y) << c.oy << "," << c.cy;
    EXPECT_EQ(swp.cx, c.cx);
    // The owned window goes first, because destroying an owner also destroys the windows it owns
    // and would leave this handle invalid.
    WinDestroyWindow(hwnd);
    if (hwndOwner) WinDestroyWindow(hwndOwner);
  }
}

}  // namespace
