// The threaded run (protected mode): a decoder thread with a reader thread and
// a writer thread around it, handing buffers to each other through event
// semaphores. Each side has a ring of IN_BUFFERS input buffers (one read each)
// and THREAD_PORTIONS output portions (one write each) rather than two: a thread
// that has gone to sleep takes long to wake on a busy machine, and with only
// two buffers the decoder would wait for it on every handoff.
//
// An output portion is a stretch of the decoder's output window (DECODERUN
// abWindow), which the writer writes from where it stands: nothing is copied.
// The window holds WINDOW_KEEP bytes and a whole ring of portions (see
// OUTPUT_WINDOW), so the bytes the decoder claims back (ThreadClaim) are, but
// for a writer far behind, long written.
//
// Ownership: the reader owns an input buffer from InputEmpty to InputFull, the
// decoder from InputFull to InputEmpty; the decoder owns an output portion (its
// ring slot and its bytes in the window) from OutputFree to OutputFull, the
// writer from OutputFull to OutputFree. The run's target (DECODERUN.tgt)
// belongs to the writer except between the writer's TargetDone and the next
// OutputFull, when the decoder creates the next file.
// Every wait is followed by a reset: each semaphore is posted at most once
// before its waiter has answered, so no post is lost.
//
// A hand-off that the system refuses (a post, a wait or a reset that fails)
// ends the run with that code: a lost post would leave its waiter waiting for
// ever, a wait or reset taken for done would hand over a buffer before it is
// ready. The first such code is kept in the run (rcHandOff), and every wait
// looks at it while it waits, so that no thread waits on for a partner that
// has given up.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "decoder.h"
#include "filerun.h"

namespace {

constexpr int IN_BUFFERS = 16;
// The decoder hands buffers back and portions on in pairs: a thread asleep is
// then woken once per pair. The pairs are small, so that the other thread,
// which seldom sleeps (its waits look for their posts first), has most of its
// ring to work ahead in when the host holds it up. A group is smaller than
// its ring, so what the decoder waits for next has always been handed over
// already.
constexpr int IN_GROUP = 2;
constexpr int OUT_GROUP = 2;
static_assert(IN_GROUP < IN_BUFFERS && OUT_GROUP < THREAD_PORTIONS);
// How often a waiting thread looks whether the run's hand-offs have failed.
constexpr ULONG HANDOFF_CHECK_MS = 100;

struct THREADVARIANT {
  DECODERUN* r;

  BYTE* apbIn[IN_BUFFERS];     // INPUT_SLACK + INPUT_CHUNK each
  ULONG acbIn[IN_BUFFERS];
  BOOL afInLast[IN_BUFFERS];   // the read came back short: the input ends with it
  APIRET arcIn[IN_BUFFERS];    // the read failed
  HEV ahevInEmpty[IN_BUFFERS], ahevInFull[IN_BUFFERS];
  int iIn;                 // buffer the decoder holds, -1 before the first
  int cInHeld;             // buffers emptied before iIn, not yet handed back
  std::atomic<BOOL> fStop; // the decoder needs no more input
  HEV hevReaderEnded;

  const BYTE* apbOut[THREAD_PORTIONS];  // where the portion stands in the window
  ULONG acbOut[THREAD_PORTIONS];
  BOOL afHeld[THREAD_PORTIONS];          // handed on, not yet seen free
  BOOL afUnposted[THREAD_PORTIONS];      // handed on, its OutputFull not yet posted
  int amode[THREAD_PORTIONS];
  BOOL afFileComplete[THREAD_PORTIONS];  // the run ends with this portion
  BOOL afBlockEnded[THREAD_PORTIONS];    // a block ends with this portion and more follows
  HEV ahevOutFree[THREAD_PORTIONS], ahevOutFull[THREAD_PORTIONS];
  int iOut;
  int cOutHeld;            // portions up to iOut filled, their OutputFull not yet posted
  HEV hevBlockDone;        // writer: everything before the block end is written
  HEV hevHeaderTaken;      // decoder: next block chosen (fNewMember tells which)
  HEV hevTargetDone;       // writer: previous target finished
  BOOL fNewMember;
  std::atomic<BOOL> fAbort;         // decoder failed: the writer stops
  std::atomic<BOOL> fWriterFailed;  // writer failed: rcWriter
  APIRET rcWriter;
  HEV hevWriterEnded;

  // The list keeper (SPLITPHASE), when the caller has processors to spare.
  std::unique_ptr<SPLITPHASE> pSplit;
  HEV hevKeeper;           // keeper: a phase starts, or it has room again
  HEV hevSplitDecoder;     // decoder: records, or the phase is over
  HEV hevKeeperEnded;
  std::atomic<BOOL> fPhase;       // a phase waits for the keeper
  std::atomic<BOOL> fKeeperQuit;  // the run is over

  ULONG ulStartPos;        // source position at the run's start
  TID tidReader, tidWriter, tidDecoder, tidKeeper;
  APIRET rcRun;
  HEV hevRunDone;
  std::atomic<APIRET> rcHandOff;  // the first hand-off that failed, or 0
};

// The platform passes a thread one 32-bit word; a run is one per process.
THREADVARIANT* pActive = nullptr;

// The input buffers of a run that ended serve the next, as its DECODERUN does.
constexpr size_t CB_INPUT_BUFFERS = IN_BUFFERS * (INPUT_SLACK + INPUT_CHUNK);
SpareBlock g_spareInput;

BYTE* TakeInputBuffers() {
  BYTE* pb = (BYTE*)g_spareInput.Take();
  return pb ? pb : (BYTE*)malloc(CB_INPUT_BUFFERS);
}

void GiveBackInputBuffers(BYTE* pb) {
  if (pb && !g_spareInput.Keep(pb)) free(pb);
}

// Keeps the first failed hand-off's code; the code the run ends with.
APIRET HandOffFailed(THREADVARIANT* v, APIRET rc) {
  APIRET none = NO_ERROR;
  v->rcHandOff.compare_exchange_strong(none, rc);
  return v->rcHandOff.load();
}

void Post(THREADVARIANT* v, HEV hev) {
  APIRET rc = DosPostEventSem(hev);
  if (rc != NO_ERROR && rc != ERROR_ALREADY_POSTED) HandOffFailed(v, rc);
}

// Waits until hev is posted and resets it; the failed hand-off's code when the
// run's hand-offs have failed, this one or another.
APIRET WaitAndReset(THREADVARIANT* v, HEV hev) {
  for (;;) {
    APIRET rc = DosWaitEventSem(hev, HANDOFF_CHECK_MS);
    if (rc == NO_ERROR) break;
    if (rc != ERROR_TIMEOUT && rc != ERROR_INTERRUPT) return HandOffFailed(v, rc);
    if (APIRET rcFailed = v->rcHandOff.load()) return rcFailed;
  }
  ULONG cPosts;
  APIRET rc = DosResetEventSem(hev, &cPosts);
  if (rc != NO_ERROR && rc != ERROR_ALREADY_RESET) return HandOffFailed(v, rc);
  return NO_ERROR;
}

// A thread's last act: its ended notice, inside a critical section so that the
// waiter cannot run on before the notice has been given in full. A thread
// that ended inside the section would stop every other for good: a failed
// exit from it is tried once more.
void EndThread(THREADVARIANT* v, HEV hevEnded) {
  BOOL fEntered = DosEnterCritSec() == NO_ERROR;
  Post(v, hevEnded);
  if (fEntered && DosExitCritSec() != NO_ERROR) DosExitCritSec();
}

void ReaderThread(ULONG) {
  THREADVARIANT* v = pActive;
  DECODERUN* r = v->r;
  int i = 0;
  // After the first read every read starts on a 512-byte boundary of the file.
  ULONG cbWant = v->ulStartPos % 512 ? 512 - v->ulStartPos % 512 : INPUT_CHUNK;
  for (;;) {
    if (WaitAndReset(v, v->ahevInEmpty[i]) || v->fStop) break;
    ULONG cbRead = 0;
    APIRET rc = DosRead(r->pJob->hfSource, v->apbIn[i] + INPUT_SLACK, cbWant, &cbRead);
    v->arcIn[i] = rc;
    v->acbIn[i] = rc ? 0 : cbRead;
    BOOL fLast = rc != NO_ERROR || cbRead < cbWant;
    v->afInLast[i] = fLast;
    Post(v, v->ahevInFull[i]);
    if (fLast) break;
    i = (i + 1) % IN_BUFFERS;
    cbWant = INPUT_CHUNK;
  }
  EndThread(v, v->hevReaderEnded);
}

void WriterFailed(THREADVARIANT* v, APIRET rc) {
  v->rcWriter = rc;
  v->fWriterFailed = TRUE;
  for (int i = 0; i < THREAD_PORTIONS; i++) Post(v, v->ahevOutFree[i]);
  Post(v, v->hevBlockDone);
  Post(v, v->hevTargetDone);
}

void WriterThread(ULONG) {
  THREADVARIANT* v = pActive;
  DECODERUN* r = v->r;
  int i = 0;
  for (;;) {
    if (WaitAndReset(v, v->ahevOutFull[i]) || v->fAbort) break;
    APIRET rc = HandOnOutput(r, v->amode[i], v->apbOut[i], v->acbOut[i]);
    if (rc) {
      WriterFailed(v, rc);
      break;
    }
    if (v->afFileComplete[i]) {
      if (APIRET rcFinish = FinishTarget(&r->tgt, &r->pJob->cUnpacked)) WriterFailed(v, rcFinish);
      break;
    }
    BOOL fBlockEnded = v->afBlockEnded[i];
    Post(v, v->ahevOutFree[i]);
    if (fBlockEnded) {
      // r->tgt keeps the finished member's date, time and attribute while the
      // decoder takes over the next header.
      Post(v, v->hevBlockDone);
      if (WaitAndReset(v, v->hevHeaderTaken) || v->fAbort) break;
      if (v->fNewMember) {
        if (APIRET rcFinish = FinishTarget(&r->tgt, &r->pJob->cUnpacked)) {
          WriterFailed(v, rcFinish);
          break;
        }
        Post(v, v->hevTargetDone);
      }
    }
    i = (i + 1) % THREAD_PORTIONS;
  }
  EndThread(v, v->hevWriterEnded);
}

std::atomic<ULONG> g_cSplitPhases{0};

void SplitStart(DECODERUN* r) {
  THREADVARIANT* v = (THREADVARIANT*)r->pVariant;
  g_cSplitPhases++;
  v->fPhase = TRUE;
  Post(v, v->hevKeeper);
}

APIRET SplitSleep(DECODERUN* r, BOOL fKeeper) {
  THREADVARIANT* v = (THREADVARIANT*)r->pVariant;
  APIRET rc = WaitAndReset(v, fKeeper ? v->hevKeeper : v->hevSplitDecoder);
  // A decoder whose keeper is gone waits for nothing more (see DecoderThread).
  if (!rc && !fKeeper && v->pSplit->fGone) rc = HandOffFailed(v, ERROR_INVALID_HANDLE);
  return rc;
}

void SplitWake(DECODERUN* r, BOOL fKeeper) {
  THREADVARIANT* v = (THREADVARIANT*)r->pVariant;
  Post(v, fKeeper ? v->hevKeeper : v->hevSplitDecoder);
}

// The keeper takes one phase after another, until the run is over or its
// hand-offs have failed.
void KeeperThread(ULONG) {
  THREADVARIANT* v = pActive;
  for (;;) {
    if (v->fPhase.exchange(FALSE)) {
      KeepList(v->r);
      continue;
    }
    if (WaitAndReset(v, v->hevKeeper) || v->fKeeperQuit) break;
  }
  v->pSplit->fGone = TRUE;
  Post(v, v->hevSplitDecoder);
  EndThread(v, v->hevKeeperEnded);
}

APIRET ThreadFill(DECODERUN* r, ULONG cbNeed) {
  THREADVARIANT* v = (THREADVARIANT*)r->pVariant;
  while ((ULONG)(r->pInEnd - r->pIn) < cbNeed) {
    if (v->iIn >= 0 && v->afInLast[v->iIn]) return ERROR_CRC;  // input ended inside a block
    int j = v->iIn < 0 ? 0 : (v->iIn + 1) % IN_BUFFERS;
    if (APIRET rc = WaitAndReset(v, v->ahevInFull[j])) return rc;
    if (v->arcIn[j]) return v->arcIn[j];
    ULONG cbLeft = (ULONG)(r->pInEnd - r->pIn);
    BYTE* pbData = v->apbIn[j] + INPUT_SLACK;
    if (cbLeft) memcpy(pbData - cbLeft, r->pIn, cbLeft);
    if (v->iIn >= 0 && ++v->cInHeld == IN_GROUP) {
      for (int k = IN_GROUP - 1; k >= 0; k--)
        Post(v, v->ahevInEmpty[(v->iIn - k + IN_BUFFERS) % IN_BUFFERS]);
      v->cInHeld = 0;
    }
    v->iIn = j;
    r->pIn = pbData - cbLeft;
    r->pInEnd = pbData + v->acbIn[j];
    r->ulInEndPos += v->acbIn[j];
  }
  return NO_ERROR;
}

// Posts the OutputFull of the portions handed on since the last group.
void PostGroup(THREADVARIANT* v) {
  for (int k = v->cOutHeld - 1; k >= 0; k--) {
    int i = (v->iOut - k + THREAD_PORTIONS) % THREAD_PORTIONS;
    v->afUnposted[i] = FALSE;
    Post(v, v->ahevOutFull[i]);
  }
  v->cOutHeld = 0;
}

void PostPortion(THREADVARIANT* v, BOOL fFileComplete, BOOL fBlockEnded) {
  DECODERUN* r = v->r;
  int i = v->iOut;
  v->apbOut[i] = r->pOut;
  v->acbOut[i] = r->cbOut;
  v->amode[i] = r->mode;
  v->afFileComplete[i] = fFileComplete;
  v->afBlockEnded[i] = fBlockEnded;
  v->afHeld[i] = TRUE;
  v->afUnposted[i] = TRUE;
  // The writer has to see the end of a block or of the run at once.
  if (++v->cOutHeld == OUT_GROUP || fFileComplete || fBlockEnded) PostGroup(v);
}

// Waits until the writer is done with portion i (if it has it).
APIRET WaitFree(THREADVARIANT* v, int i) {
  if (!v->afHeld[i]) return NO_ERROR;
  if (v->afUnposted[i]) PostGroup(v);
  if (APIRET rc = WaitAndReset(v, v->ahevOutFree[i])) return rc;
  v->afHeld[i] = FALSE;
  return NO_ERROR;
}

APIRET ThreadClaim(DECODERUN* r, ULONG ulFrom, ULONG ulTo) {
  THREADVARIANT* v = (THREADVARIANT*)r->pVariant;
  for (int i = 0; i < THREAD_PORTIONS; i++) {
    if (!v->afHeld[i]) continue;
    ULONG ulAt = (ULONG)(v->apbOut[i] - r->abWindow);
    if (ulAt < ulTo && ulFrom < ulAt + v->acbOut[i])
      if (APIRET rc = WaitFree(v, i)) return rc;
  }
  return v->fWriterFailed ? v->rcWriter : NO_ERROR;
}

APIRET TakePortion(THREADVARIANT* v) {
  DECODERUN* r = v->r;
  int i = (v->iOut + 1) % THREAD_PORTIONS;
  if (APIRET rc = WaitFree(v, i)) return rc;
  if (v->fWriterFailed) return v->rcWriter;
  v->iOut = i;
  r->cbOut = 0;
  r->cbOutLimit = r->mode == RUN_EA ? EA_BLOCK_MAX : THREAD_PORTION;
  return NO_ERROR;
}

APIRET ThreadFlush(DECODERUN* r) {
  THREADVARIANT* v = (THREADVARIANT*)r->pVariant;
  PostPortion(v, FALSE, FALSE);
  return TakePortion(v);
}

APIRET ThreadEndBlock(DECODERUN* r, BOOL fRunEnds) {
  THREADVARIANT* v = (THREADVARIANT*)r->pVariant;
  PostPortion(v, fRunEnds, !fRunEnds);
  if (fRunEnds) return NO_ERROR;
  if (APIRET rc = WaitAndReset(v, v->hevBlockDone)) return rc;
  return v->fWriterFailed ? v->rcWriter : NO_ERROR;
}

APIRET ThreadSwitch(DECODERUN* r, BOOL fNewMember) {
  THREADVARIANT* v = (THREADVARIANT*)r->pVariant;
  v->fNewMember = fNewMember;
  Post(v, v->hevHeaderTaken);
  if (fNewMember) {
    if (APIRET rc = WaitAndReset(v, v->hevTargetDone)) return rc;
    if (v->fWriterFailed) return v->rcWriter;
  }
  return TakePortion(v);
}

void DecoderThread(ULONG) {
  THREADVARIANT* v = pActive;
  DECODERUN* r = v->r;
  BOOL fWriter = FALSE, fReader = FALSE;
  APIRET rc = DosCreateThread(&v->tidWriter, WriterThread, 0, CREATE_READY, 65536);
  if (!rc) {
    fWriter = TRUE;
    rc = DosCreateThread(&v->tidReader, ReaderThread, 0, CREATE_READY, 65536);
  }
  if (!rc) {
    fReader = TRUE;
    v->iOut = THREAD_PORTIONS - 1;
    rc = TakePortion(v);  // portion 0
  }
  // The keeper only speeds the run up: without its thread the decoder keeps
  // the list itself.
  BOOL fKeeper = !rc && v->pSplit &&
                 DosCreateThread(&v->tidKeeper, KeeperThread, 0, CREATE_READY, 65536) == NO_ERROR;
  if (fKeeper) r->pSplit = v->pSplit.get();
  if (!rc) rc = RunBlocks(r);
  r->pSplit = nullptr;
  if (fKeeper) {  // no phase runs once RunBlocks has returned
    v->fKeeperQuit = TRUE;
    Post(v, v->hevKeeper);
  }
  v->fStop = TRUE;
  for (int i = 0; i < IN_BUFFERS; i++) Post(v, v->ahevInEmpty[i]);
  if (rc) {
    v->fAbort = TRUE;
    for (int i = 0; i < THREAD_PORTIONS; i++) Post(v, v->ahevOutFull[i]);
    Post(v, v->hevHeaderTaken);
  }
  // Each thread ends by itself once told to stop or once the hand-offs have
  // failed; its ended notice is waited for, and the thread after it.
  if (fReader) {
    WaitAndReset(v, v->hevReaderEnded);
    DosWaitThread(&v->tidReader, DCWW_WAIT);
  }
  if (fWriter) {
    WaitAndReset(v, v->hevWriterEnded);
    DosWaitThread(&v->tidWriter, DCWW_WAIT);
  }
  if (fKeeper) {
    WaitAndReset(v, v->hevKeeperEnded);
    DosWaitThread(&v->tidKeeper, DCWW_WAIT);
  }
  if (v->fWriterFailed && (!rc || !r->fLevelError)) rc = v->rcWriter;
  if (!rc) rc = v->rcHandOff.load();
  v->rcRun = rc;
  Post(v, v->hevRunDone);
}

}  // namespace

ULONG SplitPhasesRun() { return g_cSplitPhases.load(); }

APIRET ThreadedRun(DECODERUN* r) {
  std::unique_ptr<THREADVARIANT> v(new (std::nothrow) THREADVARIANT());
  if (!v) return ERROR_NOT_ENOUGH_MEMORY;
  v->r = r;
  v->iIn = -1;
  BYTE* pbAll = TakeInputBuffers();
  if (!pbAll) return ERROR_NOT_ENOUGH_MEMORY;
  for (int i = 0; i < IN_BUFFERS; i++) v->apbIn[i] = pbAll + i * (INPUT_SLACK + INPUT_CHUNK);

  // Empty input buffers start posted; an output portion that was never handed on
  // is free without its OutputFree.
  struct { HEV* phev; BOOL fPosted; } asem[2 * IN_BUFFERS + 2 * THREAD_PORTIONS + 9];
  int cSems = 0;
  for (int i = 0; i < IN_BUFFERS; i++) {
    asem[cSems++] = {&v->ahevInEmpty[i], TRUE};
    asem[cSems++] = {&v->ahevInFull[i], FALSE};
  }
  for (int i = 0; i < THREAD_PORTIONS; i++) {
    asem[cSems++] = {&v->ahevOutFree[i], FALSE};
    asem[cSems++] = {&v->ahevOutFull[i], FALSE};
  }
  for (HEV* phev : {&v->hevBlockDone, &v->hevHeaderTaken, &v->hevTargetDone, &v->hevReaderEnded,
                    &v->hevWriterEnded, &v->hevRunDone, &v->hevKeeper, &v->hevSplitDecoder,
                    &v->hevKeeperEnded})
    asem[cSems++] = {phev, FALSE};
  APIRET rc = NO_ERROR;
  int cMade = 0;
  for (; cMade < cSems; cMade++) {
    rc = DosCreateEventSem(nullptr, asem[cMade].phev, 0, asem[cMade].fPosted);
    if (rc) break;
  }
  // A list keeper when the caller lends processors (it would lend workers)
  // and there is a second one: on a single processor the two threads would
  // only take turns.
  ULONG cProcessors = 1;
  if (!rc && r->pJob->cWorkers >= 2 &&
      DosQuerySysInfo(QSV_NUMPROCESSORS, QSV_NUMPROCESSORS, &cProcessors, sizeof cProcessors) ==
          NO_ERROR &&
      cProcessors >= 2) {
    v->pSplit.reset(new (std::nothrow) SPLITPHASE());
    if (v->pSplit) {
      v->pSplit->pfnStart = SplitStart;
      v->pSplit->pfnSleep = SplitSleep;
      v->pSplit->pfnWake = SplitWake;
    }
  }
  if (!rc) {
    DosSetFilePtr(r->pJob->hfSource, 0, FILE_CURRENT, &v->ulStartPos);
    BeginFileRun(r, v.get());
    r->pIn = r->pInEnd = nullptr;
    r->pfnFill = ThreadFill;
    r->pfnFlush = ThreadFlush;
    r->pfnEndBlock = ThreadEndBlock;
    r->pfnSwitch = ThreadSwitch;
    r->pfnNewMember = JobNewMember;
    r->pfnClaim = ThreadClaim;
    pActive = v.get();
    rc = DosCreateThread(&v->tidDecoder, DecoderThread, 0, CREATE_READY, 65536);
    if (!rc) {
      APIRET rcWait = WaitAndReset(v.get(), v->hevRunDone);
      DosWaitThread(&v->tidDecoder, DCWW_WAIT);
      rc = v->rcRun ? v->rcRun : rcWait;
    }
    pActive = nullptr;
    r->pVariant = nullptr;
  }
  for (int i = 0; i < cMade; i++) DosCloseEventSem(*asem[i].phev);
  GiveBackInputBuffers(pbAll);
  return rc;
}
