// Line input, answer keys, the sysop page, the pause prompt of a paged
// listing and the key-buffer calls, over a real connection: the caller's keys
// go in at one end of a socketpair and every byte the caller is sent is
// checked at the same end.
#include <string>
#include <vector>

#include "door/ODLog.h"
#include "door/ODScrn.h"
#include "kernel_session.h"

namespace {

const std::string kPrompt = "<why?>\r\n";
const std::string kAvatarLine = "\x19\xc4\x4d";  // 77 horizontal lines, compressed
const std::string kErase = "\b \b";

std::string Avatar(uint8_t attribute) { return std::string("\x16\x01", 2) + (char)attribute; }

// Ends the session once everything the caller sent has been taken, as an
// exit begun inside a kernel pass does for a program that set no_exit.
void EndSessionWhenIdle(void) {
  int32_t unread = 0;
  ODComInbound(hSerialPort, &unread);
  if (unread == 0 && !ODInQueueWaiting(hODInputQueue)) eODLifecycleState = kODStateExiting;
}

std::vector<int> gLogged;
bool RecordLogged(int index) {
  gLogged.push_back(index);
  return true;
}

class LineInput : public KernelSession {
 protected:
  void SetUp() override {
    KernelSession::SetUp();
    ASSERT_EQ(ODScrnInitialize(), kODRCSuccess);
    od_control.avatar_mode = 1;
    od_control.current_attrib = 7;
    od_control.clear_screen_allowed = 1;
    od_control.chat_sysop_colour = 12;
    od_control.chat_user_colour = 15;
    od_control.continue_prompt_colour = 15;
    od_control.page_reason_prompt = kPrompt.c_str();
    od_control.page_unavailable_text = "<unavailable>";
    od_control.page_no_response_text = "<no response>";
    od_control.paging_text = "<paging>";
    od_control.press_enter_text = "<enter>";
    od_control.continue_prompt = "Continue? [Y/n/=]";
    od_control.continue_yes_key = 'y';
    od_control.continue_no_key = 'n';
    od_control.continue_nonstop_key = '=';
    od_control.page_mode = 1;
    od_control.page_duration = 1;
    bChatted = 0;
    bForceStatusUpdate = 0;
    gLogged.clear();
  }

  void TearDown() override {
    pfLogWrite = nullptr;
    ODScrnShutdown();
    KernelSession::TearDown();
  }

  // What the caller is sent while a sysop page runs, from its clear screen
  // and reason prompt on.
  std::string Page() { return CallerReceivesDuring(od_page); }

  // The start of every page: clear screen (the colour sent again), the
  // prompt, the reason line, then the reason as typed with its Enter.
  static std::string PageOpening(const std::string &reason) {
    return "\x0c" + Avatar(7) + Avatar(12) + kPrompt + Avatar(15) + "[" + kAvatarLine + "]\r\n " + reason +
           "\r\n";
  }
};

// ---- od_input_str ----

TEST_F(LineInput, InputStrEditsWithinLengthAndRange) {
  struct Case {
    const char *keys;
    int max_length;
    uint8_t lowest, highest;
    const char *stored;
    const char *echoed;
  } cases[] = {
      // Full after three: further keys are ignored until Enter.
      {"abcd\r", 3, ' ', '~', "abc", "abc\r\n"},
      // Backspace at the start shows nothing; later it erases one.
      {"\bab\b\bc\r", 10, ' ', '~', "c", "ab\b \b\b \bc\r\n"},
      {"abc\bd\r", 3, ' ', '~', "abd", "abc\b \bd\r\n"},
      // Keys outside the range are neither shown nor stored.
      {"a1B\x01z\r", 10, 'a', 'z', "az", "az\r\n"},
      // The range is unsigned.
      {"\xe9x\xff\r", 10, 0x80, 0xff, "\xe9\xff", "\xe9\xff\r\n"},
      {"\r", 5, ' ', '~', "", "\r\n"},
  };
  for (const Case &c : cases) {
    char buffer[16];
    memset(buffer, 'Z', sizeof buffer);
    CallerSends(c.keys);
    std::string echoed = CallerReceivesDuring([&] { od_input_str(buffer, c.max_length, c.lowest, c.highest); });
    EXPECT_STREQ(buffer, c.stored) << c.keys;
    EXPECT_EQ(echoed, c.echoed) << c.keys;
    EXPECT_EQ(buffer[c.max_length + 1], 'Z') << "written past maximum length + 1: " << c.keys;
  }
  EXPECT_EQ(nAPILevel, 0);
}

TEST_F(LineInput, InputStrRefusesBadArguments) {
  struct Case {
    bool null_buffer;
    int max_length;
    uint8_t lowest, highest;
  } cases[] = {
      {true, 5, ' ', '~'},
      {false, 0, ' ', '~'},
      {false, -1, ' ', '~'},
      {false, 5, 'b', 'a'},
  };
  CallerSends("abc\r");
  for (const Case &c : cases) {
    char buffer[8] = "keep";
    od_control.last_error = 0;
    std::string echoed = CallerReceivesDuring(
        [&] { od_input_str(c.null_buffer ? nullptr : buffer, c.max_length, c.lowest, c.highest); });
    EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
    EXPECT_EQ(echoed, "");
    EXPECT_STREQ(buffer, "keep");
  }
  EXPECT_EQ(Unread(), 4) << "a refused call must read nothing";
  EXPECT_EQ(nAPILevel, 0);
}

// ---- od_get_answer ----

TEST_F(LineInput, GetAnswerReturnsTheAnswerAsWritten) {
  struct Case {
    std::string keys;
    const char *answers;
    char result;
  } cases[] = {
      {"y", "YN", 'Y'},
      {"N", "yn", 'n'},
      // Other keys wait; a NUL key never matches the end of the text.
      {std::string("x\0q", 3), "Qq", 'Q'},
      {std::string("\0\r", 2), "\r\n", '\r'},
  };
  for (const Case &c : cases) {
    CallerSends(c.keys);
    EXPECT_EQ(od_get_answer(c.answers), c.result) << c.answers;
    EXPECT_EQ(Queued(), "");
  }
  od_control.last_error = 0;
  EXPECT_EQ(od_get_answer(nullptr), 0);
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  EXPECT_EQ(nAPILevel, 0);
}

// ---- The session ending while a call waits for a key ----

// Once the exit has begun every key read is refused at once: each wait must
// return with what it has instead of asking again and again.
TEST_F(LineInput, EveryWaitEndsWhenTheSessionStops) {
  struct Case {
    const char *name;
    const char *keys;
    std::string (*run)(void);
    std::string result;
    std::string sent_last;  // how what was sent ends: nothing after the keys
  } cases[] = {
      {"od_input_str", "ab",
       [] {
         char buffer[8];
         od_input_str(buffer, 7, ' ', '~');
         return std::string(buffer);
       },
       "ab", "ab"},
      {"od_get_answer with an empty text", "yn", [] { return std::string(1, od_get_answer("")); },
       std::string(1, '\0'), ""},
      {"ODPagePrompt", "x",
       [] {
         bool pausing = true;
         return std::string(ODPagePrompt(&pausing) ? "stop" : "go on");
       },
       "stop", "Continue? [Y/n/=]" + Avatar(7)},
      {"od_page", "need",
       [] {
         od_page();
         return std::string(od_control.chat_reason) + (od_control.user_wants_chat ? " wants chat" : "");
       },
       "need", "]\r\n need"},
  };
  for (const Case &c : cases) {
    eODLifecycleState = kODStateRunning;
    od_control.kernel_callback = EndSessionWhenIdle;
    CallerSends(c.keys);
    std::string result;
    std::string sent = CallerReceivesDuring([&] { result = c.run(); });
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_TRUE(sent.ends_with(c.sent_last)) << c.name;
    EXPECT_EQ(nAPILevel, 0) << c.name;
  }
  EXPECT_EQ(od_control.page_count, 0);
  od_control.kernel_callback = nullptr;
  eODLifecycleState = kODStateRunning;
}

// ---- od_page ----

TEST_F(LineInput, EmptyReasonEndsThePageWithTheColourSetBack) {
  CallerSends("\r");
  EXPECT_EQ(Page(), PageOpening("") + Avatar(7));
  EXPECT_EQ(od_control.current_attrib, 7);
  EXPECT_EQ(od_control.user_wants_chat, 0);
  EXPECT_EQ(od_control.page_count, 0);
  EXPECT_EQ(nAPILevel, 0);
}

// The reason line is drawn with the line graphic when the terminal takes
// AVATAR or ANSI, else with hyphens; the reason is at most 77 characters.
TEST_F(LineInput, ReasonLineAndLength) {
  struct Case {
    bool avatar, ansi;
    std::string line;
  } cases[] = {
      {true, false, kAvatarLine},
      {false, true, std::string(77, '\xc4')},
      {false, false, std::string(77, '-')},
  };
  for (const Case &c : cases) {
    od_control.avatar_mode = c.avatar;
    od_control.ansi_mode = c.ansi;
    od_control.page_mode = 0;
    CallerSends(std::string(80, 'r') + "\r\r");
    std::string sent = Page();
    EXPECT_NE(sent.find("[" + c.line + "]\r\n " + std::string(77, 'r') + "\r\n"), std::string::npos)
        << c.avatar << c.ansi;
    EXPECT_EQ(std::string(od_control.chat_reason), std::string(77, 'r'));
  }
}

TEST_F(LineInput, PageOutsideThePagingHours) {
  od_control.page_mode = 0;
  CallerSends("help\r\r");
  EXPECT_EQ(Page(), PageOpening("help") + "\r\n<unavailable><enter>" + Avatar(7));
  EXPECT_STREQ(od_control.chat_reason, "help");
  EXPECT_EQ(od_control.user_wants_chat, 1);
  EXPECT_EQ(od_control.page_count, 0);
  EXPECT_EQ(Queued(), "");
}

TEST_F(LineInput, PageRingsWithoutAnswer) {
  pfLogWrite = RecordLogged;
  CallerSends("help\r\r");
  EXPECT_EQ(Page(), PageOpening("help") + Avatar(12) + "<paging>.\a<no response><enter>\r\n\r\n" + Avatar(7));
  EXPECT_EQ(od_control.user_wants_chat, 1);
  EXPECT_EQ(od_control.page_count, 1);
  EXPECT_EQ(bForceStatusUpdate, 1);
  EXPECT_EQ(gLogged, std::vector<int>{kODLogUserPaging});
  EXPECT_EQ(Queued(), "");
}

// A sysop chat during the ringing ends the page at the next check.
TEST_F(LineInput, PageEndsWhenTheSysopChats) {
  od_control.page_duration = 3;
  od_control.kernel_callback = [] { bChatted = 1; };
  CallerSends("help\r");
  EXPECT_EQ(Page(), PageOpening("help") + Avatar(12) + "<paging>.\a." + Avatar(7));
  EXPECT_EQ(od_control.page_count, 1);
  od_control.kernel_callback = nullptr;
}

TEST_F(LineInput, NoRingingWithAZeroDuration) {
  od_control.page_duration = 0;
  CallerSends("help\r\r");
  EXPECT_EQ(Page(), PageOpening("help") + Avatar(12) + "<paging><no response><enter>\r\n\r\n" + Avatar(7));
}

TEST(PagingHours, ModeAndHours) {
  struct Case {
    uint8_t mode;
    int16_t start, end;
    int minute;
    bool allowed;
  } cases[] = {
      // Across midnight.
      {2, 1320, 480, 23 * 60, true},
      {2, 1320, 480, 7 * 60 + 59, true},
      {2, 1320, 480, 8 * 60, false},
      {2, 1320, 480, 1319, false},
      {2, 1320, 480, 0, true},
      // Within one day: the start is in, the end is out.
      {2, 480, 1320, 480, true},
      {2, 480, 1320, 1319, true},
      {2, 480, 1320, 1320, false},
      {2, 480, 1320, 479, false},
      // Equal start and end: always within.
      {2, 600, 600, 0, true},
      {2, 600, 600, 1439, true},
      // Any other mode counts as hours only.
      {7, 480, 1320, 100, false},
      {7, 480, 1320, 600, true},
      // An unreadable time is outside the hours, whatever they are.
      {2, 600, 600, -1, false},
      {1, 480, 1320, -1, true},
      {1, 480, 1320, 100, true},
      {0, 600, 600, 700, false},
  };
  for (const Case &c : cases) {
    od_control.page_mode = c.mode;
    od_control.page_start_minute = c.start;
    od_control.page_end_minute = c.end;
    EXPECT_EQ(ODPageAllowed(c.minute), c.allowed) << (int)c.mode << " " << c.start << "-" << c.end << " at "
                                                  << c.minute;
  }
  od_control = tODControl{};
}

// ---- ODPagePrompt ----

TEST_F(LineInput, PagePromptKeys) {
  struct Case {
    const char *keys;
    char yes_key;  // 0: the default
    bool stop;
    bool pausing_after;
  } cases[] = {
      {"y", 0, false, true},       {"Y", 0, false, true},      {" ", 0, false, true},
      {"\r", 0, false, true},      {"=", 0, false, false},     {"n", 0, true, true},
      {"N", 0, true, true},        {"\x03", 0, true, true},    {"\x0b", 0, true, true},
      {"\x18", 0, true, true},     {"s", 0, true, true},       {"S", 0, true, true},
      {"xq\x1by", 0, false, true},  // other keys are ignored
      {"s", 's', false, true},      // the yes key is tested before the stop keys
  };
  for (const Case &c : cases) {
    od_control.continue_yes_key = c.yes_key != 0 ? c.yes_key : 'y';
    bool pausing = true;
    CallerSends(c.keys);
    bool stop = false;
    CallerReceivesDuring([&] { stop = ODPagePrompt(&pausing); });
    EXPECT_EQ(stop, c.stop) << c.keys;
    EXPECT_EQ(pausing, c.pausing_after) << c.keys;
    EXPECT_EQ(Queued(), "") << c.keys;
  }
}

// The prompt in its colour, the colour the local screen had at entry, and
// one erase per prompt character once a key came.
TEST_F(LineInput, PagePromptShowsAndErasesItself) {
  ODScrnSetAttribute(0x1e);
  bool pausing = true;
  CallerSends("y");
  std::string erase;
  for (int i = 0; i < 17; i++) erase += kErase;
  EXPECT_EQ(CallerReceivesDuring([&] { ODPagePrompt(&pausing); }),
            Avatar(15) + "Continue? [Y/n/=]" + Avatar(0x1e) + erase);

  pausing = false;
  CallerSends("n");
  EXPECT_EQ(CallerReceivesDuring([&] { EXPECT_FALSE(ODPagePrompt(&pausing)); }), "");
  EXPECT_EQ(Unread(), 1);
}

// ---- Key buffer ----

TEST_F(LineInput, KeyPendingAndClearKeyBuffer) {
  EXPECT_FALSE(od_key_pending());
  CallerSends("abc");
  EXPECT_TRUE(od_key_pending()) << "the call's own kernel pass queues what has arrived";
  CallerSends("d");
  od_clear_keybuffer();
  EXPECT_FALSE(od_key_pending());
  EXPECT_EQ(Unread(), 0);
  EXPECT_EQ(od_control.last_error, 0) << "the channel's missing discard is not an error";
  EXPECT_EQ(nAPILevel, 0);
}

TEST_F(LineInput, CallsAreRefusedOnceTheExitHasBegun) {
  CallerSends("y\r");
  for (int32_t state : {kODStateExiting, kODStateEnded}) {
    eODLifecycleState = state;
    char buffer[4] = "old";
    struct Case {
      const char *name;
      bool (*refused)(char *buffer);
    } cases[] = {
        {"od_input_str",
         [](char *b) {
           od_input_str(b, 3, ' ', '~');
           return std::string(b) == "old";
         }},
        {"od_get_answer", [](char *) { return od_get_answer("y") == 0; }},
        {"od_page",
         [](char *) {
           od_page();
           return od_control.user_wants_chat == 0;
         }},
        {"od_clear_keybuffer",
         [](char *) {
           od_clear_keybuffer();
           return true;
         }},
        {"od_key_pending", [](char *) { return !od_key_pending(); }},
    };
    for (const Case &c : cases) {
      od_control.last_error = 0;
      std::string sent = CallerReceivesDuring([&] { EXPECT_TRUE(c.refused(buffer)) << c.name; });
      EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE) << c.name;
      EXPECT_EQ(sent, "") << c.name;
    }
  }
  eODLifecycleState = kODStateRunning;
  EXPECT_EQ(Unread(), 2);
  EXPECT_EQ(nAPILevel, 0);
}

}  // namespace
