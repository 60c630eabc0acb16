// The exit level and its bookkeeping.
#include "rirer.h"

USHORT exitLevel = LEVEL_OK;

void NextStep(PUSHORT pusHighest) {
  if (exitLevel > *pusHighest) *pusHighest = exitLevel;
  if (!Interrupted()) exitLevel = LEVEL_OK;
}

void EndSteps(USHORT usHighest) {
  if (usHighest > exitLevel) exitLevel = usHighest;
}
