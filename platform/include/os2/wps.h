// desktop objects: WinQueryObject, WinSetObjectData (tools owner)
#pragma once
#include "os2/os2def.h"
