// Time stamp with national separators: the formatting of fixed clock readings,
// the separators from the profile and the country information, and stamps of
// the real clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>

#include "support.h"
#include "support_test.h"

namespace {

// Fixed clock readings go through the formatter with chosen separators, which pins down the exact
// text of a stamp. The fixture then varies the two sources of the separators, a profile file and
// the locale, to show which one wins and what remains when both are missing. Stamps of the real
// clock come last and join both halves, so they are checked by pattern, length and date. The
// sources are chosen by environment variables, which the fixture sets before and clears after each
// test.
DATETIME At(USHORT year, UCHAR month, UCHAR day, UCHAR h, UCHAR m, UCHAR s, UCHAR hs) {
  DATETIME dt = {};
  dt.year = year;
  dt.month = month;
  dt.day = day;
  dt.hours = h;
  dt.minutes = m;
  dt.seconds = s;
  dt.hundredths = hs;
  return dt;
}

std::string Stamp(const DATETIME& dt, const char* date, const char* time) {
  NationalSeparators ns = {};
  // strcpy checks no size; the longest separator used here has three characters.
  std::strcpy(ns.szDateSeparator, date);
  std::strcpy(ns.szTimeSeparator, time);
  char buf[64];
  // The filler makes a missing terminator visible as x characters after the stamp.
  std::memset(buf, 'x', sizeof buf);
  FormatTimeStamp(&dt, &ns, buf);
  return buf;
}

// Two digits are a minimum, not a limit: 9 becomes 09, but 1995 keeps all four. The returned
// pointer stands on the terminator, so the next part can be written from there.
TEST(TimeStamp, FormatTwoDigits) {
  struct Case {
    USHORT n;
    const char* text;
  } cases[] = {{0, "00"}, {9, "09"}, {10, "10"}, {59, "59"}, {123, "123"}, {1995, "1995"}, {65535, "65535"}};
  for (const auto& c : cases) {
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    PSZ end = FormatTwoDigits(c.n, buf);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(end, buf + std::strlen(c.text));
  }
}

TEST(TimeStamp, FieldsAndSeparators) {
  DATETIME july = At(1995, 7, 14, 9, 5, 3, 27);
  EXPECT_EQ(Stamp(july, "-", ":"), "1995-07-14 09:05:03.27");
  EXPECT_EQ(Stamp(july, "/", ":"), "1995/07/14 09:05:03.27");
  EXPECT_EQ(Stamp(july, ".", "."), "1995.07.14 09.05.03.27");
  EXPECT_EQ(Stamp(At(2000, 1, 1, 0, 0, 0, 0), "-", ":"), "2000-01-01 00:00:00.00");
  // The afternoon keeps the 24-hour clock.
  EXPECT_EQ(Stamp(At(2026, 12, 31, 23, 59, 59, 99), "-", ":"), "2026-12-31 23:59:59.99");
  // The digits, the space and the point before the hundredths take 18 characters. Each separator
  // appears twice, so three characters each give 18 + 12 = 30, and one character each gives 18 + 4
  // = 22.
  std::string longest = Stamp(At(1995, 7, 14, 21, 5, 3, 27), "<->", "<:>");
  EXPECT_EQ(longest, "1995<->07<->14 21<:>05<:>03.27");
  EXPECT_EQ(longest.size(), 30u);
  EXPECT_EQ(Stamp(july, "-", ":").size(), 22u);
}

// Each test runs with a profile of its own and the C locale (its date
// separator is '/', its time separator ':').
class NationalSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time off each other's profile. No
    // file exists until Profile writes one.
    path_ = "/tmp/zqm-support-ini-" + std::to_string(getpid()) + ".ini";
    setenv("OS2_USER_INI", path_.c_str(), 1);
    setenv("LC_ALL", "C", 1);
  }
  void TearDown() override {
    unlink(path_.c_str());
    unsetenv("OS2_USER_INI");
    unsetenv("LC_ALL");
  }
  void Profile(const std::string& text) {
    // Opening truncates the file, so each call replaces the whole profile.
    std::ofstream(path_, std::ios::binary) << text;
  }
  NationalSeparators Query() {
    NationalSeparators ns;
    std::memset(&ns, 'x', sizeof ns);
    std::memset(&ns, 0, sizeof ns);
    QueryNationalSeparators(&ns);
    return ns;
  }
  std::string path_;
};

TEST_F(NationalSettings, TheCountrySuppliesWhatTheProfileLacks) {
  // The section exists but has neither sDate nor sTime, so both separators must come from the
  // locale.
  Profile("[PM_National]\r\niCountry=1\r\n");
  NationalSeparators ns = Query();
  EXPECT_STREQ(ns.szDateSeparator, "/");
  EXPECT_STREQ(ns.szTimeSeparator, ":");
  unlink(path_.c_str());  // no profile at all
  ns = Query();
  EXPECT_STREQ(ns.szDateSeparator, "/");
  EXPECT_STREQ(ns.szTimeSeparator, ":");
}

TEST_F(NationalSettings, WithoutCountryInformationDashAndColon) {
  // The locale name must be one the host does not know. With no profile written either, only the
  // built-in separators are left.
  setenv("LC_ALL", "no_SUCH.locale", 1);
  NationalSeparators ns = Query();
  EXPECT_STREQ(ns.szDateSeparator, "-");
  EXPECT_STREQ(ns.szTimeSeparator, ":");
}

TEST_F(NationalSettings, TheProfileComesFirstAndIsReadEveryTime) {
  // The sDate under PM_Colors must be ignored, and the CR before a line end must not become part
  // of a value.
  Profile("[PM_Colors]\nsDate=!\n[PM_National]\r\nsDate=.\r\nsTime=.\r\n");
  NationalSeparators ns = Query();
  EXPECT_STREQ(ns.szDateSeparator, ".");
  EXPECT_STREQ(ns.szTimeSeparator, ".");
  // A separator kept from the first query would still be a point here.
  Profile("[PM_National]\nsDate=-->>\nsTime=h:m\n");
  ns = Query();
  EXPECT_STREQ(ns.szDateSeparator, "-->");  // at most three characters
  EXPECT_STREQ(ns.szTimeSeparator, "h:m");
}

// Points match the sDate that the clock test puts in its profile.
std::string DateOf(const DATETIME& dt) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04u.%02u.%02u", dt.year, dt.month, dt.day);
  return buf;
}

TEST_F(NationalSettings, StampsOfTheClock) {
  Profile("[PM_National]\nsDate=.\nsTime=.\n");
  DATETIME before = {}, after = {};
  char buf[CCH_TIMESTAMP_MIN + 8];
  std::memset(buf, 'x', sizeof buf);
  ASSERT_EQ(DosGetDateTime(&before), NO_ERROR);
  MakeTimeStamp(buf);
  ASSERT_EQ(DosGetDateTime(&after), NO_ERROR);
  std::string stamp = buf;
  ASSERT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}\.\d\d\.\d\d [0-2]\d\.[0-5]\d\.[0-5]\d\.\d\d)")))
      << stamp;
  std::string date = stamp.substr(0, 10);
  // Midnight may pass between the two readings, so the date of either one is accepted.
  EXPECT_TRUE(date == DateOf(before) || date == DateOf(after)) << stamp;

  // Longer separators in the same process show that MakeTimeStamp reads the profile on each call.
  Profile("[PM_National]\nsDate=<->\nsTime=<:>\n");
  MakeTimeStamp(buf);
  EXPECT_EQ(std::strlen(buf), 30u);
  EXPECT_TRUE(std::regex_match(std::string(buf), std::regex(R"(\d{4}<->\d\d<->\d\d \d\d<:>\d\d<:>\d\d\.\d\d)")))
      << buf;
}

}  // namespace
