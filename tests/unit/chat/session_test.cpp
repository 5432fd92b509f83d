// The chat session's own routines: the plain copy, the JSON escaping, whole
// file reads, random ids, the text width, the line ring, and the start from
// chat.json with the stop that follows it.
#include <sys/stat.h>

#include <dirent.h>

#include <cstring>
#include <string>

#include "chat/chat.h"
#include "chat_fixture.h"
#include "door/od.h"
#include "tool/sha256.h"

namespace chat_test {
namespace {

using Session = ChatTest;

// A pipe code is "|" followed by two digits. In "a|b|1|123", "|12" is dropped and "|1|" stays,
// giving "a|b|13". The size counts the terminator, so size 4 keeps "abc".
TEST(Plain, DropsPipeCodesAndBytesOutsidePrintableAscii) {
  struct Case {
    const char *source;
    size_t size;
    const char *plain;
  } cases[] = {
      {"|04Moon |01BBS", 65, "Moon BBS"},
      {"a|b|1|123", 65, "a|b|13"},      // a pipe without two digits stays
      {"Mary`s \tGh\xc3\xb3st\x7f", 65, "Marys Ghst"},
      {"|04|05|99", 65, ""},
      {"abcdef", 4, "abc"},
      {"|0", 65, "|0"},
  };
  for (const Case &c : cases) {
    char out[65];
    plain(c.source, out, c.size);
    EXPECT_STREQ(out, c.plain) << c.source;
  }
}

// The size counts the terminator. "abc" needs 4, and "a\"" escapes to three characters, so it too
// needs 4. Backquote, tab and non-ASCII bytes make the call fail.
TEST(EscapeText, QuotesAndBackslashesEscapedOtherBytesRefused) {
  struct Case {
    const char *text;
    size_t size;
    bool ok;
    const char *escaped;
  } cases[] = {
      {"The \"Crypt\" \\ ~", 64, true, "The \\\"Crypt\\\" \\\\ ~"},
      {"", 1, true, ""},
      {"tick`", 64, false, nullptr},
      {"tab\t", 64, false, nullptr},
      {"caf\xc3\xa9", 64, false, nullptr},
      {"abc", 4, true, "abc"},
      {"abc", 3, false, nullptr},
      {"a\"", 4, true, "a\\\""},
      {"a\"", 3, false, nullptr},
  };
  for (const Case &c : cases) {
    char out[64] = "";
    EXPECT_EQ(escape_text(c.text, out, c.size), c.ok) << c.text;
    if (c.ok) {
      EXPECT_STREQ(out, c.escaped);
    }
  }
}

TEST_F(Session, ReadFileNeedsTheWholeFileBelowTheSize) {
  char buffer[8];
  // Success needs the whole file to be at most size minus 2 bytes. Six bytes pass in a buffer of
  // 8, while seven plus the terminator fill it.
  WriteText("six", "123456");
  EXPECT_TRUE(read_file("six", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "123456");
  WriteText("seven", "1234567");  // fills the buffer: counts as unreadable
  EXPECT_FALSE(read_file("seven", buffer, sizeof buffer));
  WriteText("empty", "");
  EXPECT_TRUE(read_file("empty", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
  EXPECT_FALSE(read_file("missing", buffer, sizeof buffer));
  std::filesystem::create_directory("folder");
  EXPECT_FALSE(read_file("folder", buffer, sizeof buffer));
  // A FIFO nobody writes to is refused at once instead of blocking the open.
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  EXPECT_FALSE(read_file("fifo", buffer, sizeof buffer));
}

TEST(RandomId, ThirtyTwoLowercaseHexDigitsEachTimeNew) {
  char first[chat_id_size], second[chat_id_size];
  ASSERT_TRUE(random_id(first));
  ASSERT_TRUE(random_id(second));
  EXPECT_EQ(strlen(first), 32u);
  EXPECT_EQ(strspn(first, "0123456789abcdef"), 32u);
  // Two calls in a row must give different ids.
  EXPECT_STRNE(first, second);
}

TEST(TextWidth, FromTheScreenWidth) {
  // Widths 0 to 40 give 79, 41 to 100 give the width minus 1, and wider screens give 100.
  const int cases[][2] = {{0, 79}, {1, 79}, {40, 79}, {41, 40}, {80, 79}, {101, 100}, {102, 100}, {132, 100},
                          {255, 100}};
  for (const auto &c : cases) EXPECT_EQ(chat_text_width(c[0]), c[1]) << c[0];
}

TEST_F(Session, AddLineWrapsAtTheDisplayWidthAndScrollsTheRing) {
  std::string long_line;
  for (int i = 0; i < 200; i++) long_line += (char)('a' + i % 26);
  chat.display_width = 79;
  // At width 79, the 200 characters wrap into lines of 79, 79 and 42. generation counts calls, not
  // lines, so it rises by only 1.
  add_line(long_line.c_str());
  EXPECT_EQ(chat.line_count, 3);
  EXPECT_EQ(chat.lines[0], long_line.substr(0, 79));
  EXPECT_EQ(chat.lines[1], long_line.substr(79, 79));
  EXPECT_EQ(chat.lines[2], long_line.substr(158));
  EXPECT_EQ(chat.generation, 1u);

  chat = chat_session{};
  chat.display_width = 79;
  for (int i = 0; i < 15; i++) add_line(("line " + std::to_string(i)).c_str());
  add_line(long_line.c_str());
  EXPECT_EQ(chat.line_count, 16);
  EXPECT_STREQ(chat.lines[0], "line 2");
  EXPECT_STREQ(chat.lines[12], "line 14");
  EXPECT_EQ(chat.lines[13], long_line.substr(0, 79));
  EXPECT_EQ(chat.lines[15], long_line.substr(158));
  EXPECT_EQ(chat.generation, 16u);
}

TEST_F(Session, AddLineKeepsPrintableAsciiUpTo383AndGivesOneLineForNothing) {
  chat.display_width = 100;
  // The escape byte, backquote, tab and 0xE9 are dropped, while the printable "[31m" stays.
  add_line("\x1b[31mred`\t\xe9!");
  EXPECT_STREQ(chat.lines[0], "[31mred!");
  add_line("\x01\x02");
  EXPECT_EQ(chat.line_count, 2);
  EXPECT_STREQ(chat.lines[1], "");
  // 500 characters are cut to 383. At width 100 these wrap into lines of 100, 100, 100 and 83,
  // making 6 lines in all.
  add_line(std::string(500, 'x').c_str());
  EXPECT_EQ(chat.line_count, 6);
  EXPECT_EQ(strlen(chat.lines[5]), 83u);
}

// ---- Start and stop ----

int Threads() {
  // This counts the entries under /proc/self/task other than "." and "..", which are the threads
  // of this process.
  int count = 0;
  DIR *tasks = opendir("/proc/self/task");
  while (dirent *entry = readdir(tasks))
    if (entry->d_name[0] != '.') count++;
  closedir(tasks);
  return count;
}

const std::string secret40(40, 's');

std::string Settings(const std::string &enabled, const std::string &secret = secret40,
                     const std::string &url = "https://hub.test", const std::string &bbs = "Moon BBS") {
  // enabled is inserted without quotes, so cases can pass a JSON boolean, a number or a quoted
  // string.
  return "{\"enabled\":" + enabled + ",\"bbs\":\"" + bbs + "\",\"secret\":\"" + secret + "\",\"url\":\"" + url +
         "\"}";
}

TEST_F(Session, StartRefusesAndStaysSilent) {
  // Refused cases: no file at all, since none has been written yet on the first pass; enabled
  // false, "yes" or 2; a secret of 31 or 257 characters; an http or upper-case HTTPS url; a
  // 65-character bbs name or none; an array; and a file padded to 16383 bytes. Calls() at 0 shows
  // that no request ever left.
  const std::string cases[] = {
      "",
      Settings("false"),
      Settings("\"yes\""),
      Settings("2"),
      Settings("true", std::string(31, 's')),
      Settings("true", std::string(257, 's')),
      Settings("true", secret40, "http://hub.test"),
      Settings("true", secret40, "HTTPS://hub.test"),
      Settings("true", secret40, "https://hub.test", std::string(65, 'b')),
      "{\"enabled\":true,\"secret\":\"" + secret40 + "\",\"url\":\"https://hub.test\"}",
      "[" + Settings("true") + "]",
      std::string(16383 - Settings("true").size(), ' ') + Settings("true"),
  };
  for (const std::string &text : cases) {
    if (!text.empty()) WriteText("chat.json", text);
    zulmar_chat_start("Mary", "bbs:42", "gourlo");
    EXPECT_EQ(zulmar_chat_enabled(), 0) << text.substr(0, 120);
    EXPECT_EQ(chat.running, 0);
  }
  EXPECT_EQ(Calls(), 0);
}

TEST_F(Session, StartFillsTheSessionAndStopLetsTheWorkerLeave) {
  struct Case {
    const char *enabled;
    int screen_width;
    const char *player;
    const char *identity;
    int display_width;
    const char *handle;
    const char *hashed;
  } cases[] = {
      {"true", 132, "|04Mary`s |01Ghost", "bbs:42", 100, "Marys Ghost", "bbs:42"},
      {"1", 0, "|04|05", nullptr, 79, "Player", "|04|05"},
      {"\"1\"", 60, "An extraordinarily long survivor name here", ":Ann", 59, "An extraordinarily long survivor",
       ":Ann"},
  };
  int threads = Threads();
  for (const Case &c : cases) {
    chat = chat_session{};
    std::filesystem::remove_all(log);
    std::filesystem::create_directory(log);
    WriteText("chat.json", Settings(c.enabled));
    Reply("{}");
    od_control.screen_width = (uint8_t)c.screen_width;
    zulmar_chat_start(c.player, c.identity, "gourlo-with-a-game-identifier-longer-than-48-characters");
    ASSERT_EQ(zulmar_chat_enabled(), 1) << c.enabled;
    EXPECT_EQ(chat.running, 1);
    EXPECT_EQ(chat.display_width, c.display_width);
    EXPECT_STREQ(chat.handle, c.handle);
    EXPECT_EQ(strspn(chat.session, "0123456789abcdef"), 32u);
    EXPECT_STREQ(chat.game_id, "gourlo-with-a-game-identifier-longer-than-48-cha");
    EXPECT_STREQ(chat.bbs, "Moon BBS");
    char expected[65];
    sha_state state;
    // The expected caller_hash is built by hand with the sha tool routines, as the hex SHA-256 of
    // the hashed text.
    memcpy(state.words, h, sizeof state.words);
    state.length = 0;
    state.fill = 0;
    sha_add(&state, c.hashed, strlen(c.hashed));
    uint8_t digest[32];
    sha_end(&state, digest);
    hex_digest(digest, expected);
    EXPECT_STREQ(chat.caller_hash, expected);

    // The worker's first request is a poll with seq 1. Stop then sends a leave with seq 2 and
    // location "playing", and the loop waits up to 30 s for the worker thread to end.
    ASSERT_TRUE(WaitForCall(1));
    EXPECT_NE(Body(1).find("\"op\":\"poll\",\"seq\":1,"), std::string::npos);
    zulmar_chat_stop();
    EXPECT_EQ(zulmar_chat_enabled(), 0);
    EXPECT_EQ(chat.running, 0);
    EXPECT_EQ(chat.stopping, 1);
    ASSERT_TRUE(WaitForCall(2));
    EXPECT_NE(Body(2).find("\"op\":\"leave\",\"seq\":2,"), std::string::npos);
    EXPECT_NE(Body(2).find("\"location\":\"playing\""), std::string::npos);
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         Threads() > threads && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Threads(), threads) << "the worker ends after its leave";
  }
  zulmar_chat_stop();  // a second stop does nothing
  EXPECT_EQ(Calls(), 2);
}

}  // namespace
}  // namespace chat_test
