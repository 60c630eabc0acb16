// The program side as far as the packed-file core calls it.
#include <cstring>

#include "fixtures.h"

std::vector<std::pair<USHORT, USHORT>> g_messages;
std::string g_targetDir = "C:\\OUT\\";
std::vector<std::string> g_refuse;
bool g_openExisting = false;

void ShowMessage(USHORT usMsg, USHORT usLevel, PCSZ* apszInserts, USHORT cInserts) {
  g_messages.emplace_back(usMsg, usLevel);
  // The latest level replaces the one before, even a higher one; only LEVEL_INTERRUPTED sticks.
  if (exitLevel != LEVEL_INTERRUPTED) exitLevel = usLevel;
}

// Returns 0 with the target open in *phfTarget and its path in szTargetName, which the member loop
// hands to UnpackMember. Otherwise it returns the nonzero exitLevel, and the loop skips the
// member.
USHORT ProcessMember(BOOL fFromOuter, USHORT usKind, PMEMBERHEADER pHeader, ULONG ulHeaderLen,
                     PHFILE phfTarget) {
  if (exitLevel) return exitLevel;
  // DIR\ONE.TXT becomes ONE.TXT, so no directories need to exist below g_targetDir.
  const char* pszName = strrchr(pHeader->file_name, '\\');
  pszName = pszName ? pszName + 1 : pHeader->file_name;
  for (const std::string& s : g_refuse) {
    if (s == pszName) {
      ShowMessage(ERROR_ACCESS_DENIED, LEVEL_FILE_FAILED, nullptr, 0);
      return exitLevel;
    }
  }
  std::string target = g_targetDir + pszName;
  strncpy(szTargetName, target.c_str(), CCHMAXPATH - 1);
  ULONG ulAction = 0;
  APIRET rc = DosOpen(szTargetName, phfTarget, &ulAction, 0, FILE_NORMAL,
                      OPEN_ACTION_CREATE_IF_NEW |
                          (g_openExisting ? OPEN_ACTION_OPEN_IF_EXISTS : OPEN_ACTION_REPLACE_IF_EXISTS),
                      0x1111, nullptr);
  if (rc) {
    ShowMessage((USHORT)rc, LEVEL_FILE_FAILED, nullptr, 0);
    return exitLevel;
  }
  return 0;
}
