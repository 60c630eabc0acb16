// Decoding ahead: every file of the table is unpacked with the member loop
// twice, without workers and with four, and the two runs must agree on every
// report, level and count and on the target tree (names, bytes, dates,
// attributes, extended attributes). The runs with workers must also have
// used them as far as the file allows: every block taken from a worker when
// the links are whole, and the damaged links decoded on the ordered side.
// Memory: what the workers of a run allocate does not grow with the members.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "ahead.h"
#include "fixtures.h"

namespace {

constexpr ULONG kWorkers = 4;

struct Outcome {
  std::vector<std::pair<USHORT, USHORT>> messages;
  USHORT exitLevel = 0;
  USHORT cUnpacked = 0;
  std::string tree;
  AHEADSTATS stats{};
};

std::string Describe(const Outcome& o) {
  std::ostringstream s;
  s << "level " << o.exitLevel << ", " << o.cUnpacked << " unpacked, messages";
  for (auto& m : o.messages) s << " " << m.first << "/" << m.second;
  s << "\n" << o.tree;
  return s.str();
}

// Where each member's header starts, by the links.
std::vector<ULONG> HeaderOffsets(const std::vector<uint8_t>& image) {
  std::vector<ULONG> at{0};
  for (;;) {
    ULONG h = at.back();
    ULONG next =
        image[h + 20] | image[h + 21] << 8 | image[h + 22] << 16 | (ULONG)image[h + 23] << 24;
    if (next == 0) return at;
    at.push_back(next);
  }
}

void SetLink(std::vector<uint8_t>& image, ULONG ulHeader, ULONG ulTo) {
  for (int i = 0; i < 4; i++) image[ulHeader + 20 + i] = (uint8_t)(ulTo >> (8 * i));
}

class Ahead : public PackedTest {
 public:
  // Every regular file of the host directory: name, mode, date, bytes, EAs.
  std::string Tree(const std::string& rel) {
    std::vector<std::string> names;
    if (DIR* d = opendir(HostPath(rel).c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::ostringstream s;
    for (const std::string& n : names) {
      std::string p = HostPath(rel + "/" + n);
      struct stat st;
      stat(p.c_str(), &st);
      std::vector<uint8_t> bytes = ReadHost(rel + "/" + n);
      s << n << " " << std::oct << (st.st_mode & 07777) << std::dec << " " << st.st_mtime << " "
        << bytes.size() << " " << std::hash<std::string>{}(std::string(bytes.begin(), bytes.end()));
      char list[4096];
      ssize_t cb = listxattr(p.c_str(), list, sizeof list);
      for (ssize_t i = 0; i < cb; i += (ssize_t)strlen(list + i) + 1) {
        char value[4096];
        ssize_t cv = getxattr(p.c_str(), list + i, value, sizeof value);
        std::string v(value, cv > 0 ? (size_t)cv : 0);
        s << " [" << list + i << "="
          << (v.size() > 40 ? std::to_string(std::hash<std::string>{}(v)) : v) << "]";
      }
      s << "\n";
    }
    return s.str();
  }

  Outcome Unpack(ULONG cWorkersNow) {
    std::string cmd = "chmod -R u+w '" + root + "/OUT' && rm -rf '" + root + "/OUT'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    mkdir((root + "/OUT").c_str(), 0755);
    messages.clear();
    exitLevel = LEVEL_OK;
    eaSupport = EA_UNDETERMINED;
    cFilesUnpacked = 0;
    usLastRunError = 0;
    cWorkers = cWorkersNow;
    AHEADSTATS before;
    TakeAheadStats(&before);
    UnpackFile("P.PA_");
    Outcome o;
    o.messages = messages;
    o.exitLevel = exitLevel;
    o.cUnpacked = cFilesUnpacked;
    o.tree = Tree("OUT");
    TakeAheadStats(&o.stats);
    return o;
  }

  void Write(const std::vector<mkpacked::PackMember>& members,
             const std::function<void(std::vector<uint8_t>&)>& damage = nullptr) {
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(mkpacked::BuildPackedFile(PACK_VER_20, members, image, error)) << error;
    if (damage) damage(image);
    WriteHost("P.PA_", image);
  }
};

std::vector<mkpacked::PackMember> Numbered(int count, const std::function<size_t(int)>& size) {
  std::vector<mkpacked::PackMember> m;
  for (int i = 0; i < count; i++) {
    char name[32];
    snprintf(name, sizeof name, "DIR\\M%03d.DAT", i);
    m.push_back(Member(name, MixedData(size(i), 100 + i), (uint16_t)(0x5A21 + i),
                       (uint16_t)(0x6B2F - i), i % 5 == 4 ? 0x21 : 0x20));
  }
  return m;
}

void AddEas(mkpacked::PackMember& m, int i) {
  m.eas.push_back({0, "NOTE", "member " + std::to_string(i)});
  m.eas.push_back({0x80, "BIG", std::string(3000 + i, (char)('a' + i % 26))});
}

// What is wrong with the file, if anything, and what the run with workers
// must have done.
enum Expect { kAllTaken, kSomeDecoded };

struct Case {
  const char* name;
  std::function<void(Ahead*)> make;
  Expect expect;
};

TEST_F(Ahead, RunsWithAndWithoutWorkersAgree) {
  const std::vector<Case> cases = {
      {"many small members",
       [](Ahead* t) { t->Write(Numbered(150, [](int i) { return (size_t)(1 + i * 37 % 700); })); },
       kAllTaken},
      {"members with EA blocks",
       [](Ahead* t) {
         auto m = Numbered(7, [](int i) { return (size_t)(20000 + 5000 * i); });
         for (int i = 1; i < 7; i += 2) AddEas(m[i], i);
         t->Write(m);
       },
       kAllTaken},
      {"empty members in the middle, one with EAs",
       [](Ahead* t) {
         auto m = Numbered(6, [](int i) { return i == 2 || i == 3 ? (size_t)0 : (size_t)30000; });
         AddEas(m[3], 3);
         t->Write(m);
       },
       kAllTaken},
      {"members larger than a worker's ring",
       [](Ahead* t) {
         t->Write(Numbered(3, [](int) { return (size_t)AHEAD_RING_BYTES * 3 / 2; }));
       },
       kAllTaken},
      {"a damaged member in the middle",
       [](Ahead* t) {
         t->Write(Numbered(6, [](int) { return (size_t)200000; }), [](std::vector<uint8_t>& image) {
           std::vector<ULONG> at = HeaderOffsets(image);
           for (ULONG i = 0; i < 64; i++) image[(at[3] + at[4]) / 2 + i] ^= 0x5A;
         });
       },
       kSomeDecoded},
      {"a link that skips a member",
       [](Ahead* t) {
         t->Write(Numbered(6, [](int) { return (size_t)50000; }), [](std::vector<uint8_t>& image) {
           std::vector<ULONG> at = HeaderOffsets(image);
           SetLink(image, at[1], at[3]);
         });
       },
       kSomeDecoded},
      {"a link into the data",
       [](Ahead* t) {
         t->Write(Numbered(6, [](int) { return (size_t)50000; }), [](std::vector<uint8_t>& image) {
           std::vector<ULONG> at = HeaderOffsets(image);
           SetLink(image, at[2], at[3] + 1000);
         });
       },
       kSomeDecoded},
      {"a target that cannot be created in the middle",
       [](Ahead* t) {
         t->Write(Numbered(6, [](int) { return (size_t)40000; }));
         t->refuse = {"M002.DAT"};
       },
       kAllTaken},
  };
  ULONG cbSmall = 0, cbLarge = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refuse.clear();
    c.make(this);
    Outcome without = Unpack(0);
    Outcome with = Unpack(kWorkers);
    EXPECT_EQ(Describe(with), Describe(without));
    EXPECT_EQ(without.stats.cRuns, 0u);
    ASSERT_GT(with.stats.cRuns, 0u);
    EXPECT_EQ(with.stats.cWorkers, with.stats.cRuns * kWorkers);
    EXPECT_GT(with.stats.cBlocksTaken, 0u);
    if (c.expect == kAllTaken)
      EXPECT_EQ(with.stats.cBlocksDecoded, 0u);
    else
      EXPECT_GT(with.stats.cBlocksDecoded, 0u);
    EXPECT_LE(with.stats.cbAllocated, kWorkers * AHEAD_WORKER_BYTES);
    if (std::string(c.name) == "many small members") cbSmall = with.stats.cbAllocated;
    if (std::string(c.name) == "members larger than a worker's ring")
      cbLarge = with.stats.cbAllocated;
  }
  EXPECT_GT(cbSmall, 0u);
  EXPECT_EQ(cbLarge, cbSmall);
}

// A single member is decoded on two threads once the dictionary is full,
// when workers are lent (a list keeper beside the decoder's thread): the runs
// with and without agree, whatever goes wrong where in the member.
TEST_F(Ahead, OneMemberOnTwoThreadsAgrees) {
  auto one = [](size_t cb, uint32_t seed) {
    return std::vector<mkpacked::PackMember>{
        Member("ONE.DAT", MixedData(cb, seed), 0x5A21, 0x6B2F, 0x20)};
  };
  struct SplitCase {
    const char* name;
    std::function<void(Ahead*)> make;
    bool fSplits;  // the run with workers hands blocks to a keeper
  };
  const std::vector<SplitCase> cases = {
      // Several windows and many portions: strings copied from far back, or
      // walked when their copy is gone.
      {"a member of 3 MB", [&](Ahead* t) { t->Write(one(3 << 20, 7)); }, true},
      {"a member with an EA block",
       [&](Ahead* t) {
         auto m = one(400000, 8);
         AddEas(m[0], 1);
         t->Write(m);
       },
       true},
      {"a member too small to fill the dictionary", [&](Ahead* t) { t->Write(one(3000, 9)); },
       false},
      {"a member damaged in its middle",
       [&](Ahead* t) {
         t->Write(one(600000, 10), [](std::vector<uint8_t>& image) {
           for (ULONG i = 0; i < 300; i++) image[image.size() / 2 + i] ^= 0xA5;
         });
       },
       true},
      {"a file that ends inside the member",
       [&](Ahead* t) {
         t->Write(one(600000, 11),
                  [](std::vector<uint8_t>& image) { image.resize(image.size() / 2 + 1); });
       },
       true},
  };
  // never on a single processor, where the two threads would take turns
  ULONG cProcessors = 1;
  ASSERT_EQ(DosQuerySysInfo(QSV_NUMPROCESSORS, QSV_NUMPROCESSORS, &cProcessors, sizeof cProcessors),
            NO_ERROR);
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    refuse.clear();
    c.make(this);
    ULONG cBefore = SplitPhasesRun();
    Outcome without = Unpack(0);
    ULONG cWithout = SplitPhasesRun();
    Outcome with = Unpack(kWorkers);
    EXPECT_EQ(Describe(with), Describe(without));
    EXPECT_EQ(cWithout, cBefore);
    EXPECT_EQ(SplitPhasesRun() > cWithout, c.fSplits && cProcessors > 1);
  }
}

// A member found by its name never runs on, and one worker is not "side by
// side": both take today's run.
TEST_F(Ahead, NameOnlyAndOneWorkerDecodeWithoutWorkers) {
  Write(Numbered(4, [](int) { return (size_t)10000; }));
  fNameOnly = TRUE;
  Outcome named = Unpack(kWorkers);
  EXPECT_EQ(named.stats.cRuns, 0u);
  fNameOnly = FALSE;
  Outcome one = Unpack(1);
  EXPECT_EQ(one.stats.cRuns, 0u);
  EXPECT_EQ(one.cUnpacked, 4);
}

}  // namespace
