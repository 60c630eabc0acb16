// Ctrl+C handling (unpacker owner)
#pragma once
#include "os2/os2def.h"
