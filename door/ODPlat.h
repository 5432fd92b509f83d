// Platform services of the door runtime: the session clock, millisecond
// timers on the monotonic clock, directory search by file-name pattern, the
// file access test, the opening of files handed over from outside, the
// current directory, file removal and process exit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

// A millisecond timer. All arithmetic is modulo 2^32, so a timer works across
// the wrap of the millisecond counter for durations below 2^32 ms.
struct ODMsTimer {
  uint32_t start;     // monotonic milliseconds modulo 2^32 when started
  uint32_t duration;  // length in milliseconds
};

// Attribute bits of a directory entry, derived from the file's status.
enum {
  kODDirReadOnly = 0x01,    // owner write permission clear
  kODDirNoOwnerRead = 0x04, // owner read permission clear
  kODDirDirectory = 0x10,
  kODDirMaskedBits = 0x1E,  // the bits the search mask can exclude
};

// One search result.
struct ODDirEntry {
  char name[1024];      // the part of the path after its last "/"
  uint16_t attributes;
  int64_t modified;     // Unix time of the last modification
  uint32_t size;        // low 32 bits of the size in bytes
};

struct ODDirHandle;

// ---- Session clock ----
extern struct timespec ODSessionStartTime;
extern uint32_t dwODSessionLastSeconds;
extern uint16_t wODSessionLastMilliseconds;
extern uint8_t bODSessionTimeInitialized;

void ODSessionTimeInitialize(void);
// Time since the session start; never decreases. Either output may be null.
void ODSessionTimeGet(uint32_t *seconds, uint16_t *milliseconds);

// ---- Timers ----
// The monotonic clock in milliseconds, modulo 2^32.
uint32_t ODTimerNow(void);
void ODTimerStart(ODMsTimer *timer, uint32_t ms);
bool ODTimerElapsed(const ODMsTimer *timer);
uint32_t ODTimerLeft(const ODMsTimer *timer);
void ODTimerWaitForElapse(const ODMsTimer *timer);

// ---- Directory search and files ----
int ODDirOpen(const char *pattern, uint16_t mask, ODDirHandle **handle);
int ODDirRead(ODDirHandle *handle, ODDirEntry *entry);
void ODDirClose(ODDirHandle *handle);
bool ODDirAttributesMatch(uint16_t attributes, uint16_t mask);
int ODDirChangeCurrent(const char *path);
void ODDirGetCurrent(char *buffer, int size);
int ODFileDelete(const char *path);
// 0 when the file exists and opens in the mode (0 exists, 4 read, 2 append,
// any other value read and write), else 1.
int ODFileAccessMode(const char *path, int mode);
// Opens a file that someone else put there (a drop file, a settings file)
// for reading with a stdio mode that neither creates nor truncates ("r", "rb"),
// only when it is a regular file: a FIFO or a device is refused at once
// (errno EINVAL) instead of blocking the open or feeding endless bytes.
FILE *ODFileOpenRegular(const char *path, const char *mode);

// ---- Process ----
void ODPlatInit(void);
void ODPlatRingBell(void);
[[noreturn]] void ODProcessExit(int status);
