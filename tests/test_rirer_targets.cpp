// RIRER end to end: target files and extended attributes. Members and plain
// files with EAs, date, time and attributes; file systems without EAs (a ramfs)
// and a full disk (a small tmpfs), both mounted when the test may mount.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/rirer_support.h"

namespace {

using namespace rirer_test;

// Runs the RIRER program on files in a scratch directory and compares its exit code, messages and
// resulting target files with fixed expectations. A test builds its sources, as plain files or
// packed through PackMembers or MKPACKED, and then starts RIRER with drive letters mapped onto
// directories below root. The fixture's hostEas and mounts carry the state between these steps:
// tests that depend on source attributes skip when the host drops them, and those that need a
// special target call Mount first and skip when it refuses.
const char k282[] = "SYS0282: The destination file system does not support extended attributes.\n";
// The warning: the file is still written, without its attributes. k282 goes with a refusal, after
// which no new target file exists.
const char k284[] =
    "SYS0284: The extended attributes for the file or directory\n"
    "were discarded because the target file system does not\n"
    "support extended attributes.\n";
const char k112[] = "SYS0112: There is not enough space on the disk.\n";

// Takes the value by its length, so NUL bytes inside it are stored too. A failed ASSERT in this
// void helper leaves just the helper; the calling test is marked as failed but runs on.
void SetEa(const std::string& path, const char* name, const std::string& value) {
  ASSERT_EQ(setxattr(path.c_str(), name, value.data(), value.size(), 0), 0) << path << " " << name;
}

// Returns the names in the user namespace, sorted so that whole lists can be compared whatever
// order the file system reports. When listxattr fails, n is -1, the loop does not run and the
// result is empty.
std::vector<std::string> UserEas(const std::string& path) {
  char buf[4096];
  ssize_t n = listxattr(path.c_str(), buf, sizeof buf);
  std::vector<std::string> names;
  // The names lie end to end, each closed by a NUL. With "user.X" and "user.COMMENT" i goes from 0
  // to 7 to 20, which equals n and ends the loop.
  for (ssize_t i = 0; i < n;) {
    std::string s(buf + i);
    i += static_cast<ssize_t>(s.size()) + 1;
    if (s.rfind("user.", 0) == 0) names.push_back(s);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void SetMTime(const std::string& path, time_t t) {
  struct utimbuf u = {t, t};
  ASSERT_EQ(utime(path.c_str(), &u), 0);
}

class RirerTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeScratchDir("tgt");
    ASSERT_FALSE(root.empty());
    // "/noea" and "/full" are ordinary directories at this point; they differ from the others once
    // Mount has put a file system on them.
    for (const char* d : {"/src", "/WORK", "/noea", "/full"}) mkdir((root + d).c_str(), 0755);
    hostEas = HostKeepsEas(root + "/src");
  }
  void TearDown() override {
    // The mounts have to go first, because a directory that is still a mount point cannot be
    // removed. MNT_DETACH takes a file system off the tree even while something uses it.
    for (const auto& m : mounts) umount2(m.c_str(), MNT_DETACH);
    RemoveTree(root);
  }
  // Mounts a file system of the given type on root/dir, or tells why not.
  bool Mount(const char* dir, const char* type, const char* opts, std::string* why) {
    std::string at = root + dir;
    // Lacking root is told through why and not as a failure, so the caller can skip the test.
    if (geteuid() != 0) {
      *why = "mounting a test file system needs root";
      return false;
    }
    if (mount(type, at.c_str(), type, 0, opts) != 0) {
      *why = std::string("cannot mount ") + type + ": " + strerror(errno);
      return false;
    }
    // Noted after a successful mount, so TearDown unmounts just what was really mounted.
    mounts.push_back(at);
    return true;
  }
  RunResult Rir(const std::vector<std::string>& args) {
    // C: is root itself, so C:\WORK means root/WORK, while E: and F: lead to the two mount points.
    // TZ=UTC keeps the expected times independent of the machine's zone.
    return RunProgram(BinPath("RIRER"), args, root,
                      {"OS2_DRIVES=C:=" + root + ";E:=" + root + "/noea;F:=" + root + "/full",
                       "TZ=UTC"});
  }
  // Runs the packer inside root/src, so the output and the inputs are named relative to that
  // directory.
  void Pack(const std::string& out, const std::vector<std::string>& inputs) {
    std::vector<std::string> args{out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    RunResult r = RunProgram(BinPath("MKPACKED"), args, root + "/src", {"TZ=UTC"});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  std::string root;
  bool hostEas = false;
  std::vector<std::string> mounts;
};

TEST_F(RirerTargets, MembersAndPlainFilesKeepEverything) {
  if (!hostEas) GTEST_SKIP() << "the scratch file system keeps no user extended attributes";
  std::string a = root + "/src/a.txt", b = root + "/src/b.dat", p = root + "/src/plain.txt";
  WriteFile(a, "member with attributes\n");
  // 70000 bytes are more than a 16-bit length can count, so the content reaches past 64 KiB.
  WriteFile(b, std::string(70000, 'q'));
  WriteFile(p, "plain with attributes\n");
  SetEa(a, "user.X", "Y");
  // The length is given because a plain literal would end at the NUL: three letters, the NUL and
  // three letters make 7.
  SetEa(a, "user.COMMENT", std::string("bin\0ary", 7));
  SetEa(p, "user.X", "plain value");
  SetEa(p, "user.os2:critical", std::string("X\0", 2));  // the layer's mark of critical EAs
  // The mark names the attribute without its "user." prefix and closes it with a NUL, hence 7 + 1
  // = 8 bytes.
  SetEa(a, "user.os2:critical", std::string("COMMENT\0", 8));
  SetEa(b, "user.os2:attr", std::string(1, '\x20'));  // archived
  SetMTime(a, 1700000000);  // 2023-11-14 22:13:20 UTC
  SetMTime(b, 1600000001);  // odd second: kept to two seconds
  SetMTime(p, 1500000000);
  // Comes after the SetEa calls, since without root a file lacking write permission takes no user
  // attributes, and before Pack, so that the packer meets the read-only state.
  chmod(a.c_str(), 0444);
  Pack("X.PA_", {"a.txt", "b.dat"});

  RunResult r = Rir({"C:\\src\\X.PA_", "C:\\WORK"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string wa = root + "/WORK/a.txt", wb = root + "/WORK/b.dat";
  EXPECT_EQ(ReadFile(wa), ReadFile(a));
  EXPECT_EQ(ReadFile(wb), ReadFile(b));
  EXPECT_EQ(GetEa(wa, "user.X"), "Y");
  EXPECT_EQ(GetEa(wa, "user.COMMENT"), std::string("bin\0ary", 7));
  EXPECT_EQ(GetEa(wa, "user.os2:critical"), std::string("COMMENT\0", 8));
  // Comparing the whole list also catches attributes that were added. Byte order puts "COMMENT"
  // before "X", and capitals before "os2".
  EXPECT_EQ(UserEas(wa), (std::vector<std::string>{"user.COMMENT", "user.X",
                                                   "user.os2:critical"}));  // no probe "@"
  EXPECT_EQ(MTime(wa), 1700000000);
  EXPECT_EQ(MTime(wb), 1600000000);
  struct stat st;
  ASSERT_EQ(stat(wa.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);  // read-only
  EXPECT_EQ(GetEa(wb, "user.os2:attr"), std::string(1, '\x20'));

  // The same checks for a file that is not packed; the counts at the end tell the two paths apart,
  // with 1 copied and 0 unpacked.
  r = Rir({"C:\\src\\plain.txt", "C:\\WORK"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string wp = root + "/WORK/plain.txt";
  EXPECT_EQ(ReadFile(wp), ReadFile(p));
  EXPECT_EQ(GetEa(wp, "user.X"), "plain value");
  EXPECT_EQ(GetEa(wp, "user.os2:critical"), std::string("X\0", 2));
  EXPECT_EQ(UserEas(wp), (std::vector<std::string>{"user.X", "user.os2:critical"}));
  EXPECT_EQ(MTime(wp), 1500000000);
  EXPECT_NE(r.out.find("       1 file(s) copied.\n       0 file(s) unpacked.\n"), std::string::npos);
}

TEST_F(RirerTargets, MembersOntoAFileSystemWithoutEas) {
  std::string why;
  if (!Mount("/noea", "ramfs", "", &why)) GTEST_SKIP() << why;
  Member m1, m2, m3;
  m1.name = "ONE.DAT";
  m1.data = "first";
  m1.eas = {{"X", "1"}};
  m2.name = "TWO.DAT";
  m2.data = "second, critical";
  m2.eas = {{"NEED", "2"}};
  m2.criticalEas = true;
  m3.name = "THREE.DAT";
  m3.data = "third";
  m3.eas = {{"X", "3"}};
  WriteFile(root + "/src/E.PA_", PackMembers({m1, m2, m3}));
  RunResult r = Rir({"C:\\src\\E.PA_", "E:\\"});
  EXPECT_EQ(r.code, 2) << r.err;
  // The messages follow the packed order: ONE.DAT warns, TWO.DAT is refused, THREE.DAT warns. The
  // refusal sets level 2 yet does not stop the member after it.
  EXPECT_EQ(r.err, std::string(k284) + k282 + k284);
  EXPECT_EQ(ReadFile(root + "/noea/ONE.DAT"), "first");
  EXPECT_FALSE(Exists(root + "/noea/TWO.DAT"));
  EXPECT_EQ(ReadFile(root + "/noea/THREE.DAT"), "third");
  EXPECT_NE(r.out.find("       2 file(s) unpacked.\n"), std::string::npos) << r.out;

  // a refused member leaves a file of the same name as it was, whether the
  // probe or the decision after it refuses
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "critical member first" : "critical member second");
    // Both targets are reset in each pass: TWO.DAT gets content that a wrong overwrite would
    // change, and ONE.DAT is removed so that finding it proves this pass unpacked it.
    WriteFile(root + "/noea/TWO.DAT", "older file");
    unlink((root + "/noea/ONE.DAT").c_str());
    WriteFile(root + "/src/C.PA_", first ? PackMembers({m2, m1}) : PackMembers({m1, m2}));
    r = Rir({"C:\\src\\C.PA_", "E:\\"});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(ReadFile(root + "/noea/TWO.DAT"), "older file");
    EXPECT_EQ(ReadFile(root + "/noea/ONE.DAT"), "first");
  }

  // a member without EAs needs no decision, unless "/F" asks for the probe
  Member plain;
  plain.name = "NOEA.DAT";
  plain.data = "no attributes";
  WriteFile(root + "/src/N.PA_", PackMembers({plain}));
  r = Rir({"C:\\src\\N.PA_", "E:\\", "/F"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(root + "/noea/NOEA.DAT"), "no attributes");
}

// Onto a file system without EAs, an EA-only member reached by "/N:" in the
// middle of a file fares as one that starts the file: an empty file with its
// date and time, the warning, one member counted.
TEST_F(RirerTargets, EaOnlyMemberInTheMiddleOntoAFileSystemWithoutEas) {
  std::string why;
  if (!Mount("/noea", "ramfs", "", &why)) GTEST_SKIP() << why;
  Member a, e, b;
  a.name = "A.DAT";
  a.data = "before";
  e.name = "E.DAT";
  e.eas = {{"K", "v"}};
  // The date holds years since 1980, month and day in 7, 4 and 5 bits: 0x5864 gives 44, 3 and 4.
  // The time holds hour, minute and half the seconds in 5, 6 and 5 bits: 0x28C4 gives 5, 6 and 4,
  // so 8 seconds. Read as UTC, that is the 1709528768 expected below.
  e.date = 0x5864;  // 2024-03-04 05:06:08
  e.time = 0x28C4;
  b.name = "B.DAT";
  b.data = "after";
  WriteFile(root + "/src/FIRST.PA_", PackMembers({e, a}));
  WriteFile(root + "/src/MID.PA_", PackMembers({a, e, b}));
  for (const char* f : {"FIRST.PA_", "MID.PA_"}) {
    SCOPED_TRACE(f);
    // Without this the second pass could find the file left by the first.
    unlink((root + "/noea/E.DAT").c_str());
    RunResult r = Rir({std::string("C:\\src\\") + f, "E:\\", "/N:e.dat"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, k284);
    // Drops the first output line, so that one expected text serves both packed files. Should
    // there be no newline, npos + 1 wraps to 0 and the whole output is compared.
    std::string out = r.out.substr(r.out.find('\n') + 1);
    EXPECT_EQ(out, "- E:\\E.DAT\n       0 file(s) copied.\n       1 file(s) unpacked.\n");
    EXPECT_EQ(ReadFile(root + "/noea/E.DAT"), "");
    EXPECT_EQ(MTime(root + "/noea/E.DAT"), 1709528768);
    // E.DAT alone shows that the neighbouring members were not unpacked and that no helper file
    // stayed behind.
    EXPECT_EQ(ListDir(root + "/noea"), std::vector<std::string>{"E.DAT"});
  }
}

// In standard-input mode each command asks its own target about EAs: one
// onto a file system without them and one onto a file system with them, in
// either order.
TEST_F(RirerTargets, EachStdinCommandProbesItsOwnTarget) {
  if (!hostEas) GTEST_SKIP() << "the scratch file system keeps no user extended attributes";
  std::string why;
  if (!Mount("/noea", "ramfs", "", &why)) GTEST_SKIP() << why;
  Member m;
  m.name = "M.DAT";
  m.data = "with an attribute";
  m.eas = {{"K", "kept"}};
  WriteFile(root + "/src/M.PA_", PackMembers({m}));
  // Each line is a full command with its own source and target. Both go to one process, so an
  // answer about EAs kept from the first command would spoil the second.
  const std::string toEas = "C:\\src\\M.PA_ C:\\WORK\n", toNone = "C:\\src\\M.PA_ E:\\\n";
  for (bool noneFirst : {false, true}) {
    SCOPED_TRACE(noneFirst ? "without EAs first" : "with EAs first");
    unlink((root + "/WORK/M.DAT").c_str());
    unlink((root + "/noea/M.DAT").c_str());
    RunResult r = RunProgram(BinPath("RIRER"), {"/stdin"}, root,
                             {"OS2_DRIVES=C:=" + root + ";E:=" + root + "/noea"},
                             noneFirst ? toNone + toEas : toEas + toNone);
    EXPECT_EQ(r.code, 0);
    // Exactly one warning: it belongs to the command onto E:, in whichever order the two ran.
    EXPECT_EQ(r.err, k284);
    EXPECT_EQ(ReadFile(root + "/noea/M.DAT"), m.data);
    EXPECT_EQ(ReadFile(root + "/WORK/M.DAT"), m.data);
    EXPECT_EQ(GetEa(root + "/WORK/M.DAT", "user.K"), "kept");
  }
}

TEST_F(RirerTargets, PlainFilesOntoAFileSystemWithoutEas) {
  if (!hostEas) GTEST_SKIP() << "the scratch file system keeps no user extended attributes";
  std::string why;
  if (!Mount("/noea", "ramfs", "", &why)) GTEST_SKIP() << why;
  std::string p = root + "/src/p.txt", c = root + "/src/crit.txt";
  WriteFile(p, "plain");
  SetEa(p, "user.X", "Y");
  WriteFile(c, "critical");
  SetEa(c, "user.NEED", "1");
  SetEa(c, "user.os2:critical", std::string("NEED\0", 5));

  // With "/F" even an attribute that is not critical causes a refusal. This run has to come first:
  // it checks that p.txt is absent, and the next run creates it.
  RunResult r = Rir({"C:\\src\\p.txt", "E:\\", "/F"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, k282);
  EXPECT_FALSE(Exists(root + "/noea/p.txt"));

  r = Rir({"C:\\src\\p.txt", "E:\\"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, k284);
  EXPECT_EQ(ReadFile(root + "/noea/p.txt"), "plain");

  // A critical attribute causes the refusal without "/F".
  r = Rir({"C:\\src\\crit.txt", "E:\\"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, k282);
  EXPECT_FALSE(Exists(root + "/noea/crit.txt"));
}

// Asking a plain file for its attributes fails: without "/F" the file is not
// copied (the failure's message, level 2); with "/F" the copy goes on.
TEST_F(RirerTargets, PlainFileWhoseAttributesCannotBeAsked) {
  std::string why;
  if (!Mount("/noea", "ramfs", "", &why)) GTEST_SKIP() << why;
  WriteFile(root + "/src/p.txt", "plain");
  std::string drives = "OS2_DRIVES=C:=" + root + ";E:=" + root + "/noea";
  // The fault makes the first DosQFileInfo call fail with 5, which surfaces as message SYS0005.
  RunResult r = RunProgram(BinPath("RIRER"), {"C:\\src\\p.txt", "E:\\"}, root,
                           {drives, "OS2_FAULTS=DosQFileInfo#1=5"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "SYS0005: Access is denied.\n");
  EXPECT_FALSE(Exists(root + "/noea/p.txt"));
  r = RunProgram(BinPath("RIRER"), {"C:\\src\\p.txt", "E:\\", "/F"}, root,
                 {drives, "OS2_FAULTS=DosQFileInfo#1=5"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(root + "/noea/p.txt"), "plain");
}

TEST_F(RirerTargets, FileCannotBeCopiedOntoItself) {
  WriteFile(root + "/src/F.TXT", "keep me");
  RunResult r = Rir({"C:\\src\\F.TXT", "C:\\src"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "SYS1078: The file cannot be copied onto itself.\n");
  // The content is read again because opening the target for writing could have emptied the source
  // before the clash was noticed.
  EXPECT_EQ(ReadFile(root + "/src/F.TXT"), "keep me");
  // the same file under another case of its name, from its own directory
  r = RunProgram(BinPath("RIRER"), {"f.txt"}, root + "/src", {"OS2_DRIVES=C:=" + root});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "SYS1078: The file cannot be copied onto itself.\n");
  EXPECT_EQ(ReadFile(root + "/src/F.TXT"), "keep me");
}

// Neither level of the two targets exists beforehand, and the switch is given once as a capital
// and once as a small letter.
TEST_F(RirerTargets, CreateDirsMakesTwoLevels) {
  WriteFile(root + "/src/F.DAT", "deep");
  Pack("X.PA_", {"F.DAT"});
  RunResult r = Rir({"C:\\src\\X.PA_", "C:\\A\\B", "/C"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(root + "/A/B/F.DAT"), "deep");
  // plain files too, below a target given without a final backslash
  r = Rir({"C:\\src\\F.DAT", "C:\\P\\Q", "/c"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(root + "/P/Q/F.DAT"), "deep");
}

TEST_F(RirerTargets, FullDiskLeavesNoPartialFile) {
  std::string why;
  if (!Mount("/full", "tmpfs", "size=64k", &why)) GTEST_SKIP() << why;
  std::string big;
  // Gives varied bytes: i = 1 makes 7919 >> 3 = 989, stored as its low byte 0xDD. The largest
  // product, about 2.4 billion, still fits 32 bits. The 300000 bytes are far more than the 64 KiB
  // disk holds.
  for (unsigned i = 0; i < 300000; ++i) big += static_cast<char>((i * 7919u) >> 3);
  WriteFile(root + "/src/big.bin", big);
  RunResult r = Rir({"C:\\src\\big.bin", "F:\\"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, k112);
  EXPECT_FALSE(Exists(root + "/full/big.bin"));

  // The packed file lies in root/src, so space runs out while its member is expanded and not while
  // it is packed.
  Pack("B.PA_", {"big.bin"});
  r = Rir({"C:\\src\\B.PA_", "F:\\"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, k112);
  EXPECT_FALSE(Exists(root + "/full/big.bin"));
}

// An attribute with a long name and the longest value is copied whole: its
// one-entry list is longer than 64 KiB.
TEST_F(RirerTargets, PlainFileWithTheLongestAttribute) {
  std::string why;
  if (!Mount("/full", "tmpfs", "size=2m", &why)) GTEST_SKIP() << why;
  // Made after mounting, since the mount hides what the directory held before. Source and target
  // share this tmpfs, so the host's own attribute support does not matter.
  mkdir((root + "/full/src").c_str(), 0755);
  mkdir((root + "/full/out").c_str(), 0755);
  std::string p = root + "/full/src/big.txt";
  WriteFile(p, "data");
  std::string name = "user." + std::string(200, 'N'), value(65535, 'v');
  // Calls setxattr directly and not SetEa, because a refusal here is a reason to skip and not a
  // failure. The name has 205 bytes, within the Linux limit of 255, and the value is one byte
  // under the limit of 65536.
  if (setxattr(p.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
    GTEST_SKIP() << "this tmpfs keeps no 64 KiB user attribute";
  RunResult r = Rir({"F:\\src\\big.txt", "F:\\out"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::string q = root + "/full/out/big.txt";
  EXPECT_EQ(ReadFile(q), "data");
  // The buffer is larger than the expected value, so that a longer one shows as a wrong n and not
  // as a failed call. It is cut to size before the comparison.
  std::string got(70000, '\0');
  ssize_t n = getxattr(q.c_str(), name.c_str(), got.data(), got.size());
  ASSERT_EQ(n, 65535);
  got.resize(65535);
  EXPECT_EQ(got, value);
}

TEST_F(RirerTargets, HiddenSourceIsNotFound) {
  if (!hostEas) GTEST_SKIP() << "the scratch file system keeps no user extended attributes";
  std::string h = root + "/src/h.txt";
  WriteFile(h, "hidden");
  // The attribute byte 0x02 marks the file hidden. Naming it directly then fails with level 1, as
  // if it did not exist.
  SetEa(h, "user.os2:attr", std::string(1, '\x02'));
  RunResult r = Rir({"C:\\src\\h.txt", "C:\\WORK"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "SYS0002: The system cannot find the file specified.\n");
  EXPECT_TRUE(ListDir(root + "/WORK").empty());
  // a search skips it: the visible file alone is copied
  WriteFile(root + "/src/v.txt", "visible");
  r = Rir({"C:\\src\\*.txt", "C:\\WORK"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ListDir(root + "/WORK"), std::vector<std::string>{"v.txt"});
}

}  // namespace
