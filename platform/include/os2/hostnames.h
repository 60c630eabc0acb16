// Names between the platform and the host: the layer's own calls, for a tool
// that works on both sides (MKPACKED packs host files under platform names).
// No program of the platform needs them, and the platform has no such calls.
//
// Platform names are text of the process's code page (OS2_CODEPAGE), host names
// text of the host's character set (OS2_HOSTCHARSET; see README "Names").
#pragma once
#include "os2/os2def.h"

#define HOSTPATH_EXISTING 0  // every component must exist
#define HOSTPATH_CREATE 1    // the final component may be missing

// The host path of platform path pszPath, found as DosOpen finds it (drive
// table, current directory, names without regard to case); a relative path
// while the host's working directory lies outside every drive is taken from
// that directory (the current directory of the platform would be the first
// drive's root), so that a tool started anywhere finds what it is given
// relative to where it stands. Answers 0, the
// codes of DosOpen's lookup (2, 3, 15, 123, 206), or 111 when cbHost is too
// small (nothing is written then).
APIRET DosQueryHostPath(PCSZ pszPath, ULONG flLookup, PSZ pszHost, ULONG cbHost);

// The platform form of a host name, as DosFindFirst lists it (or of a host
// path, each of its names so). Answers 0; 123 when the code page cannot hold a character of it (the
// name is written with '?' in its place, and names no host entry); 111 when
// cbName is too small (nothing is written).
APIRET DosQueryPlatformName(PCSZ pszHostName, PSZ pszName, ULONG cbName);
