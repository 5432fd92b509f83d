// One chat exchange at the process boundary: the body and the curl command
// line the client forms, what a reply changes in the session, the failures
// that count as the hub being unavailable, the temporary files, and the
// worker's passes with their numbering, retries and final leave.
#include <pthread.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "chat_fixture.h"
#include "tool/sha256.h"

namespace chat_test {
namespace {

// Fixture for calling exchange directly: every test starts from the settings Settle gives, so the
// body's bbs, session, handle, caller and game fields are known strings of fixed length.
class Exchange : public ChatTest {
 public:
  void SetUp() override {
    ChatTest::SetUp();
    // Settle has to follow the base SetUp, which ends by resetting chat to a new chat_session; in
    // the other order the settings would be wiped.
    Settle();
  }

  // The ring as strings.
  static std::vector<std::string> Ring() {
    // Copies the first line_count entries of the ring, so a test can compare the lines a reply
    // added with a plain vector.
    std::vector<std::string> lines;
    for (int i = 0; i < chat.line_count; i++) lines.push_back(chat.lines[i]);
    return lines;
  }
};

TEST_F(Exchange, BodyAndCommandLineByteForByte) {
  // A quote and a backslash in the BBS name must come out escaped in the body, as the expected
  // text below spells out.
  snprintf(chat.bbs, sizeof chat.bbs, "The \"Crypt\" \\ BBS");
  // The exchange takes the next sequence number before sending, so 2 here goes out as seq 3; the
  // cursor goes out unchanged as 17.
  chat.sequence = 2;
  chat.cursor = 17;
  Reply("{}");
  chat_entry entry;
  snprintf(entry.text, sizeof entry.text, "say \"hi\" \\o/");
  snprintf(entry.event, sizeof entry.event, "%s", std::string(32, 'e').c_str());
  // The timestamp cannot be predicted, so it is read back from the body, bounded by the clock
  // before and after the call, and spliced into the expected text.
  long long before = time(nullptr);
  ASSERT_TRUE(exchange("message", 1, &entry));
  long long after = time(nullptr);
  ASSERT_EQ(Calls(), 1);

  std::string body = Body(1);
  size_t at = body.find("\"timestamp\":");
  ASSERT_NE(at, std::string::npos);
  // Twelve is the length of "timestamp": with its quotes and colon, so atoll starts at the first
  // digit.
  long long stamp = atoll(body.c_str() + at + 12);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(body, "{\"bbs\":\"The \\\"Crypt\\\" \\\\ BBS\",\"game\":\"gourlo\",\"session\":\"" + std::string(32, 'a') +
                      "\",\"op\":\"message\",\"seq\":3,\"timestamp\":" + std::to_string(stamp) +
                      ",\"player\":\"Mary\",\"caller\":\"" + std::string(64, 'c') +
                      "\",\"location\":\"chat\",\"cursor\":17,\"event\":\"" + std::string(32, 'e') +
                      "\",\"text\":\"say \\\"hi\\\" \\\\o/\"}");
  char signature[65];
  hmac_hex(chat.secret, body.data(), body.size(), signature);
  std::vector<std::string> args = Args(1);
  // Twenty arguments: eleven fixed options, two header pairs, the body pair, the write-out pair
  // and the URL.
  ASSERT_EQ(args.size(), 20u);
  std::vector<std::string> fixed(args.begin(), args.begin() + 11);
  EXPECT_EQ(fixed, (std::vector<std::string>{"-q", "--fail", "--silent", "--max-time", "4", "--connect-timeout", "2",
                                             "--max-filesize", "32768", "--proto", "=https"}));
  EXPECT_EQ(args[11], "--header");
  EXPECT_EQ(args[12], "Content-Type: application/json");
  EXPECT_EQ(args[13], "--header");
  EXPECT_EQ(args[14], std::string("X-Zulmar-Signature: ") + signature);
  EXPECT_EQ(args[15], "--data-binary");
  // The body goes to curl through a temporary file named after the @; substr(1) below drops the @
  // to check that the file was removed.
  EXPECT_EQ(args[16].rfind("@/tmp/zulmar-chat-in-", 0), 0u);
  EXPECT_EQ(args[17], "--write-out");
  EXPECT_EQ(args[18], "%{stderr}%{response_code}");
  EXPECT_EQ(args[19], "https://hub.test/v1/chat");
  // curl reads nothing of the door, writes the reply into a pipe and the
  // rest into the error file; every temporary file is gone again.
  EXPECT_EQ(Stdin(1), "/dev/null\n");
  EXPECT_EQ(Stdout(1).rfind("pipe:", 0), 0u) << Stdout(1);
  std::string output = Stderr(1);
  EXPECT_EQ(output.rfind("/tmp/zulmar-chat-error-", 0), 0u) << output;
  // The recorded error path ends in that newline, which is cut off before asking whether the file
  // still exists.
  EXPECT_FALSE(std::filesystem::exists(output.substr(0, output.size() - 1)));
  EXPECT_FALSE(std::filesystem::exists(args[16].substr(1)));
}

// With in_chat as SetUp left it, a poll reports location playing and cursor 0, and with no entry
// the body carries no event field.
TEST_F(Exchange, PollSaysPlayingOutsideTheRoom) {
  Reply("{}");
  ASSERT_TRUE(exchange("poll", 0, nullptr));
  EXPECT_NE(Body(1).find(",\"location\":\"playing\",\"cursor\":0}"), std::string::npos);
  EXPECT_EQ(Body(1).find("\"event\""), std::string::npos);
}

// Two points of refusal: a BBS name or handle with a non-ASCII byte, a backtick or a tab is
// refused before a sequence number is taken, while a backtick in the text is found only
// afterwards, so that case leaves sequence at 1. No case starts curl.
TEST_F(Exchange, TextThatCannotBeSentMakesNoRequest) {
  struct Case {
    const char *bbs;
    const char *handle;
    const char *text;
    int64_t sequence;  // after the attempt
  } cases[] = {
      {"Caf\xc3\xa9 BBS", "Mary", "hi", 0},
      {"Tick`s BBS", "Mary", "hi", 0},
      {"Moon", "Ma\try", "hi", 0},
      {"Moon", "Mary", "back`quote", 1},  // the text is escaped after the number is taken
  };
  for (const Case &c : cases) {
    chat.sequence = 0;
    snprintf(chat.bbs, sizeof chat.bbs, "%s", c.bbs);
    snprintf(chat.handle, sizeof chat.handle, "%s", c.handle);
    chat_entry entry = {};
    snprintf(entry.text, sizeof entry.text, "%s", c.text);
    EXPECT_FALSE(exchange("message", 0, &entry)) << c.bbs;
    EXPECT_EQ(chat.sequence, c.sequence);
  }
  EXPECT_EQ(Calls(), 0);
}

TEST_F(Exchange, ReplyGivesCountsCursorAndLines) {
  struct Case {
    const char *reply;
    int players, bbses, chatting;
    int64_t cursor;
    std::vector<std::string> lines;
  } cases[] = {
      {R"({"players":4,"bbses":2,"chatting":1,"cursor":9,"lines":["<a@b> hi","two"]})", 4, 2, 1, 9, {"<a@b> hi", "two"}},
      {R"({"players":"12","cursor":3.9})", 12, 0, 0, 3, {}},
      {R"({"players":1})", 1, 0, 0, 0, {}},  // no cursor: back to the stream's start
      {R"({"lines":"a string adds nothing","cursor":5})", 0, 0, 0, 5, {}},
      {R"({"lines":["\u0041B\u0043","caf\u00e9","\u0000x","tab\there",7,[1,"x"],{"k":null},true,"\/\b"]})", 0, 0, 0,
       0, {"ABC", "tabhere", "7", "[1,\"x\"]", "{\"k\":null}", "true", "/"}},
      {R"({"lines":["first"],"lines":["second"]})", 0, 0, 0, 0, {"first"}},
      {R"({"a":{"lines":["nested"]},"lines":["top"]})", 0, 0, 0, 0, {"top"}},
      {R"({"\u00e9":1,"lines":["after a key the walk cannot read"]})", 0, 0, 0, 0, {}},
      {R"({"lines":[]})", 0, 0, 0, 0, {}},
  };
  // Each case starts from cursor 77, online 0 and an empty ring, so a missing cursor visibly drops
  // to 0 and the call visibly marks the session online.
  for (const Case &c : cases) {
    chat.line_count = 0;
    chat.cursor = 77;
    chat.online = 0;
    unsigned generation = chat.generation;
    Reply(c.reply);
    ASSERT_TRUE(exchange("poll", 0, nullptr)) << c.reply;
    EXPECT_EQ(chat.online, 1);
    EXPECT_EQ(chat.players, c.players) << c.reply;
    EXPECT_EQ(chat.bbses, c.bbses);
    EXPECT_EQ(chat.chatting, c.chatting);
    EXPECT_EQ(chat.cursor, c.cursor) << c.reply;
    EXPECT_EQ(Ring(), c.lines) << c.reply;
    // generation moves once for the reply and once for each line added: the first case adds two
    // lines, so it rises by three.
    EXPECT_EQ(chat.generation, generation + 1 + c.lines.size()) << c.reply;
  }
}

// The hub's counts are ints: beyond that range they take the nearest limit
// rather than wrapping round (2^32 players is not 0). The cursor takes any
// 64-bit value, the nearest limit beyond that, and goes back to the hub in
// the next exchange as it came.
TEST_F(Exchange, NumbersAtTheirLimits) {
  // One number fills every field of a reply, so each case shows int clamping for the counts beside
  // int64 clamping for the cursor: 4294967296 gives INT_MAX players but a cursor of 4294967296.
  struct Case {
    const char *number;
    int count;
    int64_t cursor;
  } cases[] = {
      {"-9223372036854775809", INT_MIN, INT64_MIN}, {"-9223372036854775808", INT_MIN, INT64_MIN},
      {"9223372036854775807", INT_MAX, INT64_MAX},  {"9223372036854775808", INT_MAX, INT64_MAX},
      {"99999999999999999999", INT_MAX, INT64_MAX}, {"-2147483649", INT_MIN, -2147483649LL},
      {"-2147483648", INT_MIN, INT_MIN},            {"2147483647", INT_MAX, INT_MAX},
      {"2147483648", INT_MAX, 2147483648LL},        {"4294967296", INT_MAX, 4294967296LL},
      {"4294967303", INT_MAX, 4294967303LL},        {"-32769", -32769, -32769},
      {"32768", 32768, 32768},                      {"65536", 65536, 65536},
      {"-1", -1, -1},                               {"0", 0, 0},
      {"\"\"", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    const std::string n = c.number;
    Reply("{\"players\":" + n + ",\"bbses\":" + n + ",\"chatting\":" + n + ",\"cursor\":" + n + "}");
    ASSERT_TRUE(exchange("poll", 0, nullptr));
    EXPECT_EQ(chat.players, c.count);
    EXPECT_EQ(chat.bbses, c.count);
    EXPECT_EQ(chat.chatting, c.count);
    EXPECT_EQ(chat.cursor, c.cursor);
  }
  // At both int64 limits the cursor must travel back unchanged: the first poll stores it and the
  // second sends it; that second reply, {}, then resets it, after its body has gone out.
  for (const char *cursor : {"-9223372036854775808", "9223372036854775807"}) {
    Reply(std::string("{\"cursor\":") + cursor + "}");
    ASSERT_TRUE(exchange("poll", 0, nullptr));
    Reply("{}");
    ASSERT_TRUE(exchange("poll", 0, nullptr));
    // Body(Calls()) is the newest call's body, the one formed with the stored cursor.
    EXPECT_NE(Body(Calls()).find(std::string(",\"cursor\":") + cursor + "}"), std::string::npos) << Body(Calls());
  }
}

TEST_F(Exchange, ElementsTooLongForARingLineAreSkipped) {
  // The limit counts decoded characters: 384 is skipped and 383 kept, and the third element, 384
  // bytes in the reply, is 383 once its escaped quote is decoded, so it is kept too.
  std::string fits(383, 'f'), too_long(384, 't');
  Reply("{\"lines\":[\"" + too_long + "\",\"" + fits + "\",\"\\\"" + std::string(382, 'q') + "\"]}");
  ASSERT_TRUE(exchange("poll", 0, nullptr));
  ASSERT_EQ(chat.line_count, 10);  // two of 383 characters at 79 columns: five pieces each
  EXPECT_EQ(std::string(chat.lines[0]), std::string(79, 'f'));
  // Piece five starts the third element, so the skipped element leaves no gap and the quote is
  // stored decoded.
  EXPECT_EQ(std::string(chat.lines[5]), "\"" + std::string(78, 'q'));
}

TEST_F(Exchange, FailuresLeaveTheSessionAsItWas) {
  struct Case {
    const char *name;
    std::string reply;
    int status, code;
  } cases[] = {
      {"curl fails", "{\"players\":3}", 22, 500},
      {"not json", "{\"players\":3", 0, 200},
      {"an array", "[{\"players\":3}]", 0, 200},
      {"no reply", "", 0, 200},
      {"fills the buffer", "{\"players\":3,\"pad\":\"" + std::string(32767 - 22, 'x') + "\"}", 0, 200},
      {"a redirect", "{\"players\":3}", 0, 302},
      {"no answer", "{\"players\":3}", 0, 0},
  };
  int call = 0;
  for (const Case &c : cases) {
    Reply(c.reply);
    Code(++call, c.code);
    Status(call, c.status);
    chat.online = 1;
    chat.players = 9;
    chat.cursor = 4;
    unsigned generation = chat.generation;
    EXPECT_FALSE(exchange("poll", 1, nullptr)) << c.name;
    EXPECT_EQ(chat.online, 1);
    EXPECT_EQ(chat.players, 9);
    EXPECT_EQ(chat.cursor, 4);
    EXPECT_EQ(chat.generation, generation);
  }
  // Each failed exchange made exactly one curl call; exchange itself does not retry.
  EXPECT_EQ(Calls(), call);
  // One byte less than the buffer is a whole reply.
  Reply("{\"players\":3,\"pad\":\"" + std::string(32766 - 22, 'x') + "\"}");
  // The fills-the-buffer case is 20 bytes of prefix, 32745 x and 2 closing bytes, 32767 in all,
  // and fails; this reply is 32766 bytes and succeeds.
  EXPECT_TRUE(exchange("poll", 1, nullptr));
  EXPECT_EQ(chat.players, 3);
}

TEST_F(Exchange, AnEndlessReplyIsCutAtTheBufferAndFails) {
  Endless();
  chat.online = 1;
  EXPECT_FALSE(exchange("poll", 1, nullptr));
  EXPECT_EQ(Calls(), 1);
  EXPECT_EQ(chat.online, 1);
}

TEST_F(Exchange, WithoutCurlOnThePathTheExchangeFails) {
  // With curl not found the exchange fails, yet sequence is already 1: the number is taken before
  // the process is started.
  setenv("PATH", (directory + "/nowhere").c_str(), 1);
  EXPECT_FALSE(exchange("poll", 0, nullptr));
  EXPECT_EQ(chat.sequence, 1);
}

// A leave's reply changes no count, cursor, line or online flag, yet it must still be valid JSON
// for the leave to succeed.
TEST_F(Exchange, LeaveTakesNothingFromItsReply) {
  Reply(R"({"players":5,"cursor":8,"lines":["x"]})");
  chat.cursor = 3;
  EXPECT_TRUE(exchange("leave", 0, nullptr));
  EXPECT_EQ(chat.players, 0);
  EXPECT_EQ(chat.cursor, 3);
  EXPECT_EQ(chat.line_count, 0);
  EXPECT_EQ(chat.online, 0);
  Reply("not json");
  EXPECT_FALSE(exchange("leave", 0, nullptr));
}

// ---- The worker ----

class Worker : public Exchange {
 public:
  pthread_t thread;
  void Start() { ASSERT_EQ(pthread_create(&thread, nullptr, worker, nullptr), 0); }
  // Asks the worker to leave and waits until it has ended.
  void Finish() {
    pthread_mutex_lock(&chat.guard);
    chat.stopping = 1;
    pthread_mutex_unlock(&chat.guard);
    Release();
    pthread_join(thread, nullptr);
  }
  static void Queue(const char *text, const char *event) {
    pthread_mutex_lock(&chat.guard);
    // The entry goes into the queue's next slot under the guard, so the worker sees its text and
    // event together.
    chat_entry &entry = chat.queue[chat.queued++];
    snprintf(entry.text, sizeof entry.text, "%s", text);
    snprintf(entry.event, sizeof entry.event, "%s", event);
    pthread_mutex_unlock(&chat.guard);
  }
  static void InRoom(int value) {
    pthread_mutex_lock(&chat.guard);
    chat.in_chat = value;
    pthread_mutex_unlock(&chat.guard);
  }
  // After the key's quotes and colon, a string value runs to the next quote and any other value to
  // the next comma or brace; an absent field gives an empty string.
  std::string Field(int call, const std::string &name) {
    std::string body = Body(call);
    size_t at = body.find("\"" + name + "\":");
    if (at == std::string::npos) return "";
    at += name.size() + 3;
    if (body[at] == '"') return body.substr(at + 1, body.find('"', at + 1) - at - 1);
    return body.substr(at, body.find_first_of(",}", at) - at);
  }
};

TEST_F(Worker, NumbersEveryExchangeRetriesAMessageAndLeavesLast) {
  Reply("{\"players\":1}");
  Status(2, 7);  // the poll on entering the room fails
  Status(3, 22);  // and the message's first try
  Start();
  ASSERT_TRUE(WaitForCall(1));
  EXPECT_EQ(Field(1, "op"), "poll");
  EXPECT_EQ(Field(1, "location"), "playing");
  InRoom(1);
  ASSERT_TRUE(WaitForCall(2));
  EXPECT_EQ(Field(2, "location"), "chat");
  // Reads online under the guard until the failed entry poll has set it to 0, or 10 s have passed.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;; std::this_thread::sleep_for(10ms)) {
    pthread_mutex_lock(&chat.guard);
    int online = chat.online;
    pthread_mutex_unlock(&chat.guard);
    if (online == 0 || std::chrono::steady_clock::now() > deadline) break;
  }
  const std::string event(32, '7');
  Queue("hello", event.c_str());
  Queue("again", std::string(32, '8').c_str());
  ASSERT_TRUE(WaitForCall(4));
  EXPECT_EQ(Field(3, "op"), "message");
  // A retry takes a new sequence number but keeps the entry's event: hello goes out as seq 3,
  // fails, and goes again as seq 4 with the same event.
  EXPECT_EQ(Field(3, "seq"), "3");
  EXPECT_EQ(Field(4, "op"), "message");
  EXPECT_EQ(Field(4, "seq"), "4");
  EXPECT_EQ(Field(3, "event"), event);
  EXPECT_EQ(Field(4, "event"), event);
  EXPECT_EQ(Field(4, "text"), "hello");
  ASSERT_TRUE(WaitForCall(5));
  EXPECT_EQ(Field(5, "text"), "again");
  InRoom(0);
  ASSERT_TRUE(WaitForCall(6));
  EXPECT_EQ(Field(6, "op"), "poll");
  EXPECT_EQ(Field(6, "location"), "playing");
  Finish();
  // The last call is the leave, and every call from the first to the last carries seq equal to its
  // own number, so retries and polls leave no gaps.
  int calls = Calls();
  EXPECT_EQ(Field(calls, "op"), "leave");
  EXPECT_EQ(Field(calls, "seq"), std::to_string(calls));
  EXPECT_EQ(Field(calls, "location"), "playing");
  for (int call = 1; call <= calls; call++) EXPECT_EQ(Field(call, "seq"), std::to_string(call));
  // The queue is empty at the end, and online stays 1 through the leave after the later successful
  // polls.
  EXPECT_EQ(chat.queued, 0);
  EXPECT_EQ(chat.online, 1);
}

// A message queued after the first call but still waiting at the stop is never sent: no call is a
// message, and the last is the leave.
TEST_F(Worker, MessagesStillQueuedAtTheStopAreDropped) {
  Reply("{}");
  Start();
  ASSERT_TRUE(WaitForCall(1));
  Queue("never sent", std::string(32, '1').c_str());
  Finish();
  for (int call = 1; call <= Calls(); call++) EXPECT_NE(Field(call, "op"), "message");
  EXPECT_EQ(Field(Calls(), "op"), "leave");
}

// Hold keeps the first curl running; trylock from the test thread succeeds only if the worker
// released the guard before starting it. Finish then lifts the hold.
TEST_F(Worker, TheMutexIsFreeWhileCurlRuns) {
  Reply("{}");
  Hold();
  Start();
  ASSERT_TRUE(WaitForCall(1));
  EXPECT_EQ(pthread_mutex_trylock(&chat.guard), 0);
  pthread_mutex_unlock(&chat.guard);
  Finish();
}

}  // namespace
}  // namespace chat_test
