// Drive table and platform-path to host-path mapping (design: Drives, Names).
#pragma once
#include <string>
#include <vector>
#include "os2/os2def.h"

namespace os2 {

enum class DriveClass { Fixed, Removable, Floppy, CdRom, Remote };

struct Drive {
  char letter;           // 'A'..'Z'
  std::string hostDir;   // absolute, no trailing slash (except "/")
  DriveClass cls;
  bool hasFreeCap;
  unsigned long long freeCap;  // bytes, when hasFreeCap
};

// The table from OS2_DRIVES (or C:=/), read again whenever the variable changes.
const std::vector<Drive>& DriveTable();
const Drive* FindDrive(char letter);  // case-insensitive; nullptr when not mapped

enum class Lookup {
  Existing,    // every component must exist
  ForCreate,   // the final component may be missing (it is then taken as given)
};

// Maps a platform path (drive-relative, rooted or relative to the current
// directory; '\' or '/' separators) to a host path. Components are looked up
// exactly, then without regard to case. The platform path is text of the
// process's code page, the host path the host's (hostcharset.h); the drive's
// host directory stays as OS2_DRIVES gives it. Answers 0, 3 (a directory on the
// way is missing), 2 (final component missing, Existing), 15 (no such drive),
// 123 (a component that has no host name), 206 (too long).
APIRET MapPath(const char* platformPath, Lookup how, std::string& hostPath);

// The platform path of a host path that lies inside a mapped drive
// ("D:\DIR\FILE", in the code page: '?' for what it cannot hold), or an empty
// string.
std::string PlatformPathOf(const std::string& hostPath);

// The platform's error code for a host errno value (one table for the layer).
APIRET ErrorFromErrno(int err);

// As MapPath; `fullName`, when given, receives the fully qualified platform name
// ("D:\DIR\FILE") with the existing components spelt as they are on disk.
APIRET MapPathFull(const char* platformPath, Lookup how, std::string& hostPath,
                   std::string* fullName);

// As MapPath, except that a relative path (no drive, not rooted) while the
// host's working directory lies outside every drive is taken from that
// directory, names looked up in it as on a drive (DosQueryHostPath).
APIRET MapPathFromWorkingDir(const char* path, Lookup how, std::string& hostPath);

// The current drive ('A'..'Z') and directory below its root ("DIR\SUB", empty at
// the root). They follow the host's working directory when it lies inside a
// drive (the drive with the longest matching host directory); otherwise the
// first drive of the table at its root. False when the table is empty.
bool CurrentLocation(char& drive, std::string& dirComponents);

}  // namespace os2
