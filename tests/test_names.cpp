// National and double-byte names end to end, under code pages 850 and 932:
// each name of the table lives on the host as its UTF-8 form (or, with
// OS2_HOSTCHARSET=raw, as the code page's bytes), is given to the programs in
// the host's form, found without regard to case and upper-cased as the code
// page says, through RIRER (a plain copy, a packed member, /N:, /P with a
// stored directory) and the installation mode; nothing is written under a
// name cut at a trail byte, and MKPACKED stores the names in the code page.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/rirer_support.h"

namespace {

using namespace rirer_test;

struct Name {
  const char* codepage;
  std::string platform;  // as created, in the code page
  std::string upper;     // upper-cased by the code page
  std::string utf8, utf8Upper;
};

const Name kNames[] = {
    {"850", "caf\x82.txt", "CAF\x90.TXT", "caf\xC3\xA9.txt", "CAF\xC3\x89.TXT"},
    // 95 5C: a trail byte that is a backslash.
    {"932", "\x95\x5C.txt", "\x95\x5C.TXT", "\xE8\xA1\xA8.txt", "\xE8\xA1\xA8.TXT"},
    // 83 41: a trail byte that is a letter, and stays one.
    {"932", "\x83\x41.txt", "\x83\x41.TXT", "\xE3\x82\xA2.txt", "\xE3\x82\xA2.TXT"},
    {"932", "plain.txt", "PLAIN.TXT", "plain.txt", "PLAIN.TXT"},
    {"850", "plain.txt", "PLAIN.TXT", "plain.txt", "PLAIN.TXT"},
};

class Names : public ::testing::TestWithParam<bool> {  // raw host names
 protected:
  void SetUp() override {
    root = MakeScratchDir("names");
    ASSERT_FALSE(root.empty());
  }
  void TearDown() override { RemoveTree(root); }
  bool Raw() const { return GetParam(); }
  // The host's form of a name: UTF-8, or the code page's bytes (raw).
  std::string HostOf(const std::string& platform, const std::string& utf8) const {
    return Raw() ? platform : utf8;
  }
  std::vector<std::string> Env(const Name& n, const std::string& drives) const {
    std::vector<std::string> env = {"OS2_CODEPAGE=" + std::string(n.codepage), "TZ=UTC"};
    env.push_back(Raw() ? "OS2_HOSTCHARSET=raw" : "OS2_HOSTCHARSET=UTF-8");
    if (!drives.empty()) env.push_back("OS2_DRIVES=" + drives);
    return env;
  }
  RunResult Run(const char* program, const Name& n, const std::vector<std::string>& args,
                const std::string& cwd = "") {
    return RunProgram(BinPath(program), args, cwd.empty() ? root : cwd,
                      Env(n, "S:=" + root + "/s;C:=" + root + "/c"));
  }
  void Fresh() {
    RemoveTree(root + "/s");
    RemoveTree(root + "/c");
    mkdir((root + "/s").c_str(), 0755);
    mkdir((root + "/c").c_str(), 0755);
  }
  std::string root;
};

TEST_P(Names, RirerCopiesUnpacksAndSelectsByTheCodePagesNames) {
  for (const Name& n : kNames) {
    SCOPED_TRACE(std::string(n.codepage) + " " + n.utf8 + (Raw() ? " raw" : ""));
    const std::string host = HostOf(n.platform, n.utf8), hostUpper = HostOf(n.upper, n.utf8Upper);
    Fresh();
    WriteFile(root + "/s/" + host, "national\n");
    WriteFile(root + "/s/other.txt", "other\n");

    // A plain copy, the source named in the other case: the target is named
    // as the source is found.
    RunResult r = Run("RIRER", n, {"S:\\" + hostUpper, "C:\\"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(ListDir(root + "/c"), std::vector<std::string>{host});
    EXPECT_EQ(ReadFile(root + "/c/" + host), "national\n");

    // MKPACKED stores the name in the code page: a packed member and a
    // stored directory of the same name.
    r = RunProgram(BinPath("MKPACKED"), {"M.PA_", host, "other.txt"}, root + "/s", Env(n, ""));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(ReadFile(root + "/s/M.PA_").find(n.platform + '\0'), std::string::npos);
    mkdir((root + "/tree").c_str(), 0755);
    mkdir((root + "/tree/" + host).c_str(), 0755);
    WriteFile(root + "/tree/" + host + "/" + host, "in a directory\n");
    r = RunProgram(BinPath("MKPACKED"), {"-C", "../tree", "D.PA_", host}, root + "/s", Env(n, ""));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(ReadFile(root + "/s/D.PA_").find(n.platform + "\\" + n.platform + '\0'), std::string::npos);
    RemoveTree(root + "/tree");

    // The members come out under their names (/show lists them as stored).
    r = Run("RIRER", n, {"S:\\M.PA_", "/show"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("->" + host + "\n"), std::string::npos) << r.out;
    RemoveTree(root + "/c");
    mkdir((root + "/c").c_str(), 0755);
    r = Run("RIRER", n, {"S:\\M.PA_", "C:\\"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::vector<std::string> both = {host, "other.txt"};
    std::sort(both.begin(), both.end());  // as ListDir gives them
    EXPECT_EQ(ListDir(root + "/c"), both);
    EXPECT_EQ(ReadFile(root + "/c/" + host), "national\n");

    // /N: picks the member by its name in the upper case of the code page.
    RemoveTree(root + "/c");
    mkdir((root + "/c").c_str(), 0755);
    r = Run("RIRER", n, {"S:\\M.PA_", "C:\\", "/N:" + hostUpper});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(ListDir(root + "/c"), std::vector<std::string>{host});

    // /P /C: the stored directory is made, as it is named; nothing under a
    // cut name (95 alone, of 95 5C).
    RemoveTree(root + "/c");
    mkdir((root + "/c").c_str(), 0755);
    r = Run("RIRER", n, {"S:\\D.PA_", "C:\\", "/P", "/C"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(ListDir(root + "/c"), std::vector<std::string>{host});
    EXPECT_EQ(ListDir(root + "/c/" + host), std::vector<std::string>{host});
    EXPECT_EQ(ReadFile(root + "/c/" + host + "/" + host), "in a directory\n");
  }
}

TEST_P(Names, InstallationModeUpperCasesTheGroupsDirectoryAndFiles) {
  for (const Name& n : kNames) {
    SCOPED_TRACE(std::string(n.codepage) + " " + n.utf8 + (Raw() ? " raw" : ""));
    const std::string host = HostOf(n.platform, n.utf8), hostUpper = HostOf(n.upper, n.utf8Upper);
    Fresh();
    // The control file is text of the code page; the group's directory is
    // there already, spelt in lower case.
    WriteFile(root + "/script.txt", "title P\ngroup 1 dir " + n.platform + "\nfile 1 " + n.platform + "\n");
    RunResult r = RunProgram(BinPath("MKINSCTL"), {root + "/script.txt", root + "/s/INST.CTL"}, root);
    ASSERT_EQ(r.code, 0) << r.err;
    mkdir((root + "/s/DISK_1").c_str(), 0755);
    WriteFile(root + "/s/DISK_1/" + host, "group file\n");
    mkdir((root + "/c/" + host).c_str(), 0755);
    r = Run("RIRER", n, {"/KaVuRePoLyMix", "S:\\INST.CTL", "S:\\", "C:", "1", "/SE"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(ListDir(root + "/c"), std::vector<std::string>{host});
    EXPECT_EQ(ListDir(root + "/c/" + host), std::vector<std::string>{hostUpper});
    EXPECT_EQ(ReadFile(root + "/c/" + host + "/" + hostUpper), "group file\n");
    // Its report names the target upper-cased, in the host's set.
    EXPECT_NE(r.out.find("C:" + hostUpper + "\\" + hostUpper + "\n"), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(HostSet, Names, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Raw" : "Utf8";
                         });

// A packed file with national names, expanded: the host's own listing shows
// the UTF-8 names.
TEST(NamesOnTheHost, ExpandedNationalNamesListAsUtf8) {
  std::string root = MakeScratchDir("names-ls");
  ASSERT_FALSE(root.empty());
  mkdir((root + "/in").c_str(), 0755);
  mkdir((root + "/in/\xC3\xA9t\xC3\xA9").c_str(), 0755);
  WriteFile(root + "/in/\xC3\xA9t\xC3\xA9/caf\xC3\xA9.txt", "1");
  WriteFile(root + "/in/na\xC3\xAFve.txt", "2");
  mkdir((root + "/out").c_str(), 0755);
  std::vector<std::string> env = {"OS2_CODEPAGE=850", "TZ=UTC"};
  RunResult r = RunProgram(BinPath("MKPACKED"), {"../P.PA_", "."}, root + "/in", env);
  ASSERT_EQ(r.code, 0) << r.err;
  env.push_back("OS2_DRIVES=C:=" + root);
  r = RunProgram(BinPath("RIRER"), {"C:\\P.PA_", "C:\\OUT", "/P", "/C"}, root, env);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  r = RunProgram("/bin/sh", {"-c", "LC_ALL=C ls -R1 out"}, root);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "out:\nna\xC3\xAFve.txt\n\xC3\xA9t\xC3\xA9\n\nout/\xC3\xA9t\xC3\xA9:\ncaf\xC3\xA9.txt\n");
  RemoveTree(root);
}

// MKPACKED folds names by the code page's case map, and refuses a name of a
// tree that the code page cannot hold rather than store it cut or as '?'.
TEST(NamesOnTheHost, MkpackedRefusesWhatTheCodePageTakesForOneOrCannotHold) {
  std::string root = MakeScratchDir("names-mkp");
  ASSERT_FALSE(root.empty());
  WriteFile(root + "/caf\xC3\xA9.txt", "1");
  WriteFile(root + "/CAF\xC3\x89.TXT", "2");
  mkdir((root + "/jp").c_str(), 0755);
  WriteFile(root + "/jp/\xE6\x97\xA5.txt", "3");
  std::vector<std::string> env = {"OS2_CODEPAGE=850", "TZ=UTC"};
  RunResult r = RunProgram(BinPath("MKPACKED"), {"O.PA_", "caf\xC3\xA9.txt", "CAF\xC3\x89.TXT"}, root, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("would be stored as caf\xC3\xA9.txt and CAF\xC3\x89.TXT, one name to the platform"),
            std::string::npos) << r.err;
  r = RunProgram(BinPath("MKPACKED"), {"O.PA_", "jp"}, root, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot store ?.txt: the code page cannot hold its name"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(root + "/O.PA_"));
  // A list (find's output) holds the host's names.
  r = RunProgram(BinPath("MKPACKED"), {"-T", "-", "L.PA_"}, root, env, "caf\xC3\xA9.txt\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(ReadFile(root + "/L.PA_").find(std::string("caf\x82.txt") + '\0'), std::string::npos);
  // Under 932 the same tree packs, stored in the code page.
  env[0] = "OS2_CODEPAGE=932";
  r = RunProgram(BinPath("MKPACKED"), {"O.PA_", "jp"}, root, env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(ReadFile(root + "/O.PA_").find(std::string("\x93\xFA.txt") + '\0'), std::string::npos);
  RemoveTree(root);
}

}  // namespace
