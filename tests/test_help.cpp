// Every program's usage summary: "--help" and the platform's "/?", alone,
// print it on standard output and end with 0; it names the program's manual
// page, which exists. Other forms keep their own message and exit status.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_zqmini_run.h"

namespace {

// Runs the command-line programs in a scratch directory and checks exit status, standard output
// and standard error. Each test gets its own directory from SetUp, and Run hands it to the program
// as drive C: and as the desktop. One test asks for help with a single argument; the other passes
// near misses, such as no argument or a help switch followed by another argument, and expects the
// program's ordinary answer.
class Help : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/help.XXXXXX";
    // mkdtemp replaces the X's in place, so the template has to be a writable array, and root_ can
    // be set only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { (void)system(("rm -rf '" + root_ + "'").c_str()); }
  ProgramRun Run(const std::string& program, const std::vector<std::string>& args) {
    return RunProgram(program, args,
                      {{"OS2_DRIVES", "C:=" + root_}, {"OS2_DESKTOP", root_},
                       {"OS2_INSTANCE", "help" + std::to_string(getpid())}},
                      root_, root_);
  }
  std::string root_;
};

TEST_F(Help, EveryProgramAnswersWithItsUsage) {
  for (const char* program : {"RIRER", "ZQMINI", "STAMPOBJ", "MKPACKED", "MKINSCTL", "SHVAR"}) {
    for (const char* ask : {"--help", "/?"}) {
      SCOPED_TRACE(std::string(program) + " " + ask);
      ProgramRun r = Run(program, {ask});
      EXPECT_EQ(r.exitCode, 0);
      // rfind from position 0 can match only at the very start, so any text before "usage: RIRER "
      // fails the check.
      EXPECT_EQ(r.out.rfind(std::string("usage: ") + program + " ", 0), 0u) << r.out;
      EXPECT_NE(r.out.find(std::string("See ") + program + "(1)."), std::string::npos);
      EXPECT_EQ(r.err, "");
      struct stat st;
      EXPECT_EQ(stat((std::string(OS2_SOURCE_DIR) + "/man/" + program + ".1").c_str(), &st), 0);
    }
  }
}

TEST_F(Help, OtherFormsKeepTheirMessagesAndStatus) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int exitCode;
    const char* err;  // found in standard error
  } cases[] = {
      {"RIRER", {}, 4, "SYS1003"},
      {"RIRER", {"/?", "C:\\"}, 4, "SYS1003"},
      {"RIRER", {"/help"}, 4, "SYS1003"},
      {"RIRER", {"-help"}, 1, "SYS0002"},
      {"ZQMINI", {}, 1, "No directory given."},
      {"MKPACKED", {"OUT"}, 2, "usage: MKPACKED [-v 1.1|1.3|2.0] [-C DIR] [-T FILE] OUTPUT [INPUT...]\nsee MKPACKED --help\n"},
      {"MKINSCTL", {"SCRIPT"}, 2, "usage: MKINSCTL SCRIPT OUTPUT\nsee MKINSCTL --help\n"},
      {"SHVAR", {"--help", "x"}, 2, "usage: SHVAR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + (c.args.empty() ? "" : " " + c.args[0]));
    ProgramRun r = Run(c.program, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // Usage text after a wrong call belongs on standard error: MKPACKED with only OUT ends with 2
    // and leaves standard output without it.
    EXPECT_EQ(r.out.find("usage:"), std::string::npos);
  }
  // STAMPOBJ takes anything else as object ids: silent, 0, as before.
  ProgramRun r = Run("STAMPOBJ", {"--help", "<NONE>"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");
}

}  // namespace
