/*
 * Gives the packed-file tests a scratch C: drive and a small program around the unpacking core.
 * The drive is a temporary host directory, so tests prepare and inspect files through host calls
 * while the core sees platform paths. The member loop opens the source and walks its members; for
 * each one a callback creates the target and starts a run, and the run can ask for further targets
 * through a second callback. Handles, levels and counts pass between these steps in the harness
 * fields, and generated data supplies the members' contents.
 */
#include "fixtures.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

void PackedTest::SetUp() {
  char tmpl[] = "/tmp/unpackcore.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root = tmpl;
  mkdir((root + "/OUT").c_str(), 0755);
  setenv("OS2_DRIVES", ("C:=" + root).c_str(), 1);
}

// Write permission is restored first, since rm cannot empty a directory that lacks it.
void PackedTest::TearDown() {
  std::string cmd = "chmod -R u+w '" + root + "' && rm -rf '" + root + "'";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << root;
}

void PackedTest::WriteHost(const std::string& rel, const std::vector<uint8_t>& bytes) const {
  std::ofstream out(HostPath(rel), std::ios::binary | std::ios::trunc);
  out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// A file that cannot be opened reads as an empty vector, so HostExists is needed to tell a missing
// file from an empty one.
std::vector<uint8_t> PackedTest::ReadHost(const std::string& rel) const {
  std::ifstream in(HostPath(rel), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PackedTest::HostExists(const std::string& rel) const {
  struct stat st;
  return stat(HostPath(rel).c_str(), &st) == 0;
}

bool PackedTest::HostKeepsEas() const {
  std::string probe = HostPath("eaprobe");
  WriteHost("eaprobe", {});
  bool ok = setxattr(probe.c_str(), "user.probe", "x", 1, 0) == 0;
  unlink(probe.c_str());
  return ok;
}

// A failed assertion leaves only this method: the file is not written, but the calling test goes
// on.
void PackedTest::Pack(const std::string& rel, uint16_t ver,
                      const std::vector<mkpacked::PackMember>& members) {
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(mkpacked::BuildPackedFile(ver, members, image, error)) << error;
  WriteHost(rel, image);
}

void PackedTest::UnpackFile(const std::string& rel) { UnpackWithMemberLoop("C:\\" + rel); }

void CoreHarness::ShowMessage(USHORT usMsg, USHORT usLevel) {
  messages.emplace_back(usMsg, usLevel);
  // The newest level replaces the older one even when it is lower: 4 followed by 2 leaves 2. Only
  // LEVEL_INTERRUPTED stays.
  if (exitLevel != LEVEL_INTERRUPTED) exitLevel = usLevel;
}

USHORT CoreHarness::ReadHeader(PMEMBERHEADER pHeader, PUSHORT pusKind, PULONG pulHeaderLen) {
  USHORT rc = ReadMemberHeader(hfSource, pHeader, pusKind, pulHeaderLen);
  if (rc) {
    ShowMessage(rc, LEVEL_FILE_FAILED);
    DosClose(hfSource);
    hfSource = NULLHANDLE;
    return rc;
  }
  if (pHeader->next_file_offset != 0) fMultiMember = TRUE;
  return 0;
}

USHORT CoreHarness::ProcessMember(BOOL fFromOuter, USHORT usKind, PMEMBERHEADER pHeader,
                                  ULONG ulHeaderLen, PHFILE phfTarget) {
  // A level left by an earlier member blocks this one, without a new report, until HarnessMember
  // clears it.
  if (exitLevel) return exitLevel;
  // Only the last component counts: DIR\M002.DAT is matched against refuse, and created, as
  // M002.DAT.
  const char* pszName = strrchr(pHeader->file_name, '\\');
  pszName = pszName ? pszName + 1 : pHeader->file_name;
  for (const std::string& s : refuse) {
    if (s == pszName) {
      ShowMessage(ERROR_ACCESS_DENIED, LEVEL_FILE_FAILED);
      return exitLevel;
    }
  }
  std::string target = targetDir + pszName;
  // The copy stops one byte short of the array, whose last byte is zero from its initializer, so
  // the name stays terminated.
  strncpy(szTargetName, target.c_str(), CCHMAXPATH - 1);
  ULONG ulAction = 0;
  APIRET rc = DosOpen(szTargetName, phfTarget, &ulAction, 0, FILE_NORMAL,
                      OPEN_ACTION_CREATE_IF_NEW |
                          (openExisting ? OPEN_ACTION_OPEN_IF_EXISTS : OPEN_ACTION_REPLACE_IF_EXISTS),
                      0x1111, nullptr);
  if (rc) {
    ShowMessage((USHORT)rc, LEVEL_FILE_FAILED);
    return exitLevel;
  }
  return 0;
}

namespace {
USHORT HarnessNewMember(MEMBERJOB* job, PMEMBERHEADER pHeader, ULONG ulHeaderLen,
                        PHFILE phfTarget, PSZ pszTarget) {
  CoreHarness* hn = (CoreHarness*)job->pvCaller;
  USHORT usLevel = hn->ProcessMember(FALSE, KIND_PACKED, pHeader, ulHeaderLen, phfTarget);
  if (usLevel) return usLevel;
  // The caller's buffer must have room for a name of up to CCHMAXPATH bytes with its terminator.
  strcpy(pszTarget, hn->szTargetName);
  return 0;
}

BOOL HarnessMember(MEMBERWALK* w) {
  CoreHarness* hn = (CoreHarness*)w->pvCaller;
  if (!w->fLinked && w->header.next_file_offset != 0) hn->fMultiMember = TRUE;
  if (hn->ProcessMember(TRUE, w->usKind, &w->header, w->ulHeaderLen, &hn->hfTarget) == 0 &&
      w->usKind == KIND_PACKED)
    hn->UnpackMember(hn->szTargetName, &w->header, w->ulHeaderLen);
  if (hn->exitLevel == LEVEL_INTERRUPTED || hn->exitLevel == LEVEL_FATAL) return FALSE;
  if (!hn->fMultiMember && hn->usLastRunError != 2) return FALSE;
  // The level is cleared only if another member is linked. A refused middle member thus stays in
  // messages without blocking the next, while a failure of the last one remains in exitLevel.
  if (w->header.next_file_offset != 0) hn->exitLevel = LEVEL_OK;
  return TRUE;
}
}  // namespace

void CoreHarness::UnpackMember(PCSZ pszTargetName, PMEMBERHEADER pHeader, ULONG ulHeaderLen) {
  MEMBERJOB job = {hfSource, fRealMode, fNameOnly, eaSupport, cFilesUnpacked, HarnessNewMember, this};
  job.pszSource = sourceName.c_str();
  job.cWorkers = cWorkers;
  APIRET rc = UnpackMemberRun(&job, hfTarget, pszTargetName, pHeader, ulHeaderLen);
  // The count went into the job and comes back here, so it accumulates over several runs.
  cFilesUnpacked = job.cUnpacked;
  hfTarget = NULLHANDLE;
  usLastRunError = (USHORT)rc;
  if (rc && !job.fLevelError) ShowMessage((USHORT)rc, LEVEL_FATAL);
}

// Only fMultiMember is reset here. A harness used again must clear exitLevel itself, or
// ProcessMember turns down the first member; messages and counts also carry on.
void CoreHarness::UnpackWithMemberLoop(const std::string& src) {
  fMultiMember = FALSE;
  sourceName = src;
  ULONG ulAction = 0;
  APIRET rc = DosOpen(src.c_str(), &hfSource, &ulAction, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x0120,
                      nullptr);
  if (rc) {
    ShowMessage((USHORT)rc, LEVEL_FILE_FAILED);
    return;
  }
  MEMBERWALK w;
  memset(&w, 0, sizeof w);
  w.hfSource = hfSource;
  w.pfnMember = HarnessMember;
  w.pvCaller = this;
  rc = WalkMembers(&w);
  if (rc) ShowMessage((USHORT)rc, LEVEL_FILE_FAILED);
  DosClose(hfSource);
  hfSource = NULLHANDLE;
}

std::vector<uint8_t> MixedData(size_t cb, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  v.reserve(cb);
  static const char* words[] = {"the ", "packed ", "file ", "member ", "dictionary ", "code ",
                                "entry ", "\r\n", "recycled ", "block ", "header ", "of "};
  // Each round appends a whole chunk, so the last may overshoot and is cut to cb afterwards. With
  // cb 0 no round runs.
  while (v.size() < cb) {
    switch (rng() % 4) {
      case 0:  // text
        for (int i = 0; i < 40; i++) {
          const char* w = words[rng() % 12];
          v.insert(v.end(), w, w + strlen(w));
        }
        break;
      case 1:  // random bytes
        for (int i = 0; i < 300; i++) v.push_back((uint8_t)rng());
        break;
      case 2:  // structured records
        for (uint32_t i = 0; i < 64; i++) {
          // The size grows by 4 per record and i * 7 by 7, so x rises by 11: from an empty vector
          // the records start 00 00 00 00, then 0B 00 00 01.
          uint32_t x = (uint32_t)v.size() + i * 7;
          v.push_back((uint8_t)x);
          v.push_back((uint8_t)(x >> 8));
          v.push_back(0);
          v.push_back((uint8_t)(i & 3));
        }
        break;
      default:  // runs
        // A run is 50 to 449 bytes long, of one value from 0 to 3.
        v.insert(v.end(), 50 + rng() % 400, (uint8_t)(rng() % 4));
        break;
    }
  }
  v.resize(cb);
  return v;
}

mkpacked::PackMember Member(const std::string& name, const std::vector<uint8_t>& data,
                            uint16_t date, uint16_t time, uint16_t attr) {
  mkpacked::PackMember m;
  m.name = name;
  m.data = data;
  m.date = date;
  m.time = time;
  m.attribute = attr;
  return m;
}
