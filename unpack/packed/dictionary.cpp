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
// (the least recently created childless entry). A code that names that very
// entry cannot be decoded (it would become its own parent), so it is damaged
// data, as is a code above lastCode. With both refused, every parent chain ends
// at a literal: each entry's parent was a valid code when the entry was made,
// and it keeps a child, hence cannot be recycled, while the entry lives.
#include <cstring>

#include "decoder.h"

static inline void LruUnlink(DECODETABLE* t, USHORT e) {
  USHORT p = t->lruPrev[e], n = t->lruNext[e];
  if (p) t->lruNext[p] = n; else t->lruHead = n;
  if (n) t->lruPrev[n] = p; else t->lruTail = p;
}

static inline void LruAppend(DECODETABLE* t, USHORT e) {
  t->lruPrev[e] = t->lruTail;
  t->lruNext[e] = 0;
  if (t->lruTail) t->lruNext[t->lruTail] = e; else t->lruHead = e;
  t->lruTail = e;
}

void ResetDecodeTable(DECODETABLE* t) {
  for (USHORT c = 1; c <= CODE_LITERALS; c++) {
    t->ent[c].byte = (BYTE)(c - 1);
    t->ent[c].first = (BYTE)(c - 1);
    t->ent[c].parent = 0;
    t->len[c] = 1;
    t->children[c] = 1;
  }
  t->lastCode = CODE_LITERALS;
  t->lruHead = t->lruTail = 0;
  t->pending = 0;
}

// Takes the next code from the input; ERROR_CRC when the input ends first.
static inline APIRET NextCode(DECODERUN* r, USHORT* pc) {
  if (!r->fSecondCode) {
    if (r->pInEnd - r->pIn < 2) {
      APIRET rc = r->pfnFill(r, 2);
      if (rc) return rc;
    }
    const BYTE* p = r->pIn;
    *pc = (USHORT)((p[0] << 4) | (p[1] >> 4));
    r->bHold = p[1] & 0x0F;
    r->pIn = p + 2;
    r->fSecondCode = TRUE;
  } else {
    if (r->pInEnd - r->pIn < 1) {
      APIRET rc = r->pfnFill(r, 1);
      if (rc) return rc;
    }
    *pc = (USHORT)((r->bHold << 8) | r->pIn[0]);
    r->pIn++;
    r->fSecondCode = FALSE;
  }
  return NO_ERROR;
}

APIRET DecodeBlock(DECODERUN* r) {
  DECODETABLE* t = &r->table;
  for (;;) {
    USHORT c;
    APIRET rc = NextCode(r, &c);
    if (rc) return rc;
    if (c == CODE_END) return NO_ERROR;
    if (c > t->lastCode) return ERROR_CRC;  // not defined since the last reset

    ULONG len = t->len[c];
    if (r->cbOutLimit - r->cbOut < len) {
      if (r->mode == RUN_EA) return ERROR_CRC;  // EA list longer than one call takes
      rc = r->pfnFlush(r);
      if (rc) return rc;
    }

    // 1. the slot for the entry this code creates
    USHORT slot;
    if (t->lastCode < CODE_MAX) {
      slot = ++t->lastCode;
    } else {
      slot = t->lruHead;
      if (slot == 0 || slot == c) return ERROR_CRC;
      LruUnlink(t, slot);
      USHORT parent = t->ent[slot].parent;
      if (--t->children[parent] == 0 && parent > CODE_LITERALS) LruAppend(t, parent);
    }
    // 2. and 3. the first byte completes the pending entry
    BYTE first = t->ent[c].first;
    if (t->pending) t->ent[t->pending].byte = first;
    // 4. the string, back to front
    BYTE* q = r->pOut + r->cbOut + len;
    r->cbOut += len;
    USHORT e = c;
    for (ULONG n = len - 1; n; n--) {
      *--q = t->ent[e].byte;
      e = t->ent[e].parent;
    }
    *--q = first;
    // 5. c gains a child
    if (t->children[c] == 0) LruUnlink(t, c);
    t->children[c]++;
    // 6. the new entry, pending until the next code
    LruAppend(t, slot);
    t->ent[slot].parent = c;
    t->ent[slot].first = first;
    t->len[slot] = (USHORT)(len + 1);
    t->children[slot] = 0;
    t->pending = slot;
  }
}
