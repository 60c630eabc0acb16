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
    const DICTLINKS* e = &t->ent[code].link;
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

// Strings are copied 16 bytes at a time into the slack behind the output
// limit. A run of one byte, each code naming the entry made just before it,
// gives strings of 1, 2, ..., k bytes, each copied from less than its own length
// back, the last ending at the end of the output: the output fits exactly when
// the slack is there, one byte less is too little, and nothing is written past
// the slack.
TEST(CodeStream, StringsEndingAtTheOutputLimit) {
  for (unsigned k : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 200u}) {
    std::vector<unsigned> codes = {0x042};
    for (unsigned i = 0; i + 1 < k; i++) codes.push_back(257 + i);
    codes.push_back(0);
    const std::vector<uint8_t> in = Codes(codes);
    const ULONG cbTotal = k * (k + 1) / 2;
    for (ULONG cbMax : {cbTotal + OUTPUT_SLACK, cbTotal + OUTPUT_SLACK - 1}) {
      std::vector<uint8_t> buf(cbMax + 64, 0xE5);
      ULONG cbOut = 0, used = 0;
      APIRET rc = DecodeMemoryBlock(in.data(), (ULONG)in.size(), buf.data(), cbMax, &cbOut, &used);
      if (cbMax == cbTotal + OUTPUT_SLACK) {
        ASSERT_EQ(rc, NO_ERROR) << k;
        ASSERT_EQ(cbOut, cbTotal) << k;
        EXPECT_EQ(std::count(buf.begin(), buf.begin() + cbTotal, 0x41), (long)cbTotal) << k;
      } else {
        EXPECT_EQ(rc, (APIRET)ERROR_BUFFER_OVERFLOW) << k;
      }
      EXPECT_EQ(std::count(buf.begin() + cbMax, buf.end(), 0xE5), 64) << k << " wrote past the slack";
    }
  }
}

// The steps of the format as they read, with the recycling list as a linked
// list: what any valid code stream decodes to.
class StepModel {
 public:
  StepModel() {
    for (unsigned c = 1; c <= CODE_LITERALS; c++) {
      byte_[c] = (uint8_t)(c - 1);
      children_[c] = 1;
      len_[c] = 1;
    }
  }
  unsigned LastCode() const { return lastCode_; }
  unsigned Head() const { return head_; }
  unsigned Pending() const { return pending_; }
  unsigned Len(unsigned c) const { return len_[c]; }
  void Code(unsigned c, std::vector<uint8_t>* out) {
    unsigned slot;
    if (lastCode_ < CODE_MAX) {
      slot = ++lastCode_;
    } else {
      slot = head_;
      Unlink(slot);
      if (--children_[parent_[slot]] == 0) Append(parent_[slot]);
    }
    unsigned root = c;
    while (root > CODE_LITERALS) root = parent_[root];
    if (pending_) byte_[pending_] = byte_[root];
    std::vector<uint8_t> s;
    for (unsigned e = c;; e = parent_[e]) {
      s.push_back(byte_[e]);
      if (e <= CODE_LITERALS) break;
    }
    out->insert(out->end(), s.rbegin(), s.rend());
    if (children_[c] == 0) Unlink(c);
    children_[c]++;
    Append(slot);
    parent_[slot] = (uint16_t)c;
    children_[slot] = 0;
    len_[slot] = len_[c] + 1;
    pending_ = slot;
  }

 private:
  void Unlink(unsigned e) {
    if (prev_[e]) next_[prev_[e]] = next_[e];
    else head_ = next_[e];
    if (next_[e]) prev_[next_[e]] = prev_[e];
    else tail_ = prev_[e];
  }
  void Append(unsigned e) {
    prev_[e] = (uint16_t)tail_;
    next_[e] = 0;
    if (tail_) next_[tail_] = (uint16_t)e;
    else head_ = e;
    tail_ = e;
  }
  uint8_t byte_[CODE_SLOTS] = {};
  uint16_t parent_[CODE_SLOTS] = {}, prev_[CODE_SLOTS] = {}, next_[CODE_SLOTS] = {};
  unsigned children_[CODE_SLOTS] = {}, len_[CODE_SLOTS] = {};
  unsigned lastCode_ = CODE_LITERALS, pending_ = 0;
  unsigned head_ = 0, tail_ = 0;
};

// Streams the packer would never write: codes drawn at random among the valid
// ones, most of them among the entries made last (which then gain children and
// leave the recycling list, so that it fills with items gone stale), the
// pending entry itself, literals, and any entry at all. The decoder gives what
// the steps give, through many turns of the dictionary.
TEST(CodeStream, RandomValidCodesDecodeAsTheStepsSay) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    StepModel m;
    std::vector<unsigned> codes;
    std::vector<uint8_t> want;
    while (codes.size() < 40000) {
      unsigned c;
      do {
        unsigned pick = (unsigned)rng() % 8, last = m.LastCode();
        if (pick < 4 && last > CODE_LITERALS)
          c = last - (unsigned)rng() % std::min(48u, last - CODE_LITERALS);  // made lately
        else if (pick == 4 && m.Pending())
          c = m.Pending();
        else if (pick == 5)
          c = 1 + (unsigned)rng() % CODE_LITERALS;
        else
          c = 1 + (unsigned)rng() % last;
      } while ((m.LastCode() == CODE_MAX && c == m.Head()) || m.Len(c) > 64);
      m.Code(c, &want);
      codes.push_back(c);
    }
    codes.push_back(0);
    Decoded d = Decode(Codes(codes));
    ASSERT_EQ(d.rc, NO_ERROR) << seed;
    EXPECT_TRUE(d.out == want) << seed;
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
  EXPECT_EQ(t.ent[257].link.parent, 258);
  EXPECT_EQ(t.ent[258].link.children, 1);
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
  EXPECT_EQ(t.ent[258].link.children, 1);
  ASSERT_EQ(Feed({0x43}), NO_ERROR);
  EXPECT_EQ(t.ent[258].link.children, 0);
  EXPECT_EQ(t.pending, 257);
  list = RecyclingList(&t);
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[list.size() - 1], 257);
  EXPECT_EQ(list[list.size() - 2], 258);
  EXPECT_EQ(list.size(), 3839u);  // every entry is childless again
  EXPECT_EQ(t.ent[257].link.parent, 0x43);
}

TEST_F(TableTest, CodeNamingTheEntryBeingRecycledIsRefused) {
  std::vector<unsigned> codes;
  for (int i = 0; i < 3839; i++) codes.push_back(2 + (i % 200));
  codes.push_back(257);  // the head of the list, recycled by this very code
  EXPECT_EQ(Feed(codes), (APIRET)ERROR_CRC);
}

}  // namespace
