// The process's queue table, for the layer's own writers (session end notices).
#pragma once
#include <sys/types.h>
#include <memory>
#include <string>
#include "os2/os2def.h"

namespace os2 {

// Writes an element whose data the queue owns (it lives as long as the queue)
// to the queue of this process named `name` (compared without regard to case).
// False when no such queue exists.
bool WriteOwnedElement(const std::string& name, ULONG request, std::unique_ptr<ULONG[]> data,
                       ULONG cbData, pid_t writer);

}  // namespace os2
