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

void ShowMessage(USHORT usMsg, USHORT usLevel, PCSZ* apszInserts, USHORT cInserts) {
  if (exitLevel != LEVEL_INTERRUPTED) exitLevel = usLevel;
}

// Every member goes to the same target file, whatever its stored name.
USHORT ProcessMember(BOOL fFromOuter, USHORT usKind, PMEMBERHEADER pHeader, ULONG ulHeaderLen,
                     PHFILE phfTarget) {
  if (exitLevel) return exitLevel;
  strcpy(szTargetName, "C:\\T");
  ULONG ulAction = 0;
  APIRET rc = DosOpen(szTargetName, phfTarget, &ulAction, 0, FILE_NORMAL,
                      OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS, 0x1111, nullptr);
  if (rc) {
    ShowMessage((USHORT)rc, LEVEL_FILE_FAILED, nullptr, 0);
    return exitLevel;
  }
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_packed.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  g_root = tmpl;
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
  exitLevel = LEVEL_OK;
  eaSupport = ea;
  fRealMode = fReal;
  fMultiMember = FALSE;
  fFirstHeader = TRUE;
  fNameOnly = FALSE;
  cFilesUnpacked = 0;
  ULONG ulAction = 0;
  if (DosOpen("C:\\S.PA_", &hfSource, &ulAction, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x0120, nullptr))
    abort();
  MEMBERHEADER h;
  ULONG ulNext = 0;
  for (int i = 0; i < 64; i++) {  // the member loop, bounded against cycles of offsets
    if (!fFirstHeader) {
      ULONG ulPos;
      if (DosSetFilePtr(hfSource, (LONG)ulNext, FILE_BEGIN, &ulPos)) break;
    }
    USHORT usKind = 0;
    ULONG ulLen = 0;
    if (ReadMemberHeader(hfSource, &h, &usKind, &ulLen) != 0) {
      hfSource = NULLHANDLE;  // closed by the reader
      break;
    }
    if (usKind != KIND_PACKED) break;
    if (ProcessMember(TRUE, usKind, &h, ulLen, &hfTarget) == 0) UnpackMember(szTargetName, &h, ulLen);
    ulNext = h.next_file_offset;
    if (ulNext == 0 || exitLevel >= LEVEL_INTERRUPTED) break;
    if (!fMultiMember && usLastRunError != 2) break;
    exitLevel = LEVEL_OK;
  }
  if (hfSource) DosClose(hfSource);
  hfSource = NULLHANDLE;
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
