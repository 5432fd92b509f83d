// The door-control record and the runtime's life-cycle globals: the one place
// where the program, the command line, the drop-file readers and every
// runtime call share the facts and the state of a door session.
#include "ODCore.h"

tODControl od_control;

int32_t eODLifecycleState = kODStateNotStarted;
uint8_t bODInitialized = 0;

uint8_t bODExitRequestedDuringInitialization = 0;
int32_t nODPendingExitErrorLevel = 0;
uint8_t bODPendingExitTermCall = 0;
uint8_t bODPendingExitNoExit = 0;
uint8_t bODExitPrologueComplete = 0;
uint8_t bPreOrExit = 0;
uint8_t btExitReason = 0;

char szODWorkString[1025];

// Pointer to the door-control record, or null once the runtime has ended.
tODControl *od_control_get(void) {
  if (!ODSyncPublicCallAllowed()) return nullptr;
  return &od_control;
}
