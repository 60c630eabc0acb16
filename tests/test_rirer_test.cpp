// RIRER SOURCE /test: every member decoded, nothing written; the verdict for
// each member and the exit level agree with what expanding the file gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

#include "support/rirer_support.h"

namespace {

using namespace rirer_test;

// Starts RIRER with "/test" on whole, damaged and plain files and checks the listing, the
// messages, the exit code and that the directories hold nothing new. Two of the tests then expand
// the same file into WORK and expect the same exit code, so the test mode is measured against real
// expansion. Their cases sit in tables; the loops write or pack F.PA_, run the program both ways
// and empty WORK before the next case, since ExpectNothingWritten requires it to be empty.
const char kDataError[] = "SYS0023: Data error (cyclic redundancy check).\n";
const char kSource[] = "C:\\src\\F.PA_";
// The calls that creating, writing, finishing or deleting a target makes (the
// first DosOpen2 opens the source).
const char kWriteCallsFail[] =
    "DosOpen2#2=5;DosOpen=5;DosWrite=5;DosSetFileInfo=5;DosSetFileMode=5;DosDelete=5";

// The count is right-aligned in 8 columns, so 2 is printed after seven blanks.
std::string Tested(int n) {
  char buf[64];
  snprintf(buf, sizeof buf, "%8d member(s) tested.\n", n);
  return buf;
}

// Reads four bytes, lowest first, by starting at the highest: 1A 00 00 00 gives 26. The cast to
// unsigned char is needed because a byte from 0x80 up could otherwise be sign-extended and fill
// the upper bits. The string must reach at least to at + 3.
uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}
// Overwrites four bytes in place, lowest first, so the file keeps its length and the offsets in it
// stay valid.
void Set32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// The file with its EA block (the last thing in it, at ea_offset) replaced by
// one that decodes to a list whose total length says 32 bytes but holds 11.
std::string WithMalformedEas(const std::string& f, size_t eaOffsetAt) {
  uint32_t at = Get32(f, eaOffsetAt);
  return f.substr(0, at) + EncodeLiterals(std::string("\x20\0\0\0\0\x01\x01\0K\0v", 11));
}

class RirerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeScratchDir("test");
    ASSERT_FALSE(root.empty());
    mkdir((root + "/src").c_str(), 0755);
    mkdir((root + "/WORK").c_str(), 0755);
  }
  void TearDown() override { RemoveTree(root); }

  // The program runs in root, so a stray file written to its current directory shows up in
  // ExpectNothingWritten.
  RunResult Rir(const std::vector<std::string>& args, const std::string& faults = {}) {
    return RunProgram(BinPath("RIRER"), args, root,
                      {"OS2_DRIVES=C:=" + root, "TZ=UTC", "OS2_FAULTS=" + faults});
  }
  // The test writes nothing: the current directory holds what it held, the
  // source directory only the source, the target stays empty.
  void ExpectNothingWritten(const std::vector<std::string>& sources) {
    EXPECT_EQ(ListDir(root), (std::vector<std::string>{"WORK", "src"}));
    EXPECT_EQ(ListDir(root + "/src"), sources);
    EXPECT_TRUE(ListDir(root + "/WORK").empty());
  }
  // Removing and remaking the directory also drops files that a partly failed expansion may have
  // left.
  void EmptyWork() {
    RemoveTree(root + "/WORK");
    mkdir((root + "/WORK").c_str(), 0755);
  }
  std::string root;
};

Member M(const char* name, const std::string& data,
         std::vector<std::pair<std::string, std::string>> eas = {}) {
  Member m;
  m.name = name;
  m.data = data;
  m.eas = std::move(eas);
  return m;
}

TEST_F(RirerTest, WholeFilesOfEveryVersion) {
  const Member a = M("A.DAT", "alpha");
  const Member b = M("B.DAT", std::string(3000, 'b'), {{"KIND", "bee"}});
  const Member e = M("E.DAT", "", {{"ONLY", "eas"}, {"MORE", "x"}});
  std::string words;
  // The words repeat after word96, which gives the packer long repetitions to work on.
  for (int i = 0; i < 3000; ++i) words += "word" + std::to_string(i % 97) + " ";
  WriteFile(root + "/src/words.txt", words);
  struct Case {
    const char* what;
    std::string file;  // empty: packed by MKPACKED from words.txt
    // Set when MKPACKED shall write F.PA_ in this version; null means that the bytes in file are
    // written as they are.
    const char* ver;
    std::string listed;
  } cases[] = {
      {"2.0, EA-only member inside the run", PackMembers({a, e, b}), nullptr,
       "->A.DAT  5 ok\n->E.DAT  0 ok\n->B.DAT  3000 ok\n"},
      {"2.0, EA-only member first", PackMembers({e, a}), nullptr,
       "->E.DAT  0 ok\n->A.DAT  5 ok\n"},
      {"1.3 with EAs", PackMembers({b}, 0xFFFF), nullptr, "->B.DAT  3000 ok\n"},
      {"1.1", PackMembers({a}, 0x0A14), nullptr, "->A.DAT  5 ok\n"},
      {"MKPACKED 2.0", "", "2.0", "->words.txt  " + std::to_string(words.size()) + " ok\n"},
      {"MKPACKED 1.3", "", "1.3", "->words.txt  " + std::to_string(words.size()) + " ok\n"},
      {"MKPACKED 1.1", "", "1.1", "->words.txt  " + std::to_string(words.size()) + " ok\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.ver) {
      RunResult p = RunProgram(BinPath("MKPACKED"), {"-v", c.ver, "F.PA_", "words.txt"},
                               root + "/src");
      ASSERT_EQ(p.code, 0) << p.err;
    } else {
      WriteFile(root + "/src/F.PA_", c.file);
    }
    int members = 0;
    // Counts the "->" marks in the expected listing, one for a member. The ++at steps off the mark
    // just found, or find would return it again without end. The first case gives 3.
    for (size_t at = 0; (at = c.listed.find("->", at)) != std::string::npos; ++at) ++members;
    // every call that would write a target fails, and none is made
    RunResult r = Rir({kSource, "/test"}, kWriteCallsFail);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(kSource) + "\n" + c.listed + Tested(members));
    ExpectNothingWritten({"F.PA_", "words.txt"});
    // what it calls whole expands whole
    r = Rir({kSource, "C:\\WORK"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ListDir(root + "/WORK").size(), static_cast<size_t>(members));
    EmptyWork();
  }
}

// Each damage is found by the test as expanding finds it: the same message,
// the same level, and the members before it listed whole.
TEST_F(RirerTest, DamagedFilesGetTheVerdictOfExpanding) {
  const Member a = M("A.DAT", "alpha");
  const Member d = M("D.DAT", "damaged here", {{"KIND", "dee"}});
  const Member e = M("E.DAT", "", {{"ONLY", "eas"}});
  const std::string one = PackMembers({d});
  const std::string two = PackMembers({a, d});
  const size_t second = Get32(two, 20);  // the second header, by the first one's link
  // A member's data follows 26 fixed header bytes and as many more as the byte at offset 24 says.
  // For the second member the same sum starts at its own header.
  const size_t oneData = 26 + static_cast<unsigned char>(one[24]);
  const size_t twoData = second + 26 + static_cast<unsigned char>(two[second + 24]);

  std::string flipped = one, flippedInRun = two, longer = one, shorterInRun = two, badVer = one;
  // The first data byte is hit, so decoding goes wrong before the member has given any output.
  flipped[oneData] = static_cast<char>(flipped[oneData] ^ 0x80);  // a code never defined
  flippedInRun[twoData] = static_cast<char>(flippedInRun[twoData] ^ 0x80);
  // Offset 16 of a header holds the expanded size. "damaged here" has 12 bytes, so this file
  // claims 13 and the next one 11, while the packed data stays as it was.
  Set32(longer, 16, static_cast<uint32_t>(d.data.size() + 1));
  Set32(shorterInRun, second + 16, static_cast<uint32_t>(d.data.size() - 1));
  badVer[2] = 1;
  badVer[3] = 0;
  std::string eaInRun = PackMembers({a, e, a});
  const size_t eaHeader = Get32(eaInRun, 20);
  // Cutting at the third member's header makes E.DAT's EA block the end of the file, as
  // WithMalformedEas needs. E.DAT's link is left in place, so its header still reads as one inside
  // a run.
  std::string eaInRunBad = eaInRun.substr(0, Get32(eaInRun, eaHeader + 20));
  eaInRunBad = WithMalformedEas(eaInRunBad, eaHeader + 12);

  struct Case {
    const char* what;
    std::string file;
    int code;
    std::string listed;
    std::string err;
    // A damaged member counts as tested although its line lacks the size and "ok". Damage that is
    // met in a header or version gives level 2 and counts nothing; damage in a member's data or
    // EAs gives level 4.
    int tested;
    bool needsHostEas;  // expanding checks the EA block only on a file system that keeps EAs
  } cases[] = {
      {"cut in the data", one.substr(0, oneData + 6), 4, "->D.DAT\n", kDataError, 1, false},
      {"cut in the second member's data", two.substr(0, twoData + 6), 4,
       "->A.DAT  5 ok\n->D.DAT\n", kDataError, 2, false},
      {"cut in the header", one.substr(0, 20), 2, "", kDataError, 0, false},
      {"flipped code", flipped, 4, "->D.DAT\n", kDataError, 1, false},
      {"flipped code inside the run", flippedInRun, 4, "->A.DAT  5 ok\n->D.DAT\n", kDataError,
       2, false},
      {"file_size one more", longer, 4, "->D.DAT\n", kDataError, 1, false},
      {"file_size one less inside the run", shorterInRun, 4, "->A.DAT  5 ok\n->D.DAT\n",
       kDataError, 2, false},
      {"malformed EA list, 2.0", WithMalformedEas(one, 12), 4, "->D.DAT\n", kDataError, 1, false},
      {"malformed EA list, EA-only member inside the run", eaInRunBad, 4,
       "->A.DAT  5 ok\n->E.DAT\n", kDataError, 2, false},
      {"malformed EA list, 1.3", WithMalformedEas(PackMembers({d}, 0xFFFF), 10), 4,
       "->D.DAT\n", kDataError, 1, true},
      {"unknown version", badVer, 2, "",
       "SYS1217: The file cannot be decompressed with this version\nof the RIRER command.\n", 0,
       false},
  };
  // Sets an attribute on WORK itself to learn whether the host keeps them; the first EmptyWork
  // removes it together with the directory.
  const bool hostEas = setxattr((root + "/WORK").c_str(), "user.t", "1", 1, 0) == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(root + "/src/F.PA_", c.file);
    RunResult r = Rir({kSource, "/test"});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, std::string(kSource) + "\n" + c.listed + Tested(c.tested));
    ExpectNothingWritten({"F.PA_"});
    // Without host EAs the expansion would not look at the broken list and would give another
    // verdict. WORK is still empty here, so leaving out EmptyWork does no harm.
    if (c.needsHostEas && !hostEas) continue;
    RunResult x = Rir({kSource, "C:\\WORK"});
    EXPECT_EQ(x.code, c.code);
    EXPECT_EQ(x.err, c.err);
    EmptyWork();
  }
}

TEST_F(RirerTest, PlainFilesNamesAndMissingSources) {
  WriteFile(root + "/src/plain.txt", "just text");
  WriteFile(root + "/src/F.PA_", PackMembers({M("A.DAT", "alpha"), M("B.DAT", "bravo")}));
  const char kNotFound[] = "SYS0002: The system cannot find the file specified.\n";
  struct Case {
    // The cases also show that "/TEST" and the name after "/N:" match in either case, and that a
    // directory as source takes packed and plain files alike.
    std::vector<std::string> args;
    int code;
    // Plain files are listed with their size, 9 for "just text", but not counted as tested. The
    // total line is printed even when nothing is found: after the source's name if just the member
    // is missing, alone if the source is.
    std::string out;
    std::string err;
  } cases[] = {
      {{"C:\\src\\plain.txt", "/test"}, 0, "C:\\src\\plain.txt\n- plain.txt  9 not packed\n" +
                                               Tested(0), ""},
      {{"C:\\src\\", "/TEST"}, 0,
       "C:\\src\\F.PA_\n->A.DAT  5 ok\n->B.DAT  5 ok\nC:\\src\\plain.txt\n"
       "- plain.txt  9 not packed\n" + Tested(2), ""},
      {{kSource, "/test", "/N:b.dat"}, 0, std::string(kSource) + "\n->B.DAT  5 ok\n" + Tested(1),
       ""},
      {{kSource, "/test", "/N:C.DAT"}, 1, std::string(kSource) + "\n" + Tested(0), kNotFound},
      {{"C:\\src\\NOSUCH.PA_", "/test"}, 1, Tested(0), kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    RunResult r = Rir(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    ExpectNothingWritten({"F.PA_", "plain.txt"});
  }
}

}  // namespace
