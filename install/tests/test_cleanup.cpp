// DeleteFiles and SetPathAttributes.
#include <gtest/gtest.h>

#include "install.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "boot_env.h"

namespace {

// Checks the emptying of a directory and the setting of attributes on real files. Files are
// created and looked up through the host path, while the functions under test get the platform
// path of the same directory. Each fixture test works in a new numbered directory, so leftovers of
// one cannot disturb another. A closing DosDeleteDir shows whether the directory really became
// empty, since it succeeds only then.
struct CleanupFixture : ::testing::Test {
  std::string host;  // host directory
  std::string dir;   // its platform path
  void SetUp() override {
    static int n = 0;
    std::string name = "CLEAN" + std::to_string(++n);
    host = g_bootEnv.c + "/" + name;
    dir = "C:\\" + name;
    ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
  }
  void File(const std::string& name, ULONG attributes = FILE_NORMAL) {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the attributes are set, perhaps to read-only.
    std::ofstream(host + "/" + name) << name;
    if (attributes != FILE_NORMAL) {
      ASSERT_EQ(SetPathAttributes((dir + "\\" + name).c_str(), attributes), NO_ERROR);
    }
  }
  bool Exists(const std::string& name) {
    struct stat sb;
    // lstat looks at the entry itself, so a link would count even if its target were gone.
    return lstat((host + "/" + name).c_str(), &sb) == 0;
  }
};

TEST_F(CleanupFixture, ReadOnlyHiddenAndSystemFilesGo) {
  File("PLAIN.TXT");
  File("RO.TXT", FILE_READONLY);
  File("HIDDEN.TXT", FILE_HIDDEN);
  File("SYSTEM.SYS", FILE_SYSTEM | FILE_READONLY | FILE_HIDDEN);
  File("ARCH.TXT", FILE_ARCHIVED);
  FILESTATUS3 fs;
  // Makes sure the attribute really took effect; otherwise the deletion below would prove nothing
  // about read-only files.
  ASSERT_EQ(DosQueryPathInfo((dir + "\\RO.TXT").c_str(), FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
  EXPECT_EQ(fs.attrFile & FILE_READONLY, (ULONG)FILE_READONLY);
  EXPECT_EQ(DeleteFiles(dir.c_str(), "*.*"), NO_ERROR);
  for (auto n : {"PLAIN.TXT", "RO.TXT", "HIDDEN.TXT", "SYSTEM.SYS", "ARCH.TXT"}) EXPECT_FALSE(Exists(n)) << n;
  EXPECT_EQ(DosDeleteDir(dir.c_str()), NO_ERROR);
}

// Nothing to delete gives ERROR_FILE_NOT_FOUND, whereas a directory emptied by the call gives
// NO_ERROR. A caller has to accept both as success.
TEST_F(CleanupFixture, EmptyDirectoryAnswersNotFound) {
  EXPECT_EQ(DeleteFiles(dir.c_str(), "*.*"), (APIRET)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosDeleteDir(dir.c_str()), NO_ERROR);
}

TEST_F(CleanupFixture, NoDirectoryDoesNothing) {
  File("KEEP.TXT");
  EXPECT_EQ(DeleteFiles("", "*.*"), (APIRET)ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists("KEEP.TXT"));
}

// The directory entry does not make the call fail: DeleteFiles still reports NO_ERROR, and only
// the removal of the parent shows that something is left.
TEST_F(CleanupFixture, SubdirectoriesStay) {
  File("A.TXT");
  ASSERT_EQ(mkdir((host + "/SUB").c_str(), 0755), 0);
  std::ofstream(host + "/SUB/INNER.TXT") << "x";
  EXPECT_EQ(DeleteFiles(dir.c_str(), "*.*"), NO_ERROR);
  EXPECT_FALSE(Exists("A.TXT"));
  EXPECT_TRUE(Exists("SUB/INNER.TXT"));
  EXPECT_NE(DosDeleteDir(dir.c_str()), NO_ERROR);
}

TEST_F(CleanupFixture, FileInUseStopsTheDeletion) {
  File("A.TXT");
  File("B.TXT");
  File("C.TXT");
  HFILE hf = 0;
  ULONG action = 0;
  // Opened with all sharing denied, so B.TXT cannot be deleted until the handle is closed.
  ASSERT_EQ(DosOpen((dir + "\\B.TXT").c_str(), &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READONLY | OPEN_SHARE_DENYREADWRITE, NULL),
            NO_ERROR);
  // The search order is the directory's; whatever came after B.TXT stays.
  APIRET rc = DeleteFiles(dir.c_str(), "*.*");
  EXPECT_TRUE(Exists("B.TXT"));
  DosClose(hf);
  // In the order A, B, C the file C.TXT is left and the sharing violation is returned. In the
  // order A, C, B nothing else is left and the result is NO_ERROR although B.TXT still exists.
  int left = Exists("A.TXT") + Exists("C.TXT");
  // Stopped with files still to come: the stopping code; stopped at the last
  // file: the search's end counts.
  EXPECT_EQ(rc, left > 0 ? (APIRET)ERROR_SHARING_VIOLATION : (APIRET)NO_ERROR);
  EXPECT_NE(DosDeleteDir(dir.c_str()), NO_ERROR);
}

// NULL and "" are refused as data errors. A missing directory, a missing file and an unmapped
// drive each keep a code of their own.
TEST(SetPathAttributes, Errors) {
  EXPECT_EQ(SetPathAttributes(NULL, 0), (APIRET)ERROR_INVALID_DATA);
  EXPECT_EQ(SetPathAttributes("", 0), (APIRET)ERROR_INVALID_DATA);
  EXPECT_EQ(SetPathAttributes("C:\\NO\\SUCH.TXT", 0), (APIRET)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(SetPathAttributes("C:\\NOSUCH.TXT", 0), (APIRET)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SetPathAttributes("Q:\\X.TXT", 0), (APIRET)ERROR_INVALID_DRIVE);
}

TEST(SetPathAttributes, KeepsDatesAndSizes) {
  std::string host = g_bootEnv.c + "/DATES.TXT";
  std::ofstream(host) << "twelve bytes";
  FILESTATUS3 before, after;
  ASSERT_EQ(DosQueryPathInfo("C:\\DATES.TXT", FIL_STANDARD, &before, sizeof before), NO_ERROR);
  ASSERT_EQ(SetPathAttributes("C:\\DATES.TXT", FILE_HIDDEN), NO_ERROR);
  ASSERT_EQ(DosQueryPathInfo("C:\\DATES.TXT", FIL_STANDARD, &after, sizeof after), NO_ERROR);
  EXPECT_EQ(after.attrFile & (FILE_HIDDEN | FILE_READONLY | FILE_SYSTEM), (ULONG)FILE_HIDDEN);
  EXPECT_EQ(after.cbFile, 12u);
  // Date and time are compared as raw bytes, so a change in any of their bit fields is noticed.
  EXPECT_EQ(memcmp(&before.fdateLastWrite, &after.fdateLastWrite, sizeof after.fdateLastWrite), 0);
  EXPECT_EQ(memcmp(&before.ftimeLastWrite, &after.ftimeLastWrite, sizeof after.ftimeLastWrite), 0);
  SetPathAttributes("C:\\DATES.TXT", 0);
}

}  // namespace
