// RIRER end to end: the command line, switches, checks, listing, header dump,
// standard-input mode, messages and exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/rirer_support.h"

namespace {

using namespace rirer_test;

// Runs the RIRER program against a scratch directory presented to it as drive C:, then compares
// exit code, output, messages and the files left on disk with fixed expectations. Packed input
// comes either from MKPACKED through Pack, when ordinary files are enough, or from PackMembers,
// when a test needs to set names, versions or header bytes itself. In these tests exit code 0
// means success, 1 a source or name that was not found, 2 a file or member that failed, and 4 a
// refused command or damaged compressed data. Tests share nothing but the helpers, since a new
// root is made before each and removed after it.
const char kSyntax[] = "SYS1003: The syntax of the command is incorrect.\n";
const char kNotFound[] = "SYS0002: The system cannot find the file specified.\n";

class Rirer : public ::testing::Test {
 protected:
  // A failed assertion here makes the framework skip the test body, so no test runs without a
  // root. The two directories are the usual source and target.
  void SetUp() override {
    root = MakeScratchDir("cmd");
    ASSERT_FALSE(root.empty());
    mkdir((root + "/src").c_str(), 0755);
    mkdir((root + "/WORK").c_str(), 0755);
  }
  void TearDown() override { RemoveTree(root); }

  // An empty cwd stands for root, so relative arguments resolve from the top of the scratch drive
  // unless a test asks for another directory.
  RunResult Rir(const std::vector<std::string>& args, const std::string& input = {},
                const std::string& cwd = {}) {
    // Maps C: to root, so "C:\\src\\X.PA_" is root/src/X.PA_ on the host. No other letter is given
    // here, which is what the unknown-drive case relies on.
    return RunProgram(BinPath("RIRER"), args, cwd.empty() ? root : cwd,
               {"OS2_DRIVES=C:=" + root, "TZ=UTC"}, input);
  }
  // MKPACKED in src/, members stored under the names as given.
  void Pack(const std::string& out, const std::vector<std::string>& inputs,
            const char* ver = "2.0") {
    std::vector<std::string> args{"-v", ver, out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    // Running inside src lets bare input names be both found and stored without a directory part.
    // A failed ASSERT_EQ leaves this helper, not the test that called it.
    RunResult r = RunProgram(BinPath("MKPACKED"), args, root + "/src");
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // Three sizes that take different paths through a decoder: a short repeating text, 5,003 bytes
  // that are nearly one long run, and an empty file with no data at all.
  void ThreeFiles() {
    WriteFile(root + "/src/a.txt", "alpha alpha alpha alpha\n");
    WriteFile(root + "/src/b.txt", std::string(5000, 'b') + "end");
    WriteFile(root + "/src/c.txt", "");
    Pack("X.PA_", {"a.txt", "b.txt", "c.txt"});
  }
  std::string root;
};

TEST_F(Rirer, ThreeMemberFileIntoTarget) {
  ThreeFiles();
  RunResult r = Rir({"C:\\src\\X.PA_", "C:\\WORK"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The first number given to Counts is for plain files copied, the second for members expanded:
  // one packed file with three members gives 0 and 3.
  EXPECT_EQ(r.out, "C:\\src\\X.PA_\n- C:\\WORK\\a.txt\n- C:\\WORK\\b.txt\n- C:\\WORK\\c.txt\n" +
                       Counts(0, 3));
  EXPECT_EQ(r.err, "");
  for (const char* n : {"a.txt", "b.txt", "c.txt"})
    EXPECT_EQ(ReadFile(root + "/WORK/" + n), ReadFile(root + "/src/" + n)) << n;
}

TEST_F(Rirer, RelativePathsFromTheWorkingDirectory) {
  ThreeFiles();
  // No cwd is passed, so both names are looked up below root. Forward slashes are accepted in the
  // source path.
  RunResult r = Rir({"src/X.PA_", "WORK", "/V"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(root + "/WORK/b.txt"), ReadFile(root + "/src/b.txt"));
  // a directory as the source: every file in it
  RunResult d = Rir({"C:\\src", "C:\\WORK"});
  EXPECT_EQ(d.code, 0) << d.err;
  // src holds a.txt, b.txt and c.txt, which are copied, and X.PA_, whose three members are
  // expanded, hence 3 and 3. Both routes write the same names with the same contents, so the order
  // of the files does not matter.
  EXPECT_NE(d.out.find(Counts(3, 3)), std::string::npos) << d.out;
}

TEST_F(Rirer, ShowListsAndWritesNothing) {
  ThreeFiles();
  RunResult r = Rir({"C:\\src\\X.PA_", "/show"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The exact comparison also proves that a listing ends without the line of counts.
  EXPECT_EQ(r.out, "C:\\src\\X.PA_\n->a.txt\n->b.txt\n->c.txt\n");
  EXPECT_TRUE(ListDir(root + "/WORK").empty());
  // With no target named, a member written by mistake would land in the working directory, which
  // is root.
  EXPECT_FALSE(Exists(root + "/a.txt"));
}

TEST_F(Rirer, SyntaxErrors) {
  ThreeFiles();
  std::string s = "C:\\src\\X.PA_";
  // The count of nine includes the program name: that case passes eight strings. "/HEADER" in
  // capitals is refused, although "/header" works in HeaderDump, so the spelling of that switch
  // matters. The last case passes no arguments.
  std::vector<std::vector<std::string>> cases = {
      {s, "C:\\WORK", "/show"},                  // "/show" not second
      {s, "/V", "C:\\WORK"},                     // argument 3 not a switch
      {s, "C:\\WORK", "/N:DIR\\a.txt"},          // "/N:" with a backslash
      {s, "C:\\NOSUCH"},                         // target directory missing
      {s, "C:\\src\\a.txt"},                     // target is a file
      {s, "C:\\WORK\\*.x"},                      // wildcard target
      {s, "C:\\WORK", "/P", "/C", "/F", "/V", "/N:a", "x"},  // nine arguments
      {"/X", "C:\\WORK"},
      {s, "/HEADER"},
      {s, "C:\\WORK", "/show", "/P"},
      {},
  };
  // Every case must be refused before any file is handled: one message, no line of counts, and
  // WORK still empty after the loop.
  for (const auto& c : cases) {
    RunResult r = Rir(c);
    std::string line;
    for (const auto& a : c) line += a + " ";
    EXPECT_EQ(r.code, 4) << line;
    EXPECT_EQ(r.err, kSyntax) << line;
    EXPECT_EQ(r.out.find("file(s)"), std::string::npos) << line;
  }
  EXPECT_TRUE(ListDir(root + "/WORK").empty());
}

// Separates two kinds of failure: a file or directory that is not there gives 1, while a source
// argument that cannot be used at all gives 4.
TEST_F(Rirer, MissingSourceDriveAndBareDrive) {
  RunResult r = Rir({"C:\\src\\NOSUCH.PA_", "C:\\WORK"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, kNotFound);
  // The counts are printed even when nothing matched, but the source name is not.
  EXPECT_EQ(r.out, Counts(0, 0));

  r = Rir({"C:\\nodir\\X.PA_", "C:\\WORK"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "SYS0003: The system cannot find the path specified.\n");

  r = Rir({"Q:\\X.PA_", "C:\\WORK"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "SYS0015: The system cannot find the drive specified.\n");

  // A drive letter alone names no file to expand, so it is refused with 4 although C: itself
  // exists.
  r = Rir({"C:", "C:\\WORK"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "SYS0003: The system cannot find the path specified.\n");

  r = Rir({"C:\\src\\*.none", "C:\\WORK"});
  EXPECT_EQ(r.code, 1);
  // For a wildcard without a match just the start of the message is checked, which leaves its
  // exact number open.
  EXPECT_NE(r.err.find("SYS00"), std::string::npos);
}

TEST_F(Rirer, NameOnly) {
  ThreeFiles();
  RunResult r = Rir({"C:\\src\\X.PA_", "C:\\WORK", "/N:NOSUCH.TXT"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, kNotFound);
  // The packed file was found and opened, so its name is listed before the search for the member
  // fails. Compare the missing source above, where no name appears.
  EXPECT_EQ(r.out, "C:\\src\\X.PA_\n" + Counts(0, 0));
  EXPECT_TRUE(ListDir(root + "/WORK").empty());

  // Both the switch and the member name match without regard to case. The file is created under
  // the stored spelling, b.txt, not the one typed.
  r = Rir({"C:\\src\\X.PA_", "C:\\WORK", "/n:B.TXT"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "C:\\src\\X.PA_\n- C:\\WORK\\b.txt\n" + Counts(0, 1));
  EXPECT_EQ(ListDir(root + "/WORK"), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(ReadFile(root + "/WORK/b.txt"), ReadFile(root + "/src/b.txt"));
}

TEST_F(Rirer, StoredPathsWithAndWithoutKeepPaths) {
  Member m;
  // Setting the name directly gives the member a leading backslash and directories, which Pack
  // does not produce from its bare names.
  m.name = "\\DIR\\SUB\\F.DAT";
  m.data = "stored with a rooted path";
  WriteFile(root + "/src/P.PA_", PackMembers({m}));
  RunResult r = Rir({"C:\\src\\P.PA_", "C:\\WORK"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Without "/P" the directories in the stored name are dropped and F.DAT goes straight into the
  // target.
  EXPECT_EQ(r.out, "C:\\src\\P.PA_\n- C:\\WORK\\F.DAT\n" + Counts(0, 1));
  EXPECT_EQ(ReadFile(root + "/WORK/F.DAT"), m.data);

  // The directories are made beforehand, so this test says nothing about whether RIRER would
  // create them.
  mkdir((root + "/WORK/DIR").c_str(), 0755);
  mkdir((root + "/WORK/DIR/SUB").c_str(), 0755);
  r = Rir({"C:\\src\\P.PA_", "C:\\WORK", "/P"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "C:\\src\\P.PA_\n- C:\\WORK\\DIR\\SUB\\F.DAT\n" + Counts(0, 1));
  EXPECT_EQ(ReadFile(root + "/WORK/DIR/SUB/F.DAT"), m.data);

  // without a target the stored name keeps its meaning: rooted on the drive
  mkdir((root + "/DIR").c_str(), 0755);
  mkdir((root + "/DIR/SUB").c_str(), 0755);
  r = Rir({"C:\\src\\P.PA_", "/P"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The listed name has no drive in front, because it is the stored name taken as it is.
  EXPECT_EQ(r.out, "C:\\src\\P.PA_\n- \\DIR\\SUB\\F.DAT\n" + Counts(0, 1));
  EXPECT_EQ(ReadFile(root + "/DIR/SUB/F.DAT"), m.data);
}

// /C makes the directories of stored paths as the members need them: in new
// directories, in ones an earlier member made, in ones that were there. A
// file where a directory is needed fails its member alone, with the message
// of a path not found, and the members after it still come out.
TEST_F(Rirer, KeepPathsMakesDirectoriesAsMembersNeedThem) {
  std::vector<Member> members;
  for (const char* name : {"TOP.DAT", "NEW\\A.DAT", "NEW\\B.DAT", "NEW\\DEEP\\ER\\C.DAT",
                           "OLD\\D.DAT", "BLOCK\\E.DAT", "NEW\\F.DAT", "OTHER\\G.DAT"}) {
    Member m;
    m.name = name;
    m.data = std::string("data of ") + name;
    members.push_back(m);
  }
  WriteFile(root + "/src/T.PA_", PackMembers(members));
  mkdir((root + "/WORK/OLD").c_str(), 0755);
  WriteFile(root + "/WORK/BLOCK", "a file in the way");
  RunResult r = Rir({"C:\\src\\T.PA_", "C:\\WORK", "/P", "/C"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_EQ(r.err, "SYS0003: The system cannot find the path specified.\n");
  for (const auto& m : members) {
    std::string host = m.name;
    for (auto& c : host)
      if (c == '\\') c = '/';
    if (host.rfind("BLOCK/", 0) == 0) continue;
    EXPECT_EQ(ReadFile(root + "/WORK/" + host), m.data) << m.name;
  }
  EXPECT_EQ(ReadFile(root + "/WORK/BLOCK"), "a file in the way");
  EXPECT_NE(r.out.find("- C:\\WORK\\BLOCK\\E.DAT\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Counts(0, 7)), std::string::npos) << r.out;
}

TEST_F(Rirer, StoredNamesLeavingTheTargetAreRefused) {
  Member evil, drive, good;
  // From WORK/in two steps up lead to root, so an escape would create root/EVIL.DAT. One step
  // would give WORK/EVIL.DAT, and both places are checked below.
  evil.name = "..\\..\\EVIL.DAT";
  evil.data = "outside";
  drive.name = "D:\\X.DAT";
  drive.data = "other drive";
  good.name = "SUB\\GOOD.DAT";
  good.data = "inside";
  WriteFile(root + "/src/E.PA_", PackMembers({evil, drive, good}));
  mkdir((root + "/WORK/in").c_str(), 0755);
  mkdir((root + "/WORK/in/SUB").c_str(), 0755);
  RunResult r = Rir({"C:\\src\\E.PA_", "C:\\WORK\\in", "/P"});
  // Two refused members raise the code to 2 but do not stop the third from being expanded, so the
  // count is 1.
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("..\\..\\EVIL.DAT would be written outside the target directory"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("D:\\X.DAT would be written outside"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(root + "/EVIL.DAT"));
  EXPECT_FALSE(Exists(root + "/WORK/EVIL.DAT"));
  EXPECT_EQ(ReadFile(root + "/WORK/in/SUB/GOOD.DAT"), "inside");
  EXPECT_NE(r.out.find(Counts(0, 1)), std::string::npos) << r.out;

  // met inside a decoding run: refused there, the run goes on after it
  Member last;
  last.name = "LAST.DAT";
  last.data = "after the refused one";
  // GOOD.DAT now starts the run and the refused member sits between two accepted ones, so the
  // count is 2. LAST.DAT comes out right only if the decoder is still in step after the refusal.
  WriteFile(root + "/src/R.PA_", PackMembers({good, evil, last}));
  r = Rir({"C:\\src\\R.PA_", "C:\\WORK\\in", "/P"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("..\\..\\EVIL.DAT would be written outside"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(root + "/EVIL.DAT"));
  EXPECT_EQ(ReadFile(root + "/WORK/in/LAST.DAT"), "after the refused one");
  EXPECT_NE(r.out.find(Counts(0, 2)), std::string::npos) << r.out;

  // without "/P" only the last part of each name is used: all three stay inside
  r = Rir({"C:\\src\\E.PA_", "C:\\WORK\\in"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(root + "/WORK/in/EVIL.DAT"), "outside");
  EXPECT_EQ(ReadFile(root + "/WORK/in/X.DAT"), "other drive");

  // a bare-drive target takes the whole stored name: ".." is refused there too
  r = Rir({"C:\\src\\E.PA_", "C:"}, {}, root + "/WORK/in");
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_FALSE(Exists(root + "/EVIL.DAT"));
}

TEST_F(Rirer, HeaderDump) {
  Member m;
  m.name = "H.DAT";
  m.data = "abc";
  m.date = 0x5A21;
  m.time = 0x6000;
  m.attribute = 0x21;
  WriteFile(root + "/src/H.PA_", PackMembers({m}));
  RunResult r = Rir({"C:\\src\\H.PA_", "/header"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "C:\\src\\H.PA_\n->pack_flag = 0x96a5\n->ver = 2.0\n->date = 0x5a21\n"
            "->time = 0x6000\n->attribute = 0x21\n->flags = 0\n->ea_offset = 0x0\n"
            "->file_size = 3\n->next_file_offset = 0x0\n->filename_length = 6\n"
            "->file_name = H.DAT\n\n");
  EXPECT_TRUE(ListDir(root + "/WORK").empty());
  WriteFile(root + "/src/plain.txt", "just text");
  r = Rir({"C:\\src\\plain.txt", "/header"});
  // a plain file: its first word ("ju", little-endian) and an empty line, nothing else
  EXPECT_EQ(r.out.rfind("C:\\src\\plain.txt\n->pack_flag = 0x756a\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("->ver"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
}

TEST_F(Rirer, StdinModeTwoLines) {
  ThreeFiles();
  // Covers the splitting of a line: quotes around an argument, a leading space, and a tab as
  // separator. Each line holds the arguments without the program name.
  std::string in = "C:\\src\\X.PA_ \"C:\\WORK\" /N:a.txt\n C:\\src\\NOSUCH.PA_\tC:\\WORK\n";
  RunResult r = Rir({"/STDIN"}, in);
  // The second command finds no file, yet the code is 0: in this mode a failed line is reported on
  // standard error and does not set the exit code.
  EXPECT_EQ(r.code, 0);
  // A newline follows the output of each command, which lets a reader tell where one ends.
  EXPECT_EQ(r.out, "C:\\src\\X.PA_\n- C:\\WORK\\a.txt\n" + Counts(0, 1) + "\n" + Counts(0, 0) +
                       "\n");
  EXPECT_EQ(r.err, kNotFound);
  EXPECT_EQ(ReadFile(root + "/WORK/a.txt"), ReadFile(root + "/src/a.txt"));
  // no input at all
  r = Rir({"/stdin"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(Rirer, VersionsAndRefusedVersion) {
  Member m;
  m.name = "OLD.DAT";
  m.data = "version one data";
  WriteFile(root + "/src/V11.PA_", PackMembers({m}, 0x0A14));
  m.name = "NEW13.DAT";
  WriteFile(root + "/src/V13.PA_", PackMembers({m}, 0xFFFF));
  // The wildcard takes in both V11.PA_ and V13.PA_, so two versions are expanded in one run.
  RunResult r = Rir({"C:\\src\\V1*.PA_", "C:\\WORK"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(root + "/WORK/OLD.DAT"), m.data);
  EXPECT_EQ(ReadFile(root + "/WORK/NEW13.DAT"), m.data);

  std::string bad = PackMembers({m});
  // Bytes 2 and 3 follow the signature and hold the version, low byte first, so the file now
  // claims version 0x0001. The rest stays intact, which leaves the version as the sole reason for
  // the refusal.
  bad[2] = 1;
  bad[3] = 0;
  WriteFile(root + "/src/BAD.PA_", bad);
  r = Rir({"C:\\src\\BAD.PA_", "C:\\WORK"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "SYS1217: The file cannot be decompressed with this version\nof the RIRER command.\n");
}

// A damaged header is the program's to report: level 2, and nothing written.
TEST_F(Rirer, DamagedHeadersAreDataErrorsOfTheFile) {
  Member m;
  m.name = "OK.DAT";
  m.data = "fine";
  std::string f = PackMembers({m});
  std::string longName = f, noNul = f;
  longName[24] = 0x06;  // filename_length 262
  longName[25] = 0x01;
  noNul[24] = 6;  // the name without its NUL
  noNul[25] = 0;
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"cut in its fixed part", f.substr(0, 20)},
      {"filename_length above 260", longName},
      {"name without NUL", noNul},
  };
  for (const Case& c : cases) {
    WriteFile(root + "/src/H.PA_", c.file);
    RunResult r = Rir({"C:\\src\\H.PA_", "C:\\WORK"});
    EXPECT_EQ(r.code, 2) << c.what;
    EXPECT_EQ(r.err, "SYS0023: Data error (cyclic redundancy check).\n") << c.what;
    EXPECT_TRUE(ListDir(root + "/WORK").empty()) << c.what;
  }
}

TEST_F(Rirer, DamagedDataEndsWithDataError) {
  Member m;
  m.name = "D.DAT";
  m.data = "xxxx";
  std::string f = PackMembers({m});
  // the first code names an entry that no code has defined yet
  size_t data = 26 + static_cast<unsigned char>(f[24]);  // the header's length
  f.resize(data);
  f += std::string("\xFF\xF1\x00\x42\x00\x00", 6);
  WriteFile(root + "/src/D.PA_", f);
  RunResult r = Rir({"C:\\src\\D.PA_", "C:\\WORK"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "SYS0023: Data error (cyclic redundancy check).\n");
  EXPECT_FALSE(Exists(root + "/WORK/D.DAT"));

  // input that ends before the end code
  f.resize(data);
  f += std::string("\x04\x20\x43", 3);
  WriteFile(root + "/src/D.PA_", f);
  r = Rir({"C:\\src\\D.PA_", "C:\\WORK"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "SYS0023: Data error (cyclic redundancy check).\n");
  EXPECT_FALSE(Exists(root + "/WORK/D.DAT"));

  // well-formed data of another length than the header's file_size, shorter
  // and longer, in the first member and in one met inside the run
  Member second;
  second.name = "E.DAT";
  second.data = "second member";
  for (int member : {0, 1}) {
    for (int delta : {-1, 1}) {
      std::string g = PackMembers({m, second});
      size_t at = member == 0 ? 0 : (static_cast<unsigned char>(g[20]) | static_cast<unsigned char>(g[21]) << 8);
      uint32_t size = static_cast<unsigned char>(g[at + 16]) + static_cast<uint32_t>(delta);
      g[at + 16] = static_cast<char>(size);
      WriteFile(root + "/src/D.PA_", g);
      r = Rir({"C:\\src\\D.PA_", "C:\\WORK"});
      EXPECT_EQ(r.code, 4) << member << delta;
      EXPECT_EQ(r.err, "SYS0023: Data error (cyclic redundancy check).\n") << member << delta;
      EXPECT_FALSE(Exists(root + "/WORK/" + (member == 0 ? "D.DAT" : "E.DAT"))) << member << delta;
      EXPECT_EQ(r.out.find(Counts(0, 2)), std::string::npos) << r.out;
      RemoveTree(root + "/WORK");
      mkdir((root + "/WORK").c_str(), 0755);
    }
  }
}

TEST_F(Rirer, APartialTargetThatCannotBeDeletedIsSaid) {
  WriteFile(root + "/src/big.txt", std::string(300000, 'x'));
  Pack("B.PA_", {"big.txt"});
  struct Case {
    const char* source;
    const char* faults;
    int code;
    const char* messages;
  } cases[] = {
      {"C:\\src\\B.PA_", "DosWrite#2=112;DosDelete=5", 4,
       "SYS0112: There is not enough space on the disk.\nSYS0005: Access is denied.\n"},
      {"C:\\src\\big.txt", "DosWrite#1=112;DosDelete=5", 4,
       "SYS0112: There is not enough space on the disk.\nSYS0005: Access is denied.\n"},
  };
  for (const auto& k : cases) {
    RemoveTree(root + "/WORK");
    mkdir((root + "/WORK").c_str(), 0755);
    RunResult r = RunProgram(BinPath("RIRER"), {k.source, "C:\\WORK"}, root,
                             {"OS2_DRIVES=C:=" + root, "OS2_FAULTS=" + std::string(k.faults)});
    EXPECT_EQ(r.code, k.code) << k.faults;
    EXPECT_EQ(r.err, k.messages) << k.faults;
    EXPECT_TRUE(Exists(root + "/WORK/big.txt")) << k.faults;  // the delete failed, as planted
  }
}

TEST_F(Rirer, PlainFilesAreCopied) {
  WriteFile(root + "/src/plain.txt", "plain contents\r\n");
  // Begins with the two signature bytes, A5 96, but nine bytes are too few for the 26-byte fixed
  // header, so the file must be treated as plain and copied.
  WriteFile(root + "/src/nine.bin", std::string("\xA5\x96\xFE\xFF\0\0\0\0\0", 9));
  // A trailing backslash on either directory must not change the meaning or double the separator
  // in the listed names.
  RunResult r = Rir({"C:\\src\\", "C:\\WORK\\"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(root + "/WORK/plain.txt"), "plain contents\r\n");
  EXPECT_NE(r.out.find("- C:\\WORK\\plain.txt\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(root + "/WORK/nine.bin"), ReadFile(root + "/src/nine.bin"));
  EXPECT_NE(r.out.find(Counts(2, 0)), std::string::npos) << r.out;
}

TEST_F(Rirer, ArgumentTooLong) {
  // The argument has 263 characters, three for "C:\\" and 260 for the name. It is refused as a
  // whole with 4, unlike an overlong member name, which costs just that member.
  RunResult r = Rir({"C:\\" + std::string(260, 'x'), "C:\\WORK"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "SYS1694: The path name is too long.\n");
}

// Failures planted in the layer: a member whose target cannot be created is
// skipped, whether it starts the decoding run or is met inside it, and the
// members after it are expanded.
TEST_F(Rirer, FailedMembersAreSkipped) {
  ThreeFiles();
  struct Case {
    const char* faults;
    const char* missing;
  } cases[] = {
      {"DosOpen2#2=5", "a.txt"},  // #1 opens the source
      {"DosOpen2#3=5", "b.txt"},  // inside the run
      {"DosOpen2#4=5", "c.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    // Files from the previous case would hide a missing one, so the target is rebuilt each time.
    RemoveTree(root + "/WORK");
    mkdir((root + "/WORK").c_str(), 0755);
    // Called directly because Rir offers no way to add the fault setting to the environment.
    RunResult r = RunProgram(BinPath("RIRER"), {"C:\\src\\X.PA_", "C:\\WORK"}, root,
                             {"OS2_DRIVES=C:=" + root, std::string("OS2_FAULTS=") + c.faults});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "SYS0005: Access is denied.\n");
    EXPECT_NE(r.out.find(Counts(0, 2)), std::string::npos) << r.out;
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
      // One side is made a std::string so that the text is compared and not two pointers.
      if (std::string(n) == c.missing)
        EXPECT_FALSE(Exists(root + "/WORK/" + n)) << n;
      else
        EXPECT_EQ(ReadFile(root + "/WORK/" + n), ReadFile(root + "/src/" + n)) << n;
    }
  }
}

// A member whose target name would be too long is skipped (level 2); the
// file stays open for the members after it, whether the member starts the
// decoding run or is met inside it.
TEST_F(Rirer, OverlongTargetNameSkipsOneMember) {
  Member a, b, c;
  a.name = "A.DAT";
  a.data = "first";
  // No "/P" is given, so "DIR\\" is dropped and the target is the 8 characters of "C:\\WORK\\"
  // plus 253, which makes 261.
  b.name = "DIR\\" + std::string(253, 'n');  // 261 characters below C:\\WORK
  b.data = "too long below C:\\WORK";
  c.name = "C.DAT";
  c.data = "third";
  for (int first = 0; first < 2; first++) {
    SCOPED_TRACE(first ? "long name first" : "long name second");
    RemoveTree(root + "/WORK");
    mkdir((root + "/WORK").c_str(), 0755);
    WriteFile(root + "/src/L.PA_", first ? PackMembers({b, a, c}) : PackMembers({a, b, c}));
    RunResult r = Rir({"C:\\src\\L.PA_", "C:\\WORK"});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_EQ(r.err, "SYS1694: The path name is too long.\n");
    EXPECT_EQ(ReadFile(root + "/WORK/A.DAT"), "first");
    EXPECT_EQ(ReadFile(root + "/WORK/C.DAT"), "third");
    EXPECT_EQ(ListDir(root + "/WORK").size(), 2u);
    EXPECT_NE(r.out.find(Counts(0, 2)), std::string::npos) << r.out;
  }
}

// "Not found" for "/N:" does not hide a worse failure of the same file.
TEST_F(Rirer, NameOnlyKeepsTheWorseLevel) {
  Member m;
  m.name = "D.DAT";
  m.data = "xxxx";
  std::string f = PackMembers({m});
  // The true length is 6, so 5 leaves the last character in place but not the NUL.
  f[24] = 5;  // a filename_length that cuts the name before its NUL: a damaged header
  WriteFile(root + "/src/D.PA_", f);
  RunResult r = Rir({"C:\\src\\D.PA_", "C:\\WORK", "/N:OTHER.DAT"});
  // An absent name alone would give 1 and the damaged header gives 2. The higher level must win,
  // while the message for the absent name is still printed.
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("SYS0002: "), std::string::npos) << r.err;
}

// A link to the next member that leads back, or to no header, is damaged
// data: level 2 with the data error, and the walk over the members ends.
TEST_F(Rirer, MemberLinksThatLeadNowhere) {
  Member a, b, c;
  a.name = "A.DAT";
  a.data = "first";
  b.name = "B.DAT";
  b.data = "second";
  c.name = "C.DAT";
  c.data = "third";
  std::string f = PackMembers({a, b, c});
  auto at32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(f[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(f[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(f[at + 2])) << 16;
  };
  auto set32 = [](std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  size_t second = at32(20);
  std::string back = f, nowhere = f;
  set32(back, second + 20, static_cast<uint32_t>(second));  // the second links to itself
  set32(nowhere, 20, static_cast<uint32_t>(f.size() + 64));  // the first links past the end
  struct Case {
    const std::string* file;
    std::vector<std::string> args;
    const char* listed;
  } cases[] = {
      {&back, {"/show"}, "->A.DAT\n->B.DAT\n"},
      {&back, {"C:\\WORK", "/N:C.DAT"}, ""},
      {&nowhere, {"/show"}, "->A.DAT\n"},
      {&nowhere, {"C:\\WORK", "/N:B.DAT"}, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.args[0] + (k.file == &back ? " back" : " nowhere"));
    WriteFile(root + "/src/L.PA_", *k.file);
    std::vector<std::string> args{"C:\\src\\L.PA_"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    RunResult r = Rir(args);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_EQ(r.err.rfind("SYS0023: Data error (cyclic redundancy check).\n", 0), 0u) << r.err;
    EXPECT_EQ(r.out.rfind("C:\\src\\L.PA_\n" + std::string(k.listed), 0), 0u) << r.out;
    EXPECT_TRUE(ListDir(root + "/WORK").empty());
  }
}

TEST_F(Rirer, PlainCopyFailures) {
  WriteFile(root + "/src/p.txt", "plain");
  // the source cannot be opened: level 2, nothing written
  RunResult r = RunProgram(BinPath("RIRER"), {"C:\\src\\p.txt", "C:\\WORK"}, root,
                           {"OS2_DRIVES=C:=" + root, "OS2_FAULTS=DosOpen2#1=32"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "SYS0032: The process cannot access the file because it is being used by another "
            "process.\n");
  EXPECT_EQ(r.out, "C:\\src\\p.txt\n" + Counts(0, 0));
  EXPECT_TRUE(ListDir(root + "/WORK").empty());
}

TEST_F(Rirer, OverlongStdinLineIsRefused) {
  ThreeFiles();
  // The first line has 21 + 1,100 = 1,121 characters. It must be dropped up to its newline:
  // leftover text read as a further command would add a second syntax message and another newline
  // to the output.
  std::string in = "C:\\src\\X.PA_ C:\\WORK " + std::string(1100, 'x') + "\nC:\\src\\X.PA_ C:\\WORK /N:c.txt\n";
  RunResult r = Rir({"/stdin"}, in);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, kSyntax);
  EXPECT_EQ(r.out, "\nC:\\src\\X.PA_\n- C:\\WORK\\c.txt\n" + Counts(0, 1) + "\n");
  EXPECT_EQ(ListDir(root + "/WORK"), std::vector<std::string>{"c.txt"});

  // 1,023 characters are one whole line, whatever ends it
  std::string cmd = "C:\\src\\X.PA_ C:\\WORK /N:a.txt";
  // The command has 29 characters, so 994 spaces fill the line to the limit without adding an
  // argument.
  std::string full = cmd + std::string(1023 - cmd.size(), ' ');
  for (const std::string& end : {std::string("\n"), std::string("\r\n"), std::string()}) {
    SCOPED_TRACE(end.size());
    RemoveTree(root + "/WORK");
    mkdir((root + "/WORK").c_str(), 0755);
    // A second command after the line ending shows that the ending was consumed with the full line
    // and did not count as an empty command. Without an ending, the end of input has to complete
    // the line.
    r = Rir({"/stdin"}, end.empty() ? full : full + end + cmd + "\n");  // or the end of input
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    std::string one = "C:\\src\\X.PA_\n- C:\\WORK\\a.txt\n" + Counts(0, 1) + "\n";
    EXPECT_EQ(r.out, end.empty() ? one : one + one);
  }
}

}  // namespace
