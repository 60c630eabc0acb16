// Platform paths: drive table, separators, case-insensitive lookup, the codes
// for missing drives, directories and files, symbolic links, current
// directory, full names, and the host error table.
#include <fcntl.h>
#include <sys/stat.h>
#include <dirent.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "internal/hostpath.h"
#include "internal/program.h"
#include "tests/files_fixture.h"

using Paths = TempDrives;

TEST_F(Paths, LookupCases) {
  mkdir(Host("Sub").c_str(), 0777);
  mkdir(Host("Sub/Deeper").c_str(), 0777);
  WriteHost("Sub/Deeper/install.in_", "x");
  WriteHost("plain", "x");
  struct Case {
    const char* path;
    APIRET rc;
    const char* host;  // relative to the drive root when rc is 0
  } cases[] = {
      {"C:\\Sub\\Deeper\\install.in_", NO_ERROR, "Sub/Deeper/install.in_"},
      {"C:\\SUB\\DEEPER\\INSTALL.IN_", NO_ERROR, "Sub/Deeper/install.in_"},
      {"c:/sub/deeper/Install.In_", NO_ERROR, "Sub/Deeper/install.in_"},
      {"C:\\sub/deeper\\\\install.in_", NO_ERROR, "Sub/Deeper/install.in_"},
      {"C:\\Sub\\.\\..\\Sub\\Deeper\\install.in_", NO_ERROR, "Sub/Deeper/install.in_"},
      {"C:\\Sub\\Deeper\\missing.txt", ERROR_FILE_NOT_FOUND, nullptr},
      {"C:\\Sub\\Nowhere\\install.in_", ERROR_PATH_NOT_FOUND, nullptr},
      {"C:\\plain\\file", ERROR_PATH_NOT_FOUND, nullptr},  // a file on the way
      {"Q:\\anything", ERROR_INVALID_DRIVE, nullptr},
  };
  for (const auto& c : cases) {
    std::string host;
    APIRET rc = os2::MapPath(c.path, os2::Lookup::Existing, host);
    EXPECT_EQ(rc, c.rc) << c.path;
    if (c.rc == NO_ERROR) {
      EXPECT_EQ(host, Host(c.host)) << c.path;
    }
  }
  // Names that differ only in case: the first in byte order.
  WriteHost("twin.dat", "x");
  WriteHost("Twin.dat", "x");
  WriteHost("TWIN.dat", "x");
  std::string twin;
  ASSERT_EQ(os2::MapPath("C:\\twin.DAT", os2::Lookup::Existing, twin), NO_ERROR);
  EXPECT_EQ(twin, Host("TWIN.dat"));
  // A new name is taken as given; only its directories must exist.
  std::string host;
  ASSERT_EQ(os2::MapPath("C:\\SUB\\NewFile.Txt", os2::Lookup::ForCreate, host), NO_ERROR);
  EXPECT_EQ(host, Host("Sub/NewFile.Txt"));
  EXPECT_EQ(os2::MapPath("C:\\NONE\\NewFile.Txt", os2::Lookup::ForCreate, host),
            (APIRET)ERROR_PATH_NOT_FOUND);
}

// Paths whose names are all there as given resolve in one look at the whole
// path; every other answer is the walk's, name by name. Both ways end alike:
// names in another case, a link to a directory on the way (and ".." after it,
// taken by name), a file or a dangling link where a directory is needed, and a
// new final name that another case of it already holds.
TEST_F(Paths, WholePathAndNameByNameLookupsAgree) {
  mkdir(Host("Tree").c_str(), 0777);
  mkdir(Host("Tree/Leaf").c_str(), 0777);
  WriteHost("Tree/Leaf/Data.Txt", "x");
  WriteHost("Tree/file", "x");
  ASSERT_EQ(symlink("Tree/Leaf", Host("ToLeaf").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Host("Tree/dangling").c_str()), 0);
  struct Case {
    const char* path;
    os2::Lookup how;
    APIRET rc;
    const char* host;  // relative to the drive root when rc is 0
    const char* full;  // the full name, when rc is 0
  } cases[] = {
      {"C:\\Tree\\Leaf\\Data.Txt", os2::Lookup::Existing, NO_ERROR, "Tree/Leaf/Data.Txt",
       "C:\\Tree\\Leaf\\Data.Txt"},
      {"C:\\tree\\leaf\\data.txt", os2::Lookup::Existing, NO_ERROR, "Tree/Leaf/Data.Txt",
       "C:\\Tree\\Leaf\\Data.Txt"},
      {"C:\\Tree\\Leaf\\DATA.TXT", os2::Lookup::ForCreate, NO_ERROR, "Tree/Leaf/Data.Txt",
       "C:\\Tree\\Leaf\\Data.Txt"},
      {"C:\\Tree\\Leaf\\New.Txt", os2::Lookup::ForCreate, NO_ERROR, "Tree/Leaf/New.Txt",
       "C:\\Tree\\Leaf\\New.Txt"},
      {"C:\\Tree\\Leaf\\New.Txt", os2::Lookup::Existing, ERROR_FILE_NOT_FOUND, nullptr, nullptr},
      {"C:\\ToLeaf\\Data.Txt", os2::Lookup::Existing, NO_ERROR, "ToLeaf/Data.Txt",
       "C:\\ToLeaf\\Data.Txt"},
      {"C:\\toleaf\\New.Txt", os2::Lookup::ForCreate, NO_ERROR, "ToLeaf/New.Txt",
       "C:\\ToLeaf\\New.Txt"},
      {"C:\\ToLeaf\\..\\file", os2::Lookup::Existing, ERROR_FILE_NOT_FOUND, nullptr, nullptr},
      {"C:\\ToLeaf\\..\\Tree\\file", os2::Lookup::Existing, NO_ERROR, "Tree/file",
       "C:\\Tree\\file"},
      {"C:\\Tree\\dangling", os2::Lookup::Existing, NO_ERROR, "Tree/dangling",
       "C:\\Tree\\dangling"},
      {"C:\\Tree\\file\\New.Txt", os2::Lookup::ForCreate, ERROR_PATH_NOT_FOUND, nullptr, nullptr},
      {"C:\\Tree\\dangling\\New.Txt", os2::Lookup::ForCreate, ERROR_PATH_NOT_FOUND, nullptr,
       nullptr},
      {"C:\\Tree\\Gone\\New.Txt", os2::Lookup::ForCreate, ERROR_PATH_NOT_FOUND, nullptr, nullptr},
      {"C:\\Tree\\Gone\\Deeper\\New.Txt", os2::Lookup::ForCreate, ERROR_PATH_NOT_FOUND, nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    std::string host, full;
    APIRET rc = os2::MapPathFull(c.path, c.how, host, &full);
    EXPECT_EQ(rc, c.rc) << c.path;
    if (c.rc == NO_ERROR && rc == NO_ERROR) {
      EXPECT_EQ(host, Host(c.host)) << c.path;
      EXPECT_EQ(full, c.full) << c.path;
    }
  }
}

TEST_F(Paths, CallsAnswerTheLookupCodes) {
  mkdir(Host("dir").c_str(), 0777);
  HFILE hf;
  FILESTATUS3 fs;
  EXPECT_EQ(OpenExisting("C:\\dir\\none.txt", &hf, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE),
            (APIRET)ERROR_OPEN_FAILED);
  EXPECT_EQ(OpenExisting("C:\\nodir\\none.txt", &hf, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE),
            (APIRET)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateFile("Z:\\none.txt", &hf), (APIRET)ERROR_INVALID_DRIVE);
  EXPECT_EQ(DosQueryPathInfo("C:\\dir\\none.txt", FIL_STANDARD, &fs, sizeof fs),
            (APIRET)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosDelete("C:\\nodir\\none.txt"), (APIRET)ERROR_PATH_NOT_FOUND);
  for (const char* bad : {"C:\\a*b", "C:\\what?", "C:\\x<y", "C:\\pipe|d", "C:\\q\"t"}) {
    EXPECT_EQ(CreateFile(bad, &hf), (APIRET)ERROR_INVALID_NAME) << bad;
    EXPECT_EQ(DosCreateDir(bad, nullptr), (APIRET)ERROR_INVALID_NAME) << bad;
  }
  std::string longName = "C:\\" + std::string(300, 'a');
  EXPECT_EQ(CreateFile(longName.c_str(), &hf), (APIRET)ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(Paths, EveryCallAnswersMissingDriveDirectoryAndFile) {
  mkdir(Host("dir").c_str(), 0777);
  // Each call on a path: its answer for a missing drive, a missing directory
  // on the way and a missing final name.
  struct Call {
    const char* name;
    std::function<APIRET(const char*)> run;
    APIRET missingFile;
  };
  const Call calls[] = {
      {"DosOpen only if it exists",
       [](const char* p) {
         HFILE hf;
         return OpenExisting(p, &hf, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE);
       },
       ERROR_OPEN_FAILED},
      {"DosOpen2 only if it exists",
       [](const char* p) {
         HFILE hf;
         USHORT action;
         return (APIRET)DosOpen2(p, &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                                 0x0120, nullptr, 0);
       },
       ERROR_OPEN_FAILED},
      {"DosDelete", [](const char* p) { return DosDelete(p); }, ERROR_FILE_NOT_FOUND},
      {"DosDeleteDir", [](const char* p) { return DosDeleteDir(p); }, ERROR_FILE_NOT_FOUND},
      {"DosQFileMode",
       [](const char* p) {
         USHORT a;
         return (APIRET)DosQFileMode(p, &a, 0);
       },
       ERROR_FILE_NOT_FOUND},
      {"DosSetFileMode", [](const char* p) { return (APIRET)DosSetFileMode(p, 0, 0); },
       ERROR_FILE_NOT_FOUND},
      {"DosQueryPathInfo",
       [](const char* p) {
         FILESTATUS3 fs;
         return DosQueryPathInfo(p, FIL_STANDARD, &fs, sizeof fs);
       },
       ERROR_FILE_NOT_FOUND},
      {"DosFindFirst2",
       [](const char* p) {
         HDIR h = HDIR_CREATE;
         FILEFINDBUF fb;
         USHORT n = 1;
         return (APIRET)DosFindFirst2(p, &h, FILE_NORMAL, &fb, sizeof fb, &n, FIL_STANDARD, 0);
       },
       ERROR_NO_MORE_FILES},
  };
  for (const auto& c : calls) {
    EXPECT_EQ(c.run("Q:\\dir\\none"), (APIRET)ERROR_INVALID_DRIVE) << c.name;
    EXPECT_EQ(c.run("C:\\nodir\\none"), (APIRET)ERROR_PATH_NOT_FOUND) << c.name;
    EXPECT_EQ(c.run("C:\\dir\\none"), c.missingFile) << c.name;
  }
}

TEST_F(Paths, SeveralDrivesAndTheWorkingDirectory) {
  mkdir(Host("d").c_str(), 0777);
  mkdir(Host("d/Inner").c_str(), 0777);
  mkdir(Host("e").c_str(), 0777);
  Map("C:=" + root_ + ";D:=" + Host("d") + ",removable;E:=" + Host("e") + ",cdrom,free=1000");
  ASSERT_EQ(os2::DriveTable().size(), 3u);
  EXPECT_EQ(os2::FindDrive('e')->cls, os2::DriveClass::CdRom);
  EXPECT_TRUE(os2::FindDrive('E')->hasFreeCap);
  EXPECT_EQ(os2::FindDrive('E')->freeCap, 1000u);
  EXPECT_EQ(os2::FindDrive('D')->cls, os2::DriveClass::Removable);

  // The longest matching host directory wins: inside D: even though C: holds it.
  ASSERT_EQ(chdir(Host("d/Inner").c_str()), 0);
  ULONG disk = 0, map = 0;
  ASSERT_EQ(DosQueryCurrentDisk(&disk, &map), NO_ERROR);
  EXPECT_EQ(disk, 4u);
  EXPECT_EQ(map, (1u << 2) | (1u << 3) | (1u << 4));
  BYTE dir[CCHMAXPATH];
  ULONG cb = sizeof dir;
  ASSERT_EQ(DosQueryCurrentDir(0, dir, &cb), NO_ERROR);
  EXPECT_STREQ(reinterpret_cast<char*>(dir), "Inner");
  cb = 2;
  EXPECT_EQ(DosQueryCurrentDir(0, dir, &cb), (APIRET)ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(cb, 6u);
  cb = sizeof dir;
  ASSERT_EQ(DosQueryCurrentDir(3, dir, &cb), NO_ERROR);  // C: is at its root
  EXPECT_STREQ(reinterpret_cast<char*>(dir), "");

  // Relative names resolve against the working directory.
  WriteHost("d/Inner/rel.txt", "x");
  char full[CCHMAXPATH];
  ASSERT_EQ(DosQueryPathInfo("REL.TXT", FIL_QUERYFULLNAME, full, sizeof full), NO_ERROR);
  EXPECT_STREQ(full, "D:\\Inner\\rel.txt");
  ASSERT_EQ(DosQueryPathInfo("..\\inner\\New.dat", FIL_QUERYFULLNAME, full, sizeof full), NO_ERROR);
  EXPECT_STREQ(full, "D:\\Inner\\New.dat");
  EXPECT_EQ(os2::PlatformPathOf(Host("d/Inner/rel.txt")), "D:\\Inner\\rel.txt");
  EXPECT_EQ(os2::PlatformPathOf(Host("e")), "E:\\");
  EXPECT_EQ(os2::PlatformPathOf("/elsewhere/file"), "");
}

TEST_F(Paths, DriveTableEntries) {
  // Entries that cannot be read are dropped one by one; the rest stand.
  Map("c:=" + root_ + ",FLOPPY;D:=" + root_ + ",cdrum;E:=" + root_ + ",free=12x;F:=relative;" +
      "G:=" + root_ + ",free=-1;H=" + root_ + ";I:=" + root_ + ",remote,free=77;C:=/;J:=" + root_ +
      ",");
  std::string letters;
  for (const auto& d : os2::DriveTable()) letters += d.letter;
  EXPECT_EQ(letters, "CIJ");  // the first C: wins
  EXPECT_EQ(os2::FindDrive('C')->cls, os2::DriveClass::Floppy);
  EXPECT_EQ(os2::FindDrive('C')->hostDir, root_);
  EXPECT_EQ(os2::FindDrive('I')->cls, os2::DriveClass::Remote);
  EXPECT_EQ(os2::FindDrive('I')->freeCap, 77u);
  EXPECT_EQ(os2::FindDrive('J')->cls, os2::DriveClass::Fixed);
  EXPECT_FALSE(os2::FindDrive('J')->hasFreeCap);
}

TEST_F(Paths, WithoutTableTheRootIsDriveC) {
  unsetenv("OS2_DRIVES");
  ASSERT_EQ(os2::DriveTable().size(), 1u);
  EXPECT_EQ(os2::DriveTable()[0].letter, 'C');
  EXPECT_EQ(os2::DriveTable()[0].hostDir, "/");
  std::string host;
  ASSERT_EQ(os2::MapPath("C:\\TMP", os2::Lookup::Existing, host), NO_ERROR);
  EXPECT_EQ(host, "/tmp");
}

TEST_F(Paths, FinalSymbolicLinkIsNeverFollowedWhenWriting) {
  WriteHost("victim.txt", "precious");
  ASSERT_EQ(symlink(Host("victim.txt").c_str(), Host("link.txt").c_str()), 0);
  ASSERT_EQ(symlink(Host("absent.txt").c_str(), Host("dangling.txt").c_str()), 0);
  HFILE hf;
  // Replacing the link replaces the link, not the file it names.
  ASSERT_EQ(CreateFile("C:\\LINK.TXT", &hf), NO_ERROR);
  ULONG n;
  DosWrite(hf, "new", 3, &n);
  DosClose(hf);
  EXPECT_EQ(ReadHost("victim.txt"), "precious");
  struct stat st;
  ASSERT_EQ(lstat(Host("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Creating through a dangling link does not create its target.
  ASSERT_EQ(CreateFile("C:\\dangling.txt", &hf), NO_ERROR);
  DosClose(hf);
  EXPECT_FALSE(HostExists("absent.txt"));
  // Deleting a link removes the link only.
  ASSERT_EQ(symlink(Host("victim.txt").c_str(), Host("link2").c_str()), 0);
  ASSERT_EQ(DosDelete("C:\\link2"), NO_ERROR);
  EXPECT_FALSE(HostExists("link2"));
  EXPECT_EQ(ReadHost("victim.txt"), "precious");
  // Opening an existing file through a link for reading is allowed.
  ASSERT_EQ(symlink(Host("victim.txt").c_str(), Host("reader").c_str()), 0);
  ASSERT_EQ(OpenExisting("C:\\reader", &hf, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE), NO_ERROR);
  char buf[16] = {};
  DosRead(hf, buf, sizeof buf, &n);
  DosClose(hf);
  EXPECT_STREQ(buf, "precious");
}

// What a host object is, as far as a change could reach it.
std::string Snapshot(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  std::string s = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                  std::to_string(st.st_mtim.tv_nsec) + " ";
  if (S_ISREG(st.st_mode)) {
    std::ifstream in(path, std::ios::binary);
    s += std::string(std::istreambuf_iterator<char>(in), {});
  } else if (S_ISDIR(st.st_mode)) {
    DIR* d = opendir(path.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) s += std::string(" ") + e->d_name;
    if (d) closedir(d);
  }
  char names[1024];
  ssize_t n = listxattr(path.c_str(), names, sizeof names);
  for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
    char value[256];
    ssize_t v = getxattr(path.c_str(), names + i, value, sizeof value);
    s += std::string(" [") + (names + i) + "=" + std::string(value, v > 0 ? v : 0) + "]";
  }
  return s;
}

TEST_F(Paths, NoChangeByNameReachesBehindALink) {
  // The link targets: a read-only file with an attribute and an old date, and
  // a directory holding a file.
  WriteHost("victim.txt", "precious");
  setxattr(Host("victim.txt").c_str(), "user.KEEP", "v", 1, 0);
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, Host("victim.txt").c_str(), old, 0);
  chmod(Host("victim.txt").c_str(), 0444);
  mkdir(Host("vdir").c_str(), 0755);
  WriteHost("vdir/inside.txt", "inside");
  const std::string before = Snapshot(Host("victim.txt")) + Snapshot(Host("vdir"));

  std::vector<BYTE> ea(4 + 8 + 4 + 1);
  ULONG cbList = static_cast<ULONG>(ea.size());
  std::memcpy(ea.data(), &cbList, 4);
  ea[9] = 3;   // cbName
  ea[10] = 1;  // cbValue
  std::memcpy(ea.data() + 12, "NEW\0x", 5);
  auto setStandard = [](PCSZ name, ULONG attr, ULONG options) {
    FILESTATUS3 fs;
    APIRET rc = DosQueryPathInfo(name, FIL_STANDARD, &fs, sizeof fs);  // reads the target
    if (rc) return rc;
    fs.attrFile = attr;
    fs.fdateLastWrite = FDATE{1, 1, 40};
    return DosSetPathInfo(name, FIL_STANDARD, &fs, sizeof fs, options);
  };
  struct Case {
    const char* what;
    const char* link;  // the host name of the link, to "victim.txt" or "vdir"
    const char* target;
    std::function<APIRET()> call;
    APIRET rc;
    bool linkGone;
  } cases[] = {
      {"set mode", "l1", "victim.txt", [] { return (APIRET)DosSetFileMode("C:\\L1", FILE_NORMAL, 0); },
       ERROR_ACCESS_DENIED, false},
      {"set status", "l2", "victim.txt", [&] { return setStandard("C:\\l2", FILE_HIDDEN, 0); },
       ERROR_ACCESS_DENIED, false},
      {"set status, write-through", "l3", "victim.txt",
       [&] { return setStandard("C:\\l3", FILE_NORMAL, DSPI_WRTTHRU); }, ERROR_ACCESS_DENIED, false},
      {"set extended attributes", "l4", "victim.txt",
       [&] {
         EAOP2 op{nullptr, reinterpret_cast<PFEA2LIST>(ea.data()), 0};
         return DosSetPathInfo("C:\\l4", FIL_QUERYEASIZE, &op, sizeof op, 0);
       },
       ERROR_ACCESS_DENIED, false},
      {"set mode of a directory link", "d1", "vdir",
       [] { return (APIRET)DosSetFileMode("C:\\d1", FILE_READONLY, 0); }, ERROR_ACCESS_DENIED, false},
      {"delete", "l5", "victim.txt", [] { return DosDelete("C:\\l5"); }, NO_ERROR, true},
      {"create a directory", "d2", "vdir", [] { return DosCreateDir("C:\\d2", nullptr); },
       ERROR_ACCESS_DENIED, false},
      {"delete a directory", "d3", "vdir", [] { return DosDeleteDir("C:\\d3"); },
       ERROR_PATH_NOT_FOUND, false},
      {"delete through a directory link", "d4", "vdir", [] { return DosDelete("C:\\d4"); },
       NO_ERROR, true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(symlink(Host(c.target).c_str(), Host(c.link).c_str()), 0) << c.what;
    EXPECT_EQ(c.call(), c.rc) << c.what;
    EXPECT_EQ(Snapshot(Host("victim.txt")) + Snapshot(Host("vdir")), before) << c.what;
    struct stat st;
    EXPECT_EQ(lstat(Host(c.link).c_str(), &st) != 0, c.linkGone) << c.what;
  }
  // The same calls on the real objects do change them: the refusals above are
  // the links', not the calls' own.
  EXPECT_EQ(DosSetFileMode("C:\\victim.txt", FILE_NORMAL, 0), NO_ERROR);
  EXPECT_EQ(setStandard("C:\\victim.txt", FILE_HIDDEN, DSPI_WRTTHRU), NO_ERROR);
  EXPECT_NE(Snapshot(Host("victim.txt")) + Snapshot(Host("vdir")), before);
}

TEST_F(Paths, NamesWithoutRegardToCaseFollowEveryChange) {
  // Made through the layer: found at once in any case, the first in byte
  // order of names that differ only in case, and gone once deleted.
  HFILE hf;
  for (const char* name : {"C:\\Alpha.TXT", "C:\\beta.txt"}) {
    std::string host;
    ASSERT_EQ(os2::MapPath(name, os2::Lookup::ForCreate, host), NO_ERROR);  // a miss lists the directory
    ASSERT_EQ(CreateFile(name, &hf), NO_ERROR) << name;
    DosClose(hf);
  }
  std::string host;
  EXPECT_EQ(os2::MapPath("C:\\ALPHA.txt", os2::Lookup::Existing, host), NO_ERROR);
  EXPECT_EQ(host, Host("Alpha.TXT"));
  ASSERT_EQ(CreateFile("C:\\BETA.TXT", &hf), NO_ERROR);  // opens beta.txt
  DosClose(hf);
  EXPECT_FALSE(HostExists("BETA.TXT"));
  ASSERT_EQ(DosDelete("C:\\Beta.Txt"), NO_ERROR);
  EXPECT_EQ(os2::MapPath("C:\\BETA.TXT", os2::Lookup::Existing, host), (APIRET)ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(DosCreateDir("C:\\Sub", nullptr), NO_ERROR);
  EXPECT_EQ(os2::MapPath("C:\\SUB", os2::Lookup::Existing, host), NO_ERROR);
  EXPECT_EQ(DosDeleteDir("C:\\sub"), NO_ERROR);
  EXPECT_EQ(os2::MapPath("C:\\SUB", os2::Lookup::Existing, host), (APIRET)ERROR_FILE_NOT_FOUND);

  // Made or removed by someone else once the host's clock has moved on: the
  // directory's new time says so.
  struct Case {
    std::function<void()> change;
    const char* lookup;
    APIRET rc;
    const char* found;
  } cases[] = {
      {[&] { WriteHost("Gamma.Dat", "x"); }, "C:\\GAMMA.DAT", NO_ERROR, "Gamma.Dat"},
      {[&] { WriteHost("ALPHA.TXT", "x"); }, "C:\\alpha.txt", NO_ERROR, "ALPHA.TXT"},  // now first
      {[&] { unlink(Host("Gamma.Dat").c_str()); }, "C:\\gamma.dat", ERROR_FILE_NOT_FOUND, nullptr},
  };
  for (const auto& k : cases) {
    DosSleep(30);  // several ticks of the host's clock
    k.change();
    EXPECT_EQ(os2::MapPath(k.lookup, os2::Lookup::Existing, host), k.rc) << k.lookup;
    if (k.found) {
      EXPECT_EQ(host, Host(k.found)) << k.lookup;
    }
  }
}

// A file made through the layer right after its name was looked for begins
// from the directory's status that the lookup took: whatever someone else
// changed before that lookup is in the index as well as the new file, in the
// directory the file was made in and in no other.
TEST_F(Paths, AFileMadeAfterItsLookupKeepsOthersNames) {
  mkdir(Host("Sub").c_str(), 0777);
  std::string host;
  for (const char* dir : {"C:\\Sub\\", "C:\\"}) {
    ASSERT_EQ(os2::MapPath((std::string(dir) + "nothing").c_str(), os2::Lookup::ForCreate, host),
              NO_ERROR);  // lists the directory
  }
  struct Case {
    const char* other;  // made by someone else, host name
    const char* made;   // then through the layer
    const char* lookOther;
    const char* lookMade;
  } cases[] = {
      {"Sub/Other.Txt", "C:\\Sub\\made.txt", "C:\\SUB\\OTHER.TXT", "C:\\sub\\MADE.TXT"},
      {"Root.Txt", "C:\\Sub\\second.txt", "C:\\ROOT.TXT", "C:\\SUB\\SECOND.TXT"},
      {"Sub/Third.Txt", "C:\\fourth.txt", "C:\\sub\\third.txt", "C:\\FOURTH.TXT"},
      {"Sub/Fifth.Txt", "C:\\Sub\\Sixth.txt", "C:\\SUB\\FIFTH.TXT", "C:\\SUB\\SIXTH.TXT"},
  };
  for (const auto& k : cases) {
    DosSleep(30);  // several ticks of the host's clock
    WriteHost(k.other, "x");
    HFILE hf;
    ASSERT_EQ(CreateFile(k.made, &hf), NO_ERROR) << k.made;
    DosClose(hf);
    EXPECT_EQ(os2::MapPath(k.lookOther, os2::Lookup::Existing, host), NO_ERROR) << k.lookOther;
    EXPECT_EQ(host, Host(k.other)) << k.lookOther;
    EXPECT_EQ(os2::MapPath(k.lookMade, os2::Lookup::Existing, host), NO_ERROR) << k.lookMade;
  }
}

TEST_F(Paths, DoubleByteNamesKeepTheirTrailBytes) {
  // Under code page 932 the bytes 95 5C are one character: its trail byte is no
  // separator; 95 41 and 95 61 are two characters that no folding makes one.
  // The host keeps the code page's bytes here (raw); test_hostnames.cpp has the
  // same names in the host's character set.
  setenv("OS2_HOSTCHARSET", "raw", 1);
  setenv("OS2_CODEPAGE", "932", 1);
  const std::string dir = "\x95\x5C", upper = "\x95\x41.TXT", lower = "\x95\x61.txt";
  mkdir(Host(dir).c_str(), 0755);
  WriteHost(dir + "/" + upper, "x");
  std::string host;
  EXPECT_EQ(os2::MapPath(("C:\\" + dir + "\\" + upper).c_str(), os2::Lookup::Existing, host), NO_ERROR);
  EXPECT_EQ(host, Host(dir + "/" + upper));
  EXPECT_EQ(os2::MapPath(("C:\\" + dir + "\\" + lower).c_str(), os2::Lookup::Existing, host),
            (APIRET)ERROR_FILE_NOT_FOUND);
  struct Case {
    std::string spec;
    bool found;
  } cases[] = {
      {"C:\\" + dir + "\\*.txt", true},
      {"C:\\" + dir + "\\?.TXT", true},            // one character, two bytes
      {"C:\\" + dir + "\\\x95?.TXT", false},        // a trail byte is no wildcard
      {"C:\\" + dir + "\\\x95\x61.TXT", false},     // nor a letter to fold
  };
  for (const auto& k : cases) {
    HDIR hdir = HDIR_CREATE;
    FILEFINDBUF3 ffb;
    ULONG c = 1;
    APIRET rc = DosFindFirst(k.spec.c_str(), &hdir, FILE_NORMAL, &ffb, sizeof ffb, &c, FIL_STANDARD);
    EXPECT_EQ(rc == NO_ERROR, k.found) << k.spec << " " << rc;
    if (rc == NO_ERROR) {
      EXPECT_EQ(std::string(ffb.achName), upper);
      DosFindClose(hdir);
    }
  }
  // Under 850 the same bytes are single characters: 5C separates, 41 folds,
  // and so do the national letters, by the country's case map.
  setenv("OS2_CODEPAGE", "850", 1);
  EXPECT_EQ(os2::MapPath(("C:\\" + dir + "\\" + upper).c_str(), os2::Lookup::Existing, host),
            (APIRET)ERROR_PATH_NOT_FOUND);
  WriteHost("CAF\x90.TXT", "x");
  EXPECT_EQ(os2::MapPath("C:\\caf\x82.txt", os2::Lookup::Existing, host), NO_ERROR);
  EXPECT_EQ(host, Host("CAF\x90.TXT"));
  HDIR hdir = HDIR_CREATE;
  FILEFINDBUF3 ffb;
  ULONG c = 1;
  ASSERT_EQ(DosFindFirst("C:\\caf\x82.*", &hdir, FILE_NORMAL, &ffb, sizeof ffb, &c, FIL_STANDARD), NO_ERROR);
  EXPECT_STREQ(ffb.achName, "CAF\x90.TXT");
  DosFindClose(hdir);
  unsetenv("OS2_CODEPAGE");
  unsetenv("OS2_HOSTCHARSET");
}

TEST(ErrorTable, HostErrorsMapToPlatformCodes) {
  struct {
    int err;
    APIRET rc;
  } cases[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND},   {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},    {EPERM, ERROR_ACCESS_DENIED},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES}, {EBADF, ERROR_INVALID_HANDLE},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY}, {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},        {EEXIST, ERROR_FILE_EXISTS},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY}, {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {ENOTSUP, ERROR_EAS_NOT_SUPPORTED}, {EOPNOTSUPP, ERROR_EAS_NOT_SUPPORTED},
      {EIO, ERROR_GEN_FAILURE},         {EROFS, ERROR_WRITE_PROTECT},
      {EBUSY, ERROR_SHARING_VIOLATION}, {ETXTBSY, ERROR_SHARING_VIOLATION},
      {EINVAL, ERROR_INVALID_PARAMETER}, {12345, ERROR_GEN_FAILURE},
  };
  for (const auto& c : cases) EXPECT_EQ(os2::ErrorFromErrno(c.err), c.rc) << c.err;
}

TEST(ProgramPath, ArgumentZeroIsThePlatformPathOfTheExecutable) {
  // Without OS2_DRIVES at start-up the table is C:=/, so the executable is
  // C:\ followed by its host path.
  if (getenv("OS2_DRIVES")) GTEST_SKIP() << "started with a drive table of its own";
  char host[4096];
  ssize_t n = readlink("/proc/self/exe", host, sizeof host - 1);
  ASSERT_GT(n, 0);
  host[n] = 0;
  std::string want = "C:";
  for (char* p = host; *p; ++p) want += *p == '/' ? '\\' : *p;
  EXPECT_EQ(std::string(os2::ProgramPath()), want);
  // main received the same text as argument 0 (GoogleTest keeps what main got).
  EXPECT_EQ(::testing::internal::GetArgvs().at(0), want);
}

namespace {
// Started again with OS2_TEST_ARG0_TO=FILE, this program writes what it
// received as its own path and argument 0 to FILE, and ends before any test.
class ReportArgumentZero : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* to = std::getenv("OS2_TEST_ARG0_TO");
    if (!to) return;
    std::ofstream(to) << os2::ProgramPath() << "\n" << ::testing::internal::GetArgvs().at(0);
    _exit(0);
  }
};
[[maybe_unused]] ::testing::Environment* const g_reportArgumentZero =
    ::testing::AddGlobalTestEnvironment(new ReportArgumentZero);
}  // namespace

TEST_F(Paths, ArgumentZeroUnderAnyDriveTable) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string host(exe);
  std::string dir = host.substr(0, host.rfind('/'));
  std::string name = host.substr(host.rfind('/') + 1);
  struct {
    std::string drives;
    std::string want;
  } cases[] = {
      {"X:=" + dir, "X:\\" + name},           // the program's own folder as a drive
      {"C:=" + root_, host},                   // outside every drive: its host path
  };
  std::string report = Host("arg0.txt");
  for (const auto& c : cases) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("OS2_DRIVES", c.drives.c_str(), 1);
      setenv("OS2_TEST_ARG0_TO", report.c_str(), 1);
      // A bare name, as a shell gives one found on its PATH.
      char* argv[] = {const_cast<char*>("bare-name"), nullptr};
      execv(exe, argv);
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.drives;
    std::string got = ReadHost("arg0.txt");
    EXPECT_EQ(got, c.want + "\n" + c.want) << c.drives;
    unlink(report.c_str());
  }
}
