// Inside the decoder: the steps of one code, shared by the one-thread block
// loop (dictionary.cpp) and the two-thread one (listthread.cpp). The steps on
// the recycling list touch only the entries' links and the queue; the steps on
// the string only the entries' strings, stringParent and the output.
#pragma once
#include <cstdint>
#include <cstring>

#include "decoder.h"

namespace decode {

// The state of a block being decoded. The loops keep it in locals: every
// output byte is stored through a byte pointer, which would otherwise make the
// compiler reload it all after each store.
struct BlockState {
  const BYTE* p;
  const BYTE* pEnd;
  BOOL fSecond;
  unsigned hold;
  BYTE* pWin;        // the output window (without fWindow: the portion)
  BYTE* pOut;        // the portion being filled, inside the window
  BYTE* pCur;        // its end
  BYTE* pLimit;      // its limit; OUTPUT_SLACK bytes follow
  ULONG qHead, qTail;
  unsigned lastCode;
  DICTSTRING* pPending;  // entry 0 when there is none: written, never read
};

// An entry's string, as one word: pos | len << 32 | first << 48 | byte << 56.
inline uint64_t StrWord(const DICTSTRING* e) {
  uint64_t w;
  memcpy(&w, e, 8);
  return w;
}
inline void SetStrWord(DICTSTRING* e, uint64_t w) { memcpy(e, &w, 8); }
// children | qpos << 16
inline ULONG CountPos(const DICTLINKS* e) {
  ULONG w;
  memcpy(&w, e, 4);
  return w;
}
inline void SetCountPos(DICTLINKS* e, ULONG w) { memcpy(e, &w, 4); }
inline void SetLinks(DICTLINKS* e, uint64_t w) { memcpy(e, &w, 8); }

// Copies cb bytes 8 at a time: up to 7 bytes behind them are overwritten
// (the slack takes them), and the source may lie closer than 8 bytes before
// the target (each 8 bytes are read before they are written).
inline void CopyString(BYTE* pDst, const BYTE* pSrc, ULONG cb) {
  ULONG i = 0;
  do {
    uint64_t w;
    memcpy(&w, pSrc + i, 8);
    memcpy(pDst + i, &w, 8);
    i += 8;
  } while (i < cb);
}

// Writes the string of code c (len bytes) at pDst when its own copy is no
// longer in the window pWin.
void CopyOlder(const DECODETABLE* t, unsigned c, ULONG len, BYTE* pDst, const BYTE* pWin);

// Step 1 once the dictionary is full: the slot is the head of the recycling
// list, the first live item (there always is one: the pending entry, made by
// the previous code, is childless and joined last). FALSE when c is the head
// itself, which would become its own parent.
__attribute__((always_inline)) inline BOOL TakeHead(DECODETABLE* t, ULONG& qHead, unsigned c,
                                                    unsigned* pSlot) {
  DICTLINKS* const links = t->links;
  USHORT* const queue = t->queue;
  unsigned slot = queue[qHead % RECYCLE_QUEUE];
  while (CountPos(&links[slot]) != (qHead % RECYCLE_QUEUE) << 16)
    slot = queue[++qHead % RECYCLE_QUEUE];
  if (__builtin_expect(slot == c, 0)) return FALSE;
  qHead++;
  // The next codes recycle the next items (unless they went stale): their
  // entries and their parents lie anywhere in the table.
  __builtin_prefetch(&links[queue[(qHead + 3) % RECYCLE_QUEUE]]);
  __builtin_prefetch(&links[links[queue[(qHead + 1) % RECYCLE_QUEUE]].parent]);
  *pSlot = slot;
  return TRUE;
}

// The list's part of code c once its slot is known (fRecycled: taken from the
// list).
__attribute__((always_inline)) inline void ListStep(DECODETABLE* t, unsigned c, unsigned slot,
                                                    BOOL fRecycled, ULONG& qTail) {
  DICTLINKS* const links = t->links;
  DICTLINKS* const pc = &links[c];
  // 5. c gains a child, and leaves the list if it was childless. This comes
  // before the slot's parent loses its child, so that a parent that is c
  // itself is never childless in between.
  SetCountPos(pc, (CountPos(pc) & 0xFFFF) + 1);
  if (fRecycled) {
    // (1.) The slot's parent loses a child; childless now, it joins the tail.
    // A literal never does: its count starts at 1.
    unsigned parent = links[slot].parent;
    DICTLINKS* const pp = &links[parent];
    const ULONG w = CountPos(pp) - 1;
    const ULONG q = qTail % RECYCLE_QUEUE;
    const BOOL join = (w & 0xFFFF) == 0;
    SetCountPos(pp, join ? q << 16 : w);
    t->queue[q] = (USHORT)parent;
    qTail += join;
  }
  // 6. the new entry at the tail, no children, c its parent
  const ULONG q = qTail % RECYCLE_QUEUE;
  t->queue[q] = (USHORT)slot;
  qTail++;
  SetLinks(&links[slot], (q << 16) | ((uint64_t)c << 32));
}

// The string's part of code c (string word wc) creating entry slot: steps 2
// to 4 and the new entry's string, writing at pDst in the window pWin.
// Returns the new end of the portion.
__attribute__((always_inline)) inline BYTE* StringStep(DECODETABLE* t, unsigned c, uint64_t wc,
                                                       unsigned slot, BYTE* pDst, const BYTE* pWin,
                                                       DICTSTRING*& pPending) {
  DICTSTRING* const pc = &t->str[c];
  const ULONG len = (ULONG)(wc >> 32) & 0xFFFF;
  const BYTE first = (BYTE)(wc >> 48);
  const ULONG ulPos = (ULONG)wc;
  // 2. and 3. the first byte completes the pending entry
  pPending->byte = first;
  // 4. the string, copied from where it was written last
  if (__builtin_expect(ulPos != POS_NONE, 1)) {
    CopyString(pDst, pWin + ulPos, len);
    // The pending entry's last byte is this string's first, not yet written
    // where the copy read it.
    if (__builtin_expect(pc == pPending, 0)) pDst[len - 1] = first;
  } else {
    CopyOlder(t, c, len, pDst, pWin);
  }
  // c's string is now here too: later copies of it come from here.
  const ULONG ulNow = (ULONG)(pDst - pWin);
  pc->pos = ulNow;
  // 6. the new entry: c's string and one byte more, pending until the next code
  DICTSTRING* const ps = &t->str[slot];
  SetStrWord(ps, ((wc & 0x00FFFFFF00000000ull) + (1ull << 32)) | ulNow);
  t->stringParent[slot] = (USHORT)c;
  pPending = ps;
  return pDst + len;
}

// Hands on the full portion and places the next one (see dictionary.cpp).
APIRET Flush(DECODERUN* r, BlockState& s);

}  // namespace decode
