// STAMPOBJ against a desktop registry: which setup strings reach <ZQM_NEXARIUM>.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_zqmini_run.h"

namespace {

// The desktop is a directory with one file per object. The file name is the object id, the first
// line its handle, and the lines after that are the setup strings it has received.
class StampObj : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/stampobj.XXXXXX";
    // mkdtemp writes the final name into the array, which is why it is no pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    desktop_ = root_ + "/desktop";
    ASSERT_EQ(mkdir(desktop_.c_str(), 0755), 0);
    Object("<ZQM_NEXARIUM>", 77);
    Object("<FOLDER>", 123);
    Object("<PROGRAM>", 5);
    // An object whose id looks like a switch, to show that an unknown switch is looked up as an
    // id.
    Object("-x", 9);
    // 4294967295 is 2^32 - 1, the top of an unsigned 32-bit handle; printed as signed it would
    // come out as -1.
    Object("<LARGEST>", 4294967295ul);
  }
  void TearDown() override { (void)system(("rm -rf '" + root_ + "'").c_str()); }
  // Opening the stream empties an old file, so calling this again for the same id also clears what
  // the object had received.
  void Object(const std::string& id, unsigned long handle) {
    std::ofstream(desktop_ + "/" + id) << handle << "\n";
  }
  // Cuts off the handle line: "77\nMAKETEMPLATE(123)\n" gives "MAKETEMPLATE(123)\n". A missing
  // object and one that received nothing both give an empty string.
  std::string Received(const std::string& id = "<ZQM_NEXARIUM>") {
    std::ifstream in(desktop_ + "/" + id, std::ios::binary);
    std::string all(std::istreambuf_iterator<char>(in), {});
    size_t nl = all.find('\n');
    return nl == std::string::npos ? "" : all.substr(nl + 1);
  }
  ProgramRun Run(const std::vector<std::string>& args,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
    // The desktop goes in front, so a pair of the same name from the caller comes after it, as in
    // the last run of the next test.
    env.insert(env.begin(), {"OS2_DESKTOP", desktop_});
    env.push_back({"OS2_DRIVES", "C:=" + root_});
    return RunProgram("STAMPOBJ", args, env, root_, root_);
  }
  std::string root_, desktop_;
};

TEST_F(StampObj, ModesAndObjectsGiveTheirSetupStrings) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string received;
  } cases[] = {
      {"make", {"<FOLDER>"}, "MAKETEMPLATE(123)\n"},
      {"undo with /U", {"/U", "<FOLDER>"}, "UNDOTEMPLATE(123)\n"},
      {"undo with -u", {"-u", "<FOLDER>"}, "UNDOTEMPLATE(123)\n"},
      {"longer switch", {"/unmark", "<PROGRAM>"}, "UNDOTEMPLATE(5)\n"},
      {"other switch is an object id", {"-x", "<FOLDER>"}, "MAKETEMPLATE(9)\nMAKETEMPLATE(123)\n"},
      {"only the first argument switches", {"<FOLDER>", "-u", "<PROGRAM>"},
       "MAKETEMPLATE(123)\nMAKETEMPLATE(5)\n"},
      {"mixed existing and missing",
       {"<MISSING>", "<FOLDER>", "<GONE>", "<PROGRAM>", "<FOLDER>"},
       "MAKETEMPLATE(123)\nMAKETEMPLATE(5)\nMAKETEMPLATE(123)\n"},
      {"largest handle", {"-U", "<LARGEST>"}, "UNDOTEMPLATE(4294967295)\n"},
      {"only the switch", {"-u"}, ""},
      {"no arguments", {}, ""},
  };
  for (const auto& c : cases) {
    Object("<ZQM_NEXARIUM>", 77);  // starts empty
    ProgramRun r = Run(c.args);
    EXPECT_EQ(r.exitCode, 0) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(Received(), c.received) << c.name;
    // The strings go to the product object and carry the handle of the named one; the named object
    // itself gets nothing.
    EXPECT_EQ(Received("<FOLDER>"), "") << c.name;
  }
}

// Failures show neither in the exit code nor in the output, so what the objects received is the
// evidence.
TEST_F(StampObj, NothingIsReportedWhenTheProductObjectIsMissingOrRefuses) {
  ASSERT_EQ(unlink((desktop_ + "/<ZQM_NEXARIUM>").c_str()), 0);
  ProgramRun r = Run({"<FOLDER>", "<PROGRAM>"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(Received("<FOLDER>"), "");
  EXPECT_EQ(Received("<PROGRAM>"), "");

  Object("<ZQM_NEXARIUM>", 77);
  r = Run({"<FOLDER>", "<PROGRAM>"}, {{"OS2_FAULTS", "WinSetObjectData#1=1"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");
  // The fault hits the first call, for <FOLDER>. The string for <PROGRAM>, handle 5, still
  // arrives, so one refusal does not stop the loop.
  EXPECT_EQ(Received(), "MAKETEMPLATE(5)\n");

  r = Run({"<FOLDER>"}, {{"OS2_DESKTOP", "\x01"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");
}

}  // namespace
