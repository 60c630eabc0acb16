// message retrieval and output: DosGetMessage, DosPutMessage, system message table (unpacker owner)
#pragma once
#include "os2/os2def.h"
