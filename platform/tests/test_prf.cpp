// The user profile as a text file named by OS2_USER_INI.
#include <gtest/gtest.h>
#include <os2.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Points OS2_USER_INI at a file named after the process id, writes profile text into it and checks
// both the string and the count that PrfQueryProfileString gives back. Tests call Write and then
// Query; TearDown removes the file and the variable so nothing carries over.
class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = "/tmp/zqm-prf-" + std::to_string(getpid()) + ".ini";
    setenv("OS2_USER_INI", path_.c_str(), 1);
  }
  void TearDown() override {
    unlink(path_.c_str());
    unsetenv("OS2_USER_INI");
  }
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  // The text read and the call's result.
  std::pair<std::string, ULONG> Query(const char* app, const char* key, const char* def, ULONG cb = 64) {
    char buf[64];
    // The filler makes a missing terminating NUL visible as stray x characters. A caller's cb must
    // not exceed these 64 bytes.
    std::memset(buf, 'x', sizeof buf);
    ULONG n = PrfQueryProfileString(HINI_USERPROFILE, app, key, def, buf, cb);
    // The count includes the NUL, so "49" gives 3 and a set but empty value 1; 0 means no string.
    return {n ? std::string(buf) : std::string(), n};
  }
  std::string path_;
};

TEST_F(Profile, KeysOfTheirApplication) {
  // sDate and sTime also occur under other applications, so a lookup ignoring the section would
  // return the wrong value.
  Write("; national settings\r\n[PM_Colors]\r\nsDate=!\r\n[PM_National]\r\niCountry=49\r\n sDate = .\r\n"
        "sTime=\r\nsList=a=b\n[Other]\nsTime=x\n");
  struct Case {
    const char* app;
    const char* key;
    const char* def;
    std::string text;
    ULONG result;
  } cases[] = {
      {"PM_National", "iCountry", "1", "49", 3},
      {"PM_National", "sDate", "-", " .", 3},       // blanks around the key go, the value stays as written
      {"pm_national", "SDATE", "-", " .", 3},       // names match without regard to case
      {"PM_National", "sTime", ":", "", 1},        // set, and empty
      {"PM_National", "sList", "", "a=b", 4},
      {"PM_National", "sMissing", "dflt", "dflt", 5},
      {"PM_Missing", "sDate", "-", "-", 2},
      {"PM_National", "sMissing", nullptr, "", 0},
      {"Other", "sTime", ":", "x", 2},
  };
  for (const auto& c : cases) {
    auto [text, n] = Query(c.app, c.key, c.def);
    EXPECT_EQ(text, c.text) << c.app << " " << c.key;
    EXPECT_EQ(n, c.result) << c.app << " " << c.key;
  }
}

TEST_F(Profile, CutToTheBufferAndReadEveryTime) {
  Write("[PM_National]\nsDate=abcdef\n");
  // Four bytes hold three characters and the NUL.
  auto [text, n] = Query("PM_National", "sDate", "-", 4);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(n, 4u);
  // Rewriting the file between queries would expose a cached copy.
  Write("[PM_National]\nsDate=/\n");
  EXPECT_EQ(Query("PM_National", "sDate", "-").first, "/");
  unlink(path_.c_str());
  EXPECT_EQ(Query("PM_National", "sDate", "-").first, "-");
  unsetenv("OS2_USER_INI");
  // A default is cut like a value: "--long" in 3 bytes becomes "--".
  EXPECT_EQ(Query("PM_National", "sDate", "--long", 3).first, "--");
}

}  // namespace
