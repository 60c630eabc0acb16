// Objects planted where INSTALL and RIRER write: a link as the work directory
// and links inside it, work directories that are not INSTALL's to use, links
// under the names RIRER writes. Whatever the run does, nothing outside its own
// files changes: not a byte, a mode, a date or an extended attribute.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <functional>

#include "test_install_harness.h"

namespace {

using namespace install_test;

struct Planted : ::testing::Test {
  Scratch scratch{"planted"};
  std::string medium, c, elsewhere;
  std::map<std::string, std::string> vars;
  void SetUp() override {
    medium = scratch.Sub("medium");
    c = scratch.Sub("c");
    MakeMedium(medium);
    vars["OS2_DRIVES"] = "A:=" + medium + ",floppy;C:=" + c + ",fixed,free=3000000";
    vars["OS2_INSTANCE"] = "e2e_planted_" + std::to_string(getpid());
  }
  // What the links point at, outside every drive: a read-only file with an
  // extended attribute and an old date, a program, and a directory with a file.
  void MakeElsewhere() {
    fs::remove_all(scratch.dir + "/elsewhere");
    elsewhere = scratch.Sub("elsewhere");
    Write(elsewhere + "/ro.txt", "precious\n");
    ASSERT_EQ(setxattr((elsewhere + "/ro.txt").c_str(), "user.KEEP", "v", 1, 0), 0);
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (elsewhere + "/ro.txt").c_str(), old, 0), 0);
    chmod((elsewhere + "/ro.txt").c_str(), 0444);
    Write(elsewhere + "/prog.exe", "#!/bin/sh\nexit 0\n");
    chmod((elsewhere + "/prog.exe").c_str(), 0555);
    fs::create_directories(elsewhere + "/dir");
    Write(elsewhere + "/dir/inner.txt", "inner\n");
  }
  std::string WorkDir() const { return c + "/INSTTEMP.ZQM"; }
};

TEST_F(Planted, InstallTouchesNothingButItsOwnFiles) {
  struct Case {
    const char* what;
    std::function<bool(const std::string& work, const std::string& elsewhere)> plant;
    bool refused;  // the work directory is not INSTALL's to use
  } cases[] = {
      {"a link as the work directory",
       [](const std::string& w, const std::string& e) { return symlink(e.c_str(), w.c_str()) == 0; },
       true},
      {"a link to a read-only file inside it",
       [](const std::string& w, const std::string& e) {
         return mkdir(w.c_str(), 0755) == 0 &&
                symlink((e + "/ro.txt").c_str(), (w + "/LINK.TXT").c_str()) == 0;
       },
       false},
      {"a link to a directory inside it",
       [](const std::string& w, const std::string& e) {
         return mkdir(w.c_str(), 0755) == 0 &&
                symlink((e + "/dir").c_str(), (w + "/LINKDIR").c_str()) == 0;
       },
       false},
      {"links under the names of the unpacker and the packed members",
       [](const std::string& w, const std::string& e) {
         return mkdir(w.c_str(), 0755) == 0 &&
                symlink((e + "/prog.exe").c_str(), (w + "/ZQMTUPCK.EXE").c_str()) == 0 &&
                symlink((e + "/prog.exe").c_str(), (w + "/ZQMIDLDS.EXE").c_str()) == 0 &&
                symlink((e + "/ro.txt").c_str(), (w + "/README.TXT").c_str()) == 0;
       },
       false},
      {"a work directory others may write to",
       [](const std::string& w, const std::string&) {
         if (mkdir(w.c_str(), 0755) != 0) return false;
         Write(w + "/PLANTED.TXT", "planted\n");
         return chmod(w.c_str(), 0777) == 0;
       },
       true},
      {"a work directory of another user",
       [](const std::string& w, const std::string&) {
         if (mkdir(w.c_str(), 0755) != 0) return false;
         Write(w + "/PLANTED.TXT", "planted\n");
         return true;
       },
       true},
  };
  std::string notRun;
  for (const auto& k : cases) {
    MakeElsewhere();
    fs::remove_all(WorkDir());
    fs::remove(c + "/S.LOG");
    ASSERT_TRUE(k.plant(WorkDir(), elsewhere)) << k.what;
    if (std::string(k.what) == "a work directory of another user") {
      // Root may hand it over; only a real refusal of chown skips the case.
      if (chown((WorkDir() + "/PLANTED.TXT").c_str(), 65534, 65534) != 0 ||
          chown(WorkDir().c_str(), 65534, 65534) != 0) {
        notRun = std::string(k.what) + " not run: chown: " + std::strerror(errno);
        continue;
      }
    }
    const std::string outside = Snapshot(elsewhere) + Snapshot(medium);
    const std::string work = Snapshot(WorkDir());

    RunResult r = RunProgram(medium + "/INSTALL.EXE", {"/x", "/l1=C:\\S.LOG"}, vars);
    ASSERT_TRUE(r.exited) << k.what;
    EXPECT_EQ(Snapshot(elsewhere) + Snapshot(medium), outside) << k.what;
    if (k.refused) {
      EXPECT_EQ(r.code, 5636u) << k.what;
      EXPECT_NE(Slurp(c + "/S.LOG").find("KLVIE602"), std::string::npos) << k.what;
      EXPECT_EQ(r.err.find("Arguments:"), std::string::npos) << k.what << r.err;
      EXPECT_EQ(Snapshot(WorkDir()), work) << k.what;  // left exactly as it was
    } else {
      EXPECT_EQ(r.code, 0u) << k.what << r.err;
      EXPECT_NE(r.err.find("Arguments:"), std::string::npos) << k.what << r.err;
    }
  }
  if (!notRun.empty()) GTEST_SKIP() << notRun;
}

TEST_F(Planted, RirerReplacesLinksAndWritesNothingThroughThem) {
  // Members with the attributes that take steps after the write: a read-only
  // file with extended attributes in a version 1.3 file (its attributes come
  // in a second pass) and in a version 2.0 file with a second member.
  std::string src = scratch.Sub("src"), target = scratch.Sub("c/T");
  Write(src + "/one.txt", "first member\n");
  ASSERT_EQ(setxattr((src + "/one.txt").c_str(), "user.NOTE", "member's", 8, 0), 0);
  chmod((src + "/one.txt").c_str(), 0444);
  Write(src + "/two.txt", "second member\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-v", "1.3", "V13.PA_", "one.txt"}, {"-v", "2.0", "V20.PA_", "one.txt", "two.txt"}}) {
    RunResult p = RunProgram(Bin("MKPACKED"), args, vars, src);
    ASSERT_EQ(p.code, 0u) << p.err;
  }
  vars["OS2_DRIVES"] = "C:=" + c + ";S:=" + src;
  for (const char* packed : {"S:\\V13.PA_", "S:\\V20.PA_"}) {
    MakeElsewhere();
    fs::remove_all(target);
    fs::create_directories(target);
    ASSERT_EQ(symlink((elsewhere + "/ro.txt").c_str(), (target + "/one.txt").c_str()), 0);
    ASSERT_EQ(symlink((elsewhere + "/dir").c_str(), (target + "/TWO.TXT").c_str()), 0);
    const std::string outside = Snapshot(elsewhere);

    RunResult r = RunProgram(Bin("RIRER"), {packed, "C:\\T"}, vars);
    EXPECT_EQ(r.code, 0u) << packed << r.out << r.err;
    EXPECT_EQ(Snapshot(elsewhere), outside) << packed;
    struct stat st;
    ASSERT_EQ(lstat((target + "/one.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << packed;
    EXPECT_EQ(st.st_mode & 0222, 0u) << packed;  // read-only, as packed
    EXPECT_EQ(Slurp(target + "/one.txt"), "first member\n") << packed;
    char value[16] = {};
    EXPECT_EQ(getxattr((target + "/one.txt").c_str(), "user.NOTE", value, sizeof value), 8) << packed;
    EXPECT_STREQ(value, "member's") << packed;
  }
  // The second member replaced the link to the directory, under its name as found.
  EXPECT_EQ(Slurp(target + "/TWO.TXT"), "second member\n");
}

}  // namespace
