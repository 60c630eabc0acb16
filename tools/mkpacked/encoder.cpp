// The encoder mirrors every dictionary step of the decoder in the same order,
// so both sides always hold the same entries in the same slots.
//
// When the dictionary is full, each code the decoder takes recycles the head
// of the recycling list before anything else. The encoder therefore never
// emits the code of that head: when the longest match would end on it (it is
// childless, so a match can only end there), the encoder emits the match's
// parent instead; the recycled slot then receives the very same string again.
#include <cstring>

#include "encoder.h"

namespace mkpacked {
namespace {

constexpr int kLiterals = 256;
constexpr int kMaxCode = 4095;
constexpr int kSlots = 4096;
constexpr int kHashSize = 8192;

struct Encoder {
  uint16_t parent[kSlots];
  uint8_t byte[kSlots];
  uint8_t inHash[kSlots];
  uint16_t children[kSlots];
  uint16_t prev[kSlots], next[kSlots];
  uint16_t head, tail, lastCode;
  uint16_t hashHead[kHashSize];
  uint16_t hashNext[kSlots];

  std::vector<uint8_t>* out;
  bool secondCode;
  size_t holdIndex;

  static unsigned Hash(unsigned p, unsigned b) { return ((p << 5) ^ (b * 0x9Du) ^ (p >> 3)) & (kHashSize - 1); }

  void Reset() {
    for (int c = 1; c <= kLiterals; c++) children[c] = 1;
    lastCode = kLiterals;
    head = tail = 0;
    memset(hashHead, 0, sizeof(hashHead));
    memset(inHash, 0, sizeof(inHash));
    secondCode = false;
  }
  void Unlink(uint16_t e) {
    uint16_t p = prev[e], n = next[e];
    if (p) next[p] = n; else head = n;
    if (n) prev[n] = p; else tail = p;
  }
  void Append(uint16_t e) {
    prev[e] = tail;
    next[e] = 0;
    if (tail) next[tail] = e; else head = e;
    tail = e;
  }
  uint16_t Lookup(uint16_t w, uint8_t k) const {
    for (uint16_t e = hashHead[Hash(w, k)]; e; e = hashNext[e])
      if (parent[e] == w && byte[e] == k) return e;
    return 0;
  }
  void HashRemove(uint16_t e) {
    uint16_t* link = &hashHead[Hash(parent[e], byte[e])];
    while (*link != e) link = &hashNext[*link];
    *link = hashNext[e];
    inHash[e] = 0;
  }
  void HashInsert(uint16_t e) {
    unsigned h = Hash(parent[e], byte[e]);
    hashNext[e] = hashHead[h];
    hashHead[h] = e;
    inHash[e] = 1;
  }
  void PutCode(unsigned c) {
    if (!secondCode) {
      out->push_back((uint8_t)(c >> 4));
      holdIndex = out->size();
      out->push_back((uint8_t)((c & 0x0F) << 4));
      secondCode = true;
    } else {
      (*out)[holdIndex] |= (uint8_t)(c >> 8);
      out->push_back((uint8_t)c);
      secondCode = false;
    }
  }
  // The decoder's steps for code c; k is the first byte of the next string
  // (the pending entry's byte), unknown for the last code of a block.
  void Emit(uint16_t c, int k) {
    PutCode(c);
    uint16_t slot;
    if (lastCode < kMaxCode) {
      slot = ++lastCode;
    } else {
      slot = head;
      Unlink(slot);
      if (inHash[slot]) HashRemove(slot);
      uint16_t p = parent[slot];
      if (--children[p] == 0 && p > kLiterals) Append(p);
    }
    if (children[c] == 0) Unlink(c);
    children[c]++;
    Append(slot);
    parent[slot] = c;
    children[slot] = 0;
    if (k >= 0) {
      byte[slot] = (uint8_t)k;
      HashInsert(slot);
    }
  }
  // May the next code be e? Not when the decoder would recycle it first.
  bool Usable(uint16_t e) const { return e && !(lastCode == kMaxCode && e == head); }
};

}  // namespace

void EncodeBlock(const uint8_t* pb, size_t cb, std::vector<uint8_t>& out) {
  static thread_local Encoder enc;
  Encoder& e = enc;
  e.out = &out;
  e.Reset();
  if (cb) {
    uint16_t w = (uint16_t)(pb[0] + 1);
    for (size_t i = 1; i < cb; i++) {
      uint8_t k = pb[i];
      uint16_t m = e.Lookup(w, k);
      if (e.Usable(m)) {
        w = m;
        continue;
      }
      e.Emit(w, k);
      w = (uint16_t)(k + 1);
    }
    e.Emit(w, -1);
  }
  e.PutCode(0);
}

}  // namespace mkpacked
