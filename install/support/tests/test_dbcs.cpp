// DBCS-aware search. The lead-byte table is asked for once per process, so each
// case runs in a child of its own with the code page it needs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support.h"
#include "support_test.h"

namespace {

using supporttest::RunSelf;

std::string FromHex(const char* hex) {
  std::string s;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    char byte[3] = {hex[i], hex[i + 1], 0};
    s += static_cast<char>(std::strtoul(byte, nullptr, 16));
  }
  return s;
}

// Modes: "leads" prints 256 digits, IsDbcsLeadByte of each byte value;
// "rchr" prints the offset DbcsStrRChr gives for SUPPORT_STRING (hex) and
// SUPPORT_CHAR (hex), or "none"; "table" prints QueryDbcsTable's result, then
// IsDbcsLeadByte(0x81), twice.
int ChildMain(const char* mode) {
  if (std::strcmp(mode, "leads") == 0) {
    for (int b = 0; b < 256; ++b) std::putchar(IsDbcsLeadByte(static_cast<UCHAR>(b)) ? '1' : '0');
    return 0;
  }
  if (std::strcmp(mode, "rchr") == 0) {
    std::string s = FromHex(std::getenv("SUPPORT_STRING"));
    USHORT ch = static_cast<USHORT>(std::strtoul(std::getenv("SUPPORT_CHAR"), nullptr, 16));
    PSZ p = DbcsStrRChr(s.c_str(), ch);
    if (p)
      std::printf("%d", static_cast<int>(p - s.c_str()));
    else
      std::printf("none");
    return 0;
  }
  if (std::strcmp(mode, "table") == 0) {
    ULONG rc = QueryDbcsTable();
    ULONG first = IsDbcsLeadByte(0x81);
    ULONG second = IsDbcsLeadByte(0x81);
    std::printf("%lu %lu %lu", (unsigned long)rc, (unsigned long)first, (unsigned long)second);
    return 0;
  }
  return 99;
}
SUPPORT_TEST_CHILD_MAIN(ChildMain);

std::string RunChild(std::vector<std::pair<std::string, std::string>> env) {
  int rc = -1;
  std::string out = RunSelf(env, &rc);
  EXPECT_EQ(rc, 0);
  return out;
}

std::string Leads(std::initializer_list<std::pair<int, int>> ranges) {
  std::string s(256, '0');
  for (auto [lo, hi] : ranges)
    for (int b = lo; b <= hi; ++b) s[static_cast<size_t>(b)] = '1';
  return s;
}

TEST(Dbcs, LeadBytesOfEachCodePage) {
  struct Case {
    const char* codepage;  // nullptr: unset
    std::string leads;
  } cases[] = {
      {nullptr, Leads({})},
      {"850", Leads({})},
      {"437", Leads({})},
      {"932", Leads({{0x81, 0x9F}, {0xE0, 0xFC}})},
      {"936", Leads({{0x81, 0xFE}})},
      {"949", Leads({{0x81, 0xFE}})},
      {"950", Leads({{0x81, 0xFE}})},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> env = {{"SUPPORT_TEST_CHILD", "leads"}};
    if (c.codepage)
      env.push_back({"OS2_CODEPAGE", c.codepage});
    else
      unsetenv("OS2_CODEPAGE");
    EXPECT_EQ(RunChild(env), c.leads) << (c.codepage ? c.codepage : "unset");
  }
}

TEST(Dbcs, SearchStopsOnlyAtCharacterBoundaries) {
  unsetenv("OS2_CODEPAGE");
  struct Case {
    const char* codepage;
    const char* string;  // hex
    const char* ch;      // hex
    const char* result;
  } cases[] = {
      // A double-byte character whose trail byte is '\', then a real '\'.
      {"932", "41815c425c43", "5c", "4"},
      // The only 0x5C is a trail byte.
      {"932", "41815c42", "5c", "none"},
      // A lead byte just before the end counts as a single-byte character.
      {"932", "414281", "81", "2"},
      {"932", "5c81", "5c", "0"},
      // Double-byte searches: on boundaries only, never across two characters.
      {"932", "81408aa0", "408a", "none"},
      {"932", "81408aa0", "8aa0", "2"},
      {"932", "81408aa08140", "8140", "4"},
      // The terminator never stands in for a trail byte.
      {"932", "4181", "8100", "none"},
      {"850", "815c", "815c", "0"},
      // Character 0 is never found.
      {"932", "4142", "0", "none"},
      {"850", "4142", "0", "none"},
      // Without double-byte characters: a plain search for the last byte.
      {"850", "41815c425c43", "5c", "4"},
      {"850", "41815c42", "5c", "2"},
      {"850", "41815c42", "81", "1"},
      {"850", "", "5c", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunChild({{"SUPPORT_TEST_CHILD", "rchr"},
                   {"OS2_CODEPAGE", c.codepage},
                   {"SUPPORT_STRING", c.string},
                   {"SUPPORT_CHAR", c.ch}}),
              c.result)
        << c.codepage << " " << c.string << " " << c.ch;
  }
}

TEST(Dbcs, NoStringHasNoOccurrence) {
  EXPECT_EQ(DbcsStrRChr(nullptr, '\\'), nullptr);
}

TEST(Dbcs, AFailedTableIsAskedForAgain) {
  // Every ask fails: the code comes back, and no byte is a lead byte.
  EXPECT_EQ(RunChild({{"SUPPORT_TEST_CHILD", "table"}, {"OS2_CODEPAGE", "932"}, {"OS2_FAULTS", "DosQueryDBCSEnv=87"}}),
            "87 0 0");
  // Only the first ask fails: the next lead-byte test asks again and succeeds.
  EXPECT_EQ(
      RunChild({{"SUPPORT_TEST_CHILD", "table"}, {"OS2_CODEPAGE", "932"}, {"OS2_FAULTS", "DosQueryDBCSEnv#1=87"}}),
      "87 1 1");
  EXPECT_EQ(RunChild({{"SUPPORT_TEST_CHILD", "table"}, {"OS2_CODEPAGE", "932"}}), "0 1 1");
  // An unknown code page is a failed ask too.
  EXPECT_EQ(RunChild({{"SUPPORT_TEST_CHILD", "table"}, {"OS2_CODEPAGE", "12345"}}), "87 0 0");
}

}  // namespace
