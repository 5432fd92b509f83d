// od_exit: its entry rules against the life-cycle state, the prologue that
// settles the time account, the order of the shutdown and the end state, the
// exit deferred to the outermost public call, the hang-up, the exit status
// and the process-exit hook (in forked children), the terminal given back;
// and the drop-file writer and the elapsed-minutes count it builds on.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>

#include <cerrno>
#include <vector>

#include "exit_session.h"

namespace {

TEST(ElapsedMinutes, WholeMinutesOrNothing) {
  struct Case {
    int64_t start;
    int64_t now;
    bool usable;
    uint32_t minutes;
  } cases[] = {
      {1000, 1000, true, 0},          {1000, 1059, true, 0},
      {1000, 1060, true, 1},          {1000, 1000 + 600, true, 10},
      {0, 4294967295LL, true, 71582788}, {-1, 1000, false, 0},
      {1000, -1, false, 0},           {1000, 999, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " to " << c.now);
    uint32_t minutes = 0;
    EXPECT_EQ(ODGetElapsedMinutes(&minutes, c.start, c.now), c.usable);
    EXPECT_EQ(minutes, c.minutes);
  }
  EXPECT_FALSE(ODGetElapsedMinutes(nullptr, 0, 60));
}

class DropFileWriter : public ExitSession {};

TEST_F(DropFileWriter, FirstFailureIsKept) {
  ODDropFileWriter writer;

  // Open fails: nothing can be written, the close reports the open's failure.
  std::filesystem::create_directory(dir_ + "/d");
  errno = 0;
  EXPECT_FALSE(ODDropFileOpen(&writer, (dir_ + "/d").c_str(), "w"));
  EXPECT_EQ(writer.error, ERR_FILEOPEN);
  EXPECT_EQ(od_control.last_error, ERR_FILEOPEN);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(ODDropFileWrite(&writer, "x", 1));
  ODTextDropFileWrite(&writer, "%d\n", 1);
  od_control.last_error = 0;
  errno = 0;
  EXPECT_FALSE(ODDropFileClose(&writer));
  EXPECT_EQ(od_control.last_error, ERR_FILEOPEN);
  EXPECT_EQ(errno, EISDIR);

  // A write that the device refuses: the first failure wins over the close's.
  ASSERT_TRUE(ODDropFileOpen(&writer, "/dev/full", "w"));
  std::string big(1 << 16, 'x');
  EXPECT_FALSE(ODDropFileWrite(&writer, big.data(), big.size()));
  EXPECT_EQ(writer.error, ERR_GENERALFAILURE);
  EXPECT_EQ(writer.saved_errno, ENOSPC);
  errno = 0;
  EXPECT_FALSE(ODDropFileClose(&writer));
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(writer.file, nullptr);

  // Text that only fails when it is flushed at the close.
  ASSERT_TRUE(ODDropFileOpen(&writer, "/dev/full", "w"));
  ODTextDropFileWrite(&writer, "%s\n", "line");
  EXPECT_EQ(writer.error, 0);
  EXPECT_FALSE(ODDropFileClose(&writer));
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);

  // A good file, then a close with nothing left to close.
  ASSERT_TRUE(ODDropFileOpen(&writer, (dir_ + "/f").c_str(), "w"));
  ODTextDropFileWrite(&writer, "%u\n", 42u);
  EXPECT_TRUE(ODDropFileWrite(&writer, "ok\r\n", 4));
  od_control.last_error = 0;
  EXPECT_TRUE(ODDropFileClose(&writer));
  EXPECT_EQ(Read(dir_ + "/f"), "42\nok\r\n");
  EXPECT_FALSE(ODDropFileClose(&writer));
  EXPECT_EQ(od_control.last_error, 0);
}

// What the exit's hooks saw, in order.
struct Seen {
  std::string step;
  int32_t state;
  uint32_t baud;
  int16_t minutes_left;
  bool file_written;
  bool channel_open;
  std::string box;  // the text of the local message box on row 12
};
std::vector<Seen> gSeen;
std::string gDropFile;
int32_t gLogLevel = -1;

// The session's DOOR.SYS has been written back (the sessions here use time,
// so the file changes).
bool Written() { return ExitSession::Read(gDropFile) != DropFileTest::Fixture("door.sys"); }

Seen Look(const char *step) {
  std::string box;
  if (pScrnBuffer != nullptr) {
    for (int column = 0; column < 80; column++) box += (char)pScrnBuffer[(11 * 80 + column) * 2];
    // Without the blanks around the box and its frame.
    size_t first = box.find_first_not_of(" \xBA");
    box = first == std::string::npos ? "" : box.substr(first, box.find_last_not_of(" \xBA") + 1 - first);
  }
  return {step,      eODLifecycleState,          od_control.baud, od_control.minutes_left,
          Written(), hSerialPort != nullptr, box};
}

void SeeBeforeExit() { gSeen.push_back(Look("before exit")); }
bool SeeLogClose(int32_t level) {
  gLogLevel = level;
  gSeen.push_back(Look("log close"));
  return true;
}

class Exit : public ExitSession {
 protected:
  void SetUp() override {
    ExitSession::SetUp();
    gSeen.clear();
    gLogLevel = -1;
    gDropFile = dir_ + "/door.sys";
  }

  // A DOOR.SYS session with the exit's hooks watching, in which the caller
  // uses a minute, so the write-back changes the file.
  void StartWatched(bool with_channel = true) {
    ReadDropFile("door.sys", Fixture("door.sys"));
    StartSession(with_channel);
    od_control.minutes_left--;
    od_control.before_exit_callback = SeeBeforeExit;
    pfLogClose = SeeLogClose;
  }

  // The end state of every completed exit.
  void ExpectEnded() {
    EXPECT_EQ(eODLifecycleState, kODStateEnded);
    EXPECT_EQ(bODInitialized, 0);
    EXPECT_EQ(bODExitPrologueComplete, 0);
    EXPECT_EQ(hSerialPort, nullptr);
    EXPECT_EQ(hODInputQueue, nullptr);
    EXPECT_EQ(pScrnBuffer, nullptr);
    EXPECT_FALSE(ODSessionScreenAvailable());
    EXPECT_EQ(pszDropFileText, nullptr);
    EXPECT_EQ(nAPILevel, 0);
  }
};

TEST_F(Exit, ShutdownOrder) {
  StartWatched();
  dwFileBPS = 2400;
  od_control.baud = 38400;
  od_control.minutes_left = 12;
  od_control.maxtime_withheld = 30;
  od_exit(7, false);
  ASSERT_EQ(gSeen.size(), 2u);
  // The prologue: time given back and the drop file's speed, before the
  // callback; nothing written yet, still running.
  EXPECT_EQ(gSeen[0].state, kODStateRunning);
  EXPECT_EQ(gSeen[0].baud, 2400u);
  EXPECT_EQ(gSeen[0].minutes_left, 42);
  EXPECT_FALSE(gSeen[0].file_written);
  EXPECT_EQ(gSeen[0].box, "");
  // The log closes after the write-back, with the box up and the line open.
  EXPECT_EQ(gSeen[1].state, kODStateExiting);
  EXPECT_TRUE(gSeen[1].file_written);
  EXPECT_TRUE(gSeen[1].channel_open);
  EXPECT_EQ(gSeen[1].box, "Program is exiting...");
  EXPECT_EQ(gLogLevel, 7);
  ExpectEnded();
  EXPECT_TRUE(CallerSeesHangUp());
}

TEST_F(Exit, MessageBox) {
  struct Case {
    const char *what;
    bool term_call;
    bool silent;
    const char *hangup_message;
    std::string box;
  } cases[] = {
      {"exiting", false, false, "Ending call...", "Program is exiting..."},
      {"hanging up", true, false, "Ending call...", "Ending call..."},
      {"silent", false, true, "Ending call...", ""},
      {"no text", true, false, nullptr, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    gSeen.clear();
    StartWatched();
    od_control.silent_mode = c.silent;
    od_control.hangup_message = c.hangup_message;
    od_exit(0, c.term_call);
    ASSERT_EQ(gSeen.size(), 2u);
    EXPECT_EQ(gSeen[1].box, c.box);
    ExpectEnded();
  }
}

// minutes_left gets the withheld minutes back, and time_credit grows by the
// minutes left at the start minus the minutes used and left at the end.
TEST_F(Exit, TimeAccounting) {
  struct Case {
    const char *what;
    int64_t elapsed_seconds;  // -1: start unknown, -2: clock before the start
    int16_t initial;
    int16_t left;
    uint16_t withheld;
    int16_t left_after;
    int32_t credit_change;
  } cases[] = {
      {"used what passed", 630, 60, 50, 0, 50, 0},
      {"five granted", 630, 60, 55, 0, 55, -5},
      {"five taken away", 630, 60, 45, 0, 45, 5},
      {"maxtime gives back", 630, 60, 12, 30, 42, 8},
      {"start unknown", -1, 60, 55, 0, 55, 0},
      {"clock before the start", -2, 60, 55, 0, 55, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    StartSession();
    nStartupUnixTime = c.elapsed_seconds == -1   ? -1
                       : c.elapsed_seconds == -2 ? (int64_t)time(nullptr) + 3600
                                                 : (int64_t)time(nullptr) - c.elapsed_seconds;
    nInitialRemaining = c.initial;
    od_control.minutes_left = c.left;
    od_control.maxtime_withheld = c.withheld;
    od_control.time_credit = 100;
    od_exit(0, false);
    EXPECT_EQ(od_control.minutes_left, c.left_after);
    EXPECT_EQ(od_control.time_credit, (uint16_t)(100 + c.credit_change));
  }
}

TEST_F(Exit, EntryRules) {
  // While od_init runs the first request is recorded and later ones ignored.
  eODLifecycleState = kODStateInitializing;
  bODInitialized = 1;
  od_exit(3, true);
  od_exit(4, false);
  EXPECT_EQ(bODExitRequestedDuringInitialization, 1);
  EXPECT_EQ(nODPendingExitErrorLevel, 3);
  EXPECT_EQ(bODPendingExitTermCall, 1);
  EXPECT_EQ(eODLifecycleState, kODStateInitializing);

  // Deferred or ended: refused.
  for (int32_t state : {kODStateExitPending, kODStateEnded}) {
    SCOPED_TRACE(state);
    Reset();
    StartWatched();
    eODLifecycleState = state;
    od_control.last_error = 0;
    od_exit(0, false);
    EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
    EXPECT_TRUE(gSeen.empty());
    EXPECT_EQ(eODLifecycleState, state);
    eODLifecycleState = kODStateRunning;  // let the fixture clean the session up
  }
}

// An exit asked for from inside the exit returns at once; the first goes on
// with its own level.
TEST_F(Exit, NestedCallReturnsAtOnce) {
  StartWatched();
  od_control.before_exit_callback = [] {
    od_exit(9, true);
    SeeBeforeExit();
  };
  pfLogClose = [](int32_t level) {
    od_exit(8, true);
    return SeeLogClose(level);
  };
  od_exit(2, false);
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[0].state, kODStateRunning);
  EXPECT_EQ(gLogLevel, 2);
  EXPECT_EQ(gSeen[1].box, "Program is exiting...");
  ExpectEnded();
}

// With no_exit, an exit asked for inside a public call (here by the kernel
// during od_get_key) waits until the outermost call returns; the prologue runs
// once.
TEST_F(Exit, DeferredToTheOutermostCall) {
  StartWatched();
  ODSyncAPIEntry();  // a public call is in progress
  od_exit(4, true);
  EXPECT_EQ(eODLifecycleState, kODStateExitPending);
  EXPECT_EQ(nAPILevel, 1);
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].step, "before exit");

  od_exit(1, false);  // refused while pending
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);

  ODSyncAPIExit();  // the call returns
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[1].step, "log close");
  EXPECT_EQ(gLogLevel, 4);
  EXPECT_EQ(gSeen[1].box, "Ending call...");
  ExpectEnded();
  EXPECT_EQ(bSyncActive, 0);
}

TEST_F(Exit, HangUp) {
  // Inactivity: the caller's connection is dropped.
  StartWatched();
  od_exit(4, true);
  EXPECT_TRUE(CallerSeesHangUp());
  ExpectEnded();

  // A local login at speed 0 has no caller to hang up on; what start-up
  // opened is still closed.
  Reset();
  StartWatched();
  dwFileBPS = 0;
  od_exit(4, true);
  EXPECT_EQ(gSeen[1].baud, 0u);
  EXPECT_TRUE(CallerSeesHangUp());
  ExpectEnded();
}

// Everything the caller's end receives until the door closes the connection.
std::string ReceivedUntilClosed(int caller) {
  std::string received;
  char buffer[4096];
  for (ssize_t count; (count = recv(caller, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, (size_t)count);
  return received;
}

// The caller's terminal is left in plain colours with the cursor on a fresh,
// cleared line below the last row the door drew (row 19 here, below the
// cursor's row 6), in the codes the session uses; also when the exit hangs
// up. A caller who is gone, or a session at speed 0, gets nothing.
TEST_F(Exit, TheCallersTerminalIsLeftClean) {
  const std::string drawn = "NEW MONTH, NEW STORY";
  const std::string ansi_farewell = "\x1B[0m\x1B[19;1H\r\n\x1B[K";
  struct Case {
    const char *what;
    uint8_t ansi, avatar;
    bool term_call, caller_gone;
    uint32_t speed;
    std::string last_sent;  // the door's last bytes before the exit
    std::string farewell;
  } cases[] = {
      {"ANSI", 1, 0, false, false, 38400, "\x1B[6;3H", ansi_farewell},
      {"ANSI, hanging up", 1, 0, true, false, 38400, "\x1B[6;3H", ansi_farewell},
      {"AVATAR", 1, 1, false, false, 38400, "\x16\x08\x06\x03",
       "\x16\x01\x07" "\x16\x08\x13\x01" "\r\n" "\x16\x07"},
      {"plain text", 0, 0, false, false, 38400, drawn, "\r\n"},
      {"caller gone", 1, 0, false, true, 38400, "\x1B[6;3H", ""},
      {"speed 0", 1, 0, false, false, 0, "\x1B[6;3H", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    StartWatched();
    od_control.ansi_mode = c.ansi;
    od_control.avatar_mode = c.avatar;
    dwFileBPS = c.speed;
    od_clr_scr();
    od_set_color(14, 0);
    if (c.ansi) od_set_cursor(19, 3);
    od_disp_str(drawn.c_str());
    if (c.ansi) od_set_cursor(6, 3);
    if (c.caller_gone) {
      ASSERT_EQ(shutdown(caller, SHUT_WR), 0);
    }
    od_exit(0, c.term_call);
    std::string received = ReceivedUntilClosed(caller);
    size_t last = received.rfind(c.last_sent);
    ASSERT_NE(last, std::string::npos) << received;
    EXPECT_EQ(received.substr(last + c.last_sent.size()), c.farewell);
    ExpectEnded();
  }
}

// Without no_exit the process ends with the level asked for.
TEST_F(Exit, ExitStatus) {
  for (int32_t level : {0, 1, 3, 4, 200}) {
    SCOPED_TRACE(level);
    Reset();
    StartWatched(false);
    int status = InChild([level] {
      od_control.no_exit = 0;
      od_exit(level, level == 4);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), level);
    EXPECT_TRUE(Written());
  }
}

// The hook runs the exit when the process ends by another path, keeps the
// process's status and hands its own level to the log; after od_exit it does
// nothing.
TEST_F(Exit, ProcessExitHook) {
  struct Case {
    const char *what;
    uint8_t custom;
    int32_t logged;
  } cases[] = {{"default level", 0, 6}, {"custom level", 1, 66}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    StartWatched(false);
    std::string log = dir_ + "/levels";
    int status = InChild([&] {
      od_control.no_exit = 0;
      od_control.custom_errorlevels = c.custom;
      od_control.errorlevels[6] = 66;
      static std::string path;
      path = log;
      pfLogClose = [](int32_t level) {
        std::ofstream(path, std::ios::app) << level << (bPreOrExit ? " hook" : "") << "\n";
        return true;
      };
      atexit(ODAtExitCallback);
      exit(7);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(Read(log), std::to_string(c.logged) + " hook\n");
    EXPECT_TRUE(Written());
  }

  Reset();
  StartWatched(false);
  std::string log = dir_ + "/levels";
  int status = InChild([&] {
    od_control.no_exit = 0;
    static std::string path;
    path = log;
    pfLogClose = [](int32_t level) {
      std::ofstream(path, std::ios::app) << level << "\n";
      return true;
    };
    atexit(ODAtExitCallback);
    od_exit(3, false);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(Read(log), "3\n");
}

// A console in raw mode gets its settings back at exit, also when the drop
// file reported speed 0.
TEST_F(Exit, TerminalSettingsRestored) {
  for (uint32_t speed : {38400u, 0u}) {
    SCOPED_TRACE(speed);
    int master = -1;
    int terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(terminal, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    int status = InChild([&] {
      dup2(terminal, STDIN_FILENO);
      od_control = tODControl{};
      od_control.baud = speed;
      StartSession(false);
      if (ODComAlloc(&hSerialPort) != kODRCSuccess || ODComOpen(hSerialPort) != kODRCSuccess) _exit(98);
      struct termios raw;
      tcgetattr(STDIN_FILENO, &raw);
      if (raw.c_lflag & ICANON) _exit(97);
      od_control.no_exit = 0;
      od_exit(0, false);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct termios after;
    ASSERT_EQ(tcgetattr(terminal, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(master);
    close(terminal);
  }
}

}  // namespace
