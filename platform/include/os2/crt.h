// the platform C runtime's text-mode files (tools owner)
#pragma once
#include "os2/os2def.h"
