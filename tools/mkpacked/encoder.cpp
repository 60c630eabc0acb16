// The encoder mirrors every dictionary step of the decoder in the same order,
// so both sides always hold the same entries in the same slots.
//
// When the dictionary is full, each code the decoder takes recycles the head
// of the recycling list before anything else. The encoder therefore never
// emits the code of that head: when the longest match would end on it (it is
// childless, so a match can only end there), the encoder emits the match's
// parent instead; the recycled slot then receives the very same string again.
// The head leaves the lookup table as soon as it becomes the head, so the
// search never finds it; the next code recycles it anyway.
//
// A block's first 3,839 codes fill the dictionary; every code after that
// recycles. The search runs as two loops, the second with the recycling
// steps alone (EmitFull), as most of a large block's codes are made there.
// Those steps are on the search's path: the next string cannot be looked up
// beyond a step that mispredicts. So they avoid the branches whose outcome
// the data decide, the head search included (see NextHead).
#include <cstring>

#include "encoder.h"

namespace mkpacked {
namespace {

constexpr unsigned kLiterals = 256;
constexpr unsigned kMaxCode = 4095;
constexpr unsigned kSlots = 4096;

// The recycling list as the decoder keeps it: a queue of codes in the order
// the entries joined; an entry in the list has no children and holds its
// item's position (modulo kQueue), so one that leaves (gains a child, or is
// recycled) makes its item stale by that alone. At most two items join per
// code and every item is taken or stale within a dictionary's worth of
// codes, so this many always suffice and a position is never reused while an
// item waits.
constexpr unsigned kQueue = 16384;

}  // namespace

struct BlockEncoder {
  // The code of every live (parent, byte) pair, 0 when there is none, by
  // byte << 12 | parent: one load per input byte and no probing. Entries made
  // one after the other have neighbouring codes, so this order keeps the
  // cells of recent strings with the same next byte close together. A table
  // of 2 MiB misses the first caches, but measured faster than compact hash
  // tables: their probing costs more in mispredicted branches (every miss of
  // a search is one, and removals shift cells) than the cache misses cost.
  // A small cache in front of it cannot answer enough: the lookup that ends
  // a string (one in 3 to 3.5 on large files) finds no child, and a cache of
  // each parent's latest child answers under half of all lookups, so the
  // branch on its answer would mispredict nearly once more per code. Nor
  // does leaving out the branch at a string's end pay: doing the recycling
  // steps for every byte, kept or not, makes the list's loads wait for the
  // table's, and measured twice as slow.
  uint16_t child[256 * kSlots];
  struct {
    uint16_t parent;
    uint8_t byte;
    uint8_t inTable;    // its (parent, byte) cell holds it
    // children | position of its item << 16, in one word: the item is live
    // when the word is its position alone. Literals start with 1 child, so
    // they never join the list.
    uint32_t countPos;
  } ent[kSlots];
  uint16_t queue[kQueue];
  uint32_t qHead, qTail;   // counters, taken modulo kQueue
  unsigned lastCode;       // highest code handed out since the block began
  unsigned head;           // once the dictionary is full: the next slot to recycle
  unsigned w;              // the string matched so far; 0 before the block's first byte
  uint64_t acc;            // code bits not yet in whole bytes (the low nbits)
  unsigned nbits;
};

namespace {

inline unsigned Cell(unsigned p, unsigned k) { return (k << 12) | p; }

// One call's run over the encoder: the scalars live in locals, since every
// output byte is stored through a byte pointer, which would otherwise make
// the compiler reload them all after each code.
struct Run {
  BlockEncoder* e;
  uint32_t qHead, qTail;
  unsigned lastCode, head;
  uint64_t acc;
  unsigned nbits;
  uint8_t* pOut;

  Run(BlockEncoder* enc, uint8_t* p)
      : e(enc), qHead(enc->qHead), qTail(enc->qTail), lastCode(enc->lastCode),
        head(enc->head), acc(enc->acc), nbits(enc->nbits), pOut(p) {}
  void Save() {
    e->qHead = qHead;
    e->qTail = qTail;
    e->lastCode = lastCode;
    e->head = head;
    e->acc = acc;
    e->nbits = nbits;
  }
  // Codes are 12 bits, high bits first. Each store of 8 bytes also rewrites
  // the partial byte at pOut (taken up again by the next code) and lands in
  // the room's slack.
  void PutCode(unsigned c) {
    acc = (acc << 12) | c;
    nbits += 12;
    uint64_t v = __builtin_bswap64(acc << (64 - nbits));
    memcpy(pOut, &v, 8);
    pOut += nbits >> 3;
    nbits &= 7;
  }
  // The parent of a slot being recycled loses a child; childless now, it
  // joins the tail.
  __attribute__((always_inline)) void ParentLosesChild(unsigned slot) {
    auto* const ent = e->ent;
    unsigned p = ent[slot].parent;
    uint32_t w = ent[p].countPos - 1;
    uint32_t q = qTail % kQueue;
    bool join = (w & 0xFFFF) == 0;
    ent[p].countPos = join ? q << 16 : w;
    e->queue[q] = (uint16_t)p;
    qTail += join;
  }
  // The decoder's steps for code c, in its order; k is the first byte of
  // the next string (the pending entry's byte), -1 for the last code of a
  // block. The list's conditional updates are done without branches: which
  // of them happen depends on the data and is not predictable.
  __attribute__((always_inline)) void Emit(unsigned c, int k) {
    PutCode(c);
    auto* const ent = e->ent;
    uint16_t* const queue = e->queue;
    // c gains a child, and leaves the list if it was childless. This comes
    // before the slot's parent loses its child, so that a parent that is c
    // itself is never childless in between.
    ent[c].countPos = (ent[c].countPos & 0xFFFF) + 1;
    unsigned slot;
    if (lastCode < kMaxCode) {
      slot = ++lastCode;
    } else {
      slot = head;  // out of the table already
      qHead++;
      ParentLosesChild(slot);
    }
    // the new entry at the tail
    uint32_t q = qTail % kQueue;
    queue[q] = (uint16_t)slot;
    qTail++;
    ent[slot].parent = (uint16_t)c;
    ent[slot].countPos = q << 16;
    ent[slot].inTable = k >= 0;
    if (k >= 0) {
      ent[slot].byte = (uint8_t)k;
      e->child[Cell(c, (unsigned)k)] = (uint16_t)slot;
    }
    if (lastCode == kMaxCode) {
      head = NextHead();
      if (ent[head].inTable) {
        ent[head].inTable = 0;
        e->child[Cell(ent[head].parent, ent[head].byte)] = 0;
      }
    }
  }
  // The same steps for a code with a next string once the dictionary is
  // full, when every entry in the list is in the table. The new entry is
  // written as one word.
  __attribute__((always_inline)) void EmitFull(unsigned c, unsigned k) {
    PutCode(c);
    auto* const ent = e->ent;
    uint16_t* const queue = e->queue;
    ent[c].countPos = (ent[c].countPos & 0xFFFF) + 1;
    unsigned slot = head;
    qHead++;
    // The next codes recycle the next items (unless they went stale),
    // whose entries lie anywhere in the table.
    __builtin_prefetch(&ent[queue[(qHead + 3) % kQueue]]);
    ParentLosesChild(slot);
    uint32_t q = qTail % kQueue;
    queue[q] = (uint16_t)slot;
    qTail++;
    static_assert(sizeof ent[slot] == 8, "parent, byte, inTable, countPos");
    uint64_t v = c | k << 16 | 1u << 24 | (uint64_t)(q << 16) << 32;
    memcpy(&ent[slot], &v, 8);
    e->child[Cell(c, k)] = (uint16_t)slot;
    unsigned h = NextHead();
    head = h;
    ent[h].inTable = 0;
    e->child[Cell(ent[h].parent, ent[h].byte)] = 0;
  }
  // The first live item, from qHead on (qHead moves to it). It is nearly
  // always one of the first two (on large real files the third or later
  // one is needed for a few codes in a hundred), and which of the two the
  // data decide: the choice is arithmetic, so that no branch mispredicts
  // there, as a loop over the items did often. The second is read even when
  // the first is live: a position past the tail holds an old slot number or
  // 0, a valid index all the same, and its answer is unused then.
  __attribute__((always_inline)) unsigned NextHead() {
    auto* const ent = e->ent;
    const uint16_t* const queue = e->queue;
    uint32_t p0 = qHead % kQueue, p1 = (qHead + 1) % kQueue;
    unsigned h0 = queue[p0], h1 = queue[p1];
    unsigned stale0 = ent[h0].countPos != p0 << 16;
    unsigned stale1 = ent[h1].countPos != p1 << 16;
    asm("" : "+r"(stale0));  // kept a number: the compiler would branch on it
    unsigned h = h0 ^ ((h0 ^ h1) & (0u - stale0));
    qHead += stale0;
    if (__builtin_expect(stale0 & stale1, 0)) {
      h = queue[++qHead % kQueue];
      while (ent[h].countPos != (qHead % kQueue) << 16) h = queue[++qHead % kQueue];
    }
    return h;
  }
};

}  // namespace

BlockEncoder* NewBlockEncoder() {
  BlockEncoder* e = new BlockEncoder();  // zeroed: no cells in use
  e->lastCode = kLiterals;
  BeginBlock(e);
  return e;
}

void FreeBlockEncoder(BlockEncoder* e) { delete e; }

void BeginBlock(BlockEncoder* e) {
  // Only the cells of live entries are in use.
  for (unsigned x = kLiterals + 1; x <= e->lastCode && x <= kMaxCode; x++) {
    if (e->ent[x].inTable) e->child[Cell(e->ent[x].parent, e->ent[x].byte)] = 0;
    e->ent[x].inTable = 0;
  }
  for (unsigned c = 1; c <= kLiterals; c++) e->ent[c].countPos = 1;
  e->lastCode = kLiterals;
  e->qHead = e->qTail = 0;
  e->head = 0;
  e->w = 0;
  e->acc = 0;
  e->nbits = 0;
}

uint8_t* EncodeMore(BlockEncoder* e, const uint8_t* pb, size_t cb, uint8_t* pOut) {
  const uint8_t* const pEnd = pb + cb;
  if (pb == pEnd) return pOut;
  unsigned w = e->w;
  if (w == 0) w = *pb++ + 1u;
  const uint16_t* const child = e->child;
  Run r(e, pOut);
  // Greedy longest match: the string grows while (string, next byte) is in
  // the table. The dictionary fills first, then every code recycles.
  while (pb != pEnd && r.lastCode < kMaxCode) {
    unsigned k = *pb++;
    unsigned m = child[Cell(w, k)];
    if (m) {
      w = m;
      continue;
    }
    r.Emit(w, (int)k);
    w = k + 1;
  }
  for (; pb != pEnd; pb++) {
    unsigned k = *pb;
    // The cells of byte k: their address does not wait for w, so each step
    // of a string waits for its load alone.
    const uint16_t* row = child + ((size_t)k << 12);
    asm("" : "+r"(row));  // kept a base address (not folded into the index)
    unsigned m = row[w];
    if (m) {
      w = m;
      continue;
    }
    r.EmitFull(w, k);
    w = k + 1;
  }
  r.Save();
  e->w = w;
  return r.pOut;
}

uint8_t* EndBlock(BlockEncoder* e, uint8_t* pOut) {
  Run r(e, pOut);
  if (e->w) r.Emit(e->w, -1);
  r.PutCode(0);
  pOut = r.pOut + (r.nbits ? 1 : 0);  // a lone last code: its low bits in the high half of a byte
  BeginBlock(e);
  return pOut;
}

void EncodeBlock(const uint8_t* pb, size_t cb, std::vector<uint8_t>& out) {
  static thread_local BlockEncoder* enc = NewBlockEncoder();
  size_t at = out.size();
  out.resize(at + EncodeRoom(cb) + kEndRoom);
  BeginBlock(enc);
  uint8_t* pOut = EncodeMore(enc, pb, cb, out.data() + at);
  pOut = EndBlock(enc, pOut);
  out.resize((size_t)(pOut - out.data()));
}

}  // namespace mkpacked
