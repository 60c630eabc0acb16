// Decoding ahead. Every block of a packed file starts from a reset
// dictionary, so a block decodes to the same bytes wherever the decoding
// starts, and a member's header is reachable at the previous member's
// next_file_offset. Worker threads follow those links and decode the members
// after the current one, each into an output ring of its own, while the run
// itself, the ordered side, goes on as a single-thread run: it reads the
// padding and headers between blocks, creates, writes, finishes and counts
// every target in member order, and for each block it is about to decode
// looks whether a worker has decoded that block already.
//
// The ordered side stays the reference. It takes a worker's block only when
// the worker started that block at exactly the source position where the
// ordered side stands and in the same mode (data or EA); it then writes the
// worker's bytes and moves its input to where the worker's block ended. In
// every other case (a link that leads elsewhere than the stream goes, a worker
// that failed or is gone, a hand-off the system refused) it stops the workers
// and decodes the block, and everything after it, itself. A worker's failure
// is never shown: the ordered side decodes that block itself and meets the
// failure, if it is one of the data, where the run without workers meets it.
// A worker that failed inside a block whose first bytes were written already
// is decoded again with those bytes dropped.
//
// Memory: a worker holds AHEAD_WORKER_BYTES whatever the members; a worker
// whose ring is full waits until the ordered side has written from it.
//
// Hand-offs: each worker's ring and its block records have one writer (the
// worker) and one reader (the ordered side), with counters that only grow.
// A thread that finds nothing to do resets its event semaphore, looks again,
// and only then waits, so a post between its look and its wait is not lost.
// Every wait looks at the cancel flag at least every WAIT_CHECK_MS.
#include "ahead.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "filerun.h"

namespace {

constexpr int BLOCK_RECORDS = 64;  // a worker's records not yet taken
constexpr ULONG CLAIMS = 64;       // members claimed ahead of the ordered side
// A worker that finds CLAIMS members claimed sleeps until the ordered side
// has begun CLAIM_BATCH of them, and the ordered side posts only then: with
// small members the workers would otherwise be woken, all of them, for every
// member begun, and the waking is paid for on the ordered side.
constexpr ULONG CLAIM_BATCH = 16;
static_assert(CLAIM_BATCH > 0 && CLAIM_BATCH < CLAIMS);
constexpr ULONG WAIT_CHECK_MS = 100;
// A worker's own code for "told to stop"; never reaches the user.
constexpr APIRET RC_CANCELLED = ERROR_INTERRUPT;

// One block a worker decodes: where it starts and in which mode, and once
// fDone, where it ended, how far its bytes reach in the ring and how the
// decoding ended.
struct BLOCKRECORD {
  ULONG ulMember;  // claim number of its member
  ULONG ulStart;   // source position of its first byte
  int mode;
  ULONG ulEnd;         // source position after its end code
  uint64_t cbRingEnd;  // the ring's put counter after its last byte
  APIRET rc;
  std::atomic<BOOL> fDone;
};

struct AHEADPOOL;

struct WORKER {
  AHEADPOOL* pool;
  int index;
  ULONG iSlot;  // in g_aSlots
  TID tid;
  HEV hevData;   // posted by the worker: bytes, a record, a record done, or its end
  HEV hevSpace;  // posted by the ordered side: ring bytes or a record slot taken
  BYTE* pbRing;
  std::atomic<uint64_t> cbPut, cbTaken;
  BLOCKRECORD recs[BLOCK_RECORDS];
  std::atomic<ULONG> cRecPut, cRecTaken;
  std::atomic<BOOL> fEnded;
  // Set as the worker's last touch of its own and the pool's memory: what
  // the pool waits for when the system cannot wait for the thread.
  std::atomic<BOOL> fGone;

  // The worker's own: its source handle, its run and its input.
  HFILE hf;
  DECODERUN* r;
  FILEINPUT in;
};

struct AHEADPOOL {
  PCSZ pszSource;
  ULONG ulRunBase;  // source position of the run's first compressed byte
  // The first member of the run, which the ordered side starts with.
  ULONG ulFirstStart;
  int modeFirst;
  USHORT verFirst;
  ULONG eaFirst, sizeFirst, nextFirst;

  HMTX hmtxClaim;    // claiming: the frontier and the claim table
  ULONG ulFrontier;  // header of the next member to claim; 0 = none
  int aiClaim[CLAIMS];  // claim n was taken by worker aiClaim[n % CLAIMS]
  std::atomic<ULONG> cClaimed;
  std::atomic<ULONG> cReached;  // members the ordered side has begun
  std::atomic<BOOL> fNoMoreClaims;  // the links ended, a lock failed, or the pool stopped
  HEV hevClaim;    // a claim, the end of claiming, or a worker's end
  HEV hevReached;  // the ordered side has begun a member

  std::atomic<BOOL> fCancel;
  std::atomic<int> cAlive;
  int cWorkers;
  WORKER* aw[AHEAD_MAX_WORKERS];
  std::atomic<ULONG> cbAllocated;
};

// The ordered side's state beside its run.
struct ORDERED {
  AHEADPOOL* pool;  // nullptr once the workers are stopped
  FILEINPUT in;
  ULONG ulMember;   // the member being decoded (claim number)
  int iWorker;      // the worker that has it, -1 before it is known
  ULONG cbDiscard;  // bytes of the block written already from a worker
  AHEADSTATS stats;
};

AHEADSTATS g_stats;  // of the runs on the command's thread, one after another

// The platform passes a thread one 32-bit word: a worker is passed as its
// slot in this table.
constexpr ULONG WORKER_SLOTS = 64;
std::atomic<WORKER*> g_aSlots[WORKER_SLOTS];

BOOL TakeSlot(WORKER* w, ULONG* piSlot) {
  for (ULONG i = 0; i < WORKER_SLOTS; i++) {
    WORKER* pNone = nullptr;
    if (g_aSlots[i].compare_exchange_strong(pNone, w)) {
      *piSlot = i;
      return TRUE;
    }
  }
  return FALSE;
}

// Waits until fnReady, the pool is cancelled (RC_CANCELLED) or a hand-off fails.
template <typename F>
APIRET WaitFor(AHEADPOOL* pool, HEV hev, F fnReady) {
  for (;;) {
    if (fnReady()) return NO_ERROR;
    if (pool->fCancel) return RC_CANCELLED;
    ULONG cPosts = 0;
    APIRET rc = DosResetEventSem(hev, &cPosts);
    if (rc != NO_ERROR && rc != ERROR_ALREADY_RESET) return rc;
    if (fnReady()) return NO_ERROR;
    rc = DosWaitEventSem(hev, WAIT_CHECK_MS);
    if (rc != NO_ERROR && rc != ERROR_TIMEOUT && rc != ERROR_INTERRUPT) return rc;
  }
}

// A post that fails is left to the waiter's time-out: every wait looks again
// at least every WAIT_CHECK_MS.
void Post(HEV hev) { DosPostEventSem(hev); }

// ---- the worker ----

APIRET WorkerFill(DECODERUN* r, ULONG cbNeed) {
  WORKER* w = (WORKER*)r->pVariant;
  if ((ULONG)(r->pInEnd - r->pIn) >= cbNeed) return NO_ERROR;
  if (w->pool->fCancel) return RC_CANCELLED;
  return FillFromFile(r, w->hf, &w->in, cbNeed);
}

// Appends to the ring, waiting for room as the ordered side writes from it.
APIRET PushBytes(WORKER* w, const BYTE* pb, ULONG cb) {
  while (cb) {
    uint64_t cbPut = w->cbPut.load(std::memory_order_relaxed);
    APIRET rc = WaitFor(w->pool, w->hevSpace, [&] {
      return cbPut - w->cbTaken.load(std::memory_order_acquire) < AHEAD_RING_BYTES;
    });
    if (rc) return rc;
    ULONG cbRoom = AHEAD_RING_BYTES - (ULONG)(cbPut - w->cbTaken.load(std::memory_order_acquire));
    ULONG ulAt = (ULONG)(cbPut % AHEAD_RING_BYTES);
    ULONG cbNow = cb;
    if (cbNow > cbRoom) cbNow = cbRoom;
    if (cbNow > AHEAD_RING_BYTES - ulAt) cbNow = AHEAD_RING_BYTES - ulAt;
    memcpy(w->pbRing + ulAt, pb, cbNow);
    w->cbPut.store(cbPut + cbNow, std::memory_order_release);
    Post(w->hevData);
    pb += cbNow;
    cb -= cbNow;
  }
  return NO_ERROR;
}

APIRET WorkerFlush(DECODERUN* r) {
  WORKER* w = (WORKER*)r->pVariant;
  APIRET rc = PushBytes(w, r->pOut, r->cbOut);
  r->cbOut = 0;
  r->cbOutLimit = OUTPUT_PORTION;
  return rc;
}

ULONG RunPosition(const DECODERUN* r) { return r->ulInEndPos - (ULONG)(r->pInEnd - r->pIn); }

// The claim lock. A lock the system refuses, to take or to give back, ends
// the claims: no thread may wait for a lock that another cannot give back.
BOOL LockClaims(AHEADPOOL* pool) {
  for (;;) {
    if (pool->fNoMoreClaims || pool->fCancel) return FALSE;
    APIRET rc = DosRequestMutexSem(pool->hmtxClaim, WAIT_CHECK_MS);
    if (rc == NO_ERROR) return TRUE;
    if (rc != ERROR_TIMEOUT && rc != ERROR_INTERRUPT) break;
  }
  pool->fNoMoreClaims = TRUE;
  Post(pool->hevClaim);
  return FALSE;
}

void UnlockClaims(AHEADPOOL* pool) {
  if (DosReleaseMutexSem(pool->hmtxClaim) == NO_ERROR) return;
  pool->fNoMoreClaims = TRUE;
  Post(pool->hevClaim);
}

// The next member for worker w: the run's first, or the one at the frontier,
// whose header the worker reads through its own handle. FALSE when there is
// none (the links end, lead backwards or to no version 2.0 header; the pool
// is cancelled).
BOOL ClaimMember(WORKER* w, ULONG* pulMember) {
  AHEADPOOL* pool = w->pool;
  for (;;) {
    // Not more than CLAIMS members ahead of the ordered side.
    if (pool->cClaimed - pool->cReached >= CLAIMS) {
      APIRET rc = WaitFor(pool, pool->hevReached, [&] {
        return pool->fNoMoreClaims || pool->cClaimed - pool->cReached <= CLAIMS - CLAIM_BATCH;
      });
      if (rc) return FALSE;
    }
    if (pool->fNoMoreClaims) return FALSE;
    if (!LockClaims(pool)) return FALSE;
    ULONG n = pool->cClaimed;
    if (n - pool->cReached >= CLAIMS) {  // another worker claimed meanwhile
      UnlockClaims(pool);
      continue;
    }
    BOOL fClaimed = FALSE;
    if (n == 0) {
      w->r->ver = pool->verFirst;
      w->r->ea_offset = pool->eaFirst;
      w->r->file_size = pool->sizeFirst;
      w->r->next_file_offset = pool->nextFirst;
      w->r->mode = pool->modeFirst;
      w->r->ulInEndPos = pool->ulFirstStart - pool->ulRunBase;
      pool->ulFrontier = pool->nextFirst;
      fClaimed = TRUE;
    } else if (pool->ulFrontier != 0) {
      ULONG ulAt = pool->ulFrontier, ulPos = 0;
      MEMBERHEADER h;
      USHORT usKind = 0;
      ULONG ulHeaderLen = 0;
      pool->ulFrontier = 0;
      if (DosSetFilePtr(w->hf, (LONG)ulAt, FILE_BEGIN, &ulPos) == NO_ERROR &&
          ReadMemberHeader(w->hf, &h, &usKind, &ulHeaderLen) == 0 && usKind == KIND_PACKED &&
          h.ver == PACK_VER_20 && h.filename_length % 2 == 0) {
        // Inside a run a header's name is taken in words: an odd length is
        // not what the run would read, and ends the claims.
        TakeMemberFields(w->r, &h);
        w->r->mode = h.file_size == 0 ? RUN_EA : RUN_DATA;
        w->r->ulInEndPos = ulAt + ulHeaderLen - pool->ulRunBase;
        if (h.next_file_offset > ulAt) pool->ulFrontier = h.next_file_offset;
        fClaimed = TRUE;
      }
    }
    if (fClaimed) {
      pool->aiClaim[n % CLAIMS] = w->index;
      pool->cClaimed = n + 1;
      *pulMember = n;
    } else {
      pool->fNoMoreClaims = TRUE;
    }
    UnlockClaims(pool);
    Post(pool->hevClaim);
    return fClaimed;
  }
}

// Decodes the blocks of one member as the run would, each into the ring
// under a record of its own, until the member's last block (by the run's own
// rules) or a block that failed. FALSE when the worker has to stop.
BOOL DecodeMember(WORKER* w, ULONG ulMember) {
  AHEADPOOL* pool = w->pool;
  DECODERUN* r = w->r;
  ULONG ulPos = 0;
  ULONG ulStart = pool->ulRunBase + r->ulInEndPos;
  ResetFileInput(r, &w->in);
  if (DosSetFilePtr(w->hf, (LONG)ulStart, FILE_BEGIN, &ulPos) != NO_ERROR) return FALSE;
  for (;;) {
    ULONG iRec = w->cRecPut.load(std::memory_order_relaxed);
    if (WaitFor(pool, w->hevSpace, [&] {
          return iRec - w->cRecTaken.load(std::memory_order_acquire) < (ULONG)BLOCK_RECORDS;
        }))
      return FALSE;
    BLOCKRECORD* rec = &w->recs[iRec % BLOCK_RECORDS];
    rec->ulMember = ulMember;
    rec->ulStart = pool->ulRunBase + RunPosition(r);
    rec->mode = r->mode;
    rec->fDone.store(FALSE, std::memory_order_relaxed);
    w->cRecPut.store(iRec + 1, std::memory_order_release);
    Post(w->hevData);

    ResetDecodeTable(&r->table);
    r->fSecondCode = FALSE;
    r->cbBlockOut = 0;
    r->pOut = r->abWindow;
    r->cbOut = 0;
    r->cbOutLimit = r->mode == RUN_EA ? EA_BLOCK_MAX : OUTPUT_PORTION;
    APIRET rc = DecodeBlock(r);
    ULONG cbBlock = r->cbBlockOut + r->cbOut;
    if (!rc) rc = PushBytes(w, r->pOut, r->cbOut);
    r->cbOut = 0;
    rec->ulEnd = pool->ulRunBase + RunPosition(r);
    rec->cbRingEnd = w->cbPut.load(std::memory_order_relaxed);
    rec->rc = rc;
    rec->fDone.store(TRUE, std::memory_order_release);
    Post(w->hevData);
    if (rc) return FALSE;

    // The run's own decisions after a block (RunBlocks); a data block of
    // another length than the header's ends the run there.
    if (r->mode == RUN_DATA && cbBlock != r->file_size) return FALSE;
    if (r->next_file_offset == 0 && (r->ea_offset == 0 || r->mode == RUN_EA)) return TRUE;
    if (SkipPadding(r) != NO_ERROR) return FALSE;
    if (AtMemberHeader(r)) return TRUE;
    r->mode = RUN_EA;
  }
}

void WorkerThread(ULONG ulSlot) {
  WORKER* w = g_aSlots[ulSlot].load();
  AHEADPOOL* pool = w->pool;
  ULONG ulAction = 0;
  if (DosOpen(pool->pszSource, &w->hf, &ulAction, 0, FILE_NORMAL,
              OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
              OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, nullptr) == NO_ERROR) {
    w->r = NewDecodeRun();
    if (w->r) {
      w->r->pVariant = w;
      w->r->fWindow = TRUE;
      w->r->pfnFill = WorkerFill;
      w->r->pfnFlush = WorkerFlush;
      ULONG ulMember = 0;
      while (ClaimMember(w, &ulMember) && DecodeMember(w, ulMember)) {
      }
      delete w->r;
      w->r = nullptr;
    }
    CloseFile(w->hf);
  }
  w->fEnded = TRUE;
  pool->cAlive--;
  Post(w->hevData);
  Post(pool->hevClaim);
  w->fGone.store(TRUE, std::memory_order_release);
}

// ---- the pool ----

void StopPool(AHEADPOOL* pool) {
  pool->fCancel = TRUE;
  pool->fNoMoreClaims = TRUE;
  Post(pool->hevReached);
  for (int i = 0; i < pool->cWorkers; i++) Post(pool->aw[i]->hevSpace);
}

void FreePool(AHEADPOOL* pool) {
  StopPool(pool);
  for (int i = 0; i < pool->cWorkers; i++) {
    WORKER* w = pool->aw[i];
    // A worker that is told to stop ends within a wait's check; its memory
    // goes only once it has let go of it, even when the wait is refused.
    if (DosWaitThread(&w->tid, DCWW_WAIT) != NO_ERROR)
      while (!w->fGone.load(std::memory_order_acquire)) DosSleep(1);
    DosCloseEventSem(w->hevData);
    DosCloseEventSem(w->hevSpace);
    free(w->pbRing);
    g_aSlots[w->iSlot].store(nullptr);
    delete w;
  }
  DosCloseEventSem(pool->hevClaim);
  DosCloseEventSem(pool->hevReached);
  DosCloseMutexSem(pool->hmtxClaim);
  delete pool;
}

// Starts the workers; nullptr when not even one of them could be started.
AHEADPOOL* StartPool(DECODERUN* r, ULONG ulRunBase, ULONG cWorkers) {
  AHEADPOOL* pool = new (std::nothrow) AHEADPOOL();
  if (!pool) return nullptr;
  pool->pszSource = r->pJob->pszSource;
  pool->ulRunBase = ulRunBase;
  pool->ulFirstStart = ulRunBase;
  pool->modeFirst = r->mode;
  pool->verFirst = r->ver;
  pool->eaFirst = r->ea_offset;
  pool->sizeFirst = r->file_size;
  pool->nextFirst = r->next_file_offset;
  if (DosCreateMutexSem(nullptr, &pool->hmtxClaim, 0, FALSE) != NO_ERROR) {
    delete pool;
    return nullptr;
  }
  if (DosCreateEventSem(nullptr, &pool->hevClaim, 0, FALSE) != NO_ERROR ||
      DosCreateEventSem(nullptr, &pool->hevReached, 0, FALSE) != NO_ERROR) {
    if (pool->hevClaim) DosCloseEventSem(pool->hevClaim);
    DosCloseMutexSem(pool->hmtxClaim);
    delete pool;
    return nullptr;
  }
  if (cWorkers > AHEAD_MAX_WORKERS) cWorkers = AHEAD_MAX_WORKERS;
  for (ULONG i = 0; i < cWorkers; i++) {
    WORKER* w = new (std::nothrow) WORKER();
    if (!w) break;
    w->pool = pool;
    w->index = pool->cWorkers;
    w->pbRing = (BYTE*)malloc(AHEAD_RING_BYTES);
    BOOL fSems = DosCreateEventSem(nullptr, &w->hevData, 0, FALSE) == NO_ERROR;
    fSems = fSems && DosCreateEventSem(nullptr, &w->hevSpace, 0, FALSE) == NO_ERROR;
    BOOL fSlot = fSems && w->pbRing && TakeSlot(w, &w->iSlot);
    pool->cAlive++;
    if (!fSlot ||
        DosCreateThread(&w->tid, WorkerThread, w->iSlot, CREATE_READY, 65536) != NO_ERROR) {
      pool->cAlive--;
      if (fSlot) g_aSlots[w->iSlot].store(nullptr);
      if (w->hevData) DosCloseEventSem(w->hevData);
      if (w->hevSpace) DosCloseEventSem(w->hevSpace);
      free(w->pbRing);
      delete w;
      break;
    }
    pool->cbAllocated += (ULONG)(AHEAD_RING_BYTES + sizeof(WORKER) + sizeof(DECODERUN));
    pool->aw[pool->cWorkers++] = w;
  }
  if (pool->cWorkers == 0) {
    FreePool(pool);
    return nullptr;
  }
  return pool;
}

// ---- the ordered side ----

APIRET OrderedFill(DECODERUN* r, ULONG cbNeed) {
  return FillFromFile(r, r->pJob->hfSource, &((ORDERED*)r->pVariant)->in, cbNeed);
}

// Hands on the portion, but for the bytes a worker's block has written already.
APIRET OrderedHandOn(DECODERUN* r) {
  ORDERED* v = (ORDERED*)r->pVariant;
  ULONG cbSkip = v->cbDiscard < r->cbOut ? v->cbDiscard : r->cbOut;
  v->cbDiscard -= cbSkip;
  APIRET rc = HandOnOutput(r, r->mode, r->pOut + cbSkip, r->cbOut - cbSkip);
  r->cbOut = 0;
  return rc;
}

APIRET OrderedFlush(DECODERUN* r) { return OrderedHandOn(r); }

APIRET OrderedEndBlock(DECODERUN* r, BOOL) { return OrderedHandOn(r); }

APIRET OrderedSwitch(DECODERUN* r, BOOL fNewMember) {
  if (fNewMember)
    if (APIRET rc = FinishTarget(&r->tgt, &r->pJob->cUnpacked)) return rc;
  r->cbOutLimit = r->mode == RUN_EA ? EA_BLOCK_MAX : OUTPUT_PORTION;
  return NO_ERROR;
}

USHORT OrderedNewMember(DECODERUN* r, PMEMBERHEADER pHeader, ULONG ulHeaderLen) {
  ORDERED* v = (ORDERED*)r->pVariant;
  USHORT usLevel = JobNewMember(r, pHeader, ulHeaderLen);
  if (!usLevel) {
    v->ulMember++;
    v->iWorker = -1;
  }
  return usLevel;
}

void StopWorkers(ORDERED* v) {
  if (v->pool) StopPool(v->pool);
  v->pool = nullptr;
}

// The worker that has the current member, or nullptr (the workers stopped).
WORKER* CurrentWorker(ORDERED* v) {
  AHEADPOOL* pool = v->pool;
  if (v->iWorker < 0) {
    ULONG n = v->ulMember;
    if (WaitFor(pool, pool->hevClaim,
                [&] { return pool->cClaimed > n || pool->fNoMoreClaims || pool->cAlive == 0; }) ||
        pool->cClaimed <= n)
      return nullptr;
    v->iWorker = pool->aiClaim[n % CLAIMS];
    pool->cReached = n + 1;
    // What a worker that found the claims full waits for (ClaimMember); a
    // member claimed meanwhile only makes the post one too many.
    if (pool->cClaimed - (n + 1) <= CLAIMS - CLAIM_BATCH) Post(pool->hevReached);
  }
  return pool->aw[v->iWorker];
}

// Writes the worker's bytes of a data block as they come; *pcbDone says how
// many were written. 0 with the record done, or why not.
APIRET TakeDataBytes(DECODERUN* r, WORKER* w, BLOCKRECORD* rec, ULONG* pcbDone, BOOL* pfUsable) {
  AHEADPOOL* pool = w->pool;
  *pfUsable = FALSE;
  for (;;) {
    // In this order: bytes put while the record was not yet done are its own.
    BOOL fEnded = w->fEnded.load();
    uint64_t cbPut = w->cbPut.load();
    BOOL fDone = rec->fDone.load();
    uint64_t cbTaken = w->cbTaken.load(std::memory_order_relaxed);
    uint64_t cbEnd = fDone ? rec->cbRingEnd : cbPut;
    if (cbEnd > cbTaken) {
      ULONG ulAt = (ULONG)(cbTaken % AHEAD_RING_BYTES);
      ULONG cb = (ULONG)(cbEnd - cbTaken);
      if (cb > AHEAD_RING_BYTES - ulAt) cb = AHEAD_RING_BYTES - ulAt;
      r->cbBlockOut += cb;
      APIRET rc = HandOnOutput(r, RUN_DATA, w->pbRing + ulAt, cb);
      w->cbTaken.store(cbTaken + cb, std::memory_order_release);
      Post(w->hevSpace);
      *pcbDone += cb;
      if (rc) {
        *pfUsable = TRUE;  // the target's failure, as the run's own would be
        return rc;
      }
      continue;
    }
    if (fDone) {
      *pfUsable = rec->rc == NO_ERROR;
      return NO_ERROR;
    }
    if (fEnded) return NO_ERROR;  // gone inside the block
    if (WaitFor(pool, w->hevData, [&] {
          return rec->fDone.load() || w->fEnded.load() || w->cbPut.load() > w->cbTaken.load();
        }))
      return NO_ERROR;  // not usable: the ordered side decodes the rest itself
  }
}

// The EA block of a worker, whole, into the run's portion for pfnEndBlock.
BOOL TakeEaBytes(DECODERUN* r, WORKER* w, BLOCKRECORD* rec) {
  if (WaitFor(w->pool, w->hevData, [&] { return rec->fDone.load() || w->fEnded.load(); }) ||
      !rec->fDone.load() || rec->rc != NO_ERROR)
    return FALSE;
  uint64_t cbTaken = w->cbTaken.load(std::memory_order_relaxed);
  uint64_t cb = rec->cbRingEnd - cbTaken;
  if (cb > EA_BLOCK_MAX) return FALSE;
  for (ULONG i = 0; i < (ULONG)cb;) {
    ULONG ulAt = (ULONG)((cbTaken + i) % AHEAD_RING_BYTES);
    ULONG cbNow = (ULONG)cb - i;
    if (cbNow > AHEAD_RING_BYTES - ulAt) cbNow = AHEAD_RING_BYTES - ulAt;
    memcpy(r->abWindow + i, w->pbRing + ulAt, cbNow);
    i += cbNow;
  }
  w->cbTaken.store(rec->cbRingEnd, std::memory_order_release);
  Post(w->hevSpace);
  r->pOut = r->abWindow;
  r->cbOut = (ULONG)cb;
  r->cbBlockOut = 0;
  return TRUE;
}

// Moves the run's input on to where a worker's block ended (a source
// position): within what was read already, or by a seek.
APIRET SeekInput(DECODERUN* r, ULONG ulRunBase, ULONG ulTo) {
  ORDERED* v = (ORDERED*)r->pVariant;
  ULONG ulToRun = ulTo - ulRunBase;
  if (ulToRun >= RunPosition(r) && ulToRun <= r->ulInEndPos) {
    r->pIn = r->pInEnd - (r->ulInEndPos - ulToRun);
    return NO_ERROR;
  }
  ULONG ulPos = 0;
  APIRET rc = DosSetFilePtr(r->pJob->hfSource, (LONG)ulTo, FILE_BEGIN, &ulPos);
  if (rc) return rc;
  ResetFileInput(r, &v->in);
  r->ulInEndPos = ulToRun;
  return NO_ERROR;
}

// pfnDecodeBlock: the block from the worker that decoded it, or decoded here.
APIRET OrderedDecodeBlock(DECODERUN* r) {
  ORDERED* v = (ORDERED*)r->pVariant;
  AHEADPOOL* pool = v->pool;
  WORKER* w = pool ? CurrentWorker(v) : nullptr;
  BLOCKRECORD* rec = nullptr;
  if (w) {
    ULONG iRec = w->cRecTaken.load(std::memory_order_relaxed);
    BOOL fRecord = WaitFor(pool, w->hevData,
                           [&] {
                             return w->cRecPut.load(std::memory_order_acquire) > iRec || w->fEnded;
                           }) == NO_ERROR &&
                   w->cRecPut.load(std::memory_order_acquire) > iRec;
    if (fRecord) rec = &w->recs[iRec % BLOCK_RECORDS];
    ULONG ulHere = pool->ulRunBase + RunPosition(r);
    if (rec && (rec->ulMember != v->ulMember || rec->ulStart != ulHere || rec->mode != r->mode))
      rec = nullptr;
  }
  if (rec) {
    ULONG ulRunBase = pool->ulRunBase;
    ULONG cbDone = 0;
    BOOL fUsable = FALSE;
    APIRET rc = NO_ERROR;
    if (r->mode == RUN_DATA) {
      rc = TakeDataBytes(r, w, rec, &cbDone, &fUsable);
      r->cbOut = 0;
    } else {
      fUsable = TakeEaBytes(r, w, rec);
    }
    if (rc) return rc;
    if (fUsable) {
      ULONG ulEnd = rec->ulEnd;  // the slot is the worker's again once taken
      w->cRecTaken.store(w->cRecTaken.load() + 1, std::memory_order_release);
      Post(w->hevSpace);
      v->stats.cBlocksTaken++;
      return SeekInput(r, ulRunBase, ulEnd);
    }
    // The worker did not finish the block: decoded here, without the bytes
    // written already.
    v->cbDiscard = cbDone;
    r->cbBlockOut = 0;
  }
  StopWorkers(v);
  v->stats.cBlocksDecoded++;
  return DecodeBlock(r);
}

}  // namespace

APIRET AheadRun(DECODERUN* r) {
  std::unique_ptr<ORDERED> v(new (std::nothrow) ORDERED());
  if (!v) return ERROR_NOT_ENOUGH_MEMORY;
  // Where the run starts in the file, which the workers' positions are
  // counted from; without it the run goes on without workers.
  ULONG ulRunBase = 0;
  BOOL fBase = DosSetFilePtr(r->pJob->hfSource, 0, FILE_CURRENT, &ulRunBase) == NO_ERROR;
  BeginFileRun(r, v.get());
  ResetFileInput(r, &v->in);
  r->cbOutLimit = r->mode == RUN_EA ? EA_BLOCK_MAX : OUTPUT_PORTION;
  r->pfnFill = OrderedFill;
  r->pfnFlush = OrderedFlush;
  r->pfnEndBlock = OrderedEndBlock;
  r->pfnSwitch = OrderedSwitch;
  r->pfnNewMember = OrderedNewMember;
  r->pfnDecodeBlock = OrderedDecodeBlock;
  v->iWorker = -1;
  AHEADPOOL* pool = fBase ? StartPool(r, ulRunBase, r->pJob->cWorkers) : nullptr;
  v->pool = pool;
  if (pool) {
    v->stats.cWorkers = (ULONG)pool->cWorkers;
    v->stats.cbAllocated = pool->cbAllocated;
  }
  APIRET rc = RunBlocks(r);
  if (rc == NO_ERROR) rc = FinishTarget(&r->tgt, &r->pJob->cUnpacked);
  if (pool) FreePool(pool);
  g_stats.cRuns++;
  g_stats.cWorkers += v->stats.cWorkers;
  g_stats.cBlocksTaken += v->stats.cBlocksTaken;
  g_stats.cBlocksDecoded += v->stats.cBlocksDecoded;
  if (v->stats.cbAllocated > g_stats.cbAllocated) g_stats.cbAllocated = v->stats.cbAllocated;
  r->pfnDecodeBlock = nullptr;
  r->pVariant = nullptr;
  return rc;
}

void TakeAheadStats(AHEADSTATS* pStats) {
  *pStats = g_stats;
  g_stats = AHEADSTATS{};
}
