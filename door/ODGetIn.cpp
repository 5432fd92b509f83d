// The program's decoded input: od_get_input turns the caller's bytes into
// character events and, by longest match against the table below, the escape
// and control sequences of cursor, editing and function keys into extended
// keys with PC scan codes. A control sequence the table does not know
// (a modified cursor key, a keypad key, a cursor position report) is passed
// over as one key that means nothing, so that only a lone ESC is Esc. A NUL
// byte followed by one more byte is a scan code sent directly. Also
// od_get_key, which hands out the bytes as they came, and od_carrier.
#include <cassert>
#include <cstring>

#include "ODCom.h"
#include "ODCore.h"
#include "ODGetIn.h"
#include "ODInQue.h"
#include "ODPlat.h"

// The terminal key sequences. Row order is part of the protocol: the walk of
// ODGetCodeIfLongest makes ESC [ H wait because the page-down row that
// starts with it comes first, and of equally long complete rows the first
// wins.
const ODKeySequence aKeySequences[kODKeySequenceCount] = {
    // VT52 cursor and function keys.
    {"\x1b" "A", OD_KEY_UP, false},
    {"\x1b" "B", OD_KEY_DOWN, false},
    {"\x1b" "C", OD_KEY_RIGHT, false},
    {"\x1b" "D", OD_KEY_LEFT, false},
    {"\x1b" "H", OD_KEY_HOME, false},
    {"\x1b" "K", OD_KEY_END, false},
    {"\x1b" "P", OD_KEY_F1, false},
    {"\x1b" "Q", OD_KEY_F2, false},
    {"\x1b" "?w", OD_KEY_F3, false},
    {"\x1b" "?x", OD_KEY_F4, false},
    {"\x1b" "?t", OD_KEY_F5, false},
    {"\x1b" "?u", OD_KEY_F6, false},
    {"\x1b" "?q", OD_KEY_F7, false},
    {"\x1b" "?r", OD_KEY_F8, false},
    {"\x1b" "?p", OD_KEY_F9, false},
    // ANSI cursor and paging keys; ESC [ H ESC [ 2 J is a page down that
    // homes and clears.
    {"\x1b" "[A", OD_KEY_UP, false},
    {"\x1b" "[B", OD_KEY_DOWN, false},
    {"\x1b" "[C", OD_KEY_RIGHT, false},
    {"\x1b" "[D", OD_KEY_LEFT, false},
    {"\x1b" "[M", OD_KEY_PGUP, false},
    {"\x1b" "[H\x1b" "[2J", OD_KEY_PGDN, false},
    {"\x1b" "[H", OD_KEY_HOME, false},
    {"\x1b" "[K", OD_KEY_END, false},
    {"\x1b" "[F", OD_KEY_END, false},
    // VT100 function keys F1 to F4.
    {"\x1b" "OP", OD_KEY_F1, false},
    {"\x1b" "OQ", OD_KEY_F2, false},
    {"\x1b" "OR", OD_KEY_F3, false},
    {"\x1b" "OS", OD_KEY_F4, false},
    // VT220 editing keys.
    {"\x1b" "[1~", OD_KEY_HOME, false},
    {"\x1b" "[2~", OD_KEY_INSERT, false},
    {"\x1b" "[3~", OD_KEY_DELETE, false},
    {"\x1b" "[4~", OD_KEY_END, false},
    {"\x1b" "[5~", OD_KEY_PGUP, false},
    {"\x1b" "[6~", OD_KEY_PGDN, false},
    // VT220 function keys.
    {"\x1b" "[17~", OD_KEY_F6, false},
    {"\x1b" "[18~", OD_KEY_F7, false},
    {"\x1b" "[19~", OD_KEY_F8, false},
    {"\x1b" "[20~", OD_KEY_F9, false},
    {"\x1b" "[21~", OD_KEY_F10, false},
    {"\x1b" "[23~", OD_KEY_F11, false},
    {"\x1b" "[24~", OD_KEY_F12, false},
    {"\x1b" "[15~", OD_KEY_F5, false},
    {"\x1b" "[11~", OD_KEY_F1, false},
    {"\x1b" "[12~", OD_KEY_F2, false},
    {"\x1b" "[13~", OD_KEY_F3, false},
    {"\x1b" "[14~", OD_KEY_F4, false},
    // Home of some ANSI terminals.
    {"\x1b" "[L", OD_KEY_HOME, false},
    // VT100 keypad function keys F3 to F9.
    {"\x1b" "Ow", OD_KEY_F3, false},
    {"\x1b" "Ox", OD_KEY_F4, false},
    {"\x1b" "Ot", OD_KEY_F5, false},
    {"\x1b" "Ou", OD_KEY_F6, false},
    {"\x1b" "Oq", OD_KEY_F7, false},
    {"\x1b" "Or", OD_KEY_F8, false},
    {"\x1b" "Op", OD_KEY_F9, false},
    // Paging keys of some ANSI terminals.
    {"\x1b" "[V", OD_KEY_PGUP, false},
    {"\x1b" "[U", OD_KEY_PGDN, false},
    // Cursor keys in application mode.
    {"\x1b" "OA", OD_KEY_UP, false},
    {"\x1b" "OB", OD_KEY_DOWN, false},
    {"\x1b" "OC", OD_KEY_RIGHT, false},
    {"\x1b" "OD", OD_KEY_LEFT, false},
    {"\x1b" "OH", OD_KEY_HOME, false},
    {"\x1b" "OK", OD_KEY_END, false},
    // Control keys of the classic BBS editors, and DEL.
    {"\x16\x09", OD_KEY_INSERT, true},  // Ctrl-V TAB
    {"\x7f", OD_KEY_DELETE, false},     // DEL
    {"\x05", OD_KEY_UP, true},          // Ctrl-E
    {"\x18", OD_KEY_DOWN, true},        // Ctrl-X
    {"\x13", OD_KEY_LEFT, true},        // Ctrl-S
    {"\x04", OD_KEY_RIGHT, true},       // Ctrl-D
    {"\x07", OD_KEY_DELETE, true},      // Ctrl-G
    {"\x16", OD_KEY_INSERT, true},      // Ctrl-V
};

// Where a control sequence stands, byte by byte, and how it ends.
enum {
  kODSequenceEscape = 1,      // ESC
  kODSequenceCSI,             // ESC [
  kODSequenceParameters,      // ESC [ and parameter bytes
  kODSequenceIntermediates,   // ... and intermediate bytes
  kODSequenceSS3,             // ESC O
  kODSequenceLinuxConsole,    // ESC [ [
  kODSequenceComplete,        // the final byte came
  kODSequenceBroken,          // a byte that cannot belong to the sequence came
};

// The shapes of the control sequences terminals send: in each state, the
// bytes from `first` to `last` lead to `next`; the first rule that takes a
// byte wins, and a byte no rule of its state takes breaks the sequence off.
struct ODSequenceRule {
  uint8_t state;
  uint8_t first;
  uint8_t last;
  uint8_t next;
};

static const ODSequenceRule aSequenceRules[] = {
    // ESC: a CSI or an SS3 follows; anything else leaves the ESC alone.
    {kODSequenceEscape, '[', '[', kODSequenceCSI},
    {kODSequenceEscape, 'O', 'O', kODSequenceSS3},
    // CSI: parameter bytes, then intermediate bytes, then one final byte.
    {kODSequenceCSI, '[', '[', kODSequenceLinuxConsole},
    {kODSequenceCSI, 0x30, 0x3F, kODSequenceParameters},
    {kODSequenceCSI, 0x20, 0x2F, kODSequenceIntermediates},
    {kODSequenceCSI, 0x40, 0x7E, kODSequenceComplete},
    {kODSequenceParameters, 0x30, 0x3F, kODSequenceParameters},
    {kODSequenceParameters, 0x20, 0x2F, kODSequenceIntermediates},
    {kODSequenceParameters, 0x40, 0x7E, kODSequenceComplete},
    {kODSequenceIntermediates, 0x20, 0x2F, kODSequenceIntermediates},
    {kODSequenceIntermediates, 0x40, 0x7E, kODSequenceComplete},
    // SS3 (keypad keys in application mode): one character.
    {kODSequenceSS3, 0x20, 0x7E, kODSequenceComplete},
    // The Linux console's F1 to F5: one letter after ESC [ [.
    {kODSequenceLinuxConsole, 'A', 'Z', kODSequenceComplete},
    {kODSequenceLinuxConsole, 'a', 'z', kODSequenceComplete},
};

char szCurrentSequence[10];
uint8_t bNulPrefixSequence = 0;
uint8_t bNulPrefixSequencePending = 0;
uint8_t btUnknownSequence = 0;

// Longest single take of a wait, so the kernel runs at least 20 times a second.
static const uint32_t kODGetInTakeMax = 50;
// How long the decoder waits for each further byte of a sequence.
static const uint32_t kODGetInSequenceWait = 250;

static bool ODGetInRowInUse(const ODKeySequence *row, uint16_t flags) {
  return !(row->control && (flags & GETIN_NO_CONTROL_KEYS));
}

// Milliseconds from the session clock now to the deadline; 0 once passed.
static uint32_t ODGetInDeadlineLeft(const ODGetInDeadline *deadline) {
  uint32_t seconds;
  uint16_t milliseconds;
  ODSessionTimeGet(&seconds, &milliseconds);
  int64_t left = ((int64_t)deadline->seconds * 1000 + deadline->milliseconds) -
                 ((int64_t)seconds * 1000 + milliseconds);
  if (left <= 0) return 0;
  return left > UINT32_MAX ? UINT32_MAX : (uint32_t)left;
}

bool ODGetInWaitEvent(ODInputEvent *event, uint32_t limit, const ODGetInDeadline *deadline) {
  ODMsTimer timer;
  ODTimerStart(&timer, limit);
  for (;;) {
    uint32_t take = kODGetInTakeMax;
    if (limit != OD_NO_TIMEOUT && ODTimerLeft(&timer) < take) take = ODTimerLeft(&timer);
    if (deadline != nullptr) {
      uint32_t left = ODGetInDeadlineLeft(deadline);
      if (left == 0) return false;
      if (left < take) take = left;
    }
    int result = ODInQueueGetNextEvent(hODInputQueue, event, take);
    if (result == kODRCSuccess) return true;
    if (result != kODRCTimeout) return false;
    if (!ODSyncAPICheckpoint()) return false;
    if (limit != OD_NO_TIMEOUT && ODTimerElapsed(&timer)) return false;
  }
}

// Whether the buffer and the row agree as far as both go.
static bool ODGetInRowMatches(const ODKeySequence *row, size_t length) {
  size_t row_length = strlen(row->sequence);
  return memcmp(row->sequence, szCurrentSequence, row_length < length ? row_length : length) == 0;
}

static bool ODGetInAnyRowMatches(uint16_t flags) {
  size_t length = strlen(szCurrentSequence);
  for (const ODKeySequence &row : aKeySequences) {
    if (ODGetInRowInUse(&row, flags) && ODGetInRowMatches(&row, length)) return true;
  }
  return false;
}

int ODGetCodeIfLongest(uint16_t flags) {
  if (flags & GETIN_RAW) return kODKeySequenceCount;
  size_t length = strlen(szCurrentSequence);
  int best = kODKeySequenceCount;
  size_t best_length = 0;
  for (int i = 0; i < kODKeySequenceCount; i++) {
    const ODKeySequence *row = &aKeySequences[i];
    if (!ODGetInRowInUse(row, flags)) continue;
    size_t row_length = strlen(row->sequence);
    if (row_length <= best_length) continue;
    if (row_length <= length) {
      if (memcmp(row->sequence, szCurrentSequence, row_length) == 0) {
        best = i;
        best_length = row_length;
      }
    } else if (memcmp(row->sequence, szCurrentSequence, length) == 0) {
      return kODKeySequenceCount;  // a longer sequence may still come
    }
  }
  return best;
}

// The longest row in use whose whole sequence starts the buffer (the first
// of equal lengths), without waiting for more.
static int ODGetInLongestComplete(uint16_t flags) {
  size_t length = strlen(szCurrentSequence);
  int best = kODKeySequenceCount;
  size_t best_length = 0;
  for (int i = 0; i < kODKeySequenceCount; i++) {
    const ODKeySequence *row = &aKeySequences[i];
    size_t row_length = strlen(row->sequence);
    if (!ODGetInRowInUse(row, flags) || row_length > length || row_length <= best_length) continue;
    if (memcmp(row->sequence, szCurrentSequence, row_length) == 0) {
      best = i;
      best_length = row_length;
    }
  }
  return best;
}

static void ODGetInAppend(uint8_t byte) {
  size_t length = strlen(szCurrentSequence);
  assert(length < (size_t)kODKeySequenceMax);
  szCurrentSequence[length] = (char)byte;
  szCurrentSequence[length + 1] = '\0';
}

static void ODGetInDrop(size_t count) {
  size_t length = strlen(szCurrentSequence);
  memmove(szCurrentSequence, szCurrentSequence + count, length - count + 1);
}

static void ODGetInSetEvent(ODInputEvent *event, uint32_t type, uint8_t from_remote, uint8_t code) {
  *event = ODInputEvent{type, from_remote, code, {0, 0}};
}

// Hands out the first buffered byte as a character.
static void ODGetInHandOutByte(ODInputEvent *event, uint8_t from_remote) {
  ODGetInSetEvent(event, EVENT_CHARACTER, from_remote, (uint8_t)szCurrentSequence[0]);
  ODGetInDrop(1);
}

// Hands out the row's extended key and removes its bytes from the buffer.
static void ODGetInHandOutRow(ODInputEvent *event, int row, uint8_t from_remote) {
  ODGetInSetEvent(event, EVENT_EXTENDED_KEY, from_remote, aKeySequences[row].key_code);
  ODGetInDrop(strlen(aKeySequences[row].sequence));
}

// Hands out the key of a control sequence the table does not know.
static void ODGetInHandOutUnknown(ODInputEvent *event, uint8_t from_remote) {
  ODGetInSetEvent(event, EVENT_EXTENDED_KEY, from_remote, OD_KEY_UNKNOWN);
}

// Where one more byte takes a control sequence that stands at `state`.
static uint8_t ODGetInSequenceStep(uint8_t state, uint8_t byte) {
  for (const ODSequenceRule &rule : aSequenceRules) {
    if (rule.state == state && byte >= rule.first && byte <= rule.last) return rule.next;
  }
  return kODSequenceBroken;
}

// Reads the buffer as a control sequence: complete (with its length), broken
// off (with the length of what came before the byte that broke it), or
// still open (the state it stands at, the whole buffer read).
static uint8_t ODGetInSequenceScan(size_t *length) {
  *length = 0;
  if (szCurrentSequence[0] != '\x1b') return kODSequenceBroken;
  uint8_t state = kODSequenceEscape;
  for (*length = 1; szCurrentSequence[*length] != '\0'; ++*length) {
    uint8_t next = ODGetInSequenceStep(state, (uint8_t)szCurrentSequence[*length]);
    if (next == kODSequenceBroken) return next;
    state = next;
    if (state == kODSequenceComplete) {
      ++*length;
      return state;
    }
  }
  return state;
}

// The buffer matches no row in use, as far as both go. What starts it goes
// out: the longest complete row; else a control sequence, complete or broken
// off after its introducer (ESC [ or ESC O), as one unknown key; else the
// first byte as a character. False, with btUnknownSequence set and the
// buffer emptied, when the buffer is an unknown sequence still open: its
// remaining bytes are passed over as they come.
static bool ODGetInResolveUnmatched(ODInputEvent *event, uint16_t flags, uint8_t from_remote) {
  int row = ODGetInLongestComplete(flags);
  if (row < kODKeySequenceCount) {
    ODGetInHandOutRow(event, row, from_remote);
    return true;
  }
  size_t length;
  uint8_t state = ODGetInSequenceScan(&length);
  if (state == kODSequenceComplete || (state == kODSequenceBroken && length >= 2)) {
    ODGetInHandOutUnknown(event, from_remote);
    ODGetInDrop(length);
    return true;
  }
  if (state == kODSequenceBroken) {
    ODGetInHandOutByte(event, from_remote);
    return true;
  }
  btUnknownSequence = state;
  szCurrentSequence[0] = '\0';
  return false;
}

// One more byte of an unknown sequence being passed over. True, with its key
// handed out, when the sequence has ended: with this byte, or before it (the
// byte then stays in the buffer for the next call).
static bool ODGetInPassOver(ODInputEvent *event, uint8_t byte, uint8_t from_remote) {
  uint8_t state = ODGetInSequenceStep(btUnknownSequence, byte);
  if (state != kODSequenceComplete && state != kODSequenceBroken) {
    btUnknownSequence = state;
    return false;
  }
  btUnknownSequence = 0;
  if (state == kODSequenceBroken) ODGetInAppend(byte);
  ODGetInHandOutUnknown(event, from_remote);
  return true;
}

bool ODGetInputCore(ODInputEvent *event, uint32_t timeout, uint16_t flags, const ODGetInDeadline *deadline) {
  if (event == nullptr) {
    od_control.last_error = ERR_PARAMETER;
    return false;
  }
  bool raw = (flags & GETIN_RAW) != 0;
  uint8_t from_remote = 1;
  ODInputEvent received;

  od_kernel();
  // An unknown sequence that a local key interrupted goes on being passed over.
  bool passing_over = btUnknownSequence != 0;
  if (!bNulPrefixSequence && !passing_over) {
    if (bNulPrefixSequencePending && szCurrentSequence[0] == '\0') {
      bNulPrefixSequence = 1;
      bNulPrefixSequencePending = 0;
    } else if (!bNulPrefixSequencePending && szCurrentSequence[0] == '\0') {
      if (!ODGetInWaitEvent(&received, timeout, deadline)) return false;
      from_remote = received.from_remote;
      if (received.key_code == 0) {
        bNulPrefixSequence = 1;
      } else if (received.from_remote) {
        ODGetInAppend(received.key_code);
      } else {
        *event = received;
        return true;
      }
    }
  }

  od_kernel();
  if (!bNulPrefixSequence && !passing_over) {
    if (raw) {
      ODGetInHandOutByte(event, from_remote);
      return true;
    }
    if (!ODGetInAnyRowMatches(flags)) {
      if (ODGetInResolveUnmatched(event, flags, from_remote)) return true;
    } else {
      int row = ODGetCodeIfLongest(flags);
      if (row < kODKeySequenceCount) {
        ODGetInHandOutRow(event, row, from_remote);
        return true;
      }
    }
  }

  od_kernel();
  if (!bNulPrefixSequencePending) {
    for (;;) {
      if (!ODGetInWaitEvent(&received, kODGetInSequenceWait, deadline)) break;
      from_remote = received.from_remote;
      if (bNulPrefixSequence) {
        bNulPrefixSequence = 0;
        ODGetInSetEvent(event, EVENT_EXTENDED_KEY, received.from_remote, received.key_code);
        return true;
      }
      if (received.key_code == 0) {
        // What is buffered goes out first; the scan code follows it.
        bNulPrefixSequencePending = 1;
        break;
      }
      if (!received.from_remote) {
        *event = received;
        return true;
      }
      if (btUnknownSequence) {
        if (ODGetInPassOver(event, received.key_code, from_remote)) return true;
        od_kernel();
        continue;
      }
      ODGetInAppend(received.key_code);
      int row = ODGetCodeIfLongest(flags);
      if (row < kODKeySequenceCount) {
        ODGetInHandOutRow(event, row, from_remote);
        return true;
      }
      if (!ODGetInAnyRowMatches(flags) && ODGetInResolveUnmatched(event, flags, from_remote)) return true;
      od_kernel();
    }
  }

  // Cut off: by a NUL, or by no further byte in time.
  if (bNulPrefixSequence) {
    bNulPrefixSequence = 0;
    ODGetInSetEvent(event, EVENT_CHARACTER, from_remote, 0);
    return true;
  }
  if (btUnknownSequence) {
    btUnknownSequence = 0;
    ODGetInHandOutUnknown(event, from_remote);
    return true;
  }
  int row = raw ? kODKeySequenceCount : ODGetInLongestComplete(flags);
  if (row < kODKeySequenceCount) {
    ODGetInHandOutRow(event, row, from_remote);
  } else {
    ODGetInHandOutByte(event, from_remote);
  }
  return true;
}

bool od_get_input(ODInputEvent *event, uint32_t timeout, uint16_t flags) {
  if (!ODSyncFullGate()) return false;
  bool result = ODGetInputCore(event, timeout, flags, nullptr);
  ODSyncAPIExit();
  return result;
}

bool od_get_input_until(ODInputEvent *event, uint32_t deadline_seconds, uint16_t deadline_milliseconds,
                        uint16_t flags) {
  if (!ODSyncFullGate()) return false;
  bool result = false;
  ODGetInDeadline deadline = {deadline_seconds, deadline_milliseconds};
  if (event == nullptr || deadline_milliseconds > 999) {
    od_control.last_error = ERR_PARAMETER;
  } else if (ODGetInDeadlineLeft(&deadline) > 0) {
    result = ODGetInputCore(event, OD_NO_TIMEOUT, flags, &deadline);
  }
  ODSyncAPIExit();
  return result;
}

// ---- Plain keys and the carrier ----

// The caller's bytes as they came, line feeds skipped: a cursor key arrives
// as its separate bytes. Bytes that od_get_input holds in its sequence buffer
// are not seen here.
char od_get_key(bool wait) {
  if (!ODSyncFullGate()) return 0;
  od_kernel();
  ODInputEvent event;
  for (;;) {
    if (wait) {
      if (!ODGetInWaitEvent(&event, OD_NO_TIMEOUT, nullptr)) break;
    } else if (!ODInQueueWaiting(hODInputQueue) ||
               ODInQueueGetNextEvent(hODInputQueue, &event, 0) != kODRCSuccess) {
      break;
    }
    od_control.last_key_local = !event.from_remote;
    if (event.key_code == '\n') continue;
    ODSyncAPIExit();
    return (char)event.key_code;
  }
  ODSyncAPIExit();
  return 0;
}

bool od_carrier(void) {
  if (!ODSyncFullGate()) return false;
  bool carrier = false;
  if (od_control.baud == 0) {
    od_control.last_error = ERR_NOREMOTE;
  } else {
    ODComCarrier(hSerialPort, &carrier);
  }
  ODSyncAPIExit();
  return carrier;
}
