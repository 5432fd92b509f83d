// The key-sequence decoder behind od_get_input: the table of terminal key
// sequences, the bytes taken from the queue but not yet handed out, the
// unknown sequence being passed over, and the wait for one queue event that
// the input calls share.
#pragma once

#include <cstdint>

#include "od.h"

// One terminal key sequence and the PC scan code it stands for.
struct ODKeySequence {
  const char *sequence;  // NUL-terminated bytes
  uint8_t key_code;
  bool control;          // left out of matching with GETIN_NO_CONTROL_KEYS
};

constexpr int kODKeySequenceCount = 70;
// Longest sequence in aKeySequences; the buffer never holds more.
constexpr int kODKeySequenceMax = 7;

// Order matters: among rows the buffer completes equally, the first wins,
// and an earlier longer row makes a shorter complete one wait.
extern const ODKeySequence aKeySequences[kODKeySequenceCount];

// Decoder state for the whole process; never reset.
extern char szCurrentSequence[10];
extern uint8_t bNulPrefixSequence;         // a NUL came: the next byte is a scan code
extern uint8_t bNulPrefixSequencePending;  // a NUL came while bytes were buffered
// A control sequence the table does not know is being passed over: where it
// stands (its bytes are not kept), or 0.
extern uint8_t btUnknownSequence;

// A session-clock time no wait may pass.
struct ODGetInDeadline {
  uint32_t seconds;
  uint16_t milliseconds;
};

// Takes the next queue event, waiting up to limit ms (0: one take without
// waiting; OD_NO_TIMEOUT: no limit) and not past the deadline when one is
// given, in takes of at most 50 ms with an API checkpoint after each empty
// take. False when none came or the session stopped running.
bool ODGetInWaitEvent(ODInputEvent *event, uint32_t limit, const ODGetInDeadline *deadline);

// The row the buffer completes by longest match, or kODKeySequenceCount when
// none does or a longer row may still come.
int ODGetCodeIfLongest(uint16_t flags);

// The decoder: false when the event pointer is missing (last_error 3) or no
// first byte came in time.
bool ODGetInputCore(ODInputEvent *event, uint32_t timeout, uint16_t flags, const ODGetInDeadline *deadline);
