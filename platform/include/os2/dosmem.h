// named shared memory and named locks (support-services owner)
#pragma once
#include "os2/os2def.h"
