// Everything of the platform layer that the programs call. The C runtime's
// stream files (os2/crt.h) overload host stdio names, so only programs that
// use them include that header.
#pragma once
#include "os2/os2def.h"
#include "os2/errors.h"
#include "os2/dosfile.h"
#include "os2/family.h"
#include "os2/dosthread.h"
#include "os2/dosproc.h"
#include "os2/dosres.h"
#include "os2/dosdatetime.h"
#include "os2/dosmem.h"
#include "os2/dosnls.h"
#include "os2/dosmsg.h"
#include "os2/dossignal.h"
#include "os2/prf.h"
#include "os2/pm.h"
#include "os2/vio.h"
#include "os2/wps.h"
