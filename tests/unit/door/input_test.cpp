// Input calls over a real connection: the key-sequence decoder (longest
// match, waiting rows, the NUL prefix, leftovers, the raw and control-key
// flags), od_get_key with and without waiting, od_carrier, and the refusals.
#include <chrono>
#include <cstdio>
#include <thread>

#include "kernel_session.h"

namespace {

using Input = KernelSession;
using Clock = std::chrono::steady_clock;

// "c1b" for a character event, "k48" for an extended key.
std::string Describe(const ODInputEvent &event) {
  char text[8];
  snprintf(text, sizeof text, "%c%02x", event.event_type == EVENT_EXTENDED_KEY ? 'k' : 'c', event.key_code);
  return text;
}

// Every event od_get_input hands out until it finds nothing more.
std::string Drain(uint16_t flags) {
  std::string events;
  ODInputEvent event;
  while (od_get_input(&event, 0, flags)) {
    if (!events.empty()) events += ' ';
    events += Describe(event);
  }
  return events;
}

long MillisecondsSince(Clock::time_point start) {
  return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The buffer ODGetCodeIfLongest looks at.
void Buffer(const char *bytes) { snprintf(szCurrentSequence, sizeof szCurrentSequence, "%s", bytes); }

TEST(KeySequences, LongestMatch) {
  struct Case {
    const char *buffer;
    uint16_t flags;
    int row;
  } cases[] = {
      {"\x1b[A", 0, 15},
      {"\x1b[H", 0, 70},  // page down, which starts the same way, comes first
      {"\x1b[H\x1b[2J", 0, 20},
      {"\x1b[Hx", 0, 21},
      {"\x1b[H\x1b", 0, 70},
      {"\x1b", 0, 70},
      {"\x1b[1", 0, 70},
      {"\x1b[1~", 0, 28},
      {"\x1b[11~", 0, 42},
      {"\x1bOP", 0, 24},
      {"\x1bP", 0, 6},
      {"\x7f", 0, 63},
      {"\x13", 0, 66},
      {"\x13", GETIN_NO_CONTROL_KEYS, 70},
      {"\x16", 0, 70},  // Ctrl-V TAB may follow
      {"\x16\x09", 0, 62},
      {"\x16", GETIN_NO_CONTROL_KEYS, 70},
      {"\x1b[A", GETIN_NO_CONTROL_KEYS, 15},
      {"\x1b[A", GETIN_RAW, 70},
      {"x", 0, 70},
      {"", 0, 70},
  };
  for (const Case &c : cases) {
    Buffer(c.buffer);
    EXPECT_EQ(ODGetCodeIfLongest(c.flags), c.row) << "case " << (&c - cases);
  }
  szCurrentSequence[0] = '\0';
}

// Every row, sent on its own, comes out as its own key: no earlier row
// shadows it. ESC [ H and Ctrl-V wait for a longer row first.
TEST_F(Input, EveryRowDecodesToItsKey) {
  for (int row = 0; row < kODKeySequenceCount; row++) {
    CallerSends(aKeySequences[row].sequence);
    ODInputEvent event;
    ASSERT_TRUE(od_get_input(&event, 0, 0)) << row;
    EXPECT_EQ(event.event_type, (uint32_t)EVENT_EXTENDED_KEY) << row;
    EXPECT_EQ(event.key_code, aKeySequences[row].key_code) << row;
    EXPECT_EQ(event.from_remote, 1) << row;
    EXPECT_EQ(Drain(0), "") << row;
  }
}

// Bytes within one chunk arrive together; between chunks the decoder has
// handed out everything it could, so a gap of more than 250 ms lies there.
TEST_F(Input, DecodesByteStreams) {
  struct Case {
    std::vector<std::string> chunks;
    uint16_t flags;
    const char *events;
    long at_least_ms;  // the rows that wait for a longer sequence
  } cases[] = {
      {{"\x1b[A"}, 0, "k48", 0},
      {{"\x1b[H"}, 0, "k47", 250},
      {{"\x1b[H\x1b[2J"}, 0, "k51", 0},
      {{"\x1b[Hx"}, 0, "k47 c78", 0},
      {{"\x1b"}, 0, "c1b", 250},
      {{"\x1bx"}, 0, "c1b c78", 0},
      {{"\x1bhi there"}, 0, "c1b c68 c69 c20 c74 c68 c65 c72 c65", 0},
      {{"\x1b[1~\x1b[11~"}, 0, "k47 k3b", 0},
      {{"\x7f"}, 0, "k53", 0},
      {{"\x7f"}, GETIN_RAW, "c7f", 0},
      {{"\x13"}, 0, "k4b", 0},
      {{"\x13"}, GETIN_NO_CONTROL_KEYS, "c13", 0},
      {{"\x16"}, 0, "k52", 250},
      {{"\x16\t"}, 0, "k52", 0},
      {{"\x16\t"}, GETIN_NO_CONTROL_KEYS, "c16 c09", 0},
      {{"\x1b[A"}, GETIN_RAW, "c1b c5b c41", 0},
      {{"\r\n\b\t"}, 0, "c0d c0a c08 c09", 0},
      // A NUL makes the next byte a scan code, also with the raw flag.
      {{std::string("\0\x48", 2)}, 0, "k48", 0},
      {{std::string("\0\x3b", 2)}, GETIN_RAW, "k3b", 0},
      {{std::string("\0\0", 2)}, 0, "k00", 0},
      {{std::string("\0", 1)}, 0, "c00", 250},
      {{std::string("\x1b[\0H", 4)}, 0, "c1b c5b k48", 0},
      // A sequence cut off: what is complete goes out, the rest as characters.
      {{"\x1b[H\x1b[2"}, 0, "k47 c1b c5b c32", 500},
      {{"\x1b[1", "~"}, 0, "c1b c5b c31 c7e", 250},
      // Control sequences the table does not know are one key each, never
      // Esc: Shift-Tab, Ctrl+Up, the Linux console's F1, keypad Enter, a
      // cursor position report, and a mouse report longer than the buffer.
      {{"\x1b[Z"}, 0, "k00", 0},
      {{"\x1b[1;5A"}, 0, "k00", 0},
      {{"\x1b[[A"}, 0, "k00", 0},
      {{"\x1bOM"}, 0, "k00", 0},
      {{"\x1b[12;40R"}, 0, "k00", 0},
      {{"\x1b[<0;120;40M"}, 0, "k00", 0},
      {{"\x1b[200~x"}, 0, "k00 c78", 0},
      {{"\x1b[2 q"}, 0, "k00", 0},  // an intermediate byte before the final one
      {{"\x1b[Z\x1b[1;2B\x1b[A"}, 0, "k00 k00 k48", 0},
      {{"\x1b[Z"}, GETIN_RAW, "c1b c5b c5a", 0},
      {{"\x1b[Z"}, GETIN_NO_CONTROL_KEYS, "k00", 0},
      // Broken off by a byte that cannot belong to it, which is read next.
      {{"\x1b[1;\r"}, 0, "k00 c0d", 0},
      {{"\x1b[1;\x1b[A"}, 0, "k00 k48", 0},
      {{"\x1bO\r"}, 0, "k00 c0d", 0},
      {{"\x1b[[1"}, 0, "k00 c31", 0},
      // Cut off by a NUL, or by a pause before the final byte.
      {{std::string("\x1b[1;\0H", 6)}, 0, "k00 k48", 0},
      {{"\x1b[12;4", "0R"}, 0, "k00 c30 c52", 250},
  };
  for (const Case &c : cases) {
    std::string events;
    Clock::time_point start = Clock::now();
    for (const std::string &chunk : c.chunks) {
      CallerSends(chunk);
      std::string more = Drain(c.flags);
      if (!events.empty() && !more.empty()) events += ' ';
      events += more;
    }
    EXPECT_EQ(events, c.events) << "case " << (&c - cases);
    EXPECT_GE(MillisecondsSince(start), c.at_least_ms) << c.events;
    EXPECT_STREQ(szCurrentSequence, "");
  }
}

// Keys of the local keyboard are handed out as they came; a NUL and a scan
// code from it make an extended key. The source shows in from_remote.
TEST_F(Input, LocalKeysKeepTheirSource) {
  ODKrnlHandleLocalKey('q');
  ODKrnlHandleLocalKey(OD_KEY_F1 << 8);
  CallerSends("r");
  ODInputEvent event;
  struct Expected {
    uint32_t type;
    uint8_t code, from_remote;
  } expected[] = {{EVENT_CHARACTER, 'q', 0}, {EVENT_EXTENDED_KEY, OD_KEY_F1, 0}, {EVENT_CHARACTER, 'r', 1}};
  for (const Expected &e : expected) {
    ASSERT_TRUE(od_get_input(&event, 0, 0));
    EXPECT_EQ(event.event_type, e.type);
    EXPECT_EQ(event.key_code, e.code);
    EXPECT_EQ(event.from_remote, e.from_remote);
  }

  od_control.disable_flags = DIS_LOCAL_KEYBOARD;
  ODKrnlHandleLocalKey('z');
  EXPECT_FALSE(od_get_input(&event, 0, 0));
}

// A local key typed while an unknown sequence is being passed over comes out
// at once; the sequence's rest is passed over by the next call.
TEST_F(Input, LocalKeyInTheMiddleOfAnUnknownSequence) {
  CallerSends("\x1b[1;");
  od_kernel();
  ODKrnlHandleLocalKey('q');
  CallerSends("5Az");
  ODInputEvent event;
  ASSERT_TRUE(od_get_input(&event, 0, 0));
  EXPECT_EQ(Describe(event), "c71");
  EXPECT_EQ(event.from_remote, 0);
  EXPECT_EQ(Drain(0), "k00 c7a");
  EXPECT_EQ(btUnknownSequence, 0);
}

TEST_F(Input, GetKeySkipsLineFeedsAndDoesNotDecode) {
  CallerSends("A\nB\x1b[A");
  std::string keys;
  for (char key; (key = od_get_key(false)) != 0;) keys += key;
  EXPECT_EQ(keys, "AB\x1b[A");
  EXPECT_EQ(od_get_key(false), 0);
}

TEST_F(Input, GetKeyTellsWhereTheKeyCameFrom) {
  ODKrnlHandleLocalKey('q');
  EXPECT_EQ(od_get_key(false), 'q');
  EXPECT_EQ(od_control.last_key_local, 1);
  CallerSends("r");
  EXPECT_EQ(od_get_key(false), 'r');
  EXPECT_EQ(od_control.last_key_local, 0);
}

TEST_F(Input, GetKeyWaitsForTheNextKey) {
  std::thread typist([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    CallerSends("\nk");
  });
  Clock::time_point start = Clock::now();
  EXPECT_EQ(od_get_key(true), 'k');
  EXPECT_GE(MillisecondsSince(start), 150);
  typist.join();
}

// Bytes that od_get_input holds while it waits for a sequence to complete
// are handed out by od_get_input, never by od_get_key.
TEST_F(Input, GetKeyDoesNotSeeTheSequenceBuffer) {
  CallerSends("\x1b[");
  ODInputEvent event;
  ASSERT_TRUE(od_get_input(&event, 0, 0));
  EXPECT_EQ(Describe(event), "c1b");
  EXPECT_EQ(od_get_key(false), 0);
  CallerSends("z");
  EXPECT_EQ(od_get_key(false), 'z');
  EXPECT_EQ(Drain(0), "c5b");
}

TEST_F(Input, Carrier) {
  EXPECT_TRUE(od_carrier());
  close(caller);
  caller = -1;
  EXPECT_FALSE(od_carrier());

  od_control.baud = 0;  // a local login: there is no caller at all
  od_control.last_error = 0;
  EXPECT_FALSE(od_carrier());
  EXPECT_EQ(od_control.last_error, ERR_NOREMOTE);
}

TEST_F(Input, RefusalsAndTimeLimits) {
  od_control.last_error = 0;
  EXPECT_FALSE(od_get_input(nullptr, 0, 0));
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);

  ODInputEvent event;
  od_control.last_error = 0;
  EXPECT_FALSE(od_get_input_until(&event, 1, 1000, 0));
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  od_control.last_error = 0;
  EXPECT_FALSE(od_get_input_until(&event, 0, 0, 0));  // not later than now
  EXPECT_EQ(od_control.last_error, 0);

  // The timeout bounds the wait for the first byte.
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(od_get_input(&event, 120, 0));
  EXPECT_GE(MillisecondsSince(start), 120);

  uint32_t seconds;
  uint16_t milliseconds;
  ODSessionTimeGet(&seconds, &milliseconds);
  uint32_t deadline = seconds * 1000 + milliseconds + 200;
  start = Clock::now();
  EXPECT_FALSE(od_get_input_until(&event, deadline / 1000, deadline % 1000, 0));
  EXPECT_GE(MillisecondsSince(start), 150);

  CallerSends("x");
  ODSessionTimeGet(&seconds, &milliseconds);
  EXPECT_TRUE(od_get_input_until(&event, seconds + 5, milliseconds, 0));
  EXPECT_EQ(Describe(event), "c78");
}

}  // namespace
