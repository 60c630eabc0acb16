// DosExecPgm, DosExit, DosScanEnv, DosQuerySysInfo, DosError and the splitting
// of argument strings.
#include <gtest/gtest.h>

#include <sched.h>
#include <os2.h>

#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dos/spawn.h"
#include "proc_child.h"

namespace {

// Runs during static initialization, before main and before g_drives below, because initializers
// in one file run in the order they are written. The order matters to the tests that start this
// program again: C: in such a child must still be the parent's directory, taken from the inherited
// OS2_DRIVES. Were g_drives built first, C: would point to a new, empty directory.
int g_childMode = proctest::RunChildMode();

// C: is a temporary directory of this test program; E: maps the host's root.
struct Drives {
  std::string dir;
  Drives() {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/test_proc.XXXXXX";
    dir = mkdtemp(tmpl);
    // Set before main, so calls made in this process and children that inherit its environment see
    // the same two drives. E: on the root lets a test turn a host path into a platform path by
    // putting "E:" in front of it.
    setenv("OS2_DRIVES", ("C:=" + dir + ";E:=/").c_str(), 1);
  }
  ~Drives() { std::system(("rm -rf '" + dir + "'").c_str()); }
};
Drives g_drives;

// A file that cannot be opened reads as an empty string, so a script that never ran shows up as a
// mismatch in the comparison with its expected output.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes a script into C:\ and gives its platform path.
std::string Script(const std::string& name, const std::string& body, bool shebang = true,
                   mode_t mode = 0755) {
  std::string host = g_drives.dir + "/" + name;
  // The unnamed stream is closed at the end of this statement. That writes the text out and drops
  // the write descriptor before the script is started; Linux refuses to execute a file that is
  // still open for writing.
  std::ofstream(host) << (shebang ? "#!/bin/sh\n" : "") << body;
  // chmod gives exactly this mode whatever the umask, and also when the script already exists from
  // an earlier call.
  chmod(host.c_str(), mode);
  return "C:\\" + name;
}

// The argument block: program name, NUL, argument string, NUL, NUL.
std::string ArgBlock(const std::string& program, const std::string& args) {
  std::string block = program;
  // The NULs are appended as single characters, since a string literal would end at its first NUL.
  // For "p" and "x y" the block is p, NUL, x y, NUL, NUL.
  block += '\0';
  block += args;
  block += '\0';
  block += '\0';
  return block;
}

// A caller that passes failName must provide at least 80 bytes, the size handed on below. The
// start is synchronous, so the child has ended and res holds its result when this returns
// NO_ERROR.
APIRET Exec(const std::string& program, const std::string& args, RESULTCODES* res,
            const char* env = nullptr, char* failName = nullptr) {
  char localFail[80] = {0};
  std::string block = ArgBlock(program, args);
  return DosExecPgm(failName ? failName : localFail, 80, EXEC_SYNC, block.data(), env, res,
                    program.c_str());
}

TEST(SplitArguments, FollowsTheCRuntimeRules) {
  struct Case {
    const char* in;
    std::vector<std::string> out;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b", {"a", "b"}},
      {"  a   b  ", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"\"", {""}},
      {"\"\" b", {"", "b"}},
      {"a\\b", {"a\\b"}},
      {"a\\\\b", {"a\\\\b"}},
      {"\"C:\\APPS\\\\\"", {"C:\\APPS\\"}},
      {"\"C:\\APPS\\\\\\\\\"", {"C:\\APPS\\\\"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"/4=D:\\SRC \"/l1:C:\\TMP\\S.OUT\" \"C:\\APPS\\\\\" /x",
       {"/4=D:\\SRC", "/l1:C:\\TMP\\S.OUT", "C:\\APPS\\", "/x"}},
      {"\"open quote runs to the end", {"open quote runs to the end"}},
      {"trailing\\", {"trailing\\"}},
  };
  for (const auto& c : cases) EXPECT_EQ(os2::SplitArguments(c.in), c.out) << "input: " << c.in;
}

TEST(DosExecPgm, ChildSeesTheSplitArguments) {
  std::string out = g_drives.dir + "/args.out";
  std::string prog = Script("args.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'\n");
  // Neither 99 is an expected value, so a result structure left unfilled fails the checks below.
  RESULTCODES res{99, 99};
  ASSERT_EQ(Exec(prog, "one \"two words\" \"C:\\DIR\\\\\"", &res), NO_ERROR);
  EXPECT_EQ(res.codeTerminate, (ULONG)TC_EXIT);
  EXPECT_EQ(res.codeResult, 0u);
  EXPECT_EQ(Slurp(out), "one\ntwo words\nC:\\DIR\\\n");
}

TEST(DosExecPgm, ResultCodeOfAScript) {
  RESULTCODES res{};
  ASSERT_EQ(Exec(Script("three.sh", "exit 3\n"), "", &res), NO_ERROR);
  EXPECT_EQ(res.codeTerminate, (ULONG)TC_EXIT);
  EXPECT_EQ(res.codeResult, 3u);
}

TEST(DosExecPgm, ScriptWithoutInterpreterLineRunsInTheShell) {
  RESULTCODES res{};
  // The kernel itself will not execute a text file without an interpreter line, so the 7 can only
  // come from a shell that was given the file.
  ASSERT_EQ(Exec(Script("plain.cmd", "exit 7\n", false), "", &res), NO_ERROR);
  EXPECT_EQ(res.codeResult, 7u);
}

TEST(DosExecPgm, LayerChildKeepsAllSixteenBits) {
  std::string self = proctest::SelfPath();
  // Exec passes no environment block here, so the child gets its mode through this process's own
  // environment.
  setenv("PROC_TEST_CHILD", "exit:5636", 1);
  RESULTCODES res{};
  APIRET rc = Exec("E:" + self, "", &res);
  // Removed before the first assertion: a failing ASSERT leaves the test at once, and the variable
  // would then reach the children of later tests.
  unsetenv("PROC_TEST_CHILD");
  ASSERT_EQ(rc, NO_ERROR);
  EXPECT_EQ(res.codeTerminate, (ULONG)TC_EXIT);
  EXPECT_EQ(res.codeResult, 5636u);

  // A shell sees the low 8 bits only.
  int st = std::system(("PROC_TEST_CHILD=exit:5636 '" + self + "'").c_str());
  ASSERT_TRUE(WIFEXITED(st));
  // 5636 is 22 * 256 + 4, so the shell sees 4. The ordinary exit status has no room for the 22,
  // which is why the full value above needs more than the wait status.
  EXPECT_EQ(WEXITSTATUS(st), 5636 & 0xff);
}

TEST(DosExecPgm, DeathBySignalGivesATerminationCode) {
  struct Case {
    const char* sig;
    ULONG tc;
  } cases[] = {{"KILL", TC_KILLPROCESS}, {"TERM", TC_KILLPROCESS}, {"SEGV", TC_TRAP}};
  for (const auto& c : cases) {
    RESULTCODES res{};
    // $$ is the script's own process, so the signal hits the program that was started. The exit 0
    // is reached only if the signal did not end it, and would show as TC_EXIT.
    std::string prog = Script(std::string("sig") + c.sig + ".sh", std::string("kill -") + c.sig + " $$\nexit 0\n");
    ASSERT_EQ(Exec(prog, "", &res), NO_ERROR) << c.sig;
    EXPECT_EQ(res.codeTerminate, c.tc) << c.sig;
    EXPECT_NE(res.codeTerminate, (ULONG)TC_EXIT) << c.sig;
  }
}

TEST(DosExecPgm, StartFailuresAnswerPlatformCodes) {
  // No execute bit is set for anyone, so the start is refused even when the tests run as root.
  Script("noexec.exe", "exit 0\n", true, 0644);
  mkdir((g_drives.dir + "/sub").c_str(), 0755);
  struct Case {
    const char* name;
    APIRET rc;
  } cases[] = {
      {"C:\\MISSING.EXE", ERROR_FILE_NOT_FOUND},
      {"C:\\NODIR\\X.EXE", ERROR_PATH_NOT_FOUND},
      {"Q:\\X.EXE", ERROR_INVALID_DRIVE},
      {"C:\\NOEXEC.EXE", ERROR_ACCESS_DENIED},
      {"C:\\SUB", ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    RESULTCODES res{};
    char failName[80] = {0};
    EXPECT_EQ(Exec(c.name, "", &res, nullptr, failName), c.rc) << c.name;
    // The failing name comes back exactly as the caller spelled it, not as the host path or with
    // the case of the file on disk.
    EXPECT_STREQ(failName, c.name);
  }
}

TEST(DosExecPgm, ProgramNameIsLookedUpWithoutRegardToCase) {
  RESULTCODES res{};
  Script("mixed.sh", "exit 4\n");
  ASSERT_EQ(Exec("c:\\MIXED.SH", "", &res), NO_ERROR);
  EXPECT_EQ(res.codeResult, 4u);
}

TEST(DosExecPgm, EnvironmentInheritedOrGiven) {
  std::string out = g_drives.dir + "/env.out";
  std::string prog = Script("env.sh", "printf '%s|%s' \"$PROC_A\" \"$PROC_B\" > '" + out + "'\n");
  setenv("PROC_A", "inherited", 1);
  RESULTCODES res{};
  ASSERT_EQ(Exec(prog, "", &res), NO_ERROR);
  EXPECT_EQ(Slurp(out), "inherited|");

  // The literal ends in a written NUL and the compiler adds another, which gives the empty string
  // that closes an environment block.
  const char block[] = "PROC_B=given\0PATH=/usr/bin:/bin\0";
  ASSERT_EQ(Exec(prog, "", &res, block), NO_ERROR);
  // PROC_A is still set in this process, yet its place is empty: a given block replaces the
  // inherited environment and is not merged with it.
  EXPECT_EQ(Slurp(out), "|given");
  unsetenv("PROC_A");
}

TEST(DosExecPgm, OnlySynchronousStarts) {
  RESULTCODES res{};
  std::string block = ArgBlock("C:\\three.sh", "");
  EXPECT_EQ(DosExecPgm(nullptr, 0, EXEC_ASYNC, block.data(), nullptr, &res, "C:\\three.sh"),
            (APIRET)ERROR_INVALID_FUNCTION);
}

TEST(DosExecPgm, FaultOnDemand) {
  // The fault table is read once per process, so a child tries it.
  std::string self = proctest::SelfPath();
  Script("true.sh", "exit 0\n");
  // The single quotes keep the shell from treating the backslash in C:\true.sh as an escape.
  std::string cmd = "OS2_FAULTS=DosExecPgm=8 PROC_TEST_CHILD='exec:C:\\true.sh' '" + self + "'";
  int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 8);
  // The same start without the fault must succeed, which shows that the 8 came from the fault
  // table and not from the script or its path.
  cmd = "PROC_TEST_CHILD='exec:C:\\true.sh' '" + self + "'";
  st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

// Runs this program as a child with PROC_TEST_CHILD=mode on a pseudo-terminal
// (or, onTerminal false, with its output in a file); everything it wrote.
std::string OutputOfChild(const std::string& mode, bool onTerminal) {
  std::string self = proctest::SelfPath();
  if (!onTerminal) {
    std::string out = g_drives.dir + "/child.out";
    // The 2>&1 comes after the file redirection, so both streams land in the file. system() waits
    // for the child, so the text is complete when it is read.
    std::system(("PROC_TEST_CHILD='" + mode + "' '" + self + "' >'" + out + "' 2>&1 </dev/null").c_str());
    return Slurp(out);
  }
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return "(no pseudo-terminal)";
  if (pid == 0) {
    // Set after the fork, so only the child's environment changes.
    setenv("PROC_TEST_CHILD", mode.c_str(), 1);
    execl(self.c_str(), self.c_str(), static_cast<char*>(nullptr));
    // _exit skips the static destructors. With a plain exit, the copy of g_drives in this child
    // would delete the directory the parent still uses.
    _exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child and its children are gone
    out.append(buf, static_cast<size_t>(n));
  }
  int st;
  // Waiting comes after the reading loop: a child with much output would block on a full terminal
  // buffer and never end if nobody read it.
  waitpid(pid, &st, 0);
  close(master);
  return out;
}

// A text-mode program started by a Presentation Manager program has no screen:
// on the terminal, where the windows are drawn, its text goes nowhere. Its
// output to a file or pipe is kept, and so is a text-mode parent's.
TEST(DosExecPgm, ChildOfAPresentationManagerProgramHasNoScreen) {
  int m, s;
  // Without this probe, OutputOfChild would return its placeholder text on a machine without
  // pseudo-terminals, and the checks for absent output would pass without testing anything.
  if (openpty(&m, &s, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal to be had";
  close(m);
  close(s);
  std::string say = Script("say.sh", "echo TO-OUTPUT\necho TO-ERRORS >&2\n");
  std::string pmOnTerminal = OutputOfChild("pmexec:" + say, true);
  EXPECT_EQ(pmOnTerminal.find("TO-OUTPUT"), std::string::npos) << pmOnTerminal;
  EXPECT_EQ(pmOnTerminal.find("TO-ERRORS"), std::string::npos) << pmOnTerminal;
  // The counterpart to the check above: the same script on the same kind of terminal is heard when
  // its parent is a text-mode program, so the silence is due to the parent.
  std::string textOnTerminal = OutputOfChild("exec:" + say, true);
  EXPECT_NE(textOnTerminal.find("TO-OUTPUT"), std::string::npos) << textOnTerminal;
  EXPECT_NE(textOnTerminal.find("TO-ERRORS"), std::string::npos) << textOnTerminal;
  std::string pmToFile = OutputOfChild("pmexec:" + say, false);
  EXPECT_NE(pmToFile.find("TO-OUTPUT"), std::string::npos) << pmToFile;
  EXPECT_NE(pmToFile.find("TO-ERRORS"), std::string::npos) << pmToFile;
}

TEST(DosScanEnv, FindsAndMisses) {
  setenv("PROC_SCAN", "E:\\APPS", 1);
  PSZ value = nullptr;
  ASSERT_EQ(DosScanEnv("PROC_SCAN", &value), NO_ERROR);
  EXPECT_STREQ(value, "E:\\APPS");
  setenv("PROC_SCAN", "", 1);
  ASSERT_EQ(DosScanEnv("PROC_SCAN", &value), NO_ERROR);
  EXPECT_STREQ(value, "");
  unsetenv("PROC_SCAN");
  // Cleared so that the last check can tell that a failed search leaves the caller's pointer
  // alone.
  value = nullptr;
  EXPECT_EQ(DosScanEnv("PROC_SCAN", &value), (APIRET)ERROR_ENVVAR_NOT_FOUND);
  EXPECT_EQ(value, nullptr);
}

TEST(DosQuerySysInfo, BootDriveIsTheDriveOfTheHostRoot) {
  ULONG v[2] = {0, 0};
  ASSERT_EQ(DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, v, sizeof(ULONG)), NO_ERROR);
  // Drives are numbered from A: as 1, so E: is 5 and the C: of the child below is 3.
  EXPECT_EQ(v[0], 5u);  // E: maps "/"

  // Without a drive for "/", the boot drive is C:.
  std::string self = proctest::SelfPath();
  std::string cmd = "OS2_DRIVES='D:=" + g_drives.dir + "' PROC_TEST_CHILD=bootdrive '" + self + "'";
  int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 3);
}

TEST(DosQuerySysInfo, RangesAndBuffers) {
  ULONG v[3] = {0, 0, 0};
  ASSERT_EQ(DosQuerySysInfo(QSV_MAX_PATH_LENGTH, QSV_MAX_PATH_LENGTH, v, sizeof v), NO_ERROR);
  EXPECT_EQ(v[0], 260u);
  ASSERT_EQ(DosQuerySysInfo(QSV_VERSION_MAJOR, QSV_VERSION_MINOR, v, 2 * sizeof(ULONG)), NO_ERROR);
  EXPECT_EQ(v[0], 20u);
  EXPECT_GE(v[1], 30u);
  // The range includes both ends, so major to minor is two values and room for one is too little.
  EXPECT_EQ(DosQuerySysInfo(QSV_VERSION_MAJOR, QSV_VERSION_MINOR, v, sizeof(ULONG)),
            (APIRET)ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(DosQuerySysInfo(0, 1, v, sizeof v), (APIRET)ERROR_INVALID_PARAMETER);
  // A range whose first index lies above its last is refused, as are index 0 and anything past
  // QSV_MAX.
  EXPECT_EQ(DosQuerySysInfo(3, 2, v, sizeof v), (APIRET)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosQuerySysInfo(QSV_MAX + 1, QSV_MAX + 1, v, sizeof v), (APIRET)ERROR_INVALID_PARAMETER);
}

// The processors are those the caller may run on: a thread pinned to one
// processor is told 1.
TEST(DosQuerySysInfo, ProcessorsAreThoseTheProcessMayUse) {
  ULONG n = 0;
  ASSERT_EQ(DosQuerySysInfo(QSV_NUMPROCESSORS, QSV_NUMPROCESSORS, &n, sizeof n), NO_ERROR);
  EXPECT_GE(n, 1u);
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first processor from the saved set and not simply number 0, which a container or CI
  // machine may have excluded; pinning to an excluded one would fail.
  for (int i = 0; i < CPU_SETSIZE; i++)
    if (CPU_ISSET(i, &saved)) {
      CPU_SET(i, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  ULONG nPinned = 0;
  APIRET rc = DosQuerySysInfo(QSV_NUMPROCESSORS, QSV_NUMPROCESSORS, &nPinned, sizeof nPinned);
  // Restored before the answer is checked, so a failing assertion cannot leave the later tests
  // pinned to one processor.
  sched_setaffinity(0, sizeof saved, &saved);
  ASSERT_EQ(rc, NO_ERROR);
  EXPECT_EQ(nPinned, 1u);
}

TEST(DosError, AcceptsThePlatformFlagsOnly) {
  EXPECT_EQ(DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION), NO_ERROR);
  EXPECT_EQ(DosError(FERR_ENABLEHARDERR | FERR_ENABLEEXCEPTION), NO_ERROR);
  EXPECT_EQ(DosError(0x10), (APIRET)ERROR_INVALID_PARAMETER);
}

}  // namespace
