// A block decoded on two threads (the recycling list on a thread of its own)
// gives what one thread gives: the same bytes, members and outcome, damaged
// input and output that cannot be handed on included.
#include "fixtures.h"

#include <cstring>
#include <random>

#include "decoder.h"

namespace {

using mkpacked::PackMember;

struct Outcome {
  APIRET rc;
  std::vector<MEMORYMEMBER> members;
  ULONG used;
};

Outcome Decode(const std::vector<uint8_t>& image, int mode, BOOL fListThread) {
  MEMBERHEADER h;
  memset(&h, 0, sizeof(h));
  memcpy(&h, image.data(), PACK_HEAD_LEN);
  memcpy(h.file_name, image.data() + PACK_HEAD_LEN, h.filename_length);
  ULONG len = PACK_HEAD_LEN + h.filename_length;
  Outcome o;
  o.used = 0;
  o.rc = DecodeMemoryRun(image.data() + len, (ULONG)(image.size() - len), &h, mode, FALSE,
                         &o.members, &o.used, fListThread);
  return o;
}

void ExpectSame(const std::vector<uint8_t>& image, int mode, const char* what) {
  Outcome one = Decode(image, mode, FALSE), two = Decode(image, mode, TRUE);
  EXPECT_EQ(one.rc, two.rc) << what;
  ASSERT_EQ(one.members.size(), two.members.size()) << what;
  for (size_t i = 0; i < one.members.size(); i++) {
    EXPECT_EQ(one.members[i].name, two.members[i].name) << what;
    EXPECT_TRUE(one.members[i].data == two.members[i].data) << what << " member " << i;
    EXPECT_TRUE(one.members[i].ea == two.members[i].ea) << what << " member " << i;
  }
  // After an error the list thread may have read on ahead.
  if (one.rc == NO_ERROR) EXPECT_EQ(one.used, two.used) << what;
}

std::vector<uint8_t> Image(const std::vector<PackMember>& members) {
  std::vector<uint8_t> image;
  std::string error;
  EXPECT_TRUE(mkpacked::BuildPackedFile(mkpacked::kVer20, members, image, error)) << error;
  return image;
}

std::vector<uint8_t> Words(size_t cb, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 40; i++) words.push_back(std::string(3 + rng() % 12, (char)('a' + i % 26)));
  std::vector<uint8_t> v;
  while (v.size() < cb) {
    const std::string& w = words[rng() % words.size()];
    v.insert(v.end(), w.begin(), w.end());
    if (rng() % 7 == 0) v.push_back((uint8_t)rng());
  }
  return v;
}

TEST(ListThread, DecodesAsOneThreadDoes) {
  std::mt19937 rng(5);
  std::vector<uint8_t> noise(400000);
  for (auto& b : noise) b = (uint8_t)rng();
  struct Case {
    const char* what;
    std::vector<PackMember> members;
  } cases[] = {
      {"mixed, recycling many times", {Member("M", MixedData(2500000, 3))}},
      {"words", {Member("W", Words(1500000, 4))}},
      {"random bytes", {Member("R", noise)}},
      {"one byte over and over", {Member("A", std::vector<uint8_t>(1000000, 'a'))}},
      {"dictionary just full", {Member("S", MixedData(6000, 9))}},
      {"members and EA blocks",
       {Member("A", MixedData(300000, 1)), Member("B", MixedData(10, 2)),
        Member("C", Words(200000, 6))}},
  };
  cases[5].members[1].eas = {{0, ".TYPE", "Plain Text"}, {0x80, "CRIT", std::string(3000, 'c')}};
  for (const Case& c : cases) {
    std::vector<uint8_t> image = Image(c.members);
    ExpectSame(image, RUN_DATA, c.what);
    Outcome o = Decode(image, RUN_DATA, TRUE);
    ASSERT_EQ(o.rc, NO_ERROR) << c.what;
    ASSERT_EQ(o.members.size(), c.members.size()) << c.what;
    for (size_t i = 0; i < c.members.size(); i++)
      EXPECT_TRUE(o.members[i].data == c.members[i].data) << c.what << " member " << i;
  }
}

TEST(ListThread, StopsWhereOneThreadStops) {
  std::vector<uint8_t> image = Image({Member("M", MixedData(400000, 11))});
  // Damaged codes after the dictionary has filled, at many places: each
  // either still decodes (to the same bytes) or fails the same way.
  std::mt19937 rng(12);
  for (int i = 0; i < 40; i++) {
    std::vector<uint8_t> bad = image;
    size_t at = 20000 + rng() % (bad.size() - 20100);
    for (int k = 0; k < 3; k++) bad[at + k] = (uint8_t)rng();
    ExpectSame(bad, RUN_DATA, "damaged codes");
  }
  // The input ends inside the block.
  std::vector<uint8_t> cut(image.begin(), image.begin() + (long)image.size() / 2);
  ExpectSame(cut, RUN_DATA, "cut short");
  EXPECT_EQ(Decode(cut, RUN_DATA, TRUE).rc, (APIRET)ERROR_CRC);
  // Decoded as an EA block the data run past what one call takes: the
  // decoding thread stops while the list thread is ahead of it.
  ExpectSame(image, RUN_EA, "an EA block too long");
  EXPECT_EQ(Decode(image, RUN_EA, TRUE).rc, (APIRET)ERROR_CRC);
}

}  // namespace
