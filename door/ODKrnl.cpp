// The polling kernel. The runtime has no thread and no timer signal; every
// input call, the text output calls and the API checkpoint run a pass here,
// which checks the carrier, moves the caller's bytes into the input event
// queue, enforces the inactivity limit and counts the caller's minutes down,
// ending the session through od_exit when one of them runs out. Also the
// kernel's start-up, the sysop requests, local keys and the sysop chat.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ODCom.h"
#include "ODCore.h"
#include "ODGraph.h"
#include "ODInQue.h"
#include "ODKrnl.h"
#include "ODLog.h"

ODMsTimer RunKernelTimer;

uint8_t bKernelActive = 0;
uint8_t bKernelStarted = 0;
int64_t nNextTimeDeductTime = 0;
int16_t nLastInactivitySetting = 0;
uint8_t bWarnedAboutInactivity = 0;
char szTemp[80];
uint8_t bForceStatusUpdate = 0;
uint32_t nKrnlFuncPending = 0;

uint8_t bChatted = 0;
uint8_t bSysopColor = 0;
int16_t nChatOriginalAttrib = 0;
uint8_t bShellChatActive = 0;
int32_t nArrowUseCount = 0;

// Every carriage return and line feed the caller sends is traced here, until
// the file holds 1 MiB: then records are no longer added, so a caller who
// floods the door with line ends cannot fill the disk.
static const char kRawKeyTraceFile[] = "gourlo-raw-enter.log";
static const off_t kRawKeyTraceLimit = 1024 * 1024;
// How long a record waits for the trace's lock, in 1 ms steps.
static const int kRawKeyTraceLockTries = 50;

// Exit reasons the kernel records in btExitReason before it calls od_exit.
enum {
  kODExitCarrierLost = 1,
  kODExitSysopLockout = 2,
  kODExitTimeLimit = 3,
  kODExitInactivity = 4,
};

static const uint32_t kODKrnlPassInterval = 250;  // ms between passes from output
static const int64_t kODKrnlMinute = 60;

// Signals that end a local session from outside (a terminal's Ctrl-C and
// Ctrl-\ arrive as keys in raw mode).
static const int kODKrnlConsoleSignals[] = {SIGTERM, SIGINT, SIGQUIT};

// Word wrap of the sysop chat: the line breaks past column 74, and a word is
// carried to the next line while it is shorter than 70 characters.
static const int kODChatLastColumn = 74;
static const int kODChatWordMax = 70;
static const uint32_t kODChatSleepInterval = 25;

static bool ODKrnlSessionEnding(void) { return !bODInitialized || eODLifecycleState > kODStateRunning; }

// The exit status of a kernel exit: the reason itself, or its errorlevels
// entry when the program asked for custom levels.
static int32_t ODKrnlExitLevel(int reason) {
  return od_control.custom_errorlevels ? od_control.errorlevels[reason] : reason;
}

static void ODKrnlExit(uint8_t reason, bool term_call) {
  btExitReason = reason;
  od_exit(ODKrnlExitLevel(reason), term_call);
}

// Shows one of the kernel's texts through the program's hook, else to the
// caller. A text the program cleared shows nothing. The messages that end
// the session go on lines of their own: every line they move to is cleared
// first, so nothing drawn there before (a warning, a status line, art)
// leaves a tail beside them.
static void ODKrnlShow(const char *text, bool own_lines) {
  if (text == nullptr) return;
  if (od_control.text_output_hook != nullptr) {
    od_control.text_output_hook(text);
    return;
  }
  if (!own_lines || (!od_control.ansi_mode && !od_control.avatar_mode)) {
    od_disp_str(text);
    return;
  }
  while (*text != '\0') {
    const char *line_end = strchr(text, '\n');
    int length = line_end != nullptr ? (int)(line_end - text) + 1 : (int)strlen(text);
    od_disp(text, length, true);
    if (line_end != nullptr) od_clr_line();
    text += length;
  }
}

// Takes the trace's lock, released by the close. Other doors hold it only
// for one size test and one write, but any process that can read the trace
// can hold it for good, and a kernel pass must never wait on that: false
// after a short wait. Where the file system has no locks, the appends alone
// still keep every record whole.
static bool ODKrnlTraceLock(int trace) {
  for (int tries = 0; tries < kRawKeyTraceLockTries; tries++) {
    if (flock(trace, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return true;
    usleep(1000);
  }
  return false;
}

// Appends one record for a received CR or LF to the trace, in one write,
// while it fits under the limit; a trace that cannot be opened or locked is
// skipped. Doors of other nodes trace into the same file at the same moment:
// the appends keep every record whole, and the lock makes the size test and
// the write one step, so that together they never pass the limit.
static void ODKrnlTraceRawKey(uint8_t byte) {
  int trace = open(kRawKeyTraceFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (trace < 0) return;
  char record[32];
  int length = snprintf(record, sizeof record, "raw incoming key=%d\n", byte);
  struct stat info;
  if (ODKrnlTraceLock(trace) && fstat(trace, &info) == 0 && info.st_size + length <= kRawKeyTraceLimit) {
    ssize_t written = write(trace, record, (size_t)length);
    (void)written;  // a record that could not be written is skipped
  }
  close(trace);
}

// Moves what the caller sent into the queue. A slot is reserved before each
// read, so a byte leaves the connection only when it can be stored.
static void ODKrnlPumpInput(void) {
  for (;;) {
    bool reserved = false;
    if (od_control.user_keyboard_on) {
      if (ODInQueueReserveEvent(hODInputQueue) != kODRCSuccess) return;
      reserved = true;
    }
    uint8_t byte;
    if (ODComGetByte(hSerialPort, &byte, false) != kODRCSuccess) {
      if (reserved) ODInQueueCancelReservedEvent(hODInputQueue);
      return;
    }
    if (reserved) {
      ODInputEvent event = {EVENT_CHARACTER, 1, byte, {0, 0}};
      if (byte == '\r' || byte == '\n') ODKrnlTraceRawKey(byte);
      ODInQueueCommitReservedEvent(hODInputQueue, &event);
    }
    ODMaxMSToWait = 0;
  }
}

// The inactivity limit. Returns false when the pass must stop here (the
// session was ended, or the warning ended the runtime).
static bool ODKrnlCheckInactivity(void) {
  int64_t now = time(nullptr);
  int16_t setting = od_control.inactivity_seconds;
  if (setting != nLastInactivitySetting) {
    // A check that was off counts from now, not from the last key.
    if (nLastInactivitySetting == 0) ODInQueueResetLastActivity(hODInputQueue);
    nLastInactivitySetting = setting;
  }
  bool checking = setting != 0 && !od_control.inactivity_suspended;
  int64_t limit = ODInQueueGetLastActivity(hODInputQueue) + setting;
  if (checking && now > limit) {
    ODKrnlShow(od_control.inactivity_exit_text, true);
    if (bODInitialized) ODKrnlExit(kODExitInactivity, true);
    return false;
  }
  if (limit >= now + od_control.inactivity_warning_seconds) {
    bWarnedAboutInactivity = 0;
  } else if (checking && !bWarnedAboutInactivity) {
    ODKrnlShow(od_control.inactivity_warning_text, false);
    if (!bODInitialized) return false;
    bWarnedAboutInactivity = 1;
  }
  return true;
}

// Deducts every minute that is due, with the warnings at 3, 2 and 1 minutes
// left, and ends the session when the time is used up. Nothing is counted
// before ODKrnlInitialize: a pass that start-up runs earlier (a RIP screen
// clear) would otherwise deduct every minute since 1970.
static void ODKrnlCheckTimeLimit(void) {
  if (!bKernelStarted) return;
  int64_t now = time(nullptr);
  if (od_control.chat_active) {
    nNextTimeDeductTime = now + kODKrnlMinute;
    return;
  }
  bool limited = (od_control.disable_flags & DIS_TIMEOUT) == 0;
  while (now >= nNextTimeDeductTime && bODInitialized) {
    nNextTimeDeductTime += kODKrnlMinute;
    bForceStatusUpdate = 1;
    od_control.minutes_left = (int16_t)(od_control.minutes_left - 1);
    int left = od_control.minutes_left;
    if (limited && left >= 1 && left <= 3 && od_control.time_warning_format != nullptr) {
      snprintf(szTemp, sizeof szTemp, od_control.time_warning_format, left);
      ODKrnlShow(szTemp, false);
      if (!bODInitialized) return;
    }
  }
  if (limited && od_control.minutes_left <= 0) {
    ODKrnlShow(od_control.time_expired_text, true);
    if (bODInitialized) ODKrnlExit(kODExitTimeLimit, false);
  }
}

void od_kernel(void) {
  if (!ODSyncFullGate()) return;
  if (bKernelActive) {
    ODSyncAPIExit();
    return;
  }
  bKernelActive = 1;

  bool complete = true;
  if (eODLifecycleState == kODStateRunning && od_control.kernel_callback != nullptr) {
    od_control.kernel_callback();
    complete = !ODKrnlSessionEnding();
  }
  if (complete) {
    // The channel exists from the middle of start-up to the end of od_exit.
    bool remote = od_control.baud != 0 && hSerialPort != nullptr;
    if (remote && (od_control.disable_flags & DIS_CARRIER_DETECT) == 0) {
      bool carrier = true;
      ODComCarrier(hSerialPort, &carrier);
      if (!carrier) ODKrnlExit(kODExitCarrierLost, false);
    }
    if (remote) ODKrnlPumpInput();
    if (ODKrnlCheckInactivity()) ODKrnlCheckTimeLimit();
    ODTimerStart(&RunKernelTimer, kODKrnlPassInterval);
  }

  bKernelActive = 0;
  ODSyncAPIExit();
}

// A signal that ends a local session still leaves the console as the session
// found it: the farewell goes out the way the channel sends, and the console
// gets back its terminal settings and any status flag that a write in
// progress had changed. SIGPIPE is ignored from here on, so that a console
// whose reader has gone cannot end the process before that is done. Then
// the signal takes its default course.
static void ODKrnlConsoleSignal(int signal_number) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  char farewell[kODFarewellMax];
  size_t length = ODGraphFarewell(farewell);
  ODComSignalSend((const uint8_t *)farewell, length);
  ODComRestoreTerminal();
  raise(signal_number);
}

void ODKrnlCatchConsoleSignals(void) {
  if (!od_control.local_mode) return;
  struct sigaction console = {};
  console.sa_handler = ODKrnlConsoleSignal;
  console.sa_flags = SA_RESETHAND;
  sigemptyset(&console.sa_mask);
  for (int signal_number : kODKrnlConsoleSignals) sigaction(signal_number, &console, nullptr);
}

int ODKrnlInitialize(void) {
  sigset_t hangup;
  sigemptyset(&hangup);
  sigaddset(&hangup, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &hangup, nullptr);
  nNextTimeDeductTime = time(nullptr) + kODKrnlMinute;
  nKrnlFuncPending = 0;
  bKernelActive = 0;
  bKernelStarted = 1;
  od_control.kernel_ready = 1;
  return 0;
}

void ODKrnlShutdown(void) {}

// Nothing is ever queued for the kernel to act on in this system.
void ODKrnlDispatchPending(int level) { (void)level; }

// ---- Sysop requests ----

void ODKrnlRequestChatToggle(void) { nKrnlFuncPending ^= kODKrnlChatRequest; }

void ODKrnlRequestKeyboardToggle(void) { od_control.user_keyboard_on = !od_control.user_keyboard_on; }

void ODKrnlRequestSysopNextToggle(void) { od_control.sysop_next = !od_control.sysop_next; }

void ODKrnlRequestInactivityToggle(void) { od_control.inactivity_suspended = !od_control.inactivity_suspended; }

void ODKrnlRequestTimeAdjustment(int16_t minutes) {
  od_control.minutes_left = (int16_t)(od_control.minutes_left + minutes);
}

void ODKrnlRequestLockout(void) {
  od_control.user_security = 0;
  ODKrnlExit(kODExitSysopLockout, true);
}

void ODKrnlRequestExit(int32_t errorlevel, bool term_call) { od_exit(errorlevel, term_call); }

void ODKrnlEndChatMode(void) { od_control.chat_active = 0; }

void ODKrnlForceRuntimeShutdown(int code) {
  if (code < 1 || code > (int)sizeof od_control.errorlevels) return;
  ODKrnlExit((uint8_t)(code - 1), code == 3 || code == 5);
}

void ODKrnlHandleLocalKey(uint16_t key) {
  if (od_control.disable_flags & DIS_LOCAL_KEYBOARD) return;
  uint8_t low = (uint8_t)(key & 0xFF);
  if (low != 0) {
    ODInputEvent event = {EVENT_CHARACTER, 0, low, {0, 0}};
    ODInQueueAddEvent(hODInputQueue, &event);
  } else {
    // A NUL and then the scan code: the decoder reads the pair as an extended key.
    ODInputEvent events[2] = {{EVENT_CHARACTER, 0, 0, {0, 0}}, {EVENT_CHARACTER, 0, (uint8_t)(key >> 8), {0, 0}}};
    ODInQueueAddEvents(hODInputQueue, events, 2);
  }
}

void ODStatStartArrowUse(void) { nArrowUseCount++; }

void ODStatEndArrowUse(void) { nArrowUseCount--; }

// ---- Sysop chat ----

static int nChatColumn;
static char szChatWord[kODChatWordMax + 1];
static int nChatWordLength;

static void ODChatNewLine(void) {
  od_disp_str("\r\n");
  nChatColumn = 0;
}

// The column advances; past the last column a new line starts instead.
static void ODChatAdvance(void) {
  if (nChatColumn > kODChatLastColumn) {
    ODChatNewLine();
  } else {
    nChatColumn++;
  }
}

// Word wrap after a printable character has been shown.
static void ODChatWrap(char character) {
  if (character == ' ') {
    nChatWordLength = 0;
    ODChatAdvance();
    return;
  }
  if (nChatWordLength >= kODChatWordMax) {
    // The word fills the buffer: the character is shown but not kept.
    ODChatAdvance();
    return;
  }
  szChatWord[nChatWordLength++] = character;
  if (nChatColumn <= kODChatLastColumn) {
    nChatColumn++;
  } else if (nChatWordLength == kODChatWordMax) {
    ODChatNewLine();
  } else {
    // Carry the word over: erase it here and write it again on a new line.
    char erase[2 * kODChatWordMax];
    memset(erase, '\b', nChatWordLength);
    memset(erase + nChatWordLength, ' ', nChatWordLength);
    od_disp(erase, 2 * nChatWordLength, true);
    od_disp_str("\r\n");
    od_disp(szChatWord, nChatWordLength, true);
    nChatColumn = nChatWordLength;
    nChatWordLength = 0;
  }
}

// Runs a chat callback with bShellChatActive set around it.
static void ODChatCallback(void (*callback)(void)) {
  if (callback == nullptr) return;
  bShellChatActive = 1;
  callback();
  bShellChatActive = 0;
}

void od_chat(void) {
  if (!ODSyncFullGate()) return;
  od_control.user_wants_chat = 0;
  od_control.chat_active = 1;
  bForceStatusUpdate = 1;
  bChatted = 1;
  nChatOriginalAttrib = od_control.current_attrib;
  od_kernel();
  od_control.chat_active = 1;

  ODChatCallback(od_control.before_chat_callback);
  if (od_control.chat_active) {
    od_set_attrib(od_control.chat_sysop_colour);
    if (od_control.chat_start_text != nullptr) od_disp_str(od_control.chat_start_text);
    bSysopColor = 1;
    if (pfLogWrite != nullptr) pfLogWrite(kODLogChatStart);

    nChatColumn = 0;
    nChatWordLength = 0;
    ODMsTimer pause;
    ODTimerStart(&pause, kODChatSleepInterval);
    while (od_control.chat_active) {
      uint8_t key = (uint8_t)od_get_key(false);
      if (key != 0 && od_control.last_key_local != bSysopColor) {
        od_set_attrib(od_control.last_key_local ? od_control.chat_sysop_colour : od_control.chat_user_colour);
        bSysopColor = od_control.last_key_local;
      }
      if (key >= ' ') {
        od_putch(key);
        ODChatWrap((char)key);
      } else if (key == '\b') {
        od_disp_str(szBackspaceWithDelete);
        if (nChatWordLength > 0) nChatWordLength--;
        if (nChatColumn > 0) nChatColumn--;
      } else if (key == '\r') {
        ODChatNewLine();
        nChatWordLength = 0;
      } else if (key == 27 && od_control.last_key_local) {
        break;
      }
      if (ODTimerElapsed(&pause)) {
        od_sleep(0);
        ODTimerStart(&pause, kODChatSleepInterval);
      }
    }
  }

  od_set_attrib(od_control.chat_sysop_colour);
  if (od_control.chat_end_text != nullptr) od_disp_str(od_control.chat_end_text);
  ODChatCallback(od_control.after_chat_callback);
  if (pfLogWrite != nullptr) pfLogWrite(kODLogChatEnd);
  od_set_attrib(nChatOriginalAttrib);
  od_control.chat_active = 0;
  ODSyncAPIExit();
}
