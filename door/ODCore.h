// Runtime-internal spine shared by every area of the door runtime: the
// life-cycle state and call gates, the nesting of public calls, pending-exit
// bookkeeping, internal result codes, the shared work buffer, and the small
// checked-size, string, file-name and arithmetic helpers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "od.h"

// Internal result codes returned by runtime-internal functions.
enum tODResult {
  kODRCSuccess = 0,
  kODRCGeneralFailure = 1,   // also: connection lost (channel), session ended (queue)
  kODRCNoMemory = 2,         // also: input queue full
  kODRCNothingWaiting = 3,
  kODRCNoMatch = 4,
  kODRCNoMoreEntries = 5,
  kODRCUnknownPortAddress = 6,
  kODRCNoUART = 7,
  kODRCInvalidCall = 8,
  kODRCFilenameTooLong = 10,
  kODRCTimeout = 11,
  kODRCUnsupported = 14,
};

// Life-cycle states of the runtime (eODLifecycleState).
enum {
  kODStateNotStarted = 0,
  kODStateInitializing = 1,
  kODStateRunning = 2,
  kODStateExitPending = 3,
  kODStateExiting = 4,
  kODStateEnded = 5,
};

extern int32_t eODLifecycleState;
extern uint8_t bODInitialized;
extern int32_t nAPILevel;
extern uint8_t bSyncActive;

extern uint8_t bODExitRequestedDuringInitialization;
extern int32_t nODPendingExitErrorLevel;
extern uint8_t bODPendingExitTermCall;
extern uint8_t bODPendingExitNoExit;
extern uint8_t bODExitPrologueComplete;
// The process is already ending through its exit hook: od_exit must not call
// exit again, and the log closes with its own line.
extern uint8_t bPreOrExit;

// Why the session is ending: 0 normal, 1 carrier lost, 2 sysop hang-up or
// lock-out, 3 time limit, 4 inactivity, 5 returned to the BBS by the sysop.
// Set by the kernel before it calls od_exit; chooses the log's exit line.
extern uint8_t btExitReason;

// One line at a time is built here (log lines, drop-file names).
extern char szODWorkString[1025];

// ---- Nesting and life cycle (ODSync) ----
int ODSyncSessionInitialize(void);
void ODSyncSessionShutdown(void);
bool ODSyncSessionActive(void);
bool ODSyncAPILevelActive(void);
bool ODSyncAPIIsNested(void);
bool ODSyncPublicCallAllowed(void);
void ODSyncAPIEntry(void);
void ODSyncAPIExit(void);
bool ODSyncAPICheckpoint(void);
int ODSyncAPIRelease(void);
void ODSyncAPIReacquire(int level);
int ODMutexInitialize(void);
void ODMutexDestroy(void);
void ODMutexLock(void);
void ODMutexUnlock(void);

// The full gate of the public calls that work on the session: starts the
// runtime when needed, refuses (last_error 8) once the exit has begun, and
// enters the nesting. Returns false when the call must fail; on true the
// caller must leave through ODSyncAPIExit on every way out.
bool ODSyncFullGate(void);
// The first half of the full gate: starts the runtime when needed and refuses
// (last_error 8) once the exit has begun, without entering the nesting.
bool ODSyncStartGate(void);

// The kernel's pending-work hook, run at the outermost entry and exit and at
// every checkpoint. Nothing is ever pending in this system.
void ODKrnlDispatchPending(int level);

// ---- Line input and sysop page (ODCore) ----
// Backspace, blank, backspace: erases the character left of the cursor.
extern const char szBackspaceWithDelete[];
// Whether od_page may ring at this minute of the local day (-1: the time
// could not be read, which counts as outside the paging hours).
bool ODPageAllowed(int minute);
// The pause prompt of a paged listing: true when the listing is to stop.
// Does nothing while *pausing is off; the non-stop key clears it.
bool ODPagePrompt(bool *pausing);

// ---- Checked sizes (ODSafe) ----
bool ODSizeAdd(size_t a, size_t b, size_t *result);
bool ODSizeMultiply(size_t a, size_t b, size_t *result);

// ---- Strings (ODStr, ODUtil) ----
void ODStringCopy(char *destination, const char *source, int size);
size_t ODStringNormalizeLine(char *line, bool *had_line_feed);
uint8_t *ODStringCToPascal(uint8_t *output, uint8_t max_length, const char *text);
char *ODStringPascalToC(char *output, const uint8_t *input, uint8_t max_length);
bool ODStringHasTail(const char *text, const char *tail);
// A number as the system library converts it (leading blanks, a sign, digits
// up to the first other character, 0 without any), held between lowest and
// highest rather than wrapped.
long long ODStringToBoundedNumber(const char *text, int base, long long lowest, long long highest);

// Copies a value into a fixed-size text of od_control, cut to fit.
#define ODCopyField(field, source) ODStringCopy((field), (source), (int)sizeof(field))

// ---- Files (ODUtil) ----
int ODMakeFilename(char *output, const char *directory, const char *file_name, int size);
uint32_t ODFileSize(FILE *file);

// ---- 32-bit arithmetic (ODUtil) ----
uint32_t ODDWordShiftLeft(uint32_t value, uint8_t count);
uint32_t ODDWordShiftRight(uint32_t value, uint8_t count);
uint32_t ODDWordMultiply(uint32_t a, uint32_t b);
bool ODDWordDivide(uint32_t *quotient, uint32_t *remainder, uint32_t dividend, uint32_t divisor);

// ---- Formatting (ODFormat) ----
int ODVsnprintf(char *buffer, size_t size, const char *format, va_list args);
