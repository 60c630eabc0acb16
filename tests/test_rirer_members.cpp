// RIRER end to end: members expanded whole or one by one with "/N:" come out
// the same, byte for byte, with their date, time, attributes and EAs; an empty
// member with EAs in the middle of a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <utime.h>

#include <string>
#include <vector>

#include "support/rirer_support.h"

namespace {

using namespace rirer_test;

// Fixture for runs on a scratch tree that SetUp makes and TearDown removes. A test writes its
// originals with Source, packs them with Pack, makes a target with Dir and expands into it with
// Rir, in that order, since each step works on what the one before left on disk.
class RirerMembers : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeScratchDir("mem");
    ASSERT_FALSE(root.empty());
    mkdir((root + "/src").c_str(), 0755);
    hostEas = HostKeepsEas(root + "/src");
  }
  void TearDown() override { RemoveTree(root); }
  // Drive C: is mapped to the scratch root, so C:\N2 in an argument is root/N2 on the host. TZ=UTC
  // here and in Pack keeps the host's time zone out of the dates compared.
  RunResult Rir(const std::vector<std::string>& args) {
    return RunProgram(BinPath("RIRER"), args, root, {"OS2_DRIVES=C:=" + root, "TZ=UTC"});
  }
  // The inputs are bare names because the packer runs inside root/src; the packed file lands there
  // too.
  void Pack(const char* ver, const std::string& out, const std::vector<std::string>& inputs) {
    std::vector<std::string> args{"-v", ver, out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    RunResult r = RunProgram(BinPath("MKPACKED"), args, root + "/src", {"TZ=UTC"});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // The date is set after the write, which would otherwise replace it with the current time.
  // Extended attributes added later leave it alone.
  void Source(const std::string& name, const std::string& data, time_t mtime) {
    std::string p = root + "/src/" + name;
    WriteFile(p, data);
    struct utimbuf u = {mtime, mtime};
    utime(p.c_str(), &u);
  }
  std::string Dir(const std::string& d) {
    mkdir((root + "/" + d).c_str(), 0755);
    return d;
  }
  std::string root;
  bool hostEas = false;
};

TEST_F(RirerMembers, EmptyMemberWithEasInTheMiddle) {
  if (!hostEas) GTEST_SKIP() << "the scratch file system keeps no user extended attributes";
  Source("first.txt", "the first member\n", 1600000000);
  Source("empty.dat", "", 1650000000);
  Source("third.txt", std::string(3000, 't'), 1700000000);
  std::string e = root + "/src/empty.dat";
  ASSERT_EQ(setxattr(e.c_str(), "user.E", "one", 3, 0), 0);
  ASSERT_EQ(setxattr(e.c_str(), "user.F", "two", 3, 0), 0);
  // Made read-only last: without write permission an ordinary user could no longer set the
  // attributes above.
  chmod(e.c_str(), 0444);
  Pack("2.0", "M.PA_", {"first.txt", "empty.dat", "third.txt"});

  std::string w = Dir("N2");
  // The member is stored as empty.dat, so this also checks that /N: ignores case and that the
  // output shows the stored name.
  RunResult r = Rir({"C:\\src\\M.PA_", "C:\\N2", "/N:EMPTY.DAT"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "C:\\src\\M.PA_\n- C:\\N2\\empty.dat\n" + Counts(0, 1));
  std::string got = root + "/N2/empty.dat";
  EXPECT_EQ(ListDir(root + "/N2"), std::vector<std::string>{"empty.dat"});
  EXPECT_EQ(ReadFile(got), "");
  EXPECT_EQ(GetEa(got, "user.E"), "one");
  EXPECT_EQ(GetEa(got, "user.F"), "two");
  EXPECT_EQ(MTime(got), 1650000000);
  struct stat st;
  ASSERT_EQ(stat(got.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);

  Dir("N3");
  r = Rir({"C:\\src\\M.PA_", "C:\\N3", "/N:third.txt"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "C:\\src\\M.PA_\n- C:\\N3\\third.txt\n" + Counts(0, 1));
  // This member lies behind the empty one, so reaching it means getting past a member that has EAs
  // but no data.
  EXPECT_EQ(ReadFile(root + "/N3/third.txt"), std::string(3000, 't'));
  EXPECT_EQ(MTime(root + "/N3/third.txt"), 1700000000);

  Dir("ALL");
  r = Rir({"C:\\src\\M.PA_", "C:\\ALL"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "C:\\src\\M.PA_\n- C:\\ALL\\first.txt\n- C:\\ALL\\empty.dat\n"
                   "- C:\\ALL\\third.txt\n" + Counts(0, 3));
  EXPECT_EQ(ReadFile(root + "/ALL/first.txt"), "the first member\n");
  EXPECT_EQ(ReadFile(root + "/ALL/empty.dat"), "");
  EXPECT_EQ(GetEa(root + "/ALL/empty.dat", "user.E"), "one");
  // The EAs of the empty member must not turn up on its neighbour.
  EXPECT_EQ(GetEa(root + "/ALL/first.txt", "user.E"), "<none>");
  EXPECT_EQ(ReadFile(root + "/ALL/third.txt"), std::string(3000, 't'));
  EXPECT_EQ(MTime(root + "/ALL/first.txt"), 1600000000);
}

// Every member of every packed file: expanded whole, and one by one with "/N:".
TEST_F(RirerMembers, WholeAndOneByOneAgree) {
  // A fixed seed and unsigned wraparound give the same bytes in every run. The first step turns
  // 12345 into 3554416254, whose top byte is 0xD3.
  std::string random;
  uint32_t x = 12345;
  for (int i = 0; i < 150000; ++i) {
    x = x * 1103515245u + 12345u;
    random += static_cast<char>(x >> 24);
  }
  std::string words;
  // The text repeats: i = 977 gives word0 again, so the same 7706 bytes come round over and over.
  for (int i = 0; i < 20000; ++i) words += "word" + std::to_string(i % 977) + " ";
  // The dates differ by two seconds from file to file, so a date taken from the wrong member
  // shows.
  Source("EMPTY.TXT", "", 1500000000);
  Source("ONE.BIN", "x", 1500000002);
  Source("RANDOM.BIN", random, 1500000004);
  Source("WORDS.TXT", words, 1500000006);
  Source("ZEROS.BIN", std::string(200000, '\0'), 1500000008);
  if (hostEas) {
    std::string p = root + "/src/WORDS.TXT";
    setxattr(p.c_str(), "user.KIND", "words", 5, 0);
    p = root + "/src/EMPTY.TXT";
    setxattr(p.c_str(), "user.KIND", "empty", 5, 0);
  }
  const std::vector<std::string> all = {"EMPTY.TXT", "ONE.BIN", "RANDOM.BIN", "WORDS.TXT",
                                        "ZEROS.BIN"};
  struct PackCase {
    const char* ver;
    const char* file;
    std::vector<std::string> members;
  } cases[] = {
      {"2.0", "ALL.PA_", all},
      {"2.0", "REV.PA_", {"ZEROS.BIN", "WORDS.TXT", "ONE.BIN", "EMPTY.TXT", "RANDOM.BIN"}},
      {"2.0", "SINGLE.PA_", {"WORDS.TXT"}},
      {"2.0", "EMPTY1.PA_", {"EMPTY.TXT", "ONE.BIN"}},
      {"1.3", "V13.PA_", {"WORDS.TXT"}},
      {"1.3", "V13E.PA_", {"EMPTY.TXT"}},
      {"1.1", "V11.PA_", {"RANDOM.BIN"}},
  };
  // Each original is expanded twice, with all its neighbours and alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Pack(c.ver, c.file, c.members);
    std::string whole = Dir(std::string("W_") + c.file);
    RunResult r = Rir({std::string("C:\\src\\") + c.file, "C:\\" + whole});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(Counts(0, static_cast<int>(c.members.size()))), std::string::npos)
        << r.out;
    for (const auto& m : c.members) {
      SCOPED_TRACE(m);
      // A directory for each member, such as N_ALL.PA__ONE.BIN, so no earlier result can pass for
      // this one.
      std::string one = Dir(std::string("N_") + c.file + "_" + m);
      r = Rir({std::string("C:\\src\\") + c.file, "C:\\" + one, "/N:" + m});
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, std::string("C:\\src\\") + c.file + "\n- C:\\" + one + "\\" + m + "\n" +
                           Counts(0, 1));
      std::string orig = root + "/src/" + m, a = root + "/" + whole + "/" + m,
                  b = root + "/" + one + "/" + m;
      // Both results are compared with the original and not with each other, so an error common to
      // both still fails.
      EXPECT_EQ(ReadFile(a), ReadFile(orig));
      EXPECT_EQ(ReadFile(b), ReadFile(orig));
      EXPECT_EQ(MTime(a), MTime(orig));
      EXPECT_EQ(MTime(b), MTime(orig));
      if (hostEas && std::string(c.ver) != "1.1") {
        // For members packed without EAs both sides report the same absence, so an attribute that
        // appears from nowhere fails too.
        EXPECT_EQ(GetEa(a, "user.KIND"), GetEa(orig, "user.KIND"));
        EXPECT_EQ(GetEa(b, "user.KIND"), GetEa(orig, "user.KIND"));
      }
    }
  }
}

TEST_F(RirerMembers, ListAndDumpReachEveryMember) {
  Source("a.txt", "aaa", 1500000000);
  Source("b.txt", "bbbb", 1500000000);
  Source("c.txt", "", 1500000000);
  Pack("2.0", "L.PA_", {"a.txt", "b.txt", "c.txt"});
  RunResult r = Rir({"C:\\src\\L.PA_", "/header"});
  EXPECT_EQ(r.code, 0) << r.err;
  size_t n = 0;
  // Counts the version lines, one for each member's header; ++at moves past the start of a match
  // so that the next search finds a new one.
  for (size_t at = 0; (at = r.out.find("->ver = 2.0\n", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 3u) << r.out;
  EXPECT_NE(r.out.find("->file_name = b.txt\n\n"), std::string::npos);
  // Only b.txt is 4 bytes long; the others have 3 and 0.
  EXPECT_NE(r.out.find("->file_size = 4\n"), std::string::npos);
  EXPECT_EQ(r.out.find("file(s)"), std::string::npos);
}

}  // namespace
