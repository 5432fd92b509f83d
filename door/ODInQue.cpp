// The input event queue: the ring between the kernel and the input calls.
// A slot is reserved before a byte is read from the connection, so no byte is
// taken that could not be stored. Taking the next event is the one place the
// runtime waits for input; it keeps the kernel running while it waits.
#include "ODInQue.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ODCore.h"
#include "ODPlat.h"

ODInputQueue *hODInputQueue = nullptr;
char chLastControlKey = 0;
const char kODStopKeys[5] = {0x03, 0x0B, 0x18, 's', 'S'};
uint32_t ODMaxMSToWait = 1;

static int32_t ODInQueueFreeSlots(const ODInputQueue *queue);
static bool ODInQueueHasRoom(const ODInputQueue *queue, int32_t count);
static void ODInQueueStore(ODInputQueue *queue, const ODInputEvent *event);
static char ODInQueueControlKeyOf(const ODInputEvent *event);
static bool ODInQueueTake(ODInputQueue *queue, ODInputEvent *event);
static bool ODInQueueSessionEnding(void);

static int32_t ODInQueueFreeSlots(const ODInputQueue *queue) {
  int32_t used = (queue->head - queue->tail + queue->size) % queue->size;
  return queue->size - 1 - used;
}

static bool ODInQueueHasRoom(const ODInputQueue *queue, int32_t count) {
  return ODInQueueFreeSlots(queue) - queue->reserved >= count;
}

// Writes one event at head and notes it when it is a pause or stop key; the
// caller has made sure there is room.
static void ODInQueueStore(ODInputQueue *queue, const ODInputEvent *event) {
  assert(ODInQueueFreeSlots(queue) >= 1);
  queue->ring[queue->head] = *event;
  queue->head = (queue->head + 1) % queue->size;
  char control_key = ODInQueueControlKeyOf(event);
  if (control_key != 0) chLastControlKey = control_key;
}

// 'p' for a pause key, 's' for a stop key, 0 for anything else.
static char ODInQueueControlKeyOf(const ODInputEvent *event) {
  if (event->event_type != EVENT_CHARACTER) return 0;
  if (event->key_code == 'P' || event->key_code == 'p') return 'p';
  if (memchr(kODStopKeys, event->key_code, sizeof kODStopKeys) != nullptr) return 's';
  return 0;
}

static bool ODInQueueTake(ODInputQueue *queue, ODInputEvent *event) {
  if (queue->head == queue->tail) return false;
  *event = queue->ring[queue->tail];
  queue->tail = (queue->tail + 1) % queue->size;
  return true;
}

static bool ODInQueueSessionEnding(void) { return eODLifecycleState > kODStateRunning; }

int ODInQueueAlloc(ODInputQueue **handle, int32_t slots) {
  if (handle == nullptr) return kODRCInvalidCall;
  *handle = nullptr;
  if (slots < 2) return kODRCInvalidCall;
  size_t ring_size;
  if (!ODSizeMultiply((size_t)slots, sizeof(ODInputEvent), &ring_size)) return kODRCNoMemory;

  ODInputQueue *queue = (ODInputQueue *)calloc(1, sizeof(ODInputQueue));
  if (queue == nullptr) return kODRCNoMemory;
  queue->ring = (ODInputEvent *)calloc(1, ring_size);
  if (queue->ring == nullptr) {
    free(queue);
    return kODRCNoMemory;
  }
  queue->size = slots;
  queue->last_activity = (int64_t)time(nullptr);
  *handle = queue;
  return kODRCSuccess;
}

void ODInQueueFree(ODInputQueue *handle) {
  if (handle == nullptr) return;
  free(handle->ring);
  free(handle);
}

bool ODInQueueWaiting(ODInputQueue *handle) { return handle != nullptr && handle->head != handle->tail; }

// A key that arrives while the queue is full still counts as activity.
int ODInQueueAddEvent(ODInputQueue *handle, const ODInputEvent *event) {
  if (handle == nullptr || event == nullptr) return kODRCInvalidCall;
  handle->last_activity = (int64_t)time(nullptr);
  if (!ODInQueueHasRoom(handle, 1)) {
    ODPlatRingBell();
    return kODRCNoMemory;
  }
  ODInQueueStore(handle, event);
  return kODRCSuccess;
}

// Appends all of the events or none.
int ODInQueueAddEvents(ODInputQueue *handle, const ODInputEvent *events, int32_t count) {
  if (handle == nullptr || events == nullptr || count <= 0) return kODRCInvalidCall;
  handle->last_activity = (int64_t)time(nullptr);
  if (!ODInQueueHasRoom(handle, count)) {
    ODPlatRingBell();
    return kODRCNoMemory;
  }
  for (int32_t i = 0; i < count; i++) ODInQueueStore(handle, &events[i]);
  return kODRCSuccess;
}

int ODInQueueReserveEvent(ODInputQueue *handle) {
  if (handle == nullptr) return kODRCInvalidCall;
  if (!ODInQueueHasRoom(handle, 1)) return kODRCNoMemory;
  handle->reserved++;
  return kODRCSuccess;
}

void ODInQueueCancelReservedEvent(ODInputQueue *handle) {
  if (handle != nullptr && handle->reserved > 0) handle->reserved--;
}

// The reservation guaranteed the room, so there is no second room test.
int ODInQueueCommitReservedEvent(ODInputQueue *handle, const ODInputEvent *event) {
  if (handle == nullptr || event == nullptr || handle->reserved <= 0) return kODRCInvalidCall;
  handle->reserved--;
  handle->last_activity = (int64_t)time(nullptr);
  ODInQueueStore(handle, event);
  return kODRCSuccess;
}

char ODInQueueExchangeLastControlKey(ODInputQueue *handle, char key) {
  if (handle == nullptr) return 0;
  char previous = chLastControlKey;
  chLastControlKey = key;
  return previous;
}

// Takes the oldest event. While the queue is empty the kernel passes block in
// the connection read for up to ODMaxMSToWait ms, which is how this waits
// without missing input.
int ODInQueueGetNextEvent(ODInputQueue *handle, ODInputEvent *event, uint32_t timeout) {
  if (handle == nullptr || event == nullptr) return kODRCInvalidCall;
  if (ODInQueueTake(handle, event)) return kODRCSuccess;

  if (timeout == 0) {
    od_kernel();
    if (ODInQueueTake(handle, event)) return kODRCSuccess;
    return ODInQueueSessionEnding() ? kODRCGeneralFailure : kODRCTimeout;
  }

  if (timeout == kODInQueueWaitForever) {
    od_kernel();
    if (ODInQueueTake(handle, event)) return kODRCSuccess;
    while (!ODInQueueSessionEnding()) {
      od_sleep(0);
      ODMaxMSToWait = 250;
      od_kernel();
      ODMaxMSToWait = 1;
      if (ODInQueueTake(handle, event)) return kODRCSuccess;
    }
    return kODRCGeneralFailure;
  }

  ODMsTimer timer;
  ODTimerStart(&timer, timeout);
  od_kernel();
  if (ODInQueueTake(handle, event)) return kODRCSuccess;
  for (;;) {
    if (ODInQueueSessionEnding()) return kODRCGeneralFailure;
    if (ODTimerElapsed(&timer)) return kODRCTimeout;
    od_sleep(0);
    uint32_t left = ODTimerLeft(&timer);
    ODMaxMSToWait = left != 0 ? left : 1;
    od_kernel();
    ODMaxMSToWait = 1;
    if (ODInQueueTake(handle, event)) return kODRCSuccess;
  }
}

void ODInQueueEmpty(ODInputQueue *handle) {
  if (handle != nullptr) handle->tail = handle->head;
}

int64_t ODInQueueGetLastActivity(ODInputQueue *handle) { return handle != nullptr ? handle->last_activity : 0; }

void ODInQueueResetLastActivity(ODInputQueue *handle) {
  if (handle != nullptr) handle->last_activity = (int64_t)time(nullptr);
}
