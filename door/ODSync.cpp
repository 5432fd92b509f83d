// The door-control record, the runtime's life cycle, the nesting of public
// calls and the call gates: the one place where the program, the command
// line, the drop-file readers and every runtime call share the facts and the
// state of a door session. The runtime is single-threaded: the count of
// public calls in progress lets an exit requested deep inside a call wait
// until the outermost call returns (when the program set no_exit). The mutex
// functions exist for the interface and take no lock.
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

int32_t nAPILevel = 0;
uint8_t bSyncActive = 0;

// Pointer to the door-control record, or null once the runtime has ended.
tODControl *od_control_get(void) {
  if (!ODSyncPublicCallAllowed()) return nullptr;
  return &od_control;
}

int ODSyncSessionInitialize(void) {
  if (!bSyncActive) {
    bSyncActive = 1;
    nAPILevel = 0;
  }
  return 0;
}

void ODSyncSessionShutdown(void) {
  if (bSyncActive) {
    bSyncActive = 0;
    nAPILevel = 0;
  }
}

bool ODSyncSessionActive(void) { return bSyncActive != 0; }

bool ODSyncAPILevelActive(void) { return false; }

bool ODSyncAPIIsNested(void) { return bSyncActive && nAPILevel > 0; }

bool ODSyncPublicCallAllowed(void) {
  if (eODLifecycleState <= kODStateRunning) return true;
  od_control.last_error = ERR_GENERALFAILURE;
  return false;
}

void ODSyncAPIEntry(void) {
  bool outermost = nAPILevel == 0;
  nAPILevel++;
  if (outermost && eODLifecycleState == kODStateRunning) ODKrnlDispatchPending(1);
}

void ODSyncAPIExit(void) {
  for (;;) {
    if (nAPILevel == 0) return;
    if (nAPILevel > 1) {
      nAPILevel--;
      return;
    }
    switch (eODLifecycleState) {
      case kODStateExitPending:
        eODLifecycleState = kODStateExiting;
        od_exit(nODPendingExitErrorLevel, bODPendingExitTermCall);
        if (nAPILevel != 1) {
          if (nAPILevel > 0) nAPILevel--;
          return;
        }
        continue;  // look at the state again
      case kODStateRunning:
        ODKrnlDispatchPending(1);
        nAPILevel--;
        if (nAPILevel == 0 && eODLifecycleState == kODStateEnded) bSyncActive = 0;
        return;
      default:
        nAPILevel = 0;
        if (eODLifecycleState == kODStateEnded && bSyncActive) bSyncActive = 0;
        return;
    }
  }
}

bool ODSyncAPICheckpoint(void) {
  if (nAPILevel == 0) return eODLifecycleState == kODStateRunning;
  if (eODLifecycleState != kODStateRunning) return false;
  ODKrnlDispatchPending(1);
  if (eODLifecycleState != kODStateRunning) return false;
  od_kernel();
  return eODLifecycleState == kODStateRunning;
}

int ODSyncAPIRelease(void) {
  int level = nAPILevel;
  nAPILevel = 0;
  return level;
}

void ODSyncAPIReacquire(int level) { nAPILevel = level; }

int ODMutexInitialize(void) { return 0; }
void ODMutexDestroy(void) {}
void ODMutexLock(void) {}
void ODMutexUnlock(void) {}

bool ODSyncStartGate(void) {
  if (!bODInitialized) {
    od_init();
    if (eODLifecycleState > kODStateRunning || !bODInitialized) {
      od_control.last_error = ERR_GENERALFAILURE;
      return false;
    }
  } else if (eODLifecycleState > kODStateRunning) {
    od_control.last_error = ERR_GENERALFAILURE;
    return false;
  }
  return true;
}

bool ODSyncFullGate(void) {
  if (!ODSyncStartGate()) return false;
  ODSyncAPIEntry();
  return true;
}
