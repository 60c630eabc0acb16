// Code page and country information: lead-byte ranges from OS2_CODEPAGE (or the
// code page asked for), the buffer rules, and separators from the host locale.
#include <gtest/gtest.h>
#include <os2.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string LeadBytes(ULONG codepage, APIRET* rc, ULONG cb = 20) {
  char buf[20];
  std::memset(buf, 'x', sizeof buf);
  COUNTRYCODE cc = {0, codepage};
  *rc = DosQueryDBCSEnv(cb, &cc, buf);
  size_t n = 0;
  while (n + 1 < cb && !(buf[n] == 0 && buf[n + 1] == 0)) n += 2;
  return std::string(buf, n);
}

TEST(Nls, LeadByteRanges) {
  struct Case {
    const char* env;   // OS2_CODEPAGE, nullptr: unset
    ULONG asked;       // the COUNTRYCODE's code page
    std::string pairs;
  } cases[] = {
      {nullptr, 0, ""},
      {"850", 0, ""},
      {"437", 0, ""},
      {"932", 0, "\x81\x9F\xE0\xFC"},
      {"936", 0, "\x81\xFE"},
      {"949", 0, "\x81\xFE"},
      {"950", 0, "\x81\xFE"},
      {"850", 932, "\x81\x9F\xE0\xFC"},  // a code page asked for by number
      {"932", 437, ""},
  };
  for (const auto& c : cases) {
    if (c.env)
      setenv("OS2_CODEPAGE", c.env, 1);
    else
      unsetenv("OS2_CODEPAGE");
    APIRET rc = 1;
    EXPECT_EQ(LeadBytes(c.asked, &rc), c.pairs) << (c.env ? c.env : "unset") << " " << c.asked;
    EXPECT_EQ(rc, NO_ERROR);

    char buf16[20];
    COUNTRYCODE16 cc16 = {0, static_cast<USHORT>(c.asked)};
    std::memset(buf16, 'x', sizeof buf16);
    EXPECT_EQ(DosGetDBCSEv(sizeof buf16, &cc16, buf16), NO_ERROR);
    EXPECT_EQ(std::string(buf16, c.pairs.size() + 2), c.pairs + std::string(2, '\0'));
  }
  unsetenv("OS2_CODEPAGE");
}

TEST(Nls, UnknownCodePagesAndSmallBuffers) {
  APIRET rc = 0;
  setenv("OS2_CODEPAGE", "12345", 1);
  LeadBytes(0, &rc);
  EXPECT_EQ(rc, ERROR_INVALID_PARAMETER);
  setenv("OS2_CODEPAGE", "cp850", 1);
  LeadBytes(0, &rc);
  EXPECT_EQ(rc, ERROR_INVALID_PARAMETER);
  setenv("OS2_CODEPAGE", "932", 1);
  // Room for one pair and the closing pair: the first range only.
  EXPECT_EQ(LeadBytes(0, &rc, 4), "\x81\x9F");
  EXPECT_EQ(rc, ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(DosQueryDBCSEnv(20, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  unsetenv("OS2_CODEPAGE");
}

COUNTRYINFO Country(APIRET* rc) {
  COUNTRYINFO ci;
  std::memset(&ci, 'x', sizeof ci);
  COUNTRYCODE cc = {0, 0};
  ULONG cb = 0;
  *rc = DosQueryCtryInfo(sizeof ci, &cc, &ci, &cb);
  if (*rc == NO_ERROR) {
    EXPECT_EQ(cb, sizeof ci);
  }
  return ci;
}

// The country's case map of a code page, every byte of it.
std::string CaseMap(ULONG codepage) {
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  COUNTRYCODE cc = {0, codepage};
  EXPECT_EQ(DosMapCase(256, &cc, all.data()), NO_ERROR) << codepage;
  return all;
}

TEST(Nls, CaseMapOfTheCountry) {
  struct Pair {
    ULONG codepage;
    unsigned char lower, upper;
  } known[] = {
      {850, 0x82, 0x90},  // e acute
      {850, 0x87, 0x80},  // c cedilla
      {850, 0x81, 0x9A},  // u diaeresis
      {850, 0xA4, 0xA5},  // n tilde
      {850, 'q', 'Q'},
      {437, 0x87, 0x80},
      {437, 0x84, 0x8E},  // a diaeresis
      {437, 0xE1, 0xE1},  // sharp s: no upper case in the code page
  };
  for (const auto& k : known)
    EXPECT_EQ(static_cast<unsigned char>(CaseMap(k.codepage)[k.lower]), k.upper)
        << k.codepage << " " << std::hex << static_cast<int>(k.lower);
  for (ULONG cp : {437u, 850u}) {
    std::string m = CaseMap(cp);
    for (int b = 0; b < 256; ++b) {
      unsigned char u = static_cast<unsigned char>(m[b]);
      // Upper case is upper case: mapping again changes nothing, and no byte
      // outside the letters moves.
      EXPECT_EQ(static_cast<unsigned char>(m[u]), u) << cp << " " << b;
      if (b < 0x80 && !(b >= 'a' && b <= 'z')) {
        EXPECT_EQ(u, b) << cp << " " << b;
      }
    }
  }
  // Code page 932: single-byte a to z map, double-byte characters stay whole
  // (the trail byte 0x61 is no a), other single bytes have no case.
  std::string text = "ab\x82\x61\xB1z";
  COUNTRYCODE cc = {0, 932};
  ASSERT_EQ(DosMapCase(static_cast<ULONG>(text.size()), &cc, text.data()), NO_ERROR);
  EXPECT_EQ(text, "AB\x82\x61\xB1Z");
  COUNTRYCODE unknown = {0, 12345};
  EXPECT_EQ(DosMapCase(1, &unknown, text.data()), (APIRET)ERROR_INVALID_PARAMETER);
}

// Every byte of the upper half of 437 and 850: a letter whose upper case the
// code page has maps to it, every other byte stays (a lower-case letter
// without its capital in the code page too: 437's a grave, 850's y diaeresis,
// the dotless i and micro sign, whose capitals lie outside).
TEST(Nls, CaseMapOfEveryNationalByte) {
  struct Table {
    ULONG codepage;
    std::vector<std::pair<unsigned char, unsigned char>> pairs;
  } tables[] = {
      {437, {{0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F}, {0x87, 0x80}, {0x91, 0x92},
             {0x94, 0x99}, {0xA4, 0xA5}, {0xE5, 0xE4}, {0xED, 0xE8}}},
      {850, {{0x81, 0x9A}, {0x82, 0x90}, {0x83, 0xB6}, {0x84, 0x8E}, {0x85, 0xB7}, {0x86, 0x8F},
             {0x87, 0x80}, {0x88, 0xD2}, {0x89, 0xD3}, {0x8A, 0xD4}, {0x8B, 0xD8}, {0x8C, 0xD7},
             {0x8D, 0xDE}, {0x91, 0x92}, {0x93, 0xE2}, {0x94, 0x99}, {0x95, 0xE3}, {0x96, 0xEA},
             {0x97, 0xEB}, {0x9B, 0x9D}, {0xA0, 0xB5}, {0xA1, 0xD6}, {0xA2, 0xE0}, {0xA3, 0xE9},
             {0xA4, 0xA5}, {0xC6, 0xC7}, {0xD0, 0xD1}, {0xE4, 0xE5}, {0xE7, 0xE8}, {0xEC, 0xED}}},
  };
  for (const auto& t : tables) {
    std::string m = CaseMap(t.codepage);
    for (int b = 0x80; b < 0x100; ++b) {
      unsigned char want = static_cast<unsigned char>(b);
      for (const auto& [lower, upper] : t.pairs)
        if (lower == b) want = upper;
      EXPECT_EQ(static_cast<unsigned char>(m[b]), want)
          << t.codepage << " " << std::hex << b;
    }
  }
}

TEST(Nls, CountryInformationFollowsTheHostLocale) {
  static_assert(sizeof(COUNTRYINFO) == 44);
  setenv("LC_ALL", "C", 1);
  APIRET rc = 1;
  COUNTRYINFO ci = Country(&rc);
  ASSERT_EQ(rc, NO_ERROR);
  EXPECT_STREQ(ci.szDateSeparator, "/");  // "%m/%d/%y"
  EXPECT_STREQ(ci.szTimeSeparator, ":");
  EXPECT_EQ(ci.fsDateFmt, 0u);
  EXPECT_EQ(ci.codepage, 850u);
  setenv("LC_ALL", "no_SUCH.locale", 1);
  Country(&rc);
  EXPECT_EQ(rc, ERROR_NLS_NO_COUNTRY_FILE);
  unsetenv("LC_ALL");
}

// A locale with a full stop between the date's fields, built with the host's
// locale compiler when its sources are there.
TEST(Nls, AFullStopDateSeparator) {
  struct stat st;
  if (stat("/usr/share/i18n/locales/de_DE", &st) != 0 || access("/usr/bin/localedef", X_OK) != 0)
    GTEST_SKIP() << "needs localedef and the de_DE locale source";
  char dir[] = "/tmp/zqm-locale-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string target = std::string(dir) + "/de_DE.UTF-8";
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execl("/usr/bin/localedef", "localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (stat(target.c_str(), &st) != 0) {
    std::system(("rm -rf " + std::string(dir)).c_str());
    GTEST_SKIP() << "localedef could not build de_DE";
  }
  // In a child: the host's locale loader keeps a little memory of its own for
  // a LOCPATH, which a leak checker would hold against this program.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid = fork();
  if (pid == 0) {
    setenv("LOCPATH", dir, 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    APIRET rc = 1;
    COUNTRYINFO ci = Country(&rc);
    char answer[4] = {static_cast<char>(rc == NO_ERROR ? 'y' : 'n'), ci.szDateSeparator[0],
                      ci.szTimeSeparator[0], ci.szDecimal[0]};
    (void)!write(fds[1], answer, sizeof answer);
    _exit(static_cast<int>(ci.fsDateFmt));
  }
  close(fds[1]);
  char answer[5] = {};
  EXPECT_EQ(read(fds[0], answer, 4), 4);
  close(fds[0]);
  waitpid(pid, &status, 0);
  EXPECT_STREQ(answer, "y.:,");  // "%d.%m.%Y", "%T", decimal comma
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);  // day, month, year
  std::system(("rm -rf " + std::string(dir)).c_str());
}

TEST(DateTime, TheHostClockInLocalTime) {
  DATETIME dt = {};
  time_t before = time(nullptr);
  ASSERT_EQ(DosGetDateTime(&dt), NO_ERROR);
  time_t after = time(nullptr);
  struct tm b, a;
  localtime_r(&before, &b);
  localtime_r(&after, &a);
  EXPECT_TRUE(dt.year == b.tm_year + 1900 || dt.year == a.tm_year + 1900);
  EXPECT_TRUE(dt.day == b.tm_mday || dt.day == a.tm_mday);
  EXPECT_LE(dt.hours, 23);
  EXPECT_LE(dt.minutes, 59);
  EXPECT_LE(dt.seconds, 59);
  EXPECT_LE(dt.hundredths, 99);
  EXPECT_EQ(DosGetDateTime(nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
