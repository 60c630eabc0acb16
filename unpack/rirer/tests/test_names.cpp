// Target names of members and plain files, and the stored names refused when
// they would leave the target directory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rirer.h"

namespace {

// The command the names are built for.
RIRERCMD cmd;

// The program's messages, as RIRER binds them at start-up.
const bool fBound = (BindProgramMessages(), true);

// expected is compared in unsafe rows too: the name is built in full and only flagged.
struct NameCase {
  const char* target;  // nullptr: no target
  bool keepPaths;
  const char* stored;
  const char* expected;
  bool unsafe;
};

const NameCase kNameCases[] = {
    {"C:\\W\\", false, "\\DIR\\SUB\\F.DAT", "C:\\W\\F.DAT", false},
    {"C:\\W\\", true, "\\DIR\\SUB\\F.DAT", "C:\\W\\DIR\\SUB\\F.DAT", false},
    {"C:\\W\\", true, "DIR\\F.DAT", "C:\\W\\DIR\\F.DAT", false},
    {"C:\\W", false, "F.DAT", "C:\\W\\F.DAT", false},
    {"C:", false, "\\DIR\\F.DAT", "C:\\DIR\\F.DAT", false},
    {"C:", false, "F.DAT", "C:F.DAT", false},
    {nullptr, false, "\\DIR\\F.DAT", "\\DIR\\F.DAT", false},
    {nullptr, false, "..\\F.DAT", "..\\F.DAT", false},  // no target: as stored
    // refused below a target
    {"C:\\W\\", true, "..\\..\\F.DAT", "C:\\W\\..\\..\\F.DAT", true},
    {"C:\\W\\", true, "A\\..\\..\\F.DAT", "C:\\W\\A\\..\\..\\F.DAT", true},
    {"C:\\W\\", true, "D:\\F.DAT", "C:\\W\\D:\\F.DAT", true},
    {"C:\\W\\", true, "A/../../F.DAT", "C:\\W\\A/../../F.DAT", true},
    {"C:\\W\\", false, "A/../../F.DAT", "C:\\W\\F.DAT", false},
    {"C:\\W\\", false, "DIR\\..", "C:\\W\\..", true},
    {"C:\\W\\", false, "DIR\\", "C:\\W\\", true},
    {"C:", false, "..\\F.DAT", "C:..\\F.DAT", true},
    {"C:", false, "D:F.DAT", "C:D:F.DAT", true},
    {"C:\\W\\", true, "..F.DAT", "C:\\W\\..F.DAT", false},
};

TEST(RirerTargetNames, Table) {
  BuildLeadByteTable();
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(std::string(c.target ? c.target : "(none)") + " " + c.stored);
    memset(&cmd, 0, sizeof cmd);
    cmd.sw.fTargetGiven = c.target != nullptr;
    cmd.sw.fKeepPaths = c.keepPaths;
    strcpy(cmd.szTargetSpec, c.target ? c.target : "");
    cmd.fMultiMember = TRUE;
    exitLevel = 0;
    MEMBERHEADER h = {};
    h.pack_flag = PACK_SIGNATURE;
    h.ver = PACK_VER_20;
    strcpy(h.file_name, c.stored);
    // fMatched starts TRUE so that the check below proves the call clears it when no single name
    // was asked for.
    BOOL fMatched = TRUE, fUnsafe = FALSE;
    // An unsafe name still returns 0; the caller learns of it only through fUnsafe.
    EXPECT_EQ(BuildTargetName(&cmd, KIND_PACKED, &h, &fMatched, &fUnsafe), 0);
    EXPECT_EQ(std::string(cmd.szTargetName), c.expected);
    EXPECT_EQ(!!fUnsafe, c.unsafe);
    EXPECT_FALSE(fMatched);
  }
}

TEST(RirerTargetNames, NameOnlyMatchesThePartAfterTheLastBackslash) {
  memset(&cmd, 0, sizeof cmd);
  cmd.sw.fTargetGiven = TRUE;
  cmd.sw.fNameOnly = TRUE;
  // Lower case on purpose: it has to match the stored F.DAT, so the comparison ignores case.
  strcpy(cmd.sw.szName, "f.dat");
  strcpy(cmd.szTargetSpec, "C:\\W\\");
  cmd.fMultiMember = TRUE;
  cmd.fNameFound = FALSE;
  MEMBERHEADER h = {};
  h.pack_flag = PACK_SIGNATURE;
  h.ver = PACK_VER_20;
  strcpy(h.file_name, "\\DIR\\G.DAT");
  BOOL fMatched = FALSE, fUnsafe = FALSE;
  BuildTargetName(&cmd, KIND_PACKED, &h, &fMatched, &fUnsafe);
  // A member that does not match leaves fMultiMember set, so that the search can go on to the next
  // one.
  EXPECT_FALSE(fMatched);
  EXPECT_FALSE(cmd.fNameFound);
  EXPECT_TRUE(cmd.fMultiMember);
  strcpy(h.file_name, "\\DIR\\F.DAT");
  BuildTargetName(&cmd, KIND_PACKED, &h, &fMatched, &fUnsafe);
  EXPECT_TRUE(fMatched);
  EXPECT_TRUE(cmd.fNameFound);
  EXPECT_FALSE(cmd.fMultiMember);  // the member loop stops after the match
}

TEST(RirerTargetNames, PlainFileAndTooLong) {
  memset(&cmd, 0, sizeof cmd);
  cmd.sw.fTargetGiven = TRUE;
  strcpy(cmd.szTargetSpec, "C:\\W\\");
  // A plain file takes its name from the directory search result; the header passed along is all
  // zeros.
  strcpy(cmd.findSource.achName, "PLAIN.TXT");
  MEMBERHEADER h = {};
  BOOL fMatched, fUnsafe;
  exitLevel = 0;
  EXPECT_EQ(BuildTargetName(&cmd, KIND_PLAIN, &h, &fMatched, &fUnsafe), 0);
  EXPECT_STREQ(cmd.szTargetName, "C:\\W\\PLAIN.TXT");

  // The directory is 3 + 250 + 1 = 254 characters and still fits the path buffer; the 14 of
  // ABCDEFGHIJ.DAT bring it to 268, beyond CCHMAXPATH.
  std::string longDir = "C:\\" + std::string(250, 'd') + "\\";
  strcpy(cmd.szTargetSpec, longDir.c_str());
  h.pack_flag = PACK_SIGNATURE;
  h.ver = PACK_VER_20;
  strcpy(h.file_name, "ABCDEFGHIJ.DAT");
  cmd.fMultiMember = TRUE;
  exitLevel = 0;
  // The same overlong name costs just this file when the source holds several members, but is
  // fatal when it holds one.
  EXPECT_EQ(BuildTargetName(&cmd, KIND_PACKED, &h, &fMatched, &fUnsafe), LEVEL_FILE_FAILED);
  cmd.fMultiMember = FALSE;
  exitLevel = 0;
  EXPECT_EQ(BuildTargetName(&cmd, KIND_PACKED, &h, &fMatched, &fUnsafe), LEVEL_FATAL);
  exitLevel = 0;
}

}  // namespace
