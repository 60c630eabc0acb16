// INSTALL end to end on the sample medium, headless: the hand-over to the
// installation utility, its result code, the work directory's life, the
// unattended switches and the status file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <os2.h>

#include "test_install_harness.h"

namespace {

using namespace install_test;

// This test program's own drive table, for setting attributes through the
// layer: Z: is the host's root. Set before the layer first reads it.
const int g_ownDrives = setenv("OS2_DRIVES", "Z:=/", 1);

void SetAttributes(const std::string& host, ULONG attributes) {
  std::string path = "Z:" + host;
  FILESTATUS3 fs;
  ASSERT_EQ(DosQueryPathInfo(path.c_str(), FIL_STANDARD, &fs, sizeof fs), NO_ERROR) << host;
  fs.attrFile = attributes;
  ASSERT_EQ(DosSetPathInfo(path.c_str(), FIL_STANDARD, &fs, sizeof fs, 0), NO_ERROR) << host;
}

// A: the medium (floppy), C: a fixed disk with 3,000,000 bytes free.
struct InstallRun : ::testing::Test {
  Scratch scratch{"run"};
  std::string medium, c;
  std::map<std::string, std::string> vars;
  void SetUp() override {
    medium = scratch.Sub("medium");
    c = scratch.Sub("c");
    vars["OS2_DRIVES"] = "A:=" + medium + ",floppy;C:=" + c + ",fixed,free=3000000";
    vars["OS2_INSTANCE"] = "e2e_install_" + std::to_string(getpid()) + "_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  RunResult Install(const std::vector<std::string>& args, const std::string& dir = "") {
    return install_test::RunProgram((dir.empty() ? medium : dir) + "/INSTALL.EXE", args, vars);
  }
  std::string WorkDir() const { return c + "/INSTTEMP.ZQM"; }
};

// The line of the utility's box that lists its arguments.
std::string Arguments(const RunResult& r) {
  size_t at = r.err.find("Arguments:");
  if (at == std::string::npos) return "(no utility box) " + r.err;
  return r.err.substr(at, r.err.find('\n', at) - at);
}

TEST_F(InstallRun, UtilityGetsTheArgumentString) {
  MakeMedium(medium);
  struct {
    std::vector<std::string> args;
    bool remoteState;
    const char* line;
  } cases[] = {
      {{}, false, "Arguments: [/4=A:\\]"},
      {{}, true, "Arguments: [/4=A:\\] [/x]"},
      {{"/x"}, false, "Arguments: [/4=A:\\] [/x]"},
      {{"-x"}, false, "Arguments: [/4=A:\\] [-x] [/x]"},
      {{"/X"}, false, "Arguments: [/4=A:\\] [/X]"},
      {{"/l1:C:\\TMP\\S.OUT", "C:\\APPS\\"}, true,
       "Arguments: [/4=A:\\] [/l1:C:\\TMP\\S.OUT] [C:\\APPS\\] [/x]"},
      {{"-x", "C:\\TWO\\\\", "", "with blank"}, false,
       "Arguments: [/4=A:\\] [-x] [C:\\TWO\\\\] [] [with blank] [/x]"},
  };
  for (auto& k : cases) {
    if (k.remoteState) vars["REMOTE_INSTALL_STATE"] = "";
    RunResult r = Install(k.args);
    vars.erase("REMOTE_INSTALL_STATE");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_EQ(Arguments(r), k.line);
    EXPECT_NE(r.err.find("Files beside it: README.TXT ZQMIDLDS.EXE ZQMTUPCK.EXE"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("KLVIE"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(WorkDir())) << k.line;
  }
}

TEST_F(InstallRun, StartedFromADirectoryOfTheMedium) {
  // Started as D:\SRC\INSTALL.EXE, unattended through the variable.
  std::string d = scratch.Sub("d");
  MakeMedium(d + "/SRC");
  vars["OS2_DRIVES"] += ";D:=" + d + ",cdrom";
  vars["REMOTE_INSTALL_STATE"] = "1";
  RunResult r = Install({"/l1:C:\\S.OUT", "C:\\APPS\\"}, d + "/SRC");
  EXPECT_EQ(r.code, 0u) << r.err;
  EXPECT_EQ(Arguments(r), "Arguments: [/4=D:\\SRC] [/l1:C:\\S.OUT] [C:\\APPS\\] [/x]");
  EXPECT_FALSE(Exists(c + "/S.OUT"));  // nothing failed: nothing logged
}

TEST_F(InstallRun, MediumDirectoryWithABlank) {
  MakeMedium(medium + "/MY MEDIUM");
  RunResult r = Install({}, medium + "/MY MEDIUM");
  EXPECT_EQ(r.code, 0u) << r.out << r.err;
  EXPECT_EQ(Arguments(r), "Arguments: [/4=A:\\MY MEDIUM]");
}

TEST_F(InstallRun, MediumDirectoryWhoseNameEndsInABackslashTrailByte) {
  // Code page 932: the bytes 95 5C are one character, not a name and a
  // backslash; the packed file is looked for inside that directory. The host
  // keeps the code page's bytes (raw).
  const std::string dir = "\x95\x5C";
  MakeMedium(medium + "/" + dir);
  vars["OS2_CODEPAGE"] = "932";
  vars["OS2_HOSTCHARSET"] = "raw";
  RunResult r = Install({"/x"}, medium + "/" + dir);
  EXPECT_EQ(r.code, 0u) << r.err;
  EXPECT_EQ(Arguments(r), "Arguments: [/4=A:\\" + dir + "] [/x]");
  EXPECT_FALSE(Exists(WorkDir()));
}

TEST_F(InstallRun, MediumDirectoryWithNationalAndDoubleByteNames) {
  // The medium's directory is the host's UTF-8 name; INSTALL, started from it,
  // hands the utility its platform name, which the utility's box shows in
  // UTF-8 again. 95 5C ends in a backslash trail byte, 83 41 in a letter.
  struct {
    const char* codepage;
    std::string utf8;
  } cases[] = {
      {"850", "Caf\xC3\xA9"},
      {"932", "\xE8\xA1\xA8"},
      {"932", "\xE3\x82\xA2"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.utf8);
    std::string dir = medium + "/" + k.utf8;
    MakeMedium(dir);
    vars["OS2_CODEPAGE"] = k.codepage;
    RunResult r = Install({"/x"}, dir);
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_EQ(Arguments(r), "Arguments: [/4=A:\\" + k.utf8 + "] [/x]");
    EXPECT_FALSE(Exists(WorkDir()));
  }
}

TEST_F(InstallRun, UtilityResultBecomesTheExitCode) {
  MakeMedium(medium);
  for (unsigned code : {3u, 5636u, 65535u, 0u}) {
    vars["SAMPLE_RESULT"] = std::to_string(code);
    RunResult r = Install({"/x", "/l1=C:\\S.LOG"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(WEXITSTATUS(r.hostStatus), static_cast<int>(code & 0xff));  // what a shell sees
    EXPECT_EQ(r.err.find("KLVIE"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(c + "/S.LOG"));  // the utility's own result is not reported
    EXPECT_FALSE(Exists(WorkDir()));
  }
}

TEST_F(InstallRun, ExistingWorkDirectoryIsUsedAndRemoved) {
  MakeMedium(medium);
  ASSERT_EQ(mkdir(WorkDir().c_str(), 0755), 0);
  for (const char* name : {"OLD.TXT", "RO.TXT", "HIDDEN.TXT", "SYSTEM.SYS", "ZQMTUPCK.EXE"})
    Write(WorkDir() + "/" + name, "left over");
  SetAttributes(WorkDir() + "/RO.TXT", FILE_READONLY);
  SetAttributes(WorkDir() + "/HIDDEN.TXT", FILE_HIDDEN);
  SetAttributes(WorkDir() + "/SYSTEM.SYS", FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY);
  RunResult r = Install({"/x"});
  EXPECT_EQ(r.code, 0u) << r.err;
  EXPECT_NE(r.err.find("OLD.TXT"), std::string::npos) << r.err;  // the utility saw the old files
  EXPECT_FALSE(Exists(WorkDir()));
}

TEST_F(InstallRun, MissingPackedFile) {
  MakeMedium(medium, false);
  RunResult r = Install({"/l1=C:\\STATUS.LOG"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 5636u);
  EXPECT_EQ(WEXITSTATUS(r.hostStatus), 5636 & 0xff);
  // Attended but headless: the box writes its text to standard error.
  EXPECT_NE(r.err.find("KLVIE603: The compressed installation file (INSTALL.IN_) was not found."),
            std::string::npos)
      << r.err;
  std::string log = Slurp(c + "/STATUS.LOG");
  EXPECT_NE(log.find("  KLVIE603: The compressed installation file (INSTALL.IN_) was not found.  If "
                     "installing from diskette, ensure that the correct diskette is in the drive.\r\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(Exists(WorkDir()));

  // Unattended: no box, the same line and exit code.
  r = Install({"/x", "/l1=C:\\STATUS.LOG"});
  EXPECT_EQ(r.code, 5636u);
  EXPECT_EQ(r.err.find("KLVIE603"), std::string::npos) << r.err;
  log = Slurp(c + "/STATUS.LOG");
  EXPECT_NE(log.find("KLVIE603"), log.rfind("KLVIE603"));
}

TEST_F(InstallRun, RemoteInstallStateInTheStore) {
  MakeMedium(medium);
  // SHVAR -w holds the store (the shared memory) until its input ends.
  std::string env;
  for (const auto& [k, v] : vars) env += k + "='" + v + "' ";
  FILE* holder = popen((env + "'" + Bin("SHVAR") + "' -w REMOTE_INSTALL_STATE=yes >/dev/null").c_str(), "w");
  ASSERT_NE(holder, nullptr);
  // The holder's output ends once the store is held; wait for that.
  std::string probe = env + "'" + Bin("SHVAR") + "' REMOTE_INSTALL_STATE >/dev/null 2>&1";
  bool held = false;
  for (int i = 0; i < 500 && !held; ++i) {
    held = std::system(probe.c_str()) == 0;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(held);
  ASSERT_EQ(std::system((env + "'" + Bin("SHVAR") + "' VERIDERO=left").c_str()), 0);
  RunResult r = Install({});
  EXPECT_EQ(r.code, 0u) << r.err;
  EXPECT_EQ(Arguments(r), "Arguments: [/4=A:\\] [/x]");
  // INSTALL removed VERIDERO from the store at its end.
  EXPECT_NE(std::system((env + "'" + Bin("SHVAR") + "' VERIDERO >/dev/null 2>&1").c_str()), 0);
  EXPECT_EQ(std::system(probe.c_str()), 0);
  pclose(holder);
}

}  // namespace
