// Shared reservations: door sessions on different nodes queue first-come-
// first-served for a named reservation through one shared file. Each session
// identity owns a slot and keeps its lock byte write-locked while attached,
// so a session that dies releases everything it held. Queueing follows the
// bakery scheme: draw a ticket one above every live ticket for the same name,
// then hold once nobody with that name is drawing or holds a smaller ticket.
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ODCore.h"
#include "ODPlat.h"
#include "ODRsv.h"

const char achMagic[kODRsvMagicSize] = {'O', 'D', 'R', 'S', 'Y', 'N', 'C', '1'};

char *pszODReservePath = nullptr;
int hODReserveFile = -1;
uint32_t dwODReserveRecord = 0;
uint8_t btODReserveKind = 0;
uint16_t wODReserveNode = 0;
uint32_t dwODReserveRecordCount = 0;
char szODReserveName[kODRsvMaxName + 1];
uint32_t dwODReserveTicketHigh = 0;
uint32_t dwODReserveTicketLow = 0;
uint8_t bODReserveActive = 0;
uint8_t bODReserveDetached = 0;
uint8_t bODReserveRequested = 0;
uint8_t bODReserveAcquired = 0;

// How long a blocking step keeps retrying, and the pause between wait steps.
static const uint32_t kODRsvTimeLimit = 20000;
static const uint32_t kODRsvWaitPause = 25;

// Lock and access results: done, held by another session, error; and, from
// ODReserveReadLiveRecord, the slot has no attached owner.
enum { kODRsvBusy = 0, kODRsvDone = 1, kODRsvNotLive = 2, kODRsvError = -1 };
// Answers of one wait step.
enum tODRsvStep { kODRsvHeld, kODRsvNotYet, kODRsvFailed };

// When a wait gives up without the reservation: a timer in milliseconds
// (0xFFFFFFFF never runs out), or a deadline on the session clock.
struct ODReserveWaitLimit {
  bool by_deadline;
  uint32_t timeout_ms;
  ODMsTimer timer;
  uint32_t seconds;
  uint16_t milliseconds;
};

static off_t ODReserveSlotOffset(uint32_t slot);
static void ODReservePause(uint32_t ms);
static bool ODReserveBackOff(const ODMsTimer *limit, uint32_t *pause_ms);
static int ODReserveTryLock(off_t offset, off_t length, short type);
static bool ODReserveUnlock(off_t offset, off_t length);
static int ODReserveAcquire(off_t offset, short type, uint32_t limit_ms);
static bool ODReserveTransfer(int file, off_t offset, uint8_t *bytes, size_t size, bool write);
static int ODReserveAccess(off_t record_offset, uint8_t *slot, uint32_t limit_ms);
static int ODReserveReadLiveRecord(uint32_t slot, uint8_t *image, uint32_t limit_ms);
static bool ODReserveRecordValid(const uint8_t *image);
static bool ODReserveSameName(const uint8_t *image);
static bool ODReserveCompleteSlots(uint32_t *count);
static int ODReserveOpenFile(void);
static int ODReserveCreateFile(void);
static int16_t ODReserveLockHeader(void);
static int16_t ODReserveClaimSlot(void);
static void ODReserveDetach(void);
static bool ODReserveDrawTicket(uint64_t *ticket);
static tODRsvStep ODReserveWaitStep(void);
static int ODReserveCheckWait(void);
static bool ODReserveDeadlinePassed(const ODReserveWaitLimit *limit);
static bool ODReserveTimerRunOut(const ODReserveWaitLimit *limit);
static int ODReserveWait(const ODReserveWaitLimit *limit);

// ---- Little-endian fields ----

static void ODReservePut(uint8_t *bytes, uint64_t value, int size) {
  for (int i = 0; i < size; i++) bytes[i] = (uint8_t)(value >> (8 * i));
}

static uint64_t ODReserveGet(const uint8_t *bytes, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; i--) value = (value << 8) | bytes[i];
  return value;
}

static uint64_t ODReserveOwnTicket(void) {
  return ((uint64_t)dwODReserveTicketHigh << 32) | dwODReserveTicketLow;
}

static off_t ODReserveSlotOffset(uint32_t slot) {
  return (off_t)kODRsvHeaderSize + (off_t)kODRsvSlotSize * (off_t)slot;
}

// ---- Locks and transfers ----

// Sleeps between lock attempts. Not od_sleep, which returns at once once the
// exit has begun: the detach at exit would then spin on a busy lock.
static void ODReservePause(uint32_t ms) {
  struct timespec left = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// One pause of the retry schedule (10, 20, 40, 80, 160 ms, then 250 ms each),
// never past the time limit; false when the limit has run out.
static bool ODReserveBackOff(const ODMsTimer *limit, uint32_t *pause_ms) {
  if (limit->duration == 0 || ODTimerElapsed(limit)) return false;
  uint32_t left = ODTimerLeft(limit);
  ODReservePause(*pause_ms < left ? *pause_ms : left);
  *pause_ms = *pause_ms >= 160 ? 250 : *pause_ms * 2;
  return true;
}

// A single non-blocking attempt at a record lock.
static int ODReserveTryLock(off_t offset, off_t length, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  if (fcntl(hODReserveFile, F_SETLK, &lock) == 0) return kODRsvDone;
  return errno == EAGAIN || errno == EACCES ? kODRsvBusy : kODRsvError;
}

static bool ODReserveUnlock(off_t offset, off_t length) {
  struct flock lock = {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  return fcntl(hODReserveFile, F_SETLK, &lock) == 0;
}

// Locks one byte, retrying until the limit; errors are retried as well.
static int ODReserveAcquire(off_t offset, short type, uint32_t limit_ms) {
  ODMsTimer limit;
  ODTimerStart(&limit, limit_ms);
  uint32_t pause_ms = 10;
  for (;;) {
    int result = ODReserveTryLock(offset, 1, type);
    if (result == kODRsvDone) return result;
    if (!ODReserveBackOff(&limit, &pause_ms)) return result;
  }
}

// Reads or writes all of size bytes at offset.
static bool ODReserveTransfer(int file, off_t offset, uint8_t *bytes, size_t size, bool write) {
  size_t done = 0;
  while (done < size) {
    ssize_t count = write ? pwrite(file, bytes + done, size - done, offset + (off_t)done)
                          : pread(file, bytes + done, size - done, offset + (off_t)done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += (size_t)count;
  }
  return true;
}

// Reads one record under a read lock into bytes 1 to 127 of a slot image.
static int ODReserveAccess(off_t record_offset, uint8_t *slot, uint32_t limit_ms) {
  ODMsTimer limit;
  ODTimerStart(&limit, limit_ms);
  uint32_t pause_ms = 10;
  for (;;) {
    int result = ODReserveTryLock(record_offset, kODRsvRecordSize, F_RDLCK);
    if (result == kODRsvDone) {
      bool read = ODReserveTransfer(hODReserveFile, record_offset, slot + kODRsvRecordStart, kODRsvRecordSize, false);
      bool unlocked = ODReserveUnlock(record_offset, kODRsvRecordSize);
      if (read && unlocked) return kODRsvDone;
      result = kODRsvError;
    }
    if (!ODReserveBackOff(&limit, &pause_ms)) return result;
  }
}

bool ODReserveWriteOwn(uint8_t state, const char *name, uint64_t ticket) {
  uint8_t slot[kODRsvSlotSize] = {};
  slot[kODRsvSlotMarker] = kODRsvComplete;
  slot[kODRsvSlotKind] = btODReserveKind;
  ODReservePut(slot + kODRsvSlotNode, wODReserveNode, 2);
  slot[kODRsvSlotState] = state;
  if (name != nullptr) {
    size_t length = strlen(name);
    assert(length <= kODRsvMaxName);
    slot[kODRsvSlotNameLength] = (uint8_t)length;
    memcpy(slot + kODRsvSlotName, name, length);
  }
  ODReservePut(slot + kODRsvSlotTicket, ticket, 8);
  ODReservePut(slot + kODRsvSlotProcessId, (uint32_t)getpid(), 4);
  ODReservePut(slot + kODRsvSlotTime, (uint64_t)time(nullptr), 4);

  off_t record_offset = ODReserveSlotOffset(dwODReserveRecord) + kODRsvRecordStart;
  ODMsTimer limit;
  ODTimerStart(&limit, kODRsvTimeLimit);
  uint32_t pause_ms = 10;
  for (;;) {
    if (ODReserveTryLock(record_offset, kODRsvRecordSize, F_WRLCK) == kODRsvDone) {
      bool written = ODReserveTransfer(hODReserveFile, record_offset, slot + kODRsvRecordStart, kODRsvRecordSize, true);
      bool unlocked = ODReserveUnlock(record_offset, kODRsvRecordSize);
      if (written && unlocked) return true;
    }
    if (!ODReserveBackOff(&limit, &pause_ms)) return false;
  }
}

static bool ODReserveRecordValid(const uint8_t *image) {
  return image[kODRsvSlotMarker] == kODRsvComplete &&
         (image[kODRsvSlotKind] == kODRsvKindLocal || image[kODRsvSlotKind] == kODRsvKindNode) &&
         image[kODRsvSlotNameLength] <= kODRsvMaxName && image[kODRsvSlotState] <= kODRsvStateDrawing;
}

// Reads another session's slot: 1 live record, 2 no attached owner, 0 its
// record is locked past the limit, -1 error.
static int ODReserveReadLiveRecord(uint32_t slot, uint8_t *image, uint32_t limit_ms) {
  off_t offset = ODReserveSlotOffset(slot);
  int owner = ODReserveTryLock(offset + kODRsvSlotLock, 1, F_WRLCK);
  if (owner == kODRsvDone) return ODReserveUnlock(offset + kODRsvSlotLock, 1) ? kODRsvNotLive : kODRsvError;
  if (owner == kODRsvError) return kODRsvError;

  int result = ODReserveAccess(offset + kODRsvRecordStart, image, limit_ms);
  if (result != kODRsvDone) return result;
  if (ODReserveRecordValid(image)) return kODRsvDone;
  if (ODReserveTryLock(offset + kODRsvSlotLock, 1, F_WRLCK) == kODRsvDone) {
    return ODReserveUnlock(offset + kODRsvSlotLock, 1) ? kODRsvNotLive : kODRsvError;
  }
  return kODRsvError;
}

static bool ODReserveSameName(const uint8_t *image) {
  size_t length = strlen(szODReserveName);
  return image[kODRsvSlotNameLength] == length && memcmp(image + kODRsvSlotName, szODReserveName, length) == 0;
}

// Reads the file's length and counts its slots (a trailing partial slot
// counts in dwODReserveRecordCount); count gets the complete slots only.
static bool ODReserveCompleteSlots(uint32_t *count) {
  struct stat status;
  if (fstat(hODReserveFile, &status) != 0 || status.st_size < kODRsvHeaderSize) return false;
  off_t slots_bytes = status.st_size - kODRsvHeaderSize;
  if (slots_bytes / kODRsvSlotSize >= (off_t)UINT32_MAX) return false;
  dwODReserveRecordCount = (uint32_t)((slots_bytes + kODRsvSlotSize - 1) / kODRsvSlotSize);
  *count = (uint32_t)(slots_bytes / kODRsvSlotSize);
  return true;
}

// ---- Attach and detach ----

// The file appears under its name only with its header complete: it is built
// under a temporary name and linked into place, so a creator that dies half-
// way leaves at most a stray temporary file. Result: descriptor, or -1 with
// errno (EEXIST when another session created it first).
static int ODReserveCreateFile(void) {
  size_t length = strlen(pszODReservePath);
  char *temporary = (char *)malloc(length + sizeof ".XXXXXX");
  if (temporary == nullptr) return -1;
  memcpy(temporary, pszODReservePath, length);
  memcpy(temporary + length, ".XXXXXX", sizeof ".XXXXXX");

  int file = mkostemp(temporary, O_CLOEXEC);
  if (file < 0) {
    int saved_errno = errno;
    free(temporary);
    errno = saved_errno;
    return -1;
  }
  uint8_t header[kODRsvHeaderSize] = {};
  header[kODRsvHeaderMarker] = kODRsvComplete;
  memcpy(header + kODRsvHeaderMagic, achMagic, kODRsvMagicSize);
  ODReservePut(header + kODRsvHeaderSlotSize, kODRsvSlotSize, 2);

  bool ready = fchmod(file, 0600) == 0 && ODReserveTransfer(file, 0, header, sizeof header, true) &&
               link(temporary, pszODReservePath) == 0;
  int saved_errno = errno;
  unlink(temporary);
  free(temporary);
  if (!ready) {
    close(file);
    errno = saved_errno;
    return -1;
  }
  return file;
}

static int ODReserveOpenFile(void) {
  int file = open(pszODReservePath, O_RDWR | O_CLOEXEC);
  if (file >= 0 || errno != ENOENT) return file;
  file = ODReserveCreateFile();
  if (file >= 0 || errno != EEXIST) return file;
  return open(pszODReservePath, O_RDWR | O_CLOEXEC);
}

// Takes the header write lock and checks the header; a header still being
// written by its creator is waited for. Result: 0 or a last_error code.
static int16_t ODReserveLockHeader(void) {
  ODMsTimer limit;
  ODTimerStart(&limit, kODRsvTimeLimit);
  for (;;) {
    if (ODReserveAcquire(kODRsvHeaderLock, F_WRLCK, kODRsvTimeLimit) != kODRsvDone) return ERR_GENERALFAILURE;
    uint8_t header[kODRsvHeaderSize] = {};
    if (ODReserveTransfer(hODReserveFile, 0, header, sizeof header, false) &&
        header[kODRsvHeaderMarker] == kODRsvComplete) {
      bool valid = memcmp(header + kODRsvHeaderMagic, achMagic, kODRsvMagicSize) == 0 &&
                   ODReserveGet(header + kODRsvHeaderSlotSize, 2) == kODRsvSlotSize;
      return valid ? 0 : ERR_FILEREAD;
    }
    ODReserveUnlock(kODRsvHeaderLock, 1);
    if (ODTimerElapsed(&limit)) return ERR_FILEREAD;
    ODReservePause(kODRsvWaitPause);
  }
}

// Finds and locks the slot of this session's identity, or appends one.
// Called under the header write lock. Result: 0 or a last_error code.
static int16_t ODReserveClaimSlot(void) {
  uint32_t complete = 0;
  if (!ODReserveCompleteSlots(&complete)) return ERR_GENERALFAILURE;

  bool claimed = false;
  for (uint32_t slot = 0; slot < complete; slot++) {
    uint8_t image[kODRsvSlotSize] = {};
    off_t offset = ODReserveSlotOffset(slot);
    if (ODReserveAccess(offset + kODRsvRecordStart, image, kODRsvTimeLimit) != kODRsvDone) return ERR_GENERALFAILURE;
    if (image[kODRsvSlotMarker] != kODRsvComplete) continue;
    if (!ODReserveRecordValid(image)) return ERR_FILEREAD;
    if (image[kODRsvSlotKind] != btODReserveKind || ODReserveGet(image + kODRsvSlotNode, 2) != wODReserveNode) {
      continue;
    }
    // Held elsewhere means this identity is attached in another session.
    if (claimed || ODReserveAcquire(offset + kODRsvSlotLock, F_WRLCK, kODRsvTimeLimit) != kODRsvDone) {
      return ERR_GENERALFAILURE;
    }
    claimed = true;
    dwODReserveRecord = slot;
  }
  if (claimed) return 0;

  // A new slot gets its last byte first, so that it is whole before anyone
  // counts it, then its record, then the marker that makes the record valid.
  uint32_t slot = dwODReserveRecordCount;
  off_t offset = ODReserveSlotOffset(slot);
  uint8_t image[kODRsvSlotSize] = {};
  image[kODRsvSlotKind] = btODReserveKind;
  ODReservePut(image + kODRsvSlotNode, wODReserveNode, 2);
  image[kODRsvSlotState] = kODRsvStateAttached;
  uint8_t marker = kODRsvComplete;
  if (!ODReserveTransfer(hODReserveFile, offset + kODRsvSlotSize - 1, image + kODRsvSlotSize - 1, 1, true) ||
      ODReserveAcquire(offset + kODRsvSlotLock, F_WRLCK, kODRsvTimeLimit) != kODRsvDone ||
      !ODReserveTransfer(hODReserveFile, offset + kODRsvSlotKind, image + kODRsvSlotKind,
                         kODRsvSlotSize - kODRsvSlotKind, true) ||
      !ODReserveTransfer(hODReserveFile, offset + kODRsvSlotMarker, &marker, 1, true)) {
    return ERR_GENERALFAILURE;
  }
  dwODReserveRecord = slot;
  dwODReserveRecordCount = slot + 1;
  return 0;
}

int ODReserveSessionInitialize(void) {
  if (pszODReservePath == nullptr || bODReserveActive) return 0;

  hODReserveFile = ODReserveOpenFile();
  if (hODReserveFile < 0) {
    od_control.last_error = ERR_FILEOPEN;
    return 9;
  }
  if (od_control.local_mode) {
    btODReserveKind = kODRsvKindLocal;
    wODReserveNode = 0;
  } else {
    btODReserveKind = kODRsvKindNode;
    wODReserveNode = od_control.node_number;
  }

  int16_t error = ODReserveLockHeader();
  if (error == 0) error = ODReserveClaimSlot();
  if (error == 0) {
    bODReserveActive = 1;
    bODReserveRequested = 0;
    bODReserveAcquired = 0;
    bODReserveDetached = 0;
    if (ODReserveWriteOwn(kODRsvStateAttached, nullptr, 0) && ODReserveUnlock(kODRsvHeaderLock, 1)) return 0;
    error = ERR_GENERALFAILURE;
  }
  // Closing the file drops every lock this process holds on it.
  close(hODReserveFile);
  hODReserveFile = -1;
  bODReserveActive = 0;
  od_control.last_error = error;
  return 9;
}

void ODReserveSessionShutdown(void) {
  if (!bODReserveActive) return;
  ODReserveWriteOwn(kODRsvStateDetached, nullptr, 0);
  close(hODReserveFile);
  hODReserveFile = -1;
  szODReserveName[0] = '\0';
  bODReserveAcquired = 0;
  bODReserveActive = 0;
  bODReserveRequested = 0;
}

// Gives the file up after a lock or I/O failure; the session goes on.
static void ODReserveDetach(void) {
  close(hODReserveFile);
  hODReserveFile = -1;
  szODReserveName[0] = '\0';
  bODReserveAcquired = 0;
  bODReserveActive = 0;
  bODReserveRequested = 0;
  bODReserveDetached = 1;
  if (eODLifecycleState == kODStateRunning) od_log_write("Reservation synchronization failed; detached.");
  od_control.last_error = ERR_GENERALFAILURE;
}

// ---- Public calls ----

bool od_reserve_configure(const char *path) {
  if (!ODSyncPublicCallAllowed()) return false;
  if (path == nullptr || path[0] == '\0' || bODInitialized || eODLifecycleState != kODStateNotStarted) {
    od_control.last_error = ERR_PARAMETER;
    return false;
  }
  char *copy = strdup(path);
  if (copy == nullptr) {
    od_control.last_error = ERR_MEMORY;
    return false;
  }
  free(pszODReservePath);
  pszODReservePath = copy;
  bODReserveDetached = 0;
  return true;
}

// Draws a ticket for szODReserveName: one above the largest ticket of the
// live sessions that want the same name, 1 when there is none.
static bool ODReserveDrawTicket(uint64_t *ticket) {
  if (ODReserveAcquire(kODRsvHeaderLock, F_RDLCK, kODRsvTimeLimit) != kODRsvDone) return false;
  uint32_t complete = 0;
  bool counted = ODReserveCompleteSlots(&complete);
  if (!ODReserveUnlock(kODRsvHeaderLock, 1) || !counted) return false;

  uint64_t largest = 0;
  for (uint32_t slot = 0; slot < complete; slot++) {
    if (slot == dwODReserveRecord) continue;
    uint8_t image[kODRsvSlotSize] = {};
    int live = ODReserveReadLiveRecord(slot, image, kODRsvTimeLimit);
    if (live == kODRsvNotLive) continue;
    if (live != kODRsvDone) return false;
    if (!ODReserveSameName(image)) continue;
    uint64_t other = ODReserveGet(image + kODRsvSlotTicket, 8);
    if (other > largest) largest = other;
  }
  if (largest == UINT64_MAX) return false;
  *ticket = largest + 1;
  dwODReserveTicketHigh = (uint32_t)(*ticket >> 32);
  dwODReserveTicketLow = (uint32_t)*ticket;
  return true;
}

bool od_reserve_request(const char *name) {
  if (!ODSyncPublicCallAllowed() || !ODSyncFullGate()) return false;

  bool requested = false;
  size_t length = name == nullptr ? 0 : strnlen(name, kODRsvMaxName + 1);
  bool name_valid = length >= 1 && length <= kODRsvMaxName;
  for (size_t i = 0; name_valid && i < length; i++) name_valid = name[i] >= 0x20 && name[i] <= 0x7E;

  if (pszODReservePath == nullptr) {
    od_control.last_error = ERR_PARAMETER;
  } else if (!bODReserveActive) {
    od_control.last_error = ERR_GENERALFAILURE;
  } else if (bODReserveRequested || !name_valid) {
    od_control.last_error = ERR_PARAMETER;
  } else {
    memcpy(szODReserveName, name, length + 1);
    uint64_t ticket = 0;
    if (!ODReserveWriteOwn(kODRsvStateDrawing, szODReserveName, 0)) {
      ODReserveDetach();
    } else if (!ODReserveDrawTicket(&ticket) || !ODReserveWriteOwn(kODRsvStateAttached, szODReserveName, ticket)) {
      ODReserveWriteOwn(kODRsvStateAttached, nullptr, 0);
      ODReserveDetach();
    } else {
      bODReserveAcquired = 0;
      bODReserveRequested = 1;
      requested = true;
    }
  }
  ODSyncAPIExit();
  return requested;
}

// One pass over the file without waiting on any lock.
static tODRsvStep ODReserveWaitStep(void) {
  if (bODReserveAcquired) return kODRsvHeld;

  int header = ODReserveTryLock(kODRsvHeaderLock, 1, F_RDLCK);
  if (header == kODRsvBusy) return kODRsvNotYet;
  if (header == kODRsvError) return kODRsvFailed;
  uint32_t complete = 0;
  bool counted = ODReserveCompleteSlots(&complete);
  if (!ODReserveUnlock(kODRsvHeaderLock, 1) || !counted) return kODRsvFailed;

  for (uint32_t slot = 0; slot < complete; slot++) {
    if (slot == dwODReserveRecord) continue;
    uint8_t image[kODRsvSlotSize] = {};
    int live = ODReserveReadLiveRecord(slot, image, 0);
    if (live == kODRsvNotLive) continue;
    if (live == kODRsvBusy) return kODRsvNotYet;
    if (live == kODRsvError) return kODRsvFailed;
    if (!ODReserveSameName(image)) continue;
    if (image[kODRsvSlotState] & kODRsvStateDrawingBit) return kODRsvNotYet;
    uint64_t ticket = ODReserveGet(image + kODRsvSlotTicket, 8);
    uint32_t high = (uint32_t)(ticket >> 32);
    uint32_t low = (uint32_t)ticket;
    if (high < dwODReserveTicketHigh || (high == dwODReserveTicketHigh && low < dwODReserveTicketLow)) {
      return kODRsvNotYet;
    }
    if (ticket == ODReserveOwnTicket() && slot < dwODReserveRecord) return kODRsvNotYet;
  }
  bODReserveAcquired = 1;
  return kODRsvHeld;
}

// The checks of the calls that need a pending request: 0 when they pass.
static int ODReserveCheckWait(void) {
  if (pszODReservePath == nullptr || !bODReserveActive || !bODReserveRequested) return ERR_PARAMETER;
  return 0;
}

// A deadline is looked at before each wait step, a timer after each step
// that did not give the reservation.
static bool ODReserveDeadlinePassed(const ODReserveWaitLimit *limit) {
  if (!limit->by_deadline) return false;
  uint32_t now_seconds = 0;
  uint16_t now_milliseconds = 0;
  ODSessionTimeGet(&now_seconds, &now_milliseconds);
  return now_seconds > limit->seconds || (now_seconds == limit->seconds && now_milliseconds >= limit->milliseconds);
}

static bool ODReserveTimerRunOut(const ODReserveWaitLimit *limit) {
  if (limit->by_deadline || limit->timeout_ms == UINT32_MAX) return false;
  return limit->timeout_ms == 0 || ODTimerElapsed(&limit->timer);
}

// The wait of both wait calls, inside their gate: 1 held, 0 the limit came
// first, -1 failure (detached) or a session that stopped running.
static int ODReserveWait(const ODReserveWaitLimit *limit) {
  if (int error = ODReserveCheckWait(); error != 0) {
    od_control.last_error = (int16_t)error;
    return -1;
  }
  for (;;) {
    if (ODReserveDeadlinePassed(limit)) return 0;
    tODRsvStep step = ODReserveWaitStep();
    if (step == kODRsvHeld) return 1;
    if (step == kODRsvFailed) {
      ODReserveDetach();
      return -1;
    }
    if (ODReserveTimerRunOut(limit)) return 0;
    if (!ODSyncAPICheckpoint()) return -1;
    od_sleep(kODRsvWaitPause);
  }
}

int od_reserve_wait(uint32_t timeout_ms) {
  if (!ODSyncPublicCallAllowed() || !ODSyncFullGate()) return -1;
  ODReserveWaitLimit limit = {};
  limit.timeout_ms = timeout_ms;
  ODTimerStart(&limit.timer, timeout_ms);
  int result = ODReserveWait(&limit);
  ODSyncAPIExit();
  return result;
}

int od_reserve_wait_until(uint32_t seconds, uint16_t milliseconds) {
  if (milliseconds > 999) {
    od_control.last_error = ERR_PARAMETER;
    return -1;
  }
  if (!ODSyncPublicCallAllowed() || !ODSyncFullGate()) return -1;
  ODReserveWaitLimit limit = {};
  limit.by_deadline = true;
  limit.seconds = seconds;
  limit.milliseconds = milliseconds;
  int result = ODReserveWait(&limit);
  ODSyncAPIExit();
  return result;
}

bool od_reserve_end(void) {
  if (!ODSyncPublicCallAllowed() || !ODSyncFullGate()) return false;
  bool ended = false;
  if (int error = ODReserveCheckWait(); error != 0) {
    od_control.last_error = (int16_t)error;
  } else if (!ODReserveWriteOwn(kODRsvStateAttached, nullptr, 0)) {
    ODReserveDetach();
  } else {
    szODReserveName[0] = '\0';
    dwODReserveTicketHigh = 0;
    dwODReserveTicketLow = 0;
    bODReserveRequested = 0;
    bODReserveAcquired = 0;
    ended = true;
  }
  ODSyncAPIExit();
  return ended;
}
