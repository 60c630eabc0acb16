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
    DICTENTRY* e = &t->ent[c];
    e->str.byte = (BYTE)(c - 1);
    e->str.first = (BYTE)(c - 1);
    e->str.len = 1;
    e->str.pos = POS_NONE;
    e->link.parent = 0;
    e->link.children = 1;
  }
  t->lastCode = CODE_LITERALS;
  t->qHead = t->qTail = 0;
  t->pending = 0;
}

namespace {

// Literal strings for strings that are not held in the output: code c is
// kLiterals[c - 1], with room behind the last one for a 16-byte read.
const struct LiteralTable {
  BYTE b[256 + 16];
  constexpr LiteralTable() : b() {
    for (int i = 0; i < 256; i++) b[i] = (BYTE)i;
  }
} kLiterals;

// The words of an entry's two halves.
inline uint64_t StrWord(const DICTSTRING* e) {
  uint64_t w;
  memcpy(&w, e, 8);
  return w;
}
inline void SetStrWord(DICTSTRING* e, uint64_t w) { memcpy(e, &w, 8); }
inline ULONG CountPos(const DICTLINKS* e) {  // children | qpos << 16
  ULONG w;
  memcpy(&w, &e->children, 4);
  return w;
}
inline void SetCountPos(DICTLINKS* e, ULONG w) { memcpy(&e->children, &w, 4); }
inline void SetListWord(DICTLINKS* e, uint64_t w) { memcpy(e, &w, 8); }

// Where the halves of an entry are: in the table's records, or, while a block
// is split between two threads, in the tables of the split (SPLITPHASE).
struct Records {
  DICTENTRY* ent;
  DICTSTRING* Str(unsigned c) const { return &ent[c].str; }
  DICTLINKS* Link(unsigned c) const { return &ent[c].link; }
  unsigned Up(unsigned c) const { return ent[c].link.parent; }
  void SetUp(unsigned, unsigned) const {}  // the links hold it
};
struct Halves {
  DICTSTRING* str;
  DICTLINKS* link;
  USHORT* up;
  DICTSTRING* Str(unsigned c) const { return &str[c]; }
  DICTLINKS* Link(unsigned c) const { return &link[c]; }
  unsigned Up(unsigned c) const { return up[c]; }
  void SetUp(unsigned slot, unsigned c) const { up[slot] = (USHORT)c; }
};
inline Records InRecords(DECODETABLE* t) { return Records{t->ent}; }
inline Halves InHalves(SPLITPHASE* sp) { return Halves{sp->str, sp->link, sp->up}; }

// The state of a block being decoded, taken from the run when the block
// starts (LoadBlock) and given back when it ends (StoreBlock). Wherever it
// leaves DecodeBlock it goes by value, so that its address never escapes and
// the compiler keeps it in registers: every output byte is stored through a
// byte pointer, which would otherwise make it reload the state after each
// store.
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

// Copies cb bytes 16 at a time: up to 15 bytes behind them are overwritten
// (the slack takes them), and the source may lie closer than 16 bytes before
// the target (each 16 bytes are read before they are written).
inline void CopyString(BYTE* pDst, const BYTE* pSrc, ULONG cb) {
  ULONG i = 0;
  do {
    BYTE ab[16];
    memcpy(ab, pSrc + i, 16);
    memcpy(pDst + i, ab, 16);
    i += 16;
  } while (i < cb);
}

// A string whose own copy is no longer in the window. Its longest prefix that
// is still there (an ancestor's string, or a literal) is copied; the bytes
// behind that prefix are walked back to front first, and kept aside from the
// copy's overrun. (Everything by value: a state whose address escapes would
// live in memory.)
template <typename L>
__attribute__((noinline)) void CopyOlder(L d, unsigned c, ULONG len, BYTE* pDst, const BYTE* pWin) {
  BYTE* q = pDst + len;
  unsigned e = c;
  const BYTE* pSrc;
  ULONG cbCopy;
  for (;;) {
    ULONG ulAt = d.Str(e)->pos;
    cbCopy = d.Str(e)->len;
    if (ulAt != POS_NONE) {
      pSrc = pWin + ulAt;
      break;
    }
    if (e <= CODE_LITERALS) {
      pSrc = kLiterals.b + (e - 1);
      break;
    }
    *--q = d.Str(e)->byte;
    e = d.Up(e);
  }
  BYTE abKeep[16];
  memcpy(abKeep, pDst + cbCopy, 16);
  CopyString(pDst, pSrc, cbCopy);
  memcpy(pDst + cbCopy, abKeep, 16);
  pDst[len - 1] = d.Str(c)->byte;
}

// Step 1 once the dictionary is full: the slot is the head of the recycling
// list, the first live item (there always is one: the pending entry, made by
// the previous code, is childless and joined last). FALSE when c is the head
// itself, which would become its own parent.
template <typename L>
__attribute__((always_inline)) inline BOOL TakeHead(L d, DECODETABLE* t, ULONG& qHeadIo,
                                                    unsigned c, unsigned* pSlot) {
  USHORT* const queue = t->queue;
  ULONG qHead = qHeadIo;
  unsigned slot = queue[qHead % RECYCLE_QUEUE];
  while (CountPos(d.Link(slot)) != (qHead % RECYCLE_QUEUE) << 16)
    slot = queue[++qHead % RECYCLE_QUEUE];
  qHeadIo = qHead;
  if (__builtin_expect(slot == c, 0)) return FALSE;
  qHeadIo = ++qHead;
  // The next codes recycle the next items (unless they went stale), whose
  // entries lie anywhere in the table. (Their parents are not fetched ahead:
  // finding one waits for its entry, and costs more than it saves.)
  __builtin_prefetch(d.Link(queue[(qHead + 3) % RECYCLE_QUEUE]));
  *pSlot = slot;
  return TRUE;
}

// The recycling list's part of code c once its slot is known (fRecycled:
// taken from the list).
template <typename L>
__attribute__((always_inline)) inline void KeepLinks(L d, DECODETABLE* t, ULONG& qTail, unsigned c,
                                                     unsigned slot, BOOL fRecycled) {
  DICTLINKS* const pc = d.Link(c);
  // 5. c gains a child, and leaves the list if it was childless. This comes
  // before the slot's parent loses its child, so that a parent that is c
  // itself is never childless in between.
  SetCountPos(pc, (CountPos(pc) & 0xFFFF) + 1);
  if (fRecycled) {
    // (1.) The slot's parent loses a child; childless now, it joins the tail.
    // A literal never does: its count starts at 1.
    unsigned parent = d.Link(slot)->parent;
    DICTLINKS* const pp = d.Link(parent);
    const ULONG w = CountPos(pp) - 1;
    const ULONG q = qTail % RECYCLE_QUEUE;
    const BOOL join = (w & 0xFFFF) == 0;
    SetCountPos(pp, join ? q << 16 : w);
    t->queue[q] = (USHORT)parent;
    qTail += join;
  }
  // 6. the new entry at the tail, childless
  const ULONG q = qTail % RECYCLE_QUEUE;
  t->queue[q] = (USHORT)slot;
  qTail++;
  SetListWord(d.Link(slot), (q << 16) | ((uint64_t)c << 32));
}

// The strings' part of code c (string word wc) once its slot is known: its
// string at the end of the portion, which it extends, and the slot's string.
template <typename L>
__attribute__((always_inline)) inline void WriteString(L d, BlockState& s, unsigned c, uint64_t wc,
                                                       unsigned slot) {
  BYTE* const pDst = s.pCur;
  const BYTE* const pWin = s.pWin;
  DICTSTRING*& pPending = s.pPending;
  DICTSTRING* const pc = d.Str(c);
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
    CopyOlder(d, c, len, pDst, pWin);
  }
  // c's string is now here too: later copies of it come from here.
  const ULONG ulNow = (ULONG)(pDst - pWin);
  pc->pos = ulNow;
  // The window's lines ahead were last read by the writer (in the threaded
  // run), on another processor: they are asked for now, to be written, rather
  // than waited for at the first store into them.
  __builtin_prefetch(pDst + 512, 1);
  // 6. the new entry, pending until the next code: c's string and one byte more
  DICTSTRING* const ps = d.Str(slot);
  SetStrWord(ps, ((wc & 0x00FFFFFF00000000ull) + (1ull << 32)) | ulNow);
  d.SetUp(slot, c);
  pPending = ps;
  s.pCur = pDst + len;
}

// Both parts of code c.
__attribute__((always_inline)) inline void Complete(DECODETABLE* t, BlockState& s, unsigned c,
                                                    uint64_t wc, unsigned slot, BOOL fRecycled) {
  KeepLinks(InRecords(t), t, s.qTail, c, slot, fRecycled);
  WriteString(InRecords(t), s, c, wc, slot);
}

// The variant's leave to write the window's bytes [ulFrom, ulTo).
inline APIRET Claim(DECODERUN* r, ULONG ulFrom, ULONG ulTo) {
  return r->pfnClaim ? r->pfnClaim(r, ulFrom, ulTo) : NO_ERROR;
}

// Hands on the full portion and places the next one behind it, moving the
// window on first when it would not fit; strings that move out of the window
// (or, without a window, out of the portion) keep no place in it.
template <typename L>
APIRET Flush(L d, DECODERUN* r, BlockState& s) {
  r->pOut = s.pOut;
  r->cbOut = (ULONG)(s.pCur - s.pOut);
  r->cbBlockOut += r->cbOut;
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
    for (unsigned e = 1; e <= CODE_MAX; e++) {
      ULONG& ulPos = d.Str(e)->pos;
      ulPos = ulPos >= shift && ulPos != POS_NONE ? ulPos - shift : POS_NONE;
    }
  }
  s.pOut = s.pCur;
  s.pLimit = s.pCur + r->cbOutLimit;
  return rc;
}

// One code with every check: input refills, the end code, codes not yet
// defined, a full portion, the dictionary filling up. *pk is 0 to go on, 1 at
// the end code, 2 when the run must stop (*prc set).
__attribute__((always_inline)) inline void CarefulCode(DECODERUN* r, BlockState& s, int* pk,
                                                       APIRET* prc) {
  *pk = 2;
  const ULONG cbNeed = s.fSecond ? 1 : 2;  // bytes the next code still takes
  if ((ULONG)(s.pEnd - s.p) < cbNeed) {
    r->pIn = s.p;
    *prc = r->pfnFill(r, cbNeed);
    s.p = r->pIn;
    s.pEnd = r->pInEnd;
    if (*prc) return;
  }
  unsigned c;
  if (!s.fSecond) {
    c = ((unsigned)s.p[0] << 4) | (s.p[1] >> 4);
    s.hold = s.p[1] & 0x0F;
    s.p += 2;
    s.fSecond = TRUE;
  } else {
    c = (s.hold << 8) | s.p[0];
    s.p++;
    s.fSecond = FALSE;
  }
  if (c == CODE_END) {
    *pk = 1;
    return;
  }
  if (c > s.lastCode) {  // not defined since the last reset
    *prc = ERROR_CRC;
    return;
  }
  DECODETABLE* const t = &r->table;
  ULONG len = t->ent[c].str.len;
  if ((ULONG)(s.pLimit - s.pCur) < len) {
    if (r->mode == RUN_EA) {  // an EA list longer than one call takes
      *prc = ERROR_CRC;
      return;
    }
    *prc = Flush(InRecords(t), r, s);
    if (*prc) return;
  }
  // 1. the slot for the entry this code creates
  unsigned slot;
  BOOL fRecycled = s.lastCode == CODE_MAX;
  if (!fRecycled) {
    slot = ++s.lastCode;
  } else if (!TakeHead(InRecords(t), t, s.qHead, c, &slot)) {
    *prc = ERROR_CRC;
    return;
  }
  Complete(t, s, c, StrWord(&t->ent[c].str), slot, fRecycled);
  *pk = 0;
}

// Careful codes one after another, until the fast loop can take over (the
// dictionary full, at the start of a triple) or the block ends. Until the
// dictionary fills, every code is careful: a small member is decoded here
// whole, with its state handed in and out once rather than for every code.
__attribute__((noinline)) BlockState CarefulStep(DECODERUN* r, BlockState s, int* pk,
                                                 APIRET* prc) {
  do {
    CarefulCode(r, s, pk, prc);
  } while (*pk == 0 && !(s.lastCode == CODE_MAX && !s.fSecond));
  return s;
}

BlockState LoadBlock(const DECODERUN* r) {
  const DECODETABLE* const t = &r->table;
  BlockState s;
  s.p = r->pIn;
  s.pEnd = r->pInEnd;
  s.fSecond = r->fSecondCode;
  s.hold = r->bHold;
  s.pWin = r->pOut;
  s.pOut = s.pWin;
  s.pCur = s.pWin + r->cbOut;
  s.pLimit = s.pWin + r->cbOutLimit;
  s.qHead = t->qHead;
  s.qTail = t->qTail;
  s.lastCode = t->lastCode;
  s.pPending = const_cast<DICTSTRING*>(&t->ent[t->pending].str);
  return s;
}

void StoreBlock(DECODERUN* r, const BlockState& s) {
  DECODETABLE* const t = &r->table;
  r->pIn = s.p;
  r->fSecondCode = s.fSecond;
  r->bHold = (BYTE)s.hold;
  r->pOut = s.pOut;
  r->cbOut = (ULONG)(s.pCur - s.pOut);
  t->lastCode = (USHORT)s.lastCode;
  t->pending = (USHORT)((DICTENTRY*)s.pPending - t->ent);
  t->qHead = s.qHead;
  t->qTail = s.qTail;
}

// Between the two threads of a split block (SPLITPHASE). Each side looks at
// what the other has done as it goes, with plain loads, and hands on with
// plain stores. A side with nothing to do looks again for a while, then says
// it waits and sleeps. Before a side may sleep or block itself (the decoder
// waiting for records, the keeper for room or for input), and when the phase
// ends, it looks, in order, whether the other side sleeps and wakes it: so a
// sleeper is woken at the latest when the other side could wait for it, and
// neither side makes a system call while both run.

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Wakes the other side when it said it sleeps; fOtherWaits follows this
// side's last hand-over in order.
inline void WakeOther(DECODERUN* r, std::atomic<BOOL>& fOtherWaits, BOOL fOtherIsKeeper) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (fOtherWaits.load(std::memory_order_relaxed)) r->pSplit->pfnWake(r, fOtherIsKeeper);
}

// Waits until fnReady() holds; fWaits is this side's flag. 0, or the code of a
// failed hand-off (then fnReady() may not hold).
template <typename F>
APIRET SplitWait(DECODERUN* r, BOOL fKeeper, std::atomic<BOOL>& fWaits, F fnReady) {
  for (int i = 0; i < SPLIT_SPIN; i++) {
    if (fnReady()) return NO_ERROR;
    Pause();
  }
  APIRET rc = NO_ERROR;
  for (;;) {
    fWaits.store(TRUE);
    if (fnReady()) break;
    rc = r->pSplit->pfnSleep(r, fKeeper);
    if (rc) break;
  }
  fWaits.store(FALSE);
  return rc;
}

// The decoder's part of a phase: takes the records, writes their strings,
// hands on full portions, and takes the keeper's state back at its end.
BlockState SplitBlock(DECODERUN* r, BlockState s, APIRET* prc) {
  SPLITPHASE* const sp = r->pSplit;
  DECODETABLE* const t = &r->table;
  const Halves d = InHalves(sp);
  // The halves move apart for the phase, and back at its end.
  for (unsigned e = 0; e <= CODE_MAX; e++) {
    sp->str[e] = t->ent[e].str;
    sp->link[e] = t->ent[e].link;
    sp->up[e] = t->ent[e].link.parent;
  }
  const unsigned iPending = (unsigned)((DICTENTRY*)s.pPending - t->ent);
  s.pPending = &sp->str[iPending];
  auto moveBack = [&] {
    for (unsigned e = 0; e <= CODE_MAX; e++) {
      t->ent[e].str = sp->str[e];
      t->ent[e].link = sp->link[e];
    }
    s.pPending = &t->ent[s.pPending - sp->str].str;
  };
  sp->p = s.p;
  sp->pEnd = s.pEnd;
  sp->fSecond = s.fSecond;
  sp->hold = s.hold;
  sp->qHead = s.qHead;
  sp->qTail = s.qTail;
  sp->rc = NO_ERROR;
  sp->fStop.store(FALSE);
  sp->fOver.store(FALSE);
  ULONG n = sp->cTaken.load(std::memory_order_relaxed);
  ULONG nPut = n;  // records known to be put
  sp->pfnStart(r);
  APIRET rc = NO_ERROR;
  for (;;) {
    if (n == nPut) {
      nPut = sp->cPut.load(std::memory_order_acquire);
      if (n == nPut) {
        // Nothing to take: all of the ring is the keeper's. (The counts the
        // wait looks at are copies, so that the loop's stay in registers.)
        sp->cTaken.store(n);
        WakeOther(r, sp->fKeeperWaits, TRUE);
        ULONG nWait = n, nSeen = n;
        rc = SplitWait(r, FALSE, sp->fDecoderWaits, [sp, nWait, &nSeen] {
          return (nSeen = sp->cPut.load(std::memory_order_acquire)) != nWait;
        });
        if (rc) break;
        nPut = nSeen;
      }
    }
    const ULONG rec = sp->aRec[n % SPLIT_RING];
    const unsigned c = rec & 0xFFFF, slot = rec >> 16;
    n++;
    if (c == CODE_END) {
      // the keeper is done with the phase a moment later
      rc = SplitWait(r, FALSE, sp->fDecoderWaits, [sp] { return sp->fOver.load() != FALSE; });
      break;
    }
    const uint64_t wc = StrWord(d.Str(c));
    if ((ULONG)(s.pLimit - s.pCur) < ((ULONG)(wc >> 32) & 0xFFFF)) {
      // Handing on may wait for the writer: the keeper gets its room first.
      sp->cTaken.store(n - 1);
      WakeOther(r, sp->fKeeperWaits, TRUE);
      rc = Flush(d, r, s);
      if (rc) break;
    }
    WriteString(d, s, c, wc, slot);
    if (n % SPLIT_RETURN == 0) {
      sp->cTaken.store(n, std::memory_order_release);
      if (sp->fKeeperWaits.load(std::memory_order_relaxed)) sp->pfnWake(r, TRUE);
    }
  }
  sp->cTaken.store(n);
  if (rc) {
    // The run ends here: the keeper is stopped before anything of the run is
    // given up. It stops at its next look, or, waiting for room, at once,
    // and says so (or it has ended the phase by itself). A hand-off that
    // failed fails the keeper's waits too, so that it stops, or its thread
    // leaves, without being woken: that is then looked for without sleeping
    // on it.
    sp->fStop.store(TRUE);
    WakeOther(r, sp->fKeeperWaits, TRUE);
    for (;;) {
      auto fDone = [&] { return sp->fOver.load() || sp->fGone.load(); };
      if (fDone()) break;
      if (SplitWait(r, FALSE, sp->fDecoderWaits, fDone)) DosSleep(1);
    }
    // what the keeper put is not taken; the ring starts its next phase after it
    sp->cTaken.store(sp->cPut);
    moveBack();
    *prc = rc;
    return s;
  }
  moveBack();
  s.p = sp->p;
  s.pEnd = sp->pEnd;
  s.fSecond = sp->fSecond;
  s.hold = sp->hold;
  s.qHead = sp->qHead;
  s.qTail = sp->qTail;
  *prc = sp->rc;
  return s;
}

}  // namespace

// The keeper's part of a phase: the codes from the state it was given, each
// with its slot, until a code the careful step has to take, its input fails,
// or the decoder stops it.
__attribute__((target("prfchw"))) void KeepList(DECODERUN* r) {
  SPLITPHASE* const sp = r->pSplit;
  DECODETABLE* const t = &r->table;
  const Halves d = InHalves(sp);
  const BYTE* p = sp->p;
  const BYTE* pEnd = sp->pEnd;
  BOOL fSecond = sp->fSecond;
  unsigned hold = sp->hold;
  ULONG qHead = sp->qHead, qTail = sp->qTail;
  ULONG n = sp->cPut;
  ULONG nRoom = sp->cTaken.load(std::memory_order_acquire) + SPLIT_RING;
  APIRET rc = NO_ERROR;
  BOOL fStopped = FALSE;  // by the decoder: no record ends the phase
  ULONG* const aRec = sp->aRec;
  auto put = [&](ULONG rec) __attribute__((always_inline)) {
    aRec[n % SPLIT_RING] = rec;
    __builtin_prefetch(&aRec[(n + SPLIT_PAGE) % SPLIT_RING], 1);
    n++;
  };
  // Records are handed over a page of the ring at a time, and before the
  // keeper may wait. The decoder then reads a page only once it is whole:
  // reading a page while it is written (its own reads ahead included, which
  // stay inside a page) would pass its lines between the two processors for
  // every record. The keeper asks for the lines of the next page ahead, which
  // the decoder read on the ring's last round.
  auto handOver = [&] { sp->cPut.store(n, std::memory_order_release); };
  ULONG nPage = n / SPLIT_PAGE;
  // One code: FALSE when the careful step has to take it.
  auto keep = [&](unsigned c) __attribute__((always_inline)) -> bool {
    if (c == CODE_END) return false;
    unsigned slot;
    if (!TakeHead(d, t, qHead, c, &slot)) return false;
    KeepLinks(d, t, qTail, c, slot, TRUE);
    put(c | (slot << 16));
    return true;
  };
  for (;;) {
    // Room for a whole batch, which may end one record late (on a triple),
    // and for the record that ends the phase.
    constexpr ULONG cbWant = SPLIT_BATCH + 2;
    if (nRoom - n < cbWant) {
      nRoom = sp->cTaken.load(std::memory_order_acquire) + SPLIT_RING;
      if (nRoom - n < cbWant) {
        handOver();
        WakeOther(r, sp->fDecoderWaits, FALSE);
        ULONG nWait = n, nRoomSeen = nRoom;  // copies: the loop's stay in registers
        rc = SplitWait(r, TRUE, sp->fKeeperWaits, [sp, nWait, &nRoomSeen] {
          nRoomSeen = sp->cTaken.load(std::memory_order_acquire) + SPLIT_RING;
          return nRoomSeen - nWait >= cbWant || sp->fStop.load(std::memory_order_relaxed);
        });
        nRoom = nRoomSeen;
        if (rc || nRoom - n < cbWant) {
          fStopped = TRUE;
          break;
        }
      }
    }
    if (sp->fStop.load(std::memory_order_relaxed)) {
      fStopped = TRUE;
      break;
    }
    if (sp->fDecoderWaits.load(std::memory_order_relaxed)) sp->pfnWake(r, FALSE);
    const ULONG nEnd = n + SPLIT_BATCH;
    while (n < nEnd) {
      if (!fSecond && pEnd - p >= 3) {
        if (!keep(((unsigned)p[0] << 4) | (p[1] >> 4))) goto stop;
        if (!keep(((unsigned)(p[1] & 0x0F) << 8) | p[2])) {
          fSecond = TRUE;
          hold = p[1] & 0x0F;
          p += 2;
          goto stop;
        }
        p += 3;
        continue;
      }
      // one code at a time where a triple is cut by the end of a buffer
      const long cbNeed = fSecond ? 1 : 2;
      if (pEnd - p < cbNeed) {
        handOver();  // the fill may wait for the reader
        WakeOther(r, sp->fDecoderWaits, FALSE);
        r->pIn = p;
        rc = r->pfnFill(r, (ULONG)cbNeed);
        p = r->pIn;
        pEnd = r->pInEnd;
        if (rc) goto stop;
      }
      if (!fSecond) {
        if (!keep(((unsigned)p[0] << 4) | (p[1] >> 4))) goto stop;
        hold = p[1] & 0x0F;
        p += 2;
        fSecond = TRUE;
      } else {
        if (!keep((hold << 8) | p[0])) goto stop;
        p++;
        fSecond = FALSE;
      }
    }
    if (n / SPLIT_PAGE != nPage) {
      nPage = n / SPLIT_PAGE;
      handOver();
    }
  }
stop:
  sp->p = p;
  sp->pEnd = pEnd;
  sp->fSecond = fSecond;
  sp->hold = hold;
  sp->qHead = qHead;
  sp->qTail = qTail;
  sp->rc = rc;
  if (!fStopped) {
    put(CODE_END);  // its state above goes with it
    handOver();
  }
  sp->cPut = n;
  sp->fOver.store(TRUE);
  WakeOther(r, sp->fDecoderWaits, FALSE);
}

// Once the dictionary is full, whole triples are decoded by the fast loop,
// which leaves every rarer case (the end code, a full portion, a code naming
// the head, the input running short) to the careful step, before it has
// changed anything for that code. (prfchw: the prefetch to write; processors
// without it take it for a no-op.)
__attribute__((target("prfchw"))) APIRET DecodeBlock(DECODERUN* r) {
  DECODETABLE* const t = &r->table;
  if (r->fWindow) {  // a block starts a window of its own
    APIRET rc = Claim(r, 0, r->cbOut + r->cbOutLimit + OUTPUT_SLACK);
    if (rc) return rc;
    if (r->cbOut) memmove(r->abWindow, r->pOut, r->cbOut);
    r->pOut = r->abWindow;
  }
  BlockState s = LoadBlock(r);
  APIRET rc = NO_ERROR;

  const BOOL fSplit = r->pSplit && r->fWindow && r->mode == RUN_DATA;
  for (;;) {
    if (fSplit && s.lastCode == CODE_MAX && !s.fSecond) {
      s = SplitBlock(r, s, &rc);
      if (rc) break;
    } else if (s.lastCode == CODE_MAX && !s.fSecond) {
      auto fast = [&](unsigned c) __attribute__((always_inline)) -> bool {
        if (c == CODE_END) return false;
        const uint64_t wc = StrWord(&t->ent[c].str);
        if ((ULONG)(s.pLimit - s.pCur) < ((ULONG)(wc >> 32) & 0xFFFF)) return false;
        unsigned slot;
        if (!TakeHead(InRecords(t), t, s.qHead, c, &slot)) return false;
        Complete(t, s, c, wc, slot, TRUE);
        return true;
      };
      while (s.pEnd - s.p >= 3) {
        const BYTE* const p = s.p;
        if (!fast(((unsigned)p[0] << 4) | (p[1] >> 4))) break;
        if (!fast(((unsigned)(p[1] & 0x0F) << 8) | p[2])) {
          s.fSecond = TRUE;
          s.hold = p[1] & 0x0F;
          s.p = p + 2;
          break;
        }
        s.p = p + 3;
      }
    }
    int k;
    s = CarefulStep(r, s, &k, &rc);
    if (k) break;
  }

  StoreBlock(r, s);
  return rc;
}
