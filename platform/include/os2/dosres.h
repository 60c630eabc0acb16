// resources compiled into a program: DosGetResource, DosQueryResourceSize, DosFreeResource (PM owner)
#pragma once
#include "os2/os2def.h"
