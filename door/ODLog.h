// The session log inside the runtime: the open stream, the two hooks through
// which the kernel, the sysop page and od_exit reach it while it is open, and
// the line writers that work without the public call gate (the exit line is
// written while the runtime is already exiting).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

// The open log file (appending), or null while no log is open.
extern FILE *logfile_pointer;

// Set only while the log is open; callers test a hook before calling it.
extern bool (*pfLogWrite)(int message_index);
extern bool (*pfLogClose)(int32_t error_level);

// Indices of od_control.log_messages.
enum {
  kODLogCarrierLost = 0,
  kODLogSysopTerminating = 1,
  kODLogTimeExpired = 2,
  kODLogInactivity = 3,
  kODLogSysopReturning = 4,
  kODLogExitErrorLevel = 5,
  kODLogShellInvoke = 6,
  kODLogShellReturn = 7,
  kODLogUserPaging = 8,
  kODLogChatStart = 9,
  kODLogChatEnd = 10,
  kODLogEnteringDoor = 11,
  kODLogChatReason = 12,
  kODLogExitWithoutOdExit = 13,
  kODLogMessageCount = 14,
};

// The default texts of od_control.log_messages, by index.
extern const char *const apszODLogDefaultMessages[kODLogMessageCount];

// Start-up's log defaults: each null log_messages entry gets its default text
// and an empty log_file_name becomes "DOOR.LOG".
void ODLogSetDefaults(void);

// Opens the log for a program that wants it from the start (light gate).
bool ODLogEnable(void);
// Writes standard message 0 to 11 unchanged (8 adds the chat reason line).
bool ODLogWriteStandardMsg(int message_index);
// Writes the exit line for error_level and closes the log.
bool ODLogClose(int32_t error_level);
// printf into szODWorkString; false (last_error 5) when it does not fit.
bool ODLogFormatWorkString(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool ODLogTimeRecordSucceeded(time_t now, const struct tm *local);

// The writers below take the broken-down local time from their caller.
// Header: "\n----------  Day DD Mon YY, program_name\n".
bool ODLogWriteHeader(const struct tm *local);
// One line "> HH:MM:SS  text" (">  H:MM:SS  text" before 10:00), flushed.
bool ODLogWriteStamped(const struct tm *local, const char *text);
