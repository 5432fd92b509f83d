// Input event queue: room with reservations, all-or-none batches, the time of
// the last activity, pause and stop keys, and a full queue that leaves the
// caller's bytes in the connection.
#include <ctime>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "door/ODCom.h"
#include "door/ODCore.h"
#include "door/ODInQue.h"

namespace {

// Zero-initialising the event first leaves every field other than type, remote flag and key code
// at zero, so whole events copied out of the queue can be compared.
ODInputEvent Key(uint8_t code, uint32_t type = EVENT_CHARACTER) {
  ODInputEvent event = {};
  event.event_type = type;
  event.from_remote = 1;
  event.key_code = code;
  return event;
}

// Uses EXPECT rather than ASSERT so that it can return a value; a refused allocation hands back
// null, as AllocationRefusals checks.
ODInputQueue *NewQueue(int32_t slots) {
  ODInputQueue *queue = nullptr;
  EXPECT_EQ(ODInQueueAlloc(&queue, slots), kODRCSuccess);
  return queue;
}

// Takes every queued event; none of these calls reaches the kernel.
std::string TakeAll(ODInputQueue *queue) {
  std::string keys;
  ODInputEvent event;
  // The loop runs on the waiting check and not on a count, so GetNextEvent with a timeout of 0 is
  // only ever called while an event is already queued.
  while (ODInQueueWaiting(queue)) {
    EXPECT_EQ(ODInQueueGetNextEvent(queue, &event, 0), kODRCSuccess);
    // Each key code is appended as one char, so the result can be compared with a string literal
    // such as "abd".
    keys += (char)event.key_code;
  }
  return keys;
}

TEST(InputQueue, AllocationRefusals) {
  // The pointer starts out non-null so the check below can show that a refused allocation of one
  // slot writes null back.
  ODInputQueue *queue = (ODInputQueue *)&queue;  // anything but null
  EXPECT_EQ(ODInQueueAlloc(&queue, 1), kODRCInvalidCall);
  EXPECT_EQ(queue, nullptr);
  EXPECT_EQ(ODInQueueAlloc(nullptr, 8), kODRCInvalidCall);

  queue = NewQueue(2);
  EXPECT_EQ(queue->size, 2);
  // A fresh queue is expected to start with no events and no reservations.
  EXPECT_EQ(queue->head + queue->tail + queue->reserved, 0);
  // The one-second slack covers the clock ticking over between the allocation and this check.
  EXPECT_GE(queue->last_activity, (int64_t)time(nullptr) - 1);
  ODInQueueFree(queue);
}

TEST(InputQueue, RoomCountsReservations) {
  // A queue of 2 slots holds one event.
  ODInputQueue *queue = NewQueue(2);
  ODInputEvent a = Key('a');
  EXPECT_EQ(ODInQueueAddEvent(queue, &a), kODRCSuccess);
  // The field is zeroed first, so a fresh value can only come from the refused add that follows.
  queue->last_activity = 0;
  EXPECT_EQ(ODInQueueAddEvent(queue, &a), kODRCNoMemory);
  EXPECT_GE(queue->last_activity, (int64_t)time(nullptr) - 1);  // still activity
  // The only usable slot already holds 'a', so a promise is refused as well.
  EXPECT_EQ(ODInQueueReserveEvent(queue), kODRCNoMemory);
  EXPECT_EQ(TakeAll(queue), "a");
  ODInQueueFree(queue);

  // Four slots holding one event with one slot promised: one more add fits.
  queue = NewQueue(4);
  ODInputEvent b = Key('b'), c = Key('c'), d = Key('d');
  EXPECT_EQ(ODInQueueAddEvent(queue, &a), kODRCSuccess);
  EXPECT_EQ(ODInQueueReserveEvent(queue), kODRCSuccess);
  EXPECT_EQ(ODInQueueAddEvent(queue, &b), kODRCSuccess);
  // Four slots hold three events, and the promise counts as one of them: 'a', the promise and 'b'
  // make three, so 'c' is refused while the promised slot stays kept for 'd'.
  EXPECT_EQ(ODInQueueAddEvent(queue, &c), kODRCNoMemory);
  EXPECT_EQ(ODInQueueReserveEvent(queue), kODRCNoMemory);
  EXPECT_EQ(ODInQueueCommitReservedEvent(queue, &d), kODRCSuccess);
  EXPECT_EQ(queue->reserved, 0);
  // The committed 'd' comes out after 'b', in the order the events arrived.
  EXPECT_EQ(TakeAll(queue), "abd");

  // A commit without a promise is refused and is not activity.
  queue->last_activity = 0;
  EXPECT_EQ(ODInQueueCommitReservedEvent(queue, &a), kODRCInvalidCall);
  EXPECT_EQ(queue->last_activity, 0);
  // Cancelling with no promise outstanding leaves the count at 0.
  ODInQueueCancelReservedEvent(queue);
  EXPECT_EQ(queue->reserved, 0);

  // Emptying keeps the promises; cancelling gives one back.
  EXPECT_EQ(ODInQueueReserveEvent(queue), kODRCSuccess);
  EXPECT_EQ(ODInQueueAddEvent(queue, &a), kODRCSuccess);
  ODInQueueEmpty(queue);
  EXPECT_FALSE(ODInQueueWaiting(queue));
  EXPECT_EQ(queue->reserved, 1);
  ODInQueueCancelReservedEvent(queue);
  EXPECT_EQ(queue->reserved, 0);

  // Reserving is not activity.
  queue->last_activity = 0;
  EXPECT_EQ(ODInQueueReserveEvent(queue), kODRCSuccess);
  EXPECT_EQ(queue->last_activity, 0);
  ODInQueueFree(queue);
}

TEST(InputQueue, BatchesAreAllOrNone) {
  ODInputQueue *queue = NewQueue(4);
  ODInputEvent batch[] = {Key('P'), Key('x'), Key('s')};
  chLastControlKey = 0;
  // Three events fill the four-slot queue; of the pause and stop keys in the batch, the last one,
  // 's' after 'P', is the one remembered.
  EXPECT_EQ(ODInQueueAddEvents(queue, batch, 3), kODRCSuccess);
  EXPECT_EQ(chLastControlKey, 's');

  chLastControlKey = 0;
  queue->last_activity = 0;
  ODInputEvent one = Key('q');
  // One event more does not fit, so the whole batch is refused and the remembered key stays 0, yet
  // the attempt still updates the activity time.
  EXPECT_EQ(ODInQueueAddEvents(queue, &one, 1), kODRCNoMemory);
  EXPECT_EQ(chLastControlKey, 0);
  EXPECT_GE(queue->last_activity, (int64_t)time(nullptr) - 1);
  EXPECT_EQ(TakeAll(queue), "Pxs");

  // A count of zero and null pointers are refused before anything is queued.
  EXPECT_EQ(ODInQueueAddEvents(queue, batch, 0), kODRCInvalidCall);
  EXPECT_EQ(ODInQueueAddEvents(queue, nullptr, 1), kODRCInvalidCall);
  EXPECT_EQ(ODInQueueAddEvent(nullptr, &one), kODRCInvalidCall);
  EXPECT_EQ(ODInQueueAddEvent(queue, nullptr), kODRCInvalidCall);
  ODInQueueFree(queue);
}

TEST(InputQueue, PauseAndStopKeys) {
  struct Case {
    ODInputEvent event;
    char remembered;  // from a start of 'x'
  } cases[] = {
      {Key('P'), 'p'}, {Key('p'), 'p'}, {Key('S'), 's'}, {Key('s'), 's'},
      {Key(3), 's'},   {Key(11), 's'},  {Key(24), 's'},  {Key('a'), 'x'},
      {Key(OD_KEY_PGUP, EVENT_EXTENDED_KEY), 'x'},  // only characters count
  };
  ODInputQueue *queue = NewQueue(4);
  // Each case is run through both a plain add and a reserve-and-commit, expecting the same
  // recognition: p and P map to 'p', s and S and the codes 3, 11 and 24 map to 's', and anything
  // else leaves 'x'.
  for (const Case &c : cases) {
    // The key is reset to 'x' before each path, so each check sees only what that path stored.
    chLastControlKey = 'x';
    EXPECT_EQ(ODInQueueAddEvent(queue, &c.event), kODRCSuccess);
    EXPECT_EQ(chLastControlKey, c.remembered) << (int)c.event.key_code;
    chLastControlKey = 'x';
    EXPECT_EQ(ODInQueueReserveEvent(queue), kODRCSuccess);
    EXPECT_EQ(ODInQueueCommitReservedEvent(queue, &c.event), kODRCSuccess);
    EXPECT_EQ(chLastControlKey, c.remembered) << (int)c.event.key_code << " committed";
    ODInQueueEmpty(queue);
  }
  chLastControlKey = 's';
  // The exchange returns the old key and stores the new one; with a null queue it returns 0 and
  // leaves the global unchanged.
  EXPECT_EQ(ODInQueueExchangeLastControlKey(queue, 0), 's');
  EXPECT_EQ(chLastControlKey, 0);
  EXPECT_EQ(ODInQueueExchangeLastControlKey(nullptr, 'p'), 0);
  EXPECT_EQ(chLastControlKey, 0);
  ODInQueueFree(queue);
}

TEST(InputQueue, OrderIsKeptAcrossTheEndOfTheRing) {
  ODInputQueue *queue = NewQueue(3);
  std::string taken;
  // A three-slot ring holds two events, so taking each pair out at once moves head and tail on by
  // two every round, and over 13 rounds they pass the end of the array again and again.
  for (char key = 'a'; key <= 'z'; key += 2) {
    ODInputEvent first = Key((uint8_t)key), second = Key((uint8_t)(key + 1));
    ASSERT_EQ(ODInQueueAddEvent(queue, &first), kODRCSuccess);
    ASSERT_EQ(ODInQueueAddEvent(queue, &second), kODRCSuccess);
    taken += TakeAll(queue);
  }
  EXPECT_EQ(taken, "abcdefghijklmnopqrstuvwxyz");

  // A queued event is handed out at once, whatever the timeout.
  for (uint32_t timeout : {0u, 100u, kODInQueueWaitForever}) {
    ODInputEvent in = Key('k'), out = {};
    ODInQueueAddEvent(queue, &in);
    EXPECT_EQ(ODInQueueGetNextEvent(queue, &out, timeout), kODRCSuccess);
    EXPECT_EQ(out.key_code, 'k');
    // The remote flag is checked as well, to show the whole event is copied out and not only the
    // key code.
    EXPECT_EQ(out.from_remote, 1);
  }
  ODInputEvent out;
  EXPECT_EQ(ODInQueueGetNextEvent(nullptr, &out, 0), kODRCInvalidCall);
  ODInQueueFree(queue);
}

TEST(InputQueue, ActivityClock) {
  ODInputQueue *queue = NewQueue(4);
  // Setting the field directly shows that the getter returns it as stored.
  queue->last_activity = 5;
  EXPECT_EQ(ODInQueueGetLastActivity(queue), 5);
  ODInQueueResetLastActivity(queue);
  EXPECT_GE(ODInQueueGetLastActivity(queue), (int64_t)time(nullptr) - 1);
  ODInQueueFree(queue);
}

// The kernel's pump: a slot is promised before each byte is read, and the
// promise is given back when no byte comes.
int PumpConnection(ODInputQueue *queue, ODComPort *port) {
  int queued = 0;
  for (;;) {
    // The slot is promised before any byte is read, so with a full queue the loop stops and the
    // bytes stay in the socket.
    if (ODInQueueReserveEvent(queue) != kODRCSuccess) break;
    uint8_t byte;
    if (ODComGetByte(port, &byte, false) != kODRCSuccess) {
      // With no byte to read, the promise is handed back, so the reserved count ends at 0 after
      // every pump.
      ODInQueueCancelReservedEvent(queue);
      break;
    }
    ODInputEvent event = Key(byte);
    // This commit cannot run out of room, because its slot was promised above.
    EXPECT_EQ(ODInQueueCommitReservedEvent(queue, &event), kODRCSuccess);
    queued++;
  }
  return queued;
}

TEST(InputQueue, AFullQueueLeavesBytesInTheConnection) {
  // The library globals are set to a started state before the port is used, and are reset at the
  // end of the test.
  bODInitialized = 1;
  eODLifecycleState = kODStateRunning;
  int fds[2];
  // The test writes into fds[1], and the port reads from fds[0].
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ODComPort *port = nullptr;
  ODComAlloc(&port);
  ODComSetPreferredMethod(port, kODComMethodSocket);
  ASSERT_EQ(ODComOpenFromExistingHandle(port, (uint64_t)fds[0]), kODRCSuccess);
  ASSERT_EQ(write(fds[1], "0123456789", 10), 10);

  ODInputQueue *queue = NewQueue(4);
  // Four slots hold three events, so '0', '1' and '2' are queued and 7 of the 10 bytes remain
  // unread.
  EXPECT_EQ(PumpConnection(queue, port), 3);
  int32_t unread = 0;
  ODComInbound(port, &unread);
  EXPECT_EQ(unread, 7);
  EXPECT_EQ(queue->reserved, 0);

  ODInputEvent event;
  // Taking '0' frees one slot, so the next pump reads exactly one byte, '3'.
  ASSERT_EQ(ODInQueueGetNextEvent(queue, &event, 0), kODRCSuccess);
  EXPECT_EQ(PumpConnection(queue, port), 1);
  EXPECT_EQ(TakeAll(queue), "123");
  // Once the queue is emptied, a pump reads three more bytes, '4' to '6'.
  EXPECT_EQ(PumpConnection(queue, port), 3);
  EXPECT_EQ(PumpConnection(queue, port), 0);  // full again: nothing read
  EXPECT_EQ(TakeAll(queue), "456");
  EXPECT_EQ(PumpConnection(queue, port), 3);
  // All ten bytes have now been read or were refused room, so this pump queues nothing.
  EXPECT_EQ(PumpConnection(queue, port), 0);
  EXPECT_EQ(queue->reserved, 0);
  EXPECT_EQ(TakeAll(queue), "789");

  ODInQueueFree(queue);
  ODComClose(port);
  ODComFree(port);
  // fds[0] was handed to the port, so only fds[1] is closed here.
  close(fds[1]);
  bODInitialized = 0;
  eODLifecycleState = kODStateNotStarted;
}

}  // namespace
