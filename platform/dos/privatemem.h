// Private memory of the process (DosAllocMem), freed through DosFreeMem
// beside the shared blocks.
#pragma once
#include "os2/os2def.h"

namespace os2 {
// Frees a block of DosAllocMem; false when pb is not the base of one.
bool FreePrivateBlock(PVOID pb);
}  // namespace os2
