// Target names of members and plain files, and the stored names refused when
// they would leave the target directory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rirer.h"

namespace {

// The program's messages, as RIRER binds them at start-up.
const bool fBound = (BindProgramMessages(), true);

// A stored name with the path it must produce. The expected path is checked in unsafe rows as
// well, since the name is still built there.
struct NameCase {
  const char* target;  // nullptr: no target
  bool keepPaths;
  const char* stored;
  const char* expected;
  bool unsafe;
};

// Without keepPaths only the part after the last separator is added to a directory target; with it
// the stored path is kept, less a leading backslash. A bare "C:" takes the stored name whole, even
// without keepPaths. Two dots are refused only as a whole path component, so ..F.DAT passes, and
// so does a name whose dots were cut off with its path.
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
    memset(&sw, 0, sizeof sw);
    sw.fTargetGiven = c.target != nullptr;
    sw.fKeepPaths = c.keepPaths;
    strcpy(szTargetSpec, c.target ? c.target : "");
    // Set for each row, including the target "C:\W", which is expected to gain a backslash and act
    // as a directory.
    fMultiMember = TRUE;
    exitLevel = 0;
    MEMBERHEADER h = {};
    h.pack_flag = PACK_SIGNATURE;
    h.ver = PACK_VER_20;
    strcpy(h.file_name, c.stored);
    // fMatched starts as TRUE so that the check for FALSE below proves the call writes it.
    BOOL fMatched = TRUE, fUnsafe = FALSE;
    // An unsafe name is no error here: the call returns 0 and reports it through fUnsafe alone.
    EXPECT_EQ(BuildTargetName(KIND_PACKED, &h, &fMatched, &fUnsafe), 0);
    EXPECT_EQ(std::string(szTargetName), c.expected);
    EXPECT_EQ(!!fUnsafe, c.unsafe);
    EXPECT_FALSE(fMatched);
  }
}

TEST(RirerTargetNames, NameOnlyMatchesThePartAfterTheLastBackslash) {
  memset(&sw, 0, sizeof sw);
  sw.fTargetGiven = TRUE;
  sw.fNameOnly = TRUE;
  // Lower case on purpose: it must match the stored F.DAT, so the comparison ignores case.
  strcpy(sw.szName, "f.dat");
  strcpy(szTargetSpec, "C:\\W\\");
  fMultiMember = TRUE;
  fNameFound = FALSE;
  MEMBERHEADER h = {};
  h.pack_flag = PACK_SIGNATURE;
  h.ver = PACK_VER_20;
  // A member that does not match must leave fMultiMember set, so that the search can go on to the
  // next one.
  strcpy(h.file_name, "\\DIR\\G.DAT");
  BOOL fMatched = FALSE, fUnsafe = FALSE;
  BuildTargetName(KIND_PACKED, &h, &fMatched, &fUnsafe);
  EXPECT_FALSE(fMatched);
  EXPECT_FALSE(fNameFound);
  EXPECT_TRUE(fMultiMember);
  strcpy(h.file_name, "\\DIR\\F.DAT");
  BuildTargetName(KIND_PACKED, &h, &fMatched, &fUnsafe);
  EXPECT_TRUE(fMatched);
  EXPECT_TRUE(fNameFound);
  EXPECT_FALSE(fMultiMember);  // the member loop stops after the match
}

TEST(RirerTargetNames, PlainFileAndTooLong) {
  memset(&sw, 0, sizeof sw);
  sw.fTargetGiven = TRUE;
  strcpy(szTargetSpec, "C:\\W\\");
  // A plain file has no stored name, so its target name comes from the directory search result;
  // the header stays zeroed.
  strcpy(findSource.achName, "PLAIN.TXT");
  MEMBERHEADER h = {};
  BOOL fMatched, fUnsafe;
  exitLevel = 0;
  EXPECT_EQ(BuildTargetName(KIND_PLAIN, &h, &fMatched, &fUnsafe), 0);
  EXPECT_STREQ(szTargetName, "C:\\W\\PLAIN.TXT");

  // The directory takes 3 + 250 + 1 = 254 characters and the name 14 more, so the 268 together
  // overflow the 260-byte path buffer.
  std::string longDir = "C:\\" + std::string(250, 'd') + "\\";
  strcpy(szTargetSpec, longDir.c_str());
  h.pack_flag = PACK_SIGNATURE;
  h.ver = PACK_VER_20;
  strcpy(h.file_name, "ABCDEFGHIJ.DAT");
  fMultiMember = TRUE;
  exitLevel = 0;
  EXPECT_EQ(BuildTargetName(KIND_PACKED, &h, &fMatched, &fUnsafe), LEVEL_FILE_FAILED);
  // The same overlong name is fatal when the source holds a single member, but only a failed file
  // when there are several.
  fMultiMember = FALSE;
  // Cleared between the calls so that the second level cannot be left over from the first.
  exitLevel = 0;
  EXPECT_EQ(BuildTargetName(KIND_PACKED, &h, &fMatched, &fUnsafe), LEVEL_FATAL);
  exitLevel = 0;
}

}  // namespace
