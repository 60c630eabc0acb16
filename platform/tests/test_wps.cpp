// Desktop objects: lookups and setup strings over the OS2_DESKTOP registry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "os2.h"

namespace {

// An object is a file named by its ID in a fresh directory for each test. The first line holds the
// handle, and setup strings are added as lines after it.
class DesktopObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/os2desktop.XXXXXX";
    // mkdtemp writes the final name into its argument, which is why the template is a writable
    // array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("OS2_DESKTOP", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("OS2_DESKTOP");
    (void)system(("rm -rf '" + dir_ + "'").c_str());
  }
  void Object(const std::string& id, const std::string& contents) {
    std::ofstream(dir_ + "/" + id, std::ios::binary) << contents;
  }
  // A file that cannot be opened reads as an empty string.
  std::string Contents(const std::string& id) {
    std::ifstream in(dir_ + "/" + id, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(DesktopObjects, QueryAnswersTheHandleOnTheFirstLine) {
  Object("<ZQM_NEXARIUM>", "77\n");
  // The carriage return does not spoil the number, and a setup string on a later line plays no
  // part in the lookup.
  Object("<WP_DESKTOP>", "123\r\nMAKETEMPLATE(5)\n");
  Object("<BIG>", "4294967295\n");
  EXPECT_EQ(WinQueryObject("<ZQM_NEXARIUM>"), 77u);
  EXPECT_EQ(WinQueryObject("<WP_DESKTOP>"), 123u);
  EXPECT_EQ(WinQueryObject("<wp_desktop>"), 123u);
  EXPECT_EQ(WinQueryObject("<BIG>"), 4294967295u);
}

TEST_F(DesktopObjects, QueryAnswersNoHandleForWhatIsNoObject) {
  Object("<EMPTY>", "");
  Object("<WORDS>", "handle\n");
  // One more than the largest 32-bit value, which the test above accepts. Cut to 32 bits it would
  // become 0.
  Object("<TOOBIG>", "4294967296\n");
  Object("<TRAILING>", "12x\n");
  Object("<ZERO>", "0\n");
  // The last five IDs name no file directly inside the directory: they are empty, stand for a
  // directory or contain a slash.
  for (const char* id : {"<MISSING>", "<EMPTY>", "<WORDS>", "<TOOBIG>", "<TRAILING>",
                         "<ZERO>", "", ".", "..", "../x", "a/b"})
    EXPECT_EQ(WinQueryObject(id), NULLHANDLE) << id;
  unsetenv("OS2_DESKTOP");
  // The fixture writes through its own copy of the path, so the object exists and only the missing
  // variable hides it.
  Object("<ONE>", "1\n");
  EXPECT_EQ(WinQueryObject("<ONE>"), NULLHANDLE);
}

TEST_F(DesktopObjects, SetupStringsArriveInOrderAtTheObjectWithThatHandle) {
  Object("<ZQM_NEXARIUM>", "77\n");
  Object("<OTHER>", "78\n");
  // The target is found by its handle, not its ID, so the file with handle 78 must stay untouched.
  EXPECT_TRUE(WinSetObjectData(77, "MAKETEMPLATE(123)"));
  EXPECT_TRUE(WinSetObjectData(77, "UNDOTEMPLATE(9)"));
  EXPECT_EQ(Contents("<ZQM_NEXARIUM>"), "77\nMAKETEMPLATE(123)\nUNDOTEMPLATE(9)\n");
  EXPECT_EQ(Contents("<OTHER>"), "78\n");
  EXPECT_EQ(WinQueryObject("<ZQM_NEXARIUM>"), 77u);
}

TEST_F(DesktopObjects, SetupForAnUnknownHandleIsRefused) {
  Object("<ZQM_NEXARIUM>", "77\n");
  // 0 is the answer of a failed lookup, so passing such an answer straight on must not reach any
  // object.
  EXPECT_FALSE(WinSetObjectData(0, "MAKETEMPLATE(1)"));
  EXPECT_FALSE(WinSetObjectData(76, "MAKETEMPLATE(1)"));
  EXPECT_FALSE(WinSetObjectData(77, nullptr));
  // None of the refused calls, the null string included, may leave even an empty line behind.
  EXPECT_EQ(Contents("<ZQM_NEXARIUM>"), "77\n");
}

}  // namespace
