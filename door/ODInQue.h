// The input event queue: a ring of input events between the kernel, which
// moves the caller's bytes into it, and the input calls, which take them out;
// slot reservations, the time of the last input activity, and the waits.
#pragma once

#include <cstdint>

#include "od.h"

// A ring of `size` events; one slot always stays unused, so it holds at most
// size - 1. used = (head - tail + size) mod size, free = size - 1 - used, and
// an event may be added only while free > reserved.
struct ODInputQueue {
  ODInputEvent *ring;
  int32_t size;
  int32_t head;            // next slot written
  int32_t tail;            // next slot read
  int32_t reserved;        // slots promised to reservations
  int64_t last_activity;   // Unix time of the last input activity
};

// Timeout of ODInQueueGetNextEvent that waits without limit.
constexpr uint32_t kODInQueueWaitForever = 0xFFFFFFFFu;

extern ODInputQueue *hODInputQueue;
// The last pause ('p') or stop ('s') key that entered the queue.
extern char chLastControlKey;
// The stop keys: Ctrl-C, Ctrl-K, Ctrl-X and "s" in either case. They stop a
// paged listing at its pause prompt too.
extern const char kODStopKeys[5];
// Longest wait in ms of the next connection read inside a kernel pass.
extern uint32_t ODMaxMSToWait;

int ODInQueueAlloc(ODInputQueue **handle, int32_t slots);
void ODInQueueFree(ODInputQueue *handle);
bool ODInQueueWaiting(ODInputQueue *handle);
int ODInQueueAddEvent(ODInputQueue *handle, const ODInputEvent *event);
int ODInQueueAddEvents(ODInputQueue *handle, const ODInputEvent *events, int32_t count);
int ODInQueueReserveEvent(ODInputQueue *handle);
void ODInQueueCancelReservedEvent(ODInputQueue *handle);
int ODInQueueCommitReservedEvent(ODInputQueue *handle, const ODInputEvent *event);
char ODInQueueExchangeLastControlKey(ODInputQueue *handle, char key);
int ODInQueueGetNextEvent(ODInputQueue *handle, ODInputEvent *event, uint32_t timeout);
void ODInQueueEmpty(ODInputQueue *handle);
int64_t ODInQueueGetLastActivity(ODInputQueue *handle);
void ODInQueueResetLastActivity(ODInputQueue *handle);
