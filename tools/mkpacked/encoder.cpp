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
#include <cstring>

#include "encoder.h"

namespace mkpacked {
namespace {

constexpr unsigned kLiterals = 256;
constexpr unsigned kMaxCode = 4095;
constexpr unsigned kSlots = 4096;
// The entries with a known byte, by (parent, byte): open addressing with
// linear probing over cells of one word, key (parent << 8 | byte) above the
// 12-bit code, 0 for a free cell (no parent is 0). At most 3,839 entries in
// 32,768 cells (128 KiB, within the second-level cache): searches mostly end
// at the first cell, and a removal seldom has cells to shift back. Smaller
// tables measured slower: longer runs of cells cost more in mispredicted
// branches than the cache misses they save.
constexpr unsigned kCellBits = 15;
constexpr unsigned kCells = 1u << kCellBits;
constexpr unsigned kCellMask = kCells - 1;
static_assert(kCells <= 65536, "cell numbers are kept in 16 bits");

inline unsigned Home(unsigned w, unsigned k) {
  return (((w << 8) | k) * 0x9E3779B1u) >> (32 - kCellBits);
}
inline unsigned HomeOfCell(uint32_t c) { return Home(c >> 20, (c >> 12) & 0xFF); }

// The recycling list as the decoder keeps it: (code, stamp) items in the
// order the entries joined; an entry that leaves only gets a new stamp. At
// most two items join per code and every item is taken or stale within a
// dictionary's worth of codes, so this many always suffice.
constexpr unsigned kQueue = 16384;

}  // namespace

struct BlockEncoder {
  uint32_t cell[kCells];
  uint16_t pos[kSlots];  // the cell of each entry in the table
  uint16_t parent[kSlots];
  uint16_t children[kSlots];  // literals start at 1, so they never join the list
  uint16_t stamp[kSlots];     // the stamp of the entry's live item
  uint8_t byte[kSlots];
  uint8_t inTable[kSlots];
  uint32_t queue[kQueue];  // code | stamp << 12
  uint32_t qHead, qTail;   // counters, taken modulo kQueue
  unsigned lastCode;       // highest code handed out since the block began
  unsigned head;           // once the dictionary is full: the next slot to recycle
  unsigned w;              // the string matched so far; 0 before the block's first byte
  uint64_t acc;            // code bits not yet in whole bytes (the low nbits)
  unsigned nbits;
};

namespace {

void Insert(BlockEncoder* e, unsigned x, unsigned p, unsigned k) {
  uint32_t* const cell = e->cell;
  unsigned i = Home(p, k);
  while (cell[i]) i = (i + 1) & kCellMask;
  cell[i] = (((p << 8) | k) << 12) | x;
  e->pos[x] = (uint16_t)i;
  e->inTable[x] = 1;
}

// The cells behind the freed one, up to the next free cell, move into the
// hole when their home does not lie between the hole and themselves: no
// search ever meets a removed entry's gap.
void Remove(BlockEncoder* e, unsigned x) {
  uint32_t* const cell = e->cell;
  unsigned i = e->pos[x];
  e->inTable[x] = 0;
  for (unsigned j = i;;) {
    j = (j + 1) & kCellMask;
    uint32_t c = cell[j];
    if (c == 0) break;
    if (((j - HomeOfCell(c)) & kCellMask) >= ((j - i) & kCellMask)) {
      cell[i] = c;
      e->pos[c & 0xFFF] = (uint16_t)i;
      i = j;
    }
  }
  cell[i] = 0;
}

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
  // The decoder's steps for code c; k is the first byte of the next string
  // (the pending entry's byte), -1 for the last code of a block. The list's
  // conditional updates are done without branches: which of them happen
  // depends on the data and is not predictable.
  __attribute__((always_inline)) void Emit(unsigned c, int k) {
    PutCode(c);
    uint16_t* const parent = e->parent;
    uint16_t* const children = e->children;
    uint16_t* const stamp = e->stamp;
    uint32_t* const queue = e->queue;
    unsigned slot;
    if (lastCode < kMaxCode) {
      slot = ++lastCode;
    } else {
      slot = head;  // out of the table already
      qHead++;
      unsigned p = parent[slot];
      unsigned cnt = --children[p];
      // the parent, childless now, joins the tail
      unsigned join = (cnt == 0) & (p > kLiterals);
      unsigned st = (uint16_t)(stamp[p] + join);
      stamp[p] = (uint16_t)st;
      queue[qTail % kQueue] = p | (st << 12);
      qTail += join;
    }
    // c gains a child, and leaves the list if it was childless
    stamp[c] = (uint16_t)(stamp[c] + (children[c] == 0));
    children[c]++;
    // the new entry at the tail
    unsigned st = (uint16_t)(stamp[slot] + 1);
    stamp[slot] = (uint16_t)st;
    queue[qTail % kQueue] = slot | (st << 12);
    qTail++;
    parent[slot] = (uint16_t)c;
    children[slot] = 0;
    e->inTable[slot] = 0;
    if (k >= 0) {
      e->byte[slot] = (uint8_t)k;
      Insert(e, slot, c, (unsigned)k);
    }
    if (lastCode == kMaxCode) {
      uint32_t item;
      for (;;) {  // the first live item is the head
        item = queue[qHead % kQueue];
        if ((item >> 12) == stamp[item & 0xFFF]) break;
        qHead++;
      }
      head = item & 0xFFF;
      if (e->inTable[head]) Remove(e, head);
    }
  }
};

}  // namespace

BlockEncoder* NewBlockEncoder() {
  BlockEncoder* e = new BlockEncoder();
  BeginBlock(e);
  return e;
}

void FreeBlockEncoder(BlockEncoder* e) { delete e; }

void BeginBlock(BlockEncoder* e) {
  memset(e->cell, 0, sizeof(e->cell));
  memset(e->inTable, 0, sizeof(e->inTable));
  for (unsigned c = 1; c <= kLiterals; c++) e->children[c] = 1;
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
  const uint32_t* const cell = e->cell;
  Run r(e, pOut);
  // Greedy longest match: the string grows while (string, next byte) is in
  // the table.
  for (; pb != pEnd; pb++) {
    unsigned k = *pb;
    uint32_t want = ((w << 8) | k) << 12;
    unsigned i = Home(w, k);
    uint32_t c = cell[i];
    if ((c ^ want) < 4096) {
      w = c & 0xFFF;
      continue;
    }
    if (c) {
      do {
        i = (i + 1) & kCellMask;
        c = cell[i];
      } while (c != 0 && (c ^ want) >= 4096);
      if (c) {
        w = c & 0xFFF;
        continue;
      }
    }
    r.Emit(w, (int)k);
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
