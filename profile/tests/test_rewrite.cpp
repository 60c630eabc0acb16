// Rewriting one key of a profile through its temporary copy.
#include <regex>
#include <string>

#include "profile_fixture.h"

namespace {

class ProfileRewrite : public ProfileDrive {
 protected:
  // Rewrites Preferences/DocPath (or the given key) in C:\P.INI; the
  // message boxes go to standard error, which the test keeps.
  ULONG Set(const std::string& raw, const char* section = "Preferences",
            const char* key = "DocPath", const char* value = "D:\\NEW") {
    // The profile is written afresh on each call, so cases run in a loop do not see each other's
    // results.
    WriteHost("P.INI", raw);
    ::testing::internal::CaptureStderr();
    ULONG rc = RewriteProfileKey(section, key, value, "C:\\P.INI");
    boxes_ = ::testing::internal::GetCapturedStderr();
    // The temporary copy is made in TMP and has to be gone after failures as well as after
    // success, so the check sits here and covers every call of Set.
    EXPECT_TRUE(List("TMP").empty()) << "temporary file left behind";
    return rc;
  }
  // Reads the bytes from the host side, so CR LF pairs and a Ctrl-Z can be compared exactly.
  std::string Profile() const { return ReadHost("P.INI"); }
  // Output of the last Set call: empty when no box was shown, otherwise the title "Error", a line
  // end, the message and another line end.
  std::string boxes_;
};

TEST_F(ProfileRewrite, ReplacesTheKeyLineAndKeepsTheRest) {
  const std::string raw =
      "; product settings\r\n"
      "[Preferences]\r\n"
      "Measurement=INCHES\r\n"
      "\r\n"
      "; where documents go\r\n"
      "DocPath=C:\\OLD\r\n"
      "MacroPath=C:\\OLD\r\n"
      "[Page]\r\n"
      "Size=A4\r\n";
  EXPECT_EQ(Set(raw), (ULONG)PRK_OK);
  EXPECT_EQ(boxes_, "");
  std::string want = raw;
  // 14 is the length of "DocPath=C:\OLD". The MacroPath line has the same value and must come
  // through unchanged, which shows that the key decides and not the value.
  want.replace(want.find("DocPath=C:\\OLD"), 14, "DocPath=D:\\NEW");
  EXPECT_EQ(Profile(), want);
}

// The copy is written line by line with CR LF, whatever ended the line before, and a last line
// without an end gains one. A Ctrl-Z is dropped only as the final byte of the profile; inside a
// line it is copied.
TEST_F(ProfileRewrite, LineEndsComeOutAsCrLf) {
  struct Case {
    const char* name;
    std::string raw;
    std::string result;
  } cases[] = {
      {"lf only", "[Preferences]\nA=1\nDocPath=x\nB=2\n",
       "[Preferences]\r\nA=1\r\nDocPath=D:\\NEW\r\nB=2\r\n"},
      {"key on the last line without end", "[Preferences]\r\nDocPath=x",
       "[Preferences]\r\nDocPath=D:\\NEW\r\n"},
      {"other last line without end", "[Preferences]\nDocPath=x\n[Z]",
       "[Preferences]\r\nDocPath=D:\\NEW\r\n[Z]\r\n"},
      {"same value still rewrites", "[Preferences]\nDocPath=D:\\NEW\n",
       "[Preferences]\r\nDocPath=D:\\NEW\r\n"},
      {"final ctrl-z", "[Preferences]\r\nDocPath=x\r\n\x1A",
       "[Preferences]\r\nDocPath=D:\\NEW\r\n"},
      {"inner ctrl-z is text", "[Preferences]\r\nA=\x1A\r\nDocPath=x\r\n",
       "[Preferences]\r\nA=\x1A\r\nDocPath=D:\\NEW\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Set(c.raw), (ULONG)PRK_OK) << c.name;
    EXPECT_EQ(Profile(), c.result) << c.name;
  }
}

// Section and key are matched without regard to case. The header is copied as it stands in the
// profile, but the key line is built anew from the arguments, so "docpath" becomes "DocPath".
TEST_F(ProfileRewrite, KeyIsWrittenAsTheCallerSpellsIt) {
  EXPECT_EQ(Set("[preferences]\r\ndocpath=x\r\n"), (ULONG)PRK_OK);
  EXPECT_EQ(Profile(), "[preferences]\r\nDocPath=D:\\NEW\r\n");
}

// The search ends at the first match, so both the second DocPath in the same section and the one
// in the repeated section keep their values.
TEST_F(ProfileRewrite, OnlyTheFirstOccurrenceIsReplaced) {
  EXPECT_EQ(Set("[Preferences]\r\nDocPath=1\r\nDocPath=2\r\n[Preferences]\r\nDocPath=3\r\n"),
            (ULONG)PRK_OK);
  EXPECT_EQ(Profile(),
            "[Preferences]\r\nDocPath=D:\\NEW\r\nDocPath=2\r\n[Preferences]\r\nDocPath=3\r\n");
}

TEST_F(ProfileRewrite, LinesOutsideTheFormatAreCopiedThrough) {
  const std::string longValue = "Note=" + std::string(300, 'n');
  // 8 + 260 = 268 characters make this a long line, which does not count as a key although it
  // starts with "DocPath=". It has to be copied whole, pieces rejoined without a line end between
  // them, and the search must go on to the short DocPath line.
  const std::string longKey = "DocPath=" + std::string(260, 'k');
  // Each line tries the copying in another way: split lines, a CR inside the text, a CR right
  // before the line end, a NUL byte, and 255 characters that just fit. The length 9 is given for
  // the NUL line because a plain literal would end at the NUL.
  const std::string raw = "[Preferences]\r\n" + longKey + "\r\n" + longValue + "\r\n" +
                          "Odd=a\rb\r\n" + "Odder=\r\r\n" + std::string("Nul=a\0b\r\n", 9) +
                          std::string(255, 'e') + "\r\n" + "DocPath=x\r\n";
  EXPECT_EQ(Set(raw), (ULONG)PRK_OK);
  std::string want = raw;
  // rfind takes the last DocPath line; a search from the front could also hit the long one if its
  // value began with x.
  want.replace(want.rfind("DocPath=x"), 9, "DocPath=D:\\NEW");
  EXPECT_EQ(Profile(), want);
}

TEST_F(ProfileRewrite, KeyLineWithALoneCrIsReplacedWhole) {
  // The key is matched on the text before the CR; what follows it is part of
  // the old value and goes with it.
  EXPECT_EQ(Set("[Preferences]\r\nDocPath=x\rold\r\nB=\r2\r\n"), (ULONG)PRK_OK);
  EXPECT_EQ(Profile(), "[Preferences]\r\nDocPath=D:\\NEW\r\nB=\r2\r\n");
}

// One failing call: the profile and the names passed to Set, then the expected return code and the
// message text without the "Error" title.
struct FailCase {
  const char* name;
  std::string raw;
  const char* section;
  const char* key;
  ULONG rc;
  const char* box;
};

// The profile must come back byte for byte. The cases use CR LF and no final Ctrl-Z, since a
// trailing Ctrl-Z is lost even when the rewrite fails.
TEST_F(ProfileRewrite, FailuresLeaveTheProfileAndSayWhy) {
  const FailCase cases[] = {
      {"empty profile", "", "Preferences", "DocPath", PRK_NO_SECTION, "Section not found."},
      {"no such section", "[Page]\r\nSize=A4\r\n", "PIM", "PIMInitFile", PRK_NO_SECTION,
       "Section not found."},
      {"key after the next header", "[Preferences]\r\nA=1\r\n[Page]\r\nDocPath=x\r\n",
       "Preferences", "DocPath", PRK_NO_KEY, "Key not found."},
      {"key only in the second section", "[Preferences]\r\n[Preferences]\r\nDocPath=x\r\n",
       "Preferences", "DocPath", PRK_NO_KEY, "Key not found."},
      {"key with blanks", "[Preferences]\r\n DocPath=x\r\nDocPath =x\r\n;DocPath=x\r\n",
       "Preferences", "DocPath", PRK_NO_KEY, "Key not found."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Set(c.raw, c.section, c.key), c.rc) << c.name;
    EXPECT_EQ(boxes_, std::string("Error\n") + c.box + "\n") << c.name;
    EXPECT_EQ(Profile(), c.raw) << c.name;
  }
}

// The one change a failed rewrite makes here: the section is missing and nothing is replaced, yet
// the Ctrl-Z at the end is gone afterwards.
TEST_F(ProfileRewrite, SectionNotFoundStillLosesTheFinalCtrlZ) {
  EXPECT_EQ(Set("[Page]\r\n\x1A", "PIM", "PIMInitFile"), (ULONG)PRK_NO_SECTION);
  EXPECT_EQ(Profile(), "[Page]\r\n");
}

// A missing profile and one without write permission give the same code and the same box, so a
// caller cannot tell them apart by the result.
TEST_F(ProfileRewrite, ProfileThatCannotBeOpenedForUpdate) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RewriteProfileKey("Preferences", "DocPath", "x", "C:\\MISSING.INI"),
            (ULONG)PRK_OPEN_FAILED);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error\nFile open failed.\n");

  WriteHost("RO.INI", "[Preferences]\r\nDocPath=x\r\n");
  ASSERT_EQ(chmod(Host("RO.INI").c_str(), 0444), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RewriteProfileKey("Preferences", "DocPath", "y", "C:\\RO.INI"),
            (ULONG)PRK_OPEN_FAILED);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error\nFile open failed.\n");
  EXPECT_EQ(ReadHost("RO.INI"), "[Preferences]\r\nDocPath=x\r\n");
}

TEST_F(ProfileRewrite, ProfileHeldOpenForWritingElsewhere) {
  WriteHost("P.INI", "[Preferences]\r\nDocPath=x\r\n");
  HFILE hf = 0;
  ULONG action = 0;
  // This handle denies nothing to others, so the refusal comes from the rewrite's side: it does
  // not accept a profile that someone else holds open for writing.
  ASSERT_EQ(DosOpen("C:\\P.INI", &hf, &action, 0, FILE_NORMAL,
                    OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, nullptr),
            (APIRET)NO_ERROR);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RewriteProfileKey("Preferences", "DocPath", "y", "C:\\P.INI"),
            (ULONG)PRK_OPEN_FAILED);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error\nFile open failed.\n");
  DosClose(hf);
  EXPECT_EQ(Profile(), "[Preferences]\r\nDocPath=x\r\n");
}

TEST_F(ProfileRewrite, TemporaryDirectoryThatIsMissingFallsBackToTheCurrentOne) {
  // With TMP unusable the temporary file lies in the current directory.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  setenv("TMP", "C:\\NOWHERE", 1);
  EXPECT_EQ(Set("[Preferences]\r\nDocPath=x\r\n"), (ULONG)PRK_OK);
  EXPECT_EQ(Profile(), "[Preferences]\r\nDocPath=D:\\NEW\r\n");
  for (const auto& name : List("")) EXPECT_EQ(name.find(".CTN"), std::string::npos) << name;
  // The current directory belongs to the whole process, so it is moved off root_ before other
  // tests run.
  ASSERT_EQ(chdir("/"), 0);
}

class ProfileTempName : public ProfileDrive {};

TEST_F(ProfileTempName, FollowsTheNamingRuleAndSkipsExistingNames) {
  CHAR szFirst[CCHMAXPATH], szSecond[CCHMAXPATH];
  ASSERT_TRUE(MakeTempFileName(szFirst));
  char pid[8];
  // The name starts with the low 12 bits of the process id as three hex digits: process 4660 is
  // 0x1234 and gives "234".
  snprintf(pid, sizeof pid, "%03x", (unsigned)(getpid() & 0xFFF));
  std::regex rule(std::string("C:\\\\TMP\\\\") + pid + "([0-9]{5})\\.CTN");
  // The match results point into szFirst and szSecond. Once a buffer is filled again its old match
  // is stale, which is why m1 is matched anew after the third call.
  std::cmatch m1, m2;
  ASSERT_TRUE(std::regex_match(szFirst, m1, rule)) << szFirst;
  // The name found is not taken yet; once it exists the next call moves on.
  WriteHost("TMP/" + std::string(szFirst + 7), "");
  ASSERT_TRUE(MakeTempFileName(szSecond));
  ASSERT_TRUE(std::regex_match(szSecond, m2, rule)) << szSecond;
  // The five-digit number wraps, so 99999 is followed by 00000.
  EXPECT_EQ(std::stoi(m2[1]), (std::stoi(m1[1]) + 1) % 100000);

  // An existing file at the next name is passed over.
  char next[32];
  snprintf(next, sizeof next, "%s%05d.CTN", pid, (std::stoi(m2[1]) + 1) % 100000);
  WriteHost(std::string("TMP/") + next, "");
  ASSERT_TRUE(MakeTempFileName(szFirst));
  ASSERT_TRUE(std::regex_match(szFirst, m1, rule)) << szFirst;
  // If the second name ended in 00042, the file made above holds 00043 and the call has to arrive
  // at 00044.
  EXPECT_EQ(std::stoi(m1[1]), (std::stoi(m2[1]) + 2) % 100000);
}

TEST_F(ProfileTempName, TmpVariableIsTrimmedOrIgnored) {
  ASSERT_EQ(mkdir(Host("T2").c_str(), 0755), 0);
  // These strings must outlive the table, because Case::tmp keeps only their c_str() pointers.
  // This directory is not created, unlike the two below.
  const std::string longDir = "C:\\" + std::string(250, 'L');
  // The longest directory that leaves room for "\pppnnnnn.CTN" and the
  // terminator in a path buffer, and one character more.
  const std::string fits(243, 'F'), over(244, 'O');
  ASSERT_EQ(mkdir(Host(fits).c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Host(over).c_str(), 0755), 0);
  const std::string fitsDir = "C:\\" + fits, overDir = "C:\\" + over;
  struct Case {
    const char* name;
    const char* tmp;  // nullptr: unset
    std::string prefix;
  } cases[] = {
      {"blanks and semicolon", "  C:\\T2 ; ", "C:\\T2\\"},
      {"trailing separator", "C:\\T2\\", "C:\\T2\\"},
      {"missing directory", "C:\\NONE", ".\\"},
      {"a file, not a directory", "C:\\F", ".\\"},
      {"only blanks", "   ", ".\\"},
      {"too long", longDir.c_str(), ".\\"},
      {"longest that fits", fitsDir.c_str(), fitsDir + "\\"},
      {"existing but too long", overDir.c_str(), ".\\"},
      {"unset", nullptr, ".\\"},
  };
  WriteHost("F", "");
  for (const auto& c : cases) {
    if (c.tmp) setenv("TMP", c.tmp, 1); else unsetenv("TMP");
    CHAR szName[CCHMAXPATH];
    ASSERT_TRUE(MakeTempFileName(szName)) << c.name;
    EXPECT_EQ(std::string(szName).substr(0, c.prefix.size()), c.prefix) << c.name;
    // 12 is the length of "pppnnnnn.CTN". Checking the full length also catches a doubled
    // separator in the case where TMP already ends in one.
    EXPECT_EQ(strlen(szName), c.prefix.size() + 12) << c.name;
  }
}

}  // namespace
