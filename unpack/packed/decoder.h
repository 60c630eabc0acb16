// Inside the packed-file core: the dictionary of the 12-bit code stream, the
// state of one decoding run, and the hooks through which a run gets its input
// and hands on its output. The single-thread and the threaded run differ only
// in those hooks; the block and member logic is shared.
#pragma once
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "packed.h"

#define CODE_END        0
#define CODE_LITERALS   256    // codes 1..256 stand for the bytes 0..255
#define CODE_MAX        4095
#define CODE_SLOTS      4096

#define INPUT_CHUNK     24576
#define INPUT_SLACK     512    // room before an input buffer for bytes carried over
#define OUTPUT_PORTION  65535  // single-thread output portion
#define THREAD_PORTION  32767  // threaded output portion in data mode (one write)
#define THREAD_PORTIONS 16     // the threaded run's ring of portions handed to its writer
#define EA_BLOCK_MAX    65535  // an EA list reaches the file system in one call
#define OUTPUT_SLACK    16     // bytes behind every output portion that strings may overrun
#define WINDOW_KEEP     32768  // what the window keeps when it moves on
// The decoder's output window (see DECODERUN): what it keeps, and a whole
// ring of threaded portions behind it, so that the bytes the decoder claims
// back are, but for a writer far behind, long written. A single-thread
// portion or an EA block fits behind what it keeps as well.
#define OUTPUT_WINDOW   (WINDOW_KEEP + THREAD_PORTIONS * (THREAD_PORTION + OUTPUT_SLACK))
static_assert(OUTPUT_WINDOW >= WINDOW_KEEP + OUTPUT_PORTION &&
              OUTPUT_WINDOW >= WINDOW_KEEP + EA_BLOCK_MAX);

#define RUN_DATA 0
#define RUN_EA   1

// The packed file's fields are little-endian.
inline ULONG ReadLe32(const BYTE* p) {
  return (ULONG)p[0] | ((ULONG)p[1] << 8) | ((ULONG)p[2] << 16) | ((ULONG)p[3] << 24);
}
inline USHORT ReadLe16(const BYTE* p) { return (USHORT)(p[0] | (p[1] << 8)); }

#define PACK_HEAD_COMMON 10  // signature, version, date, time, attribute
// The fields every header version starts with, from its first 10 bytes.
void ParseHeaderCommon(const BYTE* p, PMEMBERHEADER h);
// The fixed PACK_HEAD_LEN bytes of a version 2.0 header, read from a file or
// met inside a run; the name that follows is the caller's to take.
void ParseHeader20(const BYTE* p, PMEMBERHEADER h);

// The dictionary. An entry's first byte and length are fixed from its creation
// until it is recycled (only childless entries are recycled, so nothing that
// still hangs below an entry can see it change), which lets a string be written
// back to front straight into the output without walking to its root first.
//
// An entry has two halves, each read and written as one word: its string
// {pos, len, first, byte}, which the writing of strings uses, and its links
// {children, qpos, parent}, which the recycling list uses. The table keeps
// both in one 16-byte record; a block split between two threads keeps them in
// tables of their own for its time (see SPLITPHASE).
typedef struct _DICTSTRING {
  ULONG pos;        // see below
  USHORT len;       // string length
  BYTE first;       // first byte of the string
  BYTE byte;        // last byte; for the pending entry set by the next code
} DICTSTRING;

typedef struct _DICTLINKS {
  USHORT children;  // entries whose parent this is; literals start at 1
  USHORT qpos;      // recycling list: where its live item is (see below)
  USHORT parent;    // code of the string without its last byte
  USHORT reserved;
} DICTLINKS;

typedef struct _DICTENTRY {
  DICTSTRING str;
  DICTLINKS link;
} DICTENTRY;

#define RECYCLE_QUEUE   8192
static_assert(RECYCLE_QUEUE > 2 * (CODE_MAX - CODE_LITERALS) + 2);
#define POS_NONE        0xFFFFFFFFu

// The recycling list of childless entries, oldest first, is a queue of codes
// in the order the entries joined it. An entry in the list holds the position
// (modulo RECYCLE_QUEUE) of its item, and no children; one that leaves (gains
// a child, or is recycled) only changes these, which makes its item stale. The
// head is the first item whose entry has no children and holds its position.
// An item has fewer live items ahead of it than the dictionary has entries
// (3,839), and each code once the dictionary is full takes the first live one,
// while at most two items join per code (one before it is full). So an item
// is taken, or has gone stale and been passed, before 2 x 3,839 more have
// joined, and the head never lags the tail by more than that and one code's
// two: RECYCLE_QUEUE positions suffice, and no position is reused while the
// head has not yet passed it. (The queue is no longer than it must be: it
// shares the first-level cache with the table.)
//
// pos: where the string was written last, as the offset in the output window
// at which the entry's parent string starts (so that the string is copied
// from there rather than walked), or POS_NONE once it is no longer there.
typedef struct _DECODETABLE {
  DICTENTRY ent[CODE_SLOTS];
  USHORT queue[RECYCLE_QUEUE];
  ULONG qHead, qTail;          // counters, taken modulo RECYCLE_QUEUE
  USHORT lastCode;  // highest code handed out since the last reset
  USHORT pending;   // entry made for the previous code, last byte unknown; 0 = none
} DECODETABLE;

void ResetDecodeTable(DECODETABLE* pt);

// What the run knows of the target file it is writing. The writer thread owns
// it while it writes; member boundaries hand it over (see threaded.cpp).
typedef struct _RUNTARGET {
  HFILE hf;
  BOOL fOpen;
  BOOL fNoFile;       // a test (MEMBERJOB fTestOnly): no file behind it
  ULONG cbData;       // data bytes handed on to it
  USHORT date, time, attribute;
  CHAR szName[CCHMAXPATH];
} RUNTARGET;

// A block of memory that a run which ended leaves for the next: a process
// expands one member after another, and the next run finds the block's pages
// there instead of faulting them in anew. One block is kept; a run beside
// another gets a block of its own.
class SpareBlock {
 public:
  void* Take() { return pv_.exchange(nullptr); }
  // False when a block is kept already: the caller frees this one.
  bool Keep(void* pv) {
    void* pvNone = nullptr;
    return pv_.compare_exchange_strong(pvNone, pv);
  }

 private:
  std::atomic<void*> pv_{nullptr};
};

typedef struct _DECODERUN DECODERUN;

// A block split between two threads. Once the dictionary is full, a variant
// with a processor to spare may hand the reading of codes and the recycling
// list to a second thread, the list keeper: it gives each code its slot and
// passes both on as one record, while the decoder's thread writes the strings
// in record order and does everything else it always does (portions, the
// window, every hook but pfnFill). The keeper stops before anything the fast
// loop leaves to the careful step (the end code, a code naming the head),
// when its input fails (rc) or when the decoder asks it to, and hands its
// state back; the decoder takes every record up to there and then goes on
// from that state, so the block ends, or fails, at the code where it does
// without a keeper.
#define SPLIT_RING    8192  // records in flight
#define SPLIT_PAGE    1024  // records in a page of the ring
#define SPLIT_BATCH   64    // records between two looks at the other side
#define SPLIT_RETURN  1024  // records taken between two hand-backs of room
#define SPLIT_SPIN    4096  // looks of a side that waits before it sleeps

// The ring's records: code | slot << 16; a record with code 0 ends the phase.
// For the phase, the halves of the table's entries move to tables of their own,
// each written by one thread only: the strings and a copy of each entry's
// parent (for walking a string whose copy is gone) by the decoder, the links
// by the keeper.
struct SPLITPHASE {
  alignas(4096) ULONG aRec[SPLIT_RING];
  alignas(64) DICTSTRING str[CODE_SLOTS];
  USHORT up[CODE_SLOTS];
  alignas(64) DICTLINKS link[CODE_SLOTS];
  alignas(64) std::atomic<ULONG> cPut{0};    // records put, handed over a page at a time
  alignas(64) std::atomic<ULONG> cTaken{0};  // records taken, handed back now and then
  alignas(64) std::atomic<BOOL> fStop{FALSE};  // decoder: the run ends, stop
  std::atomic<BOOL> fOver{FALSE};  // keeper: done with the phase (after the record ending it, if any)
  std::atomic<BOOL> fKeeperWaits{FALSE};
  std::atomic<BOOL> fDecoderWaits{FALSE};
  std::atomic<BOOL> fGone{FALSE};  // the keeper's thread has left: no phase runs, none will
  // The keeper's input and list state: given at the phase's start, given back
  // with the record that ends it.
  alignas(64) const BYTE* p;
  const BYTE* pEnd;
  BOOL fSecond;
  unsigned hold;
  ULONG qHead, qTail;
  APIRET rc;  // the keeper's input failed before the next code
  // Hooks of the variant: start the keeper on a phase; sleep until the other
  // side wakes this one (fKeeper: the keeper sleeps), 0 or the code of a
  // failed hand-off; wake the other side.
  void (*pfnStart)(DECODERUN* r);
  APIRET (*pfnSleep)(DECODERUN* r, BOOL fKeeper);
  void (*pfnWake)(DECODERUN* r, BOOL fKeeper);
};

// The keeper's part of one phase, on its own thread (after pfnStart).
void KeepList(DECODERUN* r);
// Phases this process has handed to a keeper so far.
ULONG SplitPhasesRun();

struct _DECODERUN {
  DECODETABLE table;

  // Input window: the bytes not yet taken are [pIn, pInEnd). ulInEndPos is the
  // run offset (from the run's first compressed byte) of pInEnd.
  const BYTE* pIn;
  const BYTE* pInEnd;
  ULONG ulInEndPos;
  BYTE bHold;         // low nibble of a triple's middle byte, for its second code
  BOOL fSecondCode;   // the next code is the second of its triple

  // Output: the portion being filled; OUTPUT_SLACK bytes follow cbOutLimit.
  BYTE* pOut;
  ULONG cbOut;
  ULONG cbOutLimit;
  ULONG cbBlockOut;   // bytes of the current block handed on in full portions

  // With fWindow the decoder cuts its portions one after another from
  // abWindow, and a string written anywhere in the window is copied rather
  // than walked; when the next portion would not fit, the window's last
  // WINDOW_KEEP bytes move to its start. A portion handed on is the hook's to
  // read until the hook returns (a write, a copy), or, for a variant with
  // pfnClaim, until the decoder claims its bytes back. Without fWindow the
  // portion is pOut itself (a buffer of the caller's) and nothing older than
  // it is copied. The window itself is the run's last field.
  BOOL fWindow;

  // Hooks of the run variant. Fill makes at least cbNeed (<= INPUT_SLACK / 2)
  // bytes available at pIn, or answers ERROR_CRC when the input has ended.
  APIRET (*pfnFill)(DECODERUN* r, ULONG cbNeed);
  // Hands on the full portion (data mode): takes pOut/cbOut, sets cbOut to 0
  // and cbOutLimit for the next portion, which the decoder places.
  APIRET (*pfnFlush)(DECODERUN* r);
  // A block ended: hands on what the portion holds (as pfnFlush does); fRunEnds
  // when nothing follows.
  APIRET (*pfnEndBlock)(DECODERUN* r, BOOL fRunEnds);
  // After EndBlock when more follows: the next block is the EA block of the same
  // member (fNewMember FALSE) or a new member's header has been taken over;
  // the previous target is finished before this returns.
  APIRET (*pfnSwitch)(DECODERUN* r, BOOL fNewMember);
  // Creates the target of a member met inside the run (0 or the caller's
  // exit level).
  USHORT (*pfnNewMember)(DECODERUN* r, PMEMBERHEADER pHeader, ULONG ulHeaderLen);
  // Optional: before the decoder writes the window's bytes [ulFrom, ulTo),
  // waits until no portion handed on still holds any of them (0 or an error).
  APIRET (*pfnClaim)(DECODERUN* r, ULONG ulFrom, ULONG ulTo);
  // Optional: decodes the next block in DecodeBlock's stead (a variant that
  // may have had the block decoded elsewhere already, see ahead.cpp).
  APIRET (*pfnDecodeBlock)(DECODERUN* r);
  // Optional: the list keeper of the variant, for data blocks in a window.
  SPLITPHASE* pSplit;

  // The current member.
  USHORT ver;
  ULONG ea_offset;
  ULONG file_size;
  ULONG next_file_offset;
  int mode;           // RUN_DATA or RUN_EA
  BOOL fNameOnly;
  BOOL fLevelError;   // the run's error is an exit level from pfnNewMember

  RUNTARGET tgt;
  MEMBERJOB* pJob;    // a run over files: its source, options and counter
  MEMBERHEADER hdrNext;  // the header met inside the run

  void* pVariant;     // state of the run variant

  // Last, so that a new run clears everything but it (NewDecodeRun): nothing
  // reads a byte of it that the run has not written.
  BYTE abWindow[OUTPUT_WINDOW + OUTPUT_SLACK];

  // The block of a run that ended serves the next (see run.cpp).
  static void* operator new(size_t cb, const std::nothrow_t&) noexcept;
  static void* operator new(size_t cb);
  static void operator delete(void* pv) noexcept;
};

// A run with every field 0 but its window; nullptr without memory. Clearing
// the window too would cost every member the half megabyte, and a fresh
// block of memory its pages, before a byte is decoded.
DECODERUN* NewDecodeRun();

// The fields of a member's header that its run goes by (ver, offsets, size).
void TakeMemberFields(DECODERUN* r, const MEMBERHEADER* h);

// Decodes one block up to its end code (the table must be reset before).
APIRET DecodeBlock(DECODERUN* r);
// The run's block and member logic: blocks until the run ends. 0 or an error;
// with r->fLevelError the error is an exit level already reported.
APIRET RunBlocks(DECODERUN* r);

// Checks that pb/cb is a complete FEALIST: its total length is cb and its
// entries fill it exactly.
BOOL IsWellFormedFeaList(const BYTE* pb, ULONG cb);

// Finishes a target file: date and time, close, attribute word, and the
// counter when all of them succeeded. 0 or the first failure's code; the file
// is closed either way. A target without a file is only counted.
APIRET FinishTarget(RUNTARGET* pt, USHORT* pcUnpacked);

// The two run variants over the source and target files.
APIRET RealModeRun(DECODERUN* r);
APIRET ThreadedRun(DECODERUN* r);

// Decodes a block held in memory, for tests and fuzzing: output up to cbOutMax
// bytes, of which the last OUTPUT_SLACK serve as slack only. *pcbUsed gets the
// bytes taken up to and including the end code.
APIRET DecodeMemoryBlock(const BYTE* pb, ULONG cb, BYTE* pOut, ULONG cbOutMax, PULONG pcbOut,
                         PULONG pcbUsed);

#include <string>
#include <vector>

// A run over a stream held in memory, for tests and fuzzing: what each member
// of the run would have written.
typedef struct _MEMORYMEMBER {
  std::string name;
  std::vector<BYTE> data;
  std::vector<BYTE> ea;  // the EA blocks, one after another
} MEMORYMEMBER;

// pb/cb starts at the run's first compressed byte; pFirst is the header of the
// member the run starts with. *pcbUsed: bytes the run took.
APIRET DecodeMemoryRun(const BYTE* pb, ULONG cb, const MEMBERHEADER* pFirst, int mode,
                       BOOL fNameOnly, std::vector<MEMORYMEMBER>* pMembers, PULONG pcbUsed);
