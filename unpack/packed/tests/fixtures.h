// What the packed-file core's tests share: a drive table over a temporary
// directory, and a harness that drives the core through its interface as a
// program would: the walk over a file's members, a member's run, target
// creation and the reports, with the state such a program keeps.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "encoder.h"
#include "packed.h"

#define LEVEL_OK          0
#define LEVEL_FILE_FAILED 2
#define LEVEL_INTERRUPTED 3
#define LEVEL_FATAL       4

struct CoreHarness {
  // Reports received: (number, level).
  std::vector<std::pair<USHORT, USHORT>> messages;
  // Directory (platform path ending in a backslash) where targets are
  // created, under the stored name's last component.
  std::string targetDir = "C:\\OUT\\";
  // Stored names (last component) whose target cannot be created (level 2).
  std::vector<std::string> refuse;
  // A target that exists is opened as it stands (a named pipe, say) instead
  // of being replaced.
  bool openExisting = false;

  USHORT exitLevel = LEVEL_OK;
  int eaSupport = EA_UNDETERMINED;
  BOOL fRealMode = FALSE;
  BOOL fNameOnly = FALSE;
  BOOL fMultiMember = FALSE;  // the first header read links to another
  USHORT cFilesUnpacked = 0;
  USHORT usLastRunError = 0;  // outcome of the last member's run
  ULONG cWorkers = 0;          // workers that decode members ahead (MEMBERJOB)
  std::string sourceName;      // the source the member loop opened
  HFILE hfSource = NULLHANDLE;
  HFILE hfTarget = NULLHANDLE;
  CHAR szTargetName[CCHMAXPATH] = "";

  // Records the report; the level holds unless the run was interrupted.
  void ShowMessage(USHORT usMsg, USHORT usLevel);
  // ReadMemberHeader on hfSource; a failure is reported at level 2 and closes
  // the source.
  USHORT ReadHeader(PMEMBERHEADER pHeader, PUSHORT pusKind, PULONG pulHeaderLen);
  // Creates the member's target (szTargetName, *phfTarget): 0 or exitLevel.
  USHORT ProcessMember(BOOL fFromOuter, USHORT usKind, PMEMBERHEADER pHeader, ULONG ulHeaderLen,
                       PHFILE phfTarget);
  // UnpackMemberRun of the member into hfTarget; a failure of the run itself
  // is reported at level 4.
  void UnpackMember(PCSZ pszTargetName, PMEMBERHEADER pHeader, ULONG ulHeaderLen);
  // Every member of the source file (platform path) that the walk reaches.
  void UnpackWithMemberLoop(const std::string& src);
};

// A fresh drive C: over a temporary host directory, and a fresh harness.
class PackedTest : public ::testing::Test, public CoreHarness {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string HostPath(const std::string& rel) const { return root + "/" + rel; }
  void WriteHost(const std::string& rel, const std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> ReadHost(const std::string& rel) const;
  bool HostExists(const std::string& rel) const;
  // Packs members into C:\<rel>.
  void Pack(const std::string& rel, uint16_t ver, const std::vector<mkpacked::PackMember>& members);
  // Unpacks C:\<rel> into C:\OUT\ with the member loop.
  void UnpackFile(const std::string& rel);
  // True when the host directory keeps user extended attributes.
  bool HostKeepsEas() const;
  std::string root;
};

std::vector<uint8_t> MixedData(size_t cb, uint32_t seed);
mkpacked::PackMember Member(const std::string& name, const std::vector<uint8_t>& data,
                            uint16_t date = 0x5A21, uint16_t time = 0x6B2F, uint16_t attr = 0x20);
