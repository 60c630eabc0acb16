// ParseArguments, MakeFullPath, MakeSourceDir and the utility's argument string.
#include <gtest/gtest.h>

#include "install.h"
#include "support.h"

#include <string>
#include <vector>

#include "boot_env.h"
#include "dos/spawn.h"

namespace {

// Checks how the installer reads its command line, derives paths from its own name and passes its
// arguments on to the utility, then how write errors are mapped and how a session's end is
// awaited. Args turns strings into the writable argc/argv form these functions take; its pointers
// refer to its own strings, so it must outlive the call. Parse, FullPath and Utility each wrap one
// function under test and hand back a value that the tables compare. REMOTE_INSTALL_STATE, in the
// environment or the shared store, affects each Parse call, so the tests clear it around their
// cases.
struct Args {
  std::vector<std::string> store;
  std::vector<PSZ> argv;
  explicit Args(std::vector<std::string> a) : store(std::move(a)) {
    // The pointers are taken from the member once the strings have been moved in; adding to store
    // later could leave them dangling.
    for (auto& s : store) argv.push_back(s.data());
  }
  ULONG argc() const { return static_cast<ULONG>(argv.size()); }
};

InstallOptions Parse(std::vector<std::string> a) {
  // Index 0 is the program name, as in a real argv, so the arguments under test start at index 1.
  a.insert(a.begin(), "A:\\INSTALL.EXE");
  Args args(a);
  InstallOptions opts;
  // Filled with a non-zero pattern so that a field ParseArguments fails to set shows up, for
  // instance as stray bits in fsFlags.
  memset(&opts, 0x55, sizeof opts);
  ParseArguments(args.argc(), args.argv.data(), &opts);
  return opts;
}

TEST(ParseArguments, UnattendedSwitches) {
  unsetenv("REMOTE_INSTALL_STATE");
  struct {
    const char* arg;
    bool unattended;
  } cases[] = {{"/x", true},  {"/X", true},  {"-x", true},  {"-X", true}, {"/xx", false},
               {"x", false},  {"/x=", false}, {"/y", false}, {"", false}, {"\\x", false}};
  for (auto c : cases) {
    InstallOptions o = Parse({c.arg});
    EXPECT_EQ((o.fsFlags & OPT_UNATTENDED) != 0, c.unattended) << c.arg;
    EXPECT_EQ(o.fsFlags & ~OPT_UNATTENDED, 0) << c.arg;
  }
}

// Either prefix, either case and either "=" or ":" is accepted, but one of the two must follow the
// option: "/l1C:\S.OUT" leaves the name empty. When the option is repeated, the last one wins.
TEST(ParseArguments, StatusFileOption) {
  unsetenv("REMOTE_INSTALL_STATE");
  struct {
    std::vector<std::string> args;
    const char* file;
  } cases[] = {
      {{"/l1=C:\\S.OUT"}, "C:\\S.OUT"},
      {{"-L1:C:\\S.OUT"}, "C:\\S.OUT"},
      {{"/L1=X"}, "X"},
      {{"/l1="}, ""},
      {{"/l1C:\\S.OUT"}, ""},
      {{"/l2=C:\\S.OUT"}, ""},
      {{"l1=C:\\S.OUT"}, ""},
      {{"/l1=C:\\FIRST", "/x", "-l1:C:\\SECOND"}, "C:\\SECOND"},
  };
  for (auto& c : cases) {
    InstallOptions o = Parse(c.args);
    EXPECT_STREQ(o.szStatusFile, c.file) << c.args[0];
  }
  // Longer than the field: cut to 255 characters, never written past it.
  std::string longPath(400, 'p');
  InstallOptions o = Parse({"/l1=" + longPath});
  EXPECT_EQ(std::string(o.szStatusFile), longPath.substr(0, 255));
}

// The presence of the variable counts, not its value: even an empty string selects unattended
// mode.
TEST(ParseArguments, RemoteInstallStateSelectsUnattended) {
  for (const char* value : {"", "1", "anything at all, longer than the value buffer"}) {
    setenv("REMOTE_INSTALL_STATE", value, 1);
    EXPECT_TRUE(Parse({}).fsFlags & OPT_UNATTENDED) << "value: " << value;
  }
  unsetenv("REMOTE_INSTALL_STATE");
  EXPECT_FALSE(Parse({}).fsFlags & OPT_UNATTENDED);
  // In the store, without the environment.
  ASSERT_EQ(SetSharedVar("REMOTE_INSTALL_STATE", "store"), 1u);
  EXPECT_TRUE(Parse({}).fsFlags & OPT_UNATTENDED);
  // NULL takes the entry out of the store again, which the next check confirms; left in place, it
  // would turn later Parse calls unattended.
  SetSharedVar("REMOTE_INSTALL_STATE", NULL);
  EXPECT_FALSE(Parse({}).fsFlags & OPT_UNATTENDED);
}

std::string FullPath(const char* in) {
  CHAR out[CCH_PATHBUF];
  // The filler makes a missing terminator visible, above all for the empty path.
  memset(out, 'x', sizeof out);
  MakeFullPath(in, out);
  return out;
}

// The drive letter comes back in upper case, and a name without a root gets the current directory
// of its drive: C:\WORK on C:, the root on D:. On the unmapped Q: there is no directory to ask
// for, so the name stays as it was.
TEST(MakeFullPath, Forms) {
  // Current drive C:, current directory C:\WORK (boot_env.h).
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"A:\\INSTALL.EXE", "A:\\INSTALL.EXE"},
      {"a:\\INSTALL.EXE", "A:\\INSTALL.EXE"},
      {"\\SRC\\INSTALL.EXE", "C:\\SRC\\INSTALL.EXE"},
      {"INSTALL.EXE", "C:\\WORK\\INSTALL.EXE"},
      {"SUB\\INSTALL.EXE", "C:\\WORK\\SUB\\INSTALL.EXE"},
      {"C:INSTALL.EXE", "C:\\WORK\\INSTALL.EXE"},
      {"D:INSTALL.EXE", "D:\\INSTALL.EXE"},
      {"D:", "D:\\"},
      {"Q:INSTALL.EXE", "Q:INSTALL.EXE"},
      {"Q:\\INSTALL.EXE", "Q:\\INSTALL.EXE"},
  };
  for (auto c : cases) EXPECT_EQ(FullPath(c.in), c.out) << c.in;
  std::string longPath = "A:\\" + std::string(400, 'd');
  EXPECT_EQ(FullPath(longPath.c_str()), longPath.substr(0, 260));
}

// The root keeps its backslash, since "A:" alone would mean the drive's current directory; deeper
// directories lose theirs. A name without a backslash is returned unchanged.
TEST(MakeSourceDir, CutsTheProgramName) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"A:\\INSTALL.EXE", "A:\\"},
      {"D:\\SRC\\INSTALL.EXE", "D:\\SRC"},
      {"D:\\SRC\\SUB\\INSTALL.EXE", "D:\\SRC\\SUB"},
      {"D:\\MY MEDIUM\\INSTALL.EXE", "D:\\MY MEDIUM"},
      {"INSTALL.EXE", "INSTALL.EXE"},
      {"", ""},
  };
  for (auto c : cases) {
    CHAR out[CCH_PATHBUF];
    MakeSourceDir(c.in, out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

// The result is allocated with malloc and belongs to the caller, so it is copied before the free.
// The program name put in front must not appear in the result.
std::string Utility(const char* src, std::vector<std::string> args, bool unattended) {
  args.insert(args.begin(), "D:\\SRC\\INSTALL.EXE");
  Args a(args);
  PSZ psz = BuildUtilityArgs(src, a.argc(), a.argv.data(), unattended);
  EXPECT_NE(psz, nullptr);
  if (!psz) return {};
  std::string s = psz;
  EXPECT_LE(s.size() + 1, UtilityArgsSize(src, a.argc(), a.argv.data()));
  free(psz);
  return s;
}

// " /x" is appended for an unattended run unless "/x" or "/X" is already among the arguments. "-x"
// does not count as such, so that case ends in both "-x" and /x.
TEST(BuildUtilityArgs, Examples) {
  struct {
    const char* src;
    std::vector<std::string> args;
    bool unattended;
    const char* out;
  } cases[] = {
      {"A:\\", {}, false, "/4=A:\\"},
      {"A:\\", {}, true, "/4=A:\\ /x"},
      {"D:\\SRC", {"/l1:C:\\TMP\\S.OUT", "C:\\APPS\\"}, true,
       "/4=D:\\SRC \"/l1:C:\\TMP\\S.OUT\" \"C:\\APPS\\\\\" /x"},
      {"D:\\SRC", {"-x"}, true, "/4=D:\\SRC \"-x\" /x"},
      {"D:\\SRC", {"/X"}, true, "/4=D:\\SRC \"/X\""},
      {"D:\\SRC", {"/x"}, true, "/4=D:\\SRC \"/x\""},
      {"D:\\SRC", {""}, false, "/4=D:\\SRC \"\""},
      {"D:\\SRC", {"C:\\A\\B"}, false, "/4=D:\\SRC \"C:\\A\\B\""},
      // Beyond a single trailing backslash the C runtime's rules need every
      // backslash before the closing quote doubled, and quotes escaped.
      {"D:\\SRC", {"C:\\TWO\\\\"}, false, "/4=D:\\SRC \"C:\\TWO\\\\\\\\\""},
      {"D:\\SRC", {"a \"quoted\" word"}, false, "/4=D:\\SRC \"a \\\"quoted\\\" word\""},
      {"D:\\SRC", {"x\\\"y"}, false, "/4=D:\\SRC \"x\\\\\\\"y\""},
      // A source directory with a blank is quoted, else it arrives in pieces.
      {"D:\\MY MEDIUM", {}, false, "\"/4=D:\\MY MEDIUM\""},
  };
  for (auto& c : cases) EXPECT_EQ(Utility(c.src, c.args, c.unattended), c.out) << c.out;
}

// Splits the built string again and compares it with the input, so quoting is judged by what the
// utility would receive. The source directory must come back as a single first argument, also when
// it contains a blank.
TEST(BuildUtilityArgs, TheUtilityGetsEveryArgumentBack) {
  std::vector<std::vector<std::string>> cases = {
      {"/x", "C:\\APPS\\"},
      {"C:\\TWO\\\\", "next"},
      {"\\\\\\", "", "a \"quoted\" word", "x\\\"y", "tab\there"},
      {"/l1:C:\\TMP\\S.OUT", "-x"},
  };
  for (const char* src : {"A:\\", "D:\\SRC", "D:\\MY MEDIUM"}) {
    for (auto args : cases) {
      std::vector<std::string> all = args;
      all.insert(all.begin(), "D:\\INSTALL.EXE");
      Args a(all);
      PSZ psz = BuildUtilityArgs(src, a.argc(), a.argv.data(), FALSE);
      ASSERT_NE(psz, nullptr);
      EXPECT_LE(strlen(psz) + 1, UtilityArgsSize(src, a.argc(), a.argv.data()));
      std::vector<std::string> expected = args;
      expected.insert(expected.begin(), std::string("/4=") + src);
      EXPECT_EQ(os2::SplitArguments(psz), expected) << psz;
      free(psz);
    }
  }
}

TEST(BuildUtilityArgs, SizeHoldsTheLongestResultExactly) {
  // Every argument ending in a backslash and " /x" appended: the size is used whole.
  std::vector<std::string> args = {"D:\\SRC\\INSTALL.EXE", "A\\", "BB\\", "\\"};
  Args a(args);
  PSZ psz = BuildUtilityArgs("D:\\SRC", a.argc(), a.argv.data(), TRUE);
  ASSERT_NE(psz, nullptr);
  // The count: 9 characters for /4=D:\SRC, then 6, 7 and 5 for the arguments with their blank,
  // quotes and doubled backslash, 3 for " /x" and 1 for the terminator, 31 in all.
  EXPECT_EQ(strlen(psz) + 1, UtilityArgsSize("D:\\SRC", a.argc(), a.argv.data()));
  EXPECT_STREQ(psz, "/4=D:\\SRC \"A\\\\\" \"BB\\\\\" \"\\\\\" /x");
  free(psz);
}

// Zero stays zero, so the result can be tested as a success flag; 5 and 1803 give the general copy
// failure.
TEST(MapWriteError, Table) {
  struct {
    APIRET rc;
    USHORT code;
  } cases[] = {{0, 0},
               {2, IERR_NOT_FOUND},
               {3, IERR_NOT_FOUND},
               {15, IERR_NOT_FOUND},
               {32, IERR_FILE_IN_USE},
               {36, IERR_FILE_IN_USE},
               {108, IERR_FILE_IN_USE},
               {112, IERR_DISK_FULL},
               {5, IERR_COPY_FAILED},
               {1803, IERR_COPY_FAILED}};
  for (auto c : cases) EXPECT_EQ(MapWriteError(c.rc), c.code) << c.rc;
}

// DosWriteQueue is given the address of the data, so each notice has its own slot in the fixture,
// which lasts until the queue is closed.
struct WaitFixture : ::testing::Test {
  HQUEUE hq = 0;
  ULONG notices[4];
  void SetUp() override {
    static int n = 0;
    // The counter gives each test a queue name of its own.
    std::string name = "\\QUEUES\\WAIT" + std::to_string(++n) + ".QUE";
    ASSERT_EQ(DosCreateQueue(&hq, QUE_FIFO, name.c_str()), NO_ERROR);
  }
  void TearDown() override { DosCloseQueue(hq); }
  void Notice(int i, USHORT session, USHORT result) {
    // The session number goes into the low word and its result into the high word.
    notices[i] = MAKEULONG(session, result);
    ASSERT_EQ(DosWriteQueue(hq, 0, sizeof(ULONG), &notices[i], 0), NO_ERROR);
  }
};

// The notice of session 7 is read and dropped, the first one of session 3 ends the wait with 5636,
// and the second one of session 3 remains queued.
TEST_F(WaitFixture, OtherSessionsAreSkipped) {
  Notice(0, 7, 99);
  Notice(1, 3, 5636);
  Notice(2, 3, 1);
  ULONG result = 0;
  EXPECT_EQ(WaitForSession(hq, 3, &result), 0u);
  EXPECT_EQ(result, 5636u);
  ULONG left = 0;
  DosQueryQueue(hq, &left);
  EXPECT_EQ(left, 1u);  // the wait ends at its own notice
}

// Handle 0 names no queue. The error comes back as the return value and the result keeps its 77.
TEST_F(WaitFixture, ReadErrorIsPassedOn) {
  ULONG result = 77;
  EXPECT_EQ(WaitForSession(0, 3, &result), (ULONG)ERROR_QUE_INVALID_HANDLE);
  EXPECT_EQ(result, 77u);
}

}  // namespace
