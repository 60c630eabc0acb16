// text profiles: PrfQueryProfileString (support-services owner)
#pragma once
#include "os2/os2def.h"
