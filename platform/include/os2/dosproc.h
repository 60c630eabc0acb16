// processes, sessions, queues, resources, environment, system values, DosError, DosExit (INSTALL's owner)
#pragma once
#include "os2/os2def.h"
