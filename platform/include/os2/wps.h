// Desktop objects: WinQueryObject, WinSetObjectData (tools owner)
//
// The desktop is a registry directory named by the host environment variable
// OS2_DESKTOP (a host path). Each regular file in it is one object: the file's
// name is the object id (such as "<ZQM_NEXARIUM>") and its first line is the
// object's handle in decimal. Setting an object's data appends the setup string
// and a line end to that object's file, where the object (a test or a stand-in)
// reads it.
#pragma once
#include "os2/os2def.h"

typedef LHANDLE HOBJECT, *PHOBJECT;

// The handle of the object with that id, or NULLHANDLE when there is none.
HOBJECT WinQueryObject(PCSZ pszObjectID);

// Delivers a setup string to the object with that handle. FALSE when the handle
// names no object or the string could not be delivered whole.
BOOL WinSetObjectData(HOBJECT hObject, PCSZ pszSetupString);
