// What the rest of the layer needs to know about this process's sessions.
#pragma once

namespace os2 {

// True while a related child session that this process started in the
// foreground is running. That session owns the keyboard meanwhile: the
// platform gives keys to the foreground session only, so this process's
// windows must not read keys from the terminal until it has ended.
bool ForegroundChildSessionRunning();

}  // namespace os2
