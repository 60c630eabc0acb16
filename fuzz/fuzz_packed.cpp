// Fuzz target for the packed-file core. The first byte chooses what the rest
// is fed to: a single block decoded in memory, a version 2.0 run over memory
// (a header, then the stream), or a whole source file read through the format
// reader and unpacked with the single-thread or the threaded decoder. Every
// outcome is allowed but a crash, a hang, a sanitizer report, an output
// larger than the input could explain, or a handle left open.
//
// The source file and its targets are memory files of the layer (see
// platform/internal/memfiles.h): the source is read from the input where it
// lies and the targets are sinks that count what is written, so that no
// input touches a host file, and the process leaves nothing behind however
// it ends. The target's creation, its writes, its EA lists, its date,
// attribute and deletion go through the same calls as for a host file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder.h"
#include "internal/memfiles.h"

namespace {

constexpr const char* kSource = "C:\\S.PA_";
constexpr const char* kTarget = "C:\\T";

// Every member goes to the same target file, whatever its stored name.
USHORT CreateTarget(PHFILE phfTarget, PSZ pszTarget) {
  strcpy(pszTarget, kTarget);
  ULONG ulAction = 0;
  APIRET rc = DosOpen(pszTarget, phfTarget, &ulAction, 0, FILE_NORMAL,
                      OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS, 0x1111, nullptr);
  return rc ? 2 : 0;
}

USHORT NewMember(MEMBERJOB* job, PMEMBERHEADER, ULONG, PHFILE phfTarget, PSZ pszTarget) {
  if (job->fTestOnly) return 0;  // as the program's test: no target at all
  return CreateTarget(phfTarget, pszTarget);
}

struct FUZZWALK {
  MEMBERJOB job;
  BOOL fSeveral;  // the first header links to another
  int cMembers;
  APIRET rcFailed;  // of the member that stopped the walk
};

// What unpacking a source file came to.
struct OUTCOME {
  APIRET rcWalk, rcFailed;
  int cMembers;
  USHORT cUnpacked;
  bool fTarget;  // the last target is there (not deleted)
  os2::MemorySinkInfo target;
};

// Each packed member is unpacked. As in the program, the walk goes on to
// the next member of a file of several, or after a run that a member met
// inside it ended, but not after a run that failed; at most 64 members.
BOOL Member(MEMBERWALK* w) {
  FUZZWALK* f = (FUZZWALK*)w->pvCaller;
  if (w->usKind != KIND_PACKED) return FALSE;
  if (!w->fLinked) f->fSeveral = w->header.next_file_offset != 0;
  HFILE hf = NULLHANDLE;
  CHAR szTarget[CCHMAXPATH] = "";
  if (!f->job.fTestOnly && CreateTarget(&hf, szTarget) != 0) return FALSE;
  APIRET rc = UnpackMemberRun(&f->job, hf, szTarget, &w->header, w->ulHeaderLen);
  if (rc && !f->job.fLevelError) {
    f->rcFailed = rc;
    return FALSE;
  }
  return ++f->cMembers < 64 && (f->fSeveral || rc == 2);
}

}  // namespace

// The layer makes argument 0 the platform path of the program, while libFuzzer
// starts itself again by it (-fork, -jobs): fuzz/run starts the target with a
// drive table that holds no drive around it, so argument 0 stays the host's.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

static OUTCOME UnpackSource(const uint8_t* data, size_t size, BOOL fSingle, int ea, BOOL fTest,
                            bool keepsEas) {
  if (os2::AddMemorySource(kSource, data, (ULONG)size) || os2::AddMemorySink(kTarget, keepsEas))
    abort();
  HFILE hfSource = NULLHANDLE;
  ULONG ulAction = 0;
  if (DosOpen(kSource, &hfSource, &ulAction, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x0120, nullptr))
    abort();
  FUZZWALK fw;
  memset(&fw, 0, sizeof fw);
  fw.job.hfSource = hfSource;
  fw.job.fSingleThread = fSingle;
  // Lent processors (with no source name, never for workers): a threaded
  // run's member is split between two threads once its dictionary is full.
  fw.job.cWorkers = 2;
  fw.job.eaSupport = ea;
  fw.job.fTestOnly = fTest;
  fw.job.pfnNewMember = NewMember;
  MEMBERWALK w;
  memset(&w, 0, sizeof w);
  w.hfSource = hfSource;
  w.pfnMember = Member;
  w.pvCaller = &fw;
  OUTCOME o;
  memset(&o, 0, sizeof o);
  o.rcWalk = WalkMembers(&w);
  DosClose(hfSource);
  // Every target was closed, whatever happened to it.
  if (os2::MemoryHandlesOpen() != 0) {
    fprintf(stderr, "fuzz_packed: a handle was left open\n");
    abort();
  }
  o.rcFailed = fw.rcFailed;
  o.cMembers = fw.cMembers;
  o.cUnpacked = fw.job.cUnpacked;
  o.fTarget = os2::QueryMemorySink(kTarget, &o.target);
  // A run writes at most 3,840 bytes per 1.5 input bytes.
  if (o.fTarget && (unsigned long long)o.target.cbFile > (unsigned long long)size * 2560 + 4096)
    abort();
  os2::RemoveMemoryFiles();
  return o;
}

// The two decoders expand a whole file alike: the same members, each target
// the same bytes, lists, date and attribute. (Where a file fails, which of two
// failures is reported first may differ.)
static void CompareDecoders(const OUTCOME& threaded, const OUTCOME& single) {
  bool fWhole = threaded.rcWalk == 0 && threaded.rcFailed == 0;
  if (fWhole != (single.rcWalk == 0 && single.rcFailed == 0)) {
    fprintf(stderr, "fuzz_packed: threaded %u/%u, single-thread %u/%u\n",
            threaded.rcWalk, threaded.rcFailed, single.rcWalk, single.rcFailed);
    abort();
  }
  if (!fWhole) return;
  if (threaded.cMembers != single.cMembers || threaded.cUnpacked != single.cUnpacked ||
      threaded.fTarget != single.fTarget ||
      memcmp(&threaded.target, &single.target, sizeof threaded.target) != 0) {
    fprintf(stderr, "fuzz_packed: the decoders disagree on a whole file\n");
    abort();
  }
}

static ULONG InputHash(const uint8_t* data, size_t size) {
  ULONG h = 2166136261u;
  for (size_t i = 0; i < size; i++) h = (h ^ data[i]) * 16777619u;
  return h ^ (h >> 16);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  data++;
  size--;
  switch (mode & 7) {
    case 0: {
      static std::vector<BYTE> out(1 << 24);
      ULONG cbOut = 0, cbUsed = 0;
      APIRET rc = DecodeMemoryBlock(data, (ULONG)size, out.data(), (ULONG)out.size(), &cbOut, &cbUsed);
      if (cbUsed > size) abort();
      if (rc == NO_ERROR && cbOut > cbUsed * 2560) abort();
      break;
    }
    case 1: {
      if (size < PACK_HEAD_LEN) return 0;
      MEMBERHEADER h;
      memset(&h, 0, sizeof(h));
      memcpy(&h, data, PACK_HEAD_LEN);
      h.ver = PACK_VER_20;
      strcpy(h.file_name, "F");
      std::vector<MEMORYMEMBER> members;
      ULONG cbUsed = 0;
      DecodeMemoryRun(data + PACK_HEAD_LEN, (ULONG)(size - PACK_HEAD_LEN), &h,
                      (mode & 8) ? RUN_EA : RUN_DATA, (mode & 16) != 0, &members, &cbUsed);
      if (cbUsed > size - PACK_HEAD_LEN) abort();
      break;
    }
    default: {
      // Bits 3 and 4: what the job knows of extended attributes (3: nothing,
      // and the target's file system keeps none). Bits 5 to 7 all set: a
      // test, which writes nothing. Otherwise the decoder is threaded for an
      // eighth of the inputs, by a hash of the whole input, else
      // single-thread: a threaded run costs five times a single-thread one
      // (three threads and their semaphores for every member), and the block
      // and member logic is the same in both. The hash, unlike a bit of the
      // input, keeps the share of threaded runs whatever the corpus holds:
      // most mutations of a threaded input are single-thread ones. What a
      // threaded run expands is checked against the single-thread decoder.
      static const int aEa[4] = {EA_UNDETERMINED, EA_SUPPORTED, EA_UNSUPPORTED, EA_UNDETERMINED};
      BOOL fTest = (mode >> 5) == 7;
      BOOL fThreaded = !fTest && (InputHash(data, size) & 7) == 0;
      int ea = aEa[(mode >> 3) & 3];
      bool keepsEas = ((mode >> 3) & 3) != 3;
      OUTCOME o = UnpackSource(data, size, !fThreaded, ea, fTest, keepsEas);
      if (fThreaded) CompareDecoders(o, UnpackSource(data, size, TRUE, ea, FALSE, keepsEas));
      break;
    }
  }
  return 0;
}
