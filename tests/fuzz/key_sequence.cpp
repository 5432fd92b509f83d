// Fuzz target of the key-sequence decoder behind od_get_input: the caller's
// bytes as the kernel queues them, decoded with the flags the first byte
// chooses (raw, without control keys) until nothing is left. The session is
// marked as ending, so that a wait for a further byte of a sequence ends at
// once, as it does when the caller sends nothing more. No byte is left
// behind, no byte gives more than one event, and no unknown sequence is
// left half passed over.
#include <cstdint>
#include <cstring>

#include "door/ODCore.h"
#include "door/ODGetIn.h"
#include "door/ODInQue.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  uint16_t flags = 0;
  if (data[0] & 1) flags |= GETIN_RAW;
  if (data[0] & 2) flags |= GETIN_NO_CONTROL_KEYS;
  size_t count = size - 1;

  szCurrentSequence[0] = '\0';
  bNulPrefixSequence = bNulPrefixSequencePending = btUnknownSequence = 0;
  bODInitialized = 1;
  eODLifecycleState = kODStateExitPending;
  FUZZ_CHECK(ODInQueueAlloc(&hODInputQueue, (int32_t)count + 2) == kODRCSuccess);
  for (size_t i = 0; i < count; i++) {
    ODInputEvent event = {EVENT_CHARACTER, 1, data[1 + i], {0, 0}};
    FUZZ_CHECK(ODInQueueAddEvent(hODInputQueue, &event) == kODRCSuccess);
  }

  size_t events = 0;
  ODInputEvent event;
  while (ODGetInputCore(&event, 0, flags, nullptr)) {
    FUZZ_CHECK(++events <= count);
    FUZZ_CHECK(event.event_type == EVENT_CHARACTER || event.event_type == EVENT_EXTENDED_KEY);
    FUZZ_CHECK(event.from_remote == 1);
    FUZZ_CHECK(strlen(szCurrentSequence) < (size_t)kODKeySequenceMax);
  }
  FUZZ_CHECK(szCurrentSequence[0] == '\0' && !bNulPrefixSequence && !bNulPrefixSequencePending &&
             !btUnknownSequence);
  FUZZ_CHECK(!ODInQueueWaiting(hODInputQueue));

  ODInQueueFree(hODInputQueue);
  hODInputQueue = nullptr;
  eODLifecycleState = kODStateNotStarted;
  bODInitialized = 0;
  return 0;
}
