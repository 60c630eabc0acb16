// A block's codes on two threads once the dictionary is full. The list thread
// reads the codes and works the recycling list: it chooses every code's slot
// (step 1), and counts the children and keeps the list (steps 5 and 6). It
// hands each code and its slot on through a ring to the decoding thread,
// which writes the strings (steps 2 to 4) and the new entries' strings, and
// hands on the output. Each thread writes only its own half of the table
// (links and queue; strings and stringParent), so the list thread may run up
// to a ring ahead. The list's work is the longer half of a code, and the
// string's runs beside it.
//
// The list thread owns the input from the block's hand-over (hevWork) until
// it has put its last item in the ring (the end code, or a stop), and the
// decoding thread everything else.
#include <atomic>
#include <new>

#include "steps.h"

using decode::BlockState;
using decode::ListStep;
using decode::TakeHead;

namespace {

constexpr ULONG RING = 4096;   // items: code | slot << 12
constexpr ULONG BATCH = 64;    // items made visible at a time
constexpr ULONG ITEM_END = 0;  // the end code
constexpr ULONG ITEM_STOP = 0xFFFFFFFFu;  // the list thread stopped (rc)
static_assert((RING & (RING - 1)) == 0 && RING % BATCH == 0);

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

struct _LISTTHREAD {
  DECODERUN* r;
  HEV hevWork;              // a block's list half to do (or fQuit)
  std::atomic<BOOL> fQuit;
  std::atomic<BOOL> fAbort; // the decoding thread stopped: no more items wanted

  // The block: where the list half starts, and (after its last item) where it
  // ended.
  const BYTE* p;
  const BYTE* pEnd;
  BOOL fSecond;
  unsigned hold;
  ULONG qHead, qTail;
  APIRET rc;                // with ITEM_STOP

  alignas(64) std::atomic<ULONG> cWritten;  // items put in the ring so far
  alignas(64) std::atomic<ULONG> cRead;     // items taken from it so far
  alignas(64) ULONG aItems[RING];
};

namespace {

// Waits (spinning, then yielding) until pred holds or the other side gave up.
template <typename Pred>
void SpinUntil(Pred pred) {
  for (unsigned n = 0; !pred(); n++) {
    if (n < 2000)
      Pause();
    else
      DosSleep(0);
  }
}

// The list thread's work on one block.
void ListHalf(LISTTHREAD* v) {
  DECODERUN* const r = v->r;
  DECODETABLE* const t = &r->table;
  const BYTE* p = v->p;
  const BYTE* pEnd = v->pEnd;
  BOOL fSecond = FALSE;
  unsigned hold = 0;
  ULONG qHead = v->qHead, qTail = v->qTail;
  ULONG w = v->cWritten.load(std::memory_order_relaxed);
  ULONG wLimit = w;  // the ring has room up to here
  ULONG final = ITEM_STOP;
  APIRET rc = NO_ERROR;

  // One code: FALSE when the block ends here (final set).
  auto code = [&](unsigned c) __attribute__((always_inline)) -> bool {
    if (c == CODE_END) {
      final = ITEM_END;
      return false;
    }
    unsigned slot;
    if (!TakeHead(t, qHead, c, &slot)) {
      rc = ERROR_CRC;
      return false;
    }
    ListStep(t, c, slot, TRUE, qTail);
    v->aItems[w++ % RING] = c | slot << 12;
    return true;
  };

  for (;;) {
    // A batch at a time: room for it, then the codes.
    if (wLimit - w < BATCH) {
      v->cWritten.store(w, std::memory_order_release);
      SpinUntil([&] {
        wLimit = v->cRead.load(std::memory_order_acquire) + RING;
        return wLimit - w >= BATCH || v->fAbort.load(std::memory_order_relaxed);
      });
      if (v->fAbort.load(std::memory_order_relaxed)) break;
    }
    const ULONG wBatch = w + BATCH;
    if (!fSecond) {
      while (w + 2 <= wBatch && pEnd - p >= 3) {
        if (!code(((unsigned)p[0] << 4) | (p[1] >> 4))) {
          p += 2;
          fSecond = TRUE;
          hold = p[-1] & 0x0F;
          goto done;
        }
        if (!code(((unsigned)(p[1] & 0x0F) << 8) | p[2])) {
          p += 3;
          goto done;
        }
        p += 3;
      }
    }
    // The codes of a triple that the input has not in full, one at a time.
    while (w < wBatch && (fSecond || pEnd - p < 3)) {
      unsigned c;
      ULONG cbNeed = fSecond ? 1 : 2;
      if ((ULONG)(pEnd - p) < cbNeed) {
        r->pIn = p;
        rc = r->pfnFill(r, cbNeed);
        p = r->pIn;
        pEnd = r->pInEnd;
        if (rc) goto done;
      }
      if (!fSecond) {
        c = ((unsigned)p[0] << 4) | (p[1] >> 4);
        hold = p[1] & 0x0F;
        p += 2;
        fSecond = TRUE;
      } else {
        c = (hold << 8) | p[0];
        p++;
        fSecond = FALSE;
      }
      if (!code(c)) goto done;
    }
    v->cWritten.store(w, std::memory_order_release);
  }
done:
  v->p = p;
  v->pEnd = pEnd;
  v->fSecond = fSecond;
  v->hold = hold;
  v->qHead = qHead;
  v->qTail = qTail;
  v->rc = rc;
  // The last item. The decoding thread reads on until it comes, even when it
  // has stopped (fAbort), so room for it always comes too.
  if (wLimit == w)
    SpinUntil([&] { return v->cRead.load(std::memory_order_acquire) + RING != w; });
  v->aItems[w++ % RING] = final;
  v->cWritten.store(w, std::memory_order_release);
}

}  // namespace

LISTTHREAD* CreateListThread(DECODERUN* r) {
  LISTTHREAD* v = new (std::nothrow) LISTTHREAD();
  if (!v) return nullptr;
  v->r = r;
  if (DosCreateEventSem(nullptr, &v->hevWork, 0, FALSE)) {
    delete v;
    return nullptr;
  }
  return v;
}

void DestroyListThread(LISTTHREAD* v) {
  if (!v) return;
  DosCloseEventSem(v->hevWork);
  delete v;
}

void ListThreadMain(LISTTHREAD* v) {
  for (;;) {
    while (DosWaitEventSem(v->hevWork, SEM_INDEFINITE_WAIT) == ERROR_INTERRUPT) {
    }
    ULONG cPosts;
    DosResetEventSem(v->hevWork, &cPosts);
    if (v->fQuit) return;
    ListHalf(v);
  }
}

void EndListThread(LISTTHREAD* v) {
  v->fQuit = TRUE;
  DosPostEventSem(v->hevWork);
}

namespace decode {

// The rest of the block on two threads, from a triple's start with the
// dictionary full. As CarefulStep: 1 at the end code, 2 when the run must stop.
int SplitBlock(DECODERUN* r, BlockState& s, APIRET* prc) {
  LISTTHREAD* const v = r->pList;
  DECODETABLE* const t = &r->table;
  v->p = s.p;
  v->pEnd = s.pEnd;
  v->qHead = s.qHead;
  v->qTail = s.qTail;
  v->fAbort = FALSE;
  DosPostEventSem(v->hevWork);

  ULONG rd = v->cRead.load(std::memory_order_relaxed);
  ULONG avail = rd;
  BYTE* pCur = s.pCur;
  BYTE* pLimit = s.pLimit;
  const BYTE* pWin = s.pWin;
  DICTSTRING* pPending = s.pPending;
  int k;
  for (;;) {
    if (rd == avail) {
      v->cRead.store(rd, std::memory_order_release);
      SpinUntil([&] { return (avail = v->cWritten.load(std::memory_order_acquire)) != rd; });
    }
    const ULONG item = v->aItems[rd++ % RING];
    if (item == ITEM_END || item == ITEM_STOP) {
      k = item == ITEM_END ? 1 : 2;
      if (item == ITEM_STOP) *prc = v->rc;
      break;
    }
    const unsigned c = item & 0xFFF, slot = item >> 12;
    uint64_t wc = StrWord(&t->str[c]);
    if (__builtin_expect((ULONG)(pLimit - pCur) < ((ULONG)(wc >> 32) & 0xFFFF), 0)) {
      APIRET rc = ERROR_CRC;  // in EA mode: a list longer than one call takes
      if (r->mode != RUN_EA) {
        s.pCur = pCur;
        rc = Flush(r, s);
        pCur = s.pCur;
        pLimit = s.pLimit;
        pWin = s.pWin;
        wc = StrWord(&t->str[c]);  // the window may have moved on
      }
      if (rc) {
        // The list thread stops at its next batch; its last item ends it.
        *prc = rc;
        v->fAbort = TRUE;
        for (;;) {
          if (rd == avail) {
            v->cRead.store(rd, std::memory_order_release);
            SpinUntil([&] { return (avail = v->cWritten.load(std::memory_order_acquire)) != rd; });
          }
          const ULONG last = v->aItems[rd++ % RING];
          if (last == ITEM_END || last == ITEM_STOP) break;
        }
        k = 2;
        break;
      }
    }
    pCur = StringStep(t, c, wc, slot, pCur, pWin, pPending);
  }
  v->cRead.store(rd, std::memory_order_release);
  s.pCur = pCur;
  s.pPending = pPending;
  s.p = v->p;
  s.pEnd = v->pEnd;
  s.fSecond = v->fSecond;
  s.hold = v->hold;
  s.qHead = v->qHead;
  s.qTail = v->qTail;
  return k;
}

}  // namespace decode
