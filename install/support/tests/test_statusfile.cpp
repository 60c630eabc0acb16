// Status file: where AppendTextLine puts the new text for each kind of file
// end, the lines WriteStatusLine composes, sharing, failing calls, and the
// exit-code rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"
#include "support_test.h"

namespace {

using namespace std::string_literals;

// The tests write known bytes to a status file, append to it through the support library and
// compare the whole file afterwards, so overwritten bytes count as much as added ones. Each file
// test gets its own temporary directory, where Put prepares the file, PlatformPath names it for
// the library and Slurp reads it back. Injected failures run in a child process, which gets the
// fault list, path and text through its environment and prints the result code. The exit-code rule
// is tested on plain values, without a file.
std::string Slurp(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream closes at the end of the statement, so the bytes are on file before the
// next call opens it. Binary mode keeps CR and LF as given.
void Put(const std::string& host, const std::string& bytes) {
  std::ofstream(host, std::ios::binary | std::ios::trunc) << bytes;
}

// The default drive table maps C: to the host's root.
std::string PlatformPath(const std::string& host) {
  // The host path must be absolute: /tmp/a becomes C:/tmp/a, slashes unchanged.
  return "C:" + host;
}

// Child side: AppendTextLine of SUPPORT_TEXT to SUPPORT_FILE; prints the result.
int ChildMain(const char* mode) {
  // The result is printed because an exit status keeps just eight bits. Exit code 0 means that the
  // append ran, even if it returned an error.
  if (std::strcmp(mode, "append") == 0) {
    APIRET rc = AppendTextLine(std::getenv("SUPPORT_FILE"), std::getenv("SUPPORT_TEXT"));
    std::printf("%lu", (unsigned long)rc);
    return 0;
  }
  return 99;
}
SUPPORT_TEST_CHILD_MAIN(ChildMain);

class StatusFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template must be a writable array.
    char tmpl[] = "/tmp/zqm-status-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    host_ = dir_ + "/status.log";
    // Without a profile setting, the separators come from the locale chosen next, which
    // kStampPattern relies on.
    unsetenv("OS2_USER_INI");
    setenv("LC_ALL", "C", 1);  // stamps with '/' and ':'
  }
  void TearDown() override {
    // The file goes first, since rmdir removes only an empty directory. A test that made no file
    // just has this unlink fail unnoticed.
    unlink(host_.c_str());
    rmdir(dir_.c_str());
    unsetenv("LC_ALL");
  }
  std::string dir_, host_;
};

// A CR LF goes in front of the text in an existing file, over old line ends where it can. For the
// five bytes x CR LF CR LF it starts at offset 2, three from the end, which leaves x CR CR LF
// before LINE. A new file gets no leading CR LF, but an existing empty one does.
TEST_F(StatusFile, WhereTheNewTextStarts) {
  struct Case {
    bool exists;
    std::string before;
    APIRET rc;
    std::string after;
  } cases[] = {
      {false, "", 0, "LINE\r\n"},
      {true, "", 0, "\r\nLINE\r\n"},
      {true, "x\r\n", 0, "x\r\nLINE\r\n"},
      {true, "abx\n", 0, "abx\r\nLINE\r\n"},
      {true, "x\r\n\r\n", 0, "x\r\r\nLINE\r\n"},
      {true, "\r\n\r\n", 0, "\r\r\nLINE\r\n"},
      {true, "abc\r", 0, "abc\r\nLINE\r\n"},
      {true, "x", 0, "x\r\nLINE\r\n"},
      {true, "ab", 0, "ab\r\nLINE\r\n"},
      // Two bytes (or one) of line ends: the text would start before the file.
      {true, "\r\n", ERROR_NEGATIVE_SEEK, "\r\n"},
      {true, "\n", ERROR_NEGATIVE_SEEK, "\n"},
      // Where the rule would overwrite text, the new text starts behind it.
      {true, "abc", 0, "abc\r\nLINE\r\n"},
      {true, "ab\ny\n", 0, "ab\ny\r\nLINE\r\n"},
      {true, "a\n", 0, "a\r\nLINE\r\n"},
  };
  for (const auto& c : cases) {
    // Slurp returns an empty string for a missing file too, so the case itself must make sure that
    // no file is left from the previous one.
    unlink(host_.c_str());
    if (c.exists) Put(host_, c.before);
    EXPECT_EQ(AppendTextLine(PlatformPath(host_).c_str(), "LINE"), c.rc) << c.before;
    EXPECT_EQ(Slurp(host_), c.after) << c.before;
  }
}

// The clock moves between calls, so only the shape of the stamp is checked.
const char kStampPattern[] = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d)";

TEST_F(StatusFile, OneErrorIntoANewFile) {
  char text[64] = "KLVIE601: The work directory could not be created.";
  // WriteStatusLine adds CR LF to the caller's own buffer, so the text must be writable with two
  // characters to spare. The append then adds a second CR LF, which is why the file ends in two.
  WriteStatusLine(PlatformPath(host_).c_str(), text);
  EXPECT_STREQ(text, "KLVIE601: The work directory could not be created.\r\n");
  std::string got = Slurp(host_);
  EXPECT_TRUE(std::regex_match(got, std::regex(std::string(kStampPattern) +
                                                "  KLVIE601: The work directory could not be created\\.\r\n\r\n")))
      << got;
}

TEST_F(StatusFile, TwoErrorsIntoANewFile) {
  char one[32] = "KLVIE602: one";
  char two[32] = "KLVIE603: two";
  WriteStatusLine(PlatformPath(host_).c_str(), one);
  WriteStatusLine(PlatformPath(host_).c_str(), two);
  std::string got = Slurp(host_);
  std::string s = kStampPattern;
  // The first entry leaves CR LF CR LF at the end. The second writes its CR LF from the first LF
  // on, then its stamp over the last LF, so CR CR LF remains between the entries.
  EXPECT_TRUE(std::regex_match(got, std::regex(s + "  KLVIE602: one\r\r\n" + s + "  KLVIE603: two\r\n\r\n")))
      << got;
}

TEST_F(StatusFile, ExistingFiles) {
  std::string s = kStampPattern;
  struct Case {
    std::string before;
    std::string pattern;  // of the whole file afterwards
  } cases[] = {
      {"earlier line\r\n", "earlier line\r\n" + s + "  KLVIE604: text\r\n\r\n"},
      {"", "\r\n" + s + "  KLVIE604: text\r\n\r\n"},
      {"\r\n", "\r\n"},
  };
  // The file holding just CR LF stays unchanged because the append fails with a negative seek, and
  // the entry is lost.
  for (const auto& c : cases) {
    Put(host_, c.before);
    char text[32] = "KLVIE604: text";
    WriteStatusLine(PlatformPath(host_).c_str(), text);
    std::string got = Slurp(host_);
    EXPECT_TRUE(std::regex_match(got, std::regex(c.pattern))) << got;
  }
}

TEST_F(StatusFile, AFileHeldForWritingLosesTheEntry) {
  Put(host_, "kept\r\n");
  HFILE hf = NULLHANDLE;
  ULONG action = 0;
  // This handle lets others read and write, so the refusal below comes from the append's own
  // sharing mode, which does not accept an existing writer.
  ASSERT_EQ(DosOpen(PlatformPath(host_).c_str(), &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE, nullptr),
            NO_ERROR);
  EXPECT_EQ(AppendTextLine(PlatformPath(host_).c_str(), "LINE"), ERROR_SHARING_VIOLATION);
  char text[32] = "KLVIE605: text";
  WriteStatusLine(PlatformPath(host_).c_str(), text);
  // The caller's text gets its CR LF even when nothing reaches the file.
  EXPECT_STREQ(text, "KLVIE605: text\r\n");
  DosClose(hf);
  EXPECT_EQ(Slurp(host_), "kept\r\n");
}

TEST_F(StatusFile, ABadPathIsReportedAndTouchesNothing) {
  EXPECT_EQ(AppendTextLine(PlatformPath(dir_ + "/missing/status.log").c_str(), "LINE"), ERROR_PATH_NOT_FOUND);
  struct stat st;
  // The append may create a missing file, but not a missing directory.
  EXPECT_NE(stat((dir_ + "/missing").c_str(), &st), 0);
}

// The append seeks and reads before it writes, so a failure there leaves the file as it was. The
// writes are the leading CR LF, the text and the closing CR LF, in that order, and a failure
// undoes none of those already done.
TEST_F(StatusFile, FailingCallsStopTheAppend) {
  struct Case {
    const char* faults;
    std::string before;
    const char* rc;
    std::string after;
  } cases[] = {
      {"DosSetFilePtr=25", "x\r\n", "25", "x\r\n"},
      {"DosRead=30", "x\r\n", "30", "x\r\n"},
      {"DosWrite#2=112", "x\r\n", "112", "x\r\n"},        // CR LF went over CR LF, then the line failed
      {"DosWrite#3=112", "x\r\n", "112", "x\r\nLINE"},    // what was written stays
      {"DosOpen=32", "x\r\n", "32", "x\r\n"},
  };
  for (const auto& c : cases) {
    Put(host_, c.before);
    int exitCode = -1;
    std::string out = supporttest::RunSelf({{"SUPPORT_TEST_CHILD", "append"},
                                            {"OS2_FAULTS", c.faults},
                                            {"SUPPORT_FILE", PlatformPath(host_)},
                                            {"SUPPORT_TEXT", "LINE"}},
                                           &exitCode);
    EXPECT_EQ(exitCode, 0) << c.faults;
    EXPECT_EQ(out, c.rc) << c.faults;
    EXPECT_EQ(Slurp(host_), c.after) << c.faults;
  }
}

// The fifth character must be W, E or F and the ninth a colon. The code is then raised to 5636 but
// never lowered: 5635 becomes 5636, while 6000 stays. Compared as signed, 0xFFFFFFFF would be -1
// and would be replaced.
TEST(ExitCode, RaisedForWarningsErrorsAndFailures) {
  struct Case {
    ULONG before;
    const char* text;
    ULONG after;
  } cases[] = {
      {0, "KLVIW601: warning", 5636},
      {0, "KLVIE601: error", 5636},
      {0, "KLVIF601: failure", 5636},
      {0, "KLVIE601:", 5636},         // nine characters suffice
      {5635, "KLVIE601: error", 5636},
      {6000, "KLVIE601: error", 6000},
      {0xFFFFFFFFu, "KLVIE601: error", 0xFFFFFFFFu},  // an unsigned comparison
      {0, "KLVII601: information", 0},
      {0, "KLVIe601: lower case", 0},
      {7, "KLVIX601: other", 7},
      {0, "KLVIE601 no colon", 0},
      {0, "KLVIE6010: colon elsewhere", 0},
      {0, "KLVIE601", 0},             // too short
      {0, "", 0},
  };
  for (const auto& c : cases) {
    ULONG code = c.before;
    RaiseExitCodeForMessage(&code, c.text);
    EXPECT_EQ(code, c.after) << c.text << " from " << c.before;
  }
  ULONG code = 0;
  // A null text counts as no message and leaves the code alone.
  RaiseExitCodeForMessage(&code, nullptr);
  EXPECT_EQ(code, 0u);
}

}  // namespace
