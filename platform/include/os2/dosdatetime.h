// DosGetDateTime (support-services owner)
#pragma once
#include "os2/os2def.h"
