// The polling kernel: the runtime's housekeeping pass, run inside the
// runtime's own calls whenever they give it the chance, with its start-up,
// the sysop requests and the local-key entry point.
#pragma once

#include <cstdint>

#include "ODPlat.h"

// Bit of nKrnlFuncPending: the sysop asked for chat.
constexpr uint32_t kODKrnlChatRequest = 0x0001;

// Restarted with 250 ms at the end of every pass; text output runs a pass
// only once it has run out (a timer never started counts as run out).
extern ODMsTimer RunKernelTimer;

extern uint8_t bKernelActive;           // a pass is running; passes never nest
extern uint8_t bKernelStarted;          // ODKrnlInitialize has run: time is counted
extern int64_t nNextTimeDeductTime;     // Unix time of the next minute deduction
extern int16_t nLastInactivitySetting;  // inactivity_seconds as the last pass saw it
extern uint8_t bWarnedAboutInactivity;  // warned for this stretch of inactivity
extern char szTemp[80];                 // the formatted time warning
extern uint8_t bForceStatusUpdate;
extern uint32_t nKrnlFuncPending;

// Sysop chat state.
extern uint8_t bChatted;          // chat mode was entered (the sysop page watches it)
extern uint8_t bSysopColor;       // the colour in use is the sysop's
extern int16_t nChatOriginalAttrib;
extern uint8_t bShellChatActive;  // a chat callback is running
extern int32_t nArrowUseCount;

// A local session's console is switched to raw mode when the channel opens:
// from then on SIGTERM, SIGINT and SIGQUIT put it back before they end the
// process. Called just before the channel opens; does nothing for a caller.
void ODKrnlCatchConsoleSignals(void);
// Starts the kernel near the end of start-up: blocks SIGHUP for the process
// and starts the minute count. Always 0.
int ODKrnlInitialize(void);
// Called by od_exit; SIGHUP stays blocked.
void ODKrnlShutdown(void);

// ---- Sysop requests ----
void ODKrnlRequestChatToggle(void);
void ODKrnlRequestKeyboardToggle(void);
void ODKrnlRequestSysopNextToggle(void);
void ODKrnlRequestInactivityToggle(void);
void ODKrnlRequestTimeAdjustment(int16_t minutes);
void ODKrnlRequestLockout(void);
void ODKrnlRequestExit(int32_t errorlevel, bool term_call);
void ODKrnlEndChatMode(void);
// Ends the session for reason code - 1 (codes 1 to 7).
void ODKrnlForceRuntimeShutdown(int code);
// Queues a key of the local keyboard: a character in the low byte, or a NUL
// low byte with the scan code in the high byte.
void ODKrnlHandleLocalKey(uint16_t key);
void ODStatStartArrowUse(void);
void ODStatEndArrowUse(void);
