// The polling kernel: the runtime's housekeeping pass, run inside the
// runtime's own calls whenever they give it the chance.
#pragma once

#include "ODPlat.h"

// Restarted with 250 ms at the end of every pass; text output runs a pass
// only once it has run out (a timer never started counts as run out).
extern ODMsTimer RunKernelTimer;
