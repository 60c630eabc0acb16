// Fuzz target for the packed-file core. The first byte chooses what the rest
// is fed to: a single block decoded in memory, a version 2.0 run over memory
// (a header, then the stream), or a whole source file read through the format
// reader and unpacked with the single-thread or the threaded decoder. Every
// outcome is allowed but a crash, a hang, a sanitizer report or an output
// larger than the input could explain.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoder.h"

static std::string g_root;

// Every member goes to the same target file, whatever its stored name.
static USHORT CreateTarget(PHFILE phfTarget, PSZ pszTarget) {
  strcpy(pszTarget, "C:\\T");
  ULONG ulAction = 0;
  APIRET rc = DosOpen(pszTarget, phfTarget, &ulAction, 0, FILE_NORMAL,
                      OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS, 0x1111, nullptr);
  return rc ? 2 : 0;
}

static USHORT NewMember(MEMBERJOB*, PMEMBERHEADER, ULONG, PHFILE phfTarget, PSZ pszTarget) {
  return CreateTarget(phfTarget, pszTarget);
}

struct FUZZWALK {
  MEMBERJOB job;
  BOOL fSeveral;  // the first header links to another
  int cMembers;
};

// Each packed member is unpacked. As in the program, the walk goes on to
// the next member of a file of several, or after a run that a member met
// inside it ended, but not after a run that failed; at most 64 members.
static BOOL Member(MEMBERWALK* w) {
  FUZZWALK* f = (FUZZWALK*)w->pvCaller;
  if (w->usKind != KIND_PACKED) return FALSE;
  if (!w->fLinked) f->fSeveral = w->header.next_file_offset != 0;
  HFILE hf = NULLHANDLE;
  CHAR szTarget[CCHMAXPATH];
  if (CreateTarget(&hf, szTarget) != 0) return FALSE;
  APIRET rc = UnpackMemberRun(&f->job, hf, szTarget, &w->header, w->ulHeaderLen);
  if (rc && !f->job.fLevelError) return FALSE;
  return ++f->cMembers < 64 && (f->fSeveral || rc == 2);
}

// The drive's directory goes with the process, whichever way it ends normally.
static void RemoveRoot() {
  for (const char* name : {"/T", "/S.PA_"}) {
    std::string path = g_root + name;
    chmod(path.c_str(), 0644);
    unlink(path.c_str());
  }
  rmdir(g_root.c_str());
}

// The layer makes argument 0 the platform path of the program, while libFuzzer
// starts itself again by it (-fork, -jobs): fuzz/run starts the target with a
// drive table that holds no drive around it, so argument 0 stays the host's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where the host has a memory file system: the source and the
  // target are written for every input.
  struct stat st;
  std::string base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
  std::string tmpl = base + "/fuzz_packed.XXXXXX";
  if (!mkdtemp(tmpl.data())) abort();
  g_root = tmpl;
  atexit(RemoveRoot);
  setenv("OS2_DRIVES", ("C:=" + g_root).c_str(), 1);
  return 0;
}

static void UnpackSource(const uint8_t* data, size_t size, BOOL fReal, int ea) {
  std::string target = g_root + "/T";
  chmod(target.c_str(), 0644);
  unlink(target.c_str());  // what is there afterwards is this input's
  std::string host = g_root + "/S.PA_";
  FILE* f = fopen(host.c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
  HFILE hfSource = NULLHANDLE;
  ULONG ulAction = 0;
  if (DosOpen("C:\\S.PA_", &hfSource, &ulAction, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x0120, nullptr))
    abort();
  FUZZWALK fw;
  memset(&fw, 0, sizeof fw);
  fw.job.hfSource = hfSource;
  fw.job.fSingleThread = fReal;
  fw.job.eaSupport = ea;
  fw.job.pfnNewMember = NewMember;
  MEMBERWALK w;
  memset(&w, 0, sizeof w);
  w.hfSource = hfSource;
  w.pfnMember = Member;
  w.pvCaller = &fw;
  WalkMembers(&w);
  DosClose(hfSource);
  // A run writes at most 3,840 bytes per 1.5 input bytes.
  struct stat st;
  if (stat(target.c_str(), &st) == 0 &&
      (unsigned long long)st.st_size > (unsigned long long)size * 2560 + 4096)
    abort();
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
    default:
      UnpackSource(data, size, (mode & 8) != 0,
                   (mode & 16) ? EA_SUPPORTED : (mode & 32) ? EA_UNSUPPORTED : EA_UNDETERMINED);
      break;
  }
  return 0;
}
