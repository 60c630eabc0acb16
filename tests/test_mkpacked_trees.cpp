// MKPACKED on directory trees end to end: the stored names (relative to the
// directory given or to -C, depth first in byte order, with what leads
// outside the target taken off once with a note), the names it refuses
// without writing anything, and RIRER /P /C recreating the tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <map>
#include <string>
#include <vector>

#include "support/rirer_support.h"

namespace {

using namespace rirer_test;

class MkpackedTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeScratchDir("mkt");
    ASSERT_FALSE(root.empty());
  }
  void TearDown() override { RemoveTree(root); }

  // MKPACKED takes platform paths: C: is the host's root, and the drive D:
  // the directory "drive" of the scratch directory.
  RunResult Mkp(const std::vector<std::string>& args, const std::string& cwd,
                const std::string& input = {}) {
    return RunProgram(BinPath("MKPACKED"), args, cwd,
                      {"TZ=UTC", "OS2_DRIVES=C:=/;D:=" + root + "/drive"}, input);
  }
  RunResult Rir(const std::vector<std::string>& args) {
    return RunProgram(BinPath("RIRER"), args, root, {"OS2_DRIVES=C:=" + root, "TZ=UTC"});
  }
  // The stored names, in file order, as RIRER lists them.
  std::vector<std::string> Names(const std::string& packed) {
    RunResult r = Rir({"C:\\" + packed, "/show"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> names;
    size_t at = 0;
    while ((at = r.out.find("\n->", at)) != std::string::npos) {
      at += 3;
      names.push_back(r.out.substr(at, r.out.find('\n', at) - at));
    }
    return names;
  }
  void File(const std::string& rel, const std::string& data, time_t mtime = 1700000000) {
    std::string path = root + "/" + rel;
    for (size_t i = path.find('/', root.size() + 1); i != std::string::npos; i = path.find('/', i + 1))
      mkdir(path.substr(0, i).c_str(), 0755);
    WriteFile(path, data);
    struct utimbuf t = {mtime, mtime};
    ASSERT_EQ(utime(path.c_str(), &t), 0) << path;
  }
  // Every regular file under dir: its path below dir, contents and time.
  void Tree(const std::string& dir, const std::string& rel,
            std::map<std::string, std::pair<std::string, time_t>>& files) {
    for (const std::string& name : ListDir(dir)) {
      std::string path = dir + "/" + name, sub = rel.empty() ? name : rel + "/" + name;
      struct stat st;
      ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
      if (S_ISDIR(st.st_mode)) Tree(path, sub, files);
      else files[sub] = {ReadFile(path), st.st_mtime};
    }
  }
  std::string root;
};

// A product tree whose order tells depth first from a sort of whole paths
// ("BIN-OLD\..." sorts before "BIN\..."), with an empty file, an empty
// directory (nothing to store) and odd seconds.
TEST_F(MkpackedTrees, DirectoryInputsAndListsGiveTheTreesNames) {
  File("src/prod/README.TXT", "read me\r\n", 1700000001);
  File("src/prod/BIN/PROG.EXE", std::string(70000, 'p') + "end", 946684799);
  File("src/prod/BIN/HELP/INDEX.HLP", "index", 1234567890);
  File("src/prod/BIN-OLD/X.DAT", "old", 1600000000);
  File("src/prod/DATA/EMPTY.DAT", "", 1500000003);
  File("src/prod/lower.txt", "lower case", 1400000000);
  mkdir((root + "/src/prod/EMPTYDIR").c_str(), 0755);
  const std::vector<std::string> tree = {"BIN\\HELP\\INDEX.HLP", "BIN\\PROG.EXE", "BIN-OLD\\X.DAT",
                                         "DATA\\EMPTY.DAT", "README.TXT", "lower.txt"};
  std::vector<std::string> underProd;
  for (const std::string& n : tree) underProd.push_back("prod\\" + n);
  WriteFile(root + "/LIST", "src/prod/README.TXT\n\nsrc/prod/BIN\r\n");
  struct {
    std::vector<std::string> args;
    std::string input;  // standard input
    std::vector<std::string> names;
  } cases[] = {
      {{"OUT1.PA_", "src/prod"}, "", tree},
      {{"OUT2.PA_", "src/prod/"}, "", tree},
      {{"-C", "src", "OUT3.PA_", "prod"}, "", underProd},
      {{"-T", "LIST", "OUT4.PA_"}, "", {"src\\prod\\README.TXT", "HELP\\INDEX.HLP", "PROG.EXE"}},
      {{"-T", "-", "-C", "src/prod", "OUT5.PA_", "lower.txt"}, "DATA\n\n", {"DATA\\EMPTY.DAT", "lower.txt"}},
      {{"-v", "1.3", "OUT6.PA_", "src/prod/BIN/HELP"}, "", {"INDEX.HLP"}},
  };
  for (const auto& c : cases) {
    std::string out;
    for (const std::string& a : c.args)
      if (a.find(".PA_") != std::string::npos) out = a;
    SCOPED_TRACE(out);
    RunResult r = Mkp(c.args, root, c.input);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Names(out), c.names);
  }

  // The tree comes back whole, every date to the two seconds it is kept to.
  mkdir((root + "/T").c_str(), 0755);
  RunResult r = Rir({"C:\\OUT1.PA_", "C:\\T", "/P", "/C"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  std::map<std::string, std::pair<std::string, time_t>> in, out;
  Tree(root + "/src/prod", "", in);
  Tree(root + "/T", "", out);
  ASSERT_EQ(out.size(), in.size());
  for (const auto& [path, file] : in) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(out.count(path));
    EXPECT_EQ(out[path].first, file.first);
    EXPECT_EQ(out[path].second, file.second - file.second % 2);
  }
}

// A link to a file is that file; a link to a directory (which could lead
// back up), a special file and the output itself are left out, each with a
// note.
TEST_F(MkpackedTrees, TreesSkipWhatIsNoFileWithANote) {
  File("prod/A.TXT", "a");
  File("prod/SUB/B.TXT", "b");
  ASSERT_EQ(symlink("A.TXT", (root + "/prod/LINK.TXT").c_str()), 0);
  ASSERT_EQ(symlink("SUB", (root + "/prod/LINKDIR").c_str()), 0);
  ASSERT_EQ(mkfifo((root + "/prod/PIPE").c_str(), 0644), 0);
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    RunResult r = Mkp({"prod/OUT.PA_", "prod"}, root);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "MKPACKED: skipping prod/LINKDIR: not a regular file\n" +
                         std::string(run ? "MKPACKED: skipping prod/OUT.PA_: it is the output\n" : "") +
                         "MKPACKED: skipping prod/PIPE: not a regular file\n");
    EXPECT_EQ(Names("prod\\OUT.PA_"), (std::vector<std::string>{"A.TXT", "LINK.TXT", "SUB\\B.TXT"}));
  }
}

TEST_F(MkpackedTrees, LeadingRootDriveAndDotDotGoWithOneNote) {
  File("src/a.txt", "a");
  File("work/w.txt", "w");
  File("drive/d.txt", "d");  // "D:/d.txt"
  std::string rooted = root.substr(1);
  for (char& ch : rooted)
    if (ch == '/') ch = '\\';
  const std::string note = " from member names\n";
  struct {
    std::vector<std::string> inputs;
    std::vector<std::string> names;
    std::string err;
  } cases[] = {
      {{"w.txt", "D:/d.txt"}, {"w.txt", "d.txt"}, "MKPACKED: removing leading 'D:' and '/'" + note},
      {{root + "/src/a.txt"}, {rooted + "\\src\\a.txt"}, "MKPACKED: removing leading '/'" + note},
      {{"../src/a.txt", "w.txt"}, {"src\\a.txt", "w.txt"}, "MKPACKED: removing leading '..'" + note},
      {{root + "/src/a.txt", "../src/../work/w.txt", "D:/d.txt", "../src/a.txt"},
       {rooted + "\\src\\a.txt", "work\\w.txt", "d.txt", "src\\a.txt"},
       "MKPACKED: removing leading 'D:', '/' and '..'" + note},
  };
  int iCase = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(iCase);
    std::string out = "OUT" + std::to_string(iCase++) + ".PA_";
    std::vector<std::string> args{"../" + out};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    RunResult r = Mkp(args, root + "/work");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Names(out), c.names);
  }
  // What RIRER refused to place under the target before now lands inside it.
  mkdir((root + "/T").c_str(), 0755);
  RunResult r = Rir({"C:\\OUT2.PA_", "C:\\T", "/P", "/C"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(root + "/T/src/a.txt"), "a");
  EXPECT_EQ(ReadFile(root + "/T/w.txt"), "w");
  EXPECT_EQ(ListDir(root + "/T"), (std::vector<std::string>{"src", "w.txt"}));
}

// An empty name, two names the platform takes for one, a file where another
// needs a directory, and a tree too big for a one-member version: refused by name, before the output is touched.
TEST_F(MkpackedTrees, RefusedNamesLeaveTheOutputAlone) {
  File("a.txt", "a");
  File("src/A.TXT", "A");
  File("src/readme.txt", "r");
  File("src/prod/README.TXT", "R");
  File("src/two/1.txt", "1");
  File("src/two/2.txt", "2");
  File("drive/a.txt", "d");
  File("src/Prod", "a file");
  struct {
    std::vector<std::string> options;
    std::vector<std::string> inputs;
    std::string err;
  } cases[] = {
      {{}, {"A.TXT", "../a.txt"},
       "MKPACKED: removing leading '..' from member names\n"
       "MKPACKED: A.TXT and ../a.txt would be stored as A.TXT and a.txt, one name to the platform\n"},
      {{}, {"prod", "readme.txt"},
       "MKPACKED: prod/README.TXT and readme.txt would be stored as README.TXT and readme.txt, "
       "one name to the platform\n"},
      {{}, {"A.TXT", "A.TXT"}, "MKPACKED: A.TXT and A.TXT would both be stored as A.TXT\n"},
      {{}, {"Prod", "prod/README.TXT"},
       "MKPACKED: Prod would be stored as Prod, a directory of prod/README.TXT (prod\\README.TXT)\n"},
      // A platform path "X:" names a drive's current directory, which is
      // never stored under an empty name; the drive of a file still goes.
      {{}, {"D:a.txt", "A.TXT"}, "MKPACKED: removing leading 'D:' from member names\n"
                   "MKPACKED: " + root + "/drive/a.txt and A.TXT would be stored as a.txt and A.TXT, "
                   "one name to the platform\n"},
      {{"-v", "1.3"}, {"two"}, "MKPACKED: versions 1.1 and 1.3 hold one member\n"},
      {{"-v", "1.1"}, {"two"}, "MKPACKED: versions 1.1 and 1.3 hold one member\n"},
  };
  WriteFile(root + "/src/OLD.PA_", "old");
  for (const auto& c : cases) {
    for (const char* out : {"NEW.PA_", "OLD.PA_"}) {
      SCOPED_TRACE(c.inputs[0] + " into " + out);
      std::vector<std::string> args = c.options;
      args.push_back(out);
      args.insert(args.end(), c.inputs.begin(), c.inputs.end());
      RunResult r = Mkp(args, root + "/src");
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(Exists(root + "/src/NEW.PA_"));
    EXPECT_EQ(ReadFile(root + "/src/OLD.PA_"), "old");
  }
}

}  // namespace
