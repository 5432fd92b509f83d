// The exit side of the door runtime: what start-up captures for the exit's
// time accounting and for the write-back (od_control as the session started),
// the small writer through which a text drop file is
// rewritten, the whole minutes of the session, and the process-exit hook that
// runs the exit when the process ends without od_exit.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "od.h"

// Captured by start-up and read by the exit.
extern int64_t nStartupUnixTime;   // Unix time when od_init began its main part; -1 unknown
extern int16_t nInitialRemaining;  // minutes_left before maxtime cut it
extern uint32_t dwFileBPS;         // baud as the drop file gave it, before a forced speed
// od_control as start-up left it, with minutes_left and baud as the exit
// prologue gives them back (the minutes maxtime withheld returned, the drop
// file's speed). The write-back compares od_control with it and writes only
// the values the session changed; everything else goes back as the host
// wrote it.
extern tODControl sODControlAtStart;

// Keeps sODControlAtStart: the last step of start-up.
void ODExitKeepControlAtStart(void);

// The writer of one text drop file. `error` holds the last_error code of the
// first failure (4 open, 8 write or close) and never changes afterwards.
struct ODDropFileWriter {
  FILE *file;
  int32_t error;
  int saved_errno;  // errno at that first failure
};

bool ODDropFileOpen(ODDropFileWriter *writer, const char *path, const char *mode);
bool ODDropFileWrite(ODDropFileWriter *writer, const void *bytes, size_t length);
void ODTextDropFileWrite(ODDropFileWriter *writer, const char *format, ...) __attribute__((format(printf, 2, 3)));
// False when anything failed (last_error and errno then tell the first
// failure) or when there was nothing to close.
bool ODDropFileClose(ODDropFileWriter *writer);

// Whole minutes from start to now; false when either time is unknown (-1) or
// now is earlier than start.
bool ODGetElapsedMinutes(uint32_t *minutes, int64_t start, int64_t now);

// Registered with atexit by start-up: ends a session that is still running
// when the process ends by another path.
void ODAtExitCallback(void);
