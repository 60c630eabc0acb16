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
#include <cstdint>
#include <cstring>

#include "decoder.h"

void ResetDecodeTable(DECODETABLE* t) {
  for (USHORT c = 1; c <= CODE_LITERALS; c++) {
    t->ent[c].byte = (BYTE)(c - 1);
    t->ent[c].first = (BYTE)(c - 1);
    t->ent[c].parent = 0;
    t->ent[c].len = 1;
    t->ent[c].children = 1;
  }
  t->lastCode = CODE_LITERALS;
  t->qHead = t->qTail = 0;
  t->pending = 0;
}

static inline BOOL IsLive(const DECODETABLE* t, ULONG item) {
  return (item >> 12) == t->ent[item & 0xFFF].stamp;
}

std::vector<USHORT> RecyclingList(const DECODETABLE* t) {
  std::vector<USHORT> v;
  for (ULONG i = t->qHead; i != t->qTail; i++) {
    ULONG item = t->queue[i % RECYCLE_QUEUE];
    if (IsLive(t, item)) v.push_back((USHORT)(item & 0xFFF));
  }
  return v;
}

// Literal strings for the copying path: code c is kLiterals[c - 1], with room
// behind the last one for an 8-byte read.
static const struct LiteralTable {
  BYTE b[256 + 8];
  constexpr LiteralTable() : b() {
    for (int i = 0; i < 256; i++) b[i] = (BYTE)i;
  }
} kLiterals;

// The loop keeps the input and output positions and the table's scalars in
// locals: every output byte is stored through a byte pointer, which would
// otherwise make the compiler reload them all after each byte. The hooks see
// the run's fields, saved before and taken up again after each call.
//
// Strings are copied from where they were written before (8 bytes at a time;
// the portion's slack takes the overrun): the current portion, or the copy of
// the one handed on last. Older strings are walked back to front. The recycling
// list's conditional updates are done without branches: which of them happen
// depends on the data and is not predictable.
APIRET DecodeBlock(DECODERUN* r) {
  DECODETABLE* t = &r->table;
  DICTENTRY* const ent = t->ent;
  ULONG* const queue = t->queue;
  ULONG qHead = t->qHead, qTail = t->qTail;
  unsigned lastCode = t->lastCode, pending = t->pending;
  const BYTE* p = r->pIn;
  const BYTE* pEnd = r->pInEnd;
  BOOL fSecond = r->fSecondCode;
  unsigned hold = r->bHold;
  BYTE* pOut = r->pOut;
  ULONG cbOut = r->cbOut;
  ULONG cbLimit = r->cbOutLimit;
  ULONG ulBase = 0;  // block position of the current portion's first byte
  ULONG ulHistBase = 0;  // block position of abHistory's first byte
  const BYTE* const pHist = r->abHistory;
  APIRET rc = NO_ERROR;

  auto fill = [&](ULONG cbNeed) -> APIRET {
    r->pIn = p;
    APIRET rcFill = r->pfnFill(r, cbNeed);
    p = r->pIn;
    pEnd = r->pInEnd;
    return rcFill;
  };

  // One code other than the end code; FALSE (rc set) when the run must stop.
  auto step = [&](unsigned c) __attribute__((always_inline)) -> bool {
    if (c > lastCode) {  // not defined since the last reset
      rc = ERROR_CRC;
      return false;
    }
    ULONG len = ent[c].len;
    if (cbLimit - cbOut < len) {
      if (r->mode == RUN_EA) {  // an EA list longer than one call takes
        rc = ERROR_CRC;
        return false;
      }
      memcpy(r->abHistory, pOut, cbOut);
      ulHistBase = ulBase;
      ulBase += cbOut;
      r->cbOut = cbOut;
      rc = r->pfnFlush(r);
      if (rc) return false;
      pOut = r->pOut;
      cbOut = r->cbOut;
      cbLimit = r->cbOutLimit;
    }

    // 1. the slot for the entry this code creates
    unsigned slot;
    if (lastCode < CODE_MAX) {
      slot = ++lastCode;
    } else {
      ULONG item;
      for (;;) {  // the first live item is the head
        if (qHead == qTail) {
          rc = ERROR_CRC;
          return false;
        }
        item = queue[qHead % RECYCLE_QUEUE];
        if ((item >> 12) == ent[item & 0xFFF].stamp) break;
        qHead++;
      }
      slot = item & 0xFFF;
      if (slot == c) {  // c would become its own parent
        rc = ERROR_CRC;
        return false;
      }
      qHead++;
      ent[slot].stamp++;
      unsigned parent = ent[slot].parent;
      unsigned cnt = --ent[parent].children;
      // the parent, childless now, joins the tail
      unsigned join = cnt == 0 && parent > CODE_LITERALS;
      USHORT st = (USHORT)(ent[parent].stamp + join);
      ent[parent].stamp = st;
      queue[qTail % RECYCLE_QUEUE] = parent | ((ULONG)st << 12);
      qTail += join;
      // The next codes recycle the next items (unless they went stale): their
      // entries and parents lie anywhere in the table.
      __builtin_prefetch(&ent[queue[(qHead + 1) % RECYCLE_QUEUE] & 0xFFF]);
      __builtin_prefetch(&ent[ent[queue[qHead % RECYCLE_QUEUE] & 0xFFF].parent]);
    }
    // 2. and 3. the first byte completes the pending entry
    BYTE first = ent[c].first;
    ent[pending].byte = first;  // slot 0 when there is none: never read
    // 4. the string. Its longest prefix that is still held (c's own string,
    // or an ancestor's) is copied; the bytes behind that prefix are walked
    // back to front first. The copy moves 8 bytes at a time: the 8 bytes
    // behind the prefix are kept aside over it, the slack takes the overrun.
    BYTE* pDst = pOut + cbOut;
    BYTE* q = pDst + len;
    unsigned e = c;
    const BYTE* pSrc;
    ULONG cbCopy;
    for (;;) {
      if (e <= CODE_LITERALS) {
        pSrc = kLiterals.b + (e - 1);
        cbCopy = 1;
        break;
      }
      ULONG ulPos = ent[e].pos;
      cbCopy = ent[e].len;
      if (ulPos >= ulBase) {
        pSrc = pOut + (ulPos - ulBase);
        break;
      }
      if (ulPos >= ulHistBase && ulPos + cbCopy <= ulBase) {  // wholly in the last portion
        pSrc = pHist + (ulPos - ulHistBase);
        break;
      }
      *--q = ent[e].byte;
      e = ent[e].parent;
    }
    {
      uint64_t wKeep;
      memcpy(&wKeep, pDst + cbCopy, 8);
      ULONG i = 0;
      do {
        uint64_t w;  // source and target may be closer than 8 bytes
        memcpy(&w, pSrc + i, 8);
        memcpy(pDst + i, &w, 8);
        i += 8;
      } while (i < cbCopy);
      memcpy(pDst + cbCopy, &wKeep, 8);
      // The pending entry's last byte lies just behind its source, where the
      // copy read it before writing it.
      pDst[len - 1] = ent[c].byte;
    }
    // c's string is now here too: later copies of it come from here.
    ent[c].pos = ulBase + cbOut;
    ent[slot].pos = ulBase + cbOut;
    cbOut += len;
    // 5. c gains a child, and leaves the list if it was childless
    ent[c].stamp = (USHORT)(ent[c].stamp + (ent[c].children == 0));
    ent[c].children++;
    // 6. the new entry at the tail, pending until the next code
    USHORT st = (USHORT)(ent[slot].stamp + 1);
    ent[slot].stamp = st;
    queue[qTail % RECYCLE_QUEUE] = slot | ((ULONG)st << 12);
    qTail++;
    ent[slot].parent = (USHORT)c;
    ent[slot].first = first;
    ent[slot].len = (USHORT)(len + 1);
    ent[slot].children = 0;
    pending = slot;
    return true;
  };

  for (;;) {
    if (!fSecond && pEnd - p >= 3) {
      // both codes of a triple
      unsigned c1 = ((unsigned)p[0] << 4) | (p[1] >> 4);
      unsigned c2 = ((unsigned)(p[1] & 0x0F) << 8) | p[2];
      if (c1 == CODE_END) {
        p += 2;
        break;
      }
      if (!step(c1)) {
        p += 2;
        fSecond = TRUE;
        hold = c2 >> 8;
        break;
      }
      p += 3;
      if (c2 == CODE_END) break;
      if (!step(c2)) break;
      continue;
    }
    unsigned c;
    if (!fSecond) {
      if (pEnd - p < 2 && (rc = fill(2)) != NO_ERROR) break;
      c = ((unsigned)p[0] << 4) | (p[1] >> 4);
      hold = p[1] & 0x0F;
      p += 2;
      fSecond = TRUE;
    } else {
      if (pEnd - p < 1 && (rc = fill(1)) != NO_ERROR) break;
      c = (hold << 8) | p[0];
      p++;
      fSecond = FALSE;
    }
    if (c == CODE_END) break;
    if (!step(c)) break;
  }

  r->pIn = p;
  r->fSecondCode = fSecond;
  r->bHold = (BYTE)hold;
  r->cbOut = cbOut;
  t->lastCode = (USHORT)lastCode;
  t->pending = (USHORT)pending;
  t->qHead = qHead;
  t->qTail = qTail;
  return rc;
}
