// Text profiles: PrfQueryProfileString (support-services owner).
// The user profile is a text file named by OS2_USER_INI (a host path):
// "[Application]" lines open a section, "Key=value" lines follow; CR LF or LF.
#pragma once
#include "os2/os2def.h"

typedef LHANDLE HINI, *PHINI;
#define HINI_PROFILE     ((HINI)0)
#define HINI_USERPROFILE ((HINI)-1)
#define HINI_SYSTEMPROFILE ((HINI)-2)

// Copies the value of pszKey in application pszApp (names match without regard
// to case) into pBuffer, at most cchBufferMax - 1 characters and a zero; when
// the profile, the application or the key is missing, pszDefault (if any) is
// copied the same way. The result is the number of bytes written, zero included,
// or 0 when nothing was.
ULONG PrfQueryProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszDefault,
                            PVOID pBuffer, ULONG cchBufferMax);
