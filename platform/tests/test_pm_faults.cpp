// Faults on demand in the Presentation Manager calls and resources: a planted
// fault makes the call give its failure answer and do nothing else. The rules are
// read at the first call of the process, so the program runs itself again with
// them in place before any call.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "faults_main.h"
#include "os2.h"

namespace {

constexpr char kFaults[] =
    "WinInitialize#1=1;WinCreateMsgQueue#1=7;WinLoadDlg#1=4101;WinLoadString#1=1;"
    "WinMessageBox#1=1;DosGetResource#1=110;WinStartTimer#1=1;WinPostMsg#1=1";

static const DLGTITEM aItems[] = {
    {WC_FRAME, "F", FS_DLGBORDER, 0, 0, 50, 20, 300, 0},
    {WC_STATIC, "S", SS_TEXT | WS_VISIBLE, 1, 1, 20, 8, 301, 0},
};
static const DLGTEMPLATE dlg = {850, 0, 2, aItems};
OS2_DIALOG(300, dlg);
static const STRINGTABLEITEM aStrings[] = {{5, "five"}};
OS2_STRINGTABLE(aStrings);

int g_inits = 0;
MRESULT EXPENTRY Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) ++g_inits;
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

TEST(PmFaults, PlantedFaultsFailTheCallAndNothingElse) {
  EXPECT_EQ(WinInitialize(0), NULLHANDLE);
  HAB hab = WinInitialize(0);
  ASSERT_NE(hab, NULLHANDLE);
  EXPECT_EQ(WinCreateMsgQueue(hab, 0), NULLHANDLE);
  EXPECT_EQ(LOUSHORT(WinGetLastError(hab)), 7);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  ASSERT_NE(hmq, NULLHANDLE);  // the failed call made no queue

  EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, Proc, NULLHANDLE, 300, nullptr), NULLHANDLE);
  EXPECT_EQ(LOUSHORT(WinGetLastError(hab)), 4101);
  EXPECT_EQ(g_inits, 0);
  HWND hwnd = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, Proc, NULLHANDLE, 300, nullptr);
  ASSERT_NE(hwnd, NULLHANDLE);
  EXPECT_EQ(g_inits, 1);

  char buf[16] = "untouched";
  EXPECT_EQ(WinLoadString(hab, NULLHANDLE, 5, sizeof buf, buf), 0);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(WinLoadString(hab, NULLHANDLE, 5, sizeof buf, buf), 4);
  EXPECT_STREQ(buf, "five");

  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, hwnd, "t", "c", 0, MB_OK), (ULONG)MBID_ERROR);

  PVOID p = nullptr;
  EXPECT_EQ(DosGetResource(NULLHANDLE, RT_STRING, 5, &p), (APIRET)110);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(DosGetResource(NULLHANDLE, RT_STRING, 5, &p), (APIRET)NO_ERROR);

  EXPECT_EQ(WinStartTimer(hab, hwnd, 1, 0), 0u);
  EXPECT_FALSE(WinPostMsg(hwnd, WM_USER, MPVOID, MPVOID));
  QMSG q;
  EXPECT_FALSE(WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE));  // neither took effect
  EXPECT_TRUE(WinPostMsg(hwnd, WM_USER, MPVOID, MPVOID));
  EXPECT_TRUE(WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE));
  EXPECT_EQ(q.msg, (ULONG)WM_USER);
  WinDestroyWindow(hwnd);
  WinDestroyMsgQueue(hmq);
}

}  // namespace

int main(int argc, char** argv) { return RunWithFaults(argc, argv, kFaults); }
