// Windows on a real terminal: a child process gets a pseudo-terminal as its
// controlling terminal, shows a dialog and a message box on it, and this test
// plays the user: it reads the screen the child draws and types the keys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "internal/terminal.h"
#include "os2.h"

namespace {

static const DLGTITEM aItems[] = {
    {WC_FRAME, "Hidden title", FS_DLGBORDER, 34, 31, 174, 44, 500, 0},
    {WC_STATIC, "One moment", SS_TEXT | DT_CENTER | DT_VCENTER | WS_VISIBLE, 39, 27, 129, 8, 501, 0},
    {WC_STATIC, "Copying files", SS_TEXT | DT_LEFT | DT_VCENTER | WS_VISIBLE, 4, 9, 162, 8, 502, 0},
    {WC_BUTTON, "OK", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE, 60, 1, 38, 9, 1, 0},
};
static const DLGTEMPLATE dlg = {850, 0, 4, aItems};
OS2_DIALOG(500, dlg);

int g_report = -1;
int g_control = -1;  // the test's orders to the child, one byte each

void Report(const std::string& s) {
  std::string line = s + "\n";
  (void)!write(g_report, line.data(), line.size());
}

MRESULT EXPENTRY DlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      return MRFROMSHORT(TRUE);
    case WM_COMMAND:
      Report("CMD " + std::to_string(SHORT1FROMMP(mp1)));
      if (SHORT1FROMMP(mp1) == DID_CANCEL) WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
      return 0;
    case WM_TIMER: {
      char order;
      if (read(g_control, &order, 1) == 1 && order == 'Q') WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
      return 0;
    }
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

[[noreturn]] void Child(const char* slave, bool hidden) {
  setsid();
  int fd = open(slave, O_RDWR);
  if (fd < 0) _exit(90);
  ioctl(fd, TIOCSCTTY, 0);
  struct winsize ws = {25, 80, 0, 0};
  ioctl(fd, TIOCSWINSZ, &ws);
  dup2(fd, 0);
  dup2(fd, 1);
  dup2(fd, 2);
  if (fd > 2) close(fd);
  if (!os2::term::Available()) _exit(91);
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  HWND hwnd = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, DlgProc, NULLHANDLE, 500, nullptr);
  if (!hmq || !hwnd) _exit(92);
  WinSetWindowPos(hwnd, HWND_TOP, 146, 156, 0, 0, SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
  WinAlarm(HWND_DESKTOP, WA_ERROR);
  Report("SHOWN");
  QMSG q;
  if (hidden) {
    // With its only window hidden the loop must leave the keys alone.
    WinShowWindow(hwnd, FALSE);
    WinStartTimer(hab, hwnd, 1, 20);
    Report("HIDDEN");
    while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &q);
    Report("KEY " + std::to_string(os2::term::ReadKey(10000)));
    os2::term::LeaveScreen();
    _exit(0);
  }
  while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &q);
  WinDestroyWindow(hwnd);
  ULONG answer = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Proceed with the copy?", "Question",
                               0, MB_OKCANCEL | MB_DEFBUTTON2);
  Report("BOX " + std::to_string(answer));
  os2::term::LeaveScreen();
  _exit(0);
}

// The screen's text without the terminal's control sequences.
std::string Plain(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\x1b') {
      out += s[i];
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
    } else {
      ++i;
    }
  }
  return out;
}

class Pty : public ::testing::Test {
 protected:
  void Start(bool hidden) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || !ptsname(master))
      GTEST_SKIP() << "no pseudo-terminal on this machine";
    std::string slave = ptsname(master);
    int probe = open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (probe < 0) GTEST_SKIP() << "no pseudo-terminal on this machine";
    close(probe);
    int fds[2], orders[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(pipe(orders), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(master);
      close(fds[0]);
      close(orders[1]);
      g_report = fds[1];
      g_control = orders[0];
      fcntl(g_control, F_SETFL, O_NONBLOCK);
      Child(slave.c_str(), hidden);
    }
    close(fds[1]);
    close(orders[0]);
    report = fds[0];
    control = orders[1];
  }
  void TearDown() override {
    if (pid > 0) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
    if (report >= 0) close(report);
    if (control >= 0) close(control);
    if (master >= 0) close(master);
  }
  // Reads the screen and the child's reports until `done` holds; a child that
  // stops answering ends the wait (and the test) after a generous while.
  bool WaitFor(const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      struct pollfd p[2] = {{master, POLLIN, 0}, {report, POLLIN, 0}};
      if (poll(p, 2, 200) < 0) return false;
      char buf[4096];
      if (p[0].revents & POLLIN) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) screen.append(buf, static_cast<size_t>(n));
      }
      if (p[1].revents & POLLIN) {
        ssize_t n = read(report, buf, sizeof buf);
        if (n > 0) reports.append(buf, static_cast<size_t>(n));
        if (n == 0) return done();
      }
    }
    return true;
  }
  // Whether the screen drawn since `from` (an offset into it) shows the text.
  bool Shows(const char* text, size_t from = 0) {
    return Plain(screen.substr(std::min(from, screen.size()))).find(text) != std::string::npos;
  }
  void Type(const char* keys) { ASSERT_EQ(write(master, keys, strlen(keys)), (ssize_t)strlen(keys)); }

  int master = -1, report = -1, control = -1;
  pid_t pid = -1;
  std::string screen, reports;
};

TEST_F(Pty, DialogIsDrawnAndEscapeCancelsIt) {
  Start(false);
  if (IsSkipped()) return;
  ASSERT_TRUE(WaitFor([&] { return reports.find("SHOWN") != std::string::npos && Shows("One moment") &&
                                   Shows("Copying files") && Shows("[ OK ]"); }))
      << Plain(screen) << reports;
  EXPECT_FALSE(Shows("Hidden title"));  // no title bar
  EXPECT_NE(screen.find('\a'), std::string::npos);  // the alarm is the terminal's bell
  // The double-line border of a dialog border, in the terminal's encoding.
  EXPECT_NE(screen.find("\xe2\x95\x94"), std::string::npos);

  Type("\r");  // Enter presses the default button, and the dialog stays
  ASSERT_TRUE(WaitFor([&] { return reports.find("CMD 1") != std::string::npos; })) << reports;
  size_t mark = screen.size();  // the box is drawn after Escape only
  Type("\x1b");
  ASSERT_TRUE(WaitFor([&] { return reports.find("CMD 2") != std::string::npos; })) << reports;

  ASSERT_TRUE(WaitFor([&] {
    return Shows("Proceed with the copy?", mark) && Shows("Question", mark) &&
           Shows("[ OK ]", mark) && Shows("[ Cancel ]", mark);
  })) << Plain(screen.substr(mark));
  Type("\t\r");  // from the default Cancel over to OK, then press it
  ASSERT_TRUE(WaitFor([&] { return reports.find("BOX 1") != std::string::npos; })) << reports;

  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  pid = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Pty, AHiddenWindowLeavesTheKeysAlone) {
  Start(true);
  if (IsSkipped()) return;
  ASSERT_TRUE(WaitFor([&] { return reports.find("HIDDEN") != std::string::npos; })) << reports;
  Type("x");
  ASSERT_EQ(write(control, "Q", 1), 1);
  ASSERT_TRUE(WaitFor([&] { return reports.find("KEY ") != std::string::npos &&
                                   reports.back() == '\n'; })) << reports;
  EXPECT_NE(reports.find("KEY 120\n"), std::string::npos) << reports;
}

}  // namespace
