// DosStartSession and the end notices on the termination queue.
#include <gtest/gtest.h>
#include <os2.h>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "proc_child.h"

namespace {

// Starts real programs through DosStartSession and checks what arrives on the termination queue
// when they end. Most programs are small shell scripts written into a temporary directory that
// serves as drive C:, while one test starts this test binary again in a child mode chosen by an
// environment variable. SessionFixture gives each test its own queue; Start fills in the start
// data and Notice blocks for the next end notice and splits it. Objects at this scope are built in
// order of definition, so the child mode is looked at before g_drives creates its directory.
int g_childMode = proctest::RunChildMode();

// Maps C: to a fresh temporary directory and E: to the host root, so an absolute host path works
// when prefixed with "E:". The directory is removed when the object is destroyed at normal exit.
struct Drives {
  std::string dir;
  Drives() {
    // mkdtemp writes the final name into its argument, so this must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/test_session.XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("OS2_DRIVES", ("C:=" + dir + ";E:=/").c_str(), 1);
  }
  ~Drives() { std::system(("rm -rf '" + dir + "'").c_str()); }
};
Drives g_drives;

std::string Script(const std::string& name, const std::string& body) {
  std::string host = g_drives.dir + "/" + name;
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before it is made executable and started.
  std::ofstream(host) << "#!/bin/sh\n" << body;
  chmod(host.c_str(), 0755);
  return "C:\\" + name;
}

// A file that cannot be opened gives an empty string, so a missing output shows up as a failed
// comparison.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A foreground start succeeds plainly only with a terminal on standard output; otherwise the
// program still starts, but the answer says it is in the background.
APIRET ExpectedStartAnswer() { return isatty(STDOUT_FILENO) ? NO_ERROR : ERROR_SMG_START_IN_BACKGROUND; }

struct SessionFixture : ::testing::Test {
  HQUEUE hq = 0;
  std::string qname;
  void SetUp() override {
    static int n = 0;
    qname = "\\QUEUES\\SESS" + std::to_string(++n) + ".QUE";
    ASSERT_EQ(DosCreateQueue(&hq, QUE_FIFO | QUE_NOCONVERT_ADDRESS, qname.c_str()), NO_ERROR);
  }
  void TearDown() override { DosCloseQueue(hq); }

  // Starts program in the foreground and names the fixture's own queue for the end notice unless
  // termQ gives another one.
  APIRET Start(const std::string& program, const std::string& inputs, ULONG* session,
               USHORT related = SSF_RELATED_CHILD, const char* termQ = nullptr) {
    STARTDATA sd{};
    sd.Length = 50;
    sd.Related = related;
    sd.FgBg = SSF_FGBG_FORE;
    sd.PgmName = const_cast<PSZ>(program.c_str());
    sd.PgmInputs = reinterpret_cast<PBYTE>(const_cast<char*>(inputs.c_str()));
    sd.TermQ = reinterpret_cast<PBYTE>(const_cast<char*>(termQ ? termQ : qname.c_str()));
    sd.InheritOpt = SSF_INHERTOPT_PARENT;
    sd.SessionType = SSF_TYPE_PM;
    sd.PgmControl = SSF_CONTROL_SETPOS;
    PID pid = 0;
    APIRET rc = DosStartSession(&sd, session, &pid);
    // Both codes mean that a program is running, so both must come with a process id.
    if (rc == NO_ERROR || rc == ERROR_SMG_START_IN_BACKGROUND) {
      EXPECT_NE(pid, 0u);
    }
    return rc;
  }

  // The next end notice: session id and result code.
  void Notice(USHORT* session, USHORT* result) {
    // The 99s are there to be overwritten: the 0 expected in ulData then has to come from the
    // read.
    REQUESTDATA req{99, 99};
    ULONG cb = 0;
    PVOID p = nullptr;
    ASSERT_EQ(DosReadQueue(hq, &req, &cb, &p, 0, DCWW_WAIT, nullptr, 0), NO_ERROR);
    EXPECT_EQ(req.ulData, 0u);
    ASSERT_EQ(cb, sizeof(ULONG));
    // The low word is the session and the high word the result: session 7 ending with 3 arrives as
    // 3 * 65536 + 7 = 196615.
    ULONG v = *static_cast<ULONG*>(p);
    *session = LOUSHORT(v);
    *result = HIUSHORT(v);
  }
};

TEST_F(SessionFixture, EndNoticeCarriesSessionAndResult) {
  std::string out = g_drives.dir + "/inputs.out";
  std::string prog = Script("util.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out +
                                           "'\nprintf '%s' \"$SESSION_VAR\" >> '" + out + "'\nexit 3\n");
  setenv("SESSION_VAR", "inherited", 1);
  ULONG session = 0;
  // The inputs string is split into arguments: a backslash before a space stays as it is, quotes
  // are removed, and a doubled backslash before the closing quote becomes one.
  EXPECT_EQ(Start(prog, "/4=A:\\ \"C:\\APPS\\\\\" /x", &session), ExpectedStartAnswer());
  ASSERT_NE(session, 0u);
  USHORT id = 0, result = 0;
  Notice(&id, &result);
  EXPECT_EQ(id, session);
  EXPECT_EQ(result, 3);
  EXPECT_EQ(Slurp(out), "/4=A:\\\nC:\\APPS\\\n/x\ninherited");
  unsetenv("SESSION_VAR");
}

TEST_F(SessionFixture, LayerProgramResultKeepsSixteenBits) {
  // 5636 is 22 * 256 + 4, so a plain host exit status of 8 bits would bring back only 4.
  setenv("PROC_TEST_CHILD", "exit:5636", 1);
  ULONG session = 0;
  APIRET rc = Start("E:" + proctest::SelfPath(), "", &session);
  // Cleared straight after the start, so that programs started by later tests do not inherit it.
  unsetenv("PROC_TEST_CHILD");
  EXPECT_EQ(rc, ExpectedStartAnswer());
  USHORT id = 0, result = 0;
  Notice(&id, &result);
  EXPECT_EQ(id, session);
  EXPECT_EQ(result, 5636);
}

TEST_F(SessionFixture, SessionsEachGetTheirOwnNotice) {
  std::string fast = Script("fast.sh", "exit 1\n");
  std::string slow = Script("slow.sh", "read x < '" + g_drives.dir + "/gate'\nexit 2\n");
  // Opening a FIFO to read blocks until a writer opens it, which keeps the slow script alive until
  // the test writes to the gate. The first notice must therefore be the fast session's, although
  // it started second.
  mkfifo((g_drives.dir + "/gate").c_str(), 0600);
  ULONG s1 = 0, s2 = 0;
  Start(slow, "", &s1);
  Start(fast, "", &s2);
  EXPECT_NE(s1, s2);
  USHORT id = 0, result = 0;
  Notice(&id, &result);
  EXPECT_EQ(id, s2);
  EXPECT_EQ(result, 1);
  std::ofstream(g_drives.dir + "/gate") << "go\n";
  Notice(&id, &result);
  EXPECT_EQ(id, s1);
  EXPECT_EQ(result, 2);
}

TEST_F(SessionFixture, KilledProgramReportsTheSignal) {
  ULONG session = 0;
  Start(Script("killed.sh", "kill -KILL $$\n"), "", &session);
  USHORT id = 0, result = 0;
  Notice(&id, &result);
  EXPECT_EQ(id, session);
  // A program ended by a signal reports 128 plus the signal number, here 137 for SIGKILL.
  EXPECT_EQ(result, 128 + 9);
}

TEST_F(SessionFixture, IndependentSessionsAndMissingQueuesGetNoNotice) {
  std::string marker = g_drives.dir + "/ran";
  std::string prog = Script("indep.sh", "echo x >> '" + marker + "'\n");
  ULONG s = 0;
  Start(prog, "", &s, SSF_RELATED_INDEPENDENT);
  // This one is related, but names a queue that was never created, so its end must not turn up on
  // the fixture's queue either.
  Start(prog, "", &s, SSF_RELATED_CHILD, "\\QUEUES\\NOBODY.QUE");
  // A last related session with our queue: its notice is the first and only one.
  ULONG last = 0;
  Start(Script("last.sh", "while [ $(wc -l < '" + marker + "') -lt 2 ]; do sleep 0.01; done\nexit 6\n"), "",
        &last);
  USHORT id = 0, result = 0;
  Notice(&id, &result);
  EXPECT_EQ(id, last);
  EXPECT_EQ(result, 6);
  REQUESTDATA req{};
  ULONG cb = 0;
  PVOID p = nullptr;
  EXPECT_EQ(DosReadQueue(hq, &req, &cb, &p, 0, DCWW_NOWAIT, nullptr, 0), (APIRET)ERROR_QUE_EMPTY);
}

TEST_F(SessionFixture, StartFailures) {
  ULONG s = 0;
  // Three different misses: no such file in an existing directory, no such directory, and a drive
  // letter that OS2_DRIVES does not map.
  EXPECT_EQ(Start("C:\\NOSUCH.EXE", "", &s), (APIRET)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Start("C:\\NODIR\\X.EXE", "", &s), (APIRET)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Start("Q:\\X.EXE", "", &s), (APIRET)ERROR_INVALID_DRIVE);
  STARTDATA sd{};
  sd.Length = 50;
  sd.Related = 2;
  PID pid = 0;
  sd.PgmName = const_cast<PSZ>("C:\\fast.sh");
  EXPECT_EQ(DosStartSession(&sd, &s, &pid), (APIRET)ERROR_SMG_INVALID_RELATED_OPT);
  // Related is repaired so that the session type alone is at fault. The type stays wrong when
  // Length is cut below, so the length error must win over the type error.
  sd.Related = 1;
  sd.SessionType = 9;
  EXPECT_EQ(DosStartSession(&sd, &s, &pid), (APIRET)ERROR_SMG_INVALID_PROGRAM_TYPE);
  sd.Length = 10;
  EXPECT_EQ(DosStartSession(&sd, &s, &pid), (APIRET)ERROR_INVALID_PARAMETER);
}

TEST_F(SessionFixture, BackgroundStartIsAnsweredPlainly) {
  STARTDATA sd{};
  sd.Length = 50;
  sd.Related = SSF_RELATED_CHILD;
  sd.FgBg = SSF_FGBG_BACK;
  std::string prog = Script("bg.sh", "exit 0\n");
  sd.PgmName = const_cast<PSZ>(prog.c_str());
  sd.TermQ = reinterpret_cast<PBYTE>(const_cast<char*>(qname.c_str()));
  ULONG s = 0;
  PID pid = 0;
  // A start that asks for the background gets NO_ERROR with or without a terminal, so
  // ExpectedStartAnswer does not apply.
  EXPECT_EQ(DosStartSession(&sd, &s, &pid), NO_ERROR);
  USHORT id = 0, result = 9;
  Notice(&id, &result);
  EXPECT_EQ(id, s);
  EXPECT_EQ(result, 0);
}

// A foreground session on the terminal has the screen: what the program that
// started it draws meanwhile does not land over what the session shows. The
// program is a child of this test on a pseudo-terminal: it shows "WINDOW-ONE",
// starts a session that waits for a gate file, changes its text to
// "WINDOW-TWO" and moves it, opens the gate and waits for the session's end
// notice.
TEST(ForegroundSession, HasTheScreenWhileItRuns) {
  int m, sl;
  // Tries out a pseudo-terminal first, so a host without one skips the test instead of failing it.
  if (openpty(&m, &sl, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal to be had";
  close(m);
  close(sl);
  std::string gate = g_drives.dir + "/gate";
  std::string program = Script("gate.sh", "while [ ! -e \"$1\" ]; do sleep 0.01; done\necho SESSION-ENDS\n");
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    HAB hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    HWND hwnd = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "WINDOW-ONE", SS_TEXT | WS_VISIBLE, 100, 100, 400,
                                40, HWND_DESKTOP, HWND_TOP, 1, nullptr, nullptr);
    HQUEUE hq = 0;
    DosCreateQueue(&hq, QUE_FIFO | QUE_NOCONVERT_ADDRESS, "\\QUEUES\\PMSESS.QUE");
    STARTDATA sd{};
    sd.Length = 50;
    sd.Related = SSF_RELATED_CHILD;
    sd.FgBg = SSF_FGBG_FORE;
    sd.PgmName = const_cast<PSZ>(program.c_str());
    sd.PgmInputs = reinterpret_cast<PBYTE>(gate.data());
    sd.TermQ = reinterpret_cast<PBYTE>(const_cast<char*>("\\QUEUES\\PMSESS.QUE"));
    sd.SessionType = SSF_TYPE_PM;
    ULONG session = 0;
    PID child = 0;
    APIRET rc = DosStartSession(&sd, &session, &child);
    WinSetWindowText(hwnd, "WINDOW-TWO");
    WinSetWindowPos(hwnd, HWND_TOP, 200, 300, 0, 0, SWP_MOVE);
    std::ofstream(gate).put('x');
    REQUESTDATA req;
    ULONG cb = 0;
    PVOID data = nullptr;
    BYTE prio = 0;
    // Waits only if the session started, since no notice would come otherwise; the start error
    // then becomes the exit status that the parent checks.
    if (rc == NO_ERROR) rc = DosReadQueue(hq, &req, &cb, &data, 0, DCWW_WAIT, &prio, 0);
    // _exit skips static destructors; a normal exit would run the one of g_drives and delete the
    // directory the parent still uses.
    _exit(static_cast<int>(rc));
  }
  std::string out;
  char buf[4096];
  // The output is drained before waitpid, because a child blocked on a full terminal buffer would
  // never end.
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child and its session are gone
    out.append(buf, static_cast<size_t>(n));
  }
  int st = 0;
  waitpid(pid, &st, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << out;
  // Shows that the child did draw to this terminal; without it, the absence of "WINDOW-TWO" would
  // prove nothing.
  EXPECT_NE(out.find("WINDOW-ONE"), std::string::npos) << out;
  EXPECT_NE(out.find("SESSION-ENDS"), std::string::npos) << out;
  EXPECT_EQ(out.find("WINDOW-TWO"), std::string::npos) << out;
}

}  // namespace
