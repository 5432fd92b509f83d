// The door-control record and the runtime's life-cycle globals: the one place
// where the program, the command line, the drop-file readers and every
// runtime call share the facts and the state of a door session. Also the
// plain key and carrier calls of the input side.
#include "ODCore.h"

#include "ODCom.h"
#include "ODGetIn.h"
#include "ODInQue.h"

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

// ---- Input: plain keys and the carrier ----

// The caller's bytes as they came, line feeds skipped: a cursor key arrives
// as its separate bytes. Bytes that od_get_input holds in its sequence buffer
// are not seen here.
char od_get_key(bool wait) {
  if (!ODSyncFullGate()) return 0;
  od_kernel();
  ODInputEvent event;
  for (;;) {
    if (wait) {
      if (!ODGetInWaitEvent(&event, OD_NO_TIMEOUT, nullptr)) break;
    } else if (!ODInQueueWaiting(hODInputQueue) ||
               ODInQueueGetNextEvent(hODInputQueue, &event, 0) != kODRCSuccess) {
      break;
    }
    od_control.last_key_local = !event.from_remote;
    if (event.key_code == '\n') continue;
    ODSyncAPIExit();
    return (char)event.key_code;
  }
  ODSyncAPIExit();
  return 0;
}

bool od_carrier(void) {
  if (!ODSyncFullGate()) return false;
  bool carrier = false;
  if (od_control.baud == 0) {
    od_control.last_error = ERR_NOREMOTE;
  } else {
    ODComCarrier(hSerialPort, &carrier);
  }
  ODSyncAPIExit();
  return carrier;
}
