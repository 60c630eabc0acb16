// Directory searches: wildcards without regard to case, the attribute filter,
// several entries per call, the 16-bit records, and the end of a search.
#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <set>

#include "tests/files_fixture.h"

namespace {

// Fills a temporary drive with seven small files and a directory, marks three files as hidden,
// system and read-only, and checks which names the searches return. Names runs a search to its end
// and gathers a set, so tests compare contents and not the host's directory order. The other tests
// call the search functions directly for packed entries, small buffers and the 16-bit records. The
// expected sets follow from the list in SetUp, so a file added there changes them.
class Find : public TempDrives {
 protected:
  void SetUp() override {
    TempDrives::SetUp();
    for (const char* f : {"a.txt", "B.TXT", "c.dat", "hid.txt", "sys.txt", "noext", "ro.txt"})
      WriteHost(f, f);
    mkdir(Host("SUB").c_str(), 0777);
    ASSERT_EQ(DosSetFileMode("C:\\hid.txt", FILE_HIDDEN, 0), NO_ERROR);
    ASSERT_EQ(DosSetFileMode("C:\\sys.txt", FILE_SYSTEM, 0), NO_ERROR);
    ASSERT_EQ(DosSetFileMode("C:\\ro.txt", FILE_READONLY, 0), NO_ERROR);
  }

  // Every name a search reports, one entry per call.
  std::set<std::string> Names(const char* spec, ULONG attr, APIRET* first = nullptr) {
    std::set<std::string> names;
    HDIR h = HDIR_CREATE;
    FILEFINDBUF3 fb;
    ULONG count = 1;
    APIRET rc = DosFindFirst(spec, &h, attr, &fb, sizeof fb, &count, FIL_STANDARD);
    // Stored before the early return, so that a search that fails at once still reports its code.
    if (first) *first = rc;
    if (rc) return names;
    while (rc == NO_ERROR) {
      EXPECT_EQ(count, 1u);
      names.insert(std::string(fb.achName, fb.cchName));
      // count carries the number wanted in and the number found out, so it is set again before
      // each call.
      count = 1;
      rc = DosFindNext(h, &fb, sizeof fb, &count);
    }
    EXPECT_EQ(rc, (APIRET)ERROR_NO_MORE_FILES);
    EXPECT_EQ(DosFindClose(h), NO_ERROR);
    return names;
  }
};

using S = std::set<std::string>;

}  // namespace

TEST_F(Find, PatternsAndAttributeFilter) {
  const ULONG normal = FILE_NORMAL;
  const ULONG hs = FILE_HIDDEN | FILE_SYSTEM | FILE_READONLY;
  // ro.txt is found under FILE_NORMAL while hid.txt and sys.txt are not: read-only does not hide a
  // file.
  EXPECT_EQ(Names("C:\\*.TXT", normal), (S{"B.TXT", "a.txt", "ro.txt"}));
  // Plain filter bits widen the result: hid.txt and sys.txt join the ordinary files.
  EXPECT_EQ(Names("C:\\*.txt", hs), (S{"B.TXT", "a.txt", "hid.txt", "ro.txt", "sys.txt"}));
  EXPECT_EQ(Names("C:\\?.dat", normal), (S{"c.dat"}));
  // The pattern also matches noext, which has no dot; SUB stays out because the filter lacks
  // FILE_DIRECTORY.
  EXPECT_EQ(Names("C:\\*.*", normal), (S{"B.TXT", "a.txt", "c.dat", "noext", "ro.txt"}));
  EXPECT_EQ(Names("C:\\NOEXT.*", normal), (S{"noext"}));
  // SUB is expected without "." or ".." beside it, as this is the drive's root.
  EXPECT_EQ(Names("C:\\*", FILE_DIRECTORY),
            (S{"B.TXT", "SUB", "a.txt", "c.dat", "noext", "ro.txt"}));
  // The MUST_HAVE bits narrow the result instead, so the ordinary files drop out.
  EXPECT_EQ(Names("C:\\*", MUST_HAVE_DIRECTORY | FILE_DIRECTORY), (S{"SUB"}));
  EXPECT_EQ(Names("C:\\*", MUST_HAVE_HIDDEN | FILE_HIDDEN), (S{"hid.txt"}));
  EXPECT_EQ(Names("C:\\a.TXT", normal), (S{"a.txt"}));

  APIRET rc;
  Names("C:\\*.xyz", normal, &rc);
  // An existing directory without a match gives this code; a missing directory, below, gives a
  // different one.
  EXPECT_EQ(rc, (APIRET)ERROR_NO_MORE_FILES);
  Names("C:\\none\\*", normal, &rc);
  EXPECT_EQ(rc, (APIRET)ERROR_PATH_NOT_FOUND);
  Names("Q:\\*", normal, &rc);
  EXPECT_EQ(rc, (APIRET)ERROR_INVALID_DRIVE);
  EXPECT_EQ(DosFindClose(12345), (APIRET)ERROR_INVALID_HANDLE);
}

TEST_F(Find, SeveralEntriesPerCallAndSmallBuffers) {
  HDIR h = HDIR_CREATE;
  // The bytes are read through a record pointer, hence the alignment.
  alignas(4) BYTE buf[4096];
  ULONG count = 10;
  ASSERT_EQ(DosFindFirst("C:\\*.txt", &h, FILE_NORMAL, buf, sizeof buf, &count, FIL_STANDARD),
            NO_ERROR);
  EXPECT_EQ(count, 3u);
  std::set<std::string> names;
  ULONG off = 0;
  for (ULONG i = 0; i < count; ++i) {
    auto* fb = reinterpret_cast<PFILEFINDBUF3>(buf + off);
    names.insert(std::string(fb->achName, fb->cchName));
    EXPECT_EQ(+fb->cbFile, std::strlen(fb->achName));  // each file holds its own name
    // With three entries, the first two carry a nonzero offset and the last carries 0, which ends
    // the chain.
    EXPECT_EQ(+fb->oNextEntryOffset != 0, i + 1 < count);
    // The offset counts from the current entry, not from the start of the buffer, so it is added
    // up.
    off += fb->oNextEntryOffset;
  }
  EXPECT_EQ(names, (S{"B.TXT", "a.txt", "ro.txt"}));
  DosFindClose(h);
  // Not even one entry fits.
  h = HDIR_CREATE;
  count = 1;
  EXPECT_EQ(DosFindFirst("C:\\*.txt", &h, FILE_NORMAL, buf, 20, &count, FIL_STANDARD),
            (APIRET)ERROR_BUFFER_OVERFLOW);
}

TEST_F(Find, FamilySearchRecords) {
  HDIR h = HDIR_CREATE;
  FILEFINDBUF fb;
  USHORT count = 1;
  ASSERT_EQ(DosFindFirst2("C:\\*.dat", &h, FILE_NORMAL, &fb, sizeof fb, &count, FIL_STANDARD, 0),
            NO_ERROR);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(fb.achName, "c.dat");
  EXPECT_EQ(+fb.cchName, 5);
  EXPECT_EQ(+fb.cbFile, 5u);
  // An odd offset shows that the 16-bit record is packed, with no padding before the name.
  EXPECT_EQ(offsetof(FILEFINDBUF, achName), 23u);
  count = 1;
  EXPECT_EQ(DosFindNext16(h, &fb, sizeof fb, &count), (APIRET16)ERROR_NO_MORE_FILES);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(DosFindClose(h), NO_ERROR);
}
