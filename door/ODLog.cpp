// The session log ("DOOR.LOG" unless the program names another): opened by
// the first line written, a date header and an opening line, then one
// time-stamped line per event, and an exit line naming why the session ended.
// Text handed in from outside is always written as data, never as a format.
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "ODCore.h"
#include "ODLog.h"

FILE *logfile_pointer = nullptr;
bool (*pfLogWrite)(int message_index) = nullptr;
bool (*pfLogClose)(int32_t error_level) = nullptr;

const char *const apszODLogDefaultMessages[kODLogMessageCount] = {
    // Exit lines, by exit reason 1 to 5, then any other reason.
    "Carrier lost, exiting door",
    "System operator terminating call, exiting door",
    "User's time limit expired, exiting door",
    "User keyboard inactivity time limit exceeded, exiting door",
    "System operator returning user to BBS, exiting door",
    "Exiting door with errorlevel %d",
    // Shell.
    "Invoking operating system shell",
    "Returning from operating system shell",
    // Sysop page and chat.
    "User paging system operator",
    "Entering sysop chat mode",
    "Terminating sysop chat mode",
    // Opening line, chat reason, and the exit line of a process that ended
    // without od_exit.
    "%s entering door",
    "Reason for chat: %s",
    "Exiting door",
};

// The chat reason line is cut after this many characters.
static const size_t kODLogChatReasonLength = 67;

static void ODLogForget(void);
static bool ODLogReadLocalTime(struct tm *local);

void ODLogSetDefaults(void) {
  for (int i = 0; i < kODLogMessageCount; i++) {
    if (od_control.log_messages[i] == nullptr) od_control.log_messages[i] = apszODLogDefaultMessages[i];
  }
  if (od_control.log_file_name[0] == '\0') ODCopyField(od_control.log_file_name, "DOOR.LOG");
}

bool ODLogTimeRecordSucceeded(time_t now, const struct tm *local) {
  return now != (time_t)-1 && local != nullptr;
}

// Reads the clock and breaks it down into local time; errno tells why not.
static bool ODLogReadLocalTime(struct tm *local) {
  time_t now = time(nullptr);
  const struct tm *result = now == (time_t)-1 ? nullptr : localtime_r(&now, local);
  return ODLogTimeRecordSucceeded(now, result);
}

// Forgets the stream (its caller has closed it) and unsets the hooks.
static void ODLogForget(void) {
  logfile_pointer = nullptr;
  pfLogWrite = nullptr;
  pfLogClose = nullptr;
}

bool ODLogFormatWorkString(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int length = ODVsnprintf(szODWorkString, sizeof szODWorkString, format, args);
  va_end(args);
  if (length < 0 || (size_t)length >= sizeof szODWorkString) {
    szODWorkString[0] = '\0';
    od_control.last_error = ERR_LIMIT;
    return false;
  }
  return true;
}

bool ODLogWriteHeader(const struct tm *local) {
  if (fprintf(logfile_pointer, "\n----------  %s %02d %s %02d, %s\n", od_control.day_names[local->tm_wday],
              local->tm_mday, od_control.month_names[local->tm_mon], local->tm_year % 100,
              od_control.program_name) < 0) {
    return false;
  }
  return fflush(logfile_pointer) == 0;
}

bool ODLogWriteStamped(const struct tm *local, const char *text) {
  int written;
  if (local->tm_hour >= 10) {
    written = fprintf(logfile_pointer, "> %2.2d:%02d:%02d  %s\n", local->tm_hour, local->tm_min, local->tm_sec, text);
  } else {
    written = fprintf(logfile_pointer, ">  %1.1d:%02d:%02d  %s\n", local->tm_hour, local->tm_min, local->tm_sec, text);
  }
  if (written < 0) return false;
  return fflush(logfile_pointer) == 0;
}

bool od_log_open(void) {
  if (!ODSyncStartGate()) return false;
  if (logfile_pointer != nullptr || od_control.log_disabled) return true;

  FILE *file = fopen(od_control.log_file_name, "a");
  if (file == nullptr) return false;
  logfile_pointer = file;

  struct tm local;
  bool opened = ODLogReadLocalTime(&local) && ODLogWriteHeader(&local) &&
                ODLogFormatWorkString(od_control.log_messages[kODLogEnteringDoor], od_control.user_name) &&
                od_log_write(szODWorkString);
  if (!opened) {
    int saved_errno = errno;
    fclose(file);
    ODLogForget();
    errno = saved_errno;
    return false;
  }
  pfLogWrite = ODLogWriteStandardMsg;
  pfLogClose = ODLogClose;
  return true;
}

bool ODLogEnable(void) {
  if (!ODSyncPublicCallAllowed()) return false;
  return od_log_open();
}

bool od_log_write(const char *text) {
  if (!ODSyncFullGate()) return false;
  bool written = true;
  if (text == nullptr) {
    od_control.last_error = ERR_PARAMETER;
    written = false;
  } else if (!od_control.log_disabled) {
    struct tm local;
    written = (logfile_pointer != nullptr || od_log_open()) && ODLogReadLocalTime(&local) &&
              ODLogWriteStamped(&local, text);
  }
  int saved_errno = errno;
  ODSyncAPIExit();
  errno = saved_errno;
  return written;
}

bool ODLogWriteStandardMsg(int message_index) {
  if (message_index < 0 || message_index > kODLogEnteringDoor) return false;
  if (!od_log_write(od_control.log_messages[message_index])) return false;
  if (message_index != kODLogUserPaging) return true;

  if (!ODLogFormatWorkString(od_control.log_messages[kODLogChatReason], od_control.chat_reason)) return false;
  if (strlen(szODWorkString) > kODLogChatReasonLength) szODWorkString[kODLogChatReasonLength] = '\0';
  return od_log_write(szODWorkString);
}

bool ODLogClose(int32_t error_level) {
  if (logfile_pointer == nullptr) return true;

  bool closed = true;
  int saved_errno = 0;
  if (!od_control.log_disabled) {
    const char *line = nullptr;
    if (bPreOrExit) {
      line = od_control.log_messages[kODLogExitWithoutOdExit];
    } else if (btExitReason >= 1 && btExitReason <= 5) {
      line = od_control.log_messages[btExitReason - 1];
    } else if (ODLogFormatWorkString(od_control.log_messages[kODLogExitErrorLevel], (int)error_level)) {
      line = szODWorkString;
    } else {
      closed = false;
    }
    struct tm local;
    if (line != nullptr && !(ODLogReadLocalTime(&local) && ODLogWriteStamped(&local, line))) {
      od_control.last_error = ERR_GENERALFAILURE;
      saved_errno = errno;
      closed = false;
    }
  }
  if (fclose(logfile_pointer) != 0 && closed) {
    od_control.last_error = ERR_GENERALFAILURE;
    saved_errno = errno;
    closed = false;
  }
  ODLogForget();
  if (!closed && saved_errno != 0) errno = saved_errno;
  return closed;
}
