// Strings whose entries were written long before: older than the portion
// handed on last, or straddling two portions. They are copied from where the
// entry or one of its ancestors was written last, and walked for the rest.
#include "fixtures.h"

#include <cstring>
#include <random>

#include "decoder.h"

namespace {

using mkpacked::PackMember;

std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& data) {
  std::vector<PackMember> m(1);
  m[0].name = "H.DAT";
  m[0].data = data;
  std::vector<uint8_t> image;
  std::string error;
  EXPECT_TRUE(mkpacked::BuildPackedFile(mkpacked::kVer20, m, image, error)) << error;
  MEMBERHEADER h;
  memset(&h, 0, sizeof(h));
  memcpy(&h, image.data(), PACK_HEAD_LEN);
  memcpy(h.file_name, image.data() + PACK_HEAD_LEN, h.filename_length);
  ULONG len = PACK_HEAD_LEN + h.filename_length;
  std::vector<MEMORYMEMBER> out;
  ULONG used = 0;
  EXPECT_EQ(NO_ERROR, DecodeMemoryRun(image.data() + len, (ULONG)(image.size() - len), &h,
                                      RUN_DATA, FALSE, &out, &used));
  return out.size() == 1 ? out[0].data : std::vector<uint8_t>();
}

// Words that share long prefixes keep their prefixes' entries alive (they have
// children) while only the longer words are written: when a prefix itself is
// written at last, its own copy lies far back.
TEST(History, LongLivedPrefixesWrittenAfterManyPortions) {
  std::mt19937 rng(42);
  std::vector<std::string> words;
  for (int i = 0; i < 24; i++) {
    std::string w;
    for (int k = 0; k < 6 + (int)(rng() % 20); k++) w += (char)('a' + rng() % 26);
    words.push_back(w);
  }
  std::vector<uint8_t> data;
  while (data.size() < (3u << 20)) {
    uint32_t x = static_cast<uint32_t>(rng());
    const std::string& w = words[x % words.size()];
    // mostly the whole word, now and then only a prefix of it
    size_t n = (x >> 8) % 97 == 0 ? 1 + (x >> 16) % w.size() : w.size();
    data.insert(data.end(), w.begin(), w.begin() + (long)n);
    if ((x >> 24) % 5 == 0)  // noise that recycles the dictionary
      for (int k = 0; k < 8; k++) data.push_back((uint8_t)rng());
    data.push_back(' ');
  }
  EXPECT_TRUE(RoundTrip(data) == data);
}

// A long string comes back after more than a portion of other bytes, at
// every offset relative to the portion boundaries.
TEST(History, LongStringsAcrossPortionBoundaries) {
  std::mt19937 rng(7);
  std::vector<uint8_t> phrase(3000);
  for (auto& b : phrase) b = (uint8_t)('A' + rng() % 4);
  std::vector<uint8_t> data;
  for (int round = 0; round < 40; round++) {
    for (int rep = 0; rep < 6; rep++) data.insert(data.end(), phrase.begin(), phrase.end());
    size_t cbNoise = OUTPUT_PORTION / 3 + rng() % 5000;
    for (size_t k = 0; k < cbNoise; k++) data.push_back((uint8_t)('A' + rng() % 4));
  }
  EXPECT_TRUE(RoundTrip(data) == data);
}

}  // namespace
