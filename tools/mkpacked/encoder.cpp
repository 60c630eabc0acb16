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
// Open addressing over (parent, byte) keys: 3,839 entries at most in 16,384
// cells keep the probes short and the table within the second-level cache.
struct Encoder {
  uint16_t parent[kSlots];
  uint8_t byte[kSlots];
  uint8_t inTable[kSlots];
  uint16_t children[kSlots];
  uint16_t prev[kSlots], next[kSlots];
  uint16_t head, tail, lastCode;
  // The code of every live (parent, byte) pair, 0 when there is none: one load
  // per lookup and no probing, at the price of a table larger than the caches.
  uint16_t child[kSlots * 256];

  uint8_t* out;
  bool secondCode;
  uint8_t* hold;

  void Reset() {
    for (int c = 1; c <= kLiterals; c++) children[c] = 1;
    // Only the cells of live entries are in use.
    for (unsigned e = kLiterals + 1; e <= lastCode && lastCode <= kMaxCode; e++)
      if (inTable[e]) Remove(e);
    lastCode = kLiterals;
    head = tail = 0;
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
  uint16_t Lookup(unsigned w, unsigned k) const { return child[(w << 8) | k]; }
  void Insert(uint16_t e) {
    child[((unsigned)parent[e] << 8) | byte[e]] = e;
    inTable[e] = 1;
  }
  void Remove(uint16_t e) {
    child[((unsigned)parent[e] << 8) | byte[e]] = 0;
    inTable[e] = 0;
  }
  void PutCode(unsigned c) {
    if (!secondCode) {
      *out++ = (uint8_t)(c >> 4);
      hold = out;
      *out++ = (uint8_t)((c & 0x0F) << 4);
      secondCode = true;
    } else {
      *hold |= (uint8_t)(c >> 8);
      *out++ = (uint8_t)c;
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
      if (inTable[slot]) Remove(slot);
      uint16_t p = parent[slot];
      if (--children[p] == 0 && p > kLiterals) Append(p);
    }
    if (children[c] == 0) Unlink(c);
    children[c]++;
    Append(slot);
    parent[slot] = c;
    children[slot] = 0;
    inTable[slot] = 0;
    if (k >= 0) {
      byte[slot] = (uint8_t)k;
      Insert(slot);
    }
  }
  // May the next code be e? Not when the decoder would recycle it first.
  bool Usable(uint16_t e) const { return e && !(lastCode == kMaxCode && e == head); }
};

Encoder* NewEncoder() {
  Encoder* e = new Encoder();  // zeroed: no cells in use
  e->lastCode = kLiterals;
  return e;
}

}  // namespace

void EncodeBlock(const uint8_t* pb, size_t cb, std::vector<uint8_t>& out) {
  static thread_local Encoder* enc = NewEncoder();
  Encoder& e = *enc;
  size_t at = out.size();
  out.resize(at + cb + cb / 2 + 4);  // at most one code per byte, and the end code
  e.out = out.data() + at;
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
  out.resize((size_t)(e.out - out.data()));
}

}  // namespace mkpacked
