// The door-control record and the runtime's life-cycle globals: the one place
// where the program, the command line, the drop-file readers and every
// runtime call share the facts and the state of a door session. Also the
// text output calls with their send path and kernel timer, DTR, and the name
// normaliser of the drop-file readers.
#include <cctype>
#include <cstring>

#include "ODCore.h"

#include "ODCom.h"
#include "ODGraph.h"
#include "ODKrnl.h"
#include "ODPlat.h"

tODControl od_control;

int32_t eODLifecycleState = kODStateNotStarted;
uint8_t bODInitialized = 0;

uint8_t bODExitRequestedDuringInitialization = 0;
int32_t nODPendingExitErrorLevel = 0;
uint8_t bODPendingExitTermCall = 0;
uint8_t bODPendingExitNoExit = 0;
uint8_t bODExitPrologueComplete = 0;

char szODWorkString[1025];

// Pointer to the door-control record, or null once the runtime has ended.
tODControl *od_control_get(void) {
  if (!ODSyncPublicCallAllowed()) return nullptr;
  return &od_control;
}

// ---- Output: text, the send path and the kernel timer ----
// Every text output reaches the caller through the channel (when the session
// has a connection) and is mirrored in the screen model; a kernel pass runs
// at most once per 250 ms of output.

// Runs a kernel pass when RunKernelTimer has run out.
static void ODCoreKernelIfDue(void) {
  if (ODTimerElapsed(&RunKernelTimer)) od_kernel();
}

// The body of od_disp. Text goes through the CP437-to-UTF-8 conversion when
// it is on; control sequences (convert false) never do.
static void ODCoreDisp(const void *buffer, int length, bool echo, bool convert) {
  if (!ODSyncFullGate()) return;
  ODCoreKernelIfDue();
  if (od_control.baud != 0 && length > 0) {
    if (convert) {
      ODComSendBuffer(hSerialPort, (const uint8_t *)buffer, length);
    } else {
      ODComSendBufferUnconverted(hSerialPort, (const uint8_t *)buffer, length);
    }
  }
  if (echo) ODModelDisplay(buffer, length);
  ODSyncAPIExit();
}

void od_disp(const char *buffer, int length, bool echo) { ODCoreDisp(buffer, length, echo, true); }

void ODDispControl(const uint8_t *sequence, int length) { ODCoreDisp(sequence, length, false, false); }

void od_disp_str(const char *text) { ODCoreDisp(text, (int)strlen(text), true, true); }

void od_putch(int character) {
  if (!ODSyncFullGate()) return;
  ODModelDisplayChar((uint8_t)character);
  if (od_control.baud != 0) ODComSendByte(hSerialPort, (uint8_t)character);
  ODCoreKernelIfDue();
  ODSyncAPIExit();
}

void od_repeat(char character, uint8_t count) {
  if (!ODSyncFullGate()) return;
  if (count > 0) {
    memset(szODWorkString, character, count);
    ODModelDisplay(szODWorkString, count);
    if (od_control.avatar_mode) {
      const uint8_t sequence[] = {kODAvatarRepeat, (uint8_t)character, count};
      ODDispControl(sequence, sizeof sequence);
    } else {
      od_disp(szODWorkString, count, false);
    }
  }
  ODSyncAPIExit();
}

void ODWaitDrain(uint32_t ms) {
  if (od_control.baud == 0) return;
  ODMsTimer limit;
  ODTimerStart(&limit, ms);
  int32_t waiting = 0;
  ODComOutbound(hSerialPort, &waiting);
  while (waiting != 0 && (ms == UINT32_MAX || !ODTimerElapsed(&limit))) {
    od_sleep(0);
    if (!bODInitialized) return;
    if (eODLifecycleState == kODStateRunning) od_kernel();
    ODComOutbound(hSerialPort, &waiting);
  }
}

void od_set_dtr(bool high) {
  if (!ODSyncFullGate()) return;
  if (od_control.baud == 0) {
    od_control.last_error = ERR_NOREMOTE;
  } else if (ODComSetDTR(hSerialPort, high) != kODRCSuccess) {
    od_control.last_error = ERR_GENERALFAILURE;
  }
  ODSyncAPIExit();
}

// There is no status line.
void od_set_statusline(int setting) {
  (void)setting;
  if (!ODSyncFullGate()) return;
  od_control.last_error = ERR_UNSUPPORTED;
  ODSyncAPIExit();
}

int ODCoreSendRemoteByte(uint8_t byte) { return ODComSendByte(hSerialPort, byte); }

int ODCoreSendRemoteBuffer(const uint8_t *bytes, int length) { return ODComSendBuffer(hSerialPort, bytes, length); }

uint8_t ODCoreCarrierResult(bool failed, int value) {
  if (failed) {
    od_control.last_error = ERR_GENERALFAILURE;
    return 0;
  }
  return (uint8_t)value;
}

void ODCoreSetDTRResult(int result) {
  if (result != kODRCSuccess) od_control.last_error = ERR_GENERALFAILURE;
}

// Lower case, then a capital at the start and after a blank, tab, comma,
// hyphen or full stop; one trailing line feed and then one carriage return go.
void ODStringToName(char *name) {
  if (name[0] == '\0') return;
  od_strlwr(name);
  size_t length = strlen(name);
  if (length > 0 && name[length - 1] == '\n') name[--length] = '\0';
  if (length > 0 && name[length - 1] == '\r') name[--length] = '\0';
  for (size_t i = 0; i < length; i++) {
    if (i == 0 || strchr("\t ,-.", name[i - 1]) != nullptr) name[i] = (char)toupper((unsigned char)name[i]);
  }
}
