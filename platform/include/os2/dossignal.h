// Ctrl+C and Ctrl+Break handling of the family interface (DosSetSigHandler).
//
// On the host, Ctrl+C is SIGINT. A handler installed with SIGA_ACCEPT is called
// with (usSigArg, usSigNum) on a thread of the layer, one signal at a time,
// never from inside an interrupted call, so it may use any call of the layer.
// After each call, further signals of that number are held until the handler
// acknowledges it (SIGA_ACKNOWLEDGE); one held signal is then delivered.
#pragma once
#include "os2/os2def.h"

typedef VOID(APIENTRY* PFNSIGHANDLER)(USHORT usSigArg, USHORT usSigNum);

// usSigNum
#define SIG_CTRLC       1
#define SIG_BROKENPIPE  2
#define SIG_KILLPROCESS 3
#define SIG_CTRLBREAK   4

// fAction
#define SIGA_KILL        0  // the platform's default: end the process
#define SIGA_IGNORE      1
#define SIGA_ACCEPT      2  // call pfnSigHandler
#define SIGA_ERROR       3  // refuse the signal (treated like ignore)
#define SIGA_ACKNOWLEDGE 4  // the handler is ready for the next signal

#ifndef ERROR_INVALID_SIGNAL_NUMBER
#define ERROR_INVALID_SIGNAL_NUMBER 209
#endif

// Installs a handler (SIGA_ACCEPT), or sets the action, for usSigNum
// (SIG_CTRLC or SIG_CTRLBREAK; the host has no Ctrl+Break of its own).
// *ppfnPrev and *pfAction (either may be null) receive what was set before,
// so that passing them back restores it. Answers 0, 209 for another signal
// number, 87 for SIGA_ACCEPT without a handler or an unknown action.
APIRET16 DosSetSigHandler(PFNSIGHANDLER pfnSigHandler, PFNSIGHANDLER* ppfnPrev, PUSHORT pfAction,
                          USHORT fAction, USHORT usSigNum);
