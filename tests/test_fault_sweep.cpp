// Every platform call a run makes, failed at each of its occurrences, one at a
// time (OS2_FAULTS): RIRER expanding a small packed file of several members
// with extended attributes and a read-only member, and an unattended INSTALL.
// Every run ends within seconds, and either does exactly what the run without
// a fault does, or ends with a non-zero level and says why, leaving no part of
// a target file and no work directory behind. Calls made thousands of times are
// tried at their first occurrences, their last and a few drawn with a fixed
// seed between them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <functional>
#include <iostream>
#include <random>
#include <set>

#include "test_install_harness.h"

namespace {

using namespace install_test;

constexpr int kRunSeconds = 10;

// The code each call fails with: one the call can answer on the platform, and
// never one that callers take for success (an event semaphore "already
// posted" or "already reset").
unsigned FaultCodeFor(const std::string& call) {
  static const std::map<std::string, unsigned> kCodes = {
      {"DosWrite", 112},          {"DosRead", 30},           {"DosOpen", 32},
      {"DosOpen2", 32},           {"DosWaitEventSem", 640},  {"DosCreateThread", 8},
      {"DosAllocMem", 8},         {"DosAllocSharedMem", 8},  {"DosExecPgm", 8},
      {"DosPostEventSem", 6},     {"DosResetEventSem", 6},   {"DosCloseEventSem", 6},
      {"DosCreateEventSem", 8},   {"DosEnterCritSec", 5},    {"DosExitCritSec", 5},
      {"DosSetFilePtr", 131},     {"DosClose", 6},           {"DosStartSession", 8},
  };
  auto it = kCodes.find(call);
  return it == kCodes.end() ? 5 : it->second;
}

// Calls and how often the run made them, the most of any of the processes
// that run the given programs.
std::map<std::string, unsigned long> ReadCounts(const std::string& file,
                                                const std::set<std::string>& programs) {
  std::map<std::string, unsigned long> counts;
  std::istringstream in(Slurp(file));
  std::string pid, program, call;
  unsigned long n;
  while (in >> pid >> program >> call >> n)
    if (programs.count(program)) counts[call] = std::max(counts[call], n);
  return counts;
}

// The occurrences of a call to fail: the first few, the last, and a few drawn
// between them.
std::vector<unsigned long> Occurrences(unsigned long count, std::mt19937& rng) {
  std::set<unsigned long> picked;
  for (unsigned long n = 1; n <= count && n <= 4; ++n) picked.insert(n);
  picked.insert(count);
  if (count > 5) {
    std::uniform_int_distribution<unsigned long> between(5, count - 1);
    for (int i = 0; i < 3; ++i) picked.insert(between(rng));
  }
  return {picked.begin(), picked.end()};
}

std::string Tried(const std::string& call, unsigned long n) {
  return call + "#" + std::to_string(n) + "=" + std::to_string(FaultCodeFor(call));
}

// One run with a fault: what came of it, and what to show when that is not
// one of the outcomes allowed.
struct Outcome {
  std::string name;
  std::string detail;
};

// Fails each call of `counts` at the occurrences Occurrences picks, one run
// each (`run` makes and judges it); prints the table of calls, occurrences
// tried and outcomes, and fails the test for every outcome not in `fine`.
void Sweep(const char* what, const std::map<std::string, unsigned long>& counts,
           const std::set<std::string>& fine,
           const std::function<Outcome(const std::string& call, const std::string& tried)>& run) {
  std::map<std::string, std::map<std::string, int>> table;  // call -> outcome -> runs
  std::mt19937 rng(20270104);
  for (const auto& [call, count] : counts) {
    for (unsigned long n : Occurrences(count, rng)) {
      std::string tried = Tried(call, n);
      Outcome o = run(call, tried);
      table[call][o.name]++;
      if (!fine.count(o.name)) ADD_FAILURE() << tried << ": " << o.name << " " << o.detail;
    }
  }
  std::cout << what << ": call, occurrences tried, outcomes\n";
  for (const auto& [call, byOutcome] : table) {
    int runs = 0;
    std::string text;
    for (const auto& [outcome, n] : byOutcome) {
      runs += n;
      text += " " + outcome + "=" + std::to_string(n);
    }
    std::cout << "  " << call << " " << runs << text << "\n";
  }
}

// The line of the utility's box that lists what INSTALL passed it.
std::string UtilityArguments(const RunResult& r) {
  size_t at = r.err.find("Arguments:");
  return at == std::string::npos ? std::string() : r.err.substr(at, r.err.find('\n', at) - at);
}

// True when the run reported something: a platform message or a status line.
bool Reported(const RunResult& r) {
  return r.out.find("SYS") != std::string::npos || r.err.find("SYS") != std::string::npos;
}

// Once with the members decoded on the run's own thread, once with workers
// decoding them ahead (RIRER_WORKERS), whose calls fail as well.
class FaultSweepRirer : public ::testing::TestWithParam<const char*> {
 protected:
  // Sweeps RIRER expanding the packed file of the files that make writes
  // into src (their names).
  void SweepExpansion(const std::function<std::vector<std::string>(const std::string&)>& make);
};

TEST_P(FaultSweepRirer, ExpandingMembersWithAttributes) {
  SweepExpansion([](const std::string& src) {
    Write(src + "/a.txt", std::string(40000, 'a') + "first member\n");
    EXPECT_EQ(setxattr((src + "/a.txt").c_str(), "user.NOTE", "first", 5, 0), 0);
    Write(src + "/ro.txt", "read-only member\n");
    EXPECT_EQ(setxattr((src + "/ro.txt").c_str(), "user.NOTE", "second", 6, 0), 0);
    chmod((src + "/ro.txt").c_str(), 0444);
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
    Write(src + "/c.txt", text);
    return std::vector<std::string>{"a.txt", "ro.txt", "c.txt"};
  });
}

// One member large enough to be decoded on two threads when workers are lent
// (a list keeper beside the decoder), over several portions and reads.
TEST_P(FaultSweepRirer, ExpandingOneLargeMember) {
  SweepExpansion([](const std::string& src) {
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "line " + std::to_string(i * 7919 % 100003) + "\n";
    Write(src + "/big.txt", text);
    return std::vector<std::string>{"big.txt"};
  });
}

void FaultSweepRirer::SweepExpansion(
    const std::function<std::vector<std::string>(const std::string&)>& make) {
  Scratch s("sweep_rirer");
  std::string src = s.Sub("src");
  const std::vector<std::string> names = make(src);
  std::map<std::string, std::string> vars = {
      {"OS2_DRIVES", "C:=" + s.dir}, {"TZ", "UTC"}, {"RIRER_WORKERS", GetParam()}};
  std::vector<std::string> args = {"P.PA_"};
  args.insert(args.end(), names.begin(), names.end());
  RunResult p = RunProgram(Bin("MKPACKED"), args, vars, src);
  ASSERT_EQ(p.code, 0u) << p.err;

  auto expand = [&](const std::string& faults, const std::string& counts) {
    fs::remove_all(s.dir + "/T");
    fs::create_directories(s.dir + "/T");
    std::map<std::string, std::string> v = vars;
    if (!faults.empty()) v["OS2_FAULTS"] = faults;
    if (!counts.empty()) v["OS2_FAULTS_COUNT"] = counts;
    return RunProgram(Bin("RIRER"), {"C:\\src\\P.PA_", "C:\\T"}, v, s.dir, kRunSeconds);
  };
  std::string countFile = s.dir + "/counts";
  RunResult ref = expand("", countFile);
  ASSERT_EQ(ref.code, 0u) << ref.out << ref.err;
  const std::string refTree = Snapshot(s.dir + "/T", false);
  std::map<std::string, std::string> refFiles;
  for (const std::string& name : names) refFiles[name] = Slurp(s.dir + "/T/" + name);
  std::map<std::string, unsigned long> counts = ReadCounts(countFile, {"RIRER"});
  ASSERT_FALSE(counts.empty());

  Sweep("RIRER", counts, {"unchanged", "failed-and-said", "message-lost"},
        [&](const std::string& call, const std::string& tried) {
          RunResult r = expand(tried, "");
          Outcome o{"", "(level " + std::to_string(r.code) + ") " + r.out.substr(0, 200) + r.err.substr(0, 200)};
          if (!r.exited) {
            o.name = "hang-or-crash";
          } else if (r.code == 0) {
            bool sameTree = Snapshot(s.dir + "/T", false) == refTree;
            // A message that cannot be had is shown as the message saying so;
            // one that cannot be shown cannot say so either.
            bool messageCall = call == "DosBindMessages" || call == "DosGetMessage" || call == "DosPutMessage";
            o.name = !sameTree ? "success-but-different"
                     : r.out == ref.out ? "unchanged"
                     : messageCall ? "message-lost" : "success-but-different";
          } else {
            o.name = Reported(r) ? "failed-and-said" : "failed-silently";
            // Whatever stays is whole.
            for (const auto& e : fs::directory_iterator(s.dir + "/T")) {
              std::string name = e.path().filename();
              if (!refFiles.count(name) || Slurp(e.path()) != refFiles[name]) o.name = "partial-target";
            }
          }
          return o;
        });
}

INSTANTIATE_TEST_SUITE_P(Workers, FaultSweepRirer, ::testing::Values("0", "4"));

TEST(FaultSweep, UnattendedInstall) {
  Scratch s("sweep_install");
  std::string medium = s.Sub("a"), c = s.Sub("c");
  MakeMedium(medium);
  std::map<std::string, std::string> vars = {
      {"OS2_DRIVES", "A:=" + medium + ",floppy;C:=" + c + ",fixed,free=3000000"},
      {"OS2_INSTANCE", "e2e_sweep_" + std::to_string(getpid())},
  };
  auto install = [&](const std::string& faults, const std::string& counts) {
    fs::remove_all(c + "/INSTTEMP.ZQM");
    fs::remove(medium + "/S.LOG");
    std::map<std::string, std::string> v = vars;
    if (!faults.empty()) v["OS2_FAULTS"] = faults;
    if (!counts.empty()) v["OS2_FAULTS_COUNT"] = counts;
    return RunProgram(medium + "/INSTALL.EXE", {"/x", "/l1=A:\\S.LOG"}, v, "/", kRunSeconds);
  };
  std::string countFile = s.dir + "/counts";
  RunResult ref = install("", countFile);
  ASSERT_EQ(ref.code, 0u) << ref.err;
  // The calls of INSTALL and of the unpacker it drops; the utility is not ours
  // (a call that it alone makes is not tried).
  std::map<std::string, unsigned long> counts = ReadCounts(countFile, {"INSTALL.EXE", "ZQMTUPCK.EXE"});
  ASSERT_FALSE(counts.empty());
  const std::string refArguments = UtilityArguments(ref);

  Sweep("INSTALL", counts, {"unchanged", "failed-and-said", "utility-result", "alarm-only"},
        [&](const std::string& call, const std::string& tried) {
          RunResult r = install(tried, "");
          std::string log = Slurp(medium + "/S.LOG");
          Outcome o{"", "(code " + std::to_string(r.code) + ") " + log.substr(0, 200) + r.err.substr(0, 300)};
          if (!r.exited) {
            o.name = "hang-or-crash";
          } else if (r.code == 0) {
            o.name = UtilityArguments(r) == refArguments && log.empty() ? "unchanged" : "success-but-different";
          } else if (r.code == 5636) {
            // Said in the status file, or, where that file is what cannot be
            // written, by the unpacker; without Presentation Manager only the
            // alarm can say it.
            bool said = log.find("KLVIE") != std::string::npos || r.err.find("SYS0") != std::string::npos;
            bool alarmOnly = call == "WinInitialize" || call == "WinCreateMsgQueue";
            o.name = said ? "failed-and-said" : alarmOnly ? "alarm-only" : "failed-silently";
          } else {
            // The utility's own result (its calls fail too): INSTALL passes it on.
            o.name = r.err.find("Arguments:") != std::string::npos ? "utility-result" : "failed-silently";
          }
          // Without its queue INSTALL cannot wait for the utility, which may
          // still run from the work directory and keep its file there.
          bool utilityMayRun = call == "DosCreateQueue" || call == "DosReadQueue";
          if (Exists(c + "/INSTTEMP.ZQM") && r.exited && !utilityMayRun) o.name += "+work-directory-left";
          return o;
        });
}

}  // namespace
