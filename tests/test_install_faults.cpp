// Every internal error of the install sequence, end to end: faults on demand
// in the layer (OS2_FAULTS, inherited by the programs INSTALL starts), media
// that make the real unpacker fail, and the unpacker ended from outside.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <thread>

#include "test_install_harness.h"

namespace {

using namespace install_test;

struct FaultCase {
  const char* name;
  const char* faults;      // OS2_FAULTS
  bool withPacked;         // INSTALL.IN_ on the medium
  const char* message;     // nullptr: no message at all
  unsigned code;
  bool utilityRuns;        // the utility's box appears
};

// A: the medium, C: a fixed disk. DosOpen#1 is the probe of C:, DosOpen#2 the
// unpacker's file; DosWrite#1 writes the unpacker.
const FaultCase kCases[] = {
    {"create directory", "DosCreateDir=82", true, "KLVIE602", 5636, false},
    {"no free space answer", "DosQueryFSInfo=5", true, "KLVIE602", 5636, false},
    {"unpacker path not found", "DosOpen#2=3", true, "KLVIE603", 5636, false},
    {"unpacker drive not found", "DosOpen#2=15", true, "KLVIE603", 5636, false},
    {"unpacker file in use", "DosOpen#2=32", true, "KLVIE604", 5636, false},
    {"drive locked", "DosOpen#2=108", true, "KLVIE604", 5636, false},
    {"disk full", "DosWrite#1=112", true, "KLVIE605", 5636, false},
    {"unpacker resource missing", "DosGetResource=1803", true, "KLVIE606", 5636, false},
    {"resource size unknown", "DosQueryResourceSize=1803", true, "KLVIE606", 5636, false},
    {"other write error", "DosWrite#1=29", true, "KLVIE606", 5636, false},
    {"no memory for the unpacker", "DosExecPgm=8", true, "KLVIE607", 5636, false},
    {"unpacker cannot start", "DosExecPgm=193", true, "KLVIE608", 5636, false},
    {"session cannot start", "DosStartSession=8", true, "KLVIE610", 5636, false},
    {"queue read error passed on", "DosReadQueue=337", true, "KLVIE608", 5636, true},
    {"queue not created", "DosCreateQueue=334", true, "KLVIE608", 5636, true},
    // Drive probes that fail classify the drive; without a fixed disk the boot
    // drive (C:, no drive maps "/") is used, and the run succeeds.
    {"probe not supported", "DosDevIOCtl=50", true, nullptr, 0, true},
    {"drive not ready", "DosOpen#1=21", true, nullptr, 0, true},
    // Without Presentation Manager: alarm and 5636, nothing else.
    {"WinInitialize fails", "WinInitialize=1", true, nullptr, 5636, false},
    {"WinCreateMsgQueue fails", "WinCreateMsgQueue=1", true, nullptr, 5636, false},
    // With it, the dialog and the worker fail as the sequence's steps do.
    {"dialog cannot be loaded", "WinLoadDlg=1", true, "KLVIE607", 5636, false},
    {"worker cannot be started", "DosCreateThread=8", true, "KLVIE607", 5636, false},
    // The worker's wake-up of the main loop lost: the run still ends.
    {"wake-up lost", "WinPostQueueMsg#1=5", true, nullptr, 0, true},
    {"the error cannot reach the dialog", "WinPostMsg=1", false, nullptr, 5636, false},
};

TEST(InstallFaults, EveryInternalError) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Scratch s("faults");
    std::string medium = s.Sub("a"), cdrive = s.Sub("c");
    MakeMedium(medium, c.withPacked);
    std::map<std::string, std::string> vars = {
        {"OS2_DRIVES", "A:=" + medium + ",floppy;C:=" + cdrive + ",fixed,free=3000000"},
        {"OS2_INSTANCE", "e2e_faults_" + std::to_string(getpid())},
    };
    if (c.faults) vars["OS2_FAULTS"] = c.faults;
    // Attended, headless: a message box writes its text to standard error.
    RunResult r = RunProgram(medium + "/INSTALL.EXE", {"/l1=A:\\STATUS.LOG"}, vars);
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.code, c.code) << r.err;
    std::string log = Slurp(medium + "/STATUS.LOG");
    if (c.message) {
      EXPECT_NE(r.err.find(std::string("Error\n") + c.message + ": "), std::string::npos) << r.err;
      EXPECT_NE(log.find(std::string("  ") + c.message + ": "), std::string::npos) << log;
      EXPECT_EQ(log.find("KLVIE"), log.rfind("KLVIE")) << "one line only: " << log;
    } else {
      EXPECT_EQ(r.err.find("KLVIE"), std::string::npos) << r.err;
      EXPECT_EQ(log, "");
    }
    EXPECT_EQ(r.err.find("Arguments: [/4=A:\\] [/l1=A:\\STATUS.LOG]") != std::string::npos, c.utilityRuns)
        << r.err;
    // A utility still running (its wait failed) holds its file; otherwise the
    // work directory is gone.
    if (!c.utilityRuns || !c.message) {
      EXPECT_FALSE(Exists(cdrive + "/INSTTEMP.ZQM"));
    }
  }
}

TEST(InstallFaults, UnattendedReportsOnlyThroughTheStatusFileAndTheCode) {
  Scratch s("unattended");
  std::string medium = s.Sub("a"), cdrive = s.Sub("c");
  MakeMedium(medium, false);
  std::map<std::string, std::string> vars = {
      {"OS2_DRIVES", "A:=" + medium + ",floppy;C:=" + cdrive + ",fixed,free=3000000"},
      {"OS2_INSTANCE", "e2e_faults_u_" + std::to_string(getpid())},
  };
  RunResult r = RunProgram(medium + "/INSTALL.EXE", {"-X", "-L1:C:\\S.LOG"}, vars);
  EXPECT_EQ(r.code, 5636u);
  EXPECT_EQ(r.err.find("KLVIE"), std::string::npos) << r.err;
  EXPECT_NE(Slurp(cdrive + "/S.LOG").find("KLVIE603"), std::string::npos);
  // Without a status file: nothing but the code.
  r = RunProgram(medium + "/INSTALL.EXE", {"/x"}, vars);
  EXPECT_EQ(r.code, 5636u);
  EXPECT_EQ(r.err.find("KLVIE"), std::string::npos) << r.err;
}

TEST(InstallFaults, RealUnpackerFailures) {
  struct {
    const char* name;
    std::string packed;  // contents of INSTALL.IN_; empty: none
    bool blockReadme;    // a directory in the way of README.TXT
    const char* message;
  } cases[] = {
      {"packed file missing", "", false, "KLVIE603"},
      {"target file cannot be written", SamplePackedFile(), true, "KLVIE604"},
      {"packed file cut short", Slurp(SamplePackedFile()).substr(0, 100000), false, "KLVIE609"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s("rirer");
    std::string medium = s.Sub("a"), cdrive = s.Sub("c");
    MakeMedium(medium, false);
    if (!c.packed.empty()) {
      if (c.packed == SamplePackedFile())
        fs::copy_file(c.packed, medium + "/INSTALL.IN_");
      else
        Write(medium + "/INSTALL.IN_", c.packed);
    }
    if (c.blockReadme) fs::create_directories(cdrive + "/INSTTEMP.ZQM/README.TXT");
    std::map<std::string, std::string> vars = {
        {"OS2_DRIVES", "A:=" + medium + ",floppy;C:=" + cdrive + ",fixed,free=3000000"},
        {"OS2_INSTANCE", "e2e_faults_r_" + std::to_string(getpid())},
    };
    RunResult r = RunProgram(medium + "/INSTALL.EXE", {"/x", "/l1=C:\\S.LOG"}, vars);
    EXPECT_EQ(r.code, 5636u) << r.out;
    std::string log = Slurp(cdrive + "/S.LOG");
    EXPECT_NE(log.find(c.message), std::string::npos) << log << r.out;
    // The files are gone; a directory in the work directory keeps it.
    EXPECT_FALSE(Exists(cdrive + "/INSTTEMP.ZQM/ZQMTUPCK.EXE"));
    EXPECT_EQ(Exists(cdrive + "/INSTTEMP.ZQM"), c.blockReadme);
  }
}

// The real unpacker, ended by a signal while it waits for INSTALL.IN_ on a
// slow medium: it has not ended by itself, which gives the data-error message.
// (The result code 5 of the unit tests of RunUnpacker cannot come from the real
// unpacker, which ends with 0 to 4.)
TEST(InstallFaults, UnpackerEndedFromOutside) {
  const struct {
    const char* name;
    int signal;
  } cases[] = {{"killed", SIGKILL}, {"terminated", SIGTERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s("ended");
    std::string medium = s.Sub("a"), cdrive = s.Sub("c");
    MakeMedium(medium, false);
    PackedPipe packed(medium);
    std::map<std::string, std::string> vars = {
        {"OS2_DRIVES", "A:=" + medium + ",floppy;C:=" + cdrive + ",fixed,free=3000000"},
        {"OS2_INSTANCE", "e2e_faults_e_" + std::to_string(getpid())},
    };
    RunResult r;
    std::thread run([&] { r = RunProgram(medium + "/INSTALL.EXE", {"/l1=A:\\STATUS.LOG"}, vars); });
    pid_t unpacker = packed.WaitForReader(cdrive + "/INSTTEMP.ZQM/ZQMTUPCK.EXE");
    if (unpacker > 0) kill(unpacker, c.signal);
    packed.Close();
    run.join();
    ASSERT_GT(unpacker, 0) << "the unpacker never opened INSTALL.IN_";
    EXPECT_EQ(r.code, 5636u) << r.err;
    EXPECT_NE(r.err.find("Error\nKLVIE609: "), std::string::npos) << r.err;
    EXPECT_NE(Slurp(medium + "/STATUS.LOG").find("  KLVIE609: "), std::string::npos);
    EXPECT_FALSE(Exists(cdrive + "/INSTTEMP.ZQM"));
  }
}

// True once process pid has ended (gone, or a zombie nobody reaped yet).
bool Ended(pid_t pid) {
  std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren + 1, 3, " Z ") == 0;
}

TEST(InstallFaults, KilledInstallTakesItsUnpackerAlong) {
  Scratch s("killed");
  std::string medium = s.Sub("a"), cdrive = s.Sub("c");
  MakeMedium(medium, false);
  PackedPipe packed(medium);
  std::map<std::string, std::string> vars = {
      {"OS2_DRIVES", "A:=" + medium + ",floppy;C:=" + cdrive + ",fixed,free=3000000"},
      {"OS2_INSTANCE", "e2e_faults_k_" + std::to_string(getpid())},
  };
  RunResult r;
  std::thread run([&] { r = RunProgram(medium + "/INSTALL.EXE", {"/x"}, vars); });
  pid_t unpacker = packed.WaitForReader(cdrive + "/INSTTEMP.ZQM/ZQMTUPCK.EXE");
  pid_t install = ProcessOf(medium + "/INSTALL.EXE");
  if (install > 0) kill(install, SIGKILL);
  bool ended = false;
  for (int i = 0; i < 1000 && unpacker > 0 && !ended; ++i) {
    ended = Ended(unpacker);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (unpacker > 0 && !ended) kill(unpacker, SIGKILL);
  packed.Close();
  run.join();
  ASSERT_GT(unpacker, 0) << "the unpacker never opened INSTALL.IN_";
  ASSERT_GT(install, 0);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_TRUE(ended) << "the unpacker ran on after INSTALL was killed";
}

TEST(InstallFaults, ReadOnlyLeftoverUnpackerCannotBeReplaced) {
  Scratch s("leftover");
  std::string medium = s.Sub("a"), cdrive = s.Sub("c");
  MakeMedium(medium);
  fs::create_directories(cdrive + "/INSTTEMP.ZQM");
  Write(cdrive + "/INSTTEMP.ZQM/ZQMTUPCK.EXE", "old");
  chmod((cdrive + "/INSTTEMP.ZQM/ZQMTUPCK.EXE").c_str(), 0444);
  std::map<std::string, std::string> vars = {
      {"OS2_DRIVES", "A:=" + medium + ",floppy;C:=" + cdrive + ",fixed,free=3000000"},
      {"OS2_INSTANCE", "e2e_faults_l_" + std::to_string(getpid())},
  };
  RunResult r = RunProgram(medium + "/INSTALL.EXE", {"/x", "/l1=C:\\S.LOG"}, vars);
  EXPECT_EQ(r.code, 5636u);
  EXPECT_NE(Slurp(cdrive + "/S.LOG").find("KLVIE606"), std::string::npos);
  // The clean-up clears the attribute and removes it all the same.
  EXPECT_FALSE(Exists(cdrive + "/INSTTEMP.ZQM"));
}

// A work drive that fills up while the unpacker is written: the write stores
// fewer bytes than the program has, which counts as a full disk.
TEST(InstallFaults, WorkDriveFillsWhileTheUnpackerIsWritten) {
  Scratch s("full");
  std::string medium = s.Sub("a"), c = s.Sub("c"), work = s.Sub("c/INSTTEMP.ZQM");
  // The drive has room enough to be chosen; the work directory left from an
  // earlier run, which INSTALL takes again, is a file system of its own with
  // too little room for the unpacker, whatever the build makes of its size.
  if (mount("tmpfs", work.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
    GTEST_SKIP() << "mounting a small tmpfs needs privileges: " << std::strerror(errno);
  struct Unmount {
    std::string dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{work};
  ASSERT_GT(fs::file_size(Bin("RIRER")), 64u * 1024);
  MakeMedium(medium);
  std::map<std::string, std::string> vars = {
      {"OS2_DRIVES", "A:=" + medium + ",floppy;C:=" + c + ",fixed,free=3000000"},
      {"OS2_INSTANCE", "e2e_faults_f_" + std::to_string(getpid())},
  };
  RunResult r = RunProgram(medium + "/INSTALL.EXE", {"/x", "/l1=A:\\S.LOG"}, vars);
  EXPECT_EQ(r.code, 5636u);
  EXPECT_NE(Slurp(medium + "/S.LOG").find("KLVIE605"), std::string::npos) << Slurp(medium + "/S.LOG");
  // No part of the unpacker is left; the directory itself cannot go, being
  // a mount point.
  EXPECT_TRUE(fs::is_empty(work));
}

}  // namespace
