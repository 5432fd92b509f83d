// The kernel's exits: carrier loss, the time limit and inactivity, each with
// its reason, error level and hang-up flag, and the kernel's start with the
// hang-up signal blocked. This program links the whole runtime except od_exit
// and od_init: the stand-ins below record the exit the kernel asks for and
// defer it as od_exit does for a program that set no_exit, so the process
// lives on to be checked.
#include <chrono>
#include <csignal>
#include <fcntl.h>

#include "../caller_link.h"
#include "../door/kernel_session.h"

namespace {

struct Exit {
  int32_t level;
  bool term_call;
  uint8_t reason;
  bool operator==(const Exit &) const = default;
};

std::vector<Exit> gExits;

class Exits : public KernelSession {
 protected:
  void SetUp() override {
    KernelSession::SetUp();
    gExits.clear();
    od_control.inactivity_exit_text = "inactive";
    od_control.inactivity_warning_text = "warning";
    od_control.time_expired_text = "expired";
    od_control.time_warning_format = "%d left";
    od_control.minutes_left = 60;
  }

  // Defaults of a started session: 200 s without a key, warned 10 s before.
  void StartKernel() {
    od_control.inactivity_seconds = 200;
    od_control.inactivity_warning_seconds = 10;
    ASSERT_EQ(ODKrnlInitialize(), 0);
  }
};

void CallerHangsUp(Exits *t) {
  close(t->caller);
  t->caller = -1;
}

void LastMinuteIsDue(Exits *) {
  od_control.minutes_left = 1;
  nNextTimeDeductTime = time(nullptr);
}

void IdleTooLong(Exits *t) { t->IdleFor(201); }

TEST_F(Exits, EachCauseEndsTheSessionWithItsLevel) {
  struct Case {
    const char *name;
    void (*cause)(Exits *);
    uint8_t custom_level;  // used through errorlevels when not 0
    Exit exit;
    const char *shown;
  } cases[] = {
      {"carrier", CallerHangsUp, 0, {1, false, 1}, nullptr},
      {"carrier, custom level", CallerHangsUp, 41, {41, false, 1}, nullptr},
      {"time", LastMinuteIsDue, 0, {3, false, 3}, "expired"},
      {"time, custom level", LastMinuteIsDue, 43, {43, false, 3}, "expired"},
      {"time used up before", [](Exits *) { od_control.minutes_left = 0; }, 0, {3, false, 3}, "expired"},
      {"inactivity", IdleTooLong, 0, {4, true, 4}, "inactive"},
      {"inactivity, custom level", IdleTooLong, 44, {44, true, 4}, "inactive"},
      // A local login at speed 0 has no caller to lose, but still times out.
      {"inactivity at speed 0",
       [](Exits *t) {
         od_control.baud = 0;
         CallerHangsUp(t);
         IdleTooLong(t);
       },
       0, {4, true, 4}, "inactive"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Close();
    SetUp();
    StartKernel();
    od_kernel();
    if (c.custom_level != 0) {
      od_control.custom_errorlevels = 1;
      od_control.errorlevels[c.exit.reason] = c.custom_level;
    }
    c.cause(this);
    od_kernel();
    EXPECT_EQ(gExits, std::vector<Exit>{c.exit});
    EXPECT_EQ(gShown, c.shown ? std::vector<std::string>{c.shown} : std::vector<std::string>{});
    EXPECT_EQ(eODLifecycleState, kODStateEnded);
  }
}

TEST_F(Exits, NoCarrierDetectionKeepsALostCallerOn) {
  StartKernel();
  od_control.disable_flags = DIS_CARRIER_DETECT;
  CallerHangsUp(this);
  od_kernel();
  EXPECT_TRUE(gExits.empty());
  EXPECT_EQ(eODLifecycleState, kODStateRunning);
}

// With the defaults the warning comes at the first pass more than 190 s
// after the last key, and the end at the first pass more than 200 s after it.
TEST_F(Exits, InactivityLimitsWithTheDefaults) {
  struct Case {
    int64_t idle;
    std::vector<std::string> shown;
    bool ended;
  } cases[] = {
      {190, {}, false},
      {191, {"warning"}, false},
      {200, {"warning"}, false},
      {201, {"inactive"}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.idle);
    Close();
    SetUp();
    StartKernel();
    od_kernel();
    // The pass must see the same second as the idle time was set in.
    int64_t before;
    do {
      before = time(nullptr);
      IdleFor(c.idle);
      od_kernel();
    } while (time(nullptr) != before && !c.ended && gShown.empty());
    EXPECT_EQ(gShown, c.shown);
    EXPECT_EQ(gExits.size(), c.ended ? 1u : 0u);
  }
}

// The end message stands on a line of its own: the lines it moves to are
// cleared first, so the warning drawn there before (with a status line
// redrawn above it since, as the lobby does every second) leaves no tail.
TEST_F(Exits, TheEndMessageLeavesNoTailOfTheWarning) {
  ASSERT_EQ(ODScrnInitialize(), kODRCSuccess);
  ODSessionScreenInitialize(80, 25);
  od_control.ansi_mode = 1;
  od_control.text_output_hook = nullptr;
  od_control.inactivity_warning_text =
      "\r\nWARNING: Inactivity timeout in 10 seconds, press a key now to remain online.\r\n\r\n";
  od_control.inactivity_exit_text = "\r\nMaximum user inactivity time has elapsed, please call again.\r\n\r\n";
  auto status_line = [] {
    od_set_cursor(21, 3);
    od_disp_str("[C] SHARED CHAT | 3 players / 2 BBSes / 1 in chat");
  };
  StartKernel();
  od_kernel();
  for (int row = 1; row <= 24; row++) {
    od_set_cursor(row, 1);
    od_disp_str("art art art art art art art art art art art art art art art art art art art art");
  }
  status_line();
  IdleFor(195);
  od_kernel();
  ASSERT_EQ(CallerLink::Row(22, 1, 29), "WARNING: Inactivity timeout i");
  status_line();
  IdleFor(201);
  od_kernel();
  EXPECT_EQ(gExits, (std::vector<Exit>{{4, true, 4}}));
  const std::string message = "Maximum user inactivity time has elapsed, please call again.";
  EXPECT_EQ(CallerLink::Row(22), message + std::string(80 - message.size(), ' '));
  EXPECT_EQ(CallerLink::Row(23), std::string(80, ' '));
  EXPECT_EQ(CallerLink::Row(24), std::string(80, ' '));
  EXPECT_EQ(CallerLink::Row(20, 1, 3), "art");
  ODSessionScreenShutdown();
  ODScrnShutdown();
}

// A caller who never types: od_get_key waits until the kernel ends the
// session, then returns 0. Short limits stand in for the 200 s.
TEST_F(Exits, WaitingForAKeyEndsWithTheInactivityLimit) {
  StartKernel();
  od_control.inactivity_seconds = 2;
  od_control.inactivity_warning_seconds = 1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(od_get_key(true), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(gExits, (std::vector<Exit>{{4, true, 4}}));
  EXPECT_EQ(gShown, (std::vector<std::string>{"warning", "inactive"}));
  EXPECT_EQ(eODLifecycleState, kODStateEnded);
  EXPECT_EQ(nAPILevel, 0);
}

// Once started, the kernel holds a hang-up on standard input and output as a
// pending signal, which the next pass reads as a lost carrier.
TEST_F(Exits, AHangUpOnStandardStreamsIsAPendingSignal) {
  int streams[2];
  ASSERT_EQ(pipe(streams), 0);
  ODComClose(hSerialPort);
  ODComSetPreferredMethod(hSerialPort, kODComMethodStdIO);
  ASSERT_EQ(ODComOpenFromExistingHandle(hSerialPort, (uint64_t)streams[0]), kODRCSuccess);

  StartKernel();
  EXPECT_EQ(od_control.kernel_ready, 1);
  EXPECT_GE(nNextTimeDeductTime, (int64_t)time(nullptr) + 59);
  od_kernel();
  EXPECT_TRUE(gExits.empty());
  EXPECT_EQ(od_control.minutes_left, 60);

  raise(SIGHUP);  // blocked: the process lives on
  od_kernel();
  EXPECT_EQ(gExits, (std::vector<Exit>{{1, false, 1}}));

  sigset_t hangup;
  sigemptyset(&hangup);
  sigaddset(&hangup, SIGHUP);
  timespec none = {0, 0};
  EXPECT_EQ(sigtimedwait(&hangup, nullptr, &none), SIGHUP);
  close(streams[0]);
  close(streams[1]);
}

TEST_F(Exits, SysopRequests) {
  struct Case {
    void (*request)(void);
    std::vector<Exit> exits;
  } cases[] = {
      {[] { ODKrnlRequestLockout(); }, {{2, true, 2}}},
      {[] { ODKrnlForceRuntimeShutdown(2); }, {{1, false, 1}}},
      {[] { ODKrnlForceRuntimeShutdown(5); }, {{4, true, 4}}},
      {[] { ODKrnlForceRuntimeShutdown(6); }, {{5, false, 5}}},
      {[] { ODKrnlForceRuntimeShutdown(0); }, {}},  // no reason -1
      {[] { ODKrnlForceRuntimeShutdown(8); }, {}},  // past the errorlevels
      {[] { ODKrnlRequestExit(9, true); }, {{9, true, 0}}},
  };
  for (const Case &c : cases) {
    Close();
    SetUp();
    od_control.user_security = 100;
    c.request();
    EXPECT_EQ(gExits, c.exits) << "case " << (&c - cases);
  }
  EXPECT_EQ(od_control.user_security, 100);
  Close();
  SetUp();
  ODKrnlRequestLockout();
  EXPECT_EQ(od_control.user_security, 0);
}

}  // namespace

// ---- Stand-ins ----

// Records the exit the kernel asks for and defers it, as od_exit does inside
// a public call when the program set no_exit; the deferred exit then ends the
// runtime when the outermost call returns.
void od_exit(int32_t errorlevel, bool term_call) {
  if (eODLifecycleState == kODStateExitPending || eODLifecycleState == kODStateEnded) {
    od_control.last_error = ERR_GENERALFAILURE;
    return;
  }
  if (eODLifecycleState == kODStateExiting) {
    bODInitialized = 0;
    eODLifecycleState = kODStateEnded;
    return;
  }
  gExits.push_back({errorlevel, term_call, btExitReason});
  eODLifecycleState = nAPILevel > 0 ? kODStateExitPending : kODStateEnded;
}

void od_init(void) { ADD_FAILURE() << "the tests start the runtime themselves"; }
