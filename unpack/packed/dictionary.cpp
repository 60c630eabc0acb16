// The 12-bit code stream and its dictionary.
//
// A worked example, the stream 0x042 0x101 0x000 after a reset:
//
//   code  step 1 slot  first byte  pending gets  output   new entry
//   0x042 257          0x41        -             41       257 = (0x042, ?)
//   0x101 258          0x41        257.byte=41   41 41    258 = (0x101, ?)
//   0x000 end of block
//
// The second code names the pending entry itself: its string is the previous
// string followed by that string's first byte, which is why the pending byte
// is set before anything is written.
//
// Once lastCode is 4095 every code recycles the head of the recycling list
// (the entry that has been childless longest). A code that names that very
// entry cannot be decoded (it would become its own parent), so it is damaged
// data, as is a code above lastCode. With both refused, every parent chain ends
// at a literal: each entry's parent was a valid code when the entry was made,
// and it keeps a child, hence cannot be recycled, while the entry lives.
#include "steps.h"

void ResetDecodeTable(DECODETABLE* t) {
  for (USHORT c = 1; c <= CODE_LITERALS; c++) {
    t->str[c].byte = (BYTE)(c - 1);
    t->str[c].first = (BYTE)(c - 1);
    t->str[c].len = 1;
    t->str[c].pos = POS_NONE;
    t->links[c].parent = 0;
    t->links[c].children = 1;
  }
  t->lastCode = CODE_LITERALS;
  t->qHead = t->qTail = 0;
  t->pending = 0;
}

std::vector<USHORT> RecyclingList(const DECODETABLE* t) {
  std::vector<USHORT> v;
  for (ULONG i = t->qHead; i != t->qTail; i++) {
    USHORT code = t->queue[i % RECYCLE_QUEUE];
    const DICTLINKS* e = &t->links[code];
    if (e->children == 0 && e->qpos == i % RECYCLE_QUEUE) v.push_back(code);
  }
  return v;
}

namespace decode {

namespace {

// Literal strings for strings that are not held in the output: code c is
// kLiterals[c - 1], with room behind the last one for an 8-byte read.
const struct LiteralTable {
  BYTE b[256 + 8];
  constexpr LiteralTable() : b() {
    for (int i = 0; i < 256; i++) b[i] = (BYTE)i;
  }
} kLiterals;

// The variant's leave to write the window's bytes [ulFrom, ulTo).
inline APIRET Claim(DECODERUN* r, ULONG ulFrom, ULONG ulTo) {
  return r->pfnClaim ? r->pfnClaim(r, ulFrom, ulTo) : NO_ERROR;
}

}  // namespace

// Its longest prefix that is still in the window (an ancestor's string, or a
// literal) is copied; the bytes behind that prefix are walked back to front
// first, and kept aside from the copy's overrun.
__attribute__((noinline)) void CopyOlder(const DECODETABLE* t, unsigned c, ULONG len, BYTE* pDst,
                                         const BYTE* pWin) {
  const DICTSTRING* const str = t->str;
  BYTE* q = pDst + len;
  unsigned e = c;
  const BYTE* pSrc;
  ULONG cbCopy;
  for (;;) {
    ULONG ulAt = str[e].pos;
    cbCopy = str[e].len;
    if (ulAt != POS_NONE) {
      pSrc = pWin + ulAt;
      break;
    }
    if (e <= CODE_LITERALS) {
      pSrc = kLiterals.b + (e - 1);
      break;
    }
    *--q = str[e].byte;
    e = t->stringParent[e];
  }
  uint64_t wKeep;
  memcpy(&wKeep, pDst + cbCopy, 8);
  CopyString(pDst, pSrc, cbCopy);
  memcpy(pDst + cbCopy, &wKeep, 8);
  pDst[len - 1] = str[c].byte;
}

// Hands on the full portion and places the next one behind it, moving the
// window on first when it would not fit; strings that move out of the window
// (or, without a window, out of the portion) keep no place in it.
APIRET Flush(DECODERUN* r, BlockState& s) {
  r->pOut = s.pOut;
  r->cbOut = (ULONG)(s.pCur - s.pOut);
  APIRET rc = r->pfnFlush(r);
  ULONG shift = 0;
  if (!r->fWindow) {
    shift = POS_NONE;
    s.pWin = s.pCur = r->pOut;
  } else if ((ULONG)(s.pWin + OUTPUT_WINDOW - s.pCur) < r->cbOutLimit) {
    ULONG cbKeep = (ULONG)(s.pCur - s.pWin) < WINDOW_KEEP ? (ULONG)(s.pCur - s.pWin) : WINDOW_KEEP;
    if (!rc) rc = Claim(r, 0, cbKeep + r->cbOutLimit + OUTPUT_SLACK);
    if (rc) {
      s.pOut = s.pCur;
      return rc;
    }
    shift = (ULONG)(s.pCur - cbKeep - s.pWin);
    memmove(s.pWin, s.pCur - cbKeep, cbKeep);
    s.pCur = s.pWin + cbKeep;
  } else if (!rc) {
    ULONG ulAt = (ULONG)(s.pCur - s.pWin);
    rc = Claim(r, ulAt, ulAt + r->cbOutLimit + OUTPUT_SLACK);
  }
  if (shift) {
    DICTSTRING* str = r->table.str;
    for (unsigned e = 1; e <= CODE_MAX; e++)
      str[e].pos = str[e].pos >= shift && str[e].pos != POS_NONE ? str[e].pos - shift : POS_NONE;
  }
  s.pOut = s.pCur;
  s.pLimit = s.pCur + r->cbOutLimit;
  return rc;
}

namespace {

// One code with every check: input refills, the end code, codes not yet
// defined, a full portion, the dictionary filling up. 0 to go on, 1 at the
// end code, 2 when the run must stop (*prc set).
__attribute__((noinline)) int CarefulStep(DECODERUN* r, BlockState& s, APIRET* prc) {
  unsigned c;
  if (!s.fSecond) {
    if (s.pEnd - s.p < 2) {
      r->pIn = s.p;
      *prc = r->pfnFill(r, 2);
      s.p = r->pIn;
      s.pEnd = r->pInEnd;
      if (*prc) return 2;
    }
    c = ((unsigned)s.p[0] << 4) | (s.p[1] >> 4);
    s.hold = s.p[1] & 0x0F;
    s.p += 2;
    s.fSecond = TRUE;
  } else {
    if (s.pEnd - s.p < 1) {
      r->pIn = s.p;
      *prc = r->pfnFill(r, 1);
      s.p = r->pIn;
      s.pEnd = r->pInEnd;
      if (*prc) return 2;
    }
    c = (s.hold << 8) | s.p[0];
    s.p++;
    s.fSecond = FALSE;
  }
  if (c == CODE_END) return 1;
  if (c > s.lastCode) {  // not defined since the last reset
    *prc = ERROR_CRC;
    return 2;
  }
  DECODETABLE* const t = &r->table;
  ULONG len = t->str[c].len;
  if ((ULONG)(s.pLimit - s.pCur) < len) {
    if (r->mode == RUN_EA) {  // an EA list longer than one call takes
      *prc = ERROR_CRC;
      return 2;
    }
    *prc = Flush(r, s);
    if (*prc) return 2;
  }
  // 1. the slot for the entry this code creates
  unsigned slot;
  BOOL fRecycled = s.lastCode == CODE_MAX;
  if (!fRecycled) {
    slot = ++s.lastCode;
  } else if (!TakeHead(t, s.qHead, c, &slot)) {
    *prc = ERROR_CRC;
    return 2;
  }
  ListStep(t, c, slot, fRecycled, s.qTail);
  // (read after the flush, which may have moved the window on)
  s.pCur = StringStep(t, c, StrWord(&t->str[c]), slot, s.pCur, s.pWin, s.pPending);
  return 0;
}

}  // namespace

}  // namespace decode

using namespace decode;

// Once the dictionary is full, whole triples are decoded by the fast loop,
// which leaves every rarer case (the end code, a full portion, a code naming
// the head, the input running short) to the careful step, before it has
// changed anything for that code.
APIRET DecodeBlock(DECODERUN* r) {
  DECODETABLE* const t = &r->table;
  BlockState s;
  s.p = r->pIn;
  s.pEnd = r->pInEnd;
  s.fSecond = r->fSecondCode;
  s.hold = r->bHold;
  if (r->fWindow) {  // a block starts a window of its own
    APIRET rc = Claim(r, 0, r->cbOut + r->cbOutLimit + OUTPUT_SLACK);
    if (rc) return rc;
    if (r->cbOut) memmove(r->abWindow, r->pOut, r->cbOut);
    s.pWin = r->abWindow;
  } else {
    s.pWin = r->pOut;
  }
  s.pOut = s.pWin;
  s.pCur = s.pWin + r->cbOut;
  s.pLimit = s.pWin + r->cbOutLimit;
  s.qHead = t->qHead;
  s.qTail = t->qTail;
  s.lastCode = t->lastCode;
  s.pPending = &t->str[t->pending];
  APIRET rc = NO_ERROR;

  for (;;) {
    if (s.lastCode == CODE_MAX && !s.fSecond) {
      const BYTE* p = s.p;
      const BYTE* const pEnd = s.pEnd;
      BYTE* pCur = s.pCur;
      BYTE* const pLimit = s.pLimit;
      const BYTE* const pWin = s.pWin;
      ULONG qHead = s.qHead, qTail = s.qTail;
      DICTSTRING* pPending = s.pPending;
      auto fast = [&](unsigned c) __attribute__((always_inline)) -> bool {
        if (c == CODE_END) return false;
        const uint64_t wc = StrWord(&t->str[c]);
        if ((ULONG)(pLimit - pCur) < ((ULONG)(wc >> 32) & 0xFFFF)) return false;
        unsigned slot;
        if (!TakeHead(t, qHead, c, &slot)) return false;
        ListStep(t, c, slot, TRUE, qTail);
        pCur = StringStep(t, c, wc, slot, pCur, pWin, pPending);
        return true;
      };
      while (pEnd - p >= 3) {
        if (!fast(((unsigned)p[0] << 4) | (p[1] >> 4))) break;
        if (!fast(((unsigned)(p[1] & 0x0F) << 8) | p[2])) {
          s.fSecond = TRUE;
          s.hold = p[1] & 0x0F;
          p += 2;
          break;
        }
        p += 3;
      }
      s.p = p;
      s.pCur = pCur;
      s.qHead = qHead;
      s.qTail = qTail;
      s.pPending = pPending;
    }
    int k = CarefulStep(r, s, &rc);
    if (k) break;
  }

  r->pIn = s.p;
  r->fSecondCode = s.fSecond;
  r->bHold = (BYTE)s.hold;
  r->pOut = s.pOut;
  r->cbOut = (ULONG)(s.pCur - s.pOut);
  t->lastCode = (USHORT)s.lastCode;
  t->pending = (USHORT)(s.pPending - t->str);
  t->qHead = s.qHead;
  t->qTail = s.qTail;
  return rc;
}
