// ZQMINI end to end: the eight keys of VELMORAS.INI on a mapped drive D:.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_zqmini_run.h"

namespace {

// Holds near misses on purpose: a Size key in [Fonts] as well as in [Page], and a commented-out
// LibPath above the real one. Comments, blank lines and unrelated keys have to come through
// unchanged.
const std::string kProfile =
    "; VELMORAS.INI - settings of the product\r\n"
    "; Edit with care.\r\n"
    "\r\n"
    "[Preferences]\r\n"
    "Measurement=INCHES\r\n"
    "; paths below are set by the installation\r\n"
    "DocPath=C:\\VELMORAS\r\n"
    "MacroPath=C:\\VELMORAS\r\n"
    "AutoSave=1\r\n"
    "DictPath=C:\\VELMORAS\r\n"
    ";LibPath=C:\\OLD\r\n"
    "LibPath=C:\\VELMORAS\r\n"
    "\r\n"
    "[Fonts]\r\n"
    "Default=Tms Rmn\r\n"
    "Size=12\r\n"
    "\r\n"
    "[Page]\r\n"
    "Orientation=Portrait\r\n"
    "Size=A4\r\n"
    "\r\n"
    "[PIM]\r\n"
    "PIMInitPath=C:\\VELMORAS\r\n"
    "PIMInitFile=PIM.INI\r\n"
    "[Recent]\r\n"
    "File1=C:\\DOCS\\LETTER.DOC\r\n";

// kProfile with the eight keys set: document and macro paths to doc, the
// dictionary, library and PIM paths to dict.
std::string Expected(const std::string& doc, const std::string& dict, bool withDictLib = true) {
  std::string s = kProfile;
  // Replaces the first match and does nothing when the text is absent. The search texts include
  // the old values, so "Size=A4" passes over "Size=12" in [Fonts].
  auto set = [&](const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
  };
  set("Measurement=INCHES", "Measurement=SIXTEENTHS");
  set("DocPath=C:\\VELMORAS", "DocPath=" + doc);
  set("MacroPath=C:\\VELMORAS", "MacroPath=" + doc);
  // Left out for a call with three arguments: DictPath and LibPath then keep their old values,
  // while PIMInitPath is still set. That makes six keys instead of eight.
  if (withDictLib) {
    set("DictPath=C:\\VELMORAS", "DictPath=" + dict);
    set("\nLibPath=C:\\VELMORAS", "\nLibPath=" + dict);
  }
  set("Size=A4", "Size=Letter");
  set("PIMInitPath=C:\\VELMORAS", "PIMInitPath=" + dict);
  set("PIMInitFile=PIM.INI", "PIMInitFile=ZQMPIM.INI");
  return s;
}

// Builds the error output of a run: a message box appears there as its title line and its text
// line, so one "Key not found." gives "Error\nKey not found.\n".
std::string Boxes(const std::vector<std::string>& texts) {
  std::string s;
  for (const auto& t : texts) s += "Error\n" + t + "\n";
  return s;
}

// Maps the scratch tree to D: and points TMP at its TEMP directory, so tests can compare the
// profile byte by byte and see whether temporary files stay behind.
class ZqmIni : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zqmini.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"/PROD", "/PROD/DICT", "/TEMP", "/scratch"})
      ASSERT_EQ(mkdir((root_ + d).c_str(), 0755), 0);
  }
  void TearDown() override {
    (void)system(("chmod -R u+w '" + root_ + "'; rm -rf '" + root_ + "'").c_str());
  }
  void WriteHost(const std::string& rel, const std::string& data) {
    std::ofstream(root_ + "/" + rel, std::ios::binary) << data;
  }
  std::string ReadHost(const std::string& rel) {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool HostExists(const std::string& rel) {
    struct stat st;
    return stat((root_ + "/" + rel).c_str(), &st) == 0;
  }
  // Names left in D:\TEMP, without "." and "..". An empty result is how the tests show that ZQMINI
  // removed its temporary files.
  std::vector<std::string> TempFiles() {
    std::vector<std::string> names;
    if (DIR* d = opendir((root_ + "/TEMP").c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
  // The fault string lists calls to fail: "DosWrite#2=112" fails the second DosWrite with error
  // 112, and a name without "#" fails at each use. A semicolon separates entries.
  ProgramRun Run(const std::vector<std::string>& args, const std::string& faults = "") {
    std::vector<std::pair<std::string, std::string>> env = {
        {"OS2_DRIVES", "D:=" + root_}, {"TMP", "D:\\TEMP"},
        {"OS2_FAULTS", faults.empty() ? "\x01" : faults}};
    return RunProgram("ZQMINI", args, env, root_ + "/scratch", root_ + "/scratch");
  }
  std::string root_;
};

TEST_F(ZqmIni, SetsExactlyTheEightKeys) {
  WriteHost("PROD/VELMORAS.INI", kProfile);
  ProgramRun r = Run({"D:\\PROD", "D:\\PROD\\DICT"});
  // The exit code is 1 after a full success as well as after errors, so it proves nothing here.
  // The error output and the profile decide.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadHost("PROD/VELMORAS.INI"), Expected("D:\\PROD", "D:\\PROD\\DICT"));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(ZqmIni, ArgumentsDecideThePathValues) {
  // A final backslash is kept in the written values but does not change which profile is opened.
  // The second argument is just a value: E: is not mapped and the row still passes.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string profile;  // host path
    std::string expected;
  } cases[] = {
      {"one argument", {"D:\\PROD"}, "PROD/VELMORAS.INI", Expected("D:\\PROD", "D:\\PROD")},
      {"trailing backslash", {"D:\\PROD\\"}, "PROD/VELMORAS.INI",
       Expected("D:\\PROD\\", "D:\\PROD\\")},
      {"root of the drive", {"D:\\"}, "VELMORAS.INI", Expected("D:\\", "D:\\")},
      {"two arguments", {"D:\\PROD", "E:\\DICT\\"}, "PROD/VELMORAS.INI",
       Expected("D:\\PROD", "E:\\DICT\\")},
      {"three arguments", {"D:\\PROD", "E:\\DICT", "F:\\X"}, "PROD/VELMORAS.INI",
       Expected("D:\\PROD", "D:\\PROD", false)},
  };
  for (const auto& c : cases) {
    // The profile is written afresh, since the case before has already changed its keys.
    WriteHost(c.profile, kProfile);
    ProgramRun r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.out + r.err, "") << c.name;
    EXPECT_EQ(ReadHost(c.profile), c.expected) << c.name;
  }
}

TEST_F(ZqmIni, MissingProfileGivesOneBoxPerRow) {
  const std::string open = "File open failed.";
  struct Case {
    std::vector<std::string> args;
    // Each row opens the profile for itself and reports its own failure. With three arguments the
    // dictionary and library rows drop out, leaving 8 - 2 = 6.
    size_t boxes;
  } cases[] = {
      {{"D:\\PROD"}, 8}, {{"D:\\PROD", "D:\\X"}, 8}, {{"D:\\PROD", "D:\\X", "D:\\Y"}, 6}};
  for (const auto& c : cases) {
    ProgramRun r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Boxes(std::vector<std::string>(c.boxes, open))) << c.args.size();
  }
  // A missing profile must not be created by the attempt to set keys in it.
  EXPECT_FALSE(HostExists("PROD/VELMORAS.INI"));

  WriteHost("PROD/VELMORAS.INI", kProfile);
  // A read-only profile is refused at the same step as a missing one, with the same box for each
  // of the eight rows, and keeps its content.
  ASSERT_EQ(chmod((root_ + "/PROD/VELMORAS.INI").c_str(), 0444), 0);
  ProgramRun r = Run({"D:\\PROD"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Boxes(std::vector<std::string>(8, open))) << "read-only";
  EXPECT_EQ(ReadHost("PROD/VELMORAS.INI"), kProfile);
}

TEST_F(ZqmIni, LfProfileWithFinalCtrlZComesOutWithCrLf) {
  std::string lf;
  for (char c : kProfile)
    if (c != '\r') lf += c;
  // The byte 0x1A is the old end-of-text mark. The rewritten profile has neither this mark nor
  // bare line feeds, so it equals the result for the CR LF profile.
  WriteHost("PROD/VELMORAS.INI", lf + "\x1A");
  ProgramRun r = Run({"D:\\PROD", "D:\\PROD\\DICT"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadHost("PROD/VELMORAS.INI"), Expected("D:\\PROD", "D:\\PROD\\DICT"));
}

TEST_F(ZqmIni, MissingPimSectionFailsOnlyItsRows) {
  std::string noPim = kProfile;
  // Removes the text from "[PIM]" up to "[Recent]", which is the section header and its two keys.
  // Those two keys account for the two boxes expected below.
  noPim.erase(noPim.find("[PIM]"), noPim.find("[Recent]") - noPim.find("[PIM]"));
  WriteHost("PROD/VELMORAS.INI", noPim);
  ProgramRun r = Run({"D:\\PROD"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Boxes({"Section not found.", "Section not found."}));
  std::string want = Expected("D:\\PROD", "D:\\PROD");
  // The same cut is made in the expected text, with the positions looked up again because the new
  // values have moved them.
  want.erase(want.find("[PIM]"), want.find("[Recent]") - want.find("[PIM]"));
  EXPECT_EQ(ReadHost("PROD/VELMORAS.INI"), want);
}

TEST_F(ZqmIni, BadArgumentsTouchNothing) {
  // 3 + 239 = 242 characters, the longest first argument without a final backslash; one more
  // letter is too long. The second argument may have 243, so 3 + 241 = 244 is one over.
  const std::string dir242 = "D:\\" + std::string(239, 'd');
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* box;
  } cases[] = {
      {"no argument", {}, "No directory given."},
      {"empty first argument", {""}, "No directory given."},
      {"first argument too long", {dir242 + "x"}, "Directory too long."},
      {"first argument too long with backslash", {dir242 + "x\\x\\"}, "Directory too long."},
      {"one over with backslash", {dir242 + "x\\"}, "Directory too long."},
      {"second argument too long", {"D:\\PROD", "D:\\" + std::string(241, 'e')},
       "Directory too long."},
  };
  // Written once for the whole loop: no case may change it, and each one checks that.
  WriteHost("PROD/VELMORAS.INI", kProfile);
  for (const auto& c : cases) {
    ProgramRun r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, Boxes({c.box})) << c.name;
    EXPECT_EQ(ReadHost("PROD/VELMORAS.INI"), kProfile) << c.name;
  }
}

TEST_F(ZqmIni, LongestArgumentsStillFit) {
  // 242 characters, or 243 with the final backslash; the second argument is a
  // value only and may take 243.
  const std::string name(239, 'd');
  // The directory has to exist because the first argument is where the profile is opened. With
  // "\\VELMORAS.INI" its path comes to 242 + 13 = 255 characters, and the final backslash of the
  // other form adds nothing to that.
  ASSERT_EQ(mkdir((root_ + "/" + name).c_str(), 0755), 0);
  const std::string dir = "D:\\" + name, dict = "D:\\" + std::string(240, 'e');
  for (const std::string& arg : {dir, dir + "\\"}) {
    WriteHost(name + "/VELMORAS.INI", kProfile);
    ProgramRun r = Run({arg, dict});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "") << arg.size();
    EXPECT_EQ(ReadHost(name + "/VELMORAS.INI"), Expected(arg, dict)) << arg.size();
  }
}

TEST_F(ZqmIni, FailedCopyBackLeavesTheProfileAsItWas) {
  // Only the first row can be set in this profile, so the faults below all
  // fall on its rewrite: the new copy (write 1), the copy of the old profile
  // (write 2), the copy back into the profile (write 3, opens 5 and 6).
  const std::string raw = "; only one key\r\n[Preferences]\r\nMeasurement=INCHES\nOther=1\r\nNote=" +
                          std::string(300, 'n') + "\r\n[Fonts]\r\nSize=1";
  // The seven rows after the first still run and fail on their own: three want the sections [Page]
  // and [PIM], four want path keys that [Preferences] lacks here. Together with the fault's box
  // that makes eight.
  const std::vector<std::string> later = {"Section not found.", "Key not found.",
                                          "Key not found.",     "Key not found.",
                                          "Key not found.",     "Section not found.",
                                          "Section not found."};
  struct Case {
    const char* faults;
    const char* box;
  } cases[] = {
      {"DosWrite#1=112", "Temp write failed. Key not set."},
      {"DosWrite#2=112", "Temp write failed. Key not set."},
      {"DosWrite#3=112", "Profile write failed. Key not set."},
      {"_fsopen#5=110", "Profile write failed. Key not set."},
      {"_fsopen#6=110", "Profile write failed. Key not set."},
      // The return to the profile's start (its update open seeks twice) and
      // the key's new line.
      {"DosSetFilePtr#3=1", "Temp write failed. Key not set."},
      {"fprintf#1=112", "Temp write failed. Key not set."},
      // The pushback that joins the parts of the long line.
      {"ungetc#1=5", "Temp write failed. Key not set."},
      // The close of the new copy: the copy is lost, the file let go and removed.
      {"fclose#2=5", "Temp write failed. Key not set."},
  };
  for (const auto& c : cases) {
    // Each fault starts from the same bytes, so a profile damaged by one case cannot hide in the
    // next.
    WriteHost("PROD/VELMORAS.INI", raw);
    ProgramRun r = Run({"D:\\PROD"}, c.faults);
    EXPECT_EQ(r.exitCode, 1) << c.faults;
    std::vector<std::string> boxes = {c.box};
    boxes.insert(boxes.end(), later.begin(), later.end());
    EXPECT_EQ(r.err, Boxes(boxes)) << c.faults;
    // Wherever the fault falls, the profile has to be byte for byte the old one, its bare line
    // feed and unfinished last line included.
    EXPECT_EQ(ReadHost("PROD/VELMORAS.INI"), raw) << c.faults;
    EXPECT_TRUE(TempFiles().empty()) << c.faults;
  }

  // A fault after the rewrite changes nothing of it.
  WriteHost("PROD/VELMORAS.INI", raw);
  // The first row uses three writes and the other rows fail before writing, so a fault on the
  // fourth must leave the new profile standing.
  ProgramRun r = Run({"D:\\PROD"}, "DosWrite#4=112");
  std::string want = raw;
  // The key's line ended in a bare line feed and comes out with CR LF; the last line, "Size=1",
  // had no end and gains one.
  want.replace(want.find("INCHES\n"), 7, "SIXTEENTHS\r\n");
  want += "\r\n";
  EXPECT_EQ(ReadHost("PROD/VELMORAS.INI"), want);
}

TEST_F(ZqmIni, TemporaryFileFailures) {
  // Every name check failing: no row gets a temporary name.
  WriteHost("PROD/VELMORAS.INI", kProfile);
  // Without a "#" number the fault applies to each call, so all eight rows fail at the same step
  // and the profile is never rewritten.
  ProgramRun r = Run({"D:\\PROD"}, "DosQueryPathInfo=5");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Boxes(std::vector<std::string>(8, "Temp file failed.")));
  EXPECT_EQ(ReadHost("PROD/VELMORAS.INI"), kProfile);

  // The first row's temporary file cannot be created (the second stream it
  // opens); the other rows go on.
  r = Run({"D:\\PROD"}, "_fsopen#2=110");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Boxes({"Temp open failed."}));
  std::string want = Expected("D:\\PROD", "D:\\PROD");
  // Takes the first row's change back out of the expected text: Measurement stays INCHES while the
  // other seven keys are set.
  want.replace(want.find("SIXTEENTHS"), 10, "INCHES");
  EXPECT_EQ(ReadHost("PROD/VELMORAS.INI"), want);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(ZqmIni, ProfileThatCannotBePutBackIsKeptAndNamed) {
  const std::string raw = "[Preferences]\r\nMeasurement=INCHES\r\n";
  WriteHost("PROD/VELMORAS.INI", raw);
  // Write 3 is the copy back into the profile and write 4 the attempt to restore the old content.
  // With both failing, the temporary copy is the one left.
  ProgramRun r = Run({"D:\\PROD"}, "DosWrite#3=112;DosWrite#4=112");
  EXPECT_EQ(r.exitCode, 1);
  std::vector<std::string> kept = TempFiles();
  // An ASSERT, because kept[0] is used below and would be out of range on an empty list.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadHost("TEMP/" + kept[0]), raw);
  std::string first = "Error\nProfile write failed. Key not set. The old profile is kept in D:\\TEMP\\" +
                      kept[0] + "\n";
  // Compares just the first box, as the rows after it find no profile and add boxes of their own.
  EXPECT_EQ(r.err.substr(0, first.size()), first);
  // The damaged profile is removed instead of being left half written; the old text survives under
  // the name given in the box.
  EXPECT_FALSE(HostExists("PROD/VELMORAS.INI"));
}

}  // namespace
