// The code stream and the dictionary, on blocks held in memory.
// gtest before the layer: the layer's C runtime names overload some of stdio's.
#include "fixtures.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "decoder.h"

namespace {

// The recycling list, oldest first: the live items of the queue.
std::vector<USHORT> RecyclingList(const DECODETABLE* t) {
  std::vector<USHORT> v;
  for (ULONG i = t->qHead; i != t->qTail; i++) {
    USHORT code = t->queue[i % RECYCLE_QUEUE];
    const DICTENTRY* e = &t->ent[code];
    if (e->children == 0 && e->qpos == i % RECYCLE_QUEUE) v.push_back(code);
  }
  return v;
}

struct Decoded {
  APIRET rc;
  std::vector<uint8_t> out;
  ULONG used;
};

Decoded Decode(const std::vector<uint8_t>& in) {
  Decoded d;
  d.out.resize(8 << 20);
  ULONG cbOut = 0;
  d.used = 0;
  d.rc = DecodeMemoryBlock(in.data(), (ULONG)in.size(), d.out.data(), (ULONG)d.out.size(), &cbOut,
                           &d.used);
  d.out.resize(cbOut);
  return d;
}

// Packs 12-bit codes two to three bytes, as the packer does.
std::vector<uint8_t> Codes(const std::vector<unsigned>& codes) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i < codes.size(); i++) {
    unsigned c = codes[i];
    if (i % 2 == 0) {
      v.push_back((uint8_t)(c >> 4));
      v.push_back((uint8_t)((c & 15) << 4));
    } else {
      v.back() |= (uint8_t)(c >> 8);
      v.push_back((uint8_t)c);
    }
  }
  return v;
}

TEST(CodeStream, ByteExamples) {
  struct Case {
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    ULONG used;
  } cases[] = {
      {{0x00, 0x00, 0x00}, {}, 2},              // end code first: two bytes used
      {{0x04, 0x20, 0x00}, {0x41}, 3},          // 0x042 then the end code second
      {Codes({0x042, 0x101, 0x000}), {0x41, 0x41, 0x41}, 5},  // the pending entry itself
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.in);
    EXPECT_EQ(d.rc, NO_ERROR);
    EXPECT_EQ(d.out, c.out);
    EXPECT_EQ(d.used, c.used);
  }
}

TEST(CodeStream, DamagedBlocksAreDataErrors) {
  struct Case {
    const char* what;
    std::vector<uint8_t> in;
  } cases[] = {
      {"no end code", Codes({0x042, 0x043})},
      {"cut inside a code", {0x04, 0x20}},
      {"empty input", {}},
      {"code above lastCode", Codes({0x042, 0x102, 0x000})},
      {"entry code right after a reset", Codes({0x101, 0x000})},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.in);
    EXPECT_EQ(d.rc, (APIRET)ERROR_CRC) << c.what;
  }
}

TEST(CodeStream, RoundTripsThroughThePacker) {
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> inputs = {
      {},
      {'A'},
      std::vector<uint8_t>(100000, 'a'),  // one long chain: the list holds one entry
      MixedData(3 << 20, 1),              // recycles the dictionary many times over
  };
  std::vector<uint8_t> noise(400000);
  for (auto& b : noise) b = (uint8_t)rng();
  inputs.push_back(noise);
  std::vector<uint8_t> small(500000);  // few symbols: deep trees, parents freed
  for (auto& b : small) b = (uint8_t)(rng() % 3);
  inputs.push_back(small);
  for (const auto& in : inputs) {
    std::vector<uint8_t> packed;
    mkpacked::EncodeBlock(in.data(), in.size(), packed);
    Decoded d = Decode(packed);
    ASSERT_EQ(d.rc, NO_ERROR) << in.size();
    EXPECT_EQ(d.used, packed.size());
    EXPECT_TRUE(d.out == in) << "size " << in.size();
  }
}

// White box: the table after each code, against the steps of the format.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.reset(new DECODERUN());
    ResetDecodeTable(&r->table);
    out.resize(1 << 24);
    r->pOut = out.data();
    r->cbOutLimit = (ULONG)out.size() - OUTPUT_SLACK;
    r->mode = RUN_DATA;
    r->pfnFill = [](DECODERUN*, ULONG) -> APIRET { return ERROR_CRC; };
  }
  // Feeds codes (an end code is appended).
  APIRET Feed(const std::vector<unsigned>& codes) {
    std::vector<unsigned> c = codes;
    c.push_back(0);
    stream = Codes(c);
    r->pIn = stream.data();
    r->pInEnd = stream.data() + stream.size();
    r->fSecondCode = FALSE;
    return DecodeBlock(r.get());
  }
  std::unique_ptr<DECODERUN> r;
  std::vector<uint8_t> out, stream;
};

TEST_F(TableTest, RecyclesOldestChildlessEntryAndFreesItsParent) {
  // Literal codes only: entry 257 + i gets parent code i, and all stay childless.
  std::vector<unsigned> codes;
  for (int i = 0; i < 3839; i++) codes.push_back(2 + (i % 200));
  ASSERT_EQ(Feed(codes), NO_ERROR);  // the table carries on across Feed calls
  DECODETABLE& t = r->table;
  EXPECT_EQ(t.lastCode, 4095);
  std::vector<USHORT> list = RecyclingList(&t);
  ASSERT_EQ(list.size(), 3839u);
  EXPECT_EQ(list.front(), 257);
  EXPECT_EQ(list.back(), 4095);
  EXPECT_EQ(t.pending, 4095);

  // The next code recycles the oldest childless entry, 257; it names 258,
  // which gains 257 as its only child and leaves the list.
  ASSERT_EQ(Feed({258}), NO_ERROR);
  EXPECT_EQ(t.ent[257].parent, 258);
  EXPECT_EQ(t.ent[258].children, 1);
  list = RecyclingList(&t);
  EXPECT_EQ(list.front(), 259);
  EXPECT_EQ(list.back(), 257);
  EXPECT_EQ(std::count(list.begin(), list.end(), 258), 0);
  EXPECT_EQ(out[3839], (uint8_t)(2 + 1 - 1));  // 258's string: literal of code 3, then...
  EXPECT_EQ(out[3840], (uint8_t)(2 + 2 - 1));  // ...the first byte of the next code

  // 3,837 literal codes recycle 259..4095; the one after recycles 257, and
  // 258, childless again, joins the tail just before the new pending entry.
  std::vector<unsigned> lits(3837, 0x42);
  ASSERT_EQ(Feed(lits), NO_ERROR);
  EXPECT_EQ(RecyclingList(&t).front(), 257);
  EXPECT_EQ(t.ent[258].children, 1);
  ASSERT_EQ(Feed({0x43}), NO_ERROR);
  EXPECT_EQ(t.ent[258].children, 0);
  EXPECT_EQ(t.pending, 257);
  list = RecyclingList(&t);
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[list.size() - 1], 257);
  EXPECT_EQ(list[list.size() - 2], 258);
  EXPECT_EQ(list.size(), 3839u);  // every entry is childless again
  EXPECT_EQ(t.ent[257].parent, 0x43);
}

TEST_F(TableTest, CodeNamingTheEntryBeingRecycledIsRefused) {
  std::vector<unsigned> codes;
  for (int i = 0; i < 3839; i++) codes.push_back(2 + (i % 200));
  codes.push_back(257);  // the head of the list, recycled by this very code
  EXPECT_EQ(Feed(codes), (APIRET)ERROR_CRC);
}

}  // namespace
