// Platform services: the session clock that never runs backwards, millisecond
// timers on the monotonic clock, od_sleep and od_get_time, the directory
// search by file-name pattern, the file access test, the opening of files the
// BBS host hands over (regular files only), the current directory, file
// removal, process exit and the two hooks this platform leaves empty.
#include "ODPlat.h"

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ODCore.h"

// A directory search: the names the pattern matched, walked in order.
struct ODDirHandle {
  bool finished;
  glob_t matches;
  size_t next;
  uint16_t mask;
};

struct timespec ODSessionStartTime;
uint32_t dwODSessionLastSeconds = 0;
uint16_t wODSessionLastMilliseconds = 0;
uint8_t bODSessionTimeInitialized = 0;

// ---- Hooks and process exit ----

void ODPlatInit(void) {}

void ODPlatRingBell(void) {}

// Ends through exit() so that exit handlers run and streams are flushed.
void ODProcessExit(int status) { exit(status); }

// ---- Session clock ----

void ODSessionTimeInitialize(void) {
  clock_gettime(CLOCK_REALTIME, &ODSessionStartTime);
  dwODSessionLastSeconds = 0;
  wODSessionLastMilliseconds = 0;
  bODSessionTimeInitialized = 1;
}

// The real-time clock may be set back; the last value handed out is then
// repeated until the clock has caught up, so the result never decreases.
void ODSessionTimeGet(uint32_t *seconds, uint16_t *milliseconds) {
  if (!bODSessionTimeInitialized) ODSessionTimeInitialize();

  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t elapsed_seconds = (int64_t)now.tv_sec - (int64_t)ODSessionStartTime.tv_sec;
  int64_t elapsed_nanoseconds = (int64_t)now.tv_nsec - (int64_t)ODSessionStartTime.tv_nsec;
  if (elapsed_nanoseconds < 0) {
    elapsed_seconds--;
    elapsed_nanoseconds += 1000000000;
  }

  if (elapsed_seconds >= 0) {
    uint32_t new_seconds = (uint32_t)elapsed_seconds;
    uint16_t new_milliseconds = (uint16_t)(elapsed_nanoseconds / 1000000);
    bool later = new_seconds > dwODSessionLastSeconds ||
                 (new_seconds == dwODSessionLastSeconds && new_milliseconds >= wODSessionLastMilliseconds);
    if (later) {
      dwODSessionLastSeconds = new_seconds;
      wODSessionLastMilliseconds = new_milliseconds;
    }
  }
  if (seconds != nullptr) *seconds = dwODSessionLastSeconds;
  if (milliseconds != nullptr) *milliseconds = wODSessionLastMilliseconds;
}

void od_get_time(uint32_t *seconds, uint16_t *milliseconds) {
  if (!ODSyncFullGate()) return;
  if (seconds == nullptr && milliseconds == nullptr) {
    od_control.last_error = ERR_PARAMETER;
  } else {
    ODSessionTimeGet(seconds, milliseconds);
  }
  ODSyncAPIExit();
}

// ---- Timers ----

uint32_t ODTimerNow(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint32_t)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u);
}

void ODTimerStart(ODMsTimer *timer, uint32_t ms) {
  timer->start = ODTimerNow();
  timer->duration = ms;
}

bool ODTimerElapsed(const ODMsTimer *timer) { return ODTimerNow() - timer->start >= timer->duration; }

uint32_t ODTimerLeft(const ODMsTimer *timer) {
  uint32_t elapsed = ODTimerNow() - timer->start;
  return elapsed < timer->duration ? timer->duration - elapsed : 0;
}

void ODTimerWaitForElapse(const ODMsTimer *timer) { od_sleep(ODTimerLeft(timer)); }

void od_sleep(uint32_t ms) {
  if (!ODSyncPublicCallAllowed()) return;
  if (!ODSyncFullGate()) return;
  struct timespec left;
  if (ms == 0) {
    left = {0, 100000};
  } else {
    left = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  }
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  ODSyncAPIExit();
}

// ---- Directory search and files ----

bool ODDirAttributesMatch(uint16_t attributes, uint16_t mask) {
  return (attributes & kODDirMaskedBits & ~mask) == 0;
}

int ODDirOpen(const char *pattern, uint16_t mask, ODDirHandle **handle) {
  ODDirHandle *search = (ODDirHandle *)calloc(1, sizeof(ODDirHandle));
  if (search == nullptr) return kODRCNoMemory;
  int result = glob(pattern, GLOB_NOSORT, nullptr, &search->matches);
  if (result != 0) {
    globfree(&search->matches);
    free(search);
    return result == GLOB_NOSPACE ? kODRCNoMemory : kODRCNoMatch;
  }
  search->mask = mask;
  *handle = search;
  return kODRCSuccess;
}

int ODDirRead(ODDirHandle *handle, ODDirEntry *entry) {
  while (!handle->finished) {
    if (handle->next >= handle->matches.gl_pathc) {
      handle->finished = true;
      break;
    }
    const char *path = handle->matches.gl_pathv[handle->next++];
    struct stat status;
    if (stat(path, &status) != 0) continue;

    const char *slash = strrchr(path, '/');
    ODStringCopy(entry->name, slash != nullptr ? slash + 1 : path, (int)sizeof(entry->name));
    entry->attributes = 0;
    if ((status.st_mode & S_IWUSR) == 0) entry->attributes |= kODDirReadOnly;
    if ((status.st_mode & S_IRUSR) == 0) entry->attributes |= kODDirNoOwnerRead;
    if (S_ISDIR(status.st_mode)) entry->attributes |= kODDirDirectory;
    entry->modified = (int64_t)status.st_mtime;
    entry->size = (uint32_t)status.st_size;
    if (ODDirAttributesMatch(entry->attributes, handle->mask)) return kODRCSuccess;
  }
  return kODRCNoMoreEntries;
}

void ODDirClose(ODDirHandle *handle) {
  if (handle == nullptr) return;
  globfree(&handle->matches);
  free(handle);
}

int ODDirChangeCurrent(const char *path) { return chdir(path); }

void ODDirGetCurrent(char *buffer, int size) {
  if (size <= 0) return;
  if (getcwd(buffer, (size_t)size) == nullptr) buffer[0] = '\0';
}

int ODFileDelete(const char *path) { return remove(path) == 0 ? kODRCSuccess : kODRCGeneralFailure; }

// Existence is decided by pattern matching, the open by the literal name.
// The open never creates the file: it only tests.
int ODFileAccessMode(const char *path, int mode) {
  ODDirHandle *search = nullptr;
  if (ODDirOpen(path, 0xFFFF, &search) != kODRCSuccess) return kODRCGeneralFailure;
  ODDirClose(search);
  if (mode == 0) return kODRCSuccess;

  // Without waiting: a FIFO would block the open until someone writes to it.
  int flags = mode == 4 ? O_RDONLY : mode == 2 ? (O_WRONLY | O_APPEND) : O_RDWR;
  int descriptor = open(path, flags | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return kODRCGeneralFailure;
  close(descriptor);
  return kODRCSuccess;
}

FILE *ODFileOpenRegular(const char *path, const char *mode) {
  assert(mode[0] == 'r' && strchr(mode, '+') == nullptr);
  int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    errno = EINVAL;
    return nullptr;
  }
  FILE *file = fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) == 0
                   ? fdopen(descriptor, mode)
                   : nullptr;
  if (file == nullptr) close(descriptor);
  return file;
}
