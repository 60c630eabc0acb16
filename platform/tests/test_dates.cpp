// File stamps to host times: FromFatDateTime keeps the answers for stamps it
// has seen; each must be mktime's, in zones with changes of the clocks (the
// hours skipped and the hours that come twice included), and a new TZ must
// not be answered from the old zone's stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "internal/files.h"

namespace {

struct Stamp {
  int year, month, day, hour, minute, second;
};

FDATE Date(const Stamp& s) {
  FDATE d{};
  d.year = static_cast<USHORT>((s.year - 1980) & 0x7F);
  d.month = static_cast<USHORT>(s.month & 0x0F);
  d.day = static_cast<USHORT>(s.day & 0x1F);
  return d;
}
FTIME Time(const Stamp& s) {
  FTIME t{};
  t.hours = static_cast<USHORT>(s.hour & 0x1F);
  t.minutes = static_cast<USHORT>(s.minute & 0x3F);
  t.twosecs = static_cast<USHORT>((s.second / 2) & 0x1F);
  return t;
}

// What mktime says for the stamp, as the layer builds it.
time_t ByMktime(const Stamp& s) {
  struct tm tm {};
  tm.tm_year = s.year - 1900;
  tm.tm_mon = s.month ? s.month - 1 : 0;
  tm.tm_mday = s.day ? s.day : 1;
  tm.tm_hour = s.hour;
  tm.tm_min = s.minute;
  tm.tm_sec = s.second / 2 * 2;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

class Dates : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) oldTz_ = tz;
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", oldTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

// Zones as rules, so that no zone files are needed: one without changes, one
// that moves by an hour at 02:00 local time, one of the southern half that
// moves by half an hour, and one that changes at midnight.
const char* const kZones[] = {
    "UTC0",
    "EST5EDT,M3.2.0/2,M11.1.0/2",
    "<+1030>-10:30<+11>-11,M10.1.0/2,M4.1.0/2",
    "<-03>3<-02>,M10.3.0/0,M2.3.0/0",
};

const Stamp kStamps[] = {
    {1980, 1, 1, 0, 0, 0},      // the first stamp there is
    {2107, 12, 31, 23, 59, 58},  // the last
    {1996, 7, 14, 12, 30, 4},    // summer in the north
    {1996, 1, 14, 12, 30, 4},    // winter in the north
    {2024, 2, 29, 23, 59, 58},   // a leap day
    {2023, 2, 29, 10, 0, 0},     // a day that is not there: normalized
    {2024, 13, 1, 0, 0, 0},      // a month that is not there
    {2024, 0, 0, 0, 0, 0},       // no month and no day
    {2024, 1, 1, 24, 0, 0},      // hours past the day
    {2024, 1, 1, 12, 63, 62},    // minutes and seconds past their ranges
    // (The stamps before this line are far from any change of the clocks.)
    // The northern zone's changes in 2024 (10 March, 3 November).
    {2024, 3, 10, 1, 59, 58}, {2024, 3, 10, 2, 0, 0}, {2024, 3, 10, 2, 30, 0},
    {2024, 3, 10, 3, 0, 0},   {2024, 11, 3, 0, 59, 58}, {2024, 11, 3, 1, 0, 0},
    {2024, 11, 3, 1, 30, 0},  {2024, 11, 3, 1, 59, 58}, {2024, 11, 3, 2, 0, 0},
    {2024, 3, 9, 2, 30, 0},   {2024, 3, 11, 2, 30, 0},
    // The southern zone's changes in 2024 (7 April, 6 October), by half an hour.
    {2024, 4, 7, 1, 29, 58}, {2024, 4, 7, 1, 30, 0}, {2024, 4, 7, 1, 45, 0},
    {2024, 4, 7, 2, 0, 0},   {2024, 10, 6, 2, 0, 0}, {2024, 10, 6, 2, 15, 0},
    {2024, 10, 6, 2, 30, 0},
    // The zone that changes at midnight (20 October 2024, 16 February 2025).
    {2024, 10, 19, 23, 59, 58}, {2024, 10, 20, 0, 0, 0}, {2024, 10, 20, 0, 30, 0},
    {2024, 10, 20, 1, 0, 0},    {2025, 2, 15, 23, 0, 0}, {2025, 2, 15, 23, 30, 0},
    {2025, 2, 16, 0, 0, 0},
};

TEST_F(Dates, EveryStampIsMktimesInEveryZone) {
  for (const char* zone : kZones) {
    UseZone(zone);
    // Twice over: the second round answers from what the first one kept.
    for (int round = 0; round < 2; ++round)
      for (const Stamp& s : kStamps) {
        SCOPED_TRACE(std::string(zone) + " round " + std::to_string(round) + ": " +
                     std::to_string(s.year) + "-" + std::to_string(s.month) + "-" +
                     std::to_string(s.day) + " " + std::to_string(s.hour) + ":" +
                     std::to_string(s.minute) + ":" + std::to_string(s.second));
        time_t want = ByMktime(s);
        EXPECT_EQ(os2::FromFatDateTime(Date(s), Time(s)), want);
      }
  }
}

// For a time that comes twice, mktime's answer follows its call before: such
// a stamp is never answered from what an earlier call made of it.
TEST_F(Dates, AnHourThatComesTwiceIsMktimesEachTime) {
  UseZone("EST5EDT,M3.2.0/2,M11.1.0/2");
  const Stamp before[] = {{2024, 7, 1, 12, 0, 0}, {2024, 12, 1, 12, 0, 0}};
  const Stamp twice[] = {{2024, 11, 3, 1, 0, 0}, {2024, 11, 3, 1, 30, 0}, {2024, 11, 3, 1, 59, 58}};
  std::vector<time_t> answers;
  for (int round = 0; round < 2; ++round)
    for (const Stamp& b : before)
      for (const Stamp& s : twice) {
        ByMktime(b);
        time_t want = ByMktime(s);
        ByMktime(b);
        time_t got = os2::FromFatDateTime(Date(s), Time(s));
        EXPECT_EQ(got, want) << s.hour << ":" << s.minute << " after " << b.month;
        answers.push_back(got);
      }
  // Both times of each (an hour apart) are among the answers.
  for (size_t i = 0; i < std::size(twice); ++i) {
    time_t lo = answers[i], hi = answers[i];
    for (size_t k = i; k < answers.size(); k += std::size(twice)) {
      lo = std::min(lo, answers[k]);
      hi = std::max(hi, answers[k]);
    }
    EXPECT_EQ(hi - lo, 3600) << i;
  }
}

TEST_F(Dates, ANewZoneIsNotAnsweredFromTheOld) {
  const Stamp summer{1996, 7, 14, 12, 30, 4};
  std::vector<time_t> seen;
  for (const char* zone : {"UTC0", "EST5EDT,M3.2.0/2,M11.1.0/2", "UTC0", "<+1030>-10:30"}) {
    UseZone(zone);
    time_t got = os2::FromFatDateTime(Date(summer), Time(summer));
    EXPECT_EQ(got, ByMktime(summer)) << zone;
    seen.push_back(got);
  }
  EXPECT_EQ(seen[0], seen[2]);
  EXPECT_EQ(seen[1] - seen[0], 4 * 3600);  // daylight time in the north
  EXPECT_EQ(seen[0] - seen[3], 10 * 3600 + 1800);
  // Without TZ the zone is the host's, again mktime's.
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(os2::FromFatDateTime(Date(summer), Time(summer)), ByMktime(summer));
}

constexpr size_t kFarFromChanges = 10;

// Stamps from threads of their own each get mktime's answer. (Only those far
// from changes of the clocks: for an hour that comes twice, mktime's own
// answer depends on the calls before it, those of every thread.)
TEST_F(Dates, ThreadsKeepTheirOwn) {
  UseZone("EST5EDT,M3.2.0/2,M11.1.0/2");
  std::vector<time_t> want;
  for (size_t i = 0; i < kFarFromChanges; ++i) want.push_back(ByMktime(kStamps[i]));
  std::vector<std::vector<time_t>> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got)
    threads.emplace_back([&g] {
      for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < kFarFromChanges; ++i)
          g.push_back(os2::FromFatDateTime(Date(kStamps[i]), Time(kStamps[i])));
    });
  for (auto& t : threads) t.join();
  for (const auto& g : got)
    for (size_t i = 0; i < g.size(); ++i) EXPECT_EQ(g[i], want[i % want.size()]) << i;
}

}  // namespace
