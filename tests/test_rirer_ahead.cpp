// RIRER end to end with members decoded ahead: every command of the table is
// run with the workers forced off (RIRER_WORKERS=0) and forced on (4), and
// the two runs must agree on standard output and error, the exit code and
// the target tree (names, bytes, dates, modes, extended attributes). Without
// RIRER_WORKERS, a process on one processor decodes as before, with no worker.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <utime.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/rirer_support.h"

namespace {

using namespace rirer_test;

// A file's bytes: text, records and runs mixed, so that the coder's
// dictionary fills and recycles.
std::string Mixed(size_t cb, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  static const char* words[] = {"alpha ", "member ", "block ", "code ", "\r\n", "packed "};
  while (s.size() < cb) {
    switch (rng() % 3) {
      case 0:
        for (int i = 0; i < 30; i++) s += words[rng() % 6];
        break;
      case 1:
        for (int i = 0; i < 200; i++) s += (char)(rng() % 7 ? rng() % 40 + 'A' : rng());
        break;
      default:
        s.append(20 + rng() % 300, (char)(rng() % 3));
    }
  }
  s.resize(cb);
  return s;
}

uint32_t Le32(const std::string& b, size_t at) {
  return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 |
         (uint32_t)(uint8_t)b[at + 3] << 24;
}

// Where each member's header starts, by the links.
std::vector<uint32_t> HeaderOffsets(const std::string& image) {
  std::vector<uint32_t> at{0};
  while (uint32_t next = Le32(image, at.back() + 20)) at.push_back(next);
  return at;
}

class RirerAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeScratchDir("ahead");
    ASSERT_FALSE(root.empty());
    mkdir((root + "/src").c_str(), 0755);
    hostEas = HostKeepsEas(root + "/src");
  }
  void TearDown() override { RemoveTree(root); }

 public:
  // Source files F00.DAT ... and the packed file C:\src\P.PA_ of them.
  void PackFiles(int count, const std::function<size_t(int)>& size) {
    std::vector<std::string> args{"-v", "2.0", "P.PA_"};
    for (int i = 0; i < count; i++) {
      char name[16];
      snprintf(name, sizeof name, "F%02d.DAT", i);
      std::string p = root + "/src/" + name;
      WriteFile(p, Mixed(size(i), 7 + i));
      if (hostEas && i % 3 == 1) {
        std::string v = "value of " + std::string(name);
        setxattr(p.c_str(), "user.NOTE", v.data(), v.size(), 0);
      }
      struct utimbuf u = {1600000000 + i * 86400, 1600000000 + i * 86400};
      utime(p.c_str(), &u);
      if (i % 4 == 3) chmod(p.c_str(), 0444);
      args.push_back(name);
    }
    RunResult r = RunProgram(BinPath("MKPACKED"), args, root + "/src", {"TZ=UTC"});
    ASSERT_EQ(r.code, 0) << r.err;
  }

  void Patch(const std::function<void(std::string&)>& fn) {
    std::string image = ReadFile(root + "/src/P.PA_");
    fn(image);
    WriteFile(root + "/src/P.PA_", image);
  }

  // Every entry under dir: name, mode, date, size, bytes (hashed), EAs.
  void Snap(const std::string& dir, const std::string& name, std::ostringstream& out) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      std::string p = dir + "/" + n;
      struct stat st;
      lstat(p.c_str(), &st);
      out << name << n << " " << std::oct << st.st_mode << std::dec;
      if (S_ISREG(st.st_mode))
        out << " " << st.st_mtime << " " << st.st_size << " "
            << std::hash<std::string>{}(ReadFile(p));
      char list[4096];
      ssize_t cb = llistxattr(p.c_str(), list, sizeof list);
      for (ssize_t i = 0; i < cb; i += (ssize_t)strlen(list + i) + 1) {
        char value[4096];
        ssize_t cv = lgetxattr(p.c_str(), list + i, value, sizeof value);
        out << " [" << list + i << "=" << std::string(value, cv > 0 ? (size_t)cv : 0) << "]";
      }
      out << "\n";
      if (S_ISDIR(st.st_mode)) Snap(p, name + n + "/", out);
    }
  }

  struct Outcome {
    RunResult r;
    std::string tree;
    std::string counts;  // OS2_FAULTS_COUNT: how often RIRER made each call
  };

  // The command in a fresh target directory C:\T (prepared by `obstacle`).
  Outcome Run(const std::vector<std::string>& args, const char* workers,
              const std::function<void()>& obstacle, const std::string& faults = {}) {
    RunProgram("/bin/sh", {"-c", "chmod -R u+w T 2>/dev/null; rm -rf T counts"}, root);
    mkdir((root + "/T").c_str(), 0755);
    if (obstacle) obstacle();
    std::vector<std::string> env{"OS2_DRIVES=C:=" + root, "TZ=UTC",
                                 "OS2_FAULTS_COUNT=" + root + "/counts"};
    if (workers) env.push_back(std::string("RIRER_WORKERS=") + workers);
    if (!faults.empty()) env.push_back("OS2_FAULTS=" + faults);
    Outcome o;
    o.r = RunProgram(BinPath("RIRER"), args, root, env);
    std::ostringstream tree;
    Snap(root + "/T", "", tree);
    o.tree = tree.str();
    o.counts = Exists(root + "/counts") ? ReadFile(root + "/counts") : "";
    return o;
  }

  // How often RIRER opened a file with DosOpen: its own source and target
  // files it opens with DosOpen2, each worker its handle of the source with
  // DosOpen.
  static unsigned long DosOpenCalls(const std::string& counts) {
    std::istringstream in(counts);
    std::string pid, program, call;
    unsigned long n, total = 0;
    while (in >> pid >> program >> call >> n)
      if (call == "DosOpen") total += n;
    return total;
  }

  std::string root;
  bool hostEas = false;
};

struct Case {
  const char* name;
  std::function<void(RirerAhead*)> make;  // the packed file
  std::vector<std::string> args;
  std::function<void(const std::string& root)> obstacle;
  int code;         // the exit code both runs end with
  bool workersRun;  // the run with workers starts them
};

TEST_F(RirerAhead, RunsWithWorkersOnAndOffAgree) {
  auto twelve = [](RirerAhead* t) {
    t->PackFiles(12, [](int i) { return i == 5 ? (size_t)0 : (size_t)(30000 + 41000 * i); });
  };
  auto many = [](RirerAhead* t) { t->PackFiles(90, [](int i) { return (size_t)(i * 53 % 900); }); };
  auto damaged = [](RirerAhead* t) {
    t->PackFiles(6, [](int) { return (size_t)150000; });
    t->Patch([](std::string& image) {
      std::vector<uint32_t> at = HeaderOffsets(image);
      for (uint32_t i = 0; i < 64; i++) image[(at[2] + at[3]) / 2 + i] ^= 0x5A;
    });
  };
  auto skipping = [](RirerAhead* t) {
    t->PackFiles(6, [](int) { return (size_t)60000; });
    t->Patch([](std::string& image) {
      std::vector<uint32_t> at = HeaderOffsets(image);
      for (int i = 0; i < 4; i++) image[at[1] + 20 + i] = (char)(at[3] >> (8 * i));
    });
  };
  const std::string src = "C:\\src\\P.PA_";
  const std::vector<Case> cases = {
      {"twelve members, an empty one, EAs, read-only ones",
       twelve,
       {src, "C:\\T"},
       nullptr,
       0,
       true},
      {"many small members", many, {src, "C:\\T"}, nullptr, 0, true},
      {"a damaged member in the middle", damaged, {src, "C:\\T"}, nullptr, 4, true},
      {"a link that skips a member", skipping, {src, "C:\\T"}, nullptr, 0, true},
      {"a target that cannot be created in the middle",
       twelve,
       {src, "C:\\T"},
       [](const std::string& r) { mkdir((r + "/T/F04.DAT").c_str(), 0755); },
       2,
       true},
      {"/N: a member in the middle", twelve, {src, "C:\\T", "/N:F07.DAT"}, nullptr, 0, false},
      {"/test", twelve, {src, "/test"}, nullptr, 0, true},
      {"/test of a damaged member", damaged, {src, "/test"}, nullptr, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(this);
    std::function<void()> obstacle;
    if (c.obstacle) obstacle = [&] { c.obstacle(root); };
    Outcome off = Run(c.args, "0", obstacle);
    Outcome on = Run(c.args, "4", obstacle);
    EXPECT_EQ(off.r.code, c.code) << off.r.out << off.r.err;
    EXPECT_EQ(on.r.code, off.r.code);
    EXPECT_EQ(on.r.out, off.r.out);
    EXPECT_EQ(on.r.err, off.r.err);
    EXPECT_EQ(on.tree, off.tree);
    EXPECT_EQ(DosOpenCalls(off.counts), 0u) << off.counts;
    if (c.workersRun)
      EXPECT_GE(DosOpenCalls(on.counts), 4u) << on.counts;
    else
      EXPECT_EQ(DosOpenCalls(on.counts), 0u) << on.counts;
  }
}

// A run that ends while its workers are still decoding members far ahead,
// and whose waits for the workers' threads the system refuses: the workers
// are stopped and their memory goes only once they have let go of it (the
// sanitizer build sees any use after that), and the run is the one without
// workers.
TEST_F(RirerAhead, WorkersThatCannotBeWaitedForAreStillAwaited) {
  PackFiles(6, [](int) { return (size_t)3000000; });
  Patch([](std::string& image) {
    std::vector<uint32_t> at = HeaderOffsets(image);
    for (uint32_t i = 0; i < 64; i++) image[at[0] + 4000 + i] ^= 0x5A;
  });
  const std::vector<std::string> args{"C:\\src\\P.PA_", "C:\\T"};
  Outcome off = Run(args, "0", nullptr);
  EXPECT_EQ(off.r.code, 4) << off.r.out << off.r.err;
  for (const char* faults : {"DosWaitThread=5", "DosWaitThread#1=5"}) {
    SCOPED_TRACE(faults);
    Outcome on = Run(args, "4", nullptr, faults);
    EXPECT_EQ(on.r.code, off.r.code) << on.r.err;
    EXPECT_EQ(on.r.out, off.r.out);
    EXPECT_EQ(on.r.err, off.r.err);
    EXPECT_EQ(on.tree, off.tree);
    EXPECT_GE(DosOpenCalls(on.counts), 4u) << on.counts;
  }
}

// Unset, the workers follow the processors the process may use: on one
// processor there are none, and the result is the same.
TEST_F(RirerAhead, OneProcessorDecodesWithoutWorkers) {
  PackFiles(5, [](int i) { return (size_t)(20000 * (i + 1)); });
  cpu_set_t saved, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  CPU_ZERO(&one);
  for (int i = 0; i < CPU_SETSIZE; i++)
    if (CPU_ISSET(i, &saved)) {
      CPU_SET(i, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  Outcome pinned = Run({"C:\\src\\P.PA_", "C:\\T"}, nullptr, nullptr);
  sched_setaffinity(0, sizeof saved, &saved);
  Outcome off = Run({"C:\\src\\P.PA_", "C:\\T"}, "0", nullptr);
  EXPECT_EQ(pinned.r.code, 0) << pinned.r.err;
  EXPECT_EQ(pinned.r.out, off.r.out);
  EXPECT_EQ(pinned.tree, off.tree);
  EXPECT_EQ(DosOpenCalls(pinned.counts), 0u) << pinned.counts;
}

}  // namespace
