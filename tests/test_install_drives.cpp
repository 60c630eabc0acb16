// The choice of the work drive, end to end: one drive table per run; the
// unpacker names each file it writes into the work directory on its output.
#include <gtest/gtest.h>

#include "test_install_harness.h"

namespace {

using namespace install_test;

// One row: the drives and KLVINSTDIR value a run is given, and the work directory expected from
// them.
struct DriveCase {
  const char* name;
  // Drives besides A: (the medium), "L:CLASS:FREE" (FREE empty: no cap).
  std::vector<std::string> drives;
  const char* klvInstDir;  // nullptr: unset
  const char* workDir;     // where the work directory goes; nullptr: no drive (KLVIE602)
};

TEST(WorkDrive, Choices) {
  const DriveCase cases[] = {
      {"most free space", {"C:fixed:2000000", "D:fixed:3000000"}, nullptr, "D:\\INSTTEMP.ZQM"},
      {"tie to the lower letter", {"C:fixed:2000000", "D:fixed:2000000"}, nullptr, "C:\\INSTTEMP.ZQM"},
      {"exactly 1,500,000 bytes", {"C:fixed:1500000"}, nullptr, "C:\\INSTTEMP.ZQM"},
      {"one byte short", {"C:fixed:1499999"}, nullptr, nullptr},
      {"the one that qualifies", {"C:fixed:1499999", "D:fixed:1500000"}, nullptr, "D:\\INSTTEMP.ZQM"},
      {"removable disks do not count", {"C:removable:90000000", "D:fixed:2000000"}, nullptr,
       "D:\\INSTTEMP.ZQM"},
      {"small fixed disk beside large remote drives",
       {"C:fixed:1000000", "D:remote:90000000", "E:remote:", "F:removable:90000000"}, "F:\\", nullptr},
      {"no fixed disk: KLVINSTDIR, without a space test",
       {"D:removable:10", "E:cdrom:90000000", "F:remote:", "G:floppy:"}, "D:\\APPS", "D:\\INSTTEMP.ZQM"},
      {"KLVINSTDIR as given, lower case", {"D:removable:10"}, "d:\\apps;", "d:\\INSTTEMP.ZQM"},
      {"KLVINSTDIR empty", {"D:removable:10"}, "", nullptr},
      {"no fixed disk: the boot drive", {"C:removable:10", "D:floppy:"}, nullptr, "C:\\INSTTEMP.ZQM"},
      {"A: and B: are never probed", {"B:fixed:90000000", "C:fixed:2000000"}, nullptr, "C:\\INSTTEMP.ZQM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s("drives");
    std::string medium = s.Sub("a");
    MakeMedium(medium);
    // A: is offered as a fixed disk with plenty of space, so a run that considered the medium's
    // own drive would choose it and fail the row.
    std::string table = "A:=" + medium + ",fixed,free=90000000";
    for (const auto& d : c.drives) {
      // The search starts at 2 to pass the colon after the letter: "C:fixed:2000000" gives c1 = 7,
      // class "fixed" and free "2000000".
      size_t c1 = d.find(':', 2);
      std::string letter = d.substr(0, 1), cls = d.substr(2, c1 - 2), free = d.substr(c1 + 1);
      table += ";" + letter + ":=" + s.Sub(letter) + "," + cls;
      if (!free.empty()) table += ",free=" + free;
    }
    std::map<std::string, std::string> vars = {
        {"OS2_DRIVES", table},
        {"OS2_INSTANCE", "e2e_drives_" + std::to_string(getpid())},
    };
    // Only nullptr leaves the variable unset; "" is passed on as an empty value, which is a case
    // of its own.
    if (c.klvInstDir) vars["KLVINSTDIR"] = c.klvInstDir;
    // The status file goes to A:, the one drive present in every row, even where no work drive is
    // found.
    RunResult r = RunProgram(medium + "/INSTALL.EXE", {"/x", "/l1=A:\\STATUS.LOG"}, vars);
    std::string log = Slurp(medium + "/STATUS.LOG");
    if (c.workDir) {
      EXPECT_EQ(r.code, 0u) << log << r.err;
      // The line breaks on both sides make this a whole-line match, so the case of the drive
      // letter counts too ("d:" stays "d:").
      EXPECT_NE(r.out.find(std::string("\n- ") + c.workDir + "\\ZQMIDLDS.EXE\n"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find("Arguments: [/4=A:\\] [/x]"), std::string::npos) << r.err;
      // Slurp also gives "" for a file that does not exist.
      EXPECT_EQ(log, "");
    } else {
      // 5636 exceeds an 8-bit exit status (a shell would see 4), so the harness reads it from the
      // result channel.
      EXPECT_EQ(r.code, 5636u);
      EXPECT_EQ(r.out.find("ZQMIDLDS.EXE"), std::string::npos) << r.out;
      EXPECT_NE(log.find("KLVIE602"), std::string::npos) << log;
    }
    // Whatever was chosen is left empty.
    for (const auto& d : c.drives) EXPECT_FALSE(Exists(s.dir + "/" + d.substr(0, 1) + "/INSTTEMP.ZQM"));
  }
}

}  // namespace
