// The chat room and the lobby status line on a real door channel: one end
// of a socketpair is the caller, who types keys and receives the exact bytes,
// while the session screen shows where everything landed. No worker runs, so
// the session state changes only as a test or the room changes it.
#include <cstring>
#include <functional>
#include <string>

#include "../caller_link.h"
#include "chat/chat.h"
#include "chat_fixture.h"
#include "door/ODGraph.h"
#include "door/ODInQue.h"
#include "door/ODKrnl.h"
#include "door/ODPlat.h"
#include "door/ODScrn.h"
#include "door/od.h"

namespace chat_test {
namespace {

// These are the room's fixed texts, compared whole against rows of the session screen. The room
// blank-fills every row it draws out to the text width, so the tests pair each text with Padded to
// get the expected row.
const std::string title = "ZULMAR SHARED GAME LOBBY";
const std::string help = "Enter sends | /who shows counts | /quit or Esc returns to game";
const std::string queue_full = "Message queue full; wait for delivery and try again.";
const std::string unavailable = "Hub unavailable - reconnecting. Messages wait for delivery.";

// The text cut or padded with blanks to exactly width columns.
std::string Padded(const std::string &text, size_t width) {
  // Padded("ab", 4) gives "ab  " and Padded("abcdef", 4) gives "abcd". The expected row then
  // matches a screen row of exactly that many columns.
  return text.size() >= width ? text.substr(0, width) : text + std::string(width - text.size(), ' ');
}

size_t Count(const std::string &bytes, const std::string &piece) {
  size_t count = 0;
  // Each search starts one byte past the last match, so overlapping matches all count: "aaa" holds
  // "aa" twice.
  for (size_t at = bytes.find(piece); at != std::string::npos; at = bytes.find(piece, at + 1)) count++;
  return count;
}

// The chat session state comes from ChatTest and the socketpair caller from CallerLink. Each test
// starts with an 80 by 24 caller and the chat switched on.
class Room : public ChatTest, public CallerLink {
 public:
  void SetUp() override {
    ChatTest::SetUp();
    Open(80, 24);
    // With active at 0, neither the room nor the status line draws anything, as the first test
    // checks.
    chat.active = 1;
  }

  void TearDown() override {
    // The door session is closed first, so teardown runs in the reverse order of SetUp.
    CloseSession();
    ChatTest::TearDown();
  }

  // A door session whose caller has a screen of width x rows.
  void Open(int width, int rows) {
    OpenSession(width, rows);
    // Because the backquote is the colour delimiter, the input tests check that a typed backquote
    // never reaches a queued message.
    od_control.colour_delimiter = '`';
  }

  // The caller types the keys, then the room runs until it returns.
  std::string RunRoom(const std::string &keys) {
    // The keys wait on the socket before the room starts. Every call here ends them with Escape or
    // /quit, so the room returns and the test goes on.
    Type(keys);
    zulmar_chat_room();
    return Sent();
  }

  // The screen model counts rows and columns from 0. These return the 1-based values the
  // expectations use.
  static int CursorRow() { return SessionScreen.nCursorRow + 1; }
  static int CursorColumn() { return SessionScreen.nCursorColumn + 1; }

  static std::vector<std::string> Queued() {
    std::vector<std::string> texts;
    // Only the first chat.queued entries are read, in queue order.
    for (int i = 0; i < chat.queued; i++) texts.push_back(chat.queue[i].text);
    return texts;
  }
};

// With the chat off, the typed keys are not drawn, the status line draws nothing, and in_chat
// stays 0.
TEST_F(Room, WithTheChatOffNothingIsDrawn) {
  chat.active = 0;
  Type("x\x1b");
  zulmar_chat_room();
  zulmar_chat_status(21, 3, 74);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(chat.in_chat, 0);
}

TEST_F(Room, StatusLine) {
  struct Case {
    int online, players, bbses, chatting;
    std::string text;
  } cases[] = {
      {1, 12, 3, 2, "[C] SHARED CHAT | 12 players / 3 BBSes / 2 in chat"},
      {0, 12, 3, 2, "[C] SHARED CHAT | Hub unavailable - reconnecting"},
  };
  for (const Case &c : cases) {
    chat.online = c.online;
    chat.players = c.players;
    chat.bbses = c.bbses;
    chat.chatting = c.chatting;
    // The line is drawn at row 21 from column 3, 74 wide, so it fills columns 3 to 76. The next
    // column, 77, must stay blank.
    zulmar_chat_status(21, 3, 74);
    EXPECT_EQ(Row(21, 3, 76), Padded(c.text, 74));
    EXPECT_EQ(Row(21, 77, 77), " ");
    EXPECT_EQ(Attribute(21, 3), 11);
    EXPECT_EQ(Attribute(21, 76), 11);
  }
  zulmar_chat_status(21, 3, 20);  // cut to the width
  EXPECT_EQ(Row(21, 3, 22), "[C] SHARED CHAT | Hu");
}

// The text width follows chat_text_width: 60 gives 59, 132 gives 100, and 40 or 0 fall back to 79.
// The input row is two above the bottom, counting 24 rows when fewer are known and at most 36. So
// 30 rows give row 28 and 50 rows give row 34. After "> ab" the cursor sits at column 5.
TEST_F(Room, GeometryFollowsTheCallersScreen) {
  struct Case {
    int width, rows;
    int text_width, input_row;
  } cases[] = {
      {80, 24, 79, 22}, {80, 0, 79, 22}, {80, 20, 79, 22}, {132, 50, 100, 34},
      {40, 24, 79, 22}, {60, 30, 59, 28}, {0, 36, 79, 34},
  };
  for (const Case &c : cases) {
    CloseSession();
    Open(c.width, c.rows);
    chat.online = 1;
    chat.players = 2;
    RunRoom("ab\x1b");
    int w = c.text_width;
    EXPECT_EQ(Row(1, 1, w), Padded(title, w)) << c.width;
    EXPECT_EQ(Attribute(1, 1), 11);
    EXPECT_EQ(Row(2, 1, w), Padded("2 players online | 0 BBSes | 0 in chat", w));
    EXPECT_EQ(Attribute(2, 1), 14);
    EXPECT_EQ(Row(3, 1, w), Padded(help, w));
    EXPECT_EQ(Attribute(3, 1), 7);
    EXPECT_EQ(Row(c.input_row, 1, w), Padded("> ab", w)) << c.width << "x" << c.rows;
    EXPECT_EQ(Attribute(c.input_row, 1), 11);
    EXPECT_EQ(CursorRow(), c.input_row);
    EXPECT_EQ(CursorColumn(), 5);
    // A column past the text exists only when the caller's screen is wider than the text width,
    // and that column must stay blank.
    if (SessionScreen.nWidth > w) {
      EXPECT_EQ(Row(1, w + 1, w + 1), " ");
    }
  }
}

TEST_F(Room, RingRowsAndTheStatusWhileTheHubIsAway) {
  // The ring is filled by hand and chat.online stays 0, so row 2 shows the unavailable notice. The
  // ring rows start at row 5 and stay blank down to row 20.
  chat.line_count = 2;
  snprintf(chat.lines[0], sizeof chat.lines[0], "<a@b> first");
  snprintf(chat.lines[1], sizeof chat.lines[1], "<c@d> second");
  RunRoom("\x1b");
  EXPECT_EQ(Row(2, 1, 79), Padded(unavailable, 79));
  EXPECT_EQ(Row(5, 1, 79), Padded("<a@b> first", 79));
  EXPECT_EQ(Row(6, 1, 79), Padded("<c@d> second", 79));
  EXPECT_EQ(Attribute(5, 1), 7);
  for (int row = 7; row <= 20; row++) EXPECT_EQ(Row(row, 1, 79), std::string(79, ' '));
}

TEST_F(Room, EchoUntilTheLineIsFullThenTheLastCharactersShow) {
  // 77 characters still echo one by one at W 79; the 78th rewrites the line.
  std::string sent = RunRoom(std::string(77, 'a') + "\x1b");
  // 77 characters plus "> " exactly fill the text width of 79. They go out one by one, and because
  // "> a" never appears, the line was never redrawn. In the second part, a 78-character line drops
  // its first character from view and the cursor stays at column 80.
  EXPECT_NE(sent.find(std::string(77, 'a')), std::string::npos);
  EXPECT_EQ(Count(sent, "> a"), 0u);
  EXPECT_EQ(Row(22), Padded("> " + std::string(77, 'a'), 80));
  EXPECT_EQ(CursorColumn(), 80);

  std::string line = "b" + std::string(76, 'a') + "c";
  sent = RunRoom(line + "\x1b");
  EXPECT_EQ(Row(22), Padded("> " + line.substr(1), 80));
  EXPECT_EQ(CursorRow(), 22);
  EXPECT_EQ(CursorColumn(), 80);
  EXPECT_NE(sent.find("> " + line.substr(1)), std::string::npos);
}

TEST_F(Room, BackspaceEchoesWhileTheLineFitsAndRewritesItOtherwise) {
  std::string sent = RunRoom("abc\b\x1b");
  // "\b \b" is the echo of erasing one character that is still in view.
  EXPECT_NE(sent.find("abc\b \b"), std::string::npos);
  EXPECT_EQ(Row(22, 1, 6), "> ab  ");
  EXPECT_EQ(CursorColumn(), 5);

  // After the backspace, 77 characters remain and fit exactly. The line is redrawn from its first
  // character "b" instead of being echoed.
  std::string line = "b" + std::string(77, 'a');  // 78: shown from its second character
  sent = RunRoom(line + "\b\x1b");
  EXPECT_EQ(Count(sent, "\b \b"), 0u);
  EXPECT_EQ(Row(22), Padded("> " + line.substr(0, 77), 80));
  EXPECT_EQ(CursorColumn(), 80);
}

// A line keeps at most 160 characters. An empty Enter queues nothing, and a line feed sends just
// as a carriage return does. Only a lowercase "/who" is taken as a command, while "/WHO" and
// "/quit " with a trailing blank are sent as messages. Each queued message gets a 32-digit
// lowercase hex event id.
TEST_F(Room, WhatTheInputLineTakes) {
  struct Case {
    const char *name;
    std::string keys;
    std::vector<std::string> queued;
  } cases[] = {
      {"161st character ignored", std::string(160, 'x') + "yz\r", {std::string(160, 'x')}},
      {"backquote ignored", "`a`b`\r", {"ab"}},
      {"backspace and DEL erase", "abc\b\x7f" "d\r", {"ad"}},
      {"the delete key erases", "abc\x1b[3~d\r", {"abd"}},
      {"other keys ignored", "a\x1b[A\x01\xe9\tb\r", {"ab"}},
      {"empty enter", "\r\n\r", {}},
      {"line feed sends", "hi\n", {"hi"}},
      {"/WHO is a message", "/WHO\r/who\r/quit \r", {"/WHO", "/quit "}},
      {"printable ascii", " !~\"\\\r", {" !~\"\\"}},
  };
  for (const Case &c : cases) {
    chat.queued = 0;
    RunRoom(c.keys + "\x1b");
    EXPECT_EQ(Queued(), c.queued) << c.name;
    for (int i = 0; i < chat.queued; i++) {
      EXPECT_EQ(strlen(chat.queue[i].event), 32u);
      EXPECT_EQ(strspn(chat.queue[i].event, "0123456789abcdef"), 32u);
    }
  }
  // Setting chat.queued to 0 does not clear the entries. After the loop, queue[0] holds the last
  // case's message and queue[1] still holds "/quit " from the /WHO case, so the two ids must
  // differ.
  EXPECT_STRNE(chat.queue[0].event, chat.queue[1].event);
}

// The queue holds eight messages. The ninth is refused and a single notice line goes into the
// ring, where it shows at row 5.
TEST_F(Room, TheNinthMessageMeetsAFullQueue) {
  std::string keys;
  for (int i = 1; i <= 9; i++) keys.append("m").append(std::to_string(i)).append("\r");
  RunRoom(keys + "\x1b");
  EXPECT_EQ(Queued(), (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"}));
  EXPECT_EQ(chat.line_count, 1);
  EXPECT_EQ(chat.lines[0], queue_full);
  EXPECT_EQ(Row(5, 1, 79), Padded(queue_full, 79));
}

TEST_F(Room, WhoRedrawsTheRoomAndQuitOrEscapeLeave) {
  std::string sent = RunRoom("/who\r/quit\rnot read");
  // /who redraws the whole room, so the status line is sent twice. /quit then leaves, with the
  // text after it unread and nothing queued. A plain Escape run draws the room once.
  EXPECT_EQ(Count(sent, unavailable), 2u);
  EXPECT_EQ(chat.queued, 0);
  EXPECT_EQ(chat.in_chat, 0);
  sent = RunRoom("\x1b");
  EXPECT_EQ(Count(sent, unavailable), 1u);
  EXPECT_EQ(Count(sent, title), 1u);
}

TEST_F(Room, InTheRoomWhileItRunsAndRedrawnWhenTheSessionChanges) {
  // This thread stands in for the hub. It waits up to 30 s for in_chat, changes the session under
  // chat.guard as any other writer must, then watches the caller's bytes for the new line before
  // typing Escape. The screen is checked only after join.
  std::atomic<int> seen_in_chat{0};
  std::thread hub([&] {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      pthread_mutex_lock(&chat.guard);
      int in_chat = chat.in_chat;
      pthread_mutex_unlock(&chat.guard);
      if (in_chat) break;
      std::this_thread::sleep_for(5ms);
    }
    seen_in_chat = 1;
    pthread_mutex_lock(&chat.guard);
    chat.online = 1;
    chat.players = 5;
    add_line("<x@y> news");
    pthread_mutex_unlock(&chat.guard);
    // The redraw is seen where the caller sees it, in the bytes received:
    // the screen model belongs to the room's thread while it draws.
    std::string received;
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      received += Sent();
      if (received.find("<x@y> news") != std::string::npos) break;
      std::this_thread::sleep_for(5ms);
    }
    Type("\x1b");
  });
  zulmar_chat_room();
  hub.join();
  EXPECT_EQ(seen_in_chat, 1);
  EXPECT_EQ(chat.in_chat, 0);
  EXPECT_EQ(Row(2, 1, 40), Padded("5 players online | 0 BBSes | 0 in chat", 40));
  EXPECT_EQ(Row(5, 1, 10), "<x@y> news");
}

TEST_F(Room, ACarrierLossLeavesTheRoom) {
  od_control.disable_flags |= DIS_CARRIER_DETECT;  // the room's own test notices
  Type("half a mess");
  // Closing the caller's writing side gives the room an end of input after a partial line. It
  // leaves without queuing the half-typed text.
  ASSERT_EQ(shutdown(caller, SHUT_WR), 0);
  zulmar_chat_room();
  EXPECT_EQ(chat.in_chat, 0);
  EXPECT_EQ(chat.queued, 0);
}

}  // namespace
}  // namespace chat_test
