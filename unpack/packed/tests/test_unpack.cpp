// Unpacking packed files written by the packer through the layer's files, with
// the threaded and the single-thread decoder alike.
#include "fixtures.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "decoder.h"

namespace {

using mkpacked::PackEa;
using mkpacked::PackMember;

// Date and time are kept as packed 16-bit words, the form in which the tests give them to Member,
// so the two compare without conversion. For example 0x4667 is (2015-1980)<<9 | 3<<5 | 7, and
// 0x528F is 10<<11 | 20<<5 | 30/2.
struct Stamp {
  USHORT date, time, attr;
};

// Takes a platform path ("C:\\OUT\\..."), whereas HostEa takes a host path. The structure is
// zeroed first, so a failed query yields a zero stamp and not stack contents.
Stamp StampOf(const std::string& platformPath) {
  FILESTATUS3 fs;
  memset(&fs, 0, sizeof(fs));
  EXPECT_EQ(DosQueryPathInfo(platformPath.c_str(), FIL_STANDARD, &fs, sizeof(fs)), NO_ERROR);
  Stamp s;
  // The date and time are bit-field structures, so their two bytes are copied as they stand
  // instead of being rebuilt field by field.
  memcpy(&s.date, &fs.fdateLastWrite, 2);
  memcpy(&s.time, &fs.ftimeLastWrite, 2);
  s.attr = (USHORT)fs.attrFile;
  return s;
}

std::string HostEa(const std::string& hostPath, const std::string& name) {
  char buf[70000];
  ssize_t n = getxattr(hostPath.c_str(), ("user." + name).c_str(), buf, sizeof(buf));
  return n < 0 ? std::string("<none>") : std::string(buf, (size_t)n);
}

// Every case runs with both decoders.
class UnpackTest : public PackedTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    PackedTest::SetUp();
    // Set after the base SetUp, so that the parameter decides whatever the base has put there.
    fRealMode = GetParam();
  }
};

INSTANTIATE_TEST_SUITE_P(Decoders, UnpackTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("SingleThread") : std::string("Threaded");
                         });

// The stamps all differ, so a member finished with its successor's header would show. That is the
// risk at a member boundary, where the decoder takes over the next header while the writer still
// has to finish the previous target.
TEST_P(UnpackTest, ThreeMembersInOneRunKeepTheirOwnDatesAndAttributes) {
  // 2015-03-07 10:20:30, 1999-12-31 23:58:58, 2024-02-29 00:00:02
  std::vector<PackMember> m = {Member("ONE.TXT", MixedData(100000, 1), 0x4667, 0x528F, 0x21),
                               Member("SUB\\TWO.BIN", MixedData(70001, 2), 0x279F, 0xBF5D, 0x22),
                               Member("THREE", MixedData(3, 3), 0x585D, 0x0001, 0x20)};
  Pack("X.PA_", mkpacked::kVer20, m);
  UnpackFile("X.PA_");
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(exitLevel, LEVEL_OK);
  EXPECT_EQ(usLastRunError, 0);
  EXPECT_EQ(cFilesUnpacked, 3);
  // SUB\TWO.BIN is expected directly in OUT: the directory part of the stored name is not
  // recreated.
  const char* files[] = {"ONE.TXT", "TWO.BIN", "THREE"};
  for (int i = 0; i < 3; i++) {
    EXPECT_TRUE(ReadHost(std::string("OUT/") + files[i]) == m[i].data) << files[i];
    Stamp s = StampOf(std::string("C:\\OUT\\") + files[i]);
    EXPECT_EQ(s.date, m[i].date) << files[i];
    EXPECT_EQ(s.time, m[i].time) << files[i];
    EXPECT_EQ(s.attr, m[i].attribute) << files[i];
  }
}

TEST_P(UnpackTest, EveryVersionRoundTripsLargeVariedData) {
  struct Case {
    uint16_t ver;
    size_t size;
  } cases[] = {{mkpacked::kVer11, 1200000}, {mkpacked::kVer13, 600000},
               {mkpacked::kVer20, 1500000}, {mkpacked::kVer20, 0}};
  for (const Case& c : cases) {
    // The size doubles as the seed, so the two version 2.0 cases and the older versions each get
    // data of their own.
    std::vector<uint8_t> data = MixedData(c.size, (uint32_t)c.size);
    Pack("V.PA_", c.ver, {Member("V.DAT", data)});
    // The counter adds up over calls of UnpackFile, so it starts from zero in each round.
    cFilesUnpacked = 0;
    UnpackFile("V.PA_");
    EXPECT_TRUE(messages.empty()) << std::hex << c.ver;
    EXPECT_EQ(cFilesUnpacked, 1);
    EXPECT_TRUE(ReadHost("OUT/V.DAT") == data) << std::hex << c.ver << " " << std::dec << c.size;
    // The next round writes the same V.DAT; with attribute 0 no read-only bit can stand in its
    // way.
    DosSetFileMode("C:\\OUT\\V.DAT", 0, 0);
  }
}

// Covers the four combinations: attributes alone at the start of the run, data with attributes,
// neither, and attributes alone later in the run.
TEST_P(UnpackTest, ExtendedAttributesOfDataAndEaOnlyMembers) {
  if (!HostKeepsEas()) GTEST_SKIP() << "the temporary directory keeps no user extended attributes";
  eaSupport = EA_SUPPORTED;
  std::vector<PackMember> m = {Member("FIRST", {}), Member("DATA", MixedData(40000, 4)),
                               Member("EMPTY", {}), Member("EAONLY", {})};
  m[0].eas = {{0, "A", "first"}};
  m[1].eas = {{0, ".TYPE", "Plain Text"}, {0x80, "BIG", std::string(3000, 'b')}};
  m[3].eas = {{0, "ONLY", "x"}};
  Pack("E.PA_", mkpacked::kVer20, m);
  UnpackFile("E.PA_");
  EXPECT_TRUE(messages.empty());
  // EMPTY has neither a data nor an attribute block to decode, yet it counts as an unpacked file
  // like the others.
  EXPECT_EQ(cFilesUnpacked, 4);
  EXPECT_EQ(HostEa(HostPath("OUT/FIRST"), "A"), "first");
  EXPECT_TRUE(ReadHost("OUT/DATA") == m[1].data);
  EXPECT_EQ(HostEa(HostPath("OUT/DATA"), ".TYPE"), "Plain Text");
  EXPECT_TRUE(HostEa(HostPath("OUT/DATA"), "BIG") == std::string(3000, 'b'));
  EXPECT_TRUE(HostExists("OUT/EMPTY"));
  EXPECT_EQ(HostEa(HostPath("OUT/EAONLY"), "ONLY"), "x");
  // The critical flag reaches the layer.
  EXPECT_NE(HostEa(HostPath("OUT/DATA"), "os2:critical").find("BIG"), std::string::npos);
}

TEST_P(UnpackTest, WithoutEaSupportEaBlocksAreDropped) {
  eaSupport = EA_UNSUPPORTED;
  std::vector<PackMember> m = {Member("FIRST", {}), Member("DATA", MixedData(4000, 5))};
  m[0].eas = {{0, "A", "first"}};
  m[1].eas = {{0, "B", "second"}};
  Pack("E.PA_", mkpacked::kVer20, m);
  UnpackFile("E.PA_");
  EXPECT_TRUE(messages.empty());
  // FIRST has no data block: nothing decoded, the loop reaches DATA by seeking.
  EXPECT_TRUE(HostExists("OUT/FIRST"));
  EXPECT_TRUE(ReadHost("OUT/DATA") == m[1].data);
  EXPECT_EQ(HostEa(HostPath("OUT/DATA"), "B"), "<none>");
  EXPECT_EQ(cFilesUnpacked, 2);
}

TEST_P(UnpackTest, Version13AppliesItsEaBlockInASecondRun) {
  if (!HostKeepsEas()) GTEST_SKIP() << "the temporary directory keeps no user extended attributes";
  eaSupport = EA_SUPPORTED;
  struct Case {
    size_t size;
    uint16_t attr;
  } cases[] = {{50000, 0x20}, {50000, 0x21}, {0, 0x20}};  // read-only; EA block only
  // The 0x21 case shows that a read-only member can still receive its attributes after its data;
  // the case of size 0 has no data run before the attribute block.
  for (const Case& c : cases) {
    PackMember m = Member("V13.DAT", MixedData(c.size, 6), 0x4667, 0x528F, c.attr);
    m.eas = {{0, "K", "v13"}};
    Pack("T.PA_", mkpacked::kVer13, {m});
    cFilesUnpacked = 0;
    UnpackFile("T.PA_");
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(cFilesUnpacked, 1);
    EXPECT_TRUE(ReadHost("OUT/V13.DAT") == m.data);
    EXPECT_EQ(HostEa(HostPath("OUT/V13.DAT"), "K"), "v13");
    Stamp s = StampOf("C:\\OUT\\V13.DAT");
    // Checked after the attributes have been applied: writing them must leave the member's
    // attribute and date in place.
    EXPECT_EQ(s.attr, c.attr);
    EXPECT_EQ(s.date, 0x4667);
    // Takes off the read-only bit left by the second round, so that the third can replace the
    // file.
    DosSetFileMode("C:\\OUT\\V13.DAT", 0, 0);
  }
}

TEST_P(UnpackTest, DamagedInputStopsTheRunAndDeletesThePartialTarget) {
  std::vector<uint8_t> data = MixedData(300000, 7);
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(mkpacked::BuildPackedFile(mkpacked::kVer20, {Member("BAD.DAT", data)}, image, error));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"cut in the data", std::vector<uint8_t>(image.begin(), image.begin() + 1000)});
  cases.push_back({"cut before the end code", std::vector<uint8_t>(image.begin(), image.end() - 3)});
  std::vector<uint8_t> undefined = image;
  // Byte 24 is the low byte of the name length, enough for this short name; the data starts right
  // behind the name.
  size_t at = PACK_HEAD_LEN + image[24];
  undefined[at] = 0xFF;  // first code 0xFFx: above lastCode right after the reset
  undefined[at + 1] |= 0xF0;
  cases.push_back({"code not defined yet", undefined});
  for (const Case& c : cases) {
    WriteHost("BAD.PA_", c.bytes);
    // Cleared in each round, so that the single message expected below belongs to this case.
    // cFilesUnpacked needs no reset, as no damaged case may raise it.
    messages.clear();
    exitLevel = LEVEL_OK;
    UnpackFile("BAD.PA_");
    ASSERT_EQ(messages.size(), 1u) << c.what;
    EXPECT_EQ(messages[0], std::make_pair((USHORT)23, (USHORT)LEVEL_FATAL)) << c.what;
    EXPECT_EQ(usLastRunError, 23) << c.what;
    EXPECT_FALSE(HostExists("OUT/BAD.DAT")) << c.what;
    EXPECT_EQ(cFilesUnpacked, 0);
  }
}

// The run that starts at A ends when B is refused, with A already finished. The loop then has to
// reach C from the headers and start a new run there, hence two files and no second message.
TEST_P(UnpackTest, MemberThatCannotBeCreatedEndsTheRunAndTheLoopGoesOn) {
  std::vector<PackMember> m = {Member("A", MixedData(1000, 8)), Member("B", MixedData(1000, 9)),
                               Member("C", MixedData(1000, 10))};
  Pack("R.PA_", mkpacked::kVer20, m);
  refuse = {"B"};
  UnpackFile("R.PA_");
  ASSERT_EQ(messages.size(), 1u);  // only the stand-in's own report
  EXPECT_EQ(messages[0].second, LEVEL_FILE_FAILED);
  EXPECT_TRUE(ReadHost("OUT/A") == m[0].data);
  EXPECT_FALSE(HostExists("OUT/B"));
  EXPECT_TRUE(ReadHost("OUT/C") == m[2].data);
  EXPECT_EQ(cFilesUnpacked, 2);
}

TEST_P(UnpackTest, InterruptedAtAMemberBoundary) {
  std::vector<PackMember> m = {Member("A", MixedData(1000, 8)), Member("B", MixedData(1000, 9))};
  Pack("I.PA_", mkpacked::kVer20, m);
  // Ctrl+C came while A was being decoded: A is completed, B never created.
  ULONG ulAction;
  ASSERT_EQ(DosOpen("C:\\I.PA_", &hfSource, &ulAction, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x0120,
                    nullptr), NO_ERROR);
  MEMBERHEADER h;
  USHORT usKind;
  ULONG ulLen;
  // The steps of UnpackFile are taken by hand here, so that the exit level can be changed between
  // opening the target and decoding.
  ASSERT_EQ(ReadHeader(&h, &usKind, &ulLen), 0);
  ASSERT_EQ(ProcessMember(TRUE, usKind, &h, ulLen, &hfTarget), 0);
  // Set before any of A is decoded, yet A must come out whole: the level takes effect at the
  // boundary, before B's target is created.
  exitLevel = LEVEL_INTERRUPTED;
  UnpackMember(szTargetName, &h, ulLen);
  DosClose(hfSource);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(usLastRunError, LEVEL_INTERRUPTED);
  EXPECT_TRUE(ReadHost("OUT/A") == m[0].data);
  EXPECT_FALSE(HostExists("OUT/B"));
  EXPECT_EQ(cFilesUnpacked, 1);
}

TEST_P(UnpackTest, SingleNameModeOnAMemberReachedBySeeking) {
  bool fEas = HostKeepsEas();
  // Without host support the test still runs: B's block is then dropped, and an empty B must be
  // created and counted all the same.
  eaSupport = fEas ? EA_SUPPORTED : EA_UNSUPPORTED;
  std::vector<PackMember> m = {Member("A", MixedData(1000, 11)), Member("B", {}),
                               Member("C", MixedData(1000, 12))};
  m[1].eas = {{0, "BEA", "b"}};
  Pack("N.PA_", mkpacked::kVer20, m);
  ULONG ulAction, ulPos;
  ASSERT_EQ(DosOpen("C:\\N.PA_", &hfSource, &ulAction, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x0120,
                    nullptr), NO_ERROR);
  MEMBERHEADER h;
  USHORT usKind;
  ULONG ulLen;
  ASSERT_EQ(ReadHeader(&h, &usKind, &ulLen), 0);
  EXPECT_TRUE(fMultiMember);
  // next_file_offset counts from the start of the file, not from the current position.
  ASSERT_EQ(DosSetFilePtr(hfSource, (LONG)h.next_file_offset, FILE_BEGIN, &ulPos), NO_ERROR);
  ASSERT_EQ(ReadHeader(&h, &usKind, &ulLen), 0);
  ASSERT_STREQ(h.file_name, "B");
  // Without this the run would go on from B's attribute block into C.
  fNameOnly = TRUE;
  ASSERT_EQ(ProcessMember(TRUE, usKind, &h, ulLen, &hfTarget), 0);
  UnpackMember(szTargetName, &h, ulLen);
  DosClose(hfSource);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(usLastRunError, 0);
  EXPECT_TRUE(HostExists("OUT/B"));
  EXPECT_TRUE(ReadHost("OUT/B").empty());
  if (fEas) {
    EXPECT_EQ(HostEa(HostPath("OUT/B"), "BEA"), "b");
  }
  EXPECT_FALSE(HostExists("OUT/A"));
  EXPECT_FALSE(HostExists("OUT/C"));
  EXPECT_EQ(cFilesUnpacked, 1);
}

// A plain TEST_F, since it goes through both decoders itself: out[0] comes from the threaded one,
// out[1] from the single-thread one.
TEST_F(PackedTest, ThreadedAndSingleThreadDecodersWriteIdenticalFiles) {
  std::vector<PackMember> m;
  // Sizes run from 100000 to 850005 in odd steps, so members end at varying places within an
  // output portion.
  for (int i = 0; i < 6; i++)
    m.push_back(Member("F" + std::to_string(i), MixedData(100000 + 150001 * i, 20 + i)));
  Pack("B.PA_", mkpacked::kVer20, m);
  std::vector<std::vector<uint8_t>> out[2];
  for (int mode = 0; mode < 2; mode++) {
    fRealMode = mode;
    cFilesUnpacked = 0;
    UnpackFile("B.PA_");
    EXPECT_EQ(cFilesUnpacked, 6);
    // Read back at once, because the second pass writes the same file names.
    for (int i = 0; i < 6; i++) out[mode].push_back(ReadHost("OUT/F" + std::to_string(i)));
  }
  for (int i = 0; i < 6; i++) {
    EXPECT_TRUE(out[0][i] == out[1][i]) << i;
    // Compared with the source too, as both decoders could agree on the same wrong bytes.
    EXPECT_TRUE(out[0][i] == m[i].data) << i;
  }
}

// The threaded writer writes straight from the decoder's output window. A
// target that takes its bytes slowly (a named pipe drained by a slow reader)
// keeps every portion in flight for long, while the decoder runs on through the
// window many times over: no byte may change before it has been written.
TEST_F(PackedTest, ATargetThatTakesItsBytesSlowlyGetsThemUnchanged) {
  std::vector<uint8_t> data = MixedData(3000000, 7);
  Pack("S.PA_", mkpacked::kVer20, {Member("SLOW", data)});
  ASSERT_EQ(mkfifo(HostPath("OUT/SLOW").c_str(), 0644), 0);
  // Held open for reading and writing, so that the pipe never looks closed.
  int fd = open(HostPath("OUT/SLOW").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> got;
  std::thread drain([&] {
    uint8_t buf[4096];
    struct pollfd pfd = {fd, POLLIN, 0};
    // The ten-second limit lets the thread end if the bytes stop coming, so that a failed run
    // shows up in the checks and does not hang in join.
    while (got.size() < data.size() && poll(&pfd, 1, 10000) > 0) {
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
      usleep(200);
    }
  });
  openExisting = true;
  UnpackFile("S.PA_");
  // The join comes before got is read and fd is closed, since the thread uses both without a lock.
  drain.join();
  close(fd);
  EXPECT_EQ(usLastRunError, 0);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

}  // namespace
