// Memory files: a source read through the file calls, a sink that counts what
// is written, the open flags, sharing and deletion on them, their EA lists,
// and that none of it reaches the host's drive.
#include <dirent.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/memfiles.h"
#include "os2/errors.h"
#include "tests/ea_lists.h"
#include "tests/files_fixture.h"

namespace {

using namespace os2;

class MemoryFiles : public TempDrives {
 protected:
  void TearDown() override {
    RemoveMemoryFiles();
    // Nothing of a memory file ever shows on the drive.
    DIR* d = opendir(root_.c_str());
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) entries++;
    closedir(d);
    EXPECT_EQ(entries, 0);
    TempDrives::TearDown();
  }
  static APIRET Open(PCSZ name, HFILE* hf, ULONG flags, ULONG mode, PEAOP2 eaop = nullptr) {
    ULONG action = 0;
    return DosOpen(name, hf, &action, 0, FILE_NORMAL, flags, mode, eaop);
  }
  static APIRET Replace(PCSZ name, HFILE* hf) {
    return Open(name, hf, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE);
  }
  static APIRET Write(HFILE hf, const std::string& s) {
    ULONG cb = 0;
    APIRET rc = DosWrite(hf, s.data(), static_cast<ULONG>(s.size()), &cb);
    return rc ? rc : cb == s.size() ? NO_ERROR : ERROR_DISK_FULL;
  }
  static MemorySinkInfo Info(PCSZ name) {
    MemorySinkInfo info{};
    EXPECT_TRUE(QueryMemorySink(name, &info));
    return info;
  }
};

TEST_F(MemoryFiles, SourceReadsAndSeeksLikeAFile) {
  const std::string data = "0123456789abcdef";
  ASSERT_EQ(AddMemorySource("C:\\S.PA_", data.data(), static_cast<ULONG>(data.size())), NO_ERROR);
  HFILE hf = 0;
  // Any case of the name finds it.
  ASSERT_EQ(Open("c:\\s.pa_", &hf, OPEN_ACTION_OPEN_IF_EXISTS,
                 OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE),
            NO_ERROR);
  EXPECT_TRUE(IsMemoryHandle(hf));
  EXPECT_EQ(MemoryHandlesOpen(), 1u);

  struct Step {
    LONG ib;
    ULONG method;
    APIRET rc;
    ULONG pos;        // after the seek
    ULONG cbRead;     // asked for
    std::string got;  // what the read gives
  } steps[] = {
      {0, FILE_BEGIN, NO_ERROR, 0, 4, "0123"},
      {2, FILE_CURRENT, NO_ERROR, 6, 3, "678"},
      {-3, FILE_END, NO_ERROR, 13, 10, "def"},  // short at the end
      {5, FILE_END, NO_ERROR, 21, 4, ""},       // beyond the end: nothing
      {-1, FILE_BEGIN, ERROR_NEGATIVE_SEEK, 0, 0, ""},
      {0, 7, ERROR_INVALID_FUNCTION, 0, 0, ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.ib);
    ULONG pos = 99;
    ASSERT_EQ(DosSetFilePtr(hf, s.ib, s.method, &pos), s.rc);
    if (s.rc) continue;
    EXPECT_EQ(pos, s.pos);
    char buf[16] = {};
    ULONG cb = 99;
    ASSERT_EQ(DosRead(hf, buf, s.cbRead, &cb), NO_ERROR);
    EXPECT_EQ(std::string(buf, cb), s.got);
  }
  FILESTATUS3 fs{};
  ASSERT_EQ(DosQueryFileInfo(hf, FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
  EXPECT_EQ(fs.cbFile, data.size());
  EXPECT_EQ(fs.attrFile, static_cast<ULONG>(FILE_READONLY));
  // A source is read-only: no write, no open for writing, no replacing.
  ULONG cb = 0;
  EXPECT_EQ(DosWrite(hf, "x", 1, &cb), (APIRET)ERROR_ACCESS_DENIED);
  HFILE hf2 = 0;
  EXPECT_EQ(Open("C:\\S.PA_", &hf2, OPEN_ACTION_OPEN_IF_EXISTS,
                 OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE),
            (APIRET)ERROR_ACCESS_DENIED);
  EXPECT_EQ(Replace("C:\\S.PA_", &hf2), (APIRET)ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open("C:\\S.PA_", &hf2, OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                 OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE),
            (APIRET)ERROR_OPEN_FAILED);
  EXPECT_EQ(DosDelete("C:\\S.PA_"), (APIRET)ERROR_ACCESS_DENIED);

  ASSERT_EQ(DosClose(hf), NO_ERROR);
  EXPECT_EQ(MemoryHandlesOpen(), 0u);
  char c;
  EXPECT_EQ(DosRead(hf, &c, 1, &cb), (APIRET)ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosClose(hf), (APIRET)ERROR_INVALID_HANDLE);
}

TEST_F(MemoryFiles, SinkCountsWhatIsWritten) {
  ASSERT_EQ(AddMemorySink("C:\\T", true), NO_ERROR);
  HFILE hf = 0;
  ASSERT_EQ(Replace("C:\\T", &hf), NO_ERROR);
  ASSERT_EQ(Write(hf, "hello, "), NO_ERROR);
  ASSERT_EQ(Write(hf, "world"), NO_ERROR);
  ULONG pos = 0;
  ASSERT_EQ(DosSetFilePtr(hf, 0, FILE_BEGIN, &pos), NO_ERROR);
  ASSERT_EQ(Write(hf, "H"), NO_ERROR);
  MemorySinkInfo info = Info("C:\\T");
  EXPECT_EQ(info.cbFile, 12u);
  EXPECT_EQ(info.cbWritten, 13u);
  EXPECT_EQ(info.ulChecksum, MemoryChecksum(MemoryChecksum(0, "hello, world", 12), "H", 1));
  EXPECT_NE(info.ulChecksum, MemoryChecksum(0, "Hhello, world", 13));  // order counts
  // Nothing is kept to be read back.
  char c;
  ULONG cb = 0;
  EXPECT_EQ(DosRead(hf, &c, 1, &cb), (APIRET)ERROR_ACCESS_DENIED);
  ASSERT_EQ(DosSetFilePtr(hf, 0, FILE_END, &pos), NO_ERROR);
  EXPECT_EQ(pos, 12u);

  // The stamp and attribute as the core's finishing of a target sets them: a
  // zero date leaves the stamp, a bit beyond the four is refused.
  FILESTATUS3 fs{};
  fs.fdateLastWrite.day = 4;
  fs.fdateLastWrite.month = 1;
  fs.fdateLastWrite.year = 47;
  fs.ftimeLastWrite.hours = 10;
  fs.attrFile = FILE_ARCHIVED;
  ASSERT_EQ(DosSetFileInfo(hf, FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
  FILESTATUS3 keep{};
  keep.attrFile = FILE_ARCHIVED | FILE_HIDDEN;
  ASSERT_EQ(DosSetFileInfo(hf, FIL_STANDARD, &keep, sizeof keep), NO_ERROR);
  keep.attrFile = 0x100;
  EXPECT_EQ(DosSetFileInfo(hf, FIL_STANDARD, &keep, sizeof keep), (APIRET)ERROR_INVALID_PARAMETER);
  ASSERT_EQ(DosClose(hf), NO_ERROR);
  info = Info("c:\\t");
  EXPECT_EQ(info.fdateLastWrite.year, 47u);
  EXPECT_EQ(info.ftimeLastWrite.hours, 10u);
  EXPECT_EQ(info.attrFile, static_cast<ULONG>(FILE_ARCHIVED | FILE_HIDDEN));

  // By name, once closed: the attribute, then read-only keeps it from writing
  // and deletion, as for a host file.
  ASSERT_EQ(DosSetFileMode("C:\\T", FILE_READONLY, 0), NO_ERROR);
  EXPECT_EQ(Info("C:\\T").attrFile, static_cast<ULONG>(FILE_READONLY));
  EXPECT_EQ(Replace("C:\\T", &hf), (APIRET)ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosDelete("C:\\T"), (APIRET)ERROR_ACCESS_DENIED);
  ASSERT_EQ(DosSetFileMode("C:\\T", 0, 0), NO_ERROR);

  // Opened again at its end, as the core does for a separate EA block; then
  // replaced: a new file with nothing of the old one.
  ASSERT_EQ(Open("C:\\T", &hf, OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_WRITEONLY), NO_ERROR);
  ASSERT_EQ(DosSetFilePtr(hf, 0, FILE_END, &pos), NO_ERROR);
  ASSERT_EQ(Write(hf, "!"), NO_ERROR);
  ASSERT_EQ(DosClose(hf), NO_ERROR);
  EXPECT_EQ(Info("C:\\T").cbFile, 13u);
  ASSERT_EQ(Replace("C:\\T", &hf), NO_ERROR);
  ASSERT_EQ(DosClose(hf), NO_ERROR);
  info = Info("C:\\T");
  EXPECT_EQ(info.cbFile, 0u);
  EXPECT_EQ(info.cbWritten, 0u);
  EXPECT_EQ(info.attrFile, 0u);
  EXPECT_EQ(info.fdateLastWrite.year, 0u);
}

TEST_F(MemoryFiles, SharingAndDeletion) {
  ASSERT_EQ(AddMemorySink("C:\\T", true), NO_ERROR);
  HFILE hf = 0, hf2 = 0;
  ASSERT_EQ(Replace("C:\\T", &hf), NO_ERROR);  // deny read and write
  EXPECT_EQ(Open("C:\\T", &hf2, OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY),
            (APIRET)ERROR_SHARING_VIOLATION);
  // An open file is neither deleted nor replaced by a new memory file.
  EXPECT_EQ(DosDelete("C:\\T"), (APIRET)ERROR_SHARING_VIOLATION);
  EXPECT_EQ(AddMemorySink("C:\\T", true), (APIRET)ERROR_SHARING_VIOLATION);
  ASSERT_EQ(DosClose(hf), NO_ERROR);
  ASSERT_EQ(Open("C:\\T", &hf, OPEN_ACTION_OPEN_IF_EXISTS,
                 OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE),
            NO_ERROR);
  // Closed slots serve again: the table does not grow.
  ASSERT_EQ(Open("C:\\T", &hf2, OPEN_ACTION_OPEN_IF_EXISTS,
                 OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE),
            NO_ERROR);
  EXPECT_NE(hf, hf2);
  ASSERT_EQ(DosClose(hf), NO_ERROR);
  HFILE hf3 = 0;
  ASSERT_EQ(Open("C:\\T", &hf3, OPEN_ACTION_OPEN_IF_EXISTS,
                 OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE),
            NO_ERROR);
  EXPECT_EQ(hf3, hf);
  ASSERT_EQ(DosClose(hf3), NO_ERROR);
  ASSERT_EQ(DosClose(hf2), NO_ERROR);

  ASSERT_EQ(DosDelete("C:\\T"), NO_ERROR);
  EXPECT_FALSE(QueryMemorySink("C:\\T", nullptr));
  // The name is the drive's again, where there is no such file.
  EXPECT_EQ(DosDelete("C:\\T"), (APIRET)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open("C:\\T", &hf, OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY),
            (APIRET)ERROR_OPEN_FAILED);

  // Forgetting the files closes what is still open.
  ASSERT_EQ(AddMemorySink("C:\\U", true), NO_ERROR);
  ASSERT_EQ(Replace("C:\\U", &hf), NO_ERROR);
  EXPECT_EQ(MemoryHandlesOpen(), 1u);
  RemoveMemoryFiles();
  EXPECT_EQ(MemoryHandlesOpen(), 0u);
  EXPECT_EQ(DosClose(hf), (APIRET)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(QueryMemorySink("C:\\U", nullptr));
}

TEST_F(MemoryFiles, EaListsAreCheckedAndCounted) {
  const std::vector<BYTE> good = Fea2List({{0, "A", "1"}, {0, ".TYPE", "text"}});
  std::vector<BYTE> inconsistent = good;
  inconsistent[0] += 8;  // cbList beyond its entries
  const std::vector<BYTE> badName = Fea2List({{0, "A:B", "1"}});
  const std::vector<BYTE> empty = Fea2List({});
  struct Case {
    const char* what;
    bool keepsEas;
    const std::vector<BYTE>* list;
    APIRET rc;
  } cases[] = {
      {"well formed", true, &good, NO_ERROR},
      {"inconsistent", true, &inconsistent, ERROR_EA_LIST_INCONSISTENT},
      {"invalid name", true, &badName, ERROR_INVALID_EA_NAME},
      {"no EAs on the file system", false, &good, ERROR_EAS_NOT_SUPPORTED},
      {"an empty list without EAs", false, &empty, NO_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(AddMemorySink("C:\\T", c.keepsEas), NO_ERROR);
    HFILE hf = 0;
    ASSERT_EQ(Replace("C:\\T", &hf), NO_ERROR);
    EAOP2 op{};
    op.fpFEA2List = reinterpret_cast<PFEA2LIST>(const_cast<BYTE*>(c.list->data()));
    EXPECT_EQ(DosSetFileInfo(hf, FIL_QUERYEASIZE, &op, sizeof op), c.rc);
    MemorySinkInfo info = Info("C:\\T");
    EXPECT_EQ(info.cEaLists, c.rc ? 0u : 1u);
    EXPECT_EQ(info.cbEaLists, c.rc ? 0u : static_cast<ULONG>(c.list->size()));
    ASSERT_EQ(DosClose(hf), NO_ERROR);

    // The same list given to the open that replaces the file.
    EAOP2 op2{};
    op2.fpFEA2List = op.fpFEA2List;
    ULONG action = 0;
    EXPECT_EQ(DosOpen("C:\\T", &hf, &action, 0, FILE_NORMAL,
                      OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                      OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, &op2),
              c.rc);
    if (c.rc == NO_ERROR) {
      EXPECT_EQ(action, static_cast<ULONG>(FILE_TRUNCATED));
      EXPECT_EQ(Info("C:\\T").cEaLists, 1u);
      ASSERT_EQ(DosClose(hf), NO_ERROR);
    }
  }
}

}  // namespace
