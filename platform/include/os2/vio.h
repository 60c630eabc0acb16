// full-screen text, keyboard, DosBeep (installation-mode owner)
#pragma once
#include "os2/os2def.h"
