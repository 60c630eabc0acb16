// Decoding runs over version 2.0 streams held in memory: member boundaries,
// padding, EA blocks, and damaged streams.
#include "fixtures.h"

#include <sys/xattr.h>

#include <cstring>

#include "decoder.h"

namespace {

using mkpacked::PackEa;
using mkpacked::PackMember;

std::vector<uint8_t> Image(const std::vector<PackMember>& members) {
  std::vector<uint8_t> image;
  std::string error;
  EXPECT_TRUE(mkpacked::BuildPackedFile(mkpacked::kVer20, members, image, error)) << error;
  return image;
}

MEMBERHEADER HeaderAt(const std::vector<uint8_t>& image, size_t at, ULONG* pulLen) {
  MEMBERHEADER h;
  memset(&h, 0, sizeof(h));
  memcpy(&h, &image[at], PACK_HEAD_LEN);
  memcpy(h.file_name, &image[at + PACK_HEAD_LEN], h.filename_length);
  *pulLen = PACK_HEAD_LEN + h.filename_length;
  return h;
}

struct RunResult {
  APIRET rc;
  std::vector<MEMORYMEMBER> members;
  ULONG used;
};

// Runs from the data of the member whose header is at `at`, as the program
// would start it there.
RunResult RunImage(const std::vector<uint8_t>& image, size_t at = 0, BOOL fNameOnly = FALSE) {
  ULONG len = 0;
  MEMBERHEADER h = HeaderAt(image, at, &len);
  int mode = (h.ea_offset == len || (at != 0 && h.file_size == 0)) ? RUN_EA : RUN_DATA;
  RunResult res;
  res.rc = DecodeMemoryRun(image.data() + at + len, (ULONG)(image.size() - at - len), &h, mode,
                           fNameOnly, &res.members, &res.used);
  return res;
}

std::vector<uint8_t> Fea(const std::vector<PackEa>& eas) {
  std::vector<uint8_t> v;
  EXPECT_TRUE(mkpacked::BuildFeaList(eas, v));
  return v;
}

const std::vector<PackEa> kEas = {{0, ".TYPE", "Plain Text"}, {0x80, "CRIT", std::string(300, 'c')}};

TEST(MemoryRun, ThreeMembersWithEaBlocksAndEaOnlyMembers) {
  std::vector<PackMember> m = {Member("A.TXT", MixedData(70000, 1)),
                               Member("DIR\\B.BIN", MixedData(5, 2)),
                               Member("C.EA", {}), Member("D.NUL", {}),
                               Member("E.DAT", MixedData(200000, 3))};
  m[1].eas = kEas;
  m[2].eas = {{0, "ONLY", "x"}};
  m[4].eas = kEas;
  RunResult r = RunImage(Image(m));
  ASSERT_EQ(r.rc, NO_ERROR);
  ASSERT_EQ(r.members.size(), 5u);
  const char* names[] = {"A.TXT", "DIR\\B.BIN", "C.EA", "D.NUL", "E.DAT"};
  for (size_t i = 0; i < 5; i++) {
    EXPECT_EQ(r.members[i].name, names[i]);
    EXPECT_TRUE(r.members[i].data == m[i].data) << i;
  }
  EXPECT_TRUE(r.members[0].ea.empty());
  EXPECT_EQ(r.members[1].ea, Fea(kEas));
  EXPECT_EQ(r.members[2].ea, Fea(m[2].eas));
  EXPECT_EQ(r.members[3].ea, Fea({}));  // an empty file after the first: empty list
  EXPECT_EQ(r.members[4].ea, Fea(kEas));
}

TEST(MemoryRun, ZeroDoubleWordsBeforeAHeaderAreSkipped) {
  std::vector<PackMember> m = {Member("A", MixedData(1001, 4)), Member("B", MixedData(999, 5))};
  std::vector<uint8_t> image = Image(m);
  ULONG len = 0;
  MEMBERHEADER h = HeaderAt(image, 0, &len);
  image.insert(image.begin() + h.next_file_offset, 8, 0);  // two zero double words
  RunResult r = RunImage(image);
  ASSERT_EQ(r.rc, NO_ERROR);
  ASSERT_EQ(r.members.size(), 2u);
  EXPECT_TRUE(r.members[1].data == m[1].data);
}

TEST(MemoryRun, OtherBytesAfterTheDataBlockAreTheEaBlock) {
  // The first member claims no attributes, yet a block follows its data.
  std::vector<PackMember> m = {Member("A", MixedData(3000, 6)), Member("B", MixedData(10, 7))};
  m[0].eas = kEas;
  std::vector<uint8_t> image = Image(m);
  memset(&image[12], 0, 4);  // ea_offset 0
  RunResult r = RunImage(image);
  ASSERT_EQ(r.rc, NO_ERROR);
  ASSERT_EQ(r.members.size(), 2u);
  EXPECT_EQ(r.members[0].ea, Fea(kEas));
}

TEST(MemoryRun, EndsAfterTheLastBlockOfTheLastMember) {
  std::vector<PackMember> m = {Member("A", MixedData(100, 8))};
  m[0].eas = kEas;
  std::vector<uint8_t> image = Image(m);
  size_t size = image.size();
  image.insert(image.end(), {0xA5, 0x96, 0xFE, 0xFF, 1, 2, 3});  // never looked at
  RunResult r = RunImage(image);
  ASSERT_EQ(r.rc, NO_ERROR);
  EXPECT_EQ(r.members.size(), 1u);
  EXPECT_EQ(r.members[0].ea, Fea(kEas));
  ULONG len;
  HeaderAt(image, 0, &len);
  EXPECT_LE(r.used + len, size);
}

TEST(MemoryRun, MemberReachedBySeekingStartsInItsOwnMode) {
  std::vector<PackMember> m = {Member("A", MixedData(100, 9)), Member("B", {}),
                               Member("C", MixedData(50, 10))};
  m[1].eas = kEas;
  std::vector<uint8_t> image = Image(m);
  ULONG len;
  MEMBERHEADER h0 = HeaderAt(image, 0, &len);
  // Single-name mode on member B: its EA block, and nothing of C.
  RunResult r = RunImage(image, h0.next_file_offset, TRUE);
  ASSERT_EQ(r.rc, NO_ERROR);
  ASSERT_EQ(r.members.size(), 1u);
  EXPECT_EQ(r.members[0].ea, Fea(kEas));
  EXPECT_TRUE(r.members[0].data.empty());
  // The same without single-name mode runs on into C.
  r = RunImage(image, h0.next_file_offset, FALSE);
  ASSERT_EQ(r.rc, NO_ERROR);
  ASSERT_EQ(r.members.size(), 2u);
  EXPECT_TRUE(r.members[1].data == m[2].data);
  // Single-name mode on A, which has a data block only: C and B are not entered.
  r = RunImage(image, 0, TRUE);
  ASSERT_EQ(r.rc, NO_ERROR);
  EXPECT_EQ(r.members.size(), 1u);
}

TEST(MemoryRun, DamagedStreamsEndWithDataError) {
  std::vector<PackMember> m = {Member("A", MixedData(3000, 11)), Member("B", MixedData(300, 12))};
  m[1].eas = kEas;
  std::vector<uint8_t> image = Image(m);
  ULONG len;
  MEMBERHEADER h0 = HeaderAt(image, 0, &len);

  // Cut anywhere before the last end code: never a success, never beyond the input.
  for (size_t cut = len; cut + 3 < image.size(); cut += 7) {
    std::vector<uint8_t> part(image.begin(), image.begin() + cut);
    RunResult r = RunImage(part);
    EXPECT_EQ(r.rc, (APIRET)ERROR_CRC) << "cut at " << cut;
    EXPECT_LE(r.used, cut - len);
  }

  struct Case {
    const char* what;
    std::vector<uint8_t> ea;  // EA block contents
  } cases[] = {
      {"EA list longer than 65,535 bytes", std::vector<uint8_t>(70000, 'e')},
      {"total length disagrees", {9, 0, 0, 0, 0, 1, 0, 0, 'A', 0}},
      {"entry overruns the list", {11, 0, 0, 0, 0, 1, 5, 0, 'A', 0, 'v'}},
      {"name without NUL", {10, 0, 0, 0, 0, 1, 0, 0, 'A', 'B'}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad(image.begin(), image.begin() + h0.next_file_offset);
    bad[12] = 1;  // ea_offset non-zero: an EA block follows member A
    memset(&bad[20], 0, 4);  // and nothing after it
    mkpacked::EncodeBlock(c.ea.data(), c.ea.size(), bad);
    RunResult r = RunImage(bad);
    EXPECT_EQ(r.rc, (APIRET)ERROR_CRC) << c.what;
  }

  // A header inside the run whose name field is longer than 260 bytes.
  std::vector<uint8_t> bad = image;
  bad[h0.next_file_offset + 24] = 0x06;
  bad[h0.next_file_offset + 25] = 0x01;  // 262
  EXPECT_EQ(RunImage(bad).rc, (APIRET)ERROR_CRC);
}

}  // namespace

namespace {

// WriteEaList against the layer: the 16-bit list in, the file's attributes out.
class EaList : public PackedTest {};

TEST_F(EaList, AppliesWellFormedListsAndRefusesOthers) {
  WriteHost("T", {});
  HFILE hf = 0;
  ULONG ulAction = 0;
  ASSERT_EQ(DosOpen("C:\\T", &hf, &ulAction, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x1111, nullptr),
            NO_ERROR);
  std::vector<uint8_t> good;
  ASSERT_TRUE(mkpacked::BuildFeaList({{0, "NAME", "val"}, {0x80, "NEED", "n"}}, good));
  std::vector<uint8_t> bad = good;
  bad[0]++;  // total length disagrees with the entries
  ULONG cb = 99;
  EXPECT_EQ(WriteEaList(hf, bad.data(), (ULONG)bad.size(), eaSupport == EA_UNSUPPORTED, &cb), (APIRET)ERROR_CRC);
  EXPECT_EQ(cb, 0u);

  eaSupport = EA_UNSUPPORTED;  // taken as it is, nothing applied
  EXPECT_EQ(WriteEaList(hf, good.data(), (ULONG)good.size(), eaSupport == EA_UNSUPPORTED, &cb), NO_ERROR);
  EXPECT_EQ(cb, good.size());
  char buf[16];
  EXPECT_LT(getxattr(HostPath("T").c_str(), "user.NAME", buf, sizeof(buf)), 0);

  if (!HostKeepsEas()) {
    DosClose(hf);
    GTEST_SKIP() << "the temporary directory keeps no user extended attributes";
  }
  eaSupport = EA_SUPPORTED;
  EXPECT_EQ(WriteEaList(hf, good.data(), (ULONG)good.size(), eaSupport == EA_UNSUPPORTED, &cb), NO_ERROR);
  EXPECT_EQ(cb, good.size());
  ssize_t n = getxattr(HostPath("T").c_str(), "user.NAME", buf, sizeof(buf));
  EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "val");
  n = getxattr(HostPath("T").c_str(), "user.os2:critical", buf, sizeof(buf));
  EXPECT_NE(std::string(buf, n > 0 ? (size_t)n : 0).find("NEED"), std::string::npos);
  DosClose(hf);
}

}  // namespace
